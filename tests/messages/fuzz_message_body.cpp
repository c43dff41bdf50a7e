// Any bytes as a message-store answer: the body decoder whole and in pieces (both must read the
// same pairs with the same result), the upload answer's file id, a download answer written to a
// file as it arrives (with the bounds of the client and with tight ones), and the client's whole
// answer path. Nothing may be read past the bytes given, whatever the lengths inside claim, and
// no file may be left beside the target.
//
// Input: a flags byte, a byte giving the size of the pieces (1 to 256), then the body.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "src/NimbrelVoiceHttp.h"
#include "utils/src/log/log.h"

namespace {

void PutPair(std::string* out, const std::string& key, const std::string& value) {
  for (const std::string* field : {&key, &value}) {
    const uint32_t n = static_cast<uint32_t>(field->size());
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((n >> shift) & 0xFF));
    *out += *field;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename Sink>
void FeedInPieces(const std::string& body, size_t step, Sink feed) {
  for (size_t at = 0; at < body.size(); at += step) feed(body.data() + at, std::min(step, body.size() - at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nimbrel_voice::CNimbrelVoiceHttp;
  using nimbrel_voice::DownloadAnswerWriter;
  static std::string folder = [] {
    SetConsoleLogEnabled(false);
    char path[] = "/tmp/nv-fuzz-body-XXXXXX";
    return std::string(mkdtemp(path) ? path : "/tmp");
  }();
  static CNimbrelVoiceHttp client(1);
  if (size < 2) return 0;
  const size_t step = static_cast<size_t>(data[1]) + 1;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string body;
  if (data[0] & 1) {
    // Well-formed pairs of the keys the readers look for, the values cut from the input at "|",
    // so that the readers get past the format as often as not.
    static const char* const kKeys[] = {"retcode", "fileid", "totalsize", "filedata"};
    size_t at = 0;
    for (int i = 0; at <= rest.size(); ++i) {
      const size_t bar = rest.find('|', at);
      const size_t end = bar == std::string::npos ? rest.size() : bar;
      PutPair(&body, kKeys[((data[0] >> 1) + i) & 3], rest.substr(at, end - at));
      at = end + 1;
    }
  } else {
    body = rest;
  }
  nimbrel_voice::HttpBodyMap pairs;
  const int whole = nimbrel_voice::DecodeHttpBodyBuffer(body.data(), static_cast<int>(body.size()), &pairs);
  nimbrel_voice::HttpBodyReader reader;
  FeedInPieces(body, step, [&](const char* p, size_t n) { reader.Feed(p, n); });
  if (!body.empty() && (reader.Finish() != whole || reader.Pairs() != pairs)) abort();

  std::string fileId;
  nimbrel_voice::ReadUploadAnswer(pairs, &fileId);

  // The client's bounds (never reached by inputs this short), then tight ones that are.
  const std::string target = folder + "/download";
  for (bool tight : {false, true}) {
    DownloadAnswerWriter writer(target, tight ? 24 : CNimbrelVoiceHttp::kMaxAnswerPairsBytes,
                                tight ? 16 : CNimbrelVoiceHttp::kMaxFileBytes);
    FeedInPieces(body, step, [&](const char* p, size_t n) { writer.Write(p, n); });
    writer.FinishReading();
    int total = 0;
    if (writer.Commit(&total)) {
      // Unbounded, what was written is what the whole body names.
      auto file = pairs.find("filedata");
      if (!tight && (file == pairs.end() || !pairs.count("totalsize") ||
                     static_cast<size_t>(total) > file->second.size() ||
                     ReadAll(target) != file->second.substr(0, static_cast<size_t>(total))))
        abort();
      unlink(target.c_str());
    }
    if (Exists(target + ".part")) abort();
  }
  // The transfer status and whether the answer is an upload's or a download's.
  client.RecvResponse((data[0] & 0x70) == 0 ? 0 : (data[0] >> 4) & 7, body, (data[0] & 0x80) != 0);
  return 0;
}
