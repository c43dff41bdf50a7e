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

/* ------------------------------------------------------------------------------------------ */
/* Poll message codes: the first word ("what") of a message of the buffer poll, and the        */
/* callback of INimbrelVoiceNotify that the C++ poll runs for it. Fields not named are 0/empty. */
/* ------------------------------------------------------------------------------------------ */
enum NimbrelVoicePollMessageCode {
  NV_MSG_JOIN_ROOM = 1,               /* OnJoinRoom: arg1 completion code, arg2 member id, text room */
  NV_MSG_QUIT_ROOM = 2,               /* OnQuitRoom: arg1 completion code, text room */
  NV_MSG_UPLOAD = 3,                  /* OnUploadFile: arg1 completion code, text file path, data file id */
  NV_MSG_DOWNLOAD = 4,                /* OnDownloadFile: arg1 completion code, text file path, data file id */
  NV_MSG_MEMBER_VOICE = 5,            /* OnMemberVoice: arg1 pair count, data (member id, status) uint32 pairs of the
                                         members talking now; in multi-room mode arg2 3, text "room$count$..." */
  NV_MSG_APPLY_MESSAGE_KEY = 6,       /* OnApplyMessageKey: arg1 completion code */
  NV_MSG_PLAY_FILE_DONE = 7,          /* OnPlayRecordedFile: arg1 completion code (12297 played to its end, 4099
                                         the file could not be played), text file path */
  NV_MSG_SPEECH_TO_TEXT = 8,          /* OnSpeechToText: arg1 completion code, text file id, data result */
  NV_MSG_STATUS_UPDATE = 9,           /* OnStatusUpdate: arg1 completion code, arg2 member id, text room */
  NV_MSG_STREAM_SPEECH_TO_TEXT = 10,  /* OnStreamSpeechToText */
  NV_MSG_ROLE_CHANGED = 11,           /* OnRoleChanged: arg1 completion code, arg2 member id, text room, data role */
  NV_MSG_DEVICE_EVENT = 12,           /* OnEvent: arg1 the event (NimbrelVoiceEventValue), text its text */
  NV_MSG_MUTE_SWITCH = 13,            /* OnMuteSwitchResult: arg1 the result */
  NV_MSG_REPORT_PLAYER = 14,          /* OnReportPlayer */
  NV_MSG_CHECK_REPORT = 15,           /* OnReportPlayer (the report's check) */
  NV_MSG_SAVE_REC_FILE_INDEX = 16,    /* OnSaveRecFileIndex */
  NV_MSG_ROOM_MEMBER_INFO = 18,       /* OnRoomMemberInfo: arg1 completion code, arg2 member id, text room */
  NV_MSG_SPEECH_TRANSLATE = 19,       /* OnSpeechTranslate */
  NV_MSG_RSTS = 20,                   /* OnRSTS */
  NV_MSG_TEXT_TO_SPEECH = 21,         /* OnTextToSpeech */
  NV_MSG_TEXT_TRANSLATE = 22,         /* text translation result */
  NV_MSG_QUERY_LUMO_MEMBERS = 23,     /* OnQueryLumoMembers */
  NV_MSG_QUERY_USER_INFO = 24,        /* OnQueryUserInfo */
  NV_MSG_LUMO_MEMBER_VOICE = 25,      /* OnLumoMemberVoice */
  NV_MSG_UPDATE_USER_INFO = 26,       /* OnUpdateUserInfo */
  NV_MSG_KEYWORD_REPORT = 27,         /* OnReportPlayer (keyword detection) */
  NV_MSG_ENABLE_TRANSLATE = 28,       /* OnEnableTranslate */
  NV_MSG_MIC_LEVEL = 30,              /* OnUpdateMicLevel: arg1 the level */
  NV_MSG_ENABLE_MAGIC_VOICE = 31,     /* OnEnableMagicVoice */
  NV_MSG_REAL_TIME_TRANSLATE_TEXT = 32, /* OnRealTimeTranslateText */
  NV_MSG_TEXT_TO_STREAM_SPEECH = 33   /* OnTextToStreamSpeech */
};

