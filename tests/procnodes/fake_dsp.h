// Scripted DSP objects for the pre-processing tests: each records its processing calls in a
// shared log, and the factory hands them out in place of the DSP library's.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "audiodsp/agc.h"
#include "audiodsp/change_voice.h"
#include "audiodsp/dsp.h"
#include "audiodsp/reverb.h"
#include "audiodsp/tnsx.h"
#include "audiodsp/vad.h"
#include "audiodsp/vqe.h"

namespace proctest {

struct DspScript {
  std::vector<std::string> log;          // "ns", "reverb", ... in call order
  std::vector<int> types;                // the types that may be made (empty: all)
  std::function<int()> vadDecision = [] { return 1; };
  std::function<int(int16_t*, int)> changeVoc;  // result of the voice changer per call
  bool changeVocHasFrame = false;
  std::function<void(const char*)> onProcess;    // called before a DSP records its call
  int made = 0;
};

// The current script (the factory is a plain function).
DspScript*& CurrentScript();
int FakeDspFactory(int type, audiodsp::IDsp** out);

template <class Kind>
class FakeDsp : public Kind {
 public:
  explicit FakeDsp(const char* name) : m_name(name) {}
  virtual ~FakeDsp() = default;
  void Reset() override { Log("reset"); }
  void Release() override { delete this; }
  bool GetResult() override { return true; }
  bool IsEnabled() override { return true; }
  void Enable(bool) override {}
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  int Process(const int16_t*, int, int, int, int16_t*, int*) override { return 0; }
  int ProcessInPlace(int16_t* buf, int rate, int channels, int n) override {
    if (CurrentScript()->onProcess) CurrentScript()->onProcess(m_name);
    Log(nullptr);
    return OnProcess(buf, rate, channels, n);
  }
  virtual int OnProcess(int16_t*, int, int, int) { return 0; }

 protected:
  void Log(const char* what) {
    CurrentScript()->log.push_back(what ? std::string(m_name) + "." + what : std::string(m_name));
  }
  const char* m_name;
};

}  // namespace proctest
