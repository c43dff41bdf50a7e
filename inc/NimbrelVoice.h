/*
 * NimbrelVoice: the library's flat C interface.
 *
 * This header stands alone: a C program, or a C# layer binding the functions with P/Invoke, needs
 * nothing else. Every function returns an int: a VoiceErrorCode (0 accepted or done, anything else
 * says why the call was refused) or, where noted, a value. Results that arrive later are delivered
 * by NimbrelVoice_Poll.
 *
 * Set-up: NimbrelVoice_CreateInstance, NimbrelVoice_SetAppInfo, optionally
 * NimbrelVoice_SetServerInfo, NimbrelVoice_Init, NimbrelVoice_SetMode, then NimbrelVoice_Poll on
 * every frame. Every function but the instance functions answers NV_ERR_NO_INSTANCE (4106) before
 * NimbrelVoice_CreateInstance.
 *
 * Booleans are one byte (C99 bool). All calls are meant for one thread, the game's.
 */
#ifndef NIMBREL_VOICE_H
#define NIMBREL_VOICE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NIMBREL_VOICE_API __attribute__((visibility("default")))
#else
#define NIMBREL_VOICE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Result codes of calls (VoiceErrorCode). Blocks of 0x1000: 0x1000 general, 0x2000 rooms,      */
/* 0x3000 messages and files, 0x5000 audio engine, 0x6000 HTTP, 0x7000 speech-to-text busy,     */
/* 0x8000 roles, 0x9000 coordinates, 0xA000 saved voice, 0xB000 messaging-app members,          */
/* 0xC000 audio devices.                                                                        */
/* ------------------------------------------------------------------------------------------ */
typedef int32_t VoiceErrorCode;
enum VoiceErrorCodeValue {
  NV_OK = 0,                             /* accepted or succeeded */
  NV_ERR_PARAM_NULL = 0x1001,            /* 4097 a required parameter is null or empty */
  NV_ERR_NEED_SETAPPINFO = 0x1002,       /* 4098 Init before SetAppInfo */
  NV_ERR_INIT_FAILED = 0x1003,           /* 4099 Init failed to create or start a part */
  NV_ERR_RECORDING = 0x1004,             /* 4100 a recording is running */
  NV_ERR_POLL_BUFFER = 0x1005,           /* 4101 poll buffer missing, empty or too small */
  NV_ERR_MODE = 0x1006,                  /* 4102 the voice mode does not allow the call */
  NV_ERR_PARAM_INVALID = 0x1007,         /* 4103 a parameter is out of range or malformed */
  NV_ERR_FILE = 0x1008,                  /* 4104 a local file cannot be opened or deleted */
  NV_ERR_NOT_INIT = 0x1009,              /* 4105 not initialised */
  NV_ERR_NO_INSTANCE = 0x100A,           /* 4106 no instance, or no audio engine */
  NV_ERR_POLL_NO_MESSAGE = 0x100C,       /* 4108 the buffer poll found nothing to deliver */
  NV_ERR_NOT_SUPPORTED = 0x100D,         /* 4109 not supported (mode, or not available) */
  NV_ERR_REALTIME_STATE = 0x2001,        /* 8193 the real-time state does not allow the call */
  NV_ERR_JOIN_REFUSED = 0x2002,          /* 8194 the room refused to start the join */
  NV_ERR_ROOM_NOT_EXIST = 0x2003,        /* 8195 no room of that name */
  NV_ERR_NOT_ANCHOR = 0x2004,            /* 8196 not an anchor of the large room */
  NV_ERR_CREATE_ROOM = 0x2005,           /* 8197 the room could not be created */
  NV_ERR_QUIT_REFUSED = 0x2007,          /* 8199 the room refused the quit */
  NV_ERR_ALREADY_IN_ROOM = 0x2008,       /* 8200 already in a room */
  NV_ERR_MESSAGE_KEY = 0x3001,           /* 12289 the message-key request failed to start */
  NV_ERR_FILE_ACCESS = 0x3002,           /* 12290 a local file cannot be accessed */
  NV_ERR_MIC_PERMISSION = 0x3003,        /* 12291 no microphone permission */
  NV_ERR_NEED_MESSAGE_KEY = 0x3004,      /* 12292 no message key yet */
  NV_ERR_UPLOAD = 0x3005,                /* 12293 an upload failed to start */
  NV_ERR_HTTP_BUSY = 0x3006,             /* 12294 the HTTP client is busy */
  NV_ERR_DOWNLOAD = 0x3007,              /* 12295 a download failed to start */
  NV_ERR_SPEAKER = 0x3008,               /* 12296 the speaker failed to open */
  NV_ERR_PLAY_FILE = 0x3009,             /* 12297 playback of the file failed to start */
  NV_ERR_PERMANENT_LIMIT = 0x300B,       /* 12299 no more permanent uploads are allowed */
  NV_ERR_NOTHING_TO_REPORT = 0x300C,     /* 12300 nothing to report */
  NV_ERR_AUDIO_ENGINE = 0x5001,          /* 20481 the audio engine is missing or refused */
  NV_ERR_SERVICE_DATA = 0x5003,          /* 20483 a service answered with wrong data */
  NV_ERR_HTTP = 0x6001,                  /* 24577 an HTTP request failed */
  NV_ERR_STT_BUSY = 0x7001,              /* 28673 a speech-to-text request is already running */
  NV_ERR_CHANGE_ROLE = 0x8001,           /* 32769 the room refused the role change */
  NV_ERR_ROLE_STATE = 0x8003,            /* 32771 the room's state allows no role change */
  NV_ERR_COORDINATE = 0x9001,            /* 36865 the room refused the coordinate update */
  NV_ERR_SAVEVOICE_DOWNLOADING = 0xA001, /* 40961 saved voice not on disk yet; download started */
  NV_ERR_SAVEVOICE_NOT_FOUND = 0xA002,   /* 40962 no saved file for that index */
  NV_ERR_QUERY_USER_INFO = 0xB002,       /* 45058 the room cannot run the query */
  NV_ERR_DEVICE = 0xC001                 /* 49153 an audio device control is missing or refused */
};

