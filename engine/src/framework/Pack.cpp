/*
 * Collects codec frames into packets with a version 4 header and sends them down the graph, with a
 * prebuilt packet for the end of a talk spurt. Process opens a packet on its first frame, adds
 * payloads and calls SendPacket once enough frames are in; an end of spurt flushes what is open
 * first. SetV4Para fills the header template m_info and its end-of-spurt twin, and DoCmd refreshes
 * them when format, codec or member id change. The frame sequence m_uFrameSeq links it all: it
 * goes into the header when a packet opens and advances with its frames.
 */
#include "engine/src/framework/Pack.h"

#include <cstdio>
#include <cstring>

#include "audiocodec/audio_codec.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/owned_buffer.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

// Number in the packet header, not the engine's codec id. It also selects one frame per packet and
// the unshifted trailer.
constexpr uint8_t kAacCodecNumber = 9;
constexpr int32_t kCmdSetHeaderVersion = 4007;  // Pack [int]
constexpr size_t kMaxDelayPairs = 64;            // a packet that never closes keeps no more

// Copying avoids an unaligned read from the command's byte array; the value is in host byte order.
int32_t ReadInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

Pack::Pack() : TNode(NodeName::kPack) {
  m_pPacket = MakeOwnedBuffer(kPacketBytes);
  m_pEos = MakeOwnedBuffer(kPacketBytes);
  // Either allocation may fail; Process then drops its input and returns 0.
  if (m_pEos) {
    m_pEos->SetLength(4);
    m_pEos->SetFlags(DBF_EOS);
  }
  m_info.nSize = 24;
  m_info.cOptions = kOptionsFec;
  m_info.cChannels = 1;
  m_info.cFramesPerPacket = 1;
  m_info.nField1 = static_cast<uint32_t>(m_nMemberId);
  m_eosInfo = m_info;
  m_eosInfo.cOptions = kEosOptions;
  m_delays.reserve(8);
}

Pack::~Pack() {
  LeaveStages();
  if (m_pPacket) m_pPacket->Release();
  if (m_pEos) m_pEos->Release();
}

bool Pack::Counting() const {
  if (!Q_IsFLQoSEnabled()) return false;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  return mode == 0 || mode == 4;
}

void Pack::SetV4Para(int sampleRate, int channels) {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  m_info.nSize = 24;
  // Set afresh before the codec switch, which only adds FMT_OPT_WLEN; otherwise the bit would
  // outlive a change to a codec without it.
  m_info.cOptions = m_bFecTrailer ? kOptionsFec : kOptionsNoFec;
  m_info.cType = FMT_TYPE_AUD;
  const int ch = (st && st->captureChannels != 0) ? static_cast<int>(st->captureChannels) : channels;
  // A channel count that is not one (the refresh commands pass -1) keeps the last one.
  if (ch >= 1 && ch <= 255) m_info.cChannels = static_cast<uint8_t>(ch);
  // The engine's capture rate wins over the argument, which is how the refresh calls with -1 work:
  // a status rate of 16000 still gives index 2.
  const int rate = (st && st->captureRate != 0) ? static_cast<int>(st->captureRate) : sampleRate;
  switch (rate) {
    case 8000: m_info.cSampleRateIdx = 0; break;
    case 16000: m_info.cSampleRateIdx = 2; break;
    case 48000: m_info.cSampleRateIdx = 7; break;
    default:
      m_info.cSampleRateIdx = 0;
      LOGI("Pack::SetV4Para: nSampleRateIn=%d", rate);
      break;
  }
  switch (st ? static_cast<int>(st->codec) : 0) {
    case 4097: m_info.cCodec = 4; m_info.cOptions |= FMT_OPT_WLEN; break;
    case audiocodec::kCodecSpeex: m_info.cCodec = 0; break;
    case audiocodec::kCodecOpus: m_info.cCodec = 5; break;
    case 4104: m_info.cCodec = 7; break;
    case audiocodec::kCodecAac: m_info.cCodec = kAacCodecNumber; m_info.cOptions |= FMT_OPT_WLEN; break;
    case 4107: m_info.cCodec = 10; m_info.cOptions |= FMT_OPT_WLEN; break;
    case 4108: m_info.cCodec = 11; break;
    case 4109: m_info.cCodec = 12; break;
    default: break;  // no codec number: the last one stays
  }
  m_info.cFramesPerPacket = 1;
  // The end-of-spurt header shares rate, channels and codec with the voice packets and differs in
  // its options.
  m_eosInfo = m_info;
  m_eosInfo.cOptions = kEosOptions;
}

