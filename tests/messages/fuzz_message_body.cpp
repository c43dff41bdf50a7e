// Any bytes as a message-store answer: the body decoder, the upload answer's file id, a download
// answer written to a file, and the client's whole answer path. Nothing may be read past the
// bytes given, whatever the lengths inside claim, and no file may be left beside the target.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    SetConsoleLogEnabled(false);
    char path[] = "/tmp/nv-fuzz-body-XXXXXX";
    return std::string(mkdtemp(path) ? path : "/tmp");
  }();
  static nimbrel_voice::CNimbrelVoiceHttp client(1);
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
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
  nimbrel_voice::DecodeHttpBodyBuffer(body.data(), static_cast<int>(body.size()), &pairs);
  std::string fileId;
  nimbrel_voice::ReadUploadAnswer(pairs, &fileId);
  const std::string target = folder + "/download";
  int total = 0;
  if (nimbrel_voice::WriteDownloadAnswer(pairs, target, &total)) unlink(target.c_str());
  // The transfer status and whether the answer is an upload's or a download's.
  client.RecvResponse((data[0] & 0x70) == 0 ? 0 : (data[0] >> 4) & 7, body, (data[0] & 0x80) != 0);
  return 0;
}
