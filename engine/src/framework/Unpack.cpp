/*
 * Turns one received packet into a run of single-frame buffers that share the packet's block.
 * Process holds the packet, parses and checks its header, reads the optional time value, lets
 * CheckFormatChange bring the stream descriptor in line, and then loops over the frames. The
 * descriptor must be settled before that loop, since the frames sent carry it. Once the hold is
 * taken, each way out drops it again. The counters gathered on the way are written out and cleared
 * by GetStat.
 */
#include "engine/src/framework/Unpack.h"

#include <cstdio>
#include <cstring>

#include "engine/src/framework/recv_util.h"
#include "engine/src/framework/strm_type.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
// Packets with this flag are still unpacked, but count neither as in nor as out.
constexpr uint32_t kUncounted = DBF_EMPTY;
constexpr uint32_t kFrameFlags = 0x8C;
constexpr uint32_t kSyncFlags = 0x20008;
constexpr int kMinFrame = 7;

void LogDecodeError() { LOGI(" YxDec: Packet Decode Error\n"); }
void LogPacketTypeWarning() { LOGI(" YxDec: Packet type error\n"); }
void LogCodecIDError() { LOGI(" YxDec: Packet CodecID error\n"); }
void LogOutofMemoryError() { LOGI(" YxDec: Out of Memory\n"); }
void LogInternalError(const char* file, int line) { LOGI(" YxDec: Internal Error [%s] [#%d]\n", file, line); }

// End of the bytes that belong to the frame list and a possible time value: a packet with the
// FEC option carries the FEC block behind them (the full block, or the trailer material that
// the FEC unwrapper left); -1 when its end cannot be told, so no time value is read.
int PayloadEnd(const FmtFrame& frm) {
  const uint8_t* b = frm.buf;
  const int n = frm.nMaxLen;
  const bool fecOption = (frm.cVersion == 4 || frm.cVersion == 2) && (frm.cOptions & 0x01);
  if (!fecOption) return n;
  if (n < 5) return -1;
  const uint8_t last = b[n - 1];
  if (last == 0x08) {
    // The block's length is a little-endian word in front of the last byte: with n = 100 and a
    // length of 20 the payload ends at 100 - 20 - 3 = 77.
    int start = n - ReadLe16(b + n - 3) - 3;
    return start >= 1 ? start : -1;
  }
  if ((last & 15) == 2) return n - 5;
  if ((last & 15) == 4) {
    // The big-endian offset counts five bytes more than the payload: n = 50 with offset 45 gives
    // 40. An offset outside 5 to n - 5 would point out of the buffer, so it gives -1.
    int offset = ReadBe16(b + n - 4);
    return (offset >= 5 && offset <= n - 5) ? offset - 5 : -1;
  }
  return -1;
}
}  // namespace

// Each frame of a packet goes on in a buffer of its own: made now for the frames that wait in the
// jitter buffer, so that receiving allocates nothing later.
Unpack::Unpack() : TNode("Unpack") { ReserveBuffers(64); }

Unpack::~Unpack() {
  LeaveStages();
  ReleaseHold();
  if (m_pType) m_pType->Release();
}

void Unpack::ReleaseHold() {
  if (m_pHeld) m_pHeld->Release();
  m_pHeld = nullptr;
}

void Unpack::Count(QoSCount* counter) {
  if (QosCounting(this)) ++*counter;
}

// The sample rate matters for codec 9 alone, where only 48000 Hz stereo gets the higher figure.
int Unpack::BitrateFor(int codec, int channels, int sampleRate) {
  switch (codec) {
    case 0: return channels == 2 ? 63200 : 15000;
    case 1: return 40000;
    case 2: return 15000;
    case 5: return channels == 1 ? 18000 : 40000;
    case 7: return 23500;
    case 9: return (channels == 2 && sampleRate == 48000) ? 32000 : 24000;
    case 11: return 12000;
    case 12: return 4750;
    default: return 32000;
  }
}

