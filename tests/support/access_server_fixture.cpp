#include "tests/support/access_server_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/rc4.h"
#include "src/proto/xb_proto_message.h"
#include "tests/support/udp_peer_fixture.h"
#include "utils/src/common/encodings.h"

namespace nvtest {

namespace {

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonText(items[i]);
  return out + "]";
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  snprintf(field, N, "%s", text.c_str());
}

// The signed text of a request, formatted from the values it carries and the business key, as
// the server computes it.
std::string SignedText(const zorvan::AccessCSPkg& pkg, const std::string& key) {
  char text[4096];
  const zorvan::AccessCSBody& b = pkg.stBody;
  const char* bid = pkg.stHead.szBusiness_id;
  switch (pkg.stHead.wCmd) {
    case zorvan::kAccessCmdGetAuthKeyReq:
      snprintf(text, sizeof(text), "[business_id:%s][open_id:%s][ip:%s][time:%d][business_key:%s]", bid,
               b.stGet_authkey_req.szOpen_id, b.stGet_authkey_req.szIp,
               static_cast<int32_t>(b.stGet_authkey_req.iTime), key.c_str());
      break;
    case zorvan::kAccessCmdSttReq:
      snprintf(text, sizeof(text), "[business_id:%s][file_key:%s][time:%d][business_key:%s]", bid,
               b.stStt_req.szFile_key, static_cast<int32_t>(b.stStt_req.iTime), key.c_str());
      break;
    case zorvan::kAccessCmdJoinRoomReq:
      snprintf(text, sizeof(text),
               "[room_name:%s][business_id:%s][open_id:%s][ip:%s][net_type:%d][time:%d][business_key:%s]",
               b.stJoin_room_req.szRoom_name, bid, b.stJoin_room_req.szOpen_id, b.stJoin_room_req.szIp,
               static_cast<int32_t>(b.stJoin_room_req.iNet_type), static_cast<int32_t>(b.stJoin_room_req.iTime),
               key.c_str());
      break;
    case zorvan::kAccessCmdJoinLargeRoomReq:
      snprintf(text, sizeof(text),
               "[room_name:%s][business_id:%s][open_id:%s][ip:%s][net_type:%d][time:%d][business_key:%s]",
               b.stJoin_largeroom_req.szRoom_name, bid, b.stJoin_largeroom_req.szOpen_id,
               b.stJoin_largeroom_req.szIp, static_cast<int32_t>(b.stJoin_largeroom_req.iNet_type),
               static_cast<int32_t>(b.stJoin_largeroom_req.iTime), key.c_str());
      break;
    case zorvan::kAccessCmdQuitRoomReq:
    case zorvan::kAccessCmdQuitLargeRoomReq:
      snprintf(text, sizeof(text),
               "[room_name:%s][business_id:%s][open_id:%s][member_id:%s][time:%d][business_key:%s]",
               b.stQuit_room_req.szRoom_name, bid, b.stQuit_room_req.szOpen_id, b.stQuit_room_req.szMember_id,
               static_cast<int32_t>(b.stQuit_room_req.iTime), key.c_str());
      break;
    default:
      return std::string();
  }
  return text;
}

}  // namespace

AccessServerFixture::AccessServerFixture(Family family, int port) : m_family(family) {
  const int af = family == kIPv6 ? AF_INET6 : AF_INET;
  m_fd = socket(af, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error("access fixture socket");
  sockaddr_storage addr = {};
  socklen_t len;
  if (family == kIPv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  }
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(m_fd);
    throw std::runtime_error("access fixture bind");
  }
  m_port = ntohs(family == kIPv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  m_thread = std::thread([this] { Run(); });
}

AccessServerFixture::~AccessServerFixture() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  close(m_fd);
}

std::string AccessServerFixture::Url() const {
  return (m_family == kIPv6 ? "udp://[::1]:" : "udp://127.0.0.1:") + std::to_string(m_port);
}

void AccessServerFixture::AddBusiness(const std::string& businessId, const std::string& businessKey) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_businessKeys[businessId] = businessKey;
}

void AccessServerFixture::SetExpectedToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_expectedToken = token;
}

void AccessServerFixture::SetReply(uint16_t requestCmd, const AccessReplyScript& script) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_scripts[requestCmd] = script;
}

void AccessServerFixture::SetAuthKey(const AuthKeyScript& script) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_authKey = script;
}

void AccessServerFixture::SetSttText(const std::string& fileId, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_sttTexts[fileId] = text;
}

void AccessServerFixture::SetRoomInfo(const RoomInfoScript& script) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_roomInfo = script;
}

void AccessServerFixture::SetRoomInfoProvider(RoomInfoProvider provider) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_roomInfoProvider = std::move(provider);
}

std::vector<AccessLoggedRequest> AccessServerFixture::Requests() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_requests;
}

size_t AccessServerFixture::RequestCount(uint16_t cmd) const {
  std::lock_guard<std::mutex> lock(m_mu);
  size_t n = 0;
  for (const auto& r : m_requests) n += (cmd == 0 || r.cmd == cmd) ? 1 : 0;
  return n;
}