/* Events of OnEvent (poll message NV_MSG_DEVICE_EVENT). */
typedef int32_t NimbrelVoiceEvent;
enum NimbrelVoiceEventValue {
  NV_EVENT_HEADSET = 11,              /* the game reported a headset through the device-event entry */
  NV_EVENT_BLUETOOTH = 21,            /* the game reported a Bluetooth device through the same entry */
  NV_EVENT_CAPTURE_STARTED = 30,      /* the capture device opened and runs */
  NV_EVENT_CAPTURE_FAILED = 31,       /* the capture device could not be opened or started */
  NV_EVENT_CAPTURE_LOST = 32,         /* the capture device stopped: on every stop (closing the microphone,
                                         pausing), and when a removed or lost device is closed to be reopened */
  NV_EVENT_CAPTURE_STATE_2 = 33,      /* the capture device reported state 2 */
  NV_EVENT_RENDER_STARTED = 40,       /* the playback device opened and runs */
  NV_EVENT_RENDER_FAILED = 41,        /* the playback device could not be opened or started */
  NV_EVENT_RENDER_LOST = 42,          /* the playback device stopped: on every stop (closing the speaker,
                                         after a stretch of silence), and when a removed device is closed to
                                         be reopened; a stop that fails (the sound server gone) posts none */
  NV_EVENT_CAPTURE_TEST_DONE = 400    /* the capture test file ended; text: its figures as JSON */
};

/* ------------------------------------------------------------------------------------------ */
/* Commands of NimbrelVoice_invoke that a game uses to read figures or tune the voice path      */
/* (the others are passed on to the audio engine as its command numbers).                       */
/* ------------------------------------------------------------------------------------------ */
enum NimbrelVoiceInvokeCommand {
  NV_INVOKE_DEVICE_RECORD = 8400,     /* pointer: the audio-processing record, 70 int32 (-1 = not set); word 0 = 1
                                         lets word 6 choose the echo mode: 0 none, 1 adaptive filter, 2 voice
                                         processor, 3 voice processor with residual reduction (the default) */
  NV_INVOKE_ENGINE_COUNTERS = 5015,   /* pointer: 62 int32; word 10 voice packets the network sink handed on */
  NV_INVOKE_PACKET_SPAN = 8610,       /* p1: milliseconds of voice per packet, 20, 40, 60 or 80 */
  NV_INVOKE_JITTER_SUMMARY = 8702     /* pointer: 9 int32 since the previous ask, word 0 frames received */
};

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
/* Creates the one library instance (and starts its log thread); 0, also when it exists. */
NIMBREL_VOICE_API int NimbrelVoice_CreateInstance(void);
/* The host framework's plug-in face of the instance (created on first use), or NULL. */
NIMBREL_VOICE_API void* NimbrelVoice_GetInstance(void);
/* Kept for the game's shut-down order; releases nothing (the instance lives until exit). 0, 4106. */
NIMBREL_VOICE_API int NimbrelVoice_Deinit(void);
/* Application id, key and the player's open id, needed before Init. 0, 4097 null, 4103 too long. */
NIMBREL_VOICE_API int NimbrelVoice_SetAppInfo(const char* appId, const char* appKey, const char* openId);
/* The access-server URL ("udp://host:port") used by later joins. 0, 4097 null or empty, 4103 too long. */
NIMBREL_VOICE_API int NimbrelVoice_SetServerInfo(const char* url);
/* Creates the audio engine, reads config.json, starts the room layer. 0, 4098 no SetAppInfo, 4099 failed. */
NIMBREL_VOICE_API int NimbrelVoice_Init(void);
/* Voice mode (NimbrelVoiceModeValue). 0, 4105, 4103 unknown mode, 4109 mode not offered. */
NIMBREL_VOICE_API int NimbrelVoice_SetMode(int mode);
/* Delivers queued results; with a buffer, one message in the layout above. 0, 4105, 4101, 4108 nothing. */
NIMBREL_VOICE_API int NimbrelVoice_Poll(unsigned char* buffer, int length);
/* Pauses the audio engine (the game goes to the background). 0, 20481 no engine. */
NIMBREL_VOICE_API int NimbrelVoice_Pause(void);
/* Resumes the audio engine after Pause. 0. */
NIMBREL_VOICE_API int NimbrelVoice_Resume(void);
/* Passes a command to the library or the audio engine (NimbrelVoiceInvokeCommand). 0, 4105. */
NIMBREL_VOICE_API int NimbrelVoice_invoke(int command, int p1, int p2, void* pointer);
/* Switches the library's console log (callback or standard error) on or off. 0. */
NIMBREL_VOICE_API int NimbrelVoice_EnableLog(bool enable);
/* Marks the player's network as free of data charges (reported only). 0. */
NIMBREL_VOICE_API int NimbrelVoice_SetDataFree(bool enable);

