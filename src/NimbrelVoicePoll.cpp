// Poll: the member-voice report and the delivery of one queued result per call, to the game's
// notify (callback form) or into the C# bridge's buffer (buffer form).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "src/NimbrelVoiceEngine.h"
#include "src/csharp/csharp_bridge.h"
#include "src/proto/wire_bytes.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// A member takes two words, id then status, so the pair limit is half the word buffer. Counts
// reported by a room are cut to it before the words are indexed.
constexpr int kMaxMemberVoicePairs = kMemberVoiceWords / 2;

// The join codes that reach OnJoinRoom as they are; every other code becomes 4099.
int MapJoinCode(int code) {
  switch (code) {
    case NM_ON_JOINROOM_SUCC:
    case NM_ON_JOINROOM_TIMEOUT:
    case NM_ON_JOINROOM_SVR_ERR:
    case NM_ON_NETWORK_ERROR:
    case NM_ON_JOINROOM_RETRY_FAIL:
    case NM_ON_BUSINESS_NOT_FOUND:
      return code;
    default:
      return NM_ON_UNKNOWN_ERROR;
  }
}

// Only the observer gets this reduced code; the game's own OnStatusUpdate receives arg1 as queued.
int MapStatusCodeForObserver(int code) { return code == NM_ON_ROOM_OFFLINE ? NM_ON_ROOM_OFFLINE : NM_ON_UNKNOWN_ERROR; }

// The data bytes read as a zero-terminated text, never beyond the data length.
std::string DataText(const PollMessage& message) {
  const char* data = reinterpret_cast<const char*>(message.Data());
  if (!data) return std::string();
  // The text ends at the first zero or at the data length, whichever comes first, so data with or
  // without its terminating zero reads alike.
  return std::string(data, strnlen(data, static_cast<size_t>(message.DataLength())));
}

// The role of a role-change message: the first four data bytes, little-endian.
int RoleOf(const PollMessage& message) {
  const uint8_t* data = message.Data();
  if (!data || message.DataLength() < 4) {
    LOGE("role change message without role (%d data bytes), role 0", message.DataLength());
    return 0;
  }
  return static_cast<int32_t>(zorvan::GetLE32(data));
}

// The data text cut at every "|"; the part after the last "|" counts only when not empty. With
// maxFields the last field keeps the rest, "|" included (a service's text may hold one).
std::vector<std::string> SplitFields(const std::string& text, size_t maxFields = 0) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // True once only one field may still be added: with maxFields 3, "5|en|a|b" gives "5", "en"
    // and "a|b", while without a limit it gives four fields.
    const bool last = maxFields > 0 && fields.size() + 1 >= maxFields;
    size_t bar = last ? std::string::npos : text.find('|', start);
    if (bar == std::string::npos) {
      // Empty text yields no fields at all, and "a||" yields "a" and one empty field. Readers
      // therefore go through Field and IntField, which accept a missing index.
      if (start < text.size()) fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

// The pointer belongs to the vector and is valid only while that lives unchanged; a missing field
// reads as an empty text, not null.
const char* Field(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? fields[index].c_str() : "";
}

// Parsing stops at the first character that is not part of a decimal number: "12ab" gives 12, and
// an empty, missing or non-numeric field gives 0.
int IntField(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? static_cast<int>(std::strtol(fields[index].c_str(), nullptr, 10)) : 0;
}

// Member-text pieces: with one "$" appended, every run before a "$" is a piece (empty runs too).
std::vector<std::string> MemberPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t dollar; (dollar = text.find('$', start)) != std::string::npos; start = dollar + 1)
    pieces.push_back(text.substr(start, dollar - start));
  // This last run stands in for the one the appended "$" would close, so there is at least one
  // piece: "" gives one empty piece, and "a$b$c$" gives four, the last one empty.
  pieces.push_back(text.substr(start));
  return pieces;
}

// The whole struct is zeroed so that its text arrays are already terminated. A record that cannot
// be decoded reaches the game with id 0xFFFFFFFF and empty texts.
LumoMemberInfo DefaultMember() {
  LumoMemberInfo member;
  std::memset(&member, 0, sizeof(member));
  member.memberId = 0xFFFFFFFFu;
  return member;
}

