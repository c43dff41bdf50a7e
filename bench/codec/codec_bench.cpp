// Microseconds per 20 ms frame through the encoder and decoder rows (wrapper, codec object and
// buffers as the codec nodes use them) beside direct libopus and libspeex calls with the same
// settings on the same frames. The material is speech made by espeak-ng and sox when they are
// on the machine, else a voice-like harmonic tone.
#include <opus/opus.h>
#include <speex/speex.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audiocodec/dec_wrappers.h"
#include "audiocodec/enc_wrappers.h"
#include "utils/src/log/log.h"

using namespace ZorvanKiv;

namespace {

// Measures what the codec wrappers add on top of the bare codec libraries. For each row, main cuts
// looped material into 20 ms frames, encodes them once with the direct codec to get packets, then
// times four loops over the same data: wrapper encode, direct encode, wrapper decode, direct
// decode. Codec objects live for the whole row, so their state carries over from round to round.
// The buffers are built before timing starts, which keeps allocation and copying of the input out
// of the figures.
constexpr int kFrames = 1500;  // 30 s
constexpr int kRounds = 7;

// Returns mono 16-bit samples at the given rate and is never empty, since the tone takes over
// whenever the tools yield nothing. Callers rely on that when they take an index modulo the size.
std::vector<int16_t> Speech(int rate) {
  char dir[] = "/tmp/nv_codec_bench_XXXXXX";
  std::vector<int16_t> pcm;
  if (mkdtemp(dir)) {
    const std::string wav = std::string(dir) + "/s.wav";
    const std::string raw = std::string(dir) + "/s.raw";
    const std::string cmd =
        "espeak-ng -s 150 -w " + wav +
        " 'The quick brown fox jumps over the lazy dog. Voice chat in games needs low delay and steady "
        "sound, even when packets are lost on the way.' >/dev/null 2>&1 && sox -R " + wav + " -r " +
        std::to_string(rate) + " -c 1 -b 16 -e signed-integer " + raw + " >/dev/null 2>&1";
    // The && chain gives 0 only if both tools succeed, so a missing espeak-ng or sox leaves pcm
    // empty and leads to the tone.
    if (std::system(cmd.c_str()) == 0) {
      if (FILE* f = std::fopen(raw.c_str(), "rb")) {
        int16_t s;
        while (std::fread(&s, 2, 1, f) == 1) pcm.push_back(s);
        std::fclose(f);
      }
    }
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    // Both files must go first, because remove() deletes a directory only when it is empty.
    std::remove(dir);
  }
  const bool speech = !pcm.empty();
  if (!speech) {
    for (int i = 0; i < rate * 5; ++i) {
      const double t = static_cast<double>(i) / rate;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150 * h * t) / h;
      // The cast cannot overflow: the sum of 1/h for h = 1 to 8 is about 2.72 and the slow 4 Hz
      // envelope peaks at 1.0, so the value stays within about 6000 * 2.72 = 16300. The top
      // harmonic, 1200 Hz, also fits below half of the 8 kHz rate.
      pcm.push_back(static_cast<int16_t>(6000 * v * (0.55 + 0.45 * std::sin(2 * M_PI * 4 * t))));
    }
  }
  std::printf("material at %d Hz: %s, %.1f s, looped to %d frames\n", rate, speech ? "espeak-ng speech" : "tone",
              pcm.size() / static_cast<double>(rate), kFrames);
  return pcm;
}

// Wraps a copy-in of the bytes in a one-block buffer that the caller must Release. A zero-byte
// payload still asks for a block of one byte, and any creation failure aborts the run.
CDatBuf* MakeBuf(const void* data, int bytes, uint32_t flags) {
  CDatBuf* buf = nullptr;
  CDatBlk* blk = nullptr;
  if (!CDatBuf::Create(&buf) || CDatBlk::Create(&blk, std::max(bytes, 1)) != 0) std::abort();
  buf->SetBlock(blk, 0, 0);
  // Drops only this function's reference; the buffer still uses the block in SetData below.
  blk->Release();
  buf->SetData(data, bytes);
  buf->SetFlags(flags);
  return buf;
}