/* Real-time rooms */
/* Joins a team room; result later as NV_MSG_JOIN_ROOM. 0, 4105, 4102, 4103 (name too long, or a time-out
 * outside 5000..60000 ms), 8193, 8194, 8197 (also a null or empty name), 8200. */
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom(const char* roomName, int msTimeout);
/* Joins a team room with a token from the game's server; results as NimbrelVoice_JoinTeamRoom. */
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom_Token(const char* roomName, const char* token, int timestamp,
                                                      int msTimeout);
/* Joins a range room (a team room whose members send coordinates); results as NimbrelVoice_JoinTeamRoom. */
NIMBREL_VOICE_API int NimbrelVoice_JoinRangeRoom(const char* roomName, int msTimeout);
/* Joins a large room as speaker (1) or audience (2); results as NimbrelVoice_JoinTeamRoom. */
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom(const char* roomName, int role, int msTimeout);
/* Joins a large room with a token; results as NimbrelVoice_JoinTeamRoom. */
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom_Token(const char* roomName, int role, const char* token,
                                                          int timestamp, int msTimeout);
/* Changes the player's role in a large room; result later as NV_MSG_ROLE_CHANGED. 0, 4105, 8195, 32769,
 * 32771. */
NIMBREL_VOICE_API int NimbrelVoice_ChangeRole(int role, const char* roomName);
/* Leaves a room; result later as NV_MSG_QUIT_ROOM. 0, 4105, 4103, 8193, 8195, 8199. */
NIMBREL_VOICE_API int NimbrelVoice_QuitRoom(const char* roomName, int msTimeout);
/* Sends the player's position and hearing range to a range room. 0, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z,
                                                    int64_t r);
/* Allows several rooms at once (before the first join). 0, 8193, 8200. */
NIMBREL_VOICE_API int NimbrelVoice_EnableMultiRoom(bool enable);
/* Sends the microphone to one room of several, or stops it. 0, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomMicrophone(const char* roomName, bool enable);
/* Plays one room of several, or mutes it. 0, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomSpeaker(const char* roomName, bool enable);
/* Copies the name of the multi-room slot `index` (0..15) with a zero; returns its length, or 0. */
NIMBREL_VOICE_API int NimbrelVoice_QueryRoomName(char* buffer, int length, int index);
/* Mutes (or unmutes) one member for this player. 0, 4105, 4102, 4103, 8193, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_ForbidMemberVoice(int memberId, bool forbid, const char* roomName);
/* Limits whom the player's voice reaches in a range room to these members. 0, 4105, 4102, 4103, 8193,
 * 8195. */
NIMBREL_VOICE_API int NimbrelVoice_SetAudience(int* memberIds, int count, const char* roomName);
/* Returns the member count (or the non-positive answer of the room) and fills the buffer. */
NIMBREL_VOICE_API int NimbrelVoice_GetRoomMembers(const char* roomName, unsigned char* buffer, int length);

