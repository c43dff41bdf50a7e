/*
 * Runs the three request classes against a local HttpFixture server and checks both what the
 * server received and what the delegate was told. A test scripts an answer for a path, calls
 * InitWithURL, adds headers and body, starts the transfer with Post or AddTask, and then waits on
 * a Recorder, since answers arrive asynchronously. InitWithURL has to come first: without it
 * SetData and AddTask return -1 and Post sends nothing. The status handed to the delegate is the
 * client's own: 0 means a completed transfer, whatever the HTTP status was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"
#include "utils/src/httpclient/xb_httprequest.h"

namespace {

using nvtest::HttpAnswer;
using nvtest::HttpFixture;
using zorvan::HttpResponse;

// Records every callback; Wait blocks until n answers arrived.
class Recorder : public zorvan::XBHttpDelegate, public zorvan::XBStreamHttpDelegate, public zorvan::RSTSHttpDelegate {
 public:
  // One finished transfer. Only the task callback fills seq and end, and only the plain request's
  // callback passes on a sink.
  struct Answer {
    int status;
    int seq;
    int end;
    std::string body;
    std::shared_ptr<zorvan::XBAnswerSink> sink;
  };
  void onDidRecvResopnse(int status, const HttpResponse& r) override { Add({status, 0, 0, r.body, r.sink}); }
  // The streaming callback brings no body, so the answer takes what onDidRecvData has gathered up
  // to then.
  void onDidRecvResopnse(int status) override { Add({status, 0, 0, data}); }
  void onDidRecvData(const char* d, int n) override {
    std::lock_guard<std::mutex> g(mu);
    // Appended by length, so zero bytes in a piece are kept.
    data.append(d, static_cast<size_t>(n));
    ++pieces;
  }
  void onDidRecvHeader(const char* d, int n) override {
    std::lock_guard<std::mutex> g(mu);
    headers.append(d, static_cast<size_t>(n));
  }
  void onDidRecvResopnse(int status, int seq, int end, const char* response) override {
    Add({status, seq, end, response ? response : ""});
  }
  bool Wait(size_t n, int ms = 8000) {
    std::unique_lock<std::mutex> g(mu);
    // The predicate counts stored answers, so one that came before the call is not missed. Returns
    // false when the time runs out first.
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return answers.size() >= n; });
  }
  // Hands out a copy made under the lock, so a test can go through it while further answers
  // arrive.
  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> g(mu);
    return answers;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> answers;
  std::string data, headers;
  int pieces = 0;

 private:
  void Add(Answer a) {
    {
      std::lock_guard<std::mutex> g(mu);
      answers.push_back(std::move(a));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv.notify_all();
  }
};

// Sends one POST and returns the delegate's status, or -100 when no answer came in time.
int PostOnce(const std::string& url, int timeoutMs, std::string* body = nullptr, const std::string& data = "x") {
  // Declared before the request and therefore destroyed after it, so the delegate outlives the
  // object that calls it. The other tests keep the same order.
  Recorder rec;
  zorvan::XBHttpRequest req;
  EXPECT_EQ(req.InitWithURL(url.c_str(), timeoutMs, &rec, 0), 0);
  EXPECT_EQ(req.SetData(data.data(), static_cast<int>(data.size())), 0);
  EXPECT_EQ(req.Post(), 0);
  EXPECT_TRUE(rec.Wait(1));
  auto a = rec.Answers();
  if (a.empty()) return -100;
  if (body) *body = a[0].body;
  return a[0].status;
}

TEST(HttpClient, StatusOfEachOutcome) {
  HttpFixture server;
  server.Script("/err", {{500, "server broke"}});
  server.Script("/slow", {[] {
                  HttpAnswer a(200, "late");
                  // -1 holds the answer back until ReleaseStalls, so the client's 400 ms timeout
                  // must end the transfer.
                  a.stallMs = -1;
                  return a;
                }()});
  // A DNS label may have at most 63 characters, so 64 fail without depending on a network.
  std::string longLabel(64, 'a');  // refused by the resolver before any query is sent
  struct Case {
    const char* name;
    std::string url;
    int timeoutMs;
    // 6 and 7 are the numbers libcurl uses for an unresolved host and a refused connection. The
    // timeout is reported as 1, not under libcurl's own 28.
    int status;
    const char* body;
  } cases[] = {
      {"HTTP error status is a completed transfer", server.BaseUrl() + "/err", 5000, 0, "server broke"},
      {"refused port", "http://127.0.0.1:" + std::to_string(HttpFixture::UnusedPort()) + "/", 5000, 7, ""},
      {"unresolvable host", "http://" + longLabel + ".invalid/", 5000, 6, ""},
      {"stalled answer times out", server.BaseUrl() + "/slow", 400, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    EXPECT_EQ(PostOnce(c.url, c.timeoutMs, &body), c.status);
    EXPECT_EQ(body, c.body);
  }
  // Frees the handler that still holds the "/slow" answer before the fixture is destroyed.
  server.ReleaseStalls();
}

TEST(HttpClient, SendsOwnCopiesOfBodyAndHeadersOverRoutedTlsAndHidesSecrets) {
  HttpFixture server(HttpFixture::kHttps);
  server.Script("/svc", {{200, "pong"}});
  std::string base = server.RouteHost("config.nimbrel.test");
  nvtest::LogCapture logs;
  Recorder rec;
  zorvan::XBHttpRequest req;
  std::string url = base + "/svc?sign=SECRETSIG&t=1";
  ASSERT_EQ(req.InitWithURL(url.c_str(), 5000, &rec, 0), 0);
  // The zero byte and the quote show that the body goes out by its length, not as a C string.
  std::vector<char> body = {'a', '\0', 'b', '"', 'c'};
  char auth[] = "Bearer TOPSECRET";
  ASSERT_EQ(req.AddHeader("Content-Type", "application/json"), 0);
  ASSERT_EQ(req.AddHeader("Authorization", auth), 0);
  ASSERT_EQ(req.AddHeader("X-Token", "TOKENVALUE"), 0);
  EXPECT_EQ(req.AddHeader(nullptr, "v"), -1);
  ASSERT_EQ(req.SetData(body.data(), static_cast<int>(body.size())), 0);
  ASSERT_EQ(req.Post(), 0);
  // The caller's buffers may change at once.
  std::memset(body.data(), 'z', body.size());
  std::memset(auth, 'z', sizeof(auth) - 1);
  // The same object carries the next transfer while the first may still run.
  ASSERT_EQ(req.InitWithURL((base + "/svc").c_str(), 5000, &rec, 0), 0);
  ASSERT_EQ(req.SetData("second", 6), 0);
  ASSERT_EQ(req.Post(), 0);
  ASSERT_TRUE(rec.Wait(2));
  for (const auto& a : rec.Answers()) {
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.body, "pong");
  }
  auto reqs = server.RequestsFor("/svc");
  ASSERT_EQ(reqs.size(), 2u);
  // The two transfers may arrive in either order, so the first is recognised by its 5-byte body;
  // "second" has 6.
  const auto& first = reqs[0].body.size() == 5 ? reqs[0] : reqs[1];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.body, std::string("a\0b\"c", 5));
  EXPECT_EQ(first.Header("Authorization"), "Bearer TOPSECRET");
  EXPECT_EQ(first.Header("Host"), "config.nimbrel.test");
  EXPECT_EQ(first.target, "/svc?sign=SECRETSIG&t=1");
  // Header values, the query string and the answer's body must all stay out of the log.
  for (const auto& line : logs.Lines()) {
    EXPECT_EQ(line.find("TOPSECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("TOKENVALUE"), std::string::npos) << line;
    EXPECT_EQ(line.find("SECRETSIG"), std::string::npos) << line;
    EXPECT_EQ(line.find("pong"), std::string::npos) << line;
  }
  // The header's name is logged, and the URL without its query, so a transfer can still be traced.
  EXPECT_TRUE(logs.Contains("AddHeader, key:Authorization, value:"));
  EXPECT_TRUE(logs.Contains("001inturlis:https://config.nimbrel.test/svc"));
}

TEST(HttpClient, VerificationStaysOn) {
  HttpFixture server(HttpFixture::kHttps);
  server.Script("/", {{200, "ok"}});
  std::string base = server.RouteHost("config.nimbrel.test");
  // The name leads to the same server, so the connection gets as far as the certificate, and the
  // name mismatch makes it fail.
  server.RouteHost("elsewhere.example.org");  // not a name of the certificate
  EXPECT_EQ(PostOnce(base + "/", 5000), 0);
  EXPECT_EQ(PostOnce("https://elsewhere.example.org/", 5000), 1);
  // With a different authority as the trust anchor, the URL that has just worked must fail.
  zorvan::SetSetting("http.ca-bundle", nvtest::TestCertificates::Get().otherCaFile);
  EXPECT_EQ(PostOnce(base + "/", 5000), 1);
  // Only the first of the three got past the TLS handshake to send a request.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpClient, NothingIsSentWithoutInit) {
  HttpFixture server;
  Recorder rec;
  zorvan::XBHttpRequest req;
  EXPECT_EQ(req.SetData("x", 1), -1);
  // Returns 0 although nothing is sent, so the return value alone does not show that a transfer
  // started.
  EXPECT_EQ(req.Post(), 0);
  zorvan::XBStreamHttpRequest stream;
  EXPECT_EQ(stream.SetData("x", 1), -1);
  EXPECT_EQ(stream.Post(), 0);
  // A real transfer afterwards proves the server was reachable all along.
  EXPECT_EQ(PostOnce(server.BaseUrl() + "/", 5000), 0);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_TRUE(rec.Answers().empty());
}

TEST(HttpClient, DestroyedRequestCallsNoDelegate) {
  HttpFixture server;
  HttpAnswer stall(200, "late");
  stall.stallMs = -1;
  server.Script("/slow", {stall});
  Recorder rec;
  {
    zorvan::XBHttpRequest req;
    ASSERT_EQ(req.InitWithURL((server.BaseUrl() + "/slow").c_str(), 5000, &rec, 0), 0);
    ASSERT_EQ(req.Post(), 0);
    // The request must have reached the server before the block ends; otherwise the test might
    // destroy it before the transfer was under way.
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
  }
  server.ReleaseStalls();
  // The answer is released only after the request is gone, and this wait is meant to run out: a
  // late callback would have 1.5 seconds to show up.
  EXPECT_FALSE(rec.Wait(1, 1500));
}

TEST(HttpClient, StreamDeliversHeadersAndChunksAsTheyArrive) {
  HttpFixture server;
  HttpAnswer a;
  a.chunks = {"first-", "second-", "third"};
  // The pause keeps the chunks apart on the wire. Neighbours may still be joined in transport, so
  // the test asks for at least two pieces and not exactly three.
  a.chunkDelayMs = 30;
  a.headers = {{"X-Voice", "1"}};
  server.Script("/tts", {a});
  Recorder rec;
  zorvan::XBStreamHttpRequest req;
  ASSERT_EQ(req.InitWithURL((server.BaseUrl() + "/tts").c_str(), 5000, &rec, 0), 0);
  ASSERT_EQ(req.SetData("{}", 2), 0);
  ASSERT_EQ(req.Post(), 0);
  ASSERT_TRUE(rec.Wait(1));
  EXPECT_EQ(rec.Answers()[0].status, 0);
  EXPECT_EQ(rec.data, "first-second-third");
  EXPECT_GE(rec.pieces, 2);
  // The status line comes through the header callback together with the header fields.
  EXPECT_NE(rec.headers.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(rec.headers.find("X-Voice: 1"), std::string::npos);
  EXPECT_NE(rec.headers.find("Transfer-Encoding: chunked"), std::string::npos);
}

TEST(HttpClient, TaskThreadPerformsInOrderAndEndsWithTheLastTask) {
  HttpFixture server;
  // Echoes the body, so each answer can be matched to the task that caused it.
  server.Handle("/rsts", [](const nvtest::HttpLoggedRequest& r) { return HttpAnswer(200, "echo:" + r.body); });
  Recorder rec;
  zorvan::RSTSHttpRequest rsts;
  EXPECT_EQ(rsts.AddTask("a", "b", 1, 0), -1);
  ASSERT_EQ(rsts.InitWithURL((server.BaseUrl() + "/rsts").c_str(), 10000, &rec), 0);
  ASSERT_EQ(rsts.AddTask("tok-1", "one", 1, 0), 0);
  // The last argument, 1, marks the final task of the session: the thread answers it and then
  // ends.
  ASSERT_EQ(rsts.AddTask("tok-2", "two", 2, 1), 0);
  ASSERT_TRUE(rec.Wait(2));
  auto a = rec.Answers();
  EXPECT_EQ(a[0].seq, 1);
  EXPECT_EQ(a[0].end, 0);
  EXPECT_EQ(a[0].body, "echo:one");
  EXPECT_EQ(a[1].seq, 2);
  EXPECT_EQ(a[1].end, 1);
  EXPECT_EQ(a[1].status, 0);
  auto reqs = server.RequestsFor("/rsts");
  ASSERT_EQ(reqs.size(), 2u);
  // The first argument of AddTask travels as the Authorization header.
  EXPECT_EQ(reqs[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(reqs[1].Header("Connection"), "keep-alive");
  // After the final task further ones are refused until InitWithURL opens a new session.
  EXPECT_EQ(rsts.AddTask("tok-3", "three", 3, 0), -1);
  EXPECT_FALSE(rsts.IsRunning());
  // A new session starts the thread again.
  ASSERT_EQ(rsts.InitWithURL((server.BaseUrl() + "/rsts").c_str(), 10000, &rec), 0);
  ASSERT_EQ(rsts.AddTask("tok-4", "four", 4, 1), 0);
  ASSERT_TRUE(rec.Wait(3));
  EXPECT_EQ(rec.Answers()[2].body, "echo:four");
}

TEST(HttpClient, MultipartAndLargeFormBodiesReachTheFixtureWhole) {
  HttpFixture server;
  server.Script("/up", {{200, "ok"}});
  std::string file(20000, 'v');
  // The empty line ends the part's headers. The line break before the closing boundary belongs to
  // the boundary, so the parsed content must equal the file exactly.
  std::string multipart = "--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.dat\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--XB--\r\n";
  Recorder rec;
  zorvan::XBHttpRequest req;
  ASSERT_EQ(req.InitWithURL((server.BaseUrl() + "/up").c_str(), 5000, &rec, 0), 0);
  ASSERT_EQ(req.AddHeader("Content-Type", "multipart/form-data; boundary=XB"), 0);
  ASSERT_EQ(req.SetData(multipart.data(), static_cast<int>(multipart.size())), 0);
  ASSERT_EQ(req.Post(), 0);
  ASSERT_TRUE(rec.Wait(1));
  // Without a Content-Type libcurl sends the body as form-encoded.
  EXPECT_EQ(PostOnce(server.BaseUrl() + "/up", 5000, nullptr, file), 0);
  auto reqs = server.RequestsFor("/up");
  // The first transfer was awaited before the second began, so the order in the log is fixed:
  // multipart first, then the form body.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, file);
  ASSERT_EQ(reqs[0].parts.size(), 1u);
  EXPECT_EQ(reqs[0].parts[0].name, "file");
  EXPECT_EQ(reqs[0].parts[0].filename, "a.dat");
  EXPECT_EQ(reqs[0].parts[0].content, file);
}

// 100 MB answers, announced by their length and chunked, against every request kind: each
// transfer fails with status 1 holding at most its bound, and the process's memory stays as it
// was. A bound is exact: an answer of that many bytes completes.
TEST(HttpClient, AnswersPastTheirBoundFailWithoutBeingHeld) {
  HttpFixture server;
  HttpAnswer plain(200, "flood");
  // 100 << 20 is 104857600 bytes, far above the memory growth allowed at the end.
  plain.floodBytes = 100u << 20;
  HttpAnswer chunked = plain;
  chunked.floodChunked = true;
  HttpAnswer fits = plain;
  // Small enough to test the limit itself: 1000 bytes complete under a bound of 1000 and fail
  // under 999.
  fits.floodBytes = 1000;
  HttpAnswer fitsChunked = fits;
  fitsChunked.floodChunked = true;
  server.Script("/plain", {plain});
  server.Script("/chunked", {chunked});
  server.Script("/fits", {fits});
  server.Script("/fits-chunked", {fitsChunked});
  struct Case {
    const char* path;
    size_t bound;  // 0: the client's default
    int status;
    size_t body;  // of a completed transfer
  } cases[] = {
      {"/fits", 1000, 0, 1000}, {"/fits", 999, 1, 0},     {"/fits-chunked", 1000, 0, 1000}, {"/fits-chunked", 999, 1, 0},
      {"/plain", 0, 1, 0},      {"/chunked", 0, 1, 0},    {"/plain", 1000, 1, 0},           {"/chunked", 1000, 1, 0},
  };
  // Puts one case through all three request classes. Each has its own block, so its recorder and
  // request are gone before the next begins. A failed ASSERT leaves only this lambda, and the
  // remaining cases still run.
  auto run = [&](const Case& c) {
    SCOPED_TRACE(std::string(c.path) + " bound " + std::to_string(c.bound));
    const std::string url = server.BaseUrl() + c.path;
    const size_t bound = c.bound ? c.bound : zorvan::kDefaultMaxAnswerBytes;
    {
      Recorder rec;
      zorvan::XBHttpRequest req;
      // Set before InitWithURL; a case with bound 0 skips the call and so exercises the default.
      if (c.bound) req.SetMaxAnswerBytes(c.bound);
      ASSERT_EQ(req.InitWithURL(url.c_str(), 20000, &rec, 0), 0);
      ASSERT_EQ(req.Post(), 0);
      ASSERT_TRUE(rec.Wait(1, 30000));
      EXPECT_EQ(rec.Answers()[0].status, c.status);
      // Checked for failed transfers too: what was collected before the stop must not exceed the
      // bound either.
      EXPECT_LE(rec.Answers()[0].body.size(), bound);
      if (c.status == 0) {
        EXPECT_EQ(rec.Answers()[0].body.size(), c.body);
      }
    }
    {
      Recorder rec;
      zorvan::XBStreamHttpRequest req;
      if (c.bound) req.SetMaxAnswerBytes(c.bound);
      ASSERT_EQ(req.InitWithURL(url.c_str(), 20000, &rec, 0), 0);
      ASSERT_EQ(req.Post(), 0);
      ASSERT_TRUE(rec.Wait(1, 30000));
      EXPECT_EQ(rec.Answers()[0].status, c.status);
      // For a stream the limit covers the sum of the pieces handed over, which the recorder has
      // joined.
      EXPECT_LE(rec.data.size(), bound);
      if (c.status == 0) {
        EXPECT_EQ(rec.data.size(), c.body);
      }
    }
    {
      Recorder rec;
      zorvan::RSTSHttpRequest rsts;
      if (c.bound) rsts.SetMaxAnswerBytes(c.bound);
      ASSERT_EQ(rsts.InitWithURL(url.c_str(), 20000, &rec), 0);
      ASSERT_EQ(rsts.AddTask("tok", "x", 1, 1), 0);
      ASSERT_TRUE(rec.Wait(1, 30000));
      EXPECT_EQ(rec.Answers()[0].status, c.status);
      EXPECT_LE(rec.Answers()[0].body.size(), bound);
    }
  };
  // The small answers first: the memory that any transfer sets up once (threads, TLS, the
  // fixture's workers) is in place before the floods are measured.
  for (size_t i = 0; i < 4; ++i) run(cases[i]);
  const size_t before = nvtest::ResidentBytes();
  for (size_t i = 4; i < sizeof(cases) / sizeof(cases[0]); ++i) run(cases[i]);
  // Holding a single flood whole would add 100 MiB, while the allowance is asked for 5 MiB.
  EXPECT_LT(nvtest::ResidentBytes(), before + nvtest::ResidentAllowance(5u << 20));
}

// A request body that a source gives while it is sent, and an answer that a sink takes as it
// arrives (transfers too large to hold): the server gets the source's bytes whole under their
// length, the sink the answer's, and the delegate the sink with no body. A source that cannot
// give its body ends the transfer with status 10, before any request when it cannot open; a
// sink that refuses a piece stops it with status 1.
TEST(HttpClient, BodiesFromASourceAndAnswersIntoASink) {
  // Produces its bytes from the position alone, so a body of 3000000 bytes never lies in memory on
  // the sending side.
  struct Source : zorvan::XBHttpBodySource {
    Source(int64_t length, int64_t failAt) : length(length), failAt(failAt) {}
    // Gives the body's length before the first byte is read, or -1 when it cannot be opened.
    int64_t Open() override { return failAt == 0 ? -1 : length; }
    int64_t Read(char* out, size_t max) override {
      // Tested at the start of a read, so the piece that crosses failAt is still delivered and the
      // next call fails.
      if (failAt > 0 && at >= failAt) return -1;
      // Yields 0 once everything has been read, which marks the end of the body.
      const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(max), length - at));
      // 251 is prime and shares no factor with power-of-two buffer sizes, so a lost, doubled or
      // shifted block would break the pattern.
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((at + static_cast<int64_t>(i)) % 251);
      at += static_cast<int64_t>(n);
      return static_cast<int64_t>(n);
    }
    bool Rewind() override {
      at = 0;
      return true;
    }
    int64_t length, failAt, at = 0;
  };
  struct Sink : zorvan::XBAnswerSink {
    explicit Sink(size_t refuseAfter) : refuseAfter(refuseAfter) {}
    bool Write(const char* data, size_t n) override {
      // The piece is stored before the total is judged, so got can end up longer than refuseAfter.
      got.append(data, n);
      return got.size() <= refuseAfter;
    }
    size_t refuseAfter;
    std::string got;
  };
  const int64_t length = 3000000;
  std::string expected(static_cast<size_t>(length), '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
  const std::string answer(200000, 'a');
  HttpFixture server;
  server.Script("/up", {{200, answer}});
  struct Case {
    const char* name;
    int64_t failAt;  // -1: never; 0: at Open
    size_t refuseAfter;
    int status;
  } cases[] = {
      {"whole", -1, SIZE_MAX, 0},
      {"the source cannot open", 0, SIZE_MAX, zorvan::kStatusBodySourceFailed},
      {"the source fails midway", length / 2, SIZE_MAX, zorvan::kStatusBodySourceFailed},
      {"the sink refuses", -1, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so each compares against the count it started with.
    const size_t before = server.RequestCount();
    Recorder rec;
    zorvan::XBHttpRequest req;
    // Exactly the size of the answer, which the inclusive bound lets through.
    req.SetMaxAnswerBytes(answer.size());
    auto sink = std::make_shared<Sink>(c.refuseAfter);
    ASSERT_EQ(req.InitWithURL((server.BaseUrl() + "/up").c_str(), 20000, &rec, 0), 0);
    // Ownership of the source passes to the request, while the sink is shared so that the test can
    // inspect it afterwards.
    ASSERT_EQ(req.SetBodySource(std::unique_ptr<zorvan::XBHttpBodySource>(new Source(length, c.failAt))), 0);
    ASSERT_EQ(req.SetAnswerSink(sink), 0);
    ASSERT_EQ(req.Post(), 0);
    ASSERT_TRUE(rec.Wait(1, 30000));
    const Recorder::Answer a = rec.Answers()[0];
    EXPECT_EQ(a.status, c.status);
    // The delegate gets the same sink back on failure as well, with whatever it has taken by then.
    EXPECT_EQ(a.sink, sink);
    EXPECT_TRUE(a.body.empty());
    if (c.status == 0) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 characters.
      EXPECT_TRUE(sink->got == answer);
      ASSERT_EQ(server.RequestCount(), before + 1);
      const nvtest::HttpLoggedRequest r = server.Requests().back();
      // The length from Open is announced up front, so the body is not sent chunked.
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(length));
      EXPECT_TRUE(r.body == expected);
    }
    if (c.failAt == 0) {
      // A source that fails to open stops the transfer before the server sees a request.
      EXPECT_EQ(server.RequestCount(), before);
    }
  }
}

// Query, fragment and user information are removed. An '@' after the first slash of the path is
// not user information and stays.
TEST(HttpClient, RedactedUrls) {
  EXPECT_EQ(zorvan::RedactUrlForLog("https://h.test/p?sig=1#f"), "https://h.test/p");
  EXPECT_EQ(zorvan::RedactUrlForLog("https://user:pw@h.test/p"), "https://h.test/p");
  EXPECT_EQ(zorvan::RedactUrlForLog("https://h.test/a@b"), "https://h.test/a@b");
}

}  // namespace