// Best of kRounds, in microseconds per frame.
double Time(const std::function<void()>& run) {
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    // Divides by kFrames, so run must handle exactly that many frames: a 30 ms round gives 20 us
    // per frame.
    best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / kFrames);
  }
  return best;
}

// table indexes both g_encTable and g_decTable and also selects the direct codec, with 4 meaning
// Opus and the others Speex. rate sets the frame size, so it has to agree with the sample rate in
// those table rows.
struct Row {
  const char* name;
  int table;
  int rate;
};

// The direct codec with the settings of the row's wrapper.
struct Direct {
  virtual ~Direct() = default;
  virtual int Encode(const int16_t* pcm, uint8_t* out, int cap) = 0;
  virtual void Decode(const uint8_t* in, int len, int16_t* pcm) = 0;
};

struct DirectOpus : Direct {
  OpusEncoder* enc;
  OpusDecoder* dec;
  int spf;
  // One 20 ms frame: 16000 / 50 = 320 samples.
  explicit DirectOpus(int rate) : spf(rate / 50) {
    int err = 0;
    enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    dec = opus_decoder_create(rate, 1, &err);
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(enc, OPUS_SET_VBR(1));
    opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(0));
    opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(1));
    opus_encoder_ctl(enc, OPUS_SET_DTX(0));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
  }
  ~DirectOpus() override {
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
  }
  int Encode(const int16_t* pcm, uint8_t* out, int cap) override { return opus_encode(enc, pcm, spf, out, cap); }
  void Decode(const uint8_t* in, int len, int16_t* pcm) override {
    // A failed decode returns a negative code; pcm[0] is then set so the caller's read of the
    // first sample has a defined value.
    if (opus_decode(dec, in, len, pcm, spf, 0) < 0) pcm[0] = 0;
  }
};

struct DirectSpeex : Direct {
  void* enc;
  void* dec;
  SpeexBits ebits, dbits;
  explicit DirectSpeex(int rate) {
    // Narrowband takes 160 samples per frame and wideband 320, which matches rate / 50 at 8 and 16
    // kHz.
    const SpeexMode* mode = rate == 8000 ? &speex_nb_mode : &speex_wb_mode;
    enc = speex_encoder_init(mode);
    dec = speex_decoder_init(mode);
    // speex_encoder_ctl takes pointers to its values, hence the variables.
    int off = 0, q = rate == 8000 ? 8 : 7;
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
    speex_bits_init(&ebits);
    speex_bits_init(&dbits);
  }
  ~DirectSpeex() override {
    speex_encoder_destroy(enc);
    speex_decoder_destroy(dec);
    speex_bits_destroy(&ebits);
    speex_bits_destroy(&dbits);
  }
  int Encode(const int16_t* pcm, uint8_t* out, int cap) override {
    // Bits accumulate in ebits, so without the reset each packet would also carry the earlier
    // frames.
    speex_bits_reset(&ebits);
    speex_encode_int(enc, const_cast<int16_t*>(pcm), &ebits);
    speex_bits_insert_terminator(&ebits);
    return speex_bits_write(&ebits, reinterpret_cast<char*>(out), cap);
  }
  void Decode(const uint8_t* in, int len, int16_t* pcm) override {
    speex_bits_reset(&dbits);
    speex_bits_read_from(&dbits, reinterpret_cast<const char*>(in), len);
    speex_decode_int(dec, &dbits, pcm);
  }
};

}  // namespace