// One member from its three base64 pieces; false (member left at its defaults) when a piece is
// not base64.
bool DecodeMember(const std::string& idPiece, const std::string& openIdPiece, const std::string& infoPiece,
                  LumoMemberInfo* member) {
  std::string id, openId, info;
  // All three pieces are decoded into locals before the member is touched, so a bad last piece
  // cannot leave a half-filled record.
  if (!zorvan::Base64Decode(idPiece, &id) || !zorvan::Base64Decode(openIdPiece, &openId) ||
      !zorvan::Base64Decode(infoPiece, &info)) {
    LOGE("member record is not base64, member left empty");
    return false;
  }
  // The id arrives as decimal text, not as binary; the cast keeps the low 32 bits.
  member->memberId = static_cast<uint32_t>(std::strtoull(id.c_str(), nullptr, 10));
  // One byte of the array is kept for the zero, so a longer open id is cut to fit; the info below
  // is handled the same way.
  size_t n = std::min(openId.size(), sizeof(member->openId) - 1);
  std::memcpy(member->openId, openId.data(), n);
  member->openId[n] = '\0';
  n = std::min(info.size(), sizeof(member->memberInfo) - 1);
  std::memcpy(member->memberInfo, info.data(), n);
  member->memberInfo[n] = '\0';
  return true;
}

// Compares the exact dynamic type, so an object of any derived class gives false. The pointer must
// not be null, as typeid on a null polymorphic object throws; the caller tests it first.
bool IsBaseNotify(INimbrelVoiceNotify* notify) { return typeid(*notify) == typeid(INimbrelVoiceNotify); }

}  // namespace

// Names no file and hands the client back its own permanent flag. A result other than 0 means
// nothing was posted, and RetryFailedTransfer then lets the failure through.
int NimbrelVoiceEngine::RetryMessageTransfer(bool upload) {
  if (upload) return m_voiceHttp.Upload(nullptr, 0, true, 0, m_voiceHttp.UploadPermanent());
  return m_voiceHttp.Download(nullptr, nullptr, true, 0, m_voiceHttp.DownloadPermanent());
}

// True means another attempt is under way and the caller must swallow the message; false means the
// result is to be delivered. Both forms of Poll rely on this. Any kind other than kMsgUpload is
// treated as a download, so callers pass only those two.
bool NimbrelVoiceEngine::RetryFailedTransfer(const PollMessage& message) {
  bool upload = message.what == kMsgUpload;
  if (message.arg1 != (upload ? NM_ON_UPLOAD_ERROR : NM_ON_DOWNLOAD_ERROR)) return false;
  // Moves on through the four service addresses, 0 to 3. Starting from 0, failures lead to
  // attempts at 1, 2 and 3; a failure at 3 wraps to 0, which is stored too, so that the index is
  // back at the first address.
  int index = (upload ? m_voiceHttp.UploadAddressIndex() : m_voiceHttp.DownloadAddressIndex()) + 1;
  if (index >= 4) index = 0;
  if (upload)
    m_voiceHttp.SetUploadAddressIndex(index);
  else
    m_voiceHttp.SetDownloadAddressIndex(index);
  // Every address has been tried once: the failure goes to the game.
  if (index == 0) return false;
  return RetryMessageTransfer(upload) == 0;
}

void NimbrelVoiceEngine::PostPlayerReport() {
  if (NimbrelVoiceReportPlayer::IsReportSelf()) {
    LOGI("Report self....\n");
    m_civilReporter.ReportToSVR();
  } else {
    m_reportPlayer.ReportToSVR();
  }
}