uint32_t Unpack::ReadTimeTrailer(const FmtFrame& frm) {
  if (frm.status != 0 || !frm.ptr || !frm.buf) return 0;
  const bool lengths = frm.cVersion == 3 ? (frm.cOptions & 0x48) != 0 : (frm.cOptions & 0x40) != 0;
  if (!lengths) return 0;
  const bool wide = frm.cVersion == 3 ? (frm.cOptions & 0x08) != 0 : (frm.cOptions & 0x20) != 0;
  const int lenSize = wide ? 2 : 1;
  const int end = PayloadEnd(frm);
  int pos = static_cast<int>(frm.ptr - frm.buf);
  if (end < 0 || pos > end) return 0;
  // Steps over length-prefixed frames until six bytes or fewer remain, or until a length cannot
  // fit. With two-byte lengths and 64 bytes left, a length of 58 moves on by 60 and leaves 4,
  // which are then read as the time value.
  while (end - pos > 6) {
    int len = wide ? ReadBe16(frm.buf + pos) : frm.buf[pos];
    if (len < 1 || len > end - pos - lenSize) break;
    pos += lenSize + len;
  }
  return end - pos >= 4 ? ReadBe32(frm.buf + pos) : 0;
}

int Unpack::CheckFormatChange(const FmtFrame& frm) {
  // The three numbers describe the current descriptor, so a packet like the one before costs no
  // more than this test.
  if (m_pType && frm.cCodec == m_nCodec && frm.cChannels == m_nChannels && frm.cSampleRateIdx == m_nRateIdx) return 0;
  int codec = frm.cCodec;
  const int rate = fmt_sample_rate(frm.cSampleRateIdx);
  m_nBitrate = BitrateFor(codec, frm.cChannels, rate);
  m_nCodec = frm.cCodec;
  m_nChannels = frm.cChannels;
  m_nRateIdx = frm.cSampleRateIdx;
  if (m_pType) m_pType->Release();
  m_pType = nullptr;
  // An unknown codec gets a descriptor for codec 12, while m_nCodec keeps the number from the
  // packet. Later packets with that number therefore match the test above and log no new error.
  if (codec >= 13) {
    LogCodecIDError();
    codec = 12;
  }
  LOGI("[YxDec][ProcessInput] %.8X, codec: %d, samplerate: %d, ch: %d, bitrate: %d\n",
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), codec, rate, frm.cChannels, m_nBitrate);
  if (CParStrmType::CreateAudio(&m_pType, fmt_codec_id(codec), rate, frm.cChannels, 16, CParStrmType::kRefWord,
                                m_nBitrate) != kStrmOk) {
    m_pType = nullptr;
    // Forgetting the codec makes the next packet try again. The hold is dropped here because
    // Process returns at once on this failure.
    m_nCodec = -1;
    ReleaseHold();
    LogOutofMemoryError();
    return kFormatFailed;
  }
  return 0;
}