bool AccessServerFixture::WaitForRequests(size_t n, int timeoutMs, uint16_t cmd) const {
  std::unique_lock<std::mutex> lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t count = 0;
    for (const auto& r : m_requests) count += (cmd == 0 || r.cmd == cmd) ? 1 : 0;
    return count >= n;
  });
}

bool AccessServerFixture::SendToLastClient(const std::string& bytes) {
  sockaddr_storage to;
  socklen_t toLength;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_lastClientLength == 0) return false;
    to = m_lastClient;
    toLength = m_lastClientLength;
  }
  return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), toLength) ==
         static_cast<ssize_t>(bytes.size());
}

void AccessServerFixture::Run() {
  std::vector<uint8_t> buf(65536);
  while (!m_stop.load()) {
    m_passes.fetch_add(1);
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_storage from = {};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n > 0) Handle(buf.data(), static_cast<size_t>(n), from, fromLength);
  }
}

void AccessServerFixture::Handle(const uint8_t* data, size_t length, const sockaddr_storage& from,
                                 socklen_t fromLength) {
  std::unique_ptr<zorvan::AccessCSPkg> pkg(new zorvan::AccessCSPkg());
  uint32_t used = 0;
  if (pkg->Unpack(data, static_cast<uint32_t>(length), &used, 0) != zorvan::kOrdlOk ||
      pkg->stHead.iCipher != zorvan::kAccessCipherPlain) {
    m_malformed.fetch_add(1);
    return;
  }
  AccessLoggedRequest req;
  req.cmd = pkg->stHead.wCmd;
  req.traceId = pkg->stHead.iTrace_id;
  req.businessId = pkg->stHead.szBusiness_id;
  req.family = from.ss_family;
  req.arrivalMs = SteadyMs();
  const zorvan::AccessCSBody& b = pkg->stBody;
  switch (req.cmd) {
    case zorvan::kAccessCmdGetAuthKeyReq:
      req.openId = b.stGet_authkey_req.szOpen_id;
      req.time = b.stGet_authkey_req.iTime;
      req.token = b.stGet_authkey_req.szToken;
      break;
    case zorvan::kAccessCmdSttReq:
      req.fileKey = b.stStt_req.szFile_key;
      req.time = b.stStt_req.iTime;
      req.token = b.stStt_req.szToken;
      break;
    case zorvan::kAccessCmdJoinRoomReq:
      req.openId = b.stJoin_room_req.szOpen_id;
      req.roomName = b.stJoin_room_req.szRoom_name;
      req.time = b.stJoin_room_req.iTime;
      req.token = b.stJoin_room_req.szToken;
      break;
    case zorvan::kAccessCmdJoinLargeRoomReq:
      req.openId = b.stJoin_largeroom_req.szOpen_id;
      req.roomName = b.stJoin_largeroom_req.szRoom_name;
      req.role = b.stJoin_largeroom_req.iRole;
      req.time = b.stJoin_largeroom_req.iTime;
      req.token = b.stJoin_largeroom_req.szToken;
      break;
    case zorvan::kAccessCmdQuitRoomReq:
    case zorvan::kAccessCmdQuitLargeRoomReq:
      req.roomName = b.stQuit_room_req.szRoom_name;
      req.openId = b.stQuit_room_req.szOpen_id;
      req.memberId = b.stQuit_room_req.szMember_id;
      req.time = b.stQuit_room_req.iTime;
      req.token = b.stQuit_room_req.szToken;
      break;
    default:
      m_malformed.fetch_add(1);
      return;
  }

  std::string answer;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    auto key = m_businessKeys.find(req.businessId);
    bool known = key != m_businessKeys.end();
    if (known) {
      const std::string text = SignedText(*pkg, key->second);
      req.signatureOk = !text.empty() && req.token == zorvan::Md5Hex(text.data(), text.size());
    }
    const bool tokenOk = !m_expectedToken.empty() && req.token == m_expectedToken;
    AccessReplyScript script;
    auto s = m_scripts.find(req.cmd);
    if (s != m_scripts.end()) script = s->second;
    if (!known) {
      script.errCode = 2001;
      script.errMsg = "can't find the business";
    } else if (!req.signatureOk && !tokenOk && script.errCode == 0) {
      script.errCode = 1002;
      script.errMsg = "signature mismatch";
    }
    m_lastClient = from;
    m_lastClientLength = fromLength;
    const bool quit = req.cmd == zorvan::kAccessCmdQuitRoomReq || req.cmd == zorvan::kAccessCmdQuitLargeRoomReq;
    if (!script.silent && !quit) {
      RoomInfoScript room = m_roomInfo;
      const bool join = req.cmd == zorvan::kAccessCmdJoinRoomReq || req.cmd == zorvan::kAccessCmdJoinLargeRoomReq;
      if (join && m_roomInfoProvider && script.errCode == 0) m_roomInfoProvider(req, &room);
      answer = BuildAnswer(req, script, room);
    }
    m_requests.push_back(req);
  }
  m_cv.notify_all();
  if (!answer.empty()) {
    sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
  }
}