/* ------------------------------------------------------------------------------------------ */
/* Completion codes (NimbrelVoiceCompleteCode): the first argument of most result callbacks.    */
/* Several numbers are also call results with another meaning: read a code with its source.    */
/* ------------------------------------------------------------------------------------------ */
typedef int32_t NimbrelVoiceCompleteCode;
enum NimbrelVoiceCompleteCodeValue {
  NM_ON_STREAM_SPEECH_DONE = 0x1000,     /* 4096 streamed speech played to its end, or stopped */
  NM_ON_NETWORK_ERROR = 0x1001,          /* 4097 network error; report service refused */
  NM_ON_UNKNOWN_ERROR = 0x1003,          /* 4099 any other failure */
  NM_ON_BUSINESS_NOT_FOUND = 0x1004,     /* 4100 business not found */
  NM_ON_STREAM_SPEECH_ERROR = 0x1005,    /* 4101 streamed speech failed or was no audio */
  NM_ON_JOINROOM_SUCC = 0x2001,          /* 8193 joined */
  NM_ON_JOINROOM_TIMEOUT = 0x2002,       /* 8194 join timed out */
  NM_ON_JOINROOM_SVR_ERR = 0x2003,       /* 8195 the access server refused the join */
  NM_ON_JOINROOM_RETRY_FAIL = 0x2005,    /* 8197 every access address failed */
  NM_ON_QUITROOM_SUCC = 0x2006,          /* 8198 quit done */
  NM_ON_ROOM_OFFLINE = 0x2007,           /* 8199 dropped out of the room */
  NM_ON_ROLE_SUCC = 0x2008,              /* 8200 role changed */
  NM_ON_ROLE_TIMEOUT = 0x2009,           /* 8201 role change status 501 */
  NM_ON_ROLE_MAX_AUDIENCE = 0x2010,      /* 8208 role change status 502 */
  NM_ON_ROLE_UNKNOWN = 0x2012,           /* 8210 any other role status */
  NM_ON_MESSAGE_KEY_APPLIED = 0x3001,    /* 12289 message key received */
  NM_ON_MESSAGE_KEY_TIMEOUT = 0x3002,    /* 12290 message-key request timed out */
  NM_ON_MESSAGE_KEY_SVR_ERR = 0x3003,    /* 12291 the server refused the message-key request */
  NM_ON_NEED_MESSAGE_KEY = 0x3004,       /* 12292 no message key yet (player report) */
  NM_ON_UPLOAD_SUCC = 0x3005,            /* 12293 upload succeeded */
  NM_ON_UPLOAD_ERROR = 0x3006,           /* 12294 upload failed; player reporter busy */
  NM_ON_DOWNLOAD_SUCC = 0x3007,          /* 12295 download succeeded */
  NM_ON_DOWNLOAD_ERROR = 0x3008,         /* 12296 download failed */
  NM_ON_PLAYFILE_DONE = 0x3009,          /* 12297 playback of the file finished */
  NM_ON_NOTHING_TO_REPORT = 0x300C,      /* 12300 nothing to report */
  NM_ON_STT_SUCC = 0x4001,               /* 16385 text recognised */
  NM_ON_STT_TIMEOUT = 0x4002,            /* 16386 speech-to-text status 331 */
  NM_ON_STT_SVR_ERR = 0x4003,            /* 16387 speech-to-text status 330 */
  NM_ON_RSTT_SUCC = 0x5001,              /* 20481 streamed speech-to-text succeeded */
  NM_ON_RSTT_TIMEOUT = 0x5002,           /* 20482 streamed status 1 */
  NM_ON_RSTT_ERROR = 0x5003,             /* 20483 streamed status 3 */
  NM_ON_RSTT_NO_REPLY = 0x5004,          /* 20484 streamed status 2 */
  NM_ON_REPORT_SUCC = 0x6001,            /* 24577 the report service answered */
  NM_ON_SERVICE_DATA_ERROR = 0x6002,     /* 24578 the service answered with incorrect data */
  NM_ON_KEYWORD_FOUND = 0x6003,          /* 24579 a keyword was found; report confirmed */
  NM_ON_KEYWORD_NOT_FOUND = 0x6004,      /* 24580 no keyword; report not confirmed */
  NM_ON_SAVEVOICE_UPLOADED = 0x7001,     /* 28673 a saved-voice file was uploaded */
  NM_ON_MEMBER_PRESENT = 0x8001,         /* 32769 member status 519 or 520 */
  NM_ON_MEMBER_ABSENT = 0x8002,          /* 32770 any other member status */
  NM_ON_REPORT_NOT_POSTED = 0x9001,      /* 36865 the player report was not posted */
  NM_ON_REPORT_EXPIRED = 0x9002,         /* 36866 (never delivered) */
  NM_ON_SPEECH_SUCC = 0xA001,            /* 40961 the speech service answered the request */
  NM_ON_SPEECH_HTTP_ERROR = 0xA002,      /* 40962 the request's transfer failed or timed out */
  NM_ON_SPEECH_SVR_ERROR = 0xA003,       /* 40963 the service answered a non-zero result */
  NM_ON_SPEECH_PARSE_ERROR = 0xA004,     /* 40964 the answer failed to parse */
  NM_ON_UPDATE_INFO_SUCC = 0xB001,       /* 45057 (queued only) */
  NM_ON_UPDATE_INFO_ERROR = 0xB002,      /* 45058 (queued only) */
  NM_ON_LUMO_MEMBERS_LISTED = 0xB003,    /* 45059 members listed */
  NM_ON_LUMO_MEMBERS_NONE = 0xB004,      /* 45060 room or member text missing */
  NM_ON_USER_INFO_SUCC = 0xB005,         /* 45061 user information received */
  NM_ON_USER_INFO_ERROR = 0xB006,        /* 45062 any other status */
  NM_ON_TRANSLATE_SUCC = 0xC001,         /* 49153 live translation switched */
  NM_ON_TRANSLATE_ERROR = 0xC002,        /* 49154 the room service reported an error */
  NM_ON_MAGIC_VOICE_SUCC = 0xD001,       /* 53249 magic voice switched */
  NM_ON_MAGIC_VOICE_ERROR = 0xD002       /* 53250 the room service reported an error */
};

