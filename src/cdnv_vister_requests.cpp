/*
 * Carries at most one auth-key and one speech-to-text request at a time from the caller to the
 * task thread and back through the notifier. The caller's side copies its texts into a fixed-size
 * payload and posts it; the task side unpacks that into the Request of its kind, and Connect opens
 * the socket and sets pending. From then on each Process call moves the request on by one Step:
 * time-out, send, receive. The pending flag and the notifier pointer are atomic because both sides
 * use them. The other Request fields, the resolution map and the reply buffers have no lock and
 * belong to the task thread.
 */
#include "src/cdnv_vister_requests.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "src/cdnv_vister.h"
#include "src/proto/access_cs_pkg.h"
#include "src/proto/room_info.h"
#include "src/proto/xb_proto_message.h"
#include "src/task_object.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kBusinessNotFound = 2001;
constexpr size_t kAuthKeyAddresses = 4;

// Copies a caller's text into a payload field; a text that does not fit is cut (and logged).
void CopyField(char (&field)[kRequestTextBytes], const char* text, const char* what) {
  memset(field, 0, sizeof(field));
  if (text == nullptr) return;
  // strnlen stops at 512, so n == 512 means no terminator was found in the room available. A
  // 600-character text gives n = 512, is logged, and 511 characters are copied; the last byte
  // keeps the zero set above. A null text leaves the field empty.
  const size_t n = strnlen(text, sizeof(field));
  if (n >= sizeof(field)) LOGE("%s longer than %u bytes, cut", what, kRequestTextBytes - 1);
  memcpy(field, text, n < sizeof(field) ? n : sizeof(field) - 1);
}

// The length is bounded by the field, so reading stays inside it even without a terminator.
std::string FieldText(const char (&field)[kRequestTextBytes]) { return std::string(field, strnlen(field, sizeof(field))); }

int64_t NowMs() { return platform::WallUs() / 1000; }

// The error code and text of a reply whose body member starts with them (responses of every
// kind do); any other member reads as no error, so that its command decides.
void ReplyError(const AccessCSPkg& pkg, uint32_t* code, const char** text) {
  // Picks the union member by the reply's own command, not by the request kind, so an error sent
  // under another command is still read from the right place. The callers check the command only
  // after this, which is why the default has to give 0.
  switch (pkg.stHead.wCmd) {
    case kAccessCmdJoinRoomRsp:
    case kAccessCmdJoinLargeRoomRsp:
    case 14:
      *code = pkg.stBody.stJoin_room_rsp.iErr_code;
      *text = pkg.stBody.stJoin_room_rsp.szErr_msg;
      break;
    case 4:
    case 10:
      *code = pkg.stBody.stCmd4.iErr_code;
      *text = pkg.stBody.stCmd4.szMsg;
      break;
    case 6:
    case 12:
      *code = pkg.stBody.stCmd6.iErr_code;
      *text = pkg.stBody.stCmd6.szMsg;
      break;
    case kAccessCmdSttRsp:
      *code = pkg.stBody.stStt_rsp.iErr_code;
      *text = pkg.stBody.stStt_rsp.szErr_msg;
      break;
    case kAccessCmdGetAuthKeyRsp:
      *code = pkg.stBody.stGet_authkey_rsp.iErr_code;
      *text = pkg.stBody.stGet_authkey_rsp.szErr_msg;
      break;
    default:
      *code = 0;
      *text = "";
      break;
  }
}

}  // namespace

// The reply buffer and package are allocated once and reused by both kinds; Receive runs for one
// request at a time, so they never hold two replies.
CDNVisterRequests::CDNVisterRequests()
    : m_response(new uint8_t[kResponseBufferBytes]()), m_package(new AccessCSPkg()) {}

// Defined here because the header only forward-declares AccessCSPkg, and unique_ptr needs the
// complete type to delete it.
CDNVisterRequests::~CDNVisterRequests() = default;

