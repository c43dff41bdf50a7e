// Node command ids: the cmdId of an EngineCmd record. The engine addresses each to the node
// names given here (from "engine", from id 0); one id may mean different things to different
// targets, so each is named after its main use and its targets are listed. The parameter form
// follows in brackets: int, int2 (two ints), bool, data, ptr (pointer form).
#pragma once
#include <cstdint>

namespace ZorvanKiv {

// Node names that commands are addressed to.
namespace NodeName {
constexpr const char kEngine[] = "engine";
constexpr const char kAudCap[] = "AudCap";
constexpr const char kAudCapDs[] = "AudCapDs";
constexpr const char kAudCapPlayBgm[] = "AudCapPlayBGM";
constexpr const char kAudCapLoopBack[] = "AudCapLoopBack";
constexpr const char kAudCapHookRec[] = "AudCapHookRec";
constexpr const char kAudioKeyVoice[] = "AudioKeyVoice";
constexpr const char kAudRnd[] = "AudRnd";
constexpr const char kAudRndJava[] = "AudRndJava";
constexpr const char kAutoDec[] = "AutoDec";
constexpr const char kAutoEnc[] = "AutoEnc";
constexpr const char kCapMix[] = "CapMix";
constexpr const char kDmx[] = "Dmx";
constexpr const char kFecUnWrap[] = "FecUnWrap";
constexpr const char kFecWrap[] = "FecWrap";
constexpr const char kJitterEx[] = "JitterEx";
constexpr const char kMicDataProcess[] = "MicDataProcess";
constexpr const char kNetSink[] = "NetSink";
constexpr const char kPack[] = "Pack";
constexpr const char kPlayMix[] = "PlayMix";
constexpr const char kPostProcess[] = "PostProcess";
constexpr const char kResamplePrep[] = "ResamplePrep";
constexpr const char kRec[] = "rec";
constexpr const char kThreadCapture[] = "ThreadCapture";
constexpr const char kThreadRender[] = "ThreadRender";
constexpr const char kThreadUtil[] = "ThreadUtil";
}  // namespace NodeName

// Characters compared by the nodes that answer to a family of names.
constexpr int kDeviceNodePrefix = 6;  // "AudCap..." and "AudRnd..." device node bases
constexpr int kRecNodePrefix = 3;

enum NodeCmdId : int32_t {
  // Switches carrying a trace key record (data) or a bool: AudRnd, Dmx, JitterEx, PlayMix,
  // PostProcess (speaker path); AudCap, CapMix (microphone path).
  ENG_EVT_ENABLE_RENDER = 4002,   // [bool, data]
  ENG_EVT_ENABLE_CAPTURE = 4003,  // [bool, data]
  ENG_EVT_SET_FORMAT = 4004,      // AudCap, AudRnd, MicDataProcess, Pack, PostProcess, ResamplePrep [data: rate, channels]
  ENG_EVT_SET_MEMBER_ID = 4005,   // Pack, CapMix, AutoEnc [int2]
  ENG_EVT_SET_PACKET_FRAMES = 4006,  // Pack [int2]
  ENG_EVT_SET_JITTER_DELAY = 4008,   // JitterEx [data: min, default, max]
  ENG_EVT_SET_VOLUME = 4009,         // AudRnd [int2]
  ENG_EVT_RESTART_CAPTURE = 4010,    // AudCap [int2]
  ENG_EVT_RESTART_RENDER = 4011,     // AudRnd [int2]
  ENG_EVT_SET_CODEC = 4012,          // AutoEnc, Pack [int2]
  ENG_EVT_SET_BITRATE = 4013,        // AutoEnc [int2]
  ENG_EVT_RESET_JB_STAT = 4014,      // JitterEx [bool]
  ENG_EVT_ENABLE_DS_CAPTURE = 4015,  // AudCapDs [bool]
  ENG_EVT_ENABLE_HOOK_REC = 4016,    // AudCapHookRec (capture thread) [bool]
  ENG_EVT_ENABLE_LOOPBACK = 4017,    // AudCapLoopBack (capture thread) [bool]
  ENG_EVT_HOOK_REC_PATH = 4018,      // AudCapHookRec [data]
  ENG_EVT_SET_CAP_VOLUME = 4019,     // AudCap [data]
  ENG_EVT_HOOK_REC_SWITCH = 4020,    // AudCapHookRec [bool]
  ENG_EVT_ENABLE_NS = 4021,          // MicDataProcess [bool]
  ENG_EVT_ENABLE_VAD = 4022,
  ENG_EVT_ENABLE_PITCH_VAD = 4023,
  ENG_EVT_ENABLE_AGC = 4024,
  ENG_EVT_ENABLE_PRE_AGC = 4025,
  ENG_EVT_ENABLE_AGC_SWITCH = 4026,
  ENG_EVT_SET_MIC_PROCESS = 4028,    // MicDataProcess [bool]
  ENG_EVT_ENABLE_REC = 4031,         // rec [bool]
  ENG_EVT_SET_MIC_BOOST = 4032,      // MicDataProcess [data: float]
  ENG_EVT_ENABLE_LOOP_RENDER = 4033,  // NetSink [bool]
  ENG_EVT_TEST_PLAY_ON = 4034,        // ThreadUtil [bool]
  ENG_EVT_TEST_PLAY_OFF = 4035,       // ThreadUtil [bool]
  ENG_EVT_ENABLE_AEC = 4036,          // MicDataProcess [bool]
  ENG_EVT_ENABLE_FEC = 4039,          // AutoEnc [bool]
  ENG_EVT_SET_CODEC_OPTION = 4040,    // AutoEnc [int2]
  ENG_EVT_SYNC_4041 = 4041,           // JitterEx [data, 16 bytes]; AutoEnc video mode [data]
  ENG_EVT_SYNC_4042 = 4042,           // JitterEx [data, 16 bytes]
  ENG_EVT_SYNC_4043 = 4043,
  ENG_EVT_SYNC_4044 = 4044,
  ENG_EVT_SYNC_4045 = 4045,
  ENG_EVT_SYNC_4046 = 4046,           // JitterEx [data, 16 bytes]; AutoEnc video mode [data]
  ENG_EVT_SYNC_4047 = 4047,           // JitterEx [data, 16 bytes]
  ENG_EVT_SET_NETWORK_SINK = 5001,    // NetSink [ptr]
  ENG_EVT_SET_DEVICE = 5002,          // AudRndJava [ptr]
  ENG_EVT_REC_PARAM = 5003,           // rec [int2]
  ENG_EVT_REC_MODE_PARAM = 5004,      // NetSink [int2]
  ENG_EVT_REC_MODE_5005 = 5005,       // NetSink [int2]
  ENG_EVT_STOP_PLAY_RECDATA = 5006,   // ThreadUtil, JitterEx [int2]
  ENG_EVT_REC_MODE_CANCEL = 5007,     // NetSink [int2]
  ENG_EVT_SET_STAT_PARA = 5010,       // ThreadUtil, MicDataProcess, AutoEnc, AutoDec [data]
  ENG_EVT_FILL_STAT = 5011,           // MicDataProcess, AutoEnc, AutoDec [int2]
  ENG_EVT_RESET_STAT = 5012,          // MicDataProcess, AutoEnc, AutoDec [int2]
  ENG_EVT_START_RECORD = 5014,        // AutoEnc [data], MicDataProcess, AudioKeyVoice [bool]
  ENG_EVT_STOP_RECORD = 5015,         // AutoEnc, MicDataProcess, AudioKeyVoice [bool]
  ENG_EVT_RSTS_StartRecord = 5016,    // AutoEnc [ptr]
  ENG_EVT_RSTS_StopRecord = 5017,     // AutoEnc [int]
  ENG_EVT_MaxRecordMsTime = 5018,     // AutoEnc [int2]
  ENG_EVT_ENABLE_HWL_CTL = 5019,      // MicDataProcess [bool]
  ENG_EVT_ENABLE_HWL_CTL_PRO = 5020,  // MicDataProcess [bool]
  ENG_EVT_SET_TRANSIENT_MODE = 5021,  // MicDataProcess [int2]
  ENG_EVT_SET_RND_NOTIFY = 5022,      // AutoDec [ptr]
  ENG_EVT_DEVICE_CHANGED = 5027,      // ThreadUtil [int2]
  ENG_EVT_DEVICE_RESTART = 5028,      // ThreadUtil [int2]
  ENG_EVT_SET_BGM_VOLUME = 5029,      // AudCapPlayBGM [int2]
  ENG_EVT_BGM_DATA = 5030,            // AudCapPlayBGM [data]
  ENG_EVT_CAP_SWITCH_5032 = 5032,     // AudCap [bool]
  ENG_EVT_CAP_SWITCH_5033 = 5033,     // AudCap [bool]
  ENG_EVT_ENABLE_REVERB = 5035,       // AudRnd, MicDataProcess [bool]
  ENG_EVT_SET_REVERB_MODE = 5036,     // AudRnd, MicDataProcess [int2]
  ENG_EVT_ENABLE_CHANGE_VOICE = 5037,  // MicDataProcess [int2], AutoEnc [int2]
  ENG_EVT_SET_VOICE_PITCH = 5038,      // MicDataProcess [int2]
  ENG_EVT_SET_VOICE_TEMPO = 5039,      // MicDataProcess [int2]
  ENG_EVT_CAP_SWITCH_5042 = 5042,      // AudCap [bool]
  ENG_EVT_ENABLE_HIGH_FILTER = 5043,   // MicDataProcess [bool]
  ENG_EVT_CAP_SWITCH_5044 = 5044,      // AudCap [bool]
  ENG_EVT_ENABLE_XOR_FEC = 5045,       // FecWrap, FecUnWrap [bool]
  ENG_EVT_SET_XOR_FEC = 5046,          // FecWrap, FecUnWrap [int2]
  ENG_EVT_SET_HEADSET_STATE = 5047,    // AudCap [bool]
  ENG_EVT_SET_BLUETOOTH_STATE = 5048,  // AudCap [bool]
  ENG_EVT_PLAY_FILE = 5050,            // JitterEx [data]
  ENG_EVT_STOP_PLAY_FILE = 5051,       // JitterEx [int2]
  ENG_EVT_RELEASE_EFFECTS = 5052,      // MicDataProcess, AudRnd [int2]
  ENG_EVT_ENABLE_LUMOCHAT_AEC = 5053,  // MicDataProcess [bool]
  ENG_EVT_ENABLE_LUMOCHAT_AGC = 5054,
  ENG_EVT_ENABLE_LUMOCHAT_NS = 5055,
  ENG_EVT_ENABLE_LUMOCHAT_MODE = 5056,
  ENG_EVT_SET_AGC_TARGET = 5057,       // MicDataProcess [int2]
  ENG_EVT_SET_AGC_COMPRESS = 5058,
  ENG_EVT_ENABLE_MIX_CHAT = 5059,      // PlayMix, AudRnd [bool]
  ENG_EVT_SET_AEC_MODE_CHAT = 5060,    // MicDataProcess [int2]
  ENG_EVT_SET_NS_MODE_CHAT = 5061,
  ENG_EVT_ENABLE_MIC_DETECT = 5062,    // AudCap [bool]
  ENG_EVT_SET_AGC_TARGET_LUMOCHAT = 5063,   // MicDataProcess [int2]
  ENG_EVT_SET_AGC_COMPRESS_LUMOCHAT = 5064,
  ENG_EVT_SET_VAD_LEVEL = 5065,
  ENG_EVT_SET_NS_LEVEL = 5066,
  ENG_EVT_SET_VADSILENCEWND = 5068,
  ENG_EVT_ENABLE_BLUE_CAP = 5069,      // AudCap [bool]
  ENG_EVT_SET_TRANSIENT_LEVEL = 5070,  // MicDataProcess [int2]
  ENG_EVT_SET_TMW_MIX = 5071,          // PlayMix, AudRnd [bool]
  ENG_EVT_SET_PITCH_VAD_LEVEL = 5072,  // MicDataProcess [int2]
  ENG_EVT_ENABLE_POST_PROCESS = 5073,  // PostProcess, AudRnd [bool]
  ENG_EVT_MIC_DATA_5074 = 5074,        // MicDataProcess [data]
  ENG_EVT_ENABLE_RNNVAD = 5075,        // MicDataProcess [bool]
  ENG_EVT_SET_RNN_VAD_MODE = 5076,     // MicDataProcess [int2]
  ENG_EVT_ENABLE_POST_ALG = 5077,      // PostProcess [bool]
  ENG_EVT_ENABLE_CODEC_VBR = 5078,     // AutoEnc [bool]
  ENG_EVT_SET_NS_VAD_MODE = 5079,      // PostProcess [int2]
  ENG_EVT_CAP_TEST = 5080,             // AudCap [bool]
  ENG_EVT_SET_DATA_OBSERVER = 5082,    // JitterEx [ptr]
  ENG_EVT_KEY_VOICE_MODE = 5085,       // AudioKeyVoice [bool]
  ENG_EVT_SET_REPORT_TAP = 5086,       // AutoEnc [ptr]
  ENG_EVT_SET_CIVIL_PRE_TIME = 5087,   // AutoEnc [int2]
  ENG_EVT_SET_CIVIL_TOTAL_TIME = 5088,
  ENG_EVT_KEY_VOICE_PATH = 5089,       // AudioKeyVoice [data]
  ENG_EVT_KEY_VOICE_FILE = 5090,       // AudioKeyVoice [data]
  ENG_EVT_SET_CAP_DEVICE_API = 5091,   // ThreadCapture, ThreadRender [int2]
  ENG_EVT_ENABLE_CALLBACK = 5092,      // AudCap [bool]
  ENG_EVT_ENABLE_CIVIL_VOICE = 5093,   // AudioKeyVoice [bool]
  ENG_EVT_ENABLE_KEYWORDS = 5095,      // AudioKeyVoice [bool]
  ENG_EVT_ENABLE_LUMOCHAT_HW = 5096,   // MicDataProcess [bool]
  ENG_EVT_MUTE_CHECK = 5097,           // ThreadUtil [bool]
  ENG_EVT_SET_WWISE_FLAG = 5098,       // AudRnd [bool]
  ENG_EVT_ENABLE_WWISE_AGC = 5099,     // AudRnd [bool]
  ENG_EVT_SET_WWISE_AGC_LEVEL = 5100,  // AudRnd [int2]
  ENG_EVT_RESET_RND_AGC = 5101,        // AudRnd [bool]
  ENG_EVT_ENABLE_MIC_LEVEL = 5102,     // MicDataProcess [bool]
  ENG_EVT_ENABLE_MIC_PEAK = 5103,
  ENG_EVT_SET_MIC_HOLD_TIME = 5104,    // MicDataProcess [int2]
  ENG_EVT_ENABLE_RESTART_RESUME = 5105,  // ThreadCapture [bool]
  ENG_EVT_ENABLE_DEVICE_RESTART = 5106,  // ThreadRender [bool]
  ENG_EVT_ENABLE_KEY_FILTER = 5107,      // AudioKeyVoice [bool]
  ENG_EVT_NS_BIN_PATH = 5108,            // MicDataProcess [data]
  ENG_EVT_NEW_DEVICE = 5109,             // AudCap [int]
  ENG_EVT_TTS_PLAY_START = 5110,         // JitterEx [ptr]
  ENG_EVT_TTS_PLAY_STOP = 5111,          // JitterEx [int]
};

}  // namespace ZorvanKiv
