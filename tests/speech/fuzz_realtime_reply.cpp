// Any bytes as a reply of the real-time speech services. An even first byte: a reply of real-time
// speech translation, read for a session of three target languages and merged into its results;
// an odd one: the end reply of a real-time speech-to-text session, read alone and then handed to
// a session twice (the second must only be logged). The first byte's other bits choose the
// transfer result, the action and the third language.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/RSTTAPI/rstt_session.h"
#include "src/speech_clients.h"
#include "utils/src/log/log.h"

namespace {

class CountingNotify : public zorvan::RSTTAPISessionNotify {
 public:
  void OnRSTTAPIResult(int, int status, const char* text, const char*, uint32_t, uint32_t) override {
    if (status < 0 || status > 3 || !text) std::abort();
    ++calls;
  }
  int calls = 0;
};

bool TimestampChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
         c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nimbrel_voice::RSTSHttp* translation = [] {
    SetConsoleLogEnabled(false);
    return new nimbrel_voice::RSTSHttp();
  }();
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (pick % 2 == 0) {
    const std::vector<int> targets = {1, 2, pick >> 4};
    const int action = (pick >> 2) % 3;
    int duration = 0, service = 0;
    std::vector<nimbrel_voice::RSTSHttp::LangRecord> records;
    const int result = pick & 2 ? 28 : 0;
    const int code = nimbrel_voice::RSTSHttp::ParseResponse(result, body.c_str(), action, targets, &duration,
                                                            &service, &records);
    if (code == nimbrel_voice::kSpeechSucceeded ? records.size() != targets.size() : !records.empty()) std::abort();
    for (const auto& r : records)
      if (action != 2 && !r.fileId.empty()) std::abort();
    // No session awaits: the reply is merged, nothing is reported.
    translation->SetParams(0, targets.data(), static_cast<int>(targets.size()), action, 0);
    translation->onDidRecvResopnse(result, 0, 0, body.c_str());
    translation->onDidRecvResopnse(result, 1, 1, body.c_str());
  } else {
    const int code = (pick >> 1) % 4 == 0 ? (pick >> 3) : 0;
    const zorvan::RsttReplyOutcome out = zorvan::ReadRsttEndReply(code, body.data(), body.size());
    if (out.ends && (out.status < 0 || out.status > 3)) std::abort();
    if (!out.ends && !out.text.empty()) std::abort();
    if (out.setsTimestamp) {
      if (out.ends || out.timestamp.size() > zorvan::kMaxTimestampChars) std::abort();
      for (char c : out.timestamp)
        if (!TimestampChar(c)) std::abort();
    }
    CountingNotify notify;
    zorvan::RSTTAPISession session(1);
    session.Init("app", "", "/rec/x", "", &notify);
    zorvan::HttpResponse reply;
    reply.status = 200;
    reply.body = body;
    session.onDidRecvResopnse(code, reply);
    session.onDidRecvResopnse(code, reply);
    if (notify.calls != (out.ends ? 1 : 0)) std::abort();
  }
  return 0;
}