int CDNVisterRequests::ApplyAuthKey(TaskObject* tasks, const char* url, const char* appId, const char* appKey,
                                    const char* openId, int timeoutMs, const char* token, uint64_t tokenTime) {
  // Set by Connect, not by posting, so a second call made before the task has run still passes
  // this test; StartAuthKey tests again for that case.
  if (m_auth.pending.load()) {
    LOGE("Already in applying auth key!");
    return kAuthKeyBusy;
  }
  std::unique_ptr<AuthKeyTaskPayload> p(new AuthKeyTaskPayload());
  memset(p->unused, 0, sizeof(p->unused));
  memset(p->reserved, 0, sizeof(p->reserved));
  p->traceKey.Reset();
  CopyField(p->appId, appId, "application id");
  CopyField(p->appKey, appKey, "application key");
  CopyField(p->openId, openId, "open id");
  CopyField(p->url, url, "url");
  CopyField(p->token, token, "token");
  p->timeoutMs = static_cast<uint32_t>(timeoutMs);
  // Without a token the time is forced to 0, which is the value Send tests to choose the plain
  // form.
  p->tokenTime = token != nullptr ? tokenTime : 0;
  if (!tasks->Post(kTaskAuthKey, timeoutMs, 0, p.get(), sizeof(*p))) {
    LOGE("auth-key task could not be posted");
    return kRequestNotPosted;
  }
  return 0;
}

int CDNVisterRequests::SpeechToText(TaskObject* tasks, const char* fileId, const char* url, const char* appId,
                                    const char* appKey, int timeoutMs, int value, const char* token,
                                    uint64_t tokenTime) {
  if (m_stt.pending.load()) {
    LOGE("Already in speech to text!");
    return kSttBusy;
  }
  std::unique_ptr<SttTaskPayload> p(new SttTaskPayload());
  CopyField(p->appId, appId, "application id");
  CopyField(p->appKey, appKey, "application key");
  CopyField(p->fileId, fileId, "file id");
  CopyField(p->url, url, "url");
  CopyField(p->token, token, "token");
  p->tokenTime = token != nullptr ? tokenTime : 0;
  p->timeoutMs = static_cast<uint32_t>(timeoutMs);
  p->value = value;
  if (!tasks->Post(kTaskSpeechToText, value, 0, p.get(), sizeof(*p))) {
    LOGE("speech-to-text task could not be posted");
    return kRequestNotPosted;
  }
  return 0;
}

// Leaves the request pending on success. On failure it notifies 420 itself and pending stays
// false, so Process never picks the request up and the Start methods have nothing to report.
bool CDNVisterRequests::Connect(Kind kind, Request* r) {
  // Ending a request only clears pending, so the socket of the previous one is closed here before
  // it is reused.
  cdnv_close(&r->socket);
  // The map serves the half-time switch in CheckTimeout. The first connection below goes by URL,
  // so a failed resolution here does not stop the request, it only leaves no second address to
  // try.
  auto found = m_resolved.find(r->url);
  if (found == m_resolved.end()) {
    CdnvAddress slots[2];
    const bool resolved = cdnv_resolve(r->url.c_str(), slots, 2) == 0;
    LOGI(kind == kAuth ? "try Autkey url:%s ip1 family:%d ip2 family::%d AF_INET6:%d"
                       : "try join room url:%s ip1 family:%d ip2 family::%d AF_INET6:%d",
         r->url.c_str(), slots[0].family, slots[1].family, AF_INET6);
    // Only a URL that resolved is kept; one that failed is resolved again next time.
    if (resolved) m_resolved.emplace(r->url, std::make_pair(slots[0], slots[1]));
  } else {
    LOGI("try join room ip family:%d", found->second.first.family);
  }
  const int32_t rc = cdnv_connect(r->url.c_str(), &r->socket, kConnectTimeoutMs, 0, false);
  if (rc != 0) {
    LOGE("cdnv_connect error ,rst=%d", rc);
    NotifyFailure(kind, kRequestConnectFailed);
    return false;
  }
  r->retryOtherFamily = true;
  // Zero makes the first Send go out at once, as the wall clock in ms is far more than 2000 past
  // it. pending is set last, when the other fields are ready.
  r->lastSendMs = 0;
  r->startUs = platform::WallUs();
  r->pending.store(true);
  return true;
}

void CDNVisterRequests::StartAuthKey(const AuthKeyTaskPayload& p) {
  // A second task queued before the first one connected ends here, so it cannot overwrite the
  // fields of the running request.
  if (m_auth.pending.load()) return;
  LOGI("ApplyAutkeyRoutine");
  Request& r = m_auth;
  r.timeoutMs = p.timeoutMs;
  r.appId = FieldText(p.appId);
  r.appKey = FieldText(p.appKey);
  r.openId = FieldText(p.openId);
  r.url = FieldText(p.url);
  r.token = FieldText(p.token);
  r.tokenTime = p.tokenTime;
  Connect(kAuth, &r);
}

