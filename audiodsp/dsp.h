// The DSP library's common interface and its factory.
//
// Every signal-processing object is made by CreateDsp from a type code, used through IDsp (and,
// by a dynamic downcast of that pointer, through its kind's interface) and destroyed only by its
// Release. Audio is signed 16-bit PCM with channels interleaved; operations return 0 for success
// and a negative value (mostly -1) for failure and never throw. Objects hold no locks: each one
// is created, used and released by one thread. The library does not log.
#pragma once
#include <cstdint>

namespace audiodsp {

// Type codes of CreateDsp (a plain int). Codes 2, 4, 9..16 and 21 make nothing.
constexpr int kDspNoiseSuppression = 0;  // CVqe (IVqe)
constexpr int kDspResample = 1;          // CLowResample (IResample)
constexpr int kDspVad = 3;               // CVad (IVad)
constexpr int kDspFadeInout = 5;         // CFadeInout (IFadeInout)
constexpr int kDspAgc = 6;               // CAgc (IAgc)
constexpr int kDspAgcEx = 7;             // CAgcEx (IAgc)
constexpr int kDspAnalogAgc = 8;         // CAnlgAgc (IAnlgAgc)
constexpr int kDspReverb = 17;           // ReverbPro (IReverb)
constexpr int kDspChangeVoice = 18;      // CChangeVoice (IChangeVoc)
constexpr int kDspTransientNs = 19;      // CTNSx (ITNSx)
constexpr int kDspPitchVad = 20;         // CVadPro (IVad)
constexpr int kDspTypeCount = 22;        // codes from here on are refused without touching *out

// The statistics record GetStat copies out, shared by the classes that keep one (84 bytes).
struct DspStatRecord {
  char name[32];  // NUL-padded tag, e.g. "DSP_NS"
  uint32_t frames;
  float value;
  uint8_t reserved[44];
};

// The interface of every DSP object. "samples" counts 16-bit samples; each class says whether
// its counts are per channel or over all channels. No virtual destructor: objects end in Release.
class IDsp {
 public:
  virtual void Reset() = 0;
  virtual void Release() = 0;
  virtual bool GetResult() = 0;
  virtual bool IsEnabled() = 0;
  virtual void Enable(bool enable) = 0;
  virtual int ProcessEx(int a, int b, int c, int d, int e, int f, int g, int h) = 0;
  // inSamples counts all channels; *outSamples holds the capacity on entry, the count on return.
  virtual int Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int inSamples,
                       int channels, int* outSamples) = 0;
  // *outSamples holds the capacity on entry and the produced count on return.
  virtual int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out,
                      int* outSamples) = 0;
  virtual int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) = 0;
  virtual int GetStat(void* stat) { return -1; }
  virtual void ResetStat() {}
  virtual int Control(int a, int b, int c, int d, int e, int f, int g) { return 0; }

 protected:
  ~IDsp() = default;
};

// The base of most classes: the flags and the format every object keeps.
class CDsp : public IDsp {
 public:
  void Reset() override { m_bEnabled = false; }
  void Release() override { delete this; }
  bool GetResult() override { return m_bResult; }
  bool IsEnabled() override { return m_bEnabled; }
  void Enable(bool enable) override { m_bEnabled = enable; }
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int inSamples, int, int* outSamples) override;
  int Process(const int16_t*, int, int, int samples, int16_t*, int* outSamples) override;
  int ProcessInPlace(int16_t*, int, int, int) override { return 0; }
  virtual void SetFormat(int rate, int channels) {
    m_nSampleRate = rate;
    m_nChannels = channels;
  }

 protected:
  CDsp() = default;
  virtual ~CDsp() = default;

  bool m_bEnabled = true;
  bool m_bResult = false;
  bool m_bInitialised = false;  // set by a class whose own initialisation succeeded
  int32_t m_nSampleRate = 0;
  int32_t m_nChannels = 0;
};

// Base-first layout: CDsp first, the kind's interface (derived from IDsp) second. The IDsp
// operations of the interface side forward to the CDsp side, so both sides behave alike; a
// class that overrides one overrides it on both sides. The factory hands out the Kind side.
template <class Kind>
class CDspWith : public CDsp, public Kind {
 public:
  void Reset() override { CDsp::Reset(); }
  void Release() override { CDsp::Release(); }
  bool GetResult() override { return CDsp::GetResult(); }
  bool IsEnabled() override { return CDsp::IsEnabled(); }
  void Enable(bool enable) override { CDsp::Enable(enable); }
  int ProcessEx(int a, int b, int c, int d, int e, int f, int g, int h) override {
    return CDsp::ProcessEx(a, b, c, d, e, f, g, h);
  }
  int Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int inSamples,
               int channels, int* outSamples) override {
    return CDsp::Resample(in, inRate, out, outRate, inSamples, channels, outSamples);
  }
  int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out,
              int* outSamples) override {
    return CDsp::Process(in, rate, channels, samples, out, outSamples);
  }
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override {
    return CDsp::ProcessInPlace(buf, rate, channels, samples);
  }
  int GetStat(void* stat) override { return CDsp::GetStat(stat); }
  void ResetStat() override { CDsp::ResetStat(); }
  int Control(int a, int b, int c, int d, int e, int f, int g) override {
    return CDsp::Control(a, b, c, d, e, f, g);
  }
};

// Makes a new object of the class of `type` and stores the IDsp pointer of its kind in *out;
// 0 on success. -1 and *out untouched for type >= kDspTypeCount or a null out; -1 and *out null
// for a negative type, a code that makes nothing or a failed allocation. A class whose own
// initialisation failed is still handed out (its operations then refuse to work).
int CreateDsp(int type, IDsp** out);

}  // namespace audiodsp
