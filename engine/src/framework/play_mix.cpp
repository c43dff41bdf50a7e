#include "engine/src/framework/play_mix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audiodsp/audio_util.h"
#include "audiodsp/dsp.h"
#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

const int16_t kZeros[CPlayMix::kSlotBytes / 2] = {};

}  // namespace

CPlayMix::CPlayMix() : TNode(NodeName::kPlayMix) {
  BufAlloc::Init(kSlotBytes);
  m_bgm.Init(kMusicRingBytes);
}

CPlayMix::~CPlayMix() {
  LeaveStages();
  for (Channel& c : m_ch)
    if (c.converter) c.converter->Release();
}

bool CPlayMix::Counting() const { return StageCountingOn(m_pCtx); }

int CPlayMix::ChannelBytes(int i) const { return i >= 0 && i < kChannels ? m_ch[i].ring.Available() : -1; }

void CPlayMix::EmptyChannelRings() {
  for (Channel& c : m_ch) c.ring.Clear();
}

void CPlayMix::SetMixerFormat(int rate, int channels) {
  m_nLastSampleRate = m_nSampleRate;
  m_nLastChannels = m_nChannels;
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_nFrameBytes = PcmFrameBytes(rate, channels);
}

void CPlayMix::Reset() {
  m_nSampleRate = 16000;
  m_nChannels = 1;
  m_nLastSampleRate = 0;
  m_nLastChannels = 0;
  m_nConversions = 0;
  m_nFrameBytes = 640;
  for (Channel& c : m_ch) {
    c.ring.Clear();
    c.hasData = false;
    c.silenceFilled = false;
    c.lastRate = 0;
    if (c.converter) c.converter->Release();
    c.converter = nullptr;  // a new stream starts with fresh filter state
  }
  m_uFillMarker = 0;
  m_bFirstFrame = true;
}

bool CPlayMix::IsNeedFillData() {
  if (m_nCurJbIndex < 0 || m_nCurJbIndex >= kChannels) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "\nCPlayMix::IsNeedFillData status error, m_nCurJbIndex=%d", m_nCurJbIndex);
    return false;
  }
  return m_ch[m_nCurJbIndex].ring.Available() < m_nFrameBytes;
}

int CPlayMix::WriteBgm(const void* data, int bytes) {
  if (!data || bytes <= 0) return -1;
  std::lock_guard<std::mutex> g(m_bgmLock);
  return m_bgm.Write(data, bytes) == 1 ? 0 : -2;
}

int CPlayMix::GetBgmBytes() {
  std::lock_guard<std::mutex> g(m_bgmLock);
  return m_bgm.Count();
}

void CPlayMix::FillSilence(uint32_t flags) {
  if (m_nCurJbIndex < 0 || m_nCurJbIndex >= kChannels) return;
  Channel& c = m_ch[m_nCurJbIndex];
  if (!c.hasData && !(flags & (DBF_SILENCE | DBF_JB_FILLING))) return;
  if (c.ring.Available() < m_nFrameBytes) c.ring.Write(kZeros, m_nFrameBytes);
  if (flags == DBF_SILENCE) m_uFillMarker |= 1;
  c.silenceFilled = true;
}

int CPlayMix::Resample(const CDatBuf* buf, int channel) {
  ++m_nConversions;
  const int rate = buf->GetSampleRate(), channels = buf->GetChannels();
  if (!IsValidPcmFormat(rate, channels) || !buf->Data()) return -1;
  audioutil::IAudioUtil* util = audioutil::GetAudioUtil();
  const int frames = buf->Length() / (2 * channels);
  const int mixedBytes = frames * 2 * m_nChannels;
  const int outFrames = static_cast<int>(static_cast<int64_t>(m_nSampleRate) * frames / rate);
  const int outBytes = outFrames * 2 * m_nChannels;
  if (!util || mixedBytes > static_cast<int>(sizeof(m_channelScratch)) || outBytes > static_cast<int>(sizeof(m_convert)))
    return -1;
  const int16_t* src = reinterpret_cast<const int16_t*>(buf->Data());
  if (channels != m_nChannels) {
    int got = mixedBytes;
    if (util->ConvertChannels(src, channels, frames * 2 * channels, m_channelScratch, &got, m_nChannels) != 0 ||
        got != mixedBytes)
      return -1;
    src = m_channelScratch;
  }
  if (rate == m_nSampleRate) {
    std::memmove(m_convert, src, static_cast<size_t>(mixedBytes));
    return mixedBytes;
  }
  audiodsp::IDsp*& conv = m_ch[channel].converter;
  if (!conv && audiodsp::CreateDsp(audiodsp::kDspResample, &conv) != 0) conv = nullptr;
  if (!conv) return -1;
  int produced = static_cast<int>(sizeof(m_convert) / 2);
  if (conv->Resample(src, rate, m_convert, m_nSampleRate, frames * m_nChannels, m_nChannels, &produced) != 0) return -1;
  produced = std::clamp(produced, 0, outBytes / 2);
  std::fill(m_convert + produced, m_convert + outBytes / 2, 0);
  return outBytes;
}