int Pack::BuildEosPacket() {
  if (!m_pEos || !m_pPacket || !m_pEos->Data()) return -1;
  m_eosInfo.nField1 = static_cast<uint32_t>(m_nMemberId);
  int len = 0;
  if (fmt_build_cmd_v4(&m_eosInfo, m_pEos->Data(), m_pEos->GetCapacity(), &len) != 0) return -1;
  m_pEos->SetLength(len);
  m_pEos->SetFlags(DBF_EOS);
  // The writer restarts with the new member id; a packet under construction keeps its frames.
  if (m_nFramesInPacket == 0) {
    m_info.nField1 = static_cast<uint32_t>(m_nMemberId);
    m_info.nField2 = m_uFrameSeq;
    fmt_enc_init_v4(&m_info, m_pPacket->Data(), m_pPacket->GetCapacity(), &m_enc);
  }
  return 0;
}

// Big-endian, placed behind the encoded data, so the packet length must be set before the call.
void Pack::AppendTimeTrailer(uint32_t value) {
  const uint8_t be[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  m_pPacket->AppendData(be, 4);
}

void Pack::ReportCaptureDelays() {
  const uint32_t now = platform::TickMs32();
  for (const DelayPair& p : m_delays) {
    // Unsigned arithmetic survives a wrap of the tick: captured at 0xFFFFFFF0, now 0x10 and a
    // delay of 40 give 32 + 40 = 72. Results of 1000 or more, including negative ones that
    // wrapped, are dropped.
    const uint32_t delay = static_cast<uint32_t>(p.delay) - p.captureTime + now;
    if (delay < 1000) EngineStatEx::GetInstance()->AddSentBytes(delay);
  }
  m_delays.clear();
}

void Pack::SendPacket(bool eos, uint32_t trailer) {
  int len = 0;
  fmt_enc_get_len(&m_enc, &len);  // a refused frame marks the status; the rest still goes
  const int frames = m_nFramesInPacket;
  // Cleared before the length check, so that after a failure too the next frame opens a new
  // packet.
  m_nFramesInPacket = 0;
  if (len <= 0 || m_pPacket->SetLength(len) != 0) {
    m_delays.clear();
    return;
  }
  // The sequence has already moved past the last frame: three frames begun at 10 have 10 in the
  // header and 13 here.
  m_pPacket->SetTs0(m_uFrameSeq);
  const bool aac = m_info.cCodec == kAacCodecNumber;
  // Zero means no trailer. A value of 5000 is written as 5000 for AAC and as 4980 for other
  // codecs.
  if (trailer != 0) AppendTimeTrailer(aac ? trailer : trailer - 20);
  const int sent = m_pPacket->Length();
  if (Counting()) {
    // Packets flushed by an end of spurt raise neither packet counter, though their frames still
    // count in m_nOut.
    if (!eos) ++(aac ? m_nAac : m_nMult);
    m_nOut += static_cast<uint32_t>(frames);
  }
  Output(kOutputData, 0, m_pPacket);
  ReportCaptureDelays();
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st && st->sendLength.enabled) {
    st->sendLength.total += sent;
    st->sendLength.packets += 1;
  }
}

