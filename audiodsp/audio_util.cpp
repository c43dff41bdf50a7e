/*
 * Helpers for 16-bit PCM (channel conversion, mixing, gain and unit conversion) plus a few for
 * disk space and wide strings. One shared object serves all callers of GetAudioUtil. Most methods
 * work only on their arguments, but Downmix carries a gain, a counter and a reference level from
 * call to call, so it expects the successive frames of one stream. EnableLoudnessEqualizer and
 * SetChannelMap set what its equalizer step uses.
 */
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "audiodsp/audio_util_impl.h"

namespace audioutil {

namespace {

constexpr float kMixK = 3.051851e-5f;  // 1/32767
constexpr float kMinGain = 3.051851e-5f;

inline int16_t SaturateFloat(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

// Truncates toward zero, clamped to the int range (NaN gives 0).
inline int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

// UTF-8 form of a wide (UTF-32) string; false for a value that is no Unicode scalar.
bool WideToUtf8(const wchar_t* s, std::string* out) {
  // On failure out keeps the part converted so far, so callers must discard it. Example: U+20AC
  // takes the three-byte branch and becomes E2 82 AC.
  out->clear();
  for (const wchar_t* p = s; *p; ++p) {
    const uint32_t c = static_cast<uint32_t>(*p);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

IAudioUtil* GetAudioUtil() {
  // Never destroyed: engine threads that outlive the game's exit path may still call it.
  static CAudioUtil* const instance = new CAudioUtil();
  return instance;
}

CAudioUtil::CAudioUtil() {
  for (int i = 0; i < 8; ++i) m_channelMap[i] = i;
}

// outBytes holds the capacity on entry and the bytes written on success. With equal channel counts
// it returns 0 without copying or touching outBytes, so the caller must go on using in.
int CAudioUtil::ConvertChannels(const int16_t* in, int inChannels, int inBytes, int16_t* out,
                                int* outBytes, int outChannels) {
  if (inChannels == outChannels) return 0;
  if (!in || !out || !outBytes || inChannels <= 0 || inBytes < 0 || inBytes % (2 * inChannels) != 0) {
    return -1;
  }
  const int frames = inBytes / (2 * inChannels);
  if (inChannels == 1 && outChannels == 2) {
    if (*outBytes < 2 * static_cast<int64_t>(inBytes)) return -1;
    for (int i = frames - 1; i >= 0; --i) {  // from the end: out may be in
      const int16_t x = in[i];
      out[2 * i] = x;
      out[2 * i + 1] = x;
    }
    *outBytes = 2 * inBytes;
    return 0;
  }
  if ((inChannels == 8 || inChannels == 6 || inChannels == 4) && outChannels == 2) {
    // Only the first two channels are kept. 1920 bytes of 6 channels are 160 frames and give 640
    // bytes.
    const int bytes = inBytes / inChannels * 2;  // exact: inBytes is whole frames
    if (*outBytes < bytes) return -1;
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = in[inChannels * i];
      out[2 * i + 1] = in[inChannels * i + 1];
    }
    *outBytes = bytes;
    return 0;
  }
  if (inChannels == 2 && outChannels == 1) {
    if (*outBytes < inBytes / 2) return -1;
    for (int i = 0; i < frames; ++i) out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    *outBytes = inBytes / 2;
    return 0;
  }
  return -1;
}

int CAudioUtil::MixInto(int16_t* dst, const int16_t* src, int bytes) {
  if (!dst || !src || (bytes & 1)) return -1;
  if (dst == src || bytes < 2) return 0;
  for (int i = 0; i < bytes / 2; ++i) {
    const float a = src[i], b = dst[i];
    // For two samples of like sign the product term bends the sum below full scale: 20000 and
    // 20000 give 40000 - 12207, stored as 27792.
    const float v = (a < 0 && b < 0) ? a + b + a * b * kMixK : a + b - a * b * kMixK;
    dst[i] = SaturateFloat(v);
  }
  return 0;
}

void CAudioUtil::DownmixByEnergy(const int16_t* const* channels, int16_t* out, int channelCount,
                                 int samples) {
  if (!channels || !out || channelCount <= 0 || samples <= 0) return;
  const int n = std::min(channelCount, 8);
  double level[8];
  double total = 0.0;
  for (int c = 0; c < n; ++c) {
    if (!channels[c]) return;
    double sum = 0.0;
    for (int i = 0; i < samples; ++i) sum += std::abs(channels[c][i]);
    level[c] = sum;
    total += sum;
  }
  float weight[8];
  // Louder channels, by summed magnitude, weigh more. The added 1 prevents a division by zero in
  // silence: sums of 3000 and 1000 give about 0.75 and 0.25.
  for (int c = 0; c < n; ++c) weight[c] = static_cast<float>(level[c] / (1.0 + total));
  for (int i = 0; i < samples; ++i) {
    float v = 0.0f;
    for (int c = 0; c < n; ++c) v += channels[c][i] * weight[c];
    out[i] = SaturateFloat(v);
  }
}

// Sums the channels under a gain that drops quickly when the sum gets too loud and recovers
// slowly. The equalizer works in place, so it can change the caller's channel buffers. A single
// channel is copied without touching the gain state.
void CAudioUtil::Downmix(int16_t* const* channels, int16_t* out, int channelCount, int samples,
                         int rate) {
  if (!channels || !out || channelCount <= 0 || samples <= 0 || rate < 8000 || rate > 48000) return;
  m_nMixRate = rate;
  if (channelCount == 1) {
    if (channels[0]) std::memcpy(out, channels[0], static_cast<size_t>(samples) * sizeof(int16_t));
    return;
  }
  if (channelCount > 8) return;
  for (int c = 0; c < channelCount; ++c) {
    if (!channels[c]) return;
  }
  m_equalizer.SetActive(m_bEqualizerEnabled);
  if (m_bEqualizerEnabled && rate == 16000 && samples % LoudnessEqualizer::kBlock == 0) {
    int16_t* block[8];
    for (int b = 0; b < samples; b += LoudnessEqualizer::kBlock) {
      for (int c = 0; c < channelCount; ++c) block[c] = channels[c] + b;
      if (m_equalizer.ProcessBlock(block, channelCount, LoudnessEqualizer::kBlock, m_channelMap) != 0) break;
    }
  }

  const int frameMs = static_cast<int>(static_cast<int64_t>(samples) * 1000 / rate);
  // The number of calls in about 3 s: 480 samples at 48000 are 10 ms, so 300.
  const uint32_t period = frameMs > 0 ? static_cast<uint32_t>(std::clamp(3000 / frameMs, 10, 1000)) : 1000;
  const float invCh = 1.0f / channelCount;
  if (m_nMixCounter > period) m_nMixCounter = 0;

  int loudCount = 0;
  float loudSum = 0.0f, peak = 0.0f;
  for (int i = 0; i < samples; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channelCount; ++c) sum += channels[c][i];
    const float s = std::fabs(sum);
    if (s > 26000.0f) {
      ++loudCount;
      loudSum += s;
    }
    peak = std::max(peak, s);
  }
  float rms = 0.0f;
  for (int c = 0; c < channelCount; ++c) {
    double energy = 0.0;
    for (int i = 0; i < samples; ++i) energy += static_cast<double>(channels[c][i]) * channels[c][i];
    rms += static_cast<float>(std::sqrt(energy / samples));
  }
  rms /= channelCount;

  float want = 1.0f;
  if (loudCount > 0) {
    m_nMixLevel = TruncToInt(rms);
    const float g = 26000.0f / (loudSum / loudCount);
    // The floor of 1/channels turns the sum into a mean, which cannot clip. For two channels, loud
    // samples averaging 40000 ask for 0.65, while 60000 would ask for 0.43 and get 0.5.
    want = g > 1.0f ? 1.0f : std::max(invCh, g);
  } else if (peak > 23400.0f) {
    // Between 23400 and 26000 the gain is held, which keeps it from swinging around the threshold.
    want = m_fMixGain > 1.0f ? 1.0f : std::max(invCh, m_fMixGain);
  }

  if (want > m_fMixGain) {
    ++m_nMixCounter;
    // When the signal is clearly quieter than at the last loud frame, the wait shortens. With
    // m_nMixLevel 9999 and rms 5000 the extra is max(5, 2) = 5, so the call counts 6 instead of 1.
    if (loudCount == 0 && m_nMixLevel * 0.9f > rms) {
      const int64_t a = TruncToInt(rms / 1000.0f);
      const int64_t b = TruncToInt(rms * 5.0f / (m_nMixLevel + 1));
      m_nMixCounter = static_cast<uint32_t>(std::max(a, b) + m_nMixCounter);
    }
    if (m_nMixCounter >= period) {
      // Restarting at half makes later steps come twice as fast as the first. Each covers a
      // quarter of the distance, such as 0.6 to 0.7 on the way to 1.
      m_nMixCounter = period / 2;
      m_fMixGain += (want - m_fMixGain) * 0.25f;
    }
  } else {
    if (want > 0.0f) {
      // With 2 % loud samples the gain goes straight to want, with 1 % half the way, otherwise a
      // quarter.
      const int step = loudCount * 50 >= samples ? 4 : (loudCount * 100 >= samples ? 2 : 1);
      m_fMixGain += (want - m_fMixGain) * step * 0.25f;
    }
    m_nMixCounter = 0;
  }
  m_fMixGain = std::max(invCh, std::min(1.0f, m_fMixGain));

  for (int i = 0; i < samples; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channelCount; ++c) sum += channels[c][i];
    out[i] = SaturateFloat(sum * m_fMixGain);
  }
}

bool CAudioUtil::EnableLoudnessEqualizer(bool enable) {
  m_bEqualizerEnabled = enable;
  return enable;
}

bool CAudioUtil::SetChannelMap(const int* map, int count) {
  if (!map || count < 2 || count > 8) return false;
  for (int i = 0; i < count; ++i) {
    if (map[i] < 0 || map[i] > 7) return false;
    m_channelMap[i] = map[i];
  }
  // Slots beyond count are marked -1, so nothing of a longer earlier map remains.
  for (int i = count; i < 8; ++i) m_channelMap[i] = -1;
  return true;
}

void CAudioUtil::ApplyGain(int16_t* buf, int bytes, uint16_t gain) {
  if (!buf || bytes < 0 || (bytes & 1)) return;
  // 65535 stands for a factor of 1, so this method can only attenuate.
  const float g = gain / 65535.0f;
  for (int i = 0; i < bytes / 2; ++i) buf[i] = SaturateFloat(buf[i] * g + 0.5f);
}

int16_t* CAudioUtil::Deinterleave(const int16_t* in, int16_t* first, int16_t* second, int frames) {
  if (!in || !first || !second) return first;
  for (int i = 0; i < frames; ++i) {
    first[i] = in[2 * i];
    second[i] = in[2 * i + 1];
  }
  return first;
}

// The second channel comes first in the argument list, yet first fills the even slots. Running
// from the end and reading both samples before writing lets out be the same buffer as either
// input.
void CAudioUtil::Interleave(const int16_t* second, const int16_t* first, int16_t* out, int frames) {
  if (!second || !first || !out) return;
  for (int i = frames - 1; i >= 0; --i) {
    const int16_t a = first[i], b = second[i];
    out[2 * i] = a;
    out[2 * i + 1] = b;
  }
}

float CAudioUtil::DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

float CAudioUtil::GainToDb(float gain) {
  // The negated test also catches NaN, zero and negative gains, which all give about -90.3 dB.
  if (!(gain >= kMinGain)) return static_cast<float>(20.0 * std::log10(3.0518509447574615e-5));
  return 20.0f * std::log10(gain);
}

int CAudioUtil::MsToSamples(float ms, int rate) { return TruncToInt(rate * static_cast<double>(ms) * 0.001); }

float CAudioUtil::SamplesToMs(int samples, int rate) {
  if (rate < 1) return 0.0f;
  return static_cast<float>(samples * 1000.0 / rate);
}

int CAudioUtil::GetFreeDiskMB(const wchar_t* path) {
  if (!path) return -1;
  std::string narrow;
  if (!WideToUtf8(path, &narrow)) return -1;
  struct statvfs st;
  if (statvfs(narrow.c_str(), &st) != 0) return -1;
  // Widened to 64 bits before multiplying, as the byte count of a large disk exceeds 32 bits.
  // f_bfree also counts blocks reserved for privileged processes.
  const uint64_t mb = static_cast<uint64_t>(st.f_bfree) * st.f_frsize / 1048576u;
  return mb > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(mb);
}

// The copy comes from malloc, so the caller owns it and must release it with free. On failure out
// is left unchanged, whereas WideToMultiByte sets it to null.
uint32_t CAudioUtil::DupWideString(const wchar_t* s, wchar_t** out) {
  if (!s || !out) return kStatusInvalidPointer;
  const size_t n = std::wcslen(s) + 1;
  wchar_t* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
  if (!copy) return kStatusOutOfMemory;
  std::memcpy(copy, s, n * sizeof(wchar_t));
  *out = copy;
  return kStatusOk;
}

uint32_t CAudioUtil::WideToMultiByte(const wchar_t* s, char** out) {
  if (!s || !out) return kStatusInvalidPointer;
  *out = nullptr;
  std::string utf8;
  if (!WideToUtf8(s, &utf8)) return kStatusNoUnicodeTranslation;
  char* buffer = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (!buffer) return kStatusOutOfMemory;
  std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
  *out = buffer;
  return kStatusOk;
}

int CAudioUtil::StereoToMonoDual(int16_t* buf, int bytes) {
  if (!buf || bytes <= 0 || bytes % 4 != 0) return -1;
  for (int i = 0; i < bytes / 4; ++i) {
    // Each half is truncated before the addition, so 3 and 3 give 2, while ConvertChannels adds
    // first and gives 3.
    const int16_t v = static_cast<int16_t>(buf[2 * i] / 2 + buf[2 * i + 1] / 2);
    buf[2 * i] = v;
    buf[2 * i + 1] = v;
  }
  return 0;
}

int CAudioUtil::StereoToMono(int16_t* buf, int bytes) {
  if (!buf || bytes <= 0 || bytes % 4 != 0) return -11;
  // Packs the result into the first half of buf; the second half keeps its old samples. Writing
  // never overtakes reading, since i is at most 2 * i.
  for (int i = 0; i < bytes / 4; ++i) buf[i] = static_cast<int16_t>(buf[2 * i] / 2 + buf[2 * i + 1] / 2);
  return 0;
}

}  // namespace audioutil
