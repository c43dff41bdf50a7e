// The full-link QoS stage and stream reports: the stage tables of the audio path, the monitors
// registered under them, the engine threads' tick counts, the rooms' stream counters, and the
// "upstream" and "downstream" report sent at every report interval.
#include <cstdio>
#include <cstring>
#include <string>

#include "src/full_link_qos_collector.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

struct StageTables {
  std::string up[FullLinkQoSCollectorImp::kUpstreamStages];
  std::string down[FullLinkQoSCollectorImp::kDownstreamStages];
  std::map<std::string, int> index;

  StageTables() {
    int n = 0;
    for (const char* f : {"Cap-%d", "CapResample-%d"})
      for (int i = 1; i <= 4; ++i) up[n++] = Format(f, i);
    for (const char* s : {"KeyVoice", "PreProc", "CapMix", "Enc", "Pack", "Fec", "NetSink"}) up[n++] = s;
    n = 0;
    down[n++] = "NetSrc";
    down[n++] = "Dmx";
    for (const char* f : {"Fec-%d", "Unpack-%d", "JB-%d", "Dec-%d", "RndResample-%d", "PostProc-%d"})
      for (int i = 1; i <= 8; ++i) down[n++] = Format(f, i);
    down[n++] = "Mix";
    down[n++] = "Rnd";
    for (int i = 0; i < FullLinkQoSCollectorImp::kUpstreamStages; ++i) index[up[i]] = i;
    for (int i = 0; i < FullLinkQoSCollectorImp::kDownstreamStages; ++i) index[down[i]] = i;
    index["RoomOut"] = FullLinkQoSCollectorImp::kUpstreamStages;
    index["RoomIn"] = FullLinkQoSCollectorImp::kDownstreamStages;
  }
  static std::string Format(const char* format, int i) {
    char text[32];
    std::snprintf(text, sizeof text, format, i);
    return text;
  }
};

const StageTables& Tables() {
  static const StageTables* t = new StageTables();
  return *t;
}

}  // namespace

const char* FlqStageName(bool upstream, int index) {
  const StageTables& t = Tables();
  if (index < 0) return nullptr;
  if (upstream) return index < FullLinkQoSCollectorImp::kUpstreamStages ? t.up[index].c_str() : nullptr;
  return index < FullLinkQoSCollectorImp::kDownstreamStages ? t.down[index].c_str() : nullptr;
}

int FlqStageIndex(const std::string& name) {
  const StageTables& t = Tables();
  auto it = t.index.find(name);
  return it == t.index.end() ? -1 : it->second;
}

int FlqStreamGrade(uint32_t bad, uint32_t good, bool upstream) {
  const uint32_t threshold = upstream ? 3 : 30;
  if (bad <= threshold || static_cast<uint64_t>(good) > 2ull * bad) return 5;
  if (good > bad) return 4;
  if (good > 0) return 2;
  return 1;
}

void FullLinkQoSCollectorImp::RegistProc(int kind, IQoSMonitor* monitor, const char* stageName) {
  if (monitor == nullptr || stageName == nullptr) {
    LOGE("Full link QoS, register failed, param invalid");
    return;
  }
  const int index = FlqStageIndex(stageName);
  if (index < 0) {
    LOGE("Full link QoS, register failed, cannot find %s", stageName);
    return;
  }
  platform::CsLock lock(m_monitorLock);
  if (kind == 1) {
    if (index >= kUpstreamStages) {
      LOGE("Full link QoS, register failed, upstream index error, %d", index);
      return;
    }
    m_upMonitors[index] = monitor;
  } else if (kind == 2) {
    if (index >= kDownstreamStages) {
      LOGE("Full link QoS, register failed, downstream index error, %d", index);
      return;
    }
    m_downMonitors[index] = monitor;
  } else {
    LOGE("Full link QoS, register failed, stream type error");
  }
}

void FullLinkQoSCollectorImp::CountThreadTick(int kind) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  if (kind >= 1 && kind <= 3) ++m_threadTicks[kind - 1];
}

uint32_t FullLinkQoSCollectorImp::ThreadTicks(int kind) const {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  return kind >= 1 && kind <= 3 ? m_threadTicks[kind - 1] : 0;
}

size_t FullLinkQoSCollectorImp::StreamCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  return m_streams.size();
}

void FullLinkQoSCollectorImp::AddStreamStat(const char* streamName, int kind, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  if (streamName == nullptr || *streamName == 0) return;
  const std::string name(streamName, strnlen(streamName, kFlqTextChars));
  auto it = m_streams.find(name);
  if (it == m_streams.end()) {
    if (m_streams.size() >= static_cast<size_t>(kMaxStreams)) return;
    it = m_streams.emplace(name, std::unique_ptr<Stream>(new Stream())).first;
  }
  Stream& s = *it->second;
  switch (kind) {
    case 0: ++s.count0; break;
    case 1: ++s.downTotal; break;
    case 2: ++s.downBad; break;
    case 3: ++s.downCdn; break;
    case 4: ++s.downIgnore; break;
    case 5: ++s.downIn; break;
    case 6: s.loss.Add(value); break;
    case 101: ++s.upTotal; break;
    case 102: ++s.upBad; break;
    case 103: ++s.upHb; break;
    case 104: ++s.upIgnore; break;
    case 105: ++s.upOut; break;
    default: break;
  }
}

