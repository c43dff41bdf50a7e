// Drives the gain-control classes with arbitrary audio, formats, lengths and configurations:
// nothing may overrun, and the fixed-point stages must stay free of undefined arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiodsp/agc.h"
#include "audiodsp/anlg_agc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audiodsp;
  if (size < 8) return 0;
  static const int kRates[] = {8000, 16000, 32000, 44100, 48000, 22050, 96000, 0};
  static const int kTypes[] = {kDspAgc, kDspAgcEx, kDspAnalogAgc};
  IDsp* dsp = nullptr;
  if (CreateDsp(kTypes[data[0] % 3], &dsp) != 0) return 0;
  IAgc* agc = dynamic_cast<IAgc*>(dsp);
  IAnlgAgc* analog = dynamic_cast<IAnlgAgc*>(dsp);
  agc->SetConfig(static_cast<int8_t>(data[1]), data[2]);
  agc->SetOptimization(data[3] & 1);
  agc->SetMicLevel(data[4]);
  // The rest is audio; it is played in frames whose format the header bytes pick.
  std::vector<int16_t> audio((size - 8) / 2);
  if (!audio.empty()) std::memcpy(audio.data(), data + 8, audio.size() * 2);
  const int rate = kRates[data[5] % 8];
  const int channels = 1 + (data[6] & 1);
  const int mode = data[7] % 4;
  int frame = rate > 0 ? rate / 50 : 160;
  if (mode == 3) frame = 1 + data[7] % 200;  // any length (the ring-buffered type)
  std::vector<int16_t> buf(static_cast<size_t>(frame) * channels), out(buf.size());
  for (int pass = 0; pass < 40; ++pass) {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = audio.empty() ? 0 : audio[(pass * buf.size() + i) % audio.size()];
    int count = frame;
    switch (mode) {
      case 0: dsp->ProcessInPlace(buf.data(), rate, channels, frame); break;
      case 1: dsp->Process(buf.data(), rate, channels, frame, out.data(), &count); break;
      case 2: agc->ProcessAgc(buf.data(), rate, channels, analog ? frame : frame * channels, pass & 1); break;
      default: dsp->ProcessInPlace(buf.data(), rate, channels, frame); break;
    }
    if (analog) {
      analog->AddFarEndFrame(buf.data(), rate, channels, frame);
      analog->SetAnalogLevel(analog->GetRecommendedLevel());
    }
  }
  dsp->Release();
  return 0;
}
