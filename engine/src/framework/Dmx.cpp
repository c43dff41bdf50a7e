/*
 * Splits one packet stream into per-sender channel streams. Process parses a packet, looks up
 * whether its sender already holds a channel, lets AllocChannel find or bind one, records the
 * arrival gap and outputs the packet there. Activate and End keep the free count and the usage
 * times in step with the channel states, and an ended channel stays bound to its sender until
 * another sender needs it. CheckTimeout runs on data packets and on null input, so silence is
 * noticed only when Process is called. ReportChannelEvent and GetStat turn the collected numbers
 * into text.
 */
#include "engine/src/framework/Dmx.h"

#include <cstdio>
#include <cstring>

#include "engine/src/format/format.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_util.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

Dmx::Dmx() : TNode("Dmx") { ResetStatistics(); }

Dmx::~Dmx() {
  LeaveStages();
  for (Channel& c : m_channels) {
    if (c.held) c.held->Release();
  }
}

// Marks all channels as free in the count without touching their states, so the two agree only if
// the channels are free as well; ResetChannels clears them before calling this.
void Dmx::ResetStatistics() {
  platform::CsLock lock(m_lock);
  m_nParseFailures = m_nAllocFailures = m_nTakeovers = m_nTimeouts = 0;
  std::memset(m_hist, 0, sizeof m_hist);
  std::memset(m_usageMs, 0, sizeof m_usageMs);
  m_nFreeChannels = kChannels;
  m_lastUsageChange = platform::TickMs32();
  m_bChangePending = false;
  m_nStreams = 0;
  m_nQosBad = m_nQosEosNoChannel = 0;
  ResetCounters();
}

void Dmx::ResetChannels() {
  for (Channel& c : m_channels) {
    // The assignment below overwrites the pointer with null, so the channel's reference has to be
    // given up first or the buffer would leak.
    if (c.held) c.held->Release();
    const bool disabled = c.disabled;
    c = Channel();
    c.disabled = disabled;
  }
  std::memset(m_lastArrival, 0, sizeof m_lastArrival);
  std::memset(m_lastJitterReport, 0, sizeof m_lastJitterReport);
  std::memset(m_intervalReset, 0, sizeof m_intervalReset);
  m_lastDataTime = 0;
  ResetStatistics();
}

// An ended channel still counts as the sender's, so a sender that resumes is not taken for a new
// one. Gives -1 when no channel is bound to it.
int Dmx::FindChannel(uint32_t sender) const {
  for (int i = 0; i < kChannels; ++i) {
    if (m_channels[i].state != kFree && m_channels[i].memberId == sender) return i;
  }
  return -1;
}

// Books the time since the last change to the old number of channels in use, so it must run before
// m_nFreeChannels changes. With 5 of 7 channels free, a change at 9000 after one at 8000 adds 1000
// to m_usageMs[2]. Zero and seven in use are not booked; seven would also lie past the array's
// last index, 6.
void Dmx::AccountUsage(uint32_t now) {
  int inUse = kChannels - m_nFreeChannels;
  if (inUse >= 1 && inUse <= 6) m_usageMs[inUse] += now - m_lastUsageChange;
  m_lastUsageChange = now;
}

void Dmx::Activate(int ch, uint32_t now) {
  AccountUsage(now);
  if (m_nFreeChannels > 0) --m_nFreeChannels;
  m_channels[ch].state = kActive;
}

void Dmx::End(int ch, uint32_t now) {
  AccountUsage(now);
  if (m_nFreeChannels < kChannels) ++m_nFreeChannels;
  m_channels[ch].state = kEnded;
}

