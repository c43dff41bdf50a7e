// The MP3 file reader on damaged files: a small valid MP3 (made here with LAME: an ID3 tag and a
// few frames, 16 kHz mono or 44.1 kHz stereo) is patched and cut by the input, written to a file
// and read to its end with Seek and Reopen on the way. Nothing may crash, read or write outside
// its buffers.
#include <lame/lame.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiocodec/mp3_decoder.h"

namespace {

std::vector<uint8_t> MakeMp3(int rate, int channels) {
  std::vector<uint8_t> file;
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, 64);
  lame_set_write_id3tag_automatic(lame, 0);
  id3tag_init(lame);
  id3tag_set_title(lame, "seed");
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return file;
  }
  uint8_t tag[4096];
  const size_t tagBytes = lame_get_id3v2_tag(lame, tag, sizeof(tag));
  if (tagBytes <= sizeof(tag)) file.assign(tag, tag + tagBytes);
  const int samples = rate / 4;
  std::vector<short> pcm(static_cast<size_t>(samples) * channels);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(8000 * std::sin(0.07 * i));
  std::vector<uint8_t> out(static_cast<size_t>(samples) * 2 + 7200);
  int n = channels == 1 ? lame_encode_buffer(lame, pcm.data(), pcm.data(), samples, out.data(), static_cast<int>(out.size()))
                        : lame_encode_buffer_interleaved(lame, pcm.data(), samples, out.data(), static_cast<int>(out.size()));
  if (n > 0) file.insert(file.end(), out.begin(), out.begin() + n);
  n = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
  if (n > 0) file.insert(file.end(), out.begin(), out.begin() + n);
  lame_close(lame);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> seeds[2] = {MakeMp3(16000, 1), MakeMp3(44100, 2)};
  static const std::string path = "/tmp/nv_fuzz_mp3_" + std::to_string(getpid()) + ".mp3";
  if (size < 3) return 0;
  std::vector<uint8_t> file = seeds[data[0] & 1];
  if (file.empty()) return 0;
  // Bytes 1 and 2 cut the file; then (position high, position low, value) patches.
  const size_t keep = (static_cast<size_t>(data[1]) << 8 | data[2]) % (file.size() + 1);
  if (data[0] & 2) file.resize(keep);
  for (size_t i = 3; i + 2 < size && !file.empty(); i += 3) {
    file[(static_cast<size_t>(data[i]) << 8 | data[i + 1]) % file.size()] = data[i + 2];
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  audiocodec::CMp3Decoder decoder;
  if (decoder.Open(path.c_str()) > 0) {
    std::vector<uint8_t> pcm(2 * 2 * 1152);
    std::vector<uint8_t> small(100);  // too small for a frame
    for (int i = 0; i < 64; ++i) {
      std::vector<uint8_t>& dst = (data[0] & 4) && i == 3 ? small : pcm;
      if (decoder.GetPcmData(dst.data(), static_cast<int>(dst.size()), i % 5 == 0) <= 0) break;
      if (i == 4) decoder.Seek(data[1]);
      if (i == 8 && decoder.Reopen() != 0) break;
    }
  }
  std::remove(path.c_str());
  return 0;
}