// Returns the number of (member id, status) pairs, or -1 without a room. The two differ for
// BuildMemberVoiceMessage: -1 discards the pairs it holds, 0 leaves those of the same room in
// place.
int NimbrelVoiceEngine::TakeSingleRoomVoice(uint32_t* words, std::string* nameOut) {
  zorvan::RoomUse use;
  bool national = false;
  std::string roomName;
  {
    // The agents are looked at and the room name is copied under the lock; the voice query below
    // runs after its release, on the copy.
    platform::GuardedLock lock(m_engineLock);
    if (m_pTeamAgent) {
      const char* name = m_pTeamAgent->GetRoomName();
      roomName.assign(name ? name : "");
    } else if (m_pNationalAgent && m_pKiv) {
      national = true;
      const char* name = m_pNationalAgent->GetRoomName();
      roomName.assign(name ? name : "");
    } else {
      return -1;
    }
  }
  if (nameOut) *nameOut = roomName;
  std::memset(words, 0, kMemberVoiceWords * sizeof(uint32_t));
  int pairs = national ? m_pKiv->Invoke(5001, kMemberVoiceWords, 0, words)
                       : m_pVister->GetMemberVoice(roomName.c_str(), words, kMemberVoiceWords);
  // Only the upper end is limited here; a negative count passes through, so callers test the sign
  // before using the words.
  return std::min(pairs, kMaxMemberVoicePairs);
}

// Copies the name under the lock so that the caller can use it afterwards without one. For an
// empty slot it returns false and leaves roomName as it was.
bool NimbrelVoiceEngine::TakeSlotName(int slot, std::string* roomName) {
  platform::GuardedLock lock(m_engineLock);
  if (m_roomNames[slot].empty()) return false;
  *roomName = m_roomNames[slot];
  return true;
}

void NimbrelVoiceEngine::ReportMemberVoice() {
  // Without a notify object, or with one of the plain base class, the rooms are still queried and
  // only the callbacks are left out.
  bool tell = m_pNotify && !IsBaseNotify(m_pNotify);
  uint32_t words[kMemberVoiceWords];
  if (!m_bMultiRoom) {
    int pairs = TakeSingleRoomVoice(words);
    if (pairs > 0 && tell) m_pNotify->OnMemberVoice(words, pairs);
    return;
  }
  std::string roomName;
  for (int slot = 0; slot < kMaxRooms; ++slot) {
    if (!TakeSlotName(slot, &roomName)) continue;
    std::memset(words, 0, sizeof(words));
    int pairs = m_pVister->GetMemberVoice(roomName.c_str(), words, kMemberVoiceWords);
    pairs = std::min(pairs, kMaxMemberVoicePairs);
    // Multi-room mode makes one callback per member, with the room's name: words 7, 1, 9, 0 become
    // (7, 1) and (9, 0). Single-room mode hands over the whole array in one call.
    for (int i = 0; i < pairs && tell; ++i)
      m_pNotify->OnMemberVoice(roomName.c_str(), words[2 * i], static_cast<int>(words[2 * i + 1]));
  }
}

// A pending restart runs before the init check, so it is carried out even when this call then
// returns NV_ERR_NOT_INIT. Member voice comes before the queued message, and an empty queue still
// counts as NV_OK.
int NimbrelVoiceEngine::Poll() {
  RunPendingRestart();
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  RunPendingPlayback();
  if (m_nMode == NV_MODE_REALTIME) ReportMemberVoice();
  PollMessage message;
  if (!m_queue.Pop(message)) return NV_OK;
  DispatchMessage(message);
  return NV_OK;
}