// Prefers the sender's own channel, then a free one, then an ended one, and last the
// longest-silent active one. An end packet can end its sender's channel but never binds a new one.
// Gives -1 when nothing can be had.
int Dmx::AllocChannel(uint32_t sender, bool eos, uint32_t now) {
  int firstFree = -1, firstEnded = -1, oldest = -1;
  for (int i = 0; i < kChannels; ++i) {
    Channel& c = m_channels[i];
    // A free channel belongs to nobody, whatever its member id field says.
    if (c.state != kFree && c.memberId == sender) {
      if (eos && c.state != kEnded) End(i, now);
      if (!eos && c.state == kEnded) Activate(i, now);
      return i;
    }
    if (c.state == kFree && firstFree < 0) firstFree = i;
    if (c.state == kEnded && firstEnded < 0) firstEnded = i;
    // The signed difference keeps the order right when the 32-bit millisecond clock wraps between
    // two packets.
    if (c.state == kActive &&
        (oldest < 0 || static_cast<int32_t>(c.lastPacketTime - m_channels[oldest].lastPacketTime) < 0)) {
      oldest = i;
    }
  }
  if (eos) return -1;
  int take = firstFree >= 0 ? firstFree : firstEnded;
  if (take >= 0) {
    Activate(take, now);
    m_channels[take].memberId = sender;
    return take;
  }
  uint32_t idleLimit = static_cast<uint32_t>(StatusWordOr(this, &EngineStatusWords::channelTakeoverMs, kDefaultIdleMs));
  // A takeover swaps one active sender for another, so the number in use stays the same and
  // Activate is not called. At the default limit a channel silent for exactly 1000 ms is kept, and
  // one silent for 1001 ms is taken.
  if (oldest >= 0 && static_cast<uint32_t>(now - m_channels[oldest].lastPacketTime) > idleLimit) {
    m_channels[oldest].state = kActive;
    m_channels[oldest].memberId = sender;
    ++m_nTakeovers;
    return oldest;
  }
  ++m_nAllocFailures;
  NV_LOG_FIRST(100, NV_LOG_ERROR, "not have enough channel to allocate!\r\n");
  return -1;
}

void Dmx::CheckTimeout(uint32_t now) {
  uint32_t limit = static_cast<uint32_t>(StatusWordOr(this, &EngineStatusWords::channelReleaseMs, kDefaultTimeoutMs));
  for (int i = 0; i < kChannels; ++i) {
    Channel& c = m_channels[i];
    if (c.state != kActive || static_cast<uint32_t>(now - c.lastPacketTime) <= limit) continue;
    ++m_nTimeouts;
    // End changes only the state; the member id survives it, and SendEos needs that id to label
    // the end packet.
    End(i, now);
    SendEos(i);
  }
}

void Dmx::SendEos(int ch) {
  CDatBuf* eos = nullptr;
  if (GetBuf(&eos) != 0 || !eos) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "framework| Dmx no buffer for the end of channel %d", ch);
    return;
  }
  eos->SetFlags(DBF_EOS);
  eos->SetLength(0);
  eos->SetUid(m_channels[ch].memberId);
  Output(kOutputData, ch, eos);
  eos->Release();
}

void Dmx::RecordInterval(int ch, uint32_t interval) {
  Channel& c = m_channels[ch];
  if (c.ringReset) {
    c.ringStart = c.ringNext = c.ringCount = 0;
    c.ringReset = false;
  }
  c.ring[c.ringNext] = interval;
  c.ringNext = (c.ringNext + 1) % kRingSize;
  ++c.ringCount;
  if (c.ringCount >= kRingSize) {
    c.ringCount = kRingSize;
    c.ringStart = (c.ringNext + 1) % kRingSize;
  }
}

void Dmx::BuildIntervalText(int ch, int count, char* out, int size) const {
  const Channel& c = m_channels[ch];
  int n = c.ringCount < count ? c.ringCount : count;
  int pos = 0;
  out[0] = '\0';
  // Walks from the oldest wanted entry to the newest, adding kRingSize so the index cannot go
  // negative: with ringNext 2 and k 3 it reads entry 1023. The 12 spare bytes hold a comma, ten
  // digits and the terminator, so no number is cut.
  for (int k = n; k >= 1 && pos < size - 12; --k) {
    int idx = (c.ringNext - k + kRingSize) % kRingSize;
    pos += std::snprintf(out + pos, size - pos, k == n ? "%u" : ",%u", c.ring[idx]);
  }
}