/* Microphone, speaker, devices, levels, effects and detection */
/* Opens the microphone and starts sending (real-time modes). 0, 4105, 4102, 8193, 8196, 12291, 20481. */
NIMBREL_VOICE_API int NimbrelVoice_OpenMic(void);
/* Stops the microphone. 0, 4105, 4102, 20481. */
NIMBREL_VOICE_API int NimbrelVoice_CloseMic(void);
/* Starts playing the room. 0, 4105, 4102, 20481. */
NIMBREL_VOICE_API int NimbrelVoice_OpenSpeaker(void);
/* Stops playing the room. 0, 4105, 4102, 20481. */
NIMBREL_VOICE_API int NimbrelVoice_CloseSpeaker(void);
/* Routes playback to the loudspeaker (true) or the receiver. 0, 4105, 20481. */
NIMBREL_VOICE_API int NimbrelVoice_EnableSpeakerOn(bool enable);
/* The microphone level now (0..100, fading when asked), or 4105. */
NIMBREL_VOICE_API int NimbrelVoice_GetMicLevel(bool fadeOut);
/* The playback level now (0..100), or 4105. */
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerLevel(void);
/* Starts the microphone test (its level through NV_MSG_MIC_LEVEL). 0, 4105, 4100. */
NIMBREL_VOICE_API int NimbrelVoice_TestMic(void);
/* 1 while the player's voice is detected, else 0. */
NIMBREL_VOICE_API int NimbrelVoice_IsSpeaking(void);
/* The microphone's state as the audio engine reports it (-1 without an engine). */
NIMBREL_VOICE_API int NimbrelVoice_GetMicState(void);
/* The speaker's state as the audio engine reports it (-1 without an engine). */
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerState(void);
/* Microphone volume in percent (100 the default, up to 1000 a boost). 0, 4105, 4103 outside 0..1000. */
NIMBREL_VOICE_API int NimbrelVoice_SetMicVol(int volume);
/* Speaker volume (0..100, 100 the default; more is taken as 100). 0, 4105, 4103 when negative. */
NIMBREL_VOICE_API int NimbrelVoice_SetSpeakerVolume(int volume);
/* The last device mute check's result, or -1 before one ended. */
NIMBREL_VOICE_API int NimbrelVoice_GetMuteResult(void);
/* Starts a device mute check (result as NV_MSG_MUTE_SWITCH). 0, 4105. */
NIMBREL_VOICE_API int NimbrelVoice_CheckDeviceMuteState(void);
/* Which audio devices are connected (headset, Bluetooth), as the engine last saw them. */
NIMBREL_VOICE_API int NimbrelVoice_GetAudioDeviceConnectionState(void);
/* Uses a Bluetooth headset's voice channel (no result). */
NIMBREL_VOICE_API void NimbrelVoice_EnableBluetoothSCO(bool enable);
/* Voice-effect preset 0..8; -1 or 9 switches the effects off. 0, 4105, 4103 outside -1..9. */
NIMBREL_VOICE_API int NimbrelVoice_SetVoiceEffects(int mode);
/* Switches the reverb on or off. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_EnableReverb(bool enable);
/* Reverb mode (room type, 0..5). 0, 4105, 4103 outside 0..5. */
NIMBREL_VOICE_API int NimbrelVoice_SetReverbMode(int mode);
/* The voice-changer mode in use, or 4105. */
NIMBREL_VOICE_API int NimbrelVoice_GetVoiceIdentify(void);
/* Playback volume of one player by open id (100 the default). 0, 4105, 4097. */
NIMBREL_VOICE_API int NimbrelVoice_SetPlayerVolume(const char* playerId, int volume);
/* The volume, 100 by default. */
NIMBREL_VOICE_API int NimbrelVoice_GetPlayerVolume(const char* playerId);
/* Encoder bit rate in bits per second. 0, 4105, 4103 not positive. */
NIMBREL_VOICE_API int NimbrelVoice_SetBitRate(int bitRate);
/* Switches the abusive-voice detector on or off. 0. */
NIMBREL_VOICE_API int NimbrelVoice_EnableCivilVoice(bool enable);
/* Path of the abusive-voice detector's model file. 0, 4105, 4097. */
NIMBREL_VOICE_API int NimbrelVoice_SetCivilBinPath(const char* path);
/* Switches keyword detection on the microphone on or off (hits as NV_MSG_KEYWORD_REPORT; the model
 * is liblumovoiceembed.bin in the game's folder). 0, 4105. */