// Works in two passes: the first switch does what is needed even without a notify object and may
// consume the message, the second makes the callbacks. Without a notify object the message ends
// between them.
void NimbrelVoiceEngine::DispatchMessage(const PollMessage& message) {
  zorvan::RoomUse use;
  const int arg1 = message.arg1;
  const int arg2 = message.arg2;
  const std::string text = message.text;
  // Read once, so that the null test and the callbacks below use the same pointer.
  INimbrelVoiceNotify* notify = m_pNotify;

  // Cases that act without a notify object.
  switch (message.what) {
    case kMsgUpload:
    case kMsgDownload:
      if (RetryFailedTransfer(message)) return;
      break;
    case kMsgDeviceEvent:
      LOGD("NimbrelVoiceEngine::Poll, onEvent =%d,info =%s", arg1, text.c_str());
      break;
    case kMsgReportPlayer:
      if (arg1 == NM_ON_UPLOAD_SUCC) {
        // The report's voice is uploaded: post the report itself; the game hears its answer.
        PostPlayerReport();
        return;
      }
      break;
    default:
      break;
  }
  if (!notify) return;

  switch (message.what) {
    case kMsgJoinRoom: {
      int code = MapJoinCode(arg1);
      LOGI("poll joinroom complete, ret=%d", arg1);
      notify->OnJoinRoom(code, text.c_str(), arg2);
      if (m_pObserver) m_pObserver->OnJoinRoom(code, text.c_str(), arg2);
      break;
    }
    case kMsgQuitRoom:
      LOGI("poll quitroom complete, ret=%d", arg1);
      // The queued result in arg1 is only logged; game and observer are both told of success
      // whatever it holds.
      notify->OnQuitRoom(NM_ON_QUITROOM_SUCC, text.c_str());
      if (m_pObserver) m_pObserver->OnQuitRoom(NM_ON_QUITROOM_SUCC, text.c_str());
      break;
    case kMsgUpload:
      // Path and id come from the engine's members, not from the message, so they are those
      // current at the time of this poll.
      notify->OnUploadFile(arg1, m_strUploadFilePath.c_str(), m_strUploadFileId.c_str());
      break;
    case kMsgDownload:
      notify->OnDownloadFile(arg1, m_strDownloadFilePath.c_str(), m_strDownloadFileId.c_str());
      break;
    case kMsgApplyMessageKey:
      notify->OnApplyMessageKey(arg1);
      break;
    case kMsgPlayFileDone:
      notify->OnPlayRecordedFile(arg1, m_strPlayFilePath.c_str());
      break;
    case kMsgSpeechToText: {
      std::string result = DataText(message);
      // Absent data is passed as null, which the game can tell from an empty text. A failed
      // recognition queued by OnSTT carries no data and so arrives as null.
      notify->OnSpeechToText(arg1, text.c_str(), message.Data() ? result.c_str() : nullptr);
      break;
    }
    case kMsgStatusUpdate:
      if (m_pObserver) m_pObserver->OnStatusUpdate(MapStatusCodeForObserver(arg1), text.c_str(), arg2);
      // In single-room mode this runs before the game's callback, so the callback already finds
      // the agents forgotten; in multi-room mode they are kept.
      if (!m_bMultiRoom) ForgetCurrentAgents();
      notify->OnStatusUpdate(arg1, text.c_str(), arg2);
      break;
    case kMsgStreamSpeechToText: {
      std::string result = DataText(message);
      notify->OnStreamSpeechToText(arg1, arg2, message.Data() ? result.c_str() : nullptr, text.c_str());
      break;
    }
    case kMsgRoleChanged: {
      int role = RoleOf(message);
      LOGI("poll role changeed to %d", arg2);
      notify->OnRoleChanged(arg1, text.c_str(), arg2, role);
      if (m_pObserver) m_pObserver->OnRoleChanged(arg1, text.c_str(), arg2, role);
      break;
    }
    case kMsgDeviceEvent:
      notify->OnEvent(arg1, text.c_str());
      break;
    case kMsgMuteSwitch:
      notify->OnMuteSwitchResult(arg1);
      break;
    case kMsgReportPlayer:
      notify->OnReportPlayer(arg1, text.c_str());
      break;
    case kMsgSaveRecFileIndex:
      notify->OnSaveRecFileIndex(arg1, text.c_str(), arg2);
      break;
    case kMsgRoomMemberInfo:
      notify->OnRoomMemberInfo(arg1, text.c_str(), arg2, DataText(message).c_str());
      break;
    case kMsgSpeechTranslate: {
      // The data holds the number first and the free text last, the reverse of the callback's
      // order: "1500|x|hello|you" is delivered as "hello|you", "x", 1500.
      std::vector<std::string> f = SplitFields(DataText(message), 3);
      LOGI("OnSpeechTranslate %d, %s, %s, %s, %d", arg1, text.c_str(), Field(f, 2), Field(f, 1), IntField(f, 0));
      notify->OnSpeechTranslate(arg1, text.c_str(), Field(f, 2), Field(f, 1), IntField(f, 0));
      break;
    }
    case kMsgRSTS: {
      // Five fields, of which the last may contain "|": "1|2|1500|x|hi" gives the numbers 1 and 2,
      // then after the message text "hi", "x" and 1500.
      std::vector<std::string> f = SplitFields(DataText(message), 5);
      LOGI("OnRSTS %d, %s, %s, %s, %d", arg1, text.c_str(), Field(f, 4), Field(f, 3), IntField(f, 2));
      notify->OnRSTS(arg1, IntField(f, 0), IntField(f, 1), text.c_str(), Field(f, 4), Field(f, 3), IntField(f, 2));
      break;
    }
    case kMsgTextToSpeech: {
      std::vector<std::string> f = SplitFields(DataText(message), 2);
      LOGI("OnTextToSpeech %d, %s, %d, %s", arg1, text.c_str(), IntField(f, 0), Field(f, 1));
      notify->OnTextToSpeech(arg1, text.c_str(), IntField(f, 0), Field(f, 1));
      break;
    }
    case kMsgTextTranslate: {
      std::vector<std::string> f = SplitFields(DataText(message), 3);
      LOGI("OnTextTranslate %d, %d, %s, %d, %s", arg1, IntField(f, 0), text.c_str(), IntField(f, 1), Field(f, 2));
      break;
    }
    case kMsgQueryLumoMembers: {
      zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(text.c_str());
      if (!agent) {
        // A room without an agent is answered with a null room name; a room whose agent has no
        // member text is answered with its name and no list.
        notify->OnQueryLumoMembers(NM_ON_LUMO_MEMBERS_NONE, nullptr, nullptr, 0);
        break;
      }
      const char* memberText = agent->GetMemberInfoText();
      if (!memberText) {
        notify->OnQueryLumoMembers(NM_ON_LUMO_MEMBERS_NONE, text.c_str(), nullptr, 0);
        break;
      }
      std::vector<std::string> pieces = MemberPieces(memberText);
      // Three pieces make one member and the division drops a remainder: the four pieces of
      // "a$b$c$" give one member.
      std::vector<LumoMemberInfo> members(pieces.size() / 3, DefaultMember());
      // The result of DecodeMember is not needed: a record that fails keeps its place in the list
      // with the default values, so the count still matches the text.
      for (size_t i = 0; i < members.size(); ++i)
        DecodeMember(pieces[3 * i], pieces[3 * i + 1], pieces[3 * i + 2], &members[i]);
      notify->OnQueryLumoMembers(NM_ON_LUMO_MEMBERS_LISTED, text.c_str(), members.empty() ? nullptr : members.data(),
                                 static_cast<int>(members.size()));
      break;
    }
    case kMsgQueryUserInfo: {
      LumoMemberInfo member = DefaultMember();
      // Here the member's three pieces are in the text and the room name is in the data, taken by
      // length without a terminating zero. With any other number of pieces the default member is
      // delivered.
      std::vector<std::string> pieces = MemberPieces(text);
      if (pieces.size() == 3) DecodeMember(pieces[0], pieces[1], pieces[2], &member);
      std::string roomName;
      if (message.Data()) roomName.assign(reinterpret_cast<const char*>(message.Data()), message.DataLength());
      notify->OnQueryUserInfo(arg1, roomName.c_str(), &member);
      break;
    }
    case kMsgLumoMemberVoice: {
      // Each id takes two bytes, so 3 ids need at least 6. The product is formed in 64 bits
      // because a large arg1 would overflow an int, and the check must pass before the data is
      // read.
      if (arg1 < 0 || static_cast<int64_t>(arg1) * 2 > message.DataLength()) {
        LOGE("messaging-app member voice with %d ids but %d data bytes, dropped", arg1, message.DataLength());
        break;
      }
      std::vector<unsigned int> pairs(static_cast<size_t>(arg1) * 2);
      const uint8_t* data = message.Data();
      for (int i = 0; i < arg1; ++i) {
        // Widens each 16-bit little-endian id and pairs it with status 1: bytes 05 00 2C 01 become
        // 5, 1, 300, 1.
        pairs[2 * i] = zorvan::GetLE16(data + 2 * i);
        pairs[2 * i + 1] = 1;
      }
      notify->OnLumoMemberVoice(text.c_str(), pairs.empty() ? nullptr : pairs.data(), arg1);
      break;
    }
    case kMsgKeywordReport:
      // Shares the callback of kMsgReportPlayer but passes a null text, where that one passes the
      // message's text.
      notify->OnReportPlayer(arg1, nullptr);
      break;
    case kMsgEnableTranslate:
      notify->OnEnableTranslate(arg1, text.c_str(), arg2);
      break;
    case kMsgMicLevel:
      notify->OnUpdateMicLevel(arg1);
      break;
    case kMsgEnableMagicVoice:
      notify->OnEnableMagicVoice(arg1, text.c_str(), DataText(message).c_str(), arg2 != 0);
      break;
    case kMsgRealTimeTranslateText: {
      std::vector<std::string> f = SplitFields(DataText(message));
      // The fields go out in a different order than they arrive: data "7|3|hello|bob" is delivered
      // as "bob", 3, "hello", 7, followed by the message text.
      notify->OnRealTimeTranslateText(Field(f, 3), static_cast<unsigned int>(IntField(f, 1)), Field(f, 2),
                                      static_cast<unsigned int>(IntField(f, 0)), text.c_str());
      break;
    }
    case kMsgTextToStreamSpeech:
      notify->OnTextToStreamSpeech(arg1, text.c_str(), arg2);
      break;
    default:  // 5, 15, 17, 26, 29 and unknown codes: consumed without a callback
      break;
  }
}