// Measures the gap since the channel's previous packet. For a newly bound sender the gap would
// span someone else's packets, so a nominal 40 is stored and the histogram is left alone.
void Dmx::NoteArrival(int ch, bool isNew, const CDatBuf* buf) {
  uint32_t now = platform::TickMs32();
  m_bChangePending = true;
  m_lastDataTime = now;
  uint32_t interval = 40;
  if (isNew) {
    m_lastArrival[ch] = now;
  } else {
    if (m_intervalReset[ch]) {
      m_lastArrival[ch] = now;
      m_intervalReset[ch] = false;
    }
    interval = m_lastArrival[ch] ? now - m_lastArrival[ch] : 40;
    m_lastArrival[ch] = now;
    // A gap of 130 falls in bin 3 (130 / 40), one of 1250 in bin 18 (15 + 650 / 200). The largest
    // values below each limit, 599 and 2999, give bins 14 and 26, leaving the last bin to longer
    // gaps.
    if (interval < 600) {
      ++m_hist[interval / 40];
    } else if (interval < 3000) {
      ++m_hist[15 + (interval - 600) / 200];
    } else {
      ++m_hist[kHistBins - 1];
    }
    Ctx* ctx = GetCtx();
    if (interval > 280) {
      // A single long gap is only remembered; the report needs another within 1000 ms on the same
      // channel. The current gap joins the ring at the end of this method, so the reported list
      // stops at the one before it.
      if (ctx && m_lastJitterReport[ch] && now - m_lastJitterReport[ch] < 1000) {
        char text[2400];
        BuildIntervalText(ch, 200, text, sizeof text);
        ctx->ReportError(4004, text, 20, 35);
      }
      m_lastJitterReport[ch] = now;
    }
    if (interval > 300 && ctx) {
      const uint8_t* e = buf->GetExtension();
      char text[80];
      std::snprintf(text, sizeof text, "%d#%d#%d#%d#%d", e[0], e[1], e[2], e[3], static_cast<int>(interval));
      ctx->ReportError(4003, text, 20, 35);
    }
  }
  RecordInterval(ch, interval);
}

int Dmx::Process(CDatBuf* buf) {
  if (!buf) {
    CheckTimeout(platform::TickMs32());
    return -1;
  }
  {
    platform::CsLock lock(m_lock);  // the QoS report reads the counters on its own thread
    ++m_nCalls;
  }
  CountPacket(0, -1, kCountIn);

  uint8_t* data = nullptr;
  int len = 0;
  FmtFrame frm;
  if (buf->GetData(&data, &len) != 0 || len < 1 || fmt_parse(data, len, &frm) != 0) {
    CountPacket(0, -1, kCountBad);
    ++m_nParseFailures;
    return 0;
  }
  bool eos = fmt_is_eos(&frm);
  if (eos) CountPacket(0, -1, kCountEos);

  uint32_t sender = frm.nField1;
  if (sender == 0 && (buf->GetFlags() & DBF_FROMNET)) buf->GetSenderInfo(&sender, nullptr, nullptr);
  buf->SetUid(sender);

  // Has to precede AllocChannel, which may bind the sender; afterwards a new sender would look
  // like a known one.
  int found = FindChannel(sender);
  int ch = AllocChannel(sender, eos, buf->GetTs1());
  if (ch < 0) {
    if (eos && found >= 0) {
      m_intervalReset[found] = true;
      m_channels[found].ringReset = true;
    }
    CountPacket(0, -1, kCountBad);
    return 0;
  }

  if (buf->GetExtensionLength() > 0) {
    NoteArrival(ch, found < 0, buf);
  } else {
    // Without an extension there is no measured arrival, so the ring gets the nominal gap and the
    // histogram stays unchanged.
    RecordInterval(ch, 40);
  }

  if (eos) {
    buf->SetFlags(DBF_EOS);
    CountPacket(sender, ch, kCountEos);
    Output(kOutputData, ch, buf);
    return 0;
  }

  Channel& c = m_channels[ch];
  // The new reference is taken before the old one is dropped, so a buffer that is already the held
  // one cannot be freed in between.
  buf->AddRef();
  if (c.held) c.held->Release();
  c.held = buf;
  // Must be set before CheckTimeout runs: a channel just bound or revived still carries its old
  // packet time and could be ended at once.
  c.lastPacketTime = buf->GetTs1();
  CheckTimeout(buf->GetTs1());
  if (c.disabled) buf->AddFlags(DBF_DMX);
  CountPacket(sender, ch, kCountData);
  Output(kOutputData, ch, buf);
  return 0;
}