void CDNVisterRequests::StartStt(const SttTaskPayload& p) {
  if (m_stt.pending.load()) return;
  Request& r = m_stt;
  r.timeoutMs = p.timeoutMs;
  r.appId = FieldText(p.appId);
  r.appKey = FieldText(p.appKey);
  r.fileId = FieldText(p.fileId);
  r.url = FieldText(p.url);
  r.token = FieldText(p.token);
  r.tokenTime = p.tokenTime;
  Connect(kStt, &r);
}

void CDNVisterRequests::NotifyFailure(Kind kind, int status) {
  ICDNVisterNotify* n = m_notify.load();
  // The pointer is loaded once, so a SetNotify(nullptr) between test and call cannot turn it null
  // here. Without a notifier the failure is dropped.
  if (n == nullptr) return;
  if (kind == kAuth) {
    n->OnApplyAuthKey(status, "", "", "", "", "", "", "", "");
  } else {
    n->OnSTT(status, "", "");
  }
}

// With a time-out of 10000 ms the address switch is considered from 5001 ms and the request ends
// at 10001 ms. startUs is not reset by the switch, so the limit covers both addresses together.
bool CDNVisterRequests::CheckTimeout(Kind kind, Request* r) {
  const int64_t elapsedMs = (platform::WallUs() - r->startUs) / 1000;
  if (elapsedMs > static_cast<int64_t>(r->timeoutMs)) {
    r->pending.store(false);
    NotifyFailure(kind, kind == kAuth ? kAuthKeyTimeout : kSttTimeout);
    return true;
  }
  if (elapsedMs > static_cast<int64_t>(r->timeoutMs / 2) && r->retryOtherFamily) {
    auto found = m_resolved.find(r->url);
    // Only an IPv6 address followed by an IPv4 one is worth a switch; with any other pair the
    // request stays on its first socket.
    if (found != m_resolved.end() && found->second.first.family == AF_INET6 &&
        found->second.second.family == AF_INET) {
      cdnv_close(&r->socket);
      LOGI(kind == kAuth ? "try apply auth key again ip1 family:%d ip2 family: is:%d"
                         : "try join room again ip1 family:%d ip2 family: is:%d",
           found->second.first.family, found->second.second.family);
      const int32_t rc = cdnv_connect_resolved(found->second.second, &r->socket, kConnectTimeoutMs, 0);
      // A failed reconnection is logged but does not end the request; it stays pending and the
      // time-out still applies.
      if (rc != 0) LOGE("cdnv_connect_resolved error ,rst=%d", rc);
      r->retryOtherFamily = false;
      r->lastSendMs = 0;  // the new socket is sent to at once
    }
  }
  return false;
}

void CDNVisterRequests::Send(Kind kind, Request* r) {
  const int64_t now = NowMs();
  if (now - r->lastSendMs < static_cast<int64_t>(kRequestResendMs)) return;
  // Stamped before packing and sending, so a failure of either is tried again after 2 s and not on
  // every pass.
  r->lastSendMs = now;
  std::unique_ptr<XBProtoMessage> req;
  if (kind == kAuth) {
    req.reset(new XBAuthKeyReq(r->appId, r->appKey, r->openId));
  } else {
    req.reset(new XBSTTReq(r->appId, r->appKey, r->fileId));
  }
  const bool plain = r->tokenTime == 0;
  const bool ok = plain ? req->Pack() : req->PackWithToken(r->token, static_cast<uint32_t>(r->tokenTime));
  if (!ok) {
    if (kind == kAuth) {
      LOGE(plain ? "XBAuthReq pack error" : "XBAuthReq pack with token error");
    } else {
      LOGE(plain ? "XBSTTReq pack error" : "XBSTTReq pack with token error");
    }
    return;
  }
  const int32_t rc = cdnv_send(&r->socket, req->GetPackedBuffer(), req->GetPackedLength(), 0, 0, 1);
  if (rc < 0) NV_LOG_FIRST(20, NV_LOG_WARNING, "request send failed, rst=%d", rc);
}