namespace {

// Lays `pairs` fresh (member id, status) pairs over the held ones of a room: a member's fresh
// status replaces its held one, new members follow; at most `maxPairs` are kept.
void LayOver(std::vector<uint32_t>& held, const uint32_t* fresh, int pairs, int maxPairs) {
  if (held.empty()) {  // nothing held: the fresh pairs as they are (keeps the capacity)
    // The count must not be negative, or the range would end before it begins; one caller returns
    // early on that and the other raises it to 0.
    held.assign(fresh, fresh + 2 * std::min(pairs, maxPairs));
    return;
  }
  for (int i = 0; i < pairs; ++i) {
    // Steps by two so that only ids are compared, not a status that happens to equal one. Held 5,
    // 1, 8, 1 with fresh 8, 0, 9, 1 becomes 5, 1, 8, 0, 9, 1.
    size_t at = 0;
    while (at < held.size() && held[at] != fresh[2 * i]) at += 2;
    if (at < held.size()) {
      // Updating a known member needs no space, so it works even when the list is full; only new
      // members are then dropped.
      held[at + 1] = fresh[2 * i + 1];
    } else if (static_cast<int>(held.size() / 2) < maxPairs) {
      held.push_back(fresh[2 * i]);
      held.push_back(fresh[2 * i + 1]);
    }
  }
}

}  // namespace