int CPlayMix::Process(CDatBuf* buf) {
  const bool counting = Counting();
  if (counting) ++m_nCalls;
  if (!buf) {
    FillSilence(DBF_EMPTY);
    return -1;
  }
  if (!audioutil::GetAudioUtil()) return -1;
  if (m_nCurJbIndex < 0 || m_nCurJbIndex >= kChannels) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "CPlayMix::Process channel %d out of range", m_nCurJbIndex);
    return -1;
  }
  const uint32_t flags = buf->GetFlags();
  if (buf->Length() == 0 || !buf->Data()) {
    if (!(flags & DBF_NOTNEED)) FillSilence(flags);
    return 0;
  }
  if (flags & DBF_EOS) return 0;
  if (counting && !(flags & DBF_EMPTY)) ++m_nIn;

  int rate = buf->GetSampleRate(), channels = buf->GetChannels();
  if (!IsValidPcmFormat(rate, channels) || PcmFrameBytes(rate, channels) > kSlotBytes) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "CPlayMix::Process format not mixed rate=%d channels=%d", rate, channels);
    return 0;
  }
  if (m_nSampleRate <= 0 || m_nChannels <= 0) {
    SetMixerFormat(rate, channels);
    LOGI("CPlayMix::Process set m_nSampleRate=%d m_nChannels=%d m_nLastSampleRate=%d m_nLastChannels=%d", m_nSampleRate,
         m_nChannels, m_nLastSampleRate, m_nLastChannels);
  }
  Channel& c = m_ch[m_nCurJbIndex];
  const uint8_t* data = buf->Data();
  int bytes = buf->Length();
  if (rate != m_nSampleRate || channels != m_nChannels) {
    if (m_nSampleRate > rate || rate == 16000) {
      // The mixer keeps the higher rate; this stream is brought to it.
      bytes = Resample(buf, m_nCurJbIndex);
      m_nLastSampleRate = rate;
      m_nLastChannels = channels;
      NV_LOG_FIRST(20, NV_LOG_INFO,
                   "CPlayMix::Process resample set m_nSampleRate=%d m_nChannels=%d m_nLastSampleRate=%d "
                   "m_nLastChannels=%d",
                   m_nSampleRate, m_nChannels, m_nLastSampleRate, m_nLastChannels);
      if (bytes < 0) {
        NV_LOG_FIRST(20, NV_LOG_ERROR, "CPlayMix::Process cannot convert %d Hz %d ch, frame dropped", rate, channels);
        return 0;
      }
      data = reinterpret_cast<const uint8_t*>(m_convert);
    } else {
      EmptyChannelRings();
      SetMixerFormat(rate, channels);
      LOGI("CPlayMix::Process set m_nSampleRate=%d m_nChannels=%d m_nLastSampleRate=%d m_nLastChannels=%d",
           m_nSampleRate, m_nChannels, m_nLastSampleRate, m_nLastChannels);
    }
  } else {
    m_nConversions = 0;
  }
  c.lastRate = rate;
  c.ring.Write(data, std::min(bytes, kChannelRingBytes));  // what does not fit is dropped
  c.hasData = true;
  m_uFillMarker |= 1;
  // A stream in the mixer's own format with another frame length sets the mixed frame length.
  if (bytes != m_nFrameBytes && bytes > 0 && rate >= m_nSampleRate && bytes <= kSlotBytes &&
      bytes % (2 * m_nChannels) == 0)
    m_nFrameBytes = bytes;
  return 0;
}

