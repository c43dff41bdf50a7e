#include "tests/procnodes/fake_dsp.h"

#include <algorithm>

namespace proctest {

using namespace audiodsp;

namespace {

class FakeNs : public FakeDsp<IVqe> {
 public:
  FakeNs() : FakeDsp("ns") {}
  int SetMode(int, int value) override {
    Log(("mode" + std::to_string(value)).c_str());
    return 0;
  }
};

class FakeVad : public FakeDsp<IVad> {
 public:
  explicit FakeVad(const char* name) : FakeDsp(name) {}
  int OnProcess(int16_t*, int, int, int) override { return CurrentScript()->vadDecision(); }
  int SetVadLevel(int) override { return 0; }
  bool Init(int rate, int channels) override { return rate > 0 && channels > 0; }
  void Uninit() override {}
  int EnablePitchVad(bool) override { return 0; }
  void ApplyPitchGate(int16_t*, int) override { Log("gate"); }
  float* GetVoiceProb() override { return m_prob; }
  void ShiftVoiceProb() override {}
  int SetPitchVadLevel(int) override { return 0; }
  // Three different values, so that swapped outputs show up.
  void GetPitchGateStats(int* a, int* b, int* c) override { *a = 11, *b = 22, *c = 33; }
  void CheckFormat(int, int) override {}

 private:
  float m_prob[2] = {0.25f, 0.75f};
};

class FakeReverb : public FakeDsp<IReverb> {
 public:
  FakeReverb() : FakeDsp("reverb") {}
  void SetMode(int m) override { Log(("mode" + std::to_string(m)).c_str()); }
};

class FakeChangeVoc : public FakeDsp<IChangeVoc> {
 public:
  FakeChangeVoc() : FakeDsp("changevoc") {}
  int OnProcess(int16_t* buf, int, int, int bytes) override {
    // Without a scripted changer the byte count comes back unchanged.
    return CurrentScript()->changeVoc ? CurrentScript()->changeVoc(buf, bytes) : bytes;
  }
  void SetTempo(int t) override { Log(("tempo" + std::to_string(t)).c_str()); }
  void SetRate(int) override {}
  void SetPitch(int p) override { Log(("pitch" + std::to_string(p)).c_str()); }
  bool Init(int, int channels) override { return channels == 1 || channels == 2; }
  bool HasFrame() override { return CurrentScript()->changeVocHasFrame; }
};

class FakeTns : public FakeDsp<ITNSx> {
 public:
  FakeTns() : FakeDsp("tnsx") {}
  int SetVoiceProb(const float* p) override {
    // Logged as whole percentages: FakeVad's 0.25 and 0.75 give "tnsx.prob25/75".
    Log(("prob" + std::to_string(static_cast<int>(p[0] * 100)) + "/" + std::to_string(static_cast<int>(p[1] * 100)))
            .c_str());
    return 0;
  }
  int SetLevel(int) override { return 0; }
};

template <class T, class Side>
IDsp* Hand(T* t) {
  // The step through Side makes the result the IDsp base belonging to that interface.
  return static_cast<IDsp*>(static_cast<Side*>(t));
}

}  // namespace

DspScript*& CurrentScript() {
  static DspScript* script = nullptr;
  return script;
}

int FakeDspFactory(int type, IDsp** out) {
  DspScript* s = CurrentScript();
  *out = nullptr;
  // The filter also covers the real types: with only kDspVad listed, any other request returns -1
  // and leaves *out null.
  if (!s->types.empty() && std::find(s->types.begin(), s->types.end(), type) == s->types.end()) return -1;
  switch (type) {
    case kDspNoiseSuppression: *out = Hand<FakeNs, IVqe>(new FakeNs()); break;
    // Both detectors share vadDecision; only their names separate them in the log.
    case kDspVad: *out = Hand<FakeVad, IVad>(new FakeVad("probvad")); break;
    case kDspPitchVad: *out = Hand<FakeVad, IVad>(new FakeVad("vad")); break;
    case kDspReverb: *out = Hand<FakeReverb, IReverb>(new FakeReverb()); break;
    case kDspChangeVoice: *out = Hand<FakeChangeVoc, IChangeVoc>(new FakeChangeVoc()); break;
    case kDspTransientNs: *out = Hand<FakeTns, ITNSx>(new FakeTns()); break;
    default: return CreateDsp(type, out);  // the gain control and the converter are real
  }
  // Counts fakes only, as the default case has already returned.
  ++s->made;
  return 0;
}

}  // namespace proctest
