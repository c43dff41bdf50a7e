// CEngine: the setters (one engine command each, with the status mirror written after the post),
// the operations that combine several setters (codec, audio format, loopback, mode preset,
// voice-effects presets) and the device configuration record.
#include <cstring>
#include <cwchar>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/libinterface/engine_object.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

using NodeName::kAudCap;
using NodeName::kAudRnd;
using NodeName::kMicDataProcess;

const char* TrueFalse(bool v) { return v ? "true" : "false"; }

// Wide text to UTF-8 (the platform's narrow encoding); false when it does not fit `size` bytes
// with its terminator or holds an invalid character.
bool WideToNarrow(const wchar_t* in, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](unsigned c) {
    if (n + 1 >= size) return false;
    out[n++] = static_cast<char>(c);
    return true;
  };
  for (; *in; ++in) {
    uint32_t c = static_cast<uint32_t>(*in);
    bool ok;
    if (c < 0x80) {
      ok = put(c);
    } else if (c < 0x800) {
      ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c < 0xE000) return false;
      ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
           put(0x80 | (c & 0x3F));
    } else {
      return false;
    }
    if (!ok) return false;
  }
  out[n] = '\0';
  return true;
}

}  // namespace

// ---- one-message setters that mirror a status byte ----

#define NV_BOOL_MIRROR(Name, q, to, cmd, field)                                        \
  int CEngine::Name(bool on) {                                                         \
    LOGI("time=%u, CEngine::" #Name " %d\n", platform::TickMs32(), on);                \
    if (PostBool(q, to, cmd, on) != 0) return -1;                                      \
    m_status.field = on;                                                               \
    LOGI("framework| CEngine(%p)." #Name ". Set to %s.", static_cast<void*>(this), TrueFalse(on)); \
    return 0;                                                                          \
  }

NV_BOOL_MIRROR(EnableNS, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_NS, nsOn)
NV_BOOL_MIRROR(EnableVAD, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_VAD, vadOn)
NV_BOOL_MIRROR(EnablePitchVAD, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_PITCH_VAD, pitchVadOn)
NV_BOOL_MIRROR(EnableAGC, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_AGC, agcOn)
NV_BOOL_MIRROR(EnablePreAGC, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_PRE_AGC, preAgcOn)
NV_BOOL_MIRROR(EnableAgcSwitch, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_AGC_SWITCH, agcSwitchOn)
NV_BOOL_MIRROR(EnableHwlCtl, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_HWL_CTL, hwlCtlOn)
NV_BOOL_MIRROR(EnableHwlCtlPro, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_HWL_CTL_PRO, hwlCtlOn)
NV_BOOL_MIRROR(EnableHighFilter, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_HIGH_FILTER, highFilterOn)
NV_BOOL_MIRROR(EnableRnnVad, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_RNNVAD, vadOn)
#undef NV_BOOL_MIRROR

int CEngine::EnableAEC(bool on) {
  LOGI("time=%u, CEngine::EnableAEC %d\n", platform::TickMs32(), on);
  if (PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_AEC, on) != 0) {
    LOGE("EnableAEC pBuf is NULL");
    return -1;
  }
  m_status.aecOn = on;
  LOGI("framework| CEngine(%p).EnableAEC. Set to %s.", static_cast<void*>(this), TrueFalse(on));
  return 0;
}

// ---- one-message setters without a mirror ----

#define NV_BOOL_SETTER(Name, q, to, cmd)                        \
  int CEngine::Name(bool on) {                                  \
    LOGI("CEngine::" #Name " .. %d.\n", on);                    \
    return PostBool(q, to, cmd, on);                            \
  }
#define NV_INT64_SETTER(Name, q, to, cmd)                       \
  int CEngine::Name(int v) {                                    \
    LOGI("CEngine::" #Name " .. %d.\n", v);                     \
    return PostInt64(q, to, cmd, v);                            \
  }

NV_BOOL_SETTER(EnableLumochatMode, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_LUMOCHAT_MODE)
NV_BOOL_SETTER(EnableLumochatHw, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_LUMOCHAT_HW)
NV_BOOL_SETTER(EnableLumochatAec, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_LUMOCHAT_AEC)
NV_BOOL_SETTER(EnableLumochatAgc, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_LUMOCHAT_AGC)
NV_BOOL_SETTER(EnableLumochatNs, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_LUMOCHAT_NS)
NV_BOOL_SETTER(EnableWwiseMicLevel, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_MIC_LEVEL)
NV_BOOL_SETTER(EnableWwiseMicPeak, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_MIC_PEAK)
NV_INT64_SETTER(SetWwiseMicHoldTime, kQueueCapture, kMicDataProcess, ENG_EVT_SET_MIC_HOLD_TIME)
NV_INT64_SETTER(SetAecModeChat, kQueueCapture, kMicDataProcess, ENG_EVT_SET_AEC_MODE_CHAT)
NV_INT64_SETTER(SetNsModeChat, kQueueCapture, kMicDataProcess, ENG_EVT_SET_NS_MODE_CHAT)
NV_INT64_SETTER(SetAgcTarget, kQueueCapture, kMicDataProcess, ENG_EVT_SET_AGC_TARGET)
NV_INT64_SETTER(SetAgcCompress, kQueueCapture, kMicDataProcess, ENG_EVT_SET_AGC_COMPRESS)
NV_INT64_SETTER(SetAgcTargetLumochat, kQueueCapture, kMicDataProcess, ENG_EVT_SET_AGC_TARGET_LUMOCHAT)
NV_INT64_SETTER(SetAgcCompressLumochat, kQueueCapture, kMicDataProcess, ENG_EVT_SET_AGC_COMPRESS_LUMOCHAT)
NV_INT64_SETTER(SetVadLevel, kQueueCapture, kMicDataProcess, ENG_EVT_SET_VAD_LEVEL)
NV_INT64_SETTER(SetNsLevel, kQueueCapture, kMicDataProcess, ENG_EVT_SET_NS_LEVEL)
NV_INT64_SETTER(SetVadSilenceWnd, kQueueCapture, kMicDataProcess, ENG_EVT_SET_VADSILENCEWND)
NV_INT64_SETTER(SetTransientNoiseLevel, kQueueCapture, kMicDataProcess, ENG_EVT_SET_TRANSIENT_LEVEL)
NV_INT64_SETTER(SetPitchVadLevel, kQueueCapture, kMicDataProcess, ENG_EVT_SET_PITCH_VAD_LEVEL)
NV_INT64_SETTER(SetRnnVadMode, kQueueCapture, kMicDataProcess, ENG_EVT_SET_RNN_VAD_MODE)
NV_BOOL_SETTER(EnableCapReverb, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_REVERB)
NV_INT64_SETTER(SetCapReverbMode, kQueueCapture, kMicDataProcess, ENG_EVT_SET_REVERB_MODE)
NV_BOOL_SETTER(EnableChangeVoice, kQueueCapture, kMicDataProcess, ENG_EVT_ENABLE_CHANGE_VOICE)
NV_INT64_SETTER(SetVoicePitch, kQueueCapture, kMicDataProcess, ENG_EVT_SET_VOICE_PITCH)
NV_INT64_SETTER(SetVoiceTempo, kQueueCapture, kMicDataProcess, ENG_EVT_SET_VOICE_TEMPO)
NV_BOOL_SETTER(EnableMicDectect, kQueueCapture, kAudCap, ENG_EVT_ENABLE_MIC_DETECT)
NV_BOOL_SETTER(EnableCallBack, kQueueCapture, kAudCap, ENG_EVT_ENABLE_CALLBACK)
NV_BOOL_SETTER(EnableCivilVoice, kQueueCapture, NodeName::kAudioKeyVoice, ENG_EVT_ENABLE_CIVIL_VOICE)
NV_BOOL_SETTER(EnableKeyFilter, kQueueCapture, NodeName::kAudioKeyVoice, ENG_EVT_ENABLE_KEY_FILTER)
NV_INT64_SETTER(SetCivilTotalTime, kQueueCapture, NodeName::kAutoEnc, ENG_EVT_SET_CIVIL_TOTAL_TIME)
NV_INT64_SETTER(SetCivilPreTime, kQueueCapture, NodeName::kAutoEnc, ENG_EVT_SET_CIVIL_PRE_TIME)
NV_BOOL_SETTER(EnableCodecVbr, kQueueCapture, NodeName::kAutoEnc, ENG_EVT_ENABLE_CODEC_VBR)
NV_BOOL_SETTER(EnableRestartResume, kQueueCapture, NodeName::kThreadCapture, ENG_EVT_ENABLE_RESTART_RESUME)
NV_BOOL_SETTER(EnableReverb, kQueueRender, kAudRnd, ENG_EVT_ENABLE_REVERB)
NV_INT64_SETTER(SetReverbMode, kQueueRender, kAudRnd, ENG_EVT_SET_REVERB_MODE)
NV_BOOL_SETTER(EnablePostAlg, kQueueRender, NodeName::kPostProcess, ENG_EVT_ENABLE_POST_ALG)
NV_INT64_SETTER(SetNsVadMode, kQueueRender, NodeName::kPostProcess, ENG_EVT_SET_NS_VAD_MODE)
NV_BOOL_SETTER(SetWwiseFlag, kQueueRender, kAudRnd, ENG_EVT_SET_WWISE_FLAG)
NV_BOOL_SETTER(EnableWwiseAgc, kQueueRender, kAudRnd, ENG_EVT_ENABLE_WWISE_AGC)
NV_INT64_SETTER(SetWwiseAgcLevel, kQueueRender, kAudRnd, ENG_EVT_SET_WWISE_AGC_LEVEL)
#undef NV_BOOL_SETTER
#undef NV_INT64_SETTER

int CEngine::SetHeadSetState(int state) {
  LOGI("CEngine::SetHeadSetState .. %d.\n", state);
  return PostBool(kQueueCapture, kAudCap, ENG_EVT_SET_HEADSET_STATE, state != 0);
}

int CEngine::SetBluetoothState(int state) {
  LOGI("CEngine::SetBluetoothState .. %d.\n", state);
  return PostBool(kQueueCapture, kAudCap, ENG_EVT_SET_BLUETOOTH_STATE, state != 0);
}

int CEngine::EnableBlueCap(bool on) {
  LOGI("CEngine::EnableBlueCap  %d", on);
  const int32_t word48 = m_deviceConfig.words[48];
  if (word48 != -1) on = word48 != 0;
  return PostBool(kQueueCapture, kAudCap, ENG_EVT_ENABLE_BLUE_CAP, on);
}

int CEngine::EnableBluetoothConfig(bool on) {
  LOGI("CEngine::set config blue %d,\n", on);
  return EnableBlueCap(on);
}

int CEngine::EnableIOSNewDevice() { return PostInt(kQueueCapture, kAudCap, ENG_EVT_NEW_DEVICE, 0); }

int CEngine::EnableIosDeviceRestart(int v) {
  LOGI("CEngine::EnableIosDeviceRestart .. %d.\n", v);
  return PostBool(kQueueRender, NodeName::kThreadRender, ENG_EVT_ENABLE_DEVICE_RESTART, v != 0);
}

int CEngine::SetCapDeviceApi(int v) {
  LOGI("CEngine::old api = %d,new = %d.\n", m_deviceConfig.words[1], v);
  return PostInt64(kQueueRender, NodeName::kThreadRender, ENG_EVT_SET_CAP_DEVICE_API, v);
}

int CEngine::ResetRndAgc() { return PostBool(kQueueRender, kAudRnd, ENG_EVT_RESET_RND_AGC, true); }

int CEngine::SetRndCallback(void* callback) {
  LOGI("mirsel CEngine::Invoke InvokCmd_SetRndCallBack");
  return PostPtr(kQueueRender, NodeName::kAutoDec, ENG_EVT_SET_RND_NOTIFY, callback);
}

int CEngine::StopPlayFile() { return PostInt2(kQueueRender, NodeName::kJitterEx, ENG_EVT_STOP_PLAY_FILE, 0, 0); }

int CEngine::SetJitterDelay(int defaultMs, int minimumMs, int maximumMs) {
  LOGI("CEngine::SetJitterDelay %d %d %d", defaultMs, minimumMs, maximumMs);
  const int32_t rec[3] = {minimumMs, defaultMs, maximumMs};
  return PostData(kQueueRender, NodeName::kJitterEx, ENG_EVT_SET_JITTER_DELAY, rec, sizeof rec);
}

int CEngine::ResetJitter() { return PostBool(kQueueRender, NodeName::kJitterEx, ENG_EVT_RESET_JB_STAT, false); }

// ---- setters to two nodes ----

int CEngine::EnableMixChat(bool on) {
  LOGI("CEngine::EnableMixChat .. %d.\n", on);
  int a = PostBool(kQueueRender, NodeName::kPlayMix, ENG_EVT_ENABLE_MIX_CHAT, on);
  int b = PostBool(kQueueRender, kAudRnd, ENG_EVT_ENABLE_MIX_CHAT, on);
  return (a | b) ? -1 : 0;
}

int CEngine::SetTmwMixEnable(bool on) {
  LOGI("CEngine::SetTmwMixEnable .. %d.\n", on);
  int a = PostBool(kQueueRender, NodeName::kPlayMix, ENG_EVT_SET_TMW_MIX, on);
  int b = PostBool(kQueueRender, kAudRnd, ENG_EVT_SET_TMW_MIX, on);
  return (a | b) ? -1 : 0;
}

int CEngine::EnablePostProcess(bool on) {
  LOGI("CEngine::EnablePostProcess .. %d.\n", on);
  int a = PostBool(kQueueRender, NodeName::kPostProcess, ENG_EVT_ENABLE_POST_PROCESS, on);
  int b = PostBool(kQueueRender, kAudRnd, ENG_EVT_ENABLE_POST_PROCESS, on);
  return (a | b) ? -1 : 0;
}

int CEngine::ResetProcessing() {
  int a = PostInt2(kQueueCapture, kMicDataProcess, ENG_EVT_RELEASE_EFFECTS, 0, 0);
  int b = PostInt2(kQueueRender, kAudRnd, ENG_EVT_RELEASE_EFFECTS, 0, 0);
  return (a | b) ? -1 : 0;
}

int CEngine::RestartCaptureDevice() { return PostInt2(kQueueCapture, kAudCap, ENG_EVT_RESTART_CAPTURE, 0, 0); }
int CEngine::RestartRenderDevice() { return PostInt2(kQueueRender, kAudRnd, ENG_EVT_RESTART_RENDER, 0, 0); }

// ---- setters with their own status rules ----

int CEngine::SetBitRate(int bitsPerSecond, int) {
  LOGI("time=%u, CEngine::SetBitRate %d\n", platform::TickMs32(), bitsPerSecond);
  if (PostInt64(kQueueCapture, NodeName::kAutoEnc, ENG_EVT_SET_BITRATE, bitsPerSecond) != 0) return -1;
  m_status.bitrate = bitsPerSecond;
  LOGI("framework| CEngine(%p).SetBitRate. Set to %d.", static_cast<void*>(this), bitsPerSecond);
  return 0;
}

int CEngine::SetPacketSpan(int milliseconds) {
  const int frames = milliseconds / 20;
  LOGI("CEngine::SetPacketSpan %d ms, %d frames", milliseconds, frames);
  m_status.packetFrames = frames;
  return PostInt2(kQueueCapture, NodeName::kPack, ENG_EVT_SET_PACKET_FRAMES, frames, 0);
}

int CEngine::SetMemberId(int memberId) {
  LOGI("CEngine::SetMemberId %d", memberId);
  m_status.ownMemberId = memberId;
  int r = PostInt2(kQueueCapture, NodeName::kPack, ENG_EVT_SET_MEMBER_ID, memberId, 0);
  r |= PostInt2(kQueueCapture, NodeName::kCapMix, ENG_EVT_SET_MEMBER_ID, memberId, 0);
  r |= PostInt2(kQueueCapture, NodeName::kAutoEnc, ENG_EVT_SET_MEMBER_ID, memberId, 0);
  return r ? -1 : 0;
}

int CEngine::EnableLoopRender(bool on) {
  LOGI("CEngine::EnableLoopRender %d", on);
  if (PostBool(kQueueCapture, NodeName::kNetSink, ENG_EVT_ENABLE_LOOP_RENDER, on) != 0) return -1;
  m_status.loopRenderOn = on;
  m_status.testMode = 1;
  return 0;
}

int CEngine::SetHookRecPath(const wchar_t* path) {
  if (!path) return -1;
  char narrow[260];
  if (!WideToNarrow(path, narrow, sizeof narrow)) {
    LOGE("CEngine::SetHookRecPath path refused (longer than 259 bytes or not a valid text)");
    return -1;
  }
  int n = static_cast<int>(std::strlen(narrow));
  LOGI("CEngine::SetHookRecPath %s", narrow);
  if (n == 0) return -1;
  return PostData(kQueueCapture, NodeName::kAudCapHookRec, ENG_EVT_HOOK_REC_PATH, narrow, n);
}

int CEngine::SetCapFormat(int rate, int channels) {
  LOGI("CEngine::SetCapFormat %d %d", rate, channels);
  const int32_t fmt[2] = {rate, channels};
  if (PostData(kQueueCapture, kAudCap, ENG_EVT_SET_FORMAT, fmt, sizeof fmt) != 0) return -1;
  m_status.captureRate = rate;
  m_status.captureChannels = channels;
  return 0;
}

int CEngine::SetRndFormat(int rate, int channels) {
  LOGI("CEngine::SetRndFormat %d %d", rate, channels);
  m_status.renderRate = rate;
  m_status.renderChannels = channels;
  const int32_t fmt[2] = {rate, channels};
  PostData(kQueueCapture, NodeName::kResamplePrep, ENG_EVT_SET_FORMAT, fmt, sizeof fmt);
  PostData(kQueueRender, kAudRnd, ENG_EVT_SET_FORMAT, fmt, sizeof fmt);
  PostData(kQueueCapture, NodeName::kPack, ENG_EVT_SET_FORMAT, fmt, sizeof fmt);
  return 0;
}

int CEngine::SetMicProcessFlag(int value) {
  if (PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_SET_MIC_PROCESS, value != 0) != 0) return -1;
  m_status.micProcessFlag = value;
  return 0;
}

int CEngine::SetMicBoost(float boost) {
  if (PostData(kQueueCapture, kMicDataProcess, ENG_EVT_SET_MIC_BOOST, &boost, sizeof boost) != 0) return -1;
  m_status.micBoost = boost;
  return 0;
}

int CEngine::SetSpeakerVolume(int volume) {
  if (volume < 0) return -1;
  if (PostInt64(kQueueRender, kAudRnd, ENG_EVT_SET_VOLUME, volume) != 0) return -1;
  m_status.speakerVolume = volume;
  m_ctx.SetRenderVolume(volume);
  return 0;
}

// The encoder and the packer always change together: every buffer is taken before anything is
// posted, so a missing buffer leaves both as they were.
int CEngine::SetCodec(int codec, int) {
  LOGI("[info] CEngine::SetCodec %d\n", codec);
  const bool hookRec = m_status.hookRecOn != 0;
  const int n = hookRec ? 3 : 2;
  CDatBuf* bufs[3] = {};
  for (int i = 0; i < n; ++i) {
    if (TakeBuffer(&bufs[i]) != 0 || !bufs[i]) {
      static const char* const kNames[3] = {"pBuf", "pBufPack", "pBufAudHookRec"};
      LOGE("SetCodec %s is NULL", kNames[i]);
      bufs[i] = nullptr;
      ReleaseBuffers(bufs, i);
      return -1;
    }
  }
  const int32_t sign = codec < 0 ? -1 : 0;
  BuildCmdInt2(bufs[0], ENG_EVT_SET_CODEC, NodeName::kEngine, 0, NodeName::kAutoEnc, 0, codec, sign);
  Deliver(kQueueCapture, bufs[0]);
  m_status.codec = codec;
  BuildCmdInt2(bufs[1], ENG_EVT_SET_CODEC, NodeName::kEngine, 0, NodeName::kPack, 0, codec, sign);
  Deliver(kQueueCapture, bufs[1]);
  if (hookRec) {
    BuildCmdBool(bufs[2], ENG_EVT_HOOK_REC_SWITCH, NodeName::kEngine, 0, NodeName::kAudCapHookRec, 0, 1);
    Deliver(kQueueCapture, bufs[2]);
  }
  return 0;
}

// Every node of the capture, render and post-processing chains gets the new format, or none
// does: the buffers are all taken first.
int CEngine::SetAudioFormat(int rate, int channels) {
  LOGD("[info] CEngine::SetAudioFormat %d %d\n", rate, channels);
  struct Target {
    EngineQueue q;
    const char* to;
    int toId;
  };
  Target targets[14] = {
      {kQueueCapture, kAudCap, 0},         {kQueueCapture, NodeName::kResamplePrep, 0},
      {kQueueRender, kAudRnd, 0},          {kQueueCapture, kMicDataProcess, 0},
      {kQueueCapture, NodeName::kPack, 0},
  };
  int n = 5;
  for (int id = 0; id < 8; ++id) targets[n++] = {kQueueRender, NodeName::kPostProcess, id};
  if (m_bBgmMode) targets[n++] = {kQueueCapture, NodeName::kAudCapPlayBgm, 0};

  CDatBuf* bufs[14] = {};
  for (int i = 0; i < n; ++i) {
    if (TakeBuffer(&bufs[i]) != 0 || !bufs[i]) {
      const char* name = i == 0 ? "pBufCap" : i == 4 ? "pBufPack" : i == 13 ? "pBufBGM" : "pBuf";
      LOGE("SetAudioFormat %s is NULL", name);
      bufs[i] = nullptr;
      ReleaseBuffers(bufs, i);
      return -1;
    }
  }
  if (rate < 40000 && m_status.syncVideo) m_status.syncVideo = 0;
  LOGI("framework| CEngine.SetAudioFormat. Set to %dHz, %dChannel(s)", rate, channels);
  m_status.captureChannels = channels;
  m_status.renderChannels = channels;
  m_status.captureRate = rate;
  m_status.renderRate = rate;
  const int32_t fmt[2] = {rate, channels};
  for (int i = 0; i < n; ++i) {
    const int cmd = i == 13 ? ENG_EVT_BGM_DATA : ENG_EVT_SET_FORMAT;
    BuildCmdData(bufs[i], cmd, NodeName::kEngine, 0, targets[i].to, targets[i].toId, fmt, sizeof fmt);
    Deliver(targets[i].q, bufs[i]);
  }
  return 0;
}

int CEngine::EnableLoopback(bool on) {
  m_status.capMixOn = on;
  if (!m_bLoopbackOn && !on) return 0;
  m_bLoopbackOn = on;
  const bool hookRec = m_bHookRecMode;
  const int cmd = hookRec ? ENG_EVT_ENABLE_HOOK_REC : ENG_EVT_ENABLE_LOOPBACK;
  const char* to = hookRec ? NodeName::kAudCapHookRec : NodeName::kAudCapLoopBack;
  CDeviceManager* dm = GetDeviceManager();
  int r;
  if (on) {
    int vad = EnableVAD(false);
    if (m_bLoopbackViaNode) {
      if (hookRec)
        m_status.hookRecOn = 1;
      else
        m_status.loopbackNodeOn = 1;
      r = PostBool(kQueueCapture, to, cmd, true);
    } else {
      r = dm->EnableStereoMix(true) == 0 ? 0 : -1;
      m_status.stereoMixOn = 1;
    }
    if (r != 0 && vad != 0) return -1;
    return 0;
  }
  m_bHookRecMode = false;
  if (m_bLoopbackViaNode) {
    r = PostBool(kQueueCapture, to, cmd, false);
    m_bLoopbackViaNode = false;
  } else {
    r = dm->EnableStereoMix(false) == 0 ? 0 : -1;
  }
  m_status.hookRecOn = 0;
  m_status.loopbackNodeOn = 0;
  m_status.stereoMixOn = 0;
  return r;
}

// ---- presets ----

int CEngine::SetVoiceEffectsMode(int mode) {
  const int32_t speechMode = m_status.mode;
  if (speechMode == 3 || speechMode == 5) {
    LOGI("CEngine::  Change Voice with RSTT ");
    m_nVoiceEffectsMode = mode;
    return PostInt64(kQueueCapture, NodeName::kAutoEnc, ENG_EVT_ENABLE_CHANGE_VOICE, mode);
  }
  LOGI("CEngine:: SetVoiceEffectsMode %d.", mode);
  // Reverb mode (-1: reverb off), pitch and tempo of modes 0..8; 9 and above switch both off.
  struct Effect {
    int reverb, pitch, tempo;
  };
  static const Effect kEffects[9] = {{4, 0, 0},    {5, 0, 0},   {-1, -10, -30}, {5, -9, -10}, {-1, 9, 0},
                                     {-1, -9, 0},  {-1, -3, -30}, {-1, 4, 0},   {-1, 7, 30}};
  const unsigned m = static_cast<unsigned>(mode);
  int ok = 0, failed = 0;
  auto step = [&](int r) { (r == 0 ? ok : failed)++; };
  if (m >= 9) {
    step(EnableCapReverb(false));
    step(EnableChangeVoice(false));
  } else if (m <= 1) {  // reverb only
    step(EnableChangeVoice(false));
    step(EnableCapReverb(true));
    step(SetCapReverbMode(kEffects[m].reverb));
  } else {
    const Effect& e = kEffects[m];
    if (e.reverb >= 0) {
      step(EnableCapReverb(true));
      step(SetCapReverbMode(e.reverb));
    } else {
      step(EnableCapReverb(false));
    }
    step(EnableChangeVoice(true));
    step(SetVoicePitch(e.pitch));
    step(SetVoiceTempo(e.tempo));
  }
  m_nVoiceEffectsMode = mode;
  return (failed && !ok) ? -1 : 0;
}

int CEngine::ApplyModePreset(int m) {
  m_status.mode = m;
  int ok = 0, failed = 0;
  auto step = [&](int r) { (r == 0 ? ok : failed)++; };
  step(SetAudioFormat(16000, 1));
  if (m == 1 || m == 2 || m == 3 || m == 5) {
    step(EnableAEC(false));
    step(EnableVAD(false));
    step(EnableNS(false));
    step(EnableAGC(false));
    step(EnableLumochatMode(false));
    step(EnableHwlCtl(false));
    if (m == 3 || m_bKeyVoiceOn) {
      step(SetCodec(4102, 1));
      step(SetBitRate(24000, 1));
    } else {
      step(SetCodec(4098, 1));
      step(SetBitRate(23800, 1));
    }
    step(EnableCodecVbr(false));
  } else {
    step(EnableAEC(true));
    step(EnableVAD(true));
    step(EnableNS(true));
    step(EnableAGC(true));
    step(EnableLumochatMode(false));
    step(SetCodec(4102, 1));
    const int32_t forced = m_nBitrateOverride;
    step(SetBitRate(forced != 0 ? forced : m_nRealTimeBitrate.load(), 1));
    step(PostBool(kQueueCapture, kAudCap, ENG_EVT_CAP_SWITCH_5042, false));
    step(EnableCodecVbr(true));
  }
  step(PostInt64(kQueueCapture, kMicDataProcess, ENG_EVT_SET_TRANSIENT_MODE, m));
  step(ResetProcessing());
  step(SetVoiceEffectsMode(m_nVoiceEffectsMode));
  step(ResetRndAgc());
  return (failed && !ok) ? -1 : 0;
}

// ---- device configuration record ----

int CEngine::SetConfigData(Audio3AConfig* record) {
  LOGD("CEngine::Set Device Config...\n");
  if (!record) return 0;
  int32_t* w = record->words;
  // The capture interface type: the caller's word is forced to 0; a change of the stored type is
  // applied only while the capture thread allows it.
  w[1] = 0;
  int32_t apiType = w[1];
  bool applyApi = false;
  const int32_t stored = m_deviceConfig.words[1];
  if (m_bInitialised && apiType != stored) {
    if (m_graph->IsCaptureDeviceFlagSet())
      apiType = stored;
    else
      applyApi = true;
  }
  for (int i = 0; i < kAudio3AConfigWords; ++i) Store3AWord(&m_deviceConfig, i, i == 1 ? apiType : w[i]);
  const int32_t* c = m_deviceConfig.words;
  LOGI("Wwise : %d", c[49]);
  if (applyApi) SetCapDeviceApi(c[1]);

  auto set = [](int32_t v) { return v != -1; };
  auto zeroOne = [](int32_t v) { return v == 0 || v == 1; };
  if (zeroOne(c[16])) EnableLumochatMode(c[16] != 0);
  if (zeroOne(c[17])) EnableLumochatAec(c[17] != 0);
  if (zeroOne(c[18])) EnableLumochatNs(c[18] != 0);
  if (zeroOne(c[19])) EnableLumochatAgc(c[19] != 0);
  switch (c[20]) {
    case 0:
      EnableMixChat(false);
      SetTmwMixEnable(false);
      break;
    case 1:
      EnableMixChat(true);
      SetTmwMixEnable(false);
      break;
    case 2:
      EnableMixChat(false);
      SetTmwMixEnable(true);
      break;
    default:
      break;
  }
  if (set(c[22])) SetAecModeChat(c[22]);
  if (set(c[23])) SetNsModeChat(c[23]);
  if (set(c[24])) SetAgcTargetLumochat(c[24]);
  if (set(c[25])) SetAgcCompressLumochat(c[25]);
  if (set(c[26])) EnableAGC(c[26] != 0);
  if (set(c[27])) EnableVAD(c[27] != 0);
  if (set(c[28])) EnableNS(c[28] != 0);
  if (set(c[29])) EnableHwlCtl(c[29] != 0);
  if (set(c[30])) EnableHwlCtlPro(c[30] != 0);
  if (set(c[31])) EnablePreAGC(c[31] != 0);
  if (set(c[32])) EnableAgcSwitch(c[32] != 0);
  // Word 33 names a reserved operation without effect.
  if (set(c[35])) EnableMicDectect(c[35] != 0);
  if (set(c[9])) SetVadLevel(c[9]);
  if (set(c[10])) SetNsLevel(c[10]);
  if (set(c[38])) SetTransientNoiseLevel(c[38]);
  if (set(c[37])) SetVadSilenceWnd(c[37]);
  if (set(c[14])) SetAgcTarget(c[14]);
  if (set(c[41])) EnablePitchVAD(c[41] != 0);
  if (set(c[42])) SetPitchVadLevel(c[42]);
  if (set(c[57])) SetRnnVadMode(c[57]);
  if (set(c[56])) EnableRnnVad(c[56] != 0);
  if (set(c[39])) EnablePostProcess(c[39] != 0);
  if (set(c[40])) EnablePostAlg(c[40] != 0);
  if (set(c[48])) EnableBluetoothConfig(c[48] != 0);
  if (set(c[46])) LOGI("CEngine::nVoipSetMTK = %d\n", c[46]);
  if (set(c[52])) SetCivilTotalTime(c[52]);
  if (set(c[53])) SetCivilPreTime(c[53]);
  if (set(c[54]) && (c[54] & 0x100)) m_bConfigFlag100 = true;
  if (set(c[55])) EnableCallBack(c[55] != 0);
  if (c[58] == 0)
    EnableCivilVoice(true);
  else if (c[58] == 1 || c[58] == -1)
    EnableCivilVoice(false);
  if (c[59] >= 0) m_status.configWord59 = c[59];
  if (set(c[34])) EnableAEC(c[34] != 0);
  if (set(c[21])) EnableLumochatHw(c[21] != 0);
  SetWwiseFlag(c[49] > 0);
  EnableWwiseAgc(c[63] > 0);
  if (set(c[64])) SetWwiseAgcLevel(c[64]);
  EnableWwiseMicLevel(c[65] > 0);
  EnableWwiseMicPeak(c[66] > 0);
  if (set(c[67])) SetWwiseMicHoldTime(c[67]);
  EnableIosDeviceRestart(c[68]);
  if (set(c[69])) EnableKeyFilter(c[69] > 0);
  return 0;
}

}  // namespace ZorvanKiv