// Reads and changes m_heldVoice, so the caller must hold m_heldVoiceLock, as PollMemberVoice does.
// False means there is nothing to send, and the message is left untouched.
bool NimbrelVoiceEngine::BuildMemberVoiceMessage(PollMessage* message) {
  if (!m_bMultiRoom) {
    uint32_t words[kMemberVoiceWords];
    std::string roomName;
    HeldMemberVoice& held = m_heldVoice[0];
    const int pairs = TakeSingleRoomVoice(words, &roomName);
    if (pairs < 0 || held.room != roomName) held.words.clear();  // no room, or another one
    if (pairs < 0) return false;
    held.room = roomName;
    LayOver(held.words, words, pairs, kMaxMemberVoicePairs);
    // Pairs held from a poll whose buffer was too small are sent even if this query brought none.
    if (held.words.empty()) return false;
    message->what = kMsgMemberVoice;
    message->arg1 = static_cast<int>(held.words.size() / 2);
    message->arg2 = 1;
    message->SetData(held.words.data(), static_cast<int32_t>(held.words.size() * 4));
    return true;
  }
  constexpr int kWords = kMaxRooms * kMemberVoiceWords;
  uint32_t words[kWords] = {0};
  // `used` counts words and `total` counts pairs, so `used` stays twice `total`; the slots' pairs
  // lie one after another without gaps.
  int used = 0, total = 0;
  std::string text, roomName;
  for (int slot = 0; slot < kMaxRooms; ++slot) {
    HeldMemberVoice& held = m_heldVoice[slot];
    const bool named = TakeSlotName(slot, &roomName);
    if (!named || held.room != roomName) held.words.clear();  // the slot's room left, or another one
    if (!named) continue;
    held.room = roomName;
    const int room = (kWords - used) / 2;  // the pairs this slot may still bring
    int pairs = 0;
    if (room > 0) {
      pairs = m_pVister->GetMemberVoice(roomName.c_str(), words + used, 2 * room);
      // A negative count becomes 0 here, so a failed query leaves the slot's held pairs in place,
      // unlike in single-room mode.
      pairs = std::max(0, std::min(pairs, room));
    }
    // Earlier slots may have taken more space than at the last poll, so pairs held for this slot
    // are cut from the end to what still fits.
    if (held.words.size() > 2u * room) held.words.resize(2u * room);
    LayOver(held.words, words + used, pairs, room);
    pairs = static_cast<int>(held.words.size() / 2);
    if (pairs == 0) continue;
    // The merged list overwrites the fresh pairs at the same place. This must come after LayOver,
    // which still reads them from there.
    std::copy(held.words.begin(), held.words.end(), words + used);
    total += pairs;
    used += 2 * pairs;
    if (!text.empty()) text += "$";
    // The text tells the reader how to divide the data: "A$2$B$1" means the first two pairs belong
    // to room A and the next one to room B.
    text += roomName + "$" + std::to_string(pairs);
  }
  if (total <= 0) return false;
  message->what = kMsgMemberVoice;
  message->arg1 = total;
  message->arg2 = 3;
  message->text = text;
  message->SetData(words, used * 4);
  return true;
}