NIMBREL_VOICE_API int NimbrelVoice_EnableKeyWordsDetect(bool enable);
/* Switches live translation of a room on or off (result as NV_MSG_ENABLE_TRANSLATE). 0, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_EnableTranslate(const char* roomName, bool enable, int parameter,
                                                   RealTimeTranslateType type);
/* Switches a room's magic voice on or off (result as NV_MSG_ENABLE_MAGIC_VOICE). 0, 4097, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_EnableMagicVoice(const char* roomName, const char* magicType, bool enable);
/* The member ids whose voice a later player report covers. 0. */
NIMBREL_VOICE_API int NimbrelVoice_SetReporterInfoForAbord(const unsigned int* memberIds, int count);

/* Background music */
/* The background-music file (MP3 or AAC) mixed into the microphone. 0, 4097, 4103. */
NIMBREL_VOICE_API int NimbrelVoice_SetBGMPath(const char* path);
/* Starts the background music. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_StartBGMPlay(void);
/* Stops the background music. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_StopBGMPlay(void);
/* Pauses the background music. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_PauseBGMPlay(void);
/* Resumes the background music. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_ResumeBGMPlay(void);
/* Background-music volume. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_SetBGMVol(int volume);
/* Also plays the background music to the player. 0, 4105, or the engine's refusal. */
NIMBREL_VOICE_API int NimbrelVoice_EnableNativeBGMPlay(bool enable);
/* The background music's state as the audio engine reports it, or 4105. */
NIMBREL_VOICE_API int NimbrelVoice_GetBGMPlayState(void);

/* Offline voice messages */
/* Fetches the message key that message calls need (result as NV_MSG_APPLY_MESSAGE_KEY). 0, 4105, 4102,
 * 4103, 12289. */
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey(int msTimeout);
/* Fetches the message key with a token; results as NimbrelVoice_ApplyMessageKey. */
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey_Token(const char* token, int timestamp, int msTimeout);
/* Records the microphone into a voice-message file (12290 when the path names no regular file the library
 * may write, or its folder has less than 2 MB free). In voice mode 3 the recording also streams to the
 * speech-recognition service, and its text follows the stop as NV_MSG_STREAM_SPEECH_TO_TEXT (20481 with
 * the text; 20482 no activity for 10 s, also for a recording shorter than about 0.75 s; 20483 failed;
 * 20484 no reply). 0, or a code of the 0x1000 or 0x3000 blocks. */
NIMBREL_VOICE_API int NimbrelVoice_StartRecording(const char* filePath, bool flag);
/* Ends the recording and closes the file: 12290 when the file did not take the recording (the disk filled,
 * a write failed). 0, or a code of the 0x1000 or 0x3000 blocks. */
NIMBREL_VOICE_API int NimbrelVoice_StopRecording(void);
/* Uploads a recorded file (result with its file id as NV_MSG_UPLOAD). 0, or a code of the 0x1000 or 0x3000
 * blocks. */
NIMBREL_VOICE_API int NimbrelVoice_UploadRecordedFile(const char* filePath, int msTimeout, bool permanent);
/* Downloads a file by id to a path (result as NV_MSG_DOWNLOAD). 0, or a code of the 0x1000 or 0x3000
 * blocks. */
NIMBREL_VOICE_API int NimbrelVoice_DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout,
                                                        bool permanent);
/* Plays a recorded or downloaded file (end as NV_MSG_PLAY_FILE_DONE). Refused at once: 12290 for what is no
 * regular file, 12297 for a file of no voice format the engine plays (or cut inside a frame). 0, or a code
 * of the 0x1000 or 0x3000 blocks. */
NIMBREL_VOICE_API int NimbrelVoice_PlayRecordedFile(const char* filePath);
/* Stops the file playback. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_StopPlayFile(void);

/* Other message, saved-voice and report calls */
/* Size in bytes and length in seconds of a voice-message file (4104 when it is no regular file). 0, or a
 * code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_GetFileParam(const char* filePath, unsigned int* bytes, float* seconds);
/* Starts keeping the room's voice in saved-voice files. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_StartSaveVoice(void);
/* Stops keeping the room's voice. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_StopSaveVoice(void);
/* Moves the saved-voice recording to a time stamp. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_SetRecSaveTs(int timestamp);
/* Chooses the saved-voice file of an id and index to play. 0, 40961 downloading, 40962 none, or a 0x1000
 * code. */