int Unpack::Process(CDatBuf* packet) {
  ++m_nCalls;
  if (!packet) return -1;
  // The new reference is taken before the old hold is dropped, so a packet that is already held
  // cannot reach zero in between.
  packet->AddRef();
  ReleaseHold();
  m_pHeld = packet;

  const uint32_t flags = packet->GetFlags();
  if (flags & DBF_EOS) {
    Count(&m_nQosEos);
    // From here on the packet lives on the caller's reference, which has to last through Output.
    ReleaseHold();
    Output(kOutputData, 0, packet);
    return 0;
  }
  const bool counted = !(flags & kUncounted);
  if (counted) Count(&m_nIn);
  uint8_t* data = nullptr;
  int len = 0;
  if (packet->GetData(&data, &len) != 0 || !data || len <= 0) {
    Count(&m_nQosBad);
    ReleaseHold();
    return 0;
  }
  FmtFrame frm;
  if (fmt_parse(data, len, &frm) != 0) {
    Count(&m_nQosBad);
    ReleaseHold();
    LogDecodeError();
    return 0;
  }
  if (!fmt_is_audio(&frm)) {
    Count(&m_nQosBad);
    LogPacketTypeWarning();
    ReleaseHold();
    return 0;
  }
  uint32_t timeValue = ReadTimeTrailer(frm);
  const uint32_t sender = packet->GetUid();
  if (--m_nCountdown <= 0) m_nCountdown = StatusWordOr(this, &EngineStatusWords::unpackCountdown, 8);
  if (flags & DBF_DMX) {
    Count(&m_nQosBad);
    ReleaseHold();
    return 0;
  }
  const uint32_t arrival = packet->GetTs1();
  // Version 4 carries the tick itself; other versions carry a time, where 200000 units make one
  // tick, so 1000000 units give tick 5.
  uint32_t tick = frm.cVersion == 4 ? frm.nField2 : static_cast<uint32_t>(fmt_time_units(&frm, frm.nField2) / 200000);
  if (CheckFormatChange(frm) != 0) {
    Count(&m_nQosBad);
    return kFormatFailed;
  }
  CDatBlk* block = nullptr;
  int offset = 0, blockLen = 0;
  packet->GetBlock(&block, &offset, &blockLen);
  if (!block) {
    Count(&m_nQosBad);
    LogInternalError(__FILE__, __LINE__);
    ReleaseHold();
    return 0;
  }
  const uint8_t* frame = nullptr;
  int frameLen = 0;
  int r = fmt_get_frame(&frm, &frame, &frameLen);
  bool first = true;
  while (r == 0) {
    if (frameLen < kMinFrame) {
      Count(&m_nQosDrop);
      NV_LOG_FIRST(10, NV_LOG_ERROR, "[info] %s %d %u len error!!!!\n", GetName(), GetId(), 0u);
    } else {
      CDatBuf* out = nullptr;
      if (GetBuf(&out) != 0 || !out) {
        NV_LOG_FIRST(10, NV_LOG_ERROR, "framework| Unpack no buffer for a frame");
        break;
      }
      // No bytes are copied: the frame is given as an offset into the packet's block, so the
      // parsed pointers have to lie within that block.
      out->SetBlock(block, static_cast<int>(frame - block->Data()), frameLen);
      out->SetStreamType(m_pType);
      out->SetTs0(tick);
      out->SetTs1(arrival);
      out->SetUid(sender);
      out->SetFlags(flags | kFrameFlags);
      out->SetVersion(frm.cVersion);
      // A time value takes the place of the arrival time: the first frame sent gets it as read,
      // and each further one 20 more.
      if (timeValue) {
        out->SetTs1(timeValue);
        out->AddFlags(kSyncFlags);
        timeValue += 20;
      }
      Count(&m_nQosFrame);
      // Counted once per packet, at its first frame sent, so that in and out both count packets.
      if (first && counted) Count(&m_nOut);
      first = false;
      Output(kOutputData, 0, out);
      out->Release();
    }
    // A frame dropped for its length still uses up its tick, so the others keep their place: from
    // tick 100, with the second of three frames too short, 100 and 102 go out.
    ++tick;
    r = fmt_get_frame(&frm, &frame, &frameLen);
  }
  // A positive result is the normal end of the list; only a negative one marks the packet as bad.
  if (r < 0) Count(&m_nQosBad);
  block->Release();
  ReleaseHold();
  return 0;
}

// Appends to what the text already holds, so it must come in terminated. While the full-link QoS
// is off nothing is written and no counter is cleared. Idle is worked out before the counters go
// back to zero.
void Unpack::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled() || !text || size < 1) return;
  int pos = static_cast<int>(std::strlen(text));
  if (pos < size) {
    std::snprintf(text + pos, size - pos, "bad:%u,drop:%u,frame:%u,eos:%u,in:%u,out:%u", m_nQosBad.Get(),
                  m_nQosDrop.Get(), m_nQosFrame.Get(), m_nQosEos.Get(), m_nIn.Get(), m_nOut.Get());
  }
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = !m_nIn && !m_nOut && !m_nQosEos && !m_nQosBad && !m_nQosFrame && !m_nQosDrop;
  if (grade) *grade = GetResult();
  m_nQosEos = 0;
  m_nQosBad = 0;
  m_nQosFrame = 0;
  m_nQosDrop = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