/* Voice modes of NimbrelVoice_SetMode. */
typedef int32_t NimbrelVoiceMode;
enum NimbrelVoiceModeValue {
  NV_MODE_UNSET = -1,
  NV_MODE_REALTIME = 0,
  NV_MODE_MESSAGES = 1,
  NV_MODE_TRANSLATION = 2,
  NV_MODE_RSTT = 3,
  NV_MODE_HIGHQUALITY = 4, /* stored as NV_MODE_REALTIME */
  NV_MODE_RSTS = 5
};

typedef int32_t NimbrelVoiceEvent;      /* events of OnEvent: their producers give the numbers */
typedef int32_t SpeechLanguageType;     /* language codes of the speech services */
typedef int32_t RealTimeTranslateType;  /* live-translation direction */

/* One messaging-app member (OnQueryUserInfo, OnQueryLumoMembers). memberId is 0xFFFFFFFF when
 * unknown; both texts are zero-terminated. */
typedef struct LumoMemberInfo {
  uint32_t memberId;
  char openId[64];
  char memberInfo[512];
} LumoMemberInfo;

/* One room member as the C++ GetRoomMembers writes it (132 bytes). */
typedef struct NimbrelVoiceRoomMember {
  int32_t memberId;
  char openId[128];
} NimbrelVoiceRoomMember;