// Does for the buffer form what DispatchMessage does around its callbacks: it tells the observer,
// retries transfers and posts reports, and puts the fields into the layout the bridge reads. False
// means the message was consumed.
bool NimbrelVoiceEngine::PrepareBridgeMessage(PollMessage* message) {
  zorvan::RoomUse use;
  switch (message->what) {
    case kMsgJoinRoom:
      if (m_pObserver) {
        int code = MapJoinCode(message->arg1);
        // The mapped code goes to the observer only; arg1 stays as queued and is what gets
        // serialized.
        if (code != message->arg1) LOGE("poll joinroom complete, ret=%d", message->arg1);
        std::string roomName;
        int memberId;
        CurrentRoom(&roomName, &memberId);
        m_pObserver->OnJoinRoom(code, roomName.c_str(), memberId);
      }
      break;
    case kMsgQuitRoom:
      if (m_pObserver) m_pObserver->OnQuitRoom(NM_ON_QUITROOM_SUCC, message->text.c_str());
      break;
    case kMsgUpload:
    case kMsgDownload: {
      if (RetryFailedTransfer(*message)) return false;
      bool upload = message->what == kMsgUpload;
      const std::string& fileId = upload ? m_strUploadFileId : m_strDownloadFileId;
      message->text = upload ? m_strUploadFilePath : m_strDownloadFilePath;
      // The id's length is its size without a terminating zero, so the reader has to go by the
      // data length.
      message->SetData(fileId.data(), static_cast<int32_t>(fileId.size()));
      break;
    }
    case kMsgPlayFileDone:
      message->text = m_strPlayFilePath;
      break;
    case kMsgStatusUpdate:
      if (m_pObserver) {
        std::string roomName;
        int memberId;
        CurrentRoom(&roomName, &memberId);
        m_pObserver->OnStatusUpdate(MapStatusCodeForObserver(message->arg1), roomName.c_str(), memberId);
      }
      if (!m_bMultiRoom) ForgetCurrentAgents();
      break;
    case kMsgRoleChanged:
      if (m_pObserver)
        m_pObserver->OnRoleChanged(message->arg1, message->text.c_str(), message->arg2, RoleOf(*message));
      break;
    case kMsgReportPlayer:
      if (message->arg1 == NM_ON_UPLOAD_SUCC) {
        PostPlayerReport();
        return false;
      }
      break;
    case kMsgQueryLumoMembers: {
      // Copied first because the text is about to be replaced by the member list, while the room
      // name moves into the data. Data stays empty when the room has no agent.
      std::string roomName = message->text;
      zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName.c_str());
      const char* memberText = agent ? agent->GetMemberInfoText() : nullptr;
      message->arg1 = memberText ? NM_ON_LUMO_MEMBERS_LISTED : NM_ON_LUMO_MEMBERS_NONE;
      message->text = memberText ? memberText : "";
      if (agent)
        message->SetData(roomName.data(), static_cast<int32_t>(roomName.size()));
      else
        message->SetData(nullptr, 0);
      break;
    }
    default:
      break;
  }
  return true;
}

