/*
 * Brings PCM buffers to one target format in place, channels first and rate second. Process and
 * ConvertTo compare a buffer's own format pair with the target and call Convert only when they
 * differ. Both steps write into a shared scratch array and copy the result back, so the buffer's
 * capacity must hold the larger of the two results. The rate converter is made on first need and
 * kept until the target changes.
 */
#include "engine/src/framework/resample_prep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audiodsp/audio_util.h"
#include "audiodsp/dsp.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

CResamplePrep::CResamplePrep() : TNode(NodeName::kResamplePrep) {}

CResamplePrep::~CResamplePrep() {
  LeaveStages();
  ReleaseConverter();
}

void CResamplePrep::ReleaseConverter() {
  if (m_pConverter) m_pConverter->Release();
  m_pConverter = nullptr;
  m_scratch.clear();
  m_scratch.shrink_to_fit();
}

bool CResamplePrep::GrowScratch(size_t bytes) {
  // Rounds up to whole 16-bit samples: 1920 bytes need 960 samples, 1921 need 961.
  size_t samples = (bytes + 1) / 2;
  if (m_scratch.size() >= samples) return true;
  try {
    m_scratch.resize(samples);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CResamplePrep::SetTarget(int rate, int channels) {
  if (!IsValidPcmFormat(rate, channels)) {
    ++m_nInvalid;
    return false;
  }
  // Setting the same target again keeps the converter and with it the filter state of the running
  // stream.
  if (rate != m_nRate || channels != m_nChannels) {
    ReleaseConverter();
    m_nRate = rate;
    m_nChannels = channels;
  }
  return true;
}

int CResamplePrep::Convert(CDatBuf* buf, int rate, int channels) {
  if (!buf || channels == 0) return -1;
  if (!IsValidPcmFormat(rate, channels)) {
    ++m_nInvalid;
    return -1;
  }
  uint8_t* data = nullptr;
  int bytes = 0;
  if (buf->GetData(&data, &bytes) != 0 || !data) return -1;
  if (bytes == 0) {
    // An empty buffer needs no samples converted, only the target's label.
    buf->SetFormatPair(m_nRate, m_nChannels);
    return 0;
  }
  // Sizes of both steps first, so that a refusal leaves the buffer as it came.
  const int frames = bytes / (2 * channels);
  const int channelBytes = frames * 2 * m_nChannels;
  const int outFrames = static_cast<int>(static_cast<int64_t>(m_nRate) * frames / rate);
  const int outBytes = rate != m_nRate ? outFrames * 2 * m_nChannels : channelBytes;
  if (buf->GetCapacity() < std::max(channelBytes, outBytes)) return -1;

  int16_t* pcm = reinterpret_cast<int16_t*>(data);
  if (channels != m_nChannels) {
    audioutil::IAudioUtil* util = audioutil::GetAudioUtil();
    if (!util || !GrowScratch(static_cast<size_t>(channelBytes))) {
      ++m_nSetupFailures;
      return -1;
    }
    int got = channelBytes;
    if (util->ConvertChannels(pcm, channels, frames * 2 * channels, m_scratch.data(), &got, m_nChannels) != 0 ||
        got != channelBytes) {
      ++m_nConverterErrors;  // a channel pair the utility does not convert
      return -1;
    }
    std::memcpy(data, m_scratch.data(), static_cast<size_t>(got));
    buf->SetLength(got);
    // Names the intermediate format that the buffer holds between the two steps: the source rate
    // with the target's channels.
    buf->SetFormatPair(rate, m_nChannels);
  }
  if (rate != m_nRate) {
    const size_t scratchBytes = std::max<size_t>(PcmFrameBytes(m_nRate, m_nChannels), static_cast<size_t>(outBytes));
    if (!m_pConverter && audiodsp::CreateDsp(audiodsp::kDspResample, &m_pConverter) != 0) m_pConverter = nullptr;
    if (!m_pConverter || !GrowScratch(scratchBytes)) {
      ++m_nSetupFailures;
      return -1;
    }
    const int outSamples = outBytes / 2;
    // Goes in as the room in the scratch array, in samples, and comes back as the number written.
    int produced = static_cast<int>(m_scratch.size());
    int r = m_pConverter->Resample(pcm, rate, m_scratch.data(), m_nRate, frames * m_nChannels, m_nChannels, &produced);
    if (r != 0) {
      ++m_nConverterErrors;
      produced = 0;  // the converter wrote nothing usable: the frame goes on as silence
    }
    // The output length is fixed by the rate ratio, not by the converter: surplus samples are cut
    // and a shortfall is filled with zeros, so frames keep their duration.
    produced = std::clamp(produced, 0, outSamples);
    if (produced < outSamples) std::fill(m_scratch.begin() + produced, m_scratch.begin() + outSamples, 0);
    std::memcpy(data, m_scratch.data(), static_cast<size_t>(outBytes));
    buf->SetLength(outBytes);
  }
  buf->SetFormatPair(m_nRate, m_nChannels);
  ++m_nConverted;
  return 0;
}

int CResamplePrep::ConvertTo(CDatBuf* buf, int rate, int channels) {
  if (!buf) return -1;
  // A refused format leaves the former target in place, and the buffer is then converted to that
  // one.
  SetTarget(rate, channels);
  if (buf->GetSampleRate() != m_nRate || buf->GetChannels() != m_nChannels)
    Convert(buf, buf->GetSampleRate(), buf->GetChannels());
  return 0;
}

int CResamplePrep::Process(CDatBuf* buf) {
  if (!buf || !m_pCtx) return -1;
  const bool counting = StageCountingOn(m_pCtx);
  if (counting) ++m_nCalls;
  if (buf->GetFlags() & DBF_EOS) {
    if (counting) ++m_nEos;
    Output(kOutputData, 0, buf);
    return 0;
  }
  const bool empty = (buf->GetFlags() & DBF_EMPTY) != 0;
  if (counting && !empty) ++m_nIn;
  // The result is not checked: a buffer that could not be converted is still passed on, and the
  // error counters record the failure.
  if (buf->Length() > 0 && (buf->GetSampleRate() != m_nRate || buf->GetChannels() != m_nChannels))
    Convert(buf, buf->GetSampleRate(), buf->GetChannels());
  if (counting && !empty) ++m_nOut;
  Output(kOutputData, 0, buf);
  return 0;
}

int CResamplePrep::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    if (cmd->cmdId != ENG_EVT_SET_FORMAT) return -1;
    SetTarget(CmdDataInt(*cmd, 0), CmdDataInt(*cmd, 1));
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void CResamplePrep::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nEos == 0;
  std::snprintf(text, static_cast<size_t>(size), "eos:%u,in:%u,out:%u", m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  // The grade is read before the counters are cleared below; without a text buffer the early
  // return leaves them running.
  if (grade) *grade = GetResult();
  m_nEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