/* The host log callback: receives each formatted log line. */
typedef void (*NimbrelVoiceLogCallback)(const char* line);

/*
 * Buffer poll layout (NimbrelVoice_Poll), little-endian, no padding:
 *   0 what (int32), 4 arg1 (int32), 8 arg2 (int32), 12 T (int32), 16 T text bytes (no zero),
 *   16+T D (int32), 20+T D data bytes.  A message needs 20 + T + D bytes.
 * Result 0: a message was written; 4108: nothing to deliver; 4101: buffer null, empty or too
 * small (the message stays queued and a larger buffer gets it on the next call).
 *
 * Room-members layout (NimbrelVoice_GetRoomMembers), little-endian, no padding:
 *   0 U (uint32, bytes used including these four), then per member that fits:
 *   member id (uint32), L (uint32), L bytes of open id (no zero).
 */

/* Instance, set-up and polling */
NIMBREL_VOICE_API int NimbrelVoice_CreateInstance(void);
NIMBREL_VOICE_API void* NimbrelVoice_GetInstance(void); /* the host framework's plug-in face */
NIMBREL_VOICE_API int NimbrelVoice_Deinit(void);
NIMBREL_VOICE_API int NimbrelVoice_SetAppInfo(const char* appId, const char* appKey, const char* openId);
NIMBREL_VOICE_API int NimbrelVoice_SetServerInfo(const char* url);
NIMBREL_VOICE_API int NimbrelVoice_Init(void);
NIMBREL_VOICE_API int NimbrelVoice_SetMode(int mode);
NIMBREL_VOICE_API int NimbrelVoice_Poll(unsigned char* buffer, int length);
NIMBREL_VOICE_API int NimbrelVoice_Pause(void);
NIMBREL_VOICE_API int NimbrelVoice_Resume(void);
NIMBREL_VOICE_API int NimbrelVoice_invoke(int command, int p1, int p2, void* pointer);
NIMBREL_VOICE_API int NimbrelVoice_EnableLog(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_SetDataFree(bool enable);

/* Real-time rooms */
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom(const char* roomName, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom_Token(const char* roomName, const char* token, int timestamp,
                                                      int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_JoinRangeRoom(const char* roomName, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom(const char* roomName, int role, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom_Token(const char* roomName, int role, const char* token,
                                                          int timestamp, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_ChangeRole(int role, const char* roomName);
NIMBREL_VOICE_API int NimbrelVoice_QuitRoom(const char* roomName, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z,
                                                    int64_t r);
NIMBREL_VOICE_API int NimbrelVoice_EnableMultiRoom(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomMicrophone(const char* roomName, bool enable);
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomSpeaker(const char* roomName, bool enable);
/* Copies the name of the multi-room slot `index` (0..15) with a zero; returns its length, or 0. */
NIMBREL_VOICE_API int NimbrelVoice_QueryRoomName(char* buffer, int length, int index);
NIMBREL_VOICE_API int NimbrelVoice_ForbidMemberVoice(int memberId, bool forbid, const char* roomName);
NIMBREL_VOICE_API int NimbrelVoice_SetAudience(int* memberIds, int count, const char* roomName);
/* Returns the member count (or the non-positive answer of the room) and fills the buffer. */
NIMBREL_VOICE_API int NimbrelVoice_GetRoomMembers(const char* roomName, unsigned char* buffer, int length);

/* Microphone, speaker, devices, levels, effects and detection */
NIMBREL_VOICE_API int NimbrelVoice_OpenMic(void);
NIMBREL_VOICE_API int NimbrelVoice_CloseMic(void);
NIMBREL_VOICE_API int NimbrelVoice_OpenSpeaker(void);
NIMBREL_VOICE_API int NimbrelVoice_CloseSpeaker(void);
NIMBREL_VOICE_API int NimbrelVoice_EnableSpeakerOn(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_GetMicLevel(bool fadeOut);
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerLevel(void);
NIMBREL_VOICE_API int NimbrelVoice_TestMic(void);
NIMBREL_VOICE_API int NimbrelVoice_IsSpeaking(void); /* 1 or 0 */
NIMBREL_VOICE_API int NimbrelVoice_GetMicState(void);
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerState(void);
NIMBREL_VOICE_API int NimbrelVoice_SetMicVol(int volume);
NIMBREL_VOICE_API int NimbrelVoice_SetSpeakerVolume(int volume);
NIMBREL_VOICE_API int NimbrelVoice_GetMuteResult(void);
NIMBREL_VOICE_API int NimbrelVoice_CheckDeviceMuteState(void);
NIMBREL_VOICE_API int NimbrelVoice_GetAudioDeviceConnectionState(void);
NIMBREL_VOICE_API void NimbrelVoice_EnableBluetoothSCO(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_SetVoiceEffects(int mode);
NIMBREL_VOICE_API int NimbrelVoice_EnableReverb(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_SetReverbMode(int mode);
NIMBREL_VOICE_API int NimbrelVoice_GetVoiceIdentify(void);
NIMBREL_VOICE_API int NimbrelVoice_SetPlayerVolume(const char* playerId, int volume);
NIMBREL_VOICE_API int NimbrelVoice_GetPlayerVolume(const char* playerId); /* the volume, 100 by default */
NIMBREL_VOICE_API int NimbrelVoice_SetBitRate(int bitRate);
NIMBREL_VOICE_API int NimbrelVoice_EnableCivilVoice(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_SetCivilBinPath(const char* path);
NIMBREL_VOICE_API int NimbrelVoice_EnableKeyWordsDetect(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_EnableTranslate(const char* roomName, bool enable, int parameter,
                                                   RealTimeTranslateType type);
NIMBREL_VOICE_API int NimbrelVoice_EnableMagicVoice(const char* roomName, const char* magicType, bool enable);
NIMBREL_VOICE_API int NimbrelVoice_SetReporterInfoForAbord(const unsigned int* memberIds, int count);

/* Background music */
NIMBREL_VOICE_API int NimbrelVoice_SetBGMPath(const char* path);
NIMBREL_VOICE_API int NimbrelVoice_StartBGMPlay(void);
NIMBREL_VOICE_API int NimbrelVoice_StopBGMPlay(void);
NIMBREL_VOICE_API int NimbrelVoice_PauseBGMPlay(void);
NIMBREL_VOICE_API int NimbrelVoice_ResumeBGMPlay(void);
NIMBREL_VOICE_API int NimbrelVoice_SetBGMVol(int volume);
NIMBREL_VOICE_API int NimbrelVoice_EnableNativeBGMPlay(bool enable);
NIMBREL_VOICE_API int NimbrelVoice_GetBGMPlayState(void);

/* Offline voice messages */
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey(int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey_Token(const char* token, int timestamp, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_StartRecording(const char* filePath, bool flag);
NIMBREL_VOICE_API int NimbrelVoice_StopRecording(void);
NIMBREL_VOICE_API int NimbrelVoice_UploadRecordedFile(const char* filePath, int msTimeout, bool permanent);
NIMBREL_VOICE_API int NimbrelVoice_DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout,
                                                        bool permanent);
NIMBREL_VOICE_API int NimbrelVoice_PlayRecordedFile(const char* filePath);
NIMBREL_VOICE_API int NimbrelVoice_StopPlayFile(void);

/* Other message, saved-voice and report calls */
NIMBREL_VOICE_API int NimbrelVoice_GetFileParam(const char* filePath, unsigned int* bytes, float* seconds);
NIMBREL_VOICE_API int NimbrelVoice_StartSaveVoice(void);
NIMBREL_VOICE_API int NimbrelVoice_StopSaveVoice(void);
NIMBREL_VOICE_API int NimbrelVoice_SetRecSaveTs(int timestamp);
NIMBREL_VOICE_API int NimbrelVoice_SetPlayFileIndex(const char* fileId, int fileIndex);
NIMBREL_VOICE_API int NimbrelVoice_StartPlaySaveVoiceTs(int timestamp);
NIMBREL_VOICE_API int NimbrelVoice_StopPlaySaveVoice(void);
NIMBREL_VOICE_API int NimbrelVoice_DelAllSaveVoiceFile(const char* fileId, int fileIndex);
NIMBREL_VOICE_API int NimbrelVoice_SetReportBufferTime(int seconds);
NIMBREL_VOICE_API int NimbrelVoice_SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds,
                                                         int count);
NIMBREL_VOICE_API int NimbrelVoice_ReportPlayer(const char** openIds, int count, const char* extra);

/* Speech services and messaging-app members */
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText(const char* fileId, int msTimeout, int language);
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText_Token(const char* fileId, const char* token, int timestamp,
                                                      int msTimeout, int language);
NIMBREL_VOICE_API int NimbrelVoice_SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage,
                                                   SpeechLanguageType targetLanguage, int action, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_TextToSpeech(const char* text, SpeechLanguageType language, int voiceType,
                                                int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout);
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStop(void);
NIMBREL_VOICE_API int NimbrelVoice_RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages,
                                                      int targetCount, int action, int msFlushLimit);
NIMBREL_VOICE_API int NimbrelVoice_RSTSStopRecording(void);
NIMBREL_VOICE_API int NimbrelVoice_QueryLumoMembers(const char* roomName);
NIMBREL_VOICE_API int NimbrelVoice_QueryUserInfo(const char* roomName, int value, const char* text);
NIMBREL_VOICE_API int NimbrelVoice_EnableLumoMiniApp(const char* roomName, bool enable);
NIMBREL_VOICE_API int NimbrelVoice_UpdateSelfInfo(const char* roomName, const char* info);

#ifdef __cplusplus
}
#endif

#endif /* NIMBREL_VOICE_H */