int Pack::Process(CDatBuf* frame) {
  ++m_nCalls;
  if (!frame || !m_pPacket || !m_pEos) return 0;
  const bool count = Counting();
  if (frame->GetFlags() & DBF_EOS) {
    if (count) ++m_nEos;
    // The open packet must leave before the end marker, or its frames would arrive after the end
    // of their spurt.
    if (m_nFramesInPacket > 0) SendPacket(true, 0);
    m_pEos->SetTs0(m_uFrameSeq);
    // Added after the marker took its Ts0, so the gap shows only in the next spurt.
    m_uFrameSeq += kEosSequenceGap;
    Output(kOutputData, 0, m_pEos);
    return 0;
  }
  if (count) ++m_nIn;
  uint8_t* data = nullptr;
  int len = 0;
  frame->GetData(&data, &len);
  // In a packet of several frames, the trailer comes from the frame that closes it.
  const uint32_t trailer = (frame->GetFlags() & DBF_NETPKT) ? frame->GetTs1() : 0;
  if (m_delays.size() < kMaxDelayPairs) m_delays.push_back({frame->GetCaptureTime(), frame->GetDelay()});
  frame->CopyAttributes(m_pPacket);

  // Member id and sequence are fixed at opening; a new member id reaches the header with the next
  // packet.
  if (m_nFramesInPacket == 0) {
    m_info.nField1 = static_cast<uint32_t>(m_nMemberId);
    m_info.nField2 = m_uFrameSeq;
    EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
    const bool wide = st && st->captureRate == 48000;
    // At a rate other than 48000 the options are rebuilt from the FEC flag alone, replacing what
    // SetV4Para chose.
    m_info.cOptions = wide ? static_cast<uint8_t>(m_info.cOptions | FMT_OPT_WLEN)
                           : (m_bFecTrailer ? kOptionsFec : kOptionsNoFec);
    fmt_enc_init_v4(&m_info, m_pPacket->Data(), m_pPacket->GetCapacity(), &m_enc);
  }
  ++m_uFrameSeq;
  ++m_nFramesInPacket;

  if (!data || len <= 0) {
    if (count) ++m_nEmpty;
    // An empty frame uses a sequence number and a slot but never closes the packet. With three
    // frames per packet, two full frames and an empty one stay open, and the next full frame sends
    // at a count of four; hence the >= below.
    return 0;
  }
  if (fmt_enc_add_payload(&m_enc, data, len) != 0)
    NV_LOG_FIRST(20, NV_LOG_WARNING, "framework| Pack: frame of %d bytes left out of the packet", len);
  if (m_nFramesInPacket >= m_nFramesPerPacket || m_info.cCodec == kAacCodecNumber)
    SendPacket(false, trailer);
  return 0;
}

int Pack::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (cmd->cmdId == ENG_EVT_ENABLE_XOR_FEC)
    LOGI("Pack DoCmd FecEnable=%d,not reset value", cmd->param.bValue != 0 ? 1 : 0);
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    switch (cmd->cmdId) {
      case ENG_EVT_SET_FORMAT:
        SetV4Para(ReadInt(cmd->param.data.bytes), ReadInt(cmd->param.data.bytes + 4));
        break;
      case ENG_EVT_SET_MEMBER_ID:
        m_nMemberId = cmd->param.nValue;
        if (m_nHdrVersion == 4) {
          BuildEosPacket();
          SetV4Para(-1, -1);
        }
        break;
      case ENG_EVT_SET_PACKET_FRAMES:
        m_nFramesPerPacket = cmd->param.nValue;
        LOGI("Packet number = %d", m_nFramesPerPacket);
        break;
      case kCmdSetHeaderVersion:
        // The unsigned cast also refuses negative values: -1 becomes 4294967295. The command is
        // forwarded either way.
        if (static_cast<uint32_t>(cmd->param.nValue) <= 4) {
          m_nHdrVersion = cmd->param.nValue;
          if (m_nHdrVersion == 4) SetV4Para(-1, -1);
        }
        break;
      case ENG_EVT_SET_CODEC:
        SetV4Para(-1, -1);
        break;
      default:
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void Pack::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled()) return;
  // "out" in the text counts packets, whereas m_nOut, used for the idle test, counts frames.
  if (text && size > 0)
    std::snprintf(text, static_cast<size_t>(size), "empty:%u,aac:%u,mult:%u,eos:%u,in:%u,out:%u", m_nEmpty.Get(),
                  m_nAac.Get(), m_nMult.Get(), m_nEos.Get(), m_nIn.Get(), m_nAac.Get() + m_nMult.Get());
  if (calls) *calls = static_cast<int>(m_nCalls);
  // Idle and grade are taken before the counters are cleared below, so they cover the time since
  // the previous query.
  if (idle) *idle = m_nIn == 0 && m_nOut == 0;
  if (grade) *grade = GetResult();
  m_nEmpty = 0;
  m_nAac = 0;
  m_nMult = 0;
  m_nEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
