// Basic types of the virtual sound card: device GUIDs, wave formats, data flows, endpoint
// states and roles, and the result codes its calls return.
#pragma once
#include <cstdint>
#include <string>

namespace platform {
namespace sound {

// A 16-byte device or format identifier in the usual four-field layout.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
bool IsZeroGuid(const Guid& g);
// Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
std::wstring GuidText(const Guid& g);
// Parses the registry form (either case); false for anything else.
bool ParseGuidText(const std::wstring& text, Guid* out);

enum class Flow : int { kRender = 0, kCapture = 1 };

// Endpoint states (bits, so that listings can take a mask).
constexpr uint32_t kStateActive = 0x1;
constexpr uint32_t kStateDisabled = 0x2;
constexpr uint32_t kStateNotPresent = 0x4;
constexpr uint32_t kStateUnplugged = 0x8;
constexpr uint32_t kStateAll = 0xF;

enum class Role : int { kConsole = 0, kMultimedia = 1, kCommunications = 2 };
constexpr int kRoleCount = 3;

// Wave format tags and the two sub-formats of the extensible form.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
extern const Guid kSubFormatPcm;
extern const Guid kSubFormatFloat;

struct WaveFormat {
  uint16_t formatTag = kFormatPcm;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;  // 22 for the extensible form
  // Extensible form only.
  uint16_t validBits = 0;
  uint32_t channelMask = 0;
  Guid subFormat;
};
// 16-bit PCM (plain form) of the given rate and channel count.
WaveFormat PcmFormat(uint32_t rate, uint16_t channels);
// The extensible form with the given sub-format and container bits.
WaveFormat ExtensibleFormat(uint32_t rate, uint16_t channels, const Guid& subFormat, uint16_t bits,
                            uint16_t validBits = 0, uint32_t channelMask = 0);
// The sample type a format carries; kUnknown for anything the card does not speak.
enum class SampleType { kUnknown, kPcm16, kPcm24, kPcm32, kFloat32 };
SampleType SampleTypeOf(const WaveFormat& f);

// UTF-8 text (as a sound server names its devices) in wide characters; bytes that are no UTF-8
// become U+FFFD.
std::wstring WideFromUtf8(const char* text);

// Result codes (32-bit, negative = failure) in the form the device interfaces report.
constexpr int32_t kOk = 0;
constexpr int32_t kFalse = 1;                                   // success, nothing done
constexpr int32_t kBufferEmpty = 0x08890001;                    // success, no packet waiting
constexpr int32_t kErrFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kErrPointer = static_cast<int32_t>(0x80004003u);
constexpr int32_t kErrNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kErrInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kErrNotFound = static_cast<int32_t>(0x80070490u);
constexpr int32_t kErrNoDriver = static_cast<int32_t>(0x88780078u);
constexpr int32_t kErrBufferLost = static_cast<int32_t>(0x88780096u);
constexpr int32_t kErrBadFormat = static_cast<int32_t>(0x88780064u);
constexpr int32_t kErrDeviceInvalidated = static_cast<int32_t>(0x88890004u);
constexpr int32_t kErrNotInitialized = static_cast<int32_t>(0x88890001u);
constexpr int32_t kErrAlreadyInitialized = static_cast<int32_t>(0x88890002u);
constexpr int32_t kErrUnsupportedFormat = static_cast<int32_t>(0x88890008u);
constexpr int32_t kErrNotStopped = static_cast<int32_t>(0x88890005u);

}  // namespace sound
}  // namespace platform
