// Voice effects through the C interface in a loop-render run: the microphone (the virtual card
// playing a WAV file) goes through the capture chain, the encoder and the loop back to the
// speaker, so the speaker plays what the other player of a room would hear. A voice-changer mode
// and a reverb mode set with NimbrelVoice_SetVoiceEffects change it: the pitch ratio is measured
// against 2^(n/12), and the reverb's tail fills the pauses. Only the C header and the shared
// library, as a game uses them; each TEST is its own process under CTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"

namespace {

constexpr int kMicRate = 16000;
constexpr double kF0 = 180.0;
constexpr int kBurstMs = 400, kPauseMs = 400;

void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 16-bit mono WAV: harmonic bursts at kF0 with pauses of silence.
void WriteMicFile(const std::string& path) {
  const int burst = kMicRate * kBurstMs / 1000, pause = kMicRate * kPauseMs / 1000;
  std::vector<int16_t> pcm(burst + pause, 0);
  for (int i = 0; i < burst; ++i) {
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * kF0 * h * i / kMicRate) / h;
    const double ramp = std::min({1.0, i / 160.0, (burst - i) / 160.0});
    pcm[i] = static_cast<int16_t>(v * 7000 * ramp);
  }
  std::string w = "RIFF";
  PutLe(&w, 36 + pcm.size() * 2, 4);
  w += "WAVEfmt ";
  PutLe(&w, 16, 4), PutLe(&w, 1, 2), PutLe(&w, 1, 2), PutLe(&w, kMicRate, 4), PutLe(&w, kMicRate * 2, 4);
  PutLe(&w, 2, 2), PutLe(&w, 16, 2);
  w += "data";
  PutLe(&w, pcm.size() * 2, 4);
  w.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  std::ofstream(path, std::ios::binary) << w;
}