int Dmx::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, NodeName::kDmx) == 0) {
    if (cmd->cmdId != ENG_EVT_ENABLE_RENDER) return -1;
    TraceKey key;
    const bool enable = CmdSwitch(*cmd, &key);
    LOGI("[info] audcap enableDmx %d, tracename:%s, traceid:%u\n", enable ? 1 : 0, key.name, key.id);
    // Disabling is obeyed only in mode 0, enabling in any mode. A disabled channel still passes
    // its packets on, marked with DBF_DMX by Process.
    if (NodeMode(this) == 0 || enable) {
      for (Channel& c : m_channels) c.disabled = !enable;
    }
  }
  for (int i = 0; i < 4; ++i) Output(kOutputCmd, i, buf);
  return 0;
}

// Writes the histogram, the times for 1 to 6 channels in use and four failure counters, joined by
// '&'. NoteArrival sets the pending flag, so at least one packet with an extension must have
// arrived since the last report.
void Dmx::ReportChannelEvent() {
  if (!m_bChangePending) return;
  char text[1024];
  int pos = 0;
  const uint32_t* groups[] = {m_hist, m_usageMs + 1};
  const int sizes[] = {kHistBins, 6};
  for (int g = 0; g < 2; ++g) {
    for (int i = 0; i < sizes[g]; ++i) {
      pos += std::snprintf(text + pos, sizeof text - pos, pos ? "&%u" : "%u", groups[g][i]);
    }
  }
  const uint32_t tail[] = {m_nParseFailures, m_nAllocFailures, m_nTakeovers, m_nTimeouts};
  for (uint32_t v : tail) pos += std::snprintf(text + pos, sizeof text - pos, "&%u", v);
  if (Ctx* ctx = GetCtx()) ctx->ReportError(4005, text, 20, 35);
  m_bChangePending = false;
}

void Dmx::CountPacket(uint32_t sender, int ch, CountKind kind) {
  if (!QosCounting(this)) return;
  platform::CsLock lock(m_lock);
  if (ch < 0) {
    if (kind == kCountEos) {
      ++m_nQosEosNoChannel;
      // Process has already counted this packet as input, so taking it back leaves end packets out
      // of the "in" figure.
      m_nIn.TakeBack();
    } else if (kind == kCountBad) {
      ++m_nQosBad;
    } else if (kind == kCountIn) {
      ++m_nIn;
    }
    return;
  }
  char key[24];
  // The key joins sender and one-based channel number, as in "1234_3" for channel index 2, so a
  // sender that moves to another channel gets a separate entry.
  std::snprintf(key, sizeof key, "%u_%d", sender, ch + 1);
  for (int i = 0; i < m_nStreams; ++i) {
    if (std::strcmp(m_streams[i].key, key) != 0) continue;
    if (kind == kCountEos) {
      ++m_streams[i].eos;
    } else if (kind == kCountData) {
      ++m_streams[i].data;
      ++m_nOut;
    }
    return;
  }
  if (m_nStreams < kMaxStreamKeys) {
    StreamCount& s = m_streams[m_nStreams++];
    std::memcpy(s.key, key, sizeof key);
    s.eos = s.data = 0;
  }
}

void Dmx::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled() || !text || size < 1) return;
  platform::CsLock lock(m_lock);
  int pos = static_cast<int>(std::strlen(text));
  // snprintf returns the length it wanted, not what it wrote, so pos can pass size after a cut;
  // the test stops the loop before size - pos turns negative.
  for (int i = 0; i < m_nStreams && pos < size; ++i) {
    pos += std::snprintf(text + pos, size - pos, "%sid:%s,eos:%u,data:%u", i ? " " : "", m_streams[i].key,
                         m_streams[i].eos, m_streams[i].data);
  }
  if (pos < size) {
    std::snprintf(text + pos, size - pos, "$eos:%u,bad:%u,in:%u,out:%u", m_nQosEosNoChannel, m_nQosBad, m_nIn.Get(),
                  m_nOut.Get());
  }
  if (calls) *calls = static_cast<int>(m_nCalls);
  // Read before the counters are cleared below, since each report covers only the time since the
  // previous one.
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nStreams == 0;
  if (grade) *grade = GetResult();
  m_nQosBad = m_nQosEosNoChannel = 0;
  m_nStreams = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
