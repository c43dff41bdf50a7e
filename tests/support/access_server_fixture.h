// A loopback access server for tests: the UDP peer that room joins, quits, auth-key and
// speech-to-text requests talk to. It listens on 127.0.0.1 (or ::1) on a port chosen by the
// system, reads one access-server package per datagram, checks the request's MD5 signature with
// the business key registered for its business id, logs every request and answers as scripted:
//
//   nvtest::AccessServerFixture server;
//   server.AddBusiness("app1", "key1");
//   server.SetAuthKey({"a1b2", "0f", {"udp://h1:1", "udp://h2:2", "udp://h3:3", "udp://h4:4"}});
//   // ... ApplyAuthKey(server.Url(), "app1", "key1", ...)
//   server.WaitForRequests(1, 5000);
//
// Answers: join (1, 7) with room information, auth key (20) with auth-key information, speech
// to text (15) with the text registered for the file id; quits (3, 9) are logged, not answered.
// A business id that is not registered is answered with error 2001, a request whose signature
// does not match with error 1002 (unless it carries the token set with SetExpectedToken).
// Knobs per request command: an error code, silence, an enciphered body, another reply command,
// a raw info text.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

struct AccessLoggedRequest {
  uint16_t cmd = 0;
  uint32_t traceId = 0;
  std::string businessId;
  std::string openId;    // join, quit, auth key
  std::string roomName;  // join, quit
  std::string memberId;  // quit
  std::string fileKey;   // speech to text
  uint32_t role = 0;     // large-room join
  uint32_t time = 0;
  std::string token;
  bool signatureOk = false;  // the token is the MD5 of the request's signed text
  int family = 0;            // AF_INET or AF_INET6 of the sender
  uint64_t arrivalMs = 0;    // monotonic (system clock, not the library's)
};

// How one request command is answered.
struct AccessReplyScript {
  bool silent = false;      // log, do not answer
  uint32_t errCode = 0;     // iErr_code of the answer (0 success)
  std::string errMsg = "ok";
  bool enciphered = false;  // body RC4-enciphered with the package key, cipher flag 0
  int replyCmd = -1;        // another reply command than the request's + 1
  bool rawInfo = false;     // send `info` as the info text instead of the built document
  std::string info;
};

struct AuthKeyScript {
  std::string authKeyHex = "a1b2c3d4";
  std::string subBidHex = "5f6e";
  std::vector<std::string> accessIps = {"udp://10.0.0.1:8001", "udp://10.0.0.2:8002", "udp://10.0.0.3:8003",
                                        "udp://10.0.0.4:8004"};
  std::string appId = "lumo-app";
  std::string url = "https://lumo.nimbrel.test/app";
};

struct RoomInfoScript {
  uint64_t roomId = 880001;
  uint64_t roomKey = 0x0102030405060708ull;
  int32_t memberId = 5;
  std::vector<std::string> accessIps;  // empty: one address naming this server
  bool switchOstrin = false;
  int32_t cdnBusinessId = 7;  // large rooms
  int32_t role = 1;           // large rooms
};

class AccessServerFixture {
 public:
  enum Family { kIPv4, kIPv6 };
  // `port` 0 lets the system choose (tests always do; the loopback operator may be given one).
  explicit AccessServerFixture(Family family = kIPv4, int port = 0);
  ~AccessServerFixture();
  AccessServerFixture(const AccessServerFixture&) = delete;
  AccessServerFixture& operator=(const AccessServerFixture&) = delete;

  int port() const { return m_port; }
  // "udp://127.0.0.1:<port>" or "udp://[::1]:<port>".
  std::string Url() const;

  void AddBusiness(const std::string& businessId, const std::string& businessKey);
  // A token-form request carrying this token passes the signature check.
  void SetExpectedToken(const std::string& token);
  void SetReply(uint16_t requestCmd, const AccessReplyScript& script);
  void SetAuthKey(const AuthKeyScript& script);
  void SetSttText(const std::string& fileId, const std::string& text);
  void SetRoomInfo(const RoomInfoScript& script);
  // Called for each join request before it is answered, with a copy of the room information
  // set by SetRoomInfo to adapt (another room server names the room's ids and addresses).
  using RoomInfoProvider = std::function<void(const AccessLoggedRequest& request, RoomInfoScript* info)>;
  void SetRoomInfoProvider(RoomInfoProvider provider);

  std::vector<AccessLoggedRequest> Requests() const;
  // Returns once every datagram that had reached the server when it was called has been read and
  // handled (false after timeoutMs): what a test checks did not arrive has had its chance.
  bool Sync(int timeoutMs = 3000) const;
  size_t RequestCount(uint16_t cmd) const;
  // Waits (real time) until at least n requests (of command cmd, or any when cmd is 0) arrived.
  bool WaitForRequests(size_t n, int timeoutMs, uint16_t cmd = 0) const;
  // Sends bytes to the sender of the last request (for malformed answers).
  bool SendToLastClient(const std::string& bytes);
  // Datagrams that were not a readable request package.
  size_t MalformedCount() const { return m_malformed.load(); }

 private:
  void Run();
  void Handle(const uint8_t* data, size_t length, const sockaddr_storage& from, socklen_t fromLength);
  std::string BuildAnswer(const AccessLoggedRequest& req, const AccessReplyScript& script, const RoomInfoScript& room);

  Family m_family;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::atomic<size_t> m_malformed{0};
  std::atomic<uint64_t> m_passes{0};  // passes of the reading loop

  mutable std::mutex m_mu;
  mutable std::condition_variable m_cv;
  std::vector<AccessLoggedRequest> m_requests;
  std::map<std::string, std::string> m_businessKeys;
  std::string m_expectedToken;
  std::map<uint16_t, AccessReplyScript> m_scripts;
  AuthKeyScript m_authKey;
  std::map<std::string, std::string> m_sttTexts;
  RoomInfoScript m_roomInfo;
  RoomInfoProvider m_roomInfoProvider;
  sockaddr_storage m_lastClient = {};
  socklen_t m_lastClientLength = 0;
};

}  // namespace nvtest