// The left channel of what the speaker played so far (the sink writes 16-bit stereo at its mix
// rate and keeps its header up to date).
std::vector<int16_t> ReadPlayed(const std::string& path, int* rate) {
  std::ifstream f(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  if (all.size() < 44) return left;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(all[at])) | static_cast<uint32_t>(static_cast<uint8_t>(all[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(all[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(all[at + 3])) << 24;
  };
  size_t at = 12;
  int channels = 2;
  *rate = 48000;
  while (at + 8 <= all.size()) {
    const std::string id = all.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = static_cast<uint8_t>(all[at + 10]);
      *rate = static_cast<int>(u32(at + 12));
    } else if (id == "data") {
      const size_t end = std::min(all.size(), at + 8 + static_cast<size_t>(size));
      for (size_t p = at + 8; p + 2 * channels <= end; p += 2 * channels) {
        left.push_back(static_cast<int16_t>(static_cast<uint8_t>(all[p]) | static_cast<uint8_t>(all[p + 1]) << 8));
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return left;
}

double Rms(const int16_t* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(s / n) : 0.0;
}

// The fundamental of a 100 ms window: the first lag whose normalised autocorrelation comes within
// 5 % of the best, refined by a parabola.
double Fundamental(const int16_t* x, size_t n, int rate) {
  auto corr = [&](int lag) {
    double c = 0, e1 = 0, e2 = 0;
    for (size_t i = 0; i < n; ++i) {
      c += static_cast<double>(x[i]) * x[i + lag];
      e1 += static_cast<double>(x[i]) * x[i];
      e2 += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return c / std::sqrt(e1 * e2 + 1);
  };
  const int lo = rate / 600, hi = rate / 80;
  std::vector<double> r(hi + 2, 0.0);
  double best = 0;
  for (int lag = lo; lag <= hi + 1; ++lag) best = std::max(best, r[lag] = corr(lag));
  int lag = lo + 1;
  while (lag < hi && !(r[lag] >= 0.95 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])) ++lag;
  const double d = r[lag - 1] - 2 * r[lag] + r[lag + 1];
  return rate / (lag + (d != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / d : 0.0));
}

// Median fundamental over the loud windows of x.
double MedianFundamental(const std::vector<int16_t>& x, size_t from, int rate) {
  const size_t win = rate / 10;
  const double loud = 0.5 * Rms(x.data() + from, x.size() - from);
  std::vector<double> f;
  for (size_t at = from; at + 2 * win < x.size(); at += win / 2)
    if (Rms(x.data() + at, win) > loud) f.push_back(Fundamental(x.data() + at, win, rate));
  if (f.empty()) return 0;
  std::nth_element(f.begin(), f.begin() + f.size() / 2, f.end());
  return f[f.size() / 2];
}

// How loud the pauses between bursts are: the mean energy of the quietest quarter of the 20 ms
// windows against that of the loudest quarter. Deep down for the dry loop, near the bursts with a
// reverb tail. Quarters, not halves: how much of a stretch is pause depends on the run's timing
// (a jitter buffer that catches up after a stall shortens pauses, an underrun adds silence), and
// either way a quarter of the windows is still pause, and a quarter burst.
double PauseLevelDb(const std::vector<int16_t>& x, size_t from, int rate) {
  const size_t win = rate / 50;
  std::vector<double> e;
  for (size_t at = from; at + win <= x.size(); at += win) e.push_back(Rms(x.data() + at, win));
  std::sort(e.begin(), e.end());
  const size_t quarter = e.size() / 4;
  double quiet = 0, loud = 0;
  for (size_t i = 0; i < quarter; ++i) {
    quiet += e[i] * e[i];
    loud += e[e.size() - 1 - i] * e[e.size() - 1 - i];
  }
  return 10 * std::log10((quiet + 1e-3) / (loud + 1e-3));
}

class EffectsLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nv_effects_loopXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    WriteMicFile(m_dir + "/mic.wav");
    setenv("NIMBREL_HOME", m_dir.c_str(), 1);
    setenv("NIMBREL_AUDIO_IN", (m_dir + "/mic.wav").c_str(), 1);
    setenv("NIMBREL_AUDIO_OUT", (m_dir + "/played.wav").c_str(), 1);
    setenv("NIMBREL_CONFIG_SERVICE_URL", "https://127.0.0.1:9", 1);
    setenv("NIMBREL_LOG_COLLECTOR_URL", "https://127.0.0.1:9/evlog/report", 1);
    ASSERT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
    ASSERT_EQ(NimbrelVoice_SetAppInfo("effects-app", "effects-key", "effects-player"), NV_OK);
    ASSERT_EQ(NimbrelVoice_Init(), NV_OK);
    ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_REALTIME), NV_OK);
    ASSERT_EQ(NimbrelVoice_invoke(10, 1, 0, nullptr), NV_OK);  // loop render
    ASSERT_EQ(NimbrelVoice_OpenMic(), NV_OK);
    ASSERT_EQ(NimbrelVoice_OpenSpeaker(), NV_OK);
  }
  void TearDown() override {
    NimbrelVoice_CloseMic();
    NimbrelVoice_CloseSpeaker();
  }
  // Plays for ms while polling as a game does; returns the played samples from then on.
  size_t Run(int ms) {
    int rate = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    unsigned char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      NimbrelVoice_Poll(buffer, sizeof(buffer));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadPlayed(m_dir + "/played.wav", &rate).size();
  }
  std::vector<int16_t> Played(int* rate) { return ReadPlayed(m_dir + "/played.wav", rate); }
  std::string m_dir;
};

TEST_F(EffectsLoop, VoiceChangerAndReverbModesChangeWhatIsHeard) {
  // Dry: the loop plays the microphone's pitch, with silent pauses.
  const size_t dryFrom = Run(1500);
  const size_t dryEnd = Run(3000);
  // Voice effect mode 4: nine semitones up.
  ASSERT_EQ(NimbrelVoice_SetVoiceEffects(4), NV_OK);
  const size_t upFrom = Run(1500);
  const size_t upEnd = Run(3000);
  // Voice effect mode 1: reverb mode 5 (100 ms pre-delay, long tail), no voice change.
  ASSERT_EQ(NimbrelVoice_SetVoiceEffects(1), NV_OK);
  const size_t reverbFrom = Run(1500);
  Run(3000);
  int rate = 0;
  const std::vector<int16_t> played = Played(&rate);
  ASSERT_GT(played.size(), reverbFrom + static_cast<size_t>(rate)) << "the speaker played " << played.size();
  const std::vector<int16_t> dry(played.begin(), played.begin() + dryEnd);
  const std::vector<int16_t> up(played.begin(), played.begin() + upEnd);

  const double f0Dry = MedianFundamental(dry, dryFrom, rate);
  const double f0Up = MedianFundamental(up, upFrom, rate);
  const double f0Reverb = MedianFundamental(played, reverbFrom, rate);
  const double expected = std::pow(2.0, 9 / 12.0);
  printf("F0 dry %.1f Hz, mode 4 %.1f Hz: ratio %.4f (2^(9/12) = %.4f); mode 1 %.1f Hz\n", f0Dry, f0Up,
         f0Up / f0Dry, expected, f0Reverb);
  EXPECT_NEAR(f0Dry, kF0, kF0 * 0.02);
  EXPECT_NEAR(f0Up / f0Dry, expected, expected * 0.02);
  EXPECT_NEAR(f0Reverb, kF0, kF0 * 0.03);

  // Dry pauses are silence (about -85 dB); the reverb's tail keeps them within about 20 dB of the
  // bursts, however the run's timing split the stretches.
  const double pauseDry = PauseLevelDb(dry, dryFrom, rate);
  const double pauseReverb = PauseLevelDb(played, reverbFrom, rate);
  printf("level of the pauses against the bursts: dry %.1f dB, reverb mode 5 %.1f dB\n", pauseDry, pauseReverb);
  EXPECT_LT(pauseDry, -50.0);
  EXPECT_GT(pauseReverb, -35.0);
  EXPECT_GT(pauseReverb, pauseDry + 30);
}

}  // namespace
