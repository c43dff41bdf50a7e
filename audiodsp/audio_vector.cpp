/*
 * Keeps each channel in a ring whose first sample sits at m_begin, with one slot left unused so
 * that equal indices can only mean empty. Methods that add samples grow the storage first, because
 * growing straightens the ring and resets both indices. The multi-channel layer repeats an
 * operation channel by channel and takes its length from channel 0, so the channels must stay
 * equally long. The sync layer's own methods pair what they add with an equal drop, and shift its
 * indices along with the samples.
 */
#include "audiodsp/audio_vector.h"

#include <algorithm>
#include <cstring>

namespace audiodsp {

// ---- AudioVector ----

AudioVector::AudioVector() : m_array(new int16_t[kDefaultCapacity + 1]()), m_capacity(kDefaultCapacity + 1) {}

AudioVector::AudioVector(size_t length) : m_array(new int16_t[length + 1]()), m_capacity(length + 1), m_end(length) {}

// The argument is the total to hold, not an addition. New storage fits it exactly, so beyond the
// default capacity a longer append copies the whole content again, and references into the old
// array become invalid.
void AudioVector::GrowCapacity(size_t samples) {
  if (m_capacity > samples) return;
  std::unique_ptr<int16_t[]> grown(new int16_t[samples + 1]());
  const size_t size = Length();
  ReadInto(0, size, grown.get());
  m_array = std::move(grown);
  m_capacity = samples + 1;
  m_begin = 0;
  m_end = size;
}

void AudioVector::ReadInto(size_t position, size_t length, int16_t* dest) const {
  const size_t start = (m_begin + position) % m_capacity;
  // The run up to the end of storage comes first, the rest from slot 0: with capacity 8, start 6
  // and length 4, two samples come from slots 6 and 7 and two from slots 0 and 1.
  const size_t first = std::min(length, m_capacity - start);
  std::memcpy(dest, &m_array[start], first * sizeof(int16_t));
  std::memcpy(dest + first, &m_array[0], (length - first) * sizeof(int16_t));
}

// Changes neither the indices nor the capacity, so the caller must have made room already;
// position counts from the m_begin in force at the call.
void AudioVector::WriteFrom(size_t position, size_t length, const int16_t* src) {
  const size_t start = (m_begin + position) % m_capacity;
  const size_t first = std::min(length, m_capacity - start);
  std::memmove(&m_array[start], src, first * sizeof(int16_t));
  std::memmove(&m_array[0], src + first, (length - first) * sizeof(int16_t));
}

void AudioVector::MakeEmpty() { m_begin = m_end = 0; }

size_t AudioVector::CopySamples(size_t length, size_t position, int16_t* dest) const {
  const size_t size = Length();
  if (!dest || position >= size) return 0;
  length = std::min(length, size - position);
  ReadInto(position, length, dest);
  return length;
}

void AudioVector::CopyInto(AudioVector* dest) const {
  if (!dest || dest == this) return;
  const size_t size = Length();
  // Emptying dest first spares GrowCapacity a useless copy and puts m_begin at 0, which the
  // straight write to the start of the array relies on.
  dest->MakeEmpty();
  dest->GrowCapacity(size);
  ReadInto(0, size, dest->m_array.get());
  dest->m_end = size;
}

void AudioVector::PrependSamples(const int16_t* src, size_t length) {
  if (!src || !length) return;
  GrowCapacity(Length() + length);
  // Adding m_capacity first keeps the unsigned subtraction from going below zero: with capacity 8,
  // m_begin 1 and length 3, the new front is slot 6.
  m_begin = (m_begin + m_capacity - length) % m_capacity;
  WriteFrom(0, length, src);
}

void AudioVector::PrependVector(const AudioVector& src) {
  std::vector<int16_t> copy(src.Length());
  src.ReadInto(0, copy.size(), copy.data());
  PrependSamples(copy.data(), copy.size());
}

void AudioVector::AppendSamples(const int16_t* src, size_t length) {
  if (!src || !length) return;
  const size_t size = Length();
  GrowCapacity(size + length);
  m_end = (m_end + length) % m_capacity;
  WriteFrom(size, length, src);
}

void AudioVector::AppendRange(const AudioVector& src, size_t length, size_t position) {
  const size_t have = src.Length();
  if (position >= have || !length) return;
  length = std::min(length, have - position);
  const size_t size = Length();
  if (&src == this) {
    std::vector<int16_t> copy(length);
    src.ReadInto(position, length, copy.data());
    AppendSamples(copy.data(), length);
    return;
  }
  GrowCapacity(size + length);
  for (size_t i = 0; i < length; ++i) m_array[(m_begin + size + i) % m_capacity] = src[position + i];
  m_end = (m_end + length) % m_capacity;
}

void AudioVector::AppendVector(const AudioVector& src) { AppendRange(src, src.Length(), 0); }

void AudioVector::DropFront(size_t length) {
  length = std::min(length, Length());
  m_begin = (m_begin + length) % m_capacity;
}

void AudioVector::DropBack(size_t length) {
  length = std::min(length, Length());
  m_end = (m_end + m_capacity - length) % m_capacity;
}

void AudioVector::AppendZeros(size_t length) {
  const size_t size = Length();
  GrowCapacity(size + length);
  for (size_t i = 0; i < length; ++i) m_array[(m_begin + size + i) % m_capacity] = 0;
  m_end = (m_end + length) % m_capacity;
}

void AudioVector::InsertSamples(const int16_t* src, size_t length, size_t position) {
  if (!src || !length) return;
  const size_t size = Length();
  position = std::min(position, size);
  GrowCapacity(size + length);
  if (position < size - position) {
    // Move the front part forwards.
    m_begin = (m_begin + m_capacity - length) % m_capacity;
    // m_begin has already moved back, so the old front starts at index length; ascending order
    // reads each sample before it is overwritten.
    for (size_t i = 0; i < position; ++i) (*this)[i] = (*this)[i + length];
  } else {
    m_end = (m_end + length) % m_capacity;
    // Descending order keeps overlapping samples intact, and comparing before the decrement takes
    // effect lets the unsigned index stop correctly at position 0.
    for (size_t i = size; i-- > position;) (*this)[i + length] = (*this)[i];
  }
  WriteFrom(position, length, src);
}

void AudioVector::InsertZeroRun(size_t length, size_t position) {
  std::vector<int16_t> zeros(length, 0);
  InsertSamples(zeros.data(), length, position);
}

void AudioVector::WriteSamplesAt(const int16_t* src, size_t length, size_t position) {
  if (!src || !length) return;
  const size_t size = Length();
  position = std::min(position, size);
  // A write inside the content keeps the size, and one past the end starts at the end without a
  // gap: for 10 samples and length 5, position 8 gives 13 and position 20 gives 15.
  const size_t newSize = std::max(size, position + length);
  GrowCapacity(newSize);
  m_end = (m_begin + newSize) % m_capacity;
  WriteFrom(position, length, src);
}

void AudioVector::WriteVectorAt(const AudioVector& src, size_t length, size_t position) {
  length = std::min(length, src.Length());
  std::vector<int16_t> copy(length);
  src.ReadInto(0, length, copy.data());
  WriteSamplesAt(copy.data(), length, position);
}

void AudioVector::BlendInto(const AudioVector& next, size_t fadeLength) {
  const size_t size = Length(), nextSize = next.Length();
  fadeLength = std::min({fadeLength, size, nextSize});
  // A fade of 3 gives step 4096 and weights 12288, 8192 and 4096 for the old samples, so neither
  // end of that ramp is a pure signal. A fade of 0 skips the loop and all of next is appended.
  const int32_t step = 16384 / static_cast<int32_t>(fadeLength + 1);
  int32_t a = 16384;
  for (size_t i = 0; i < fadeLength; ++i) {
    a -= step;
    int16_t& s = (*this)[size - fadeLength + i];
    // The weights sum to 16384, so the sum fits 32 bits, and 8192 rounds to nearest: with a at
    // 12288, samples 1000 and 200 give 800.
    s = static_cast<int16_t>((a * s + (16384 - a) * next[i] + 8192) >> 14);
  }
  if (nextSize > fadeLength) AppendRange(next, nextSize - fadeLength, fadeLength);
}

// ---- AudioMultiVector ----

AudioMultiVector::AudioMultiVector(size_t channels) {
  // A count of 0 still makes one channel, because Length and IsEmpty read channel 0 without a
  // check.
  for (size_t c = 0; c < std::max<size_t>(channels, 1); ++c) m_channels.emplace_back(new AudioVector());
}

AudioMultiVector::AudioMultiVector(size_t channels, size_t length) {
  for (size_t c = 0; c < std::max<size_t>(channels, 1); ++c) m_channels.emplace_back(new AudioVector(length));
}

void AudioMultiVector::MakeEmpty() {
  for (auto& c : m_channels) c->MakeEmpty();
}

void AudioMultiVector::ZeroFill(size_t length) {
  for (auto& c : m_channels) {
    c->MakeEmpty();
    c->AppendZeros(length);
  }
}

void AudioMultiVector::CopyInto(AudioMultiVector* dest) const {
  if (!dest || dest->ChannelCount() != ChannelCount()) return;
  for (size_t c = 0; c < m_channels.size(); ++c) m_channels[c]->CopyInto(dest->m_channels[c].get());
}

void AudioMultiVector::AppendInterleaved(const int16_t* src, size_t length) {
  if (!src) return;
  const size_t n = m_channels.size();
  if (n == 1) {
    m_channels[0]->AppendSamples(src, length);
    return;
  }
  // length counts samples over all channels, and a partial last frame is dropped: 7 samples for 2
  // channels append 3 to each.
  const size_t frames = length / n;
  std::vector<int16_t> one(frames);
  for (size_t c = 0; c < n; ++c) {
    for (size_t i = 0; i < frames; ++i) one[i] = src[i * n + c];
    m_channels[c]->AppendSamples(one.data(), frames);
  }
}

void AudioMultiVector::AppendVector(const AudioMultiVector& src) {
  if (src.ChannelCount() != ChannelCount()) return;
  for (size_t c = 0; c < m_channels.size(); ++c) m_channels[c]->AppendVector(*src.m_channels[c]);
}

void AudioMultiVector::AppendFromIndex(const AudioMultiVector& src, size_t index) {
  if (src.ChannelCount() != ChannelCount() || src.IsEmpty()) return;
  index = std::min(index, src.Length() - 1);
  for (size_t c = 0; c < m_channels.size(); ++c)
    m_channels[c]->AppendRange(*src.m_channels[c], src.Length() - index, index);
}

void AudioMultiVector::DropFront(size_t length) {
  for (auto& c : m_channels) c->DropFront(length);
}

void AudioMultiVector::DropBack(size_t length) {
  for (auto& c : m_channels) c->DropBack(length);
}

size_t AudioMultiVector::ReadMixedFrom(size_t start, size_t length, int16_t* dest) const {
  const size_t size = Length();
  if (!dest || start >= size) return 0;
  length = std::min(length, size - start);
  const size_t n = m_channels.size();
  if (n == 1) return m_channels[0]->CopySamples(length, start, dest);
  for (size_t i = 0; i < length; ++i)
    for (size_t c = 0; c < n; ++c) dest[i * n + c] = (*m_channels[c])[start + i];
  // length counts samples per channel but the result counts all that were written, so dest needs
  // room for that many: 160 from 2 channels returns 320.
  return length * n;
}

size_t AudioMultiVector::ReadMixedTail(size_t length, int16_t* dest) const {
  length = std::min(length, Length());
  return ReadMixedFrom(Length() - length, length, dest);
}

void AudioMultiVector::WriteVectorAt(const AudioMultiVector& src, size_t length, size_t position) {
  if (src.ChannelCount() != ChannelCount()) return;
  for (size_t c = 0; c < m_channels.size(); ++c) m_channels[c]->WriteVectorAt(*src.m_channels[c], length, position);
}

void AudioMultiVector::BlendInto(const AudioMultiVector& next, size_t fadeLength) {
  if (next.ChannelCount() != ChannelCount()) return;
  for (size_t c = 0; c < m_channels.size(); ++c) m_channels[c]->BlendInto(*next.m_channels[c], fadeLength);
}

void AudioMultiVector::GrowTo(size_t required) {
  const size_t size = Length();
  if (size >= required) return;
  for (auto& c : m_channels) c->AppendZeros(required - size);
}

void AudioMultiVector::DuplicateChannel(size_t from, size_t to) {
  if (from >= m_channels.size() || to >= m_channels.size() || from == to) return;
  m_channels[from]->CopyInto(m_channels[to].get());
}

// ---- SyncBuffer ----

void SyncBuffer::AppendVector(const AudioMultiVector& src) {
  if (src.ChannelCount() != ChannelCount()) return;
  // Taken before appending, since src may be this buffer and would then have grown.
  const size_t added = src.Length();
  AudioMultiVector::AppendVector(src);
  DropFront(added);
  // An index follows its sample and stops at 0 once that sample is pushed out: after 30 added
  // samples, 80 becomes 50 and 20 becomes 0.
  m_nextIndex = m_nextIndex > added ? m_nextIndex - added : 0;
  m_markIndex = m_markIndex > added ? m_markIndex - added : 0;
}

void SyncBuffer::InsertZeroRunAt(size_t length, size_t position) {
  const size_t size = Length();
  position = std::min(position, size);
  length = std::min(length, size - position);
  if (!length) return;
  // Dropping the tail before inserting keeps the length constant: with 100 samples, position 90
  // and a requested length of 20, the last 10 samples give way to 10 zeros.
  DropBack(length);
  for (auto& c : m_channels) c->InsertZeroRun(length, position);
  if (m_nextIndex >= position) m_nextIndex = std::min(m_nextIndex + length, size);
  if (m_markIndex > 0) m_markIndex = std::min(m_markIndex + length, size);
}

void SyncBuffer::ReplaceRange(const AudioMultiVector& src, size_t length, size_t position) {
  const size_t size = Length();
  if (src.ChannelCount() != ChannelCount() || position >= size) return;
  // Limiting length to the space after position is what keeps the channel writes from growing the
  // buffer.
  length = std::min({length, size - position, src.Length()});
  AudioMultiVector::WriteVectorAt(src, length, position);
}

void SyncBuffer::ReplaceFrom(const AudioMultiVector& src, size_t position) { ReplaceRange(src, src.Length(), position); }

}  // namespace audiodsp
