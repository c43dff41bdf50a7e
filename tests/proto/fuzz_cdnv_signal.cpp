// Arbitrary datagrams through the signalling readers of both room kinds and the in-room service
// reply readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/trans_user_avatar.pb.h"
#include "pb_gen/translator.pb.h"
#include "pb_gen/translator_rstt.pb.h"
#include "src/proto/cdnv_proto_checkin.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/cdnv_proto_synchromeminfo.h"

using namespace zorvan;
namespace team = da::voip::client_2_access;
namespace live = interact_live::access_client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  // The first byte is used up as the selector, so at least one is needed.
  if (size < 1 || size > kCDNVMaxDatagram) return 0;
  // The first byte picks an opening that the rest follows, so that every reader is reached soon.
  static const uint8_t kOpenings[][4] = {{0x28, 0x28}, {0x35, 0x36}, {0xBB, 0xBB, 0x01, 0x11}, {0, 0, 0x34, 0x12}};
  // Values 0 to 3 choose an opening; 4 adds none, so the input supplies its own first bytes. For
  // example, 9 % 5 is 4.
  const uint8_t pick = input[0] % 5;
  std::string datagram;
  // The first two openings are two bytes long and their zero padding must stay out. The explicit
  // length also keeps the leading zeros of the last one.
  if (pick < 4) datagram.assign(reinterpret_cast<const char*>(kOpenings[pick]), pick < 2 ? 2 : 4);
  datagram.append(reinterpret_cast<const char*>(input + 1), size - 1);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(datagram.data());
  const uint32_t n = static_cast<uint32_t>(datagram.size());
  CDNVPacketView v;
  if (!CDNVProtoMgr::SplitDatagram(data, n, &v)) return 0;
  const int32_t headLen = static_cast<int32_t>(v.headLength);
  const int32_t bodyLen = static_cast<int32_t>(v.bodyLength);
  switch (v.kind) {
    case CDNVPacketKind::kTeamSignal: {
      team::VoipClient2AccessHead head;
      // Results are ignored here and below: a refusal is a normal outcome, and the body readers
      // run even when the head does not parse.
      CDNVProtoMgr::UnpackSignalHead(v.head, headLen, &head);
      team::VoipCheckInReady ready;
      team::SynchronizeMemInfo sync;
      team::VoipVerifyIpReq verify;
      // The same body goes through several readers under different keys, since random input seldom
      // suits one in particular.
      CDNVProtoMgr::UnpackCheckinReady(v.body, bodyLen, &ready, 1, 2);
      CDNVProtoMgr::UnpackSynchroMemInfo(v.body, bodyLen, &sync, 0, 0);
      CDNVProtoMgr::UnpackVerifyReq(v.body, bodyLen, &verify, 3, 4);
      // Bodies that happen to be plain.
      CDNVProtoSynchroMemInfo holder(0, 0, "", 0, kCDNVFlavourTeam, 0);
      holder.Unpack(v.body, bodyLen);
      // ParseFromArray clears sync first, so nothing from the keyed attempt above remains.
      if (sync.ParseFromArray(v.body, bodyLen)) (void)sync.SerializeAsString();
      break;
    }
    case CDNVPacketKind::kLiveSignal: {
      live::InteractLiveAccessClientSignalHead head;
      live::InteractLiveRedirectReq redirect;
      live::InteractLiveChangeRoleRsp role;
      CDNVProtoMgr::UnpackSignalHead(v.head, headLen, &head);
      // Large-room bodies are plain, so the head reader also serves for body messages.
      CDNVProtoMgr::UnpackSignalHead(v.body, bodyLen, &redirect);
      CDNVProtoMgr::UnpackSignalHead(v.body, bodyLen, &role);
      CDNVProtoCheckinRsp rsp;
      // Set before Unpack, which would otherwise fill the team message.
      rsp.m_flavour = kCDNVFlavourLive;
      rsp.Unpack(v.body, bodyLen);
      break;
    }
    case CDNVPacketKind::kService: {
      translator_pb::TransResp trans;
      translator_rstt_pb::TranRstt rstt;
      magicvoice_pb::MVResp mv;
      trans_user_avatar::AvatarResp avatar;
      // The service tag is not consulted; each body is tried with all four readers.
      CDNVProtoMgr::UnpackEnableTranslateRsp(v.body, bodyLen, &trans);
      CDNVProtoMgr::UnpackTranslateTextRsp(v.body, bodyLen, &rstt);
      CDNVProtoMgr::UnpackMagicVoiceRsp(v.body, bodyLen, &mv);
      if (CDNVProtoMgr::UnpackAvatarResp(v.body, bodyLen, &avatar)) (void)avatar.SerializeAsString();
      break;
    }
    // Data packets can turn up when no opening was added; they are not read here.
    default:
      break;
  }
  return 0;
}