std::string FullLinkQoSCollectorImp::StreamsText(bool upstream) {
  std::string text;
  for (auto& entry : m_streams) {
    Stream& s = *entry.second;
    char counters[128];
    int grade;
    if (upstream) {
      std::snprintf(counters, sizeof counters, "total:%u bad:%u hb:%u ignore:%u out:%u", s.upTotal, s.upBad, s.upHb,
                    s.upIgnore, s.upOut);
      grade = FlqStreamGrade(s.upBad, s.upIgnore + s.upOut, true);
    } else {
      LossResult r;
      s.loss.Collect(&r);
      std::snprintf(counters, sizeof counters,
                    "sn_max:%u,sn_min:%u,sn_cnt:%u,dist:%u,%u,%u,%u$total:%u,bad:%u,cdn:%u,ignore:%u,in:%u", r.highest,
                    r.first, r.received, r.gaps1, r.gaps2, r.gaps3, r.gaps4, s.downTotal, s.downBad, s.downCdn,
                    s.downIgnore, s.downIn);
      grade = FlqStreamGrade(s.downBad, s.downIgnore + s.downIn, false);
    }
    const char* prefix = text.empty() ? (upstream ? "RoomOut:" : "RoomIn:") : ",";
    char item[256];
    std::snprintf(item, sizeof item, "%s%s$%s$%d", prefix, entry.first.c_str(), counters, grade);
    text += item;
  }
  return text;
}

FullLinkQoSCollectorImp::DirectionReport FullLinkQoSCollectorImp::BuildDirection(bool upstream) {
  DirectionReport r;
  auto add = [&r](const std::string& part) {
    if (part.empty()) return;
    r.text += part;
    r.text += '`';
  };
  if (!upstream) add(StreamsText(false));
  {
    platform::CsLock lock(m_monitorLock);
    const int count = upstream ? kUpstreamStages : kDownstreamStages;
    IQoSMonitor* const* monitors = upstream ? m_upMonitors : m_downMonitors;
    for (int i = 0; i < count; ++i) {
      IQoSMonitor* m = monitors[i];
      if (m == nullptr) continue;
      char stat[1024];
      stat[0] = 0;
      int grade = 0;
      int value = 0;
      bool skip = false;
      m->GetStat(stat, sizeof stat, &grade, &value, &skip);
      stat[sizeof stat - 1] = 0;
      if (grade == 0 || skip) continue;
      char entry[1500];
      std::snprintf(entry, sizeof entry, "%s$%s$%d$%d", FlqStageName(upstream, i), stat, value, grade);
      add(entry);
      if (grade < r.worstGrade) {
        r.worstGrade = grade;
        if (grade < 3) r.worstStage = i;
      }
    }
  }
  if (upstream) add(StreamsText(true));
  char ticks[96];
  std::snprintf(ticks, sizeof ticks, "thread-tick:cap:%u,rnd:%u,util:%u", m_threadTicks[0], m_threadTicks[1],
                m_threadTicks[2]);
  r.text += ticks;
  return r;
}

void FullLinkQoSCollectorImp::SendDirection(bool upstream, const DirectionReport& report, const std::string& roomName,
                                            uint64_t now) {
  const std::vector<size_t> pieces = FlqPieceLengths(report.text.size());
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::unique_ptr<Action> a = MakeAction();
    if (a == nullptr) {
      LOGE("Get Action instance failed");
      at += pieces[i];
      continue;
    }
    a->name = upstream ? "upstream" : "downstream";
    a->sequence = m_frameCounter++;
    a->reporter = std::to_string(i + 1) + "$" + std::to_string(pieces.size());
    a->index = m_tickCount;
    a->startTime = m_lastReportMs;
    a->endTime = now;
    a->hasStart = a->hasEnd = true;
    if (!roomName.empty()) {
      a->roomName = roomName;
      a->hasRoomName = true;
    }
    a->process = report.text.substr(at, pieces[i]);
    a->hasProcess = true;
    at += pieces[i];
    if (report.worstStage >= 0) {
      a->returnText = std::to_string(report.worstStage);
      a->hasReturn = true;
    }
    a->result = report.worstGrade;
    SendFirst(std::move(a));
  }
}

void FullLinkQoSCollectorImp::SendStageReports(uint64_t now) {
  if (!m_streams.empty() || m_joinedRooms() >= 1) {
    std::string roomName;
    for (auto& entry : m_streams) roomName += (roomName.empty() ? "" : "$") + entry.first;
    if (roomName.size() > kFlqTextChars) roomName.resize(kFlqTextChars);
    const DirectionReport up = BuildDirection(true);
    SendDirection(true, up, roomName, now);
    const DirectionReport down = BuildDirection(false);
    SendDirection(false, down, roomName, now);
  }
  m_threadTicks[0] = m_threadTicks[1] = m_threadTicks[2] = 0;
  m_streams.clear();
}

}  // namespace zorvan
