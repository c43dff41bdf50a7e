// Sample containers of the click concealer and its expansion: AudioVector, one channel of int16
// samples in a ring buffer that grows when it must (never shrinks); AudioMultiVector, one
// AudioVector per channel; SyncBuffer, a multi-vector of constant length that marks where the
// samples not yet played begin. Positions count from the first sample; lengths are clamped to
// what the vector holds as each operation says. Storage grows only when a larger size is needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace audiodsp {

class AudioVector {
 public:
  static constexpr size_t kDefaultCapacity = 3200;  // samples before the first growth

  AudioVector();                        // empty, room for kDefaultCapacity
  explicit AudioVector(size_t length);  // length zeros
  virtual ~AudioVector() = default;

  virtual void MakeEmpty();
  // Copies min(length, size - position) samples from position; returns the count copied.
  virtual size_t CopySamples(size_t length, size_t position, int16_t* dest) const;
  virtual void CopyInto(AudioVector* dest) const;
  virtual void PrependSamples(const int16_t* src, size_t length);
  virtual void PrependVector(const AudioVector& src);
  virtual void AppendSamples(const int16_t* src, size_t length);
  // Appends length samples of src from position (clamped to what src holds).
  virtual void AppendRange(const AudioVector& src, size_t length, size_t position);
  virtual void AppendVector(const AudioVector& src);
  virtual void DropFront(size_t length);
  virtual void DropBack(size_t length);
  virtual void AppendZeros(size_t length);
  // Inserts before position (clamped to the size), moving the shorter side.
  virtual void InsertSamples(const int16_t* src, size_t length, size_t position);
  virtual void InsertZeroRun(size_t length, size_t position);
  // position = min(position, size); writes from there, growing the size to position + length.
  virtual void WriteSamplesAt(const int16_t* src, size_t length, size_t position);
  virtual void WriteVectorAt(const AudioVector& src, size_t length, size_t position);
  // Cross-fades the last fadeLength samples into the start of next (Q14 ramp), then appends the
  // rest of next.
  virtual void BlendInto(const AudioVector& next, size_t fadeLength);
  virtual size_t Length() const { return (m_end + m_capacity - m_begin) % m_capacity; }
  virtual bool IsEmpty() const { return m_begin == m_end; }

  int16_t& operator[](size_t i) { return m_array[(m_begin + i) % m_capacity]; }
  int16_t operator[](size_t i) const { return m_array[(m_begin + i) % m_capacity]; }
  size_t Capacity() const { return m_capacity - 1; }

 private:
  void GrowCapacity(size_t samples);
  void ReadInto(size_t position, size_t length, int16_t* dest) const;
  void WriteFrom(size_t position, size_t length, const int16_t* src);

  std::unique_ptr<int16_t[]> m_array;
  size_t m_capacity;  // one more than the most samples it holds
  size_t m_begin = 0;
  size_t m_end = 0;
};

class AudioMultiVector {
 public:
  explicit AudioMultiVector(size_t channels);                 // empty channels
  AudioMultiVector(size_t channels, size_t length);           // length zeros per channel
  virtual ~AudioMultiVector() = default;
  AudioMultiVector(const AudioMultiVector&) = delete;
  AudioMultiVector& operator=(const AudioMultiVector&) = delete;

  virtual void MakeEmpty();
  virtual void ZeroFill(size_t length);
  virtual void CopyInto(AudioMultiVector* dest) const;
  virtual void AppendInterleaved(const int16_t* src, size_t length);
  virtual void AppendVector(const AudioMultiVector& src);
  virtual void AppendFromIndex(const AudioMultiVector& src, size_t index);
  virtual void DropFront(size_t length);
  virtual void DropBack(size_t length);
  virtual size_t ReadMixed(size_t length, int16_t* dest) const { return ReadMixedFrom(0, length, dest); }
  virtual size_t ReadMixedFrom(size_t start, size_t length, int16_t* dest) const;
  virtual size_t ReadMixedTail(size_t length, int16_t* dest) const;
  virtual void WriteVectorAt(const AudioMultiVector& src, size_t length, size_t position);
  virtual void BlendInto(const AudioMultiVector& next, size_t fadeLength);
  virtual size_t ChannelCount() const { return m_channels.size(); }
  virtual size_t Length() const { return m_channels[0]->Length(); }
  virtual void GrowTo(size_t required);
  virtual bool IsEmpty() const { return m_channels[0]->IsEmpty(); }
  virtual void DuplicateChannel(size_t from, size_t to);

  AudioVector& operator[](size_t channel) { return *m_channels[channel]; }
  const AudioVector& operator[](size_t channel) const { return *m_channels[channel]; }

 protected:
  std::vector<std::unique_ptr<AudioVector>> m_channels;
};

class SyncBuffer : public AudioMultiVector {
 public:
  SyncBuffer(size_t channels, size_t length) : AudioMultiVector(channels, length), m_nextIndex(length) {}

  // Appends src and pushes as many samples out at the front; the indices follow.
  void AppendVector(const AudioMultiVector& src) override;
  virtual void InsertZeroRunAt(size_t length, size_t position);
  // Overwrites min(length, size - position) samples at position; never grows.
  virtual void ReplaceRange(const AudioMultiVector& src, size_t length, size_t position);
  virtual void ReplaceFrom(const AudioMultiVector& src, size_t position);

  size_t NextIndex() const { return m_nextIndex; }
  size_t MarkIndex() const { return m_markIndex; }
  void SetMarkIndex(size_t index) { m_markIndex = index; }

 private:
  size_t m_nextIndex;
  size_t m_markIndex = 0;
};

}  // namespace audiodsp