std::string AccessServerFixture::BuildAnswer(const AccessLoggedRequest& req, const AccessReplyScript& script,
                                             const RoomInfoScript& room) {
  std::unique_ptr<zorvan::AccessCSPkg> pkg(new zorvan::AccessCSPkg());
  pkg->Construct();
  const uint16_t cmd = static_cast<uint16_t>(script.replyCmd >= 0 ? script.replyCmd : req.cmd + 1);
  pkg->stHead.wCmd = cmd;
  pkg->stHead.iCipher = zorvan::kAccessCipherPlain;
  pkg->stHead.iTrace_id = req.traceId;
  Put(pkg->stHead.szBusiness_id, req.businessId);
  pkg->stBody.Construct(cmd);
  zorvan::AccessCSBody& b = pkg->stBody;

  std::string info = script.info;
  if (!script.rawInfo) {
    if (cmd == zorvan::kAccessCmdGetAuthKeyRsp) {
      info = "{\"version\":\"0.1.1\",\"type\":\"auth_key_info\",\"info\":{\"authkey\":" + JsonText(m_authKey.authKeyHex) +
             ",\"subbid\":" + JsonText(m_authKey.subBidHex) + ",\"business_id\":" + JsonText(req.businessId) +
             ",\"open_id\":" + JsonText(req.openId) + ",\"access_ips\":" + JsonList(m_authKey.accessIps) + "}}";
    } else if (cmd == zorvan::kAccessCmdJoinRoomRsp || cmd == zorvan::kAccessCmdJoinLargeRoomRsp) {
      const RoomInfoScript& r = room;
      std::vector<std::string> ips = r.accessIps;
      if (ips.empty()) ips.push_back(Url());
      info = std::string("{\"version\":\"0.1.1\",\"type\":\"") +
             (cmd == zorvan::kAccessCmdJoinRoomRsp ? "room_info" : "large_room_info") + "\",\"info\":{" +
             "\"room_id\":" + JsonText(std::to_string(r.roomId)) + ",\"room_key\":" +
             JsonText(std::to_string(r.roomKey)) + ",\"member_id\":" + JsonText(std::to_string(r.memberId)) +
             ",\"access_ip\":" + JsonList(ips) + ",\"switch_ostrin\":" + (r.switchOstrin ? "1" : "0") +
             ",\"business_id\":" + JsonText(req.businessId) + ",\"open_id\":" + JsonText(req.openId) +
             ",\"cdn_business_id\":" + JsonText(std::to_string(r.cdnBusinessId)) +
             ",\"role\":" + JsonText(std::to_string(r.role)) + "}}";
    }
  }
  switch (cmd) {
    case zorvan::kAccessCmdJoinRoomRsp:
    case zorvan::kAccessCmdJoinLargeRoomRsp:
      b.stJoin_room_rsp.iErr_code = script.errCode;
      Put(b.stJoin_room_rsp.szErr_msg, script.errMsg);
      Put(b.stJoin_room_rsp.szInfo, info);
      break;
    case zorvan::kAccessCmdGetAuthKeyRsp:
      b.stGet_authkey_rsp.iErr_code = script.errCode;
      Put(b.stGet_authkey_rsp.szErr_msg, script.errMsg);
      Put(b.stGet_authkey_rsp.szInfo, info);
      Put(b.stGet_authkey_rsp.szApp_id, m_authKey.appId);
      Put(b.stGet_authkey_rsp.szUrl, m_authKey.url);
      break;
    case zorvan::kAccessCmdSttRsp: {
      b.stStt_rsp.iErr_code = script.errCode;
      Put(b.stStt_rsp.szErr_msg, script.errMsg);
      Put(b.stStt_rsp.szFile_id, req.fileKey);
      auto t = m_sttTexts.find(req.fileKey);
      Put(b.stStt_rsp.szText, t != m_sttTexts.end() ? t->second : std::string());
      break;
    }
    default:
      break;
  }
  uint8_t out[zorvan::kXBPackedBufferSize];
  uint32_t used = 0;
  if (pkg->Pack(out, sizeof(out), &used, 0) != zorvan::kOrdlOk) return std::string();
  if (script.enciphered) {
    uint32_t headSize = 0;
    zorvan::AccessCSPkg head;
    head.UnpackHead(out, used, &headSize, 0);
    // Cipher flag 0 (bytes 6..9), then the body enciphered with the package key.
    memset(out + 6, 0, 4);
    const std::string key = zorvan::AccessPackageKey();
    zorvan::RC4State rc4;
    zorvan::RC4SetKey(&rc4, static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
    zorvan::RC4Crypt(&rc4, used - headSize, out + headSize, out + headSize);
  }
  return std::string(reinterpret_cast<const char*>(out), used);
}

bool AccessServerFixture::Sync(int timeoutMs) const { return WaitUntilRead(std::vector<int>{m_fd}, m_passes, timeoutMs); }

}  // namespace nvtest