int CDNVisterRequests::Receive(Kind kind, Request* r) {
  uint8_t* buf = m_response.get();
  memset(buf, 0, kResponseBufferBytes);
  int32_t type = 0;
  const int32_t n = cdnv_recv(&r->socket, buf, kResponseBufferBytes, 0, &type);
  // An error from the socket counts as nothing received too: the request stays pending and is
  // resent or timed out.
  if (n <= 0) return -1;
  if (kind == kAuth) LOGD("Recv buf with lenght %d", n);
  AccessCSPkg& pkg = *m_package;
  uint32_t used = 0;
  if (pkg.Unpack(buf, static_cast<uint32_t>(n), &used, 0) != kOrdlOk) {
    LOGE("rsp unpack failed, buflen[%d]", static_cast<int>(kResponseBufferBytes));
    // 223 never reaches the notifier; Step turns it into 321 for the auth key or 330 for speech to
    // text.
    return 223;
  }
  ICDNVisterNotify* notify = m_notify.load();
  if (kind == kAuth) {
    const AccessGetAuthKeyRsp& rsp = pkg.stBody.stGet_authkey_rsp;
    uint32_t err = 0;
    const char* errMsg = "";
    ReplyError(pkg, &err, &errMsg);
    if (err == kBusinessNotFound) {
      LOGE("can't find the business, stBody.stGet_authkey_rsp.iErr_code: %s", errMsg);
      return kRequestBusinessNotFound;
    }
    if (err != 0) {
      LOGE("stBody.stGet_authkey_rsp.iErr_code: %s", errMsg);
      return 223;
    }
    // Reached only with error code 0. A reply of another command is a failure even then, because
    // the body would be read as the wrong member.
    if (pkg.stHead.wCmd != kAccessCmdGetAuthKeyRsp) {
      LOGE("RecvAuthKeyRsp with unexpected cmd %d", pkg.stHead.wCmd);
      return 223;
    }
    AuthKeyInfo info;
    // All four addresses are indexed below, so any other count has to be refused here.
    if (!ParseAuthKeyInfo(&info, rsp.szInfo) || info.m_accessUrls.size() != kAuthKeyAddresses) {
      // The information carries the key itself: only its size is logged.
      char summary[64];
      snprintf(summary, sizeof(summary), "<%zu bytes, %zu addresses>", strlen(rsp.szInfo), info.m_accessUrls.size());
      LOGE("parse key error with %s", summary);
      return 223;
    }
    LOGI("authkey appid:%s, url:%s", rsp.szApp_id, rsp.szUrl);
    // Cleared before the callback, so a listener that applies again from inside it is not answered
    // with 162.
    r->pending.store(false);
    if (notify != nullptr) {
      notify->OnApplyAuthKey(kAuthKeySuccess, info.m_authKey.c_str(), info.m_accessUrls[0].c_str(),
                             info.m_accessUrls[1].c_str(), info.m_accessUrls[2].c_str(),
                             info.m_accessUrls[3].c_str(), info.m_subBid.c_str(), rsp.szApp_id, rsp.szUrl);
    }
    return 0;
  }
  const AccessSttRsp& rsp = pkg.stBody.stStt_rsp;
  uint32_t err = 0;
  const char* errMsg = "";
  ReplyError(pkg, &err, &errMsg);
  if (err == kBusinessNotFound) {
    LOGE("can't find the business, stBody.stStt_rsp.iErr_code: %s", errMsg);
    return kRequestBusinessNotFound;
  }
  if (err != 0) {
    LOGE("stBody.stStt_rsp.iErr_code: %s", errMsg);
    return 223;
  }
  if (pkg.stHead.wCmd != kAccessCmdSttRsp) {
    LOGE("RecvSTTRsp with unexpected cmd %d", pkg.stHead.wCmd);
    return 223;
  }
  r->pending.store(false);
  if (notify != nullptr) notify->OnSTT(kSttSuccess, rsp.szFile_id, rsp.szText);
  return 0;
}

// The time-out comes first, so a reply that is waiting once the limit has passed is not read. Any
// positive result ends the request at once, without waiting for a resend; only 421 is passed on as
// it is.
bool CDNVisterRequests::Step(Kind kind, Request* r) {
  if (CheckTimeout(kind, r)) return true;
  Send(kind, r);
  const int result = Receive(kind, r);
  if (result == 0) return true;
  if (result < 0) return false;
  r->pending.store(false);
  NotifyFailure(kind, result == kRequestBusinessNotFound ? kRequestBusinessNotFound
                                                         : (kind == kAuth ? kAuthKeyFailure : kSttFailure));
  return true;
}

void CDNVisterRequests::Process() {
  // If the auth-key request ends in this pass, speech to text gets its step in the next one; while
  // it is merely waiting, both are stepped.
  if (m_auth.pending.load() && Step(kAuth, &m_auth)) return;
  if (m_stt.pending.load()) Step(kStt, &m_stt);
}

}  // namespace zorvan