void CPlayMix::MixEnd() {
  if (m_nSampleRate <= 0 || m_nFrameBytes <= 0) return;
  audioutil::IAudioUtil* util = audioutil::GetAudioUtil();
  if (!util) return;
  const bool counting = Counting();
  const bool music = IsBgmPlaying();
  // Every whole frame any channel holds is mixed: a channel with only part of a frame waits for
  // the rest and holds nobody back.
  int frames = 0;
  bool stalledPart = false;  // part of a frame left by a stream that sent nothing this tick
  for (const Channel& c : m_ch) {
    const int avail = c.ring.Available();
    frames = std::max(frames, avail / m_nFrameBytes);
    stalledPart = stalledPart || (avail > 0 && avail < m_nFrameBytes && !c.hasData);
  }
  if (frames == 0 && stalledPart) frames = 1;
  if (frames == 0 && music && m_pRender && m_pRender->IsNeedFillData()) frames = 1;

  const int samples = m_nFrameBytes / 2;
  for (int f = 0; f < frames; ++f) {
    CDatBuf* out = nullptr;
    if (GetBuf(&out) != 0 || !out) break;
    out->SetLength(0);
    int16_t* slots[kChannels];
    int map[kChannels];
    int k = 0, silenced = 0;
    for (int i = 0; i < kChannels; ++i) {
      Channel& c = m_ch[i];
      const int avail = c.ring.Available();
      int take = 0;
      if (avail >= m_nFrameBytes)
        take = m_nFrameBytes;
      else if (avail > 0 && f == 0 && !c.hasData)
        take = avail;  // the last part of a stream that stopped: played zero-padded
      if (take == 0) continue;
      if (take < m_nFrameBytes) std::memset(m_slots[k], 0, static_cast<size_t>(m_nFrameBytes));
      c.ring.Read(m_slots[k], take);
      slots[k] = m_slots[k];
      map[k] = i;
      if (c.silenceFilled) ++silenced;
      if (counting) ++m_nMix;
      ++k;
    }
    out->SetLength(m_nFrameBytes);
    int16_t* pcm = reinterpret_cast<int16_t*>(out->Data());
    std::memset(pcm, 0, static_cast<size_t>(m_nFrameBytes));
    if (counting) m_nSilence += static_cast<uint32_t>(silenced);
    EngineStatEx::GetInstance()->AddMixTime(k - silenced);
    if (k == 1) {
      std::memcpy(pcm, slots[0], static_cast<size_t>(m_nFrameBytes));
    } else if (k == 0) {
      out->SetFlags(DBF_EMPTY);
    } else if (!m_bTmwMix) {
      util->DownmixByEnergy(slots, pcm, k, samples);
    } else {
      util->SetChannelMap(map, k);
      util->Downmix(slots, pcm, k, samples, m_nSampleRate);
    }
    out->SetFormatPair(m_nSampleRate, m_nChannels);
    bool produce = k >= 1;
    if (music) {
      int got = 0;
      {
        std::lock_guard<std::mutex> g(m_bgmLock);
        if (m_bgm.Count() > 0) got = m_bgm.Read(m_music, m_nFrameBytes);
      }
      if (got > 0) {
        produce = true;
        m_uFillMarker |= 1;
        std::memset(reinterpret_cast<uint8_t*>(m_music) + got, 0, static_cast<size_t>(m_nFrameBytes - got));
        util->MixInto(pcm, m_music, m_nFrameBytes);
      }
    }
    if (produce) {
      uint32_t outFlags = m_uFillMarker ? static_cast<uint32_t>(DBF_TSO) : 0u;
      if (m_bFirstFrame) {
        outFlags |= DBF_FIRST;
        m_bFirstFrame = false;
      }
      out->SetFlags(outFlags);
      if (counting) ++m_nOut;
      m_uFillMarker = 0;
      Output(kOutputData, 0, out);
    }
    out->Release();
  }
  for (Channel& c : m_ch) {
    c.silenceFilled = false;
    c.hasData = false;
  }
  if (m_nConversions >= 81 && m_nSampleRate != 16000) {
    EmptyChannelRings();
    SetMixerFormat(16000, 1);
    LOGI("CPlayMix::MixEnd set m_nSampleRate=%d m_nChannels=%d m_nLastSampleRate=%d m_nLastChannels=%d", m_nSampleRate,
         m_nChannels, m_nLastSampleRate, m_nLastChannels);
    m_nConversions = 0;
  }
}

int CPlayMix::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    switch (cmd->cmdId) {
      case ENG_EVT_ENABLE_RENDER: {
        TraceKey key;
        bool enable = CmdSwitch(*cmd, &key);
        LOGI("[info] audcap enableMix %d, tracename:%s, traceid:%u\n", enable ? 1 : 0, key.name, key.id);
        if (enable != m_bLastEnable && IsBgmPlaying()) {
          std::lock_guard<std::mutex> g(m_bgmLock);
          m_bgm.Clear();
        }
        m_bLastEnable = enable;
        if (key.name[0] != '\0') Q_SubReturn(&key, "EventAudMix", 0, 5, "%s", enable ? "enable" : "disable");
        break;
      }
      case ENG_EVT_ENABLE_MIX_CHAT:
        break;
      case ENG_EVT_SET_TMW_MIX:
        m_bTmwMix = cmd->param.bValue != 0;
        LOGI("CPlayMix::MixEnd set m_bTmwMix=%d", m_bTmwMix ? 1 : 0);
        break;
      default:
        break;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void CPlayMix::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  uint32_t mixed = m_nMix >= m_nSilence ? m_nMix - m_nSilence : m_nMix;
  if (idle) *idle = m_nIn == 0 && mixed == 0;
  std::snprintf(text, static_cast<size_t>(size), "mix:%u,silence:%u,in:%u,out:%u", mixed, m_nSilence.Get(), m_nIn.Get(),
                m_nOut.Get());
  if (grade) *grade = GetResult();
  m_nMix = 0;
  m_nSilence = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