NIMBREL_VOICE_API int NimbrelVoice_SetPlayFileIndex(const char* fileId, int fileIndex);
/* Plays the saved voice from a time stamp. 0, or a code of the 0x1000 or 0xA000 blocks. */
NIMBREL_VOICE_API int NimbrelVoice_StartPlaySaveVoiceTs(int timestamp);
/* Stops playing the saved voice. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_StopPlaySaveVoice(void);
/* Deletes the saved-voice files of an id and index. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_DelAllSaveVoiceFile(const char* fileId, int fileIndex);
/* How many seconds of each player's voice a player report keeps. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_SetReportBufferTime(int seconds);
/* The open ids and member ids of the players a report may name. 0, or a code of the 0x1000 block. */
NIMBREL_VOICE_API int NimbrelVoice_SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds,
                                                         int count);
/* Reports players for abusive voice (result as NV_MSG_REPORT_PLAYER). 0, or a code of the 0x1000 or 0x3000
 * blocks. */
NIMBREL_VOICE_API int NimbrelVoice_ReportPlayer(const char** openIds, int count, const char* extra);

/* Speech services and messaging-app members */
/* Recognises an uploaded file's speech (result as NV_MSG_SPEECH_TO_TEXT). 0, 28673 busy, or a 0x1000 or
 * 0x3000 code. */
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText(const char* fileId, int msTimeout, int language);
/* Speech-to-text with a token; results as NimbrelVoice_SpeechToText. */
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText_Token(const char* fileId, const char* token, int timestamp,
                                                      int msTimeout, int language);
/* Translates an uploaded file's speech (result as NV_MSG_SPEECH_TRANSLATE). 0, 24577, or a 0x1000 or
 * 0x3000 code. */
NIMBREL_VOICE_API int NimbrelVoice_SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage,
                                                   SpeechLanguageType targetLanguage, int action, int msTimeout);
/* Speaks a text into a stored file (result as NV_MSG_TEXT_TO_SPEECH). 0, 24577, or a 0x1000 or 0x3000
 * code. */
NIMBREL_VOICE_API int NimbrelVoice_TextToSpeech(const char* text, SpeechLanguageType language, int voiceType,
                                                int msTimeout);
/* Speaks a text (at most 255 bytes) and plays it as it arrives (NV_MSG_TEXT_TO_STREAM_SPEECH: 4096 played
 * or stopped, 4101 failed). 0, 24577, or a 0x1000 or 0x3000 code. */
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout);
/* Stops the streamed speech (its result NM_ON_STREAM_SPEECH_DONE follows). 0, or a code of the 0x1000
 * block. */
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStop(void);
/* Records and translates speech while the player talks, in voice mode 5 (results as NV_MSG_RSTS, one per
 * target language, after the recording ended: 40961 with the texts, 40962 transfer failed, 40963 the
 * service refused, 40964 reply not understood). At most 16 target languages. 0, 20481, or a code of the
 * 0x1000 or 0x3000 block (12294 while the previous session still awaits its last reply). */
NIMBREL_VOICE_API int NimbrelVoice_RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages,
                                                      int targetCount, int action, int msFlushLimit);
/* Ends the translated recording; its results follow through the poll. 0, 20481, or a code of the 0x1000
 * block. */
NIMBREL_VOICE_API int NimbrelVoice_RSTSStopRecording(void);
/* Lists a room's messaging-app members (result as NV_MSG_QUERY_LUMO_MEMBERS). 0, 4103. */
NIMBREL_VOICE_API int NimbrelVoice_QueryLumoMembers(const char* roomName);
/* Asks a room for a member's information (result as NV_MSG_QUERY_USER_INFO). 0, 8195, 20483, 45058. */
NIMBREL_VOICE_API int NimbrelVoice_QueryUserInfo(const char* roomName, int value, const char* text);
/* Switches a room's messaging-app features on or off. 0, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_EnableLumoMiniApp(const char* roomName, bool enable);
/* Sends the player's own information text to a room. 0, 4097, 8195. */
NIMBREL_VOICE_API int NimbrelVoice_UpdateSelfInfo(const char* roomName, const char* info);

#ifdef __cplusplus
}
#endif

#endif /* NIMBREL_VOICE_H */
