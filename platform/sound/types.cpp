#include "platform/sound/types.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace platform {
namespace sound {

const Guid kSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const Guid kSubFormatFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

bool IsZeroGuid(const Guid& g) { return g == Guid(); }

std::wstring GuidText(const Guid& g) {
  wchar_t buf[40];
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return buf;
}

bool ParseGuidText(const std::wstring& text, Guid* out) {
  // {8-4-4-4-12}
  static const int kGroups[5] = {8, 4, 4, 4, 12};
  if (!out || text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  uint8_t bytes[16];
  size_t pos = 1;
  int b = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[pos] != L'-') return false;
      ++pos;
    }
    for (int i = 0; i < kGroups[g]; i += 2) {
      int v = 0;
      for (int k = 0; k < 2; ++k) {
        wchar_t c = text[pos++];
        int d = (c >= L'0' && c <= L'9') ? c - L'0'
                : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                                           : -1;
        if (d < 0) return false;
        v = v * 16 + d;
      }
      bytes[b++] = static_cast<uint8_t>(v);
    }
  }
  Guid g;
  g.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.data4, bytes + 8, 8);
  *out = g;
  return true;
}

WaveFormat PcmFormat(uint32_t rate, uint16_t channels) {
  WaveFormat f;
  f.formatTag = kFormatPcm;
  f.channels = channels;
  f.sampleRate = rate;
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(channels * 2);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

WaveFormat ExtensibleFormat(uint32_t rate, uint16_t channels, const Guid& subFormat, uint16_t bits,
                            uint16_t validBits, uint32_t channelMask) {
  WaveFormat f;
  f.formatTag = kFormatExtensible;
  f.channels = channels;
  f.sampleRate = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  f.extraSize = 22;
  f.validBits = validBits ? validBits : bits;
  f.channelMask = channelMask;
  f.subFormat = subFormat;
  return f;
}

SampleType SampleTypeOf(const WaveFormat& f) {
  if (f.channels < 1 || f.channels > 8 || f.blockAlign != f.channels * (f.bitsPerSample / 8) ||
      f.bitsPerSample % 8 != 0)
    return SampleType::kUnknown;
  bool isFloat;
  if (f.formatTag == kFormatPcm) {
    isFloat = false;
  } else if (f.formatTag == kFormatFloat) {
    isFloat = true;
  } else if (f.formatTag == kFormatExtensible) {
    if (f.subFormat == kSubFormatPcm) {
      isFloat = false;
    } else if (f.subFormat == kSubFormatFloat) {
      isFloat = true;
    } else {
      return SampleType::kUnknown;
    }
  } else {
    return SampleType::kUnknown;
  }
  if (isFloat) return f.bitsPerSample == 32 ? SampleType::kFloat32 : SampleType::kUnknown;
  switch (f.bitsPerSample) {
    case 16: return SampleType::kPcm16;
    case 24: return SampleType::kPcm24;
    case 32: return SampleType::kPcm32;
    default: return SampleType::kUnknown;
  }
}

std::wstring WideFromUtf8(const char* text) {
  std::wstring out;
  if (!text) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if ((c >= 0x80 && more == 0) || c >= 0xF8) {
      out.push_back(L'\uFFFD');
      continue;
    }
    if (more) c &= 0x3Fu >> more;
    bool bad = false;
    for (int i = 0; i < more; ++i) {
      if ((*p & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    out.push_back(bad || c > 0x10FFFF ? L'\uFFFD' : static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace sound
}  // namespace platform
