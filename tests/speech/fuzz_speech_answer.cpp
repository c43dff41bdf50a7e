// Any bytes as an answer of the speech service. The first byte picks the reader: the three
// whole-reply readers, the reading of a stream reply (status and header lines, then its body as
// audio or as an error body), or the packet cutter, whose packets must not depend on how the
// bytes are split (the rest of the input, cut where the first byte's bits say, against one piece).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/speech_clients.h"
#include "src/tts_stream_cutter.h"
#include "utils/src/log/log.h"

namespace {

using nimbrel_voice::TtsStreamCutter;

std::vector<std::string> CutPieces(const std::string& body, size_t step) {
  TtsStreamCutter cutter;
  std::vector<std::string> out;
  for (size_t at = 0; at < body.size(); at += step) {
    const size_t n = body.size() - at < step ? body.size() - at : step;
    cutter.Feed(body.data() + at, static_cast<int>(n), [&](const uint8_t* p, int length) {
      if (length < 1 || length > TtsStreamCutter::kMaxChunk) std::abort();
      out.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    });
  }
  if (cutter.PendingBytes() > 4 + static_cast<size_t>(TtsStreamCutter::kMaxChunk)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nimbrel_voice::TTSStreamHttp* stream = [] {
    SetConsoleLogEnabled(false);
    return new nimbrel_voice::TTSStreamHttp();
  }();
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string a, b, c;
  int n = 0, service = 0;
  switch (pick % 5) {
    case 0:
      nimbrel_voice::SpeechTranslateHttp::ParseResponse(pick & 8 ? 0 : 7, body, &a, &b, &c, &n, &service);
      break;
    case 1:
      nimbrel_voice::TTSHttp::ParseResponse(0, body, &a, &service);
      break;
    case 2:
      nimbrel_voice::TTTHttp::ParseResponse(0, body, &a, &service);
      break;
    case 3: {
      // Header lines up to the first empty line, the rest as body pieces of a few sizes.
      size_t at = 0;
      for (;;) {
        const size_t end = body.find('\n', at);
        if (end == std::string::npos || end == at) break;
        stream->onDidRecvHeader(body.data() + at, static_cast<int>(end - at + 1));
        at = end + 1;
      }
      const size_t step = 1 + (pick >> 3);
      for (; at < body.size(); at += step)
        stream->onDidRecvData(body.data() + at, static_cast<int>(body.size() - at < step ? body.size() - at : step));
      stream->onDidRecvResopnse(pick & 4 ? 0 : 28);
      char buffer[512];
      int length = sizeof(buffer);
      while (stream->PopAudio(buffer, &length) && length > 0) length = sizeof(buffer);
      nimbrel_voice::TTSStreamHttp::ErrorDetailOf(body.data(), body.size());
      break;
    }
    default:
      if (CutPieces(body, 1 + (pick >> 3)) != CutPieces(body, body.size() + 1)) std::abort();
      break;
  }
  return 0;
}