int NimbrelVoiceEngine::Poll(unsigned char* buffer, int length) {
  RunPendingRestart();
  // Checked before anything is taken, so that no message is lost to a missing buffer.
  if (!buffer || length <= 0) return NV_ERR_POLL_BUFFER;
  // Being uninitialised only skips the playback step here; queued messages are still delivered,
  // whereas the callback form returns NV_ERR_NOT_INIT.
  if (m_bInit) RunPendingPlayback();
  PollMessage message;
  if (!m_queue.Pop(message)) {
    // Member voice is sent only when no queued message waits, since one buffer carries one
    // message.
    if (m_nMode == NV_MODE_REALTIME) return PollMemberVoice(buffer, length);
    return NV_ERR_POLL_NO_MESSAGE;
  }
  LOGD("NimbrelVoiceEngine::Poll, msg.what=%d, 1:joinrrom, 2:sendfile, 3:downfile", message.what);
  // A message that was put back is already prepared and must not be prepared again: the observer
  // would hear it twice, and a member query would take its member list for a room name.
  if (!message.bridgeReady && !PrepareBridgeMessage(&message)) return NV_ERR_POLL_NO_MESSAGE;
  if (!SerializePollMessage(message, buffer, length)) {
    LOGE("serializemsg error,  buff too small");
    // Kept at the head of the queue as it stands; a larger buffer gets it next time.
    message.bridgeReady = true;
    m_queue.PushFront(message);
    return NV_ERR_POLL_BUFFER;
  }
  return NV_OK;
}

int NimbrelVoiceEngine::PollMemberVoice(unsigned char* buffer, int length) {
  // Built into one message per polling thread, whose data block is reused, from held pairs that
  // keep their capacity: a poll while members talk allocates nothing.
  thread_local PollMessage t_memberVoice;
  // The object still carries the previous poll's contents on this thread, so every field is reset
  // before building.
  t_memberVoice.what = -1;
  t_memberVoice.arg1 = t_memberVoice.arg2 = 0;
  t_memberVoice.text.clear();
  t_memberVoice.bridgeReady = false;
  t_memberVoice.SetData(nullptr, 0);
  // Held from building to clearing, so that another polling thread cannot add pairs in between
  // that would be cleared unsent.
  platform::CsLock held(m_heldVoiceLock);
  if (!BuildMemberVoiceMessage(&t_memberVoice)) return NV_ERR_POLL_NO_MESSAGE;
  if (!SerializePollMessage(t_memberVoice, buffer, length)) {
    LOGE("serializemsg error,  buff too small");
    return NV_ERR_POLL_BUFFER;  // its pairs stay held for the next member-voice message
  }
  // Done only after the message fits the buffer, so delivered pairs are not sent again and the
  // vectors keep their capacity.
  for (HeldMemberVoice& h : m_heldVoice) h.words.clear();
  return NV_OK;
}

}  // namespace nimbrel_voice