int main() {
  SetConsoleLogEnabled(false);
  const Row rows[] = {{"Opus 16 kHz 32 kbit/s (row 4)", 4, 16000},
                      {"Speex NB 8 kHz (row 2)", 2, 8000},
                      {"Speex WB 16 kHz (row 3)", 3, 16000}};
  std::printf("%-32s %-7s %12s %12s %10s\n", "row", "path", "ours us/fr", "direct us/fr", "overhead");
  bool allUnder = true;
  for (const Row& row : rows) {
    const std::vector<int16_t> material = Speech(row.rate);
    const int spf = row.rate / 50;
    std::vector<std::vector<int16_t>> frames(kFrames);
    std::vector<CDatBuf*> pcmBufs(kFrames);
    for (int f = 0; f < kFrames; ++f) {
      frames[f].resize(static_cast<size_t>(spf));
      // Wraps around at the end of the material. The 5 s tone at 8 kHz has 40000 samples, so frame
      // 250 starts at 250 * 160 = 40000, which is sample 0 again.
      for (int i = 0; i < spf; ++i) frames[f][i] = material[(static_cast<size_t>(f) * spf + i) % material.size()];
      pcmBufs[f] = MakeBuf(frames[f].data(), spf * 2, 0);
    }
    std::unique_ptr<Direct> direct;
    if (row.table == 4) {
      direct.reset(new DirectOpus(row.rate));
    } else {
      direct.reset(new DirectSpeex(row.rate));
    }
    // Packets for the decoders, from the direct encoder.
    std::vector<CDatBuf*> packets(kFrames);
    std::vector<std::vector<uint8_t>> packetBytes(kFrames);
    for (int f = 0; f < kFrames; ++f) {
      uint8_t out[1500];
      const int n = direct->Encode(frames[f].data(), out, sizeof(out));
      packetBytes[f].assign(out, out + n);
      packets[f] = MakeBuf(out, n, DBF_TSO);
    }

    const EncTableRow& er = g_encTable[row.table];
    const DecTableRow& dr = g_decTable[row.table];
    std::unique_ptr<IEncBase> enc(er.create(er.sampleRate, er.channels, 200000, er.codecId, er.bitRate, er.channels));
    std::unique_ptr<IDecBase> dec(dr.create(dr.sampleRate, dr.channels, 200000, dr.codecId, dr.bitRate));
    std::vector<uint8_t> dst(8192);
    std::vector<int16_t> pcmOut(static_cast<size_t>(spf));
    // Volatile writes keep the compiler from discarding the results and, with them, the measured
    // work.
    volatile int sink = 0;

    double oursEnc = 0, directEnc = 0, oursDec = 0, directDec = 0;
    // Interleaved so that both see the same machine load.
    for (int rep = 0; rep < 2; ++rep) {
      const double we = Time([&] {
        for (int f = 0; f < kFrames; ++f) {
          enc->SetInput(pcmBufs[f]);
          sink += enc->GetEncoded(dst.data(), 8191);
        }
      });
      const double de = Time([&] {
        for (int f = 0; f < kFrames; ++f) sink += direct->Encode(frames[f].data(), dst.data(), 8191);
      });
      const double wd = Time([&] {
        for (int f = 0; f < kFrames; ++f) {
          // Takes the same packet bytes as the direct decoder below, so both decode identical
          // input.
          dec->SetInput(packets[f]);
          sink += dec->GetFrame(dst.data(), 8192);
        }
      });
      const double dd = Time([&] {
        for (int f = 0; f < kFrames; ++f) {
          direct->Decode(packetBytes[f].data(), static_cast<int>(packetBytes[f].size()), pcmOut.data());
          sink += pcmOut[0];
        }
      });
      // The first repetition sets the value and the second can only lower it, so each figure is
      // the best of 2 * 7 = 14 rounds.
      oursEnc = rep ? std::min(oursEnc, we) : we;
      directEnc = rep ? std::min(directEnc, de) : de;
      oursDec = rep ? std::min(oursDec, wd) : wd;
      directDec = rep ? std::min(directDec, dd) : dd;
    }
    // Relative to the direct call: 10.4 us against 10.0 us gives 4.0 %, which passes the 5 %
    // limit. A negative result means the wrapper path measured faster.
    const double encOver = 100.0 * (oursEnc - directEnc) / directEnc;
    const double decOver = 100.0 * (oursDec - directDec) / directDec;
    std::printf("%-32s %-7s %12.2f %12.2f %9.1f%%\n", row.name, "encode", oursEnc, directEnc, encOver);
    std::printf("%-32s %-7s %12.2f %12.2f %9.1f%%\n", row.name, "decode", oursDec, directDec, decOver);
    allUnder = allUnder && encOver < 5.0 && decOver < 5.0;
    // Released only here because every round feeds the same buffers again.
    for (auto* b : pcmBufs) b->Release();
    for (auto* b : packets) b->Release();
  }
  std::printf("wrapper overhead %s 5%% on every row (anchor: the direct calls)\n", allUnder ? "under" : "NOT under");
  // The exit status is 0 whatever the verdict, so a script has to read the printed line.
  return 0;
}
