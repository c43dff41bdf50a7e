// The team room's in-room services: the game's calls for live translation and magic voice (their
// requests and replies are RoomAgent's), and the messaging-app members' avatars: the upload of the
// player's own member information, the room query that keeps the avatar map, the query for one
// member, and the service's replies.
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <string>

#include "pb_gen/trans_user_avatar.pb.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/wire_bytes.h"
#include "src/small_room_agent.h"
#include "src/small_room_agent_detail.h"
#include "src/task_object.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace zorvan {

using namespace small_room;
namespace av = trans_user_avatar;

namespace {

// The upload test passes at exactly 10000 ms since the last one, while the query test still waits
// at exactly 5000 ms.
constexpr int64_t kAvatarUploadMs = 10000;
constexpr int64_t kAvatarQueryMs = 5000;
// Longer than three query periods, so a member stays listed through a few lost replies. If it was
// last seen at second 0 and the queries near seconds 5, 10 and 15 bring no answer, the sweep near
// second 20 removes it.
constexpr int64_t kAvatarExpirySec = 16;
constexpr uint32_t kAvatarQueryExpect = 1000;

// Base64 of the member id in decimal, of the open id and of the member information, joined by "$".
std::string EntryText(const av::AvatarInfo& info) {
  // The Base64 alphabet has no "$", so the text splits back into exactly three fields whatever the
  // open id or the information holds. Id 7, open id "ab" and information "x" give
  // "Nw==$YWI=$eA==".
  std::string id, openId, memberInfo;
  Base64Encode(std::to_string(static_cast<unsigned long long>(info.member_id())), &id);
  Base64Encode(info.open_id(), &openId);
  Base64Encode(info.member_info(), &memberInfo);
  return id + "$" + openId + "$" + memberInfo;
}

// The fields every avatar request carries.
void FillAvatarRequest(uint32_t cmd, const std::string& businessId, const std::string& openId, uint64_t roomId,
                       uint64_t memberId, av::AvatarReq* req) {
  // The open id and member id are the player's own in an upload or a room query, but those of the
  // member asked about in a query for one member.
  req->set_cmd(cmd);
  req->set_business_id(businessId);
  req->set_open_id(openId);
  req->set_room_id(roomId);
  req->set_member_id(memberId);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Game's thread.

int SmallRoomAgent::EnableTranslate(bool enable, int language, int type) {
  SetTranslate(enable, language, type);
  return 0;
}

int SmallRoomAgent::EnableMagicVoice(bool enable, const char* magicType) {
  // Switching off needs a type as well: without one the setting stays as it was, and the caller
  // still gets 0.
  if (magicType == nullptr || magicType[0] == '\0') {
    LOGE("EnableMagicVoice the magicType parameter is NULL or empty, enable: %d", enable ? 1 : 0);
    return 0;
  }
  SetMagicVoice(enable, magicType);
  return 0;
}

int SmallRoomAgent::EnableLumoMiniApp(bool on) {
  // QueryUserInfo refuses every call until this flag is on.
  m_bLumoMiniApp.store(on);
  return 0;
}

int SmallRoomAgent::UpdateSelfInfo(const char* info) {
  // Null is refused, but an empty text is accepted and stops the uploads, because DoAvatarUpload
  // sends nothing for it.
  if (info == nullptr) return kRoomNullArgument;
  {
    platform::CsLock lock(m_lock);
    m_selfInfo = info;
  }
  // The text must be stored before this zero. In the other order a tick could take the zero,
  // upload the old text and hold the new one back for ten seconds.
  m_lastAvatarUploadMs.store(0);  // the next tick uploads it
  return 0;
}

int SmallRoomAgent::QueryUserInfo(int memberId, const char* openId) {
  // A refusal here or below is told by the return code alone: nothing is posted, so no
  // OnQueryUserInfo follows. After a successful post the answer arrives through that callback.
  if (!m_bLumoMiniApp.load()) return kRoomNullPackageType;
  if (openId == nullptr) return kRoomNullArgument;
  // The closing zero travels with the text because QueryUserInfoRoutine reads the payload as a C
  // string. The longest open id is therefore kTaskBufferBytes - 1 characters.
  const size_t length = strlen(openId) + 1;
  if (length > kTaskBufferBytes) {
    LOGE("QueryUserInfo: an open id of %zu characters does not fit a task", length - 1);
    return kRoomNullArgument;
  }
  if (!m_pTask->Post(kTaskUserInfo, static_cast<int32_t>(AgentKey()), memberId, openId,
                     static_cast<uint32_t>(length))) {
    LOGE("room %s: the member-information task could not be posted", m_roomName.c_str());
    return -1;
  }
  return 0;
}

// Joins the entries with the same "$" that parts the fields inside them, so a reader splits at "$"
// and takes the fields in threes. The pointer leads into m_memberInfoText, which the next call
// rewrites: the caller has to copy the text before then.
const char* SmallRoomAgent::GetMemberInfoText() {
  platform::CsLock lock(m_avatarLock);
  m_memberInfoText.clear();
  for (const auto& entry : m_avatars) {
    if (!m_memberInfoText.empty()) m_memberInfoText += "$";
    m_memberInfoText += entry.second.second;
  }
  return m_memberInfoText.c_str();
}

// ---------------------------------------------------------------------------------------------
// Task thread: the requests.

void SmallRoomAgent::DoAvatarRoomQuery(int64_t nowMs) {
  if (nowMs - m_lastAvatarQueryMs <= kAvatarQueryMs) return;
  // Marked before the sending, so a query that fails waits a full period like one that went out.
  m_lastAvatarQueryMs = nowMs;
  {
    const int64_t nowSec = NowSec();
    platform::CsLock lock(m_avatarLock);
    // The sweep runs before the new query and only when one is due, so an entry can outlive its 16
    // seconds by up to about one query period. erase returns the following iterator, which keeps
    // the loop valid.
    for (auto it = m_avatars.begin(); it != m_avatars.end();) {
      it = nowSec - it->second.first >= kAvatarExpirySec ? m_avatars.erase(it) : std::next(it);
    }
  }
  av::AvatarReq req;
  FillAvatarRequest(av::CMD_GET_AVATAR_BY_ROOM, m_businessId, m_openId, m_roomId.load(), m_memberId.load(), &req);
  av::ReqParamGetAvatarByRoom* params = req.mutable_room_query_params();
  params->set_member_type(av::MB_MINI);
  params->set_member_cnt_expect(kAvatarQueryExpect);
  // DealWithAvatarPkg accepts a room reply only with the current number. After query 8 has gone
  // out, a late answer to query 7 is dropped.
  params->set_session_id(++m_avatarQueryCounter);
  SendServicePacket(kServiceTagAvatar, req, false);
}

void SmallRoomAgent::DoAvatarUpload(int64_t nowMs) {
  if (nowMs - m_lastAvatarUploadMs.load() < kAvatarUploadMs) return;
  // Stored before the text is read. If UpdateSelfInfo runs in between, either the new text is read
  // below or its zero survives this store and the next tick uploads again, so no update is lost.
  m_lastAvatarUploadMs.store(nowMs);
  std::string info;
  {
    platform::CsLock lock(m_lock);
    info = m_selfInfo;
  }
  if (info.empty()) return;
  av::AvatarReq req;
  FillAvatarRequest(av::CMD_UPLOAD_AVATAR, m_businessId, m_openId, m_roomId.load(), m_memberId.load(), &req);
  req.mutable_upload_member_params()->set_member_info(info);
  req.mutable_upload_member_params()->set_member_type(av::MB_SDK);
  SendServicePacket(kServiceTagAvatar, req, false);
}

void SmallRoomAgent::QueryUserInfoRoutine(int32_t, int32_t memberId, void* data) {
  // The member id passes through uint32_t so that a negative one does not spread its sign over the
  // 64-bit field: -1 is sent as 4294967295.
  av::AvatarReq req;
  // The payload ends with the text's zero (the bytes after a payload read as zero).
  FillAvatarRequest(av::CMD_GET_AVATAR_BY_USER, m_businessId, data != nullptr ? static_cast<const char*>(data) : "",
                    m_roomId.load(), static_cast<uint32_t>(memberId), &req);
  req.mutable_room_query_params()->set_member_type(av::MB_MINI);
  SendServicePacket(kServiceTagAvatar, req, false);
}

void SmallRoomAgent::ClearAvatars() {
  platform::CsLock lock(m_avatarLock);
  m_avatars.clear();
}

// ---------------------------------------------------------------------------------------------
// Task thread: the replies.

void SmallRoomAgent::DealWithAvatarPkg(const uint8_t* data, int length) {
  LOGI("##### SmallRoomAgent::DealWithAvatarPkg");
  // The length is tested first because reading the tag takes four bytes. The protobuf message
  // starts right after them.
  if (length < 4 || GetLE32(data) != kServiceTagAvatar) {
    NV_LOG_FIRST(20, 5, "DealWithAvatarPkg Get A package with error magic number!");
    m_unrecognised.fetch_add(1);
    return;
  }
  av::AvatarResp rsp;
  // (A reply without cmd or ret_code does not parse: the schema requires them.)
  if (!CDNVProtoMgr::UnpackAvatarResp(data + 4, length - 4, &rsp)) {
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackAvatarResp failed");
    return;
  }
  LOGD("Got trans_user_avatar::AvatarResp: %u", rsp.cmd());
  IRoomAgentNotify* notify = Notify();
  switch (rsp.cmd()) {
    case av::CMD_UPLOAD_AVATAR:
      if (notify != nullptr) notify->OnUpdateUserInfo(600, m_roomName.c_str(), GetMemberId());
      return;
    case av::CMD_GET_AVATAR_BY_ROOM: {
      // Replies that share the current session id are merged one after another, since nothing is
      // cleared between them; members leave by expiry.
      if (!rsp.has_frag_info() || rsp.frag_info().session_id() != m_avatarQueryCounter || rsp.ret_code() != 0) {
        return;  // an answer to an earlier query, or a refusal
      }
      const int64_t nowSec = NowSec();
      platform::CsLock lock(m_avatarLock);
      for (const av::AvatarInfo& info : rsp.avatars()) {
        auto it = m_avatars.find(info.member_id());
        if (it != m_avatars.end()) {
          it->second.first = nowSec;  // known: only seen again, its text stays
        } else if (m_avatars.size() < kMaxAvatars) {
          // The text is encoded once, on entry, so GetMemberInfoText has only to join strings.
          m_avatars.emplace(info.member_id(), std::make_pair(nowSec, EntryText(info)));
        } else {
          // Known members are looked up before the size is tested, so a full map still refreshes
          // those it holds and turns away newcomers alone.
          NV_LOG_FIRST(20, 5, "room %s: avatar map full (%zu members), member %" PRIu64 " left out", m_roomName.c_str(),
                       kMaxAvatars, static_cast<uint64_t>(info.member_id()));
        }
      }
      return;
    }
    case av::CMD_GET_AVATAR_BY_USER: {
      // 604 with an empty text means the service answered but listed no such member; 605 means it
      // refused, and the text is empty then too.
      int code = 604;
      std::string text;
      if (rsp.ret_code() == 0) {
        if (rsp.avatars_size() > 0) text = EntryText(rsp.avatars(0));
      } else {
        LOGE("svr get error %d:%s", rsp.ret_code(), rsp.err_msg().c_str());
        code = 605;
      }
      if (notify != nullptr) notify->OnQueryUserInfo(code, m_roomName.c_str(), text.c_str());
      return;
    }
    default:
      return;
  }
}

}  // namespace zorvan
