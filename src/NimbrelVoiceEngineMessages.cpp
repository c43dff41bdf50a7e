// Offline voice messages: recording a message to a local file, uploading it to the message store,
// downloading a message by file id, playing a local message file, and the transfers' results.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/src/framework/AutoEnc.h"
#include "engine/src/framework/voice_file.h"
#include "platform/paths.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/OfflineVoiceStatistic.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// Both bounds are inclusive: SetMaxMessageLength takes 1000 and 120000 ms and refuses 999 and
// 120001.
constexpr int kMinMessageMs = 1000;
constexpr int kMaxMessageMs = 120 * 1000;
// EnableOutput turns these two EnableMic results into NV_ERR_MIC_PERMISSION; another non-zero
// result becomes NV_ERR_AUDIO_ENGINE.
constexpr int kMicPermission = 200;
constexpr int kMicInvalidDevice = 201;
// The longest path a recording, a download or a playback takes (the audio engine's limit).
constexpr size_t kMaxPath = 259;

// The folder part of a path: the text before its last separator ("/" for a file of the root);
// empty without a separator.
std::string PathFolder(const std::string& path) {
  // Both slash kinds count, and the last one wins: "/a/b.dat" gives "/a", "/b.dat" gives "/", and
  // "b.dat" gives an empty string.
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return std::string();
  return separator == 0 ? std::string("/") : path.substr(0, separator);
}

// Whether the recorder can write a recording to `path`, whose folder IsPathAccess found: a
// regular file it may write, or nothing, under the name, and the free space the recorder asks
// for. Logs why not. Nothing is opened: a FIFO or a device under the name is only examined.
bool CanRecordTo(const char* path) {
  struct stat st;
  // stat follows symbolic links, so a link is judged by its target. When stat fails there is no
  // existing file to examine, and only the free space decides.
  if (::stat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      LOGE("NimbrelVoiceEngine::StartRecording(%s) can't access file: not a regular file", path);
      return false;
    }
    if (::access(path, W_OK) != 0) {
      // errno is copied before logging, because a later library call may change it.
      const int error = errno;
      LOGE("NimbrelVoiceEngine::StartRecording(%s) can't access file: %s", path, std::strerror(error));
      return false;
    }
  }
  const std::string folder = PathFolder(path);
  // The division rounds down to whole megabytes, so 2.9 MB counts as 2. A folder with exactly
  // kMinFreeMb still passes the test below.
  const uint64_t freeMb = platform::FreeBytes(folder) / 1048576u;
  if (freeMb < static_cast<uint64_t>(ZorvanKiv::AutoEnc::kMinFreeMb)) {
    LOGE("NimbrelVoiceEngine::StartRecording(%s) can't access file: %llu MB free in %s, a recording needs %d", path,
         static_cast<unsigned long long>(freeMb), folder.c_str(), ZorvanKiv::AutoEnc::kMinFreeMb);
    return false;
  }
  return true;
}

// Whether the audio engine can play the file at `path`: a regular file (opened without waiting)
// whose first bytes name a format it plays, holding whole frame records. 0, or the code the call
// is refused with (logged once).
int CheckVoiceFile(const char* path) {
  platform::FileRead opened;
  std::FILE* f = platform::OpenRegularFile(path, platform::FileOpen::kRead, true, &opened);
  if (!f) {
    LOGE("PlayRecordedFile, Can't access file ( %s ): %s", path, platform::FileReadReason(opened, 0).c_str());
    return NV_ERR_FILE_ACCESS;
  }
  uint8_t head[ZorvanKiv::kVoiceFileHeadBytes];
  // A file shorter than the head buffer is read only up to its size. The count fread really
  // delivered, n, goes to the format check, so bytes of head that were never filled are not
  // judged.
  const size_t want = opened.size < sizeof head ? static_cast<size_t>(opened.size) : sizeof head;
  const size_t n = std::fread(head, 1, want, f);
  // The file is closed before the format is judged, so no path below has to release it.
  std::fclose(f);
  using ZorvanKiv::VoiceFileFormat;
  const VoiceFileFormat format = ZorvanKiv::ReadVoiceFileHead(head, n, opened.size);
  const char* why = nullptr;
  // The order matters: a missing header is ruled out before kind is looked at, and
  // HoldsWholeRecords is asked only about a format that has a kind and is not AAC. The first
  // reason found is the one logged.
  if (format.refusal == VoiceFileFormat::kNoHeader) {
    why = "shorter than a voice file's header";
  } else if (format.kind == VoiceFileFormat::kNone) {
    why = "of no voice format it plays";
  } else if (format.kind == VoiceFileFormat::kAac) {
    why = "an AAC stream, which is not decoded";
  } else if (!ZorvanKiv::HoldsWholeRecords(format, opened.size)) {
    why = "cut inside a frame record";
  }
  if (!why) return NV_OK;
  LOGE("PlayRecordedFile, %s is %s (%llu bytes)", path, why, static_cast<unsigned long long>(opened.size));
  return NV_ERR_PLAY_FILE;
}

}  // namespace

// Lets the four message and speech modes through; the realtime modes and an unset mode get
// NV_ERR_MODE. The callers' "if (int refused = ...)" form relies on NV_OK being 0, so that only a
// refusal is returned early.
int NimbrelVoiceEngine::MessageModeCheck() {
  const int mode = m_nMode;
  if (mode == NV_MODE_MESSAGES || mode == NV_MODE_TRANSLATION || mode == NV_MODE_RSTT || mode == NV_MODE_RSTS)
    return NV_OK;
  LOGE("Not in Messages or Translation or RSTT mode.");
  return NV_ERR_MODE;
}

// Recording and both transfers need the message key; PlayRecordedFile works on a local file and
// does not ask for it.
int NimbrelVoiceEngine::AuthKeyCheck() {
  if (m_bAuthKey.load()) return NV_OK;
  LOGE("Should ApplyMessageKey first.");
  return NV_ERR_NEED_MESSAGE_KEY;
}

// Tests the folder of the path and not the file, which may not exist yet. The folder must be
// readable and writable. A null or empty path, or a bare name such as "b.dat", has no folder and
// is refused. A path of 259 characters passes, one of 260 is refused with ENAMETOOLONG.
bool NimbrelVoiceEngine::IsPathAccess(const char* filePath) {
  const std::string path = filePath ? filePath : "";
  const size_t separator = path.find_last_of("/\\");
  std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator);
  if (separator == 0) folder = "/";
  // This default stands when the path has no folder part, where no system call has set errno.
  int error = ENOENT;
  if (path.size() > kMaxPath) {
    error = ENAMETOOLONG;
  } else if (!folder.empty() && access(folder.c_str(), R_OK | W_OK) == 0) {
    return true;
  } else if (!folder.empty()) {
    error = errno;
  }
  LOGE("access failed, errno:%d,msg:%s", error, std::strerror(error));
  return false;
}

int NimbrelVoiceEngine::SetMaxMessageLength(int msTime) {
  LOGI("NimbrelVoiceEngine::SetMaxMessageLength");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (msTime < kMinMessageMs || msTime > kMaxMessageMs) {
    LOGE("NimbrelVoiceEngine::SetMaxMessageLength msTime value shoud in [1000, 120*1000]");
    return NV_ERR_PARAM_INVALID;
  }
  m_pKiv->Invoke(6100, msTime, 0, nullptr);
  return NV_OK;
}

// Opens the microphone for a recording. The message flag and command 6010 are set before the
// device is touched, and a microphone that is already open is left as it is and counts as success.
// DisableOutput reverses the flag and the command.
int NimbrelVoiceEngine::EnableOutput() {
  m_bMicForMessages = true;
  m_pKiv->Invoke(6010, 1, 0, nullptr);
  if (m_pKiv->IsMicEnabled()) {
    LOGI("EnableOutput Microphone has already opened !");
    return NV_OK;
  }
  const int result = m_pKiv->EnableMic(nullptr, true);
  if (result == kMicPermission || result == kMicInvalidDevice) {
    LOGE("NimbrelVoiceEngine::EnableOutput don't have microphone permission.");
    return NV_ERR_MIC_PERMISSION;
  }
  if (result != 0) {
    LOGE("NimbrelVoiceEngine::EnableOutput kiv enable mic error, ret=%d.", result);
    return NV_ERR_AUDIO_ENGINE;
  }
  return NV_OK;
}

// Undoes EnableOutput. While m_bCaptureMic is set the microphone stays open, because the capture
// still uses it; only the message flag, command 6010 and the encoder's recording are ended. A
// failure to close the device returns before StopEncoderRecord.
int NimbrelVoiceEngine::DisableOutput() {
  m_bMicForMessages = false;
  m_pKiv->Invoke(6010, 0, 0, nullptr);
  if (!m_pKiv->IsMicEnabled()) LOGI("Microphone has already closed !");
  if (m_bCaptureMic) {
    LOGI("Capturing audio data...");
  } else if (m_pKiv->EnableMic(nullptr, false) != 0) {
    return NV_ERR_AUDIO_ENGINE;
  }
  m_pKiv->StopEncoderRecord();
  return NV_OK;
}

// Starts a recording in a fixed order: state checks, path checks, microphone, then engine command
// 5007. m_bRecording is set only after all of that, so a refused call leaves no recording marked
// as running. StopRecording is the counterpart that ends it.
int NimbrelVoiceEngine::StartRecording(const char* filePath, bool flag) {
  LOGI("NimbrelVoiceEngine::StartRecording");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (int refused = MessageModeCheck()) return refused;
  if (int refused = AuthKeyCheck()) return refused;
  // A second start while a recording runs goes to IsRecordingCheck before m_strUploadFilePath is
  // touched, so the running recording keeps its path.
  if (m_bRecording) return IsRecordingCheck();
  if (!filePath || !*filePath) {
    LOGE("NimbrelVoiceEngine::StartRecording filePath is NULL or empty.");
    return NV_ERR_PARAM_NULL;
  }
  if (!IsPathAccess(filePath)) {
    LOGE("NimbrelVoiceEngine::StartRecording(%s) can't access file.", filePath);
    return NV_ERR_FILE_ACCESS;
  }
  if (!CanRecordTo(filePath)) return NV_ERR_FILE_ACCESS;
  // StopRecording measures the file through this member. It stays unchanged during a recording,
  // because UploadRecordedFile, which also writes it, is refused by TransferChecks while
  // m_bRecording is set.
  m_strUploadFilePath = filePath;
  LOGI("NimbrelVoiceEngine::StartRecord(%s)", filePath);
  if (int result = EnableOutput()) return result;
  // The length passed includes the terminating zero: "/a/b" gives 5.
  m_pKiv->Invoke(5007, static_cast<intptr_t>(std::strlen(filePath) + 1), flag ? 1 : 0, const_cast<char*>(filePath));
  OfflineVoiceStatistic::GetInstance().RecordStart();
  m_bRecording = true;
  if (m_bCivilVoice) StartCivilDetect();
  return NV_OK;
}

// Ends the recorder first, then the microphone, then clears m_bRecording, and only then reports
// whether the file was written. The mode and key checks apply here too, which is why SetMode
// refuses to change the mode during a recording.
int NimbrelVoiceEngine::StopRecording() {
  LOGI("NimbrelVoiceEngine::StopRecording");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (int refused = MessageModeCheck()) return refused;
  if (int refused = AuthKeyCheck()) return refused;
  // Stopping without a recording is logged but is no error for the caller.
  if (!m_bRecording) {
    LOGE("You have not call StartRecord.");
    return NV_OK;
  }
  m_pKiv->Invoke(5008, 0, 0, nullptr);
  // The recorder ends now (the command only follows it) and says whether its file took the
  // recording: a disk that filled, or a file that refused a write, fails the recording here.
  const bool written = m_pKiv->StopEncoderRecord() == 0;
  // The microphone is released even when the file was not written. If releasing it fails, that
  // error is returned first and m_bRecording stays set, so a further StopRecording gets past the
  // check above.
  const int result = DisableOutput();
  if (result != NV_OK) return result;
  // Cleared before the write result is looked at, so that a failed recording does not block the
  // next StartRecording or a transfer.
  m_bRecording = false;
  if (!written) {
    LOGW("NimbrelVoiceEngine::StopRecording the recording did not reach %s (too little free space, or the file "
         "refused a write)", m_strUploadFilePath.c_str());
    return NV_ERR_FILE_ACCESS;
  }
  unsigned int bytes = 0;
  float seconds = 0;
  // Only a file with a measurable length is counted, in milliseconds: 2.0 seconds is passed as
  // 2000. A failed measurement does not change the result of StopRecording.
  if (GetFileParam(m_strUploadFilePath.c_str(), &bytes, &seconds) == NV_OK && bytes != 0 && seconds > 0)
    OfflineVoiceStatistic::GetInstance().RecordEnd(static_cast<int32_t>(seconds * 1000));
  return NV_OK;
}

int NimbrelVoiceEngine::GetFileParam(const char* filePath, unsigned int* bytes, float* seconds) {
  LOGI("NimbrelVoiceEngine::GetFileParam");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (int refused = MessageModeCheck()) return refused;
  if (!filePath || !bytes || !seconds) {
    LOGE("NimbrelVoiceEngine::GetFileParam param is null");
    return NV_ERR_PARAM_NULL;
  }
  platform::FileRead opened;
  std::FILE* f = platform::OpenRegularFile(filePath, platform::FileOpen::kRead, true, &opened);
  if (f) std::fclose(f);
  // The size is returned as an unsigned int. A file of 4294967295 bytes still fits, and a larger
  // one is refused instead of being cut to its low 32 bits.
  if (!f || opened.size > 0xFFFFFFFFull) {
    LOGE("NimbrelVoiceEngine::open file %s error", filePath);
    return NV_ERR_FILE;
  }
  *bytes = static_cast<unsigned int>(opened.size);
  *seconds = static_cast<float>(*bytes) / 2975.0f;
  return NV_OK;
}

// Logs and translates a transfer state. States without a case, kStateIdle among them, become
// NV_OK, so a new failure state needs its own case here or OnDownloadDone will report it as a
// success.
int NimbrelVoiceEngine::HttpErrToVoiceErr(int state) {
  switch (state) {
    case CNimbrelVoiceHttp::kStateBusy:
      LOGE("upload or download,http busy");
      return NV_ERR_HTTP_BUSY;
    case CNimbrelVoiceHttp::kStateFailed:
      LOGE("Service's configuration may be not right. Check IP and Authkey!!");
      return NV_ERR_SERVICE_DATA;
    case CNimbrelVoiceHttp::kStateBadAnswer:
      LOGE("Service sendback wrong data !!");
      return NV_ERR_SERVICE_DATA;
    default:
      return NV_OK;
  }
}

// Only a running transfer blocks a channel. A state left by an earlier failure or bad answer is
// logged but gives false, so the next transfer may start.
bool NimbrelVoiceEngine::IsChannelBusy(int state) {
  if (state == CNimbrelVoiceHttp::kStateFailed) LOGE("All IPs have been tried, but still failed. Please check it !!");
  if (state == CNimbrelVoiceHttp::kStateBusy) LOGE("Last operation has not been finished, wait a moment.");
  return HttpErrToVoiceErr(state) == NV_ERR_HTTP_BUSY;
}

// The common gate of upload and download; the first failing check decides the code returned. It
// changes nothing, so a refused call can simply be repeated.
int NimbrelVoiceEngine::TransferChecks(int msTimeout) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (int refused = MessageModeCheck()) return refused;
  if (int refused = AuthKeyCheck()) return refused;
  if (m_bRecording) return IsRecordingCheck();
  // Whatever code TimeOutCheck gives, the caller sees NV_ERR_PARAM_INVALID.
  if (TimeOutCheck(msTimeout) != NV_OK) return NV_ERR_PARAM_INVALID;
  return NV_OK;
}

// Counts permanent uploads per open id and takes a place as it answers: true means that the upload
// is already counted. With m_nMessageSetting at 3, the calls store 1, 2 and 3, and the fourth
// returns false.
bool NimbrelVoiceEngine::CheckPermanentFileNum() {
  if (m_strOpenId.empty()) {
    LOGE("openid is empty!");
    return false;
  }
  auto it = m_permanentCounts.find(m_strOpenId);
  if (it == m_permanentCounts.end()) {
    m_permanentCounts[m_strOpenId] = 1;
    return true;
  }
  if (it->second < m_nMessageSetting) {
    ++it->second;
    return true;
  }
  return false;
}

// Checks the file and hands it to the message client. NV_OK means only that the request was
// accepted; the outcome and the file id come later through OnUploadDone, the message queue and
// Poll.
int NimbrelVoiceEngine::UploadRecordedFile(const char* filePath, int msTimeout, bool permanent) {
  LOGI("NimbrelVoiceEngine::UploadRecordedFile bPermanent=[%d]", permanent ? 1 : 0);
  if (int refused = TransferChecks(msTimeout)) return refused;
  if (!filePath || !*filePath) {
    LOGE("NimbrelVoiceEngine::UploadRecordedFile the filePath is NULL or empty");
    return NV_ERR_PARAM_NULL;
  }
  if (!IsPathAccess(filePath)) {
    LOGE("uploadrecordfile can't access file (%s)", filePath);
    return NV_ERR_FILE_ACCESS;
  }
  // Examined without waiting (a FIFO or a device is refused at once) and never read here: the
  // message client reads it on its request's thread.
  platform::FileRead file;
  std::FILE* f = platform::OpenRegularFile(filePath, platform::FileOpen::kRead, true, &file);
  if (!f) {
    LOGE("NimbrelVoiceEngine::open file %s error: %s", filePath, platform::FileReadReason(file, 0).c_str());
    return NV_ERR_FILE;
  }
  // The file was opened only to learn its kind and size; file.size stays valid after the close.
  std::fclose(f);
  if (file.size > CNimbrelVoiceHttp::kMaxFileBytes) {
    LOGE("NimbrelVoiceEngine::UploadRecordedFile the file is %llu bytes, a message holds at most %d",
         static_cast<unsigned long long>(file.size), static_cast<int>(CNimbrelVoiceHttp::kMaxFileBytes));
    return NV_ERR_PARAM_INVALID;
  }
  if (IsChannelBusy(m_voiceHttp.UploadState())) {
    LOGE("NimbrelVoiceEngine::UploadRecordedFile http busy, please try later.");
    return NV_ERR_HTTP_BUSY;
  }
  // Asked after the path, size and busy checks, because a yes uses up a place. For an upload that
  // is not permanent, the && skips the call and the count stays untouched.
  if (permanent && !CheckPermanentFileNum()) {
    LOGE("You can't upload permanent file any more !");
    return NV_ERR_PERMANENT_LIMIT;
  }
  if (m_voiceHttp.Upload(filePath, 0, false, msTimeout, permanent) != 0) {
    LOGE("Upload(%s) failed.", filePath);
    return NV_ERR_UPLOAD;
  }
  // Stored only once the client has accepted the upload, so a refused call leaves the earlier path
  // in place.
  m_strUploadFilePath = filePath;
  return NV_OK;
}

// Checks the id and the target, then starts the transfer; its outcome reaches the game through
// OnDownloadDone and the queue. After NV_OK the target file exists but may still be empty until
// that message arrives.
int NimbrelVoiceEngine::DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout, bool permanent) {
  LOGI("NimbrelVoiceEngine::DownloadRecordedFile");
  if (int refused = TransferChecks(msTimeout)) return refused;
  if (!fileId || !*fileId || !filePath || !*filePath) {
    LOGE("Error, fileid or downloadFilePath is null or empty, can't DownloadRecordedFile!");
    return NV_ERR_PARAM_NULL;
  }
  // The trimmed id, not the caller's text, is the one checked, requested and stored.
  const std::string id = zorvan::TrimString(fileId);
  if (!IsSafeFileId(id)) {
    LOGE("DownloadRecordedFile, the file id is refused (empty, too long, or with a path or control character)");
    return NV_ERR_PARAM_INVALID;
  }
  if (!IsPathAccess(filePath)) {
    LOGE("DownloadRecordfile, can't access file (%s)", filePath);
    return NV_ERR_FILE_ACCESS;
  }
  // This must come before the target is opened for writing: with the same path given twice, the
  // open would empty the file that the running download is filling.
  if (IsChannelBusy(m_voiceHttp.DownloadState())) {
    LOGE("NimbrelVoiceEngine::DownloadRecordedFile http busy, please try later.");
    return NV_ERR_HTTP_BUSY;
  }
  // The target is created or emptied now, so that an unwritable path fails here; only a regular
  // file, opened without waiting (a FIFO, a device or a folder is refused as it is).
  platform::FileRead target;
  std::FILE* f = platform::OpenRegularFile(filePath, platform::FileOpen::kWrite, true, &target);
  if (!f) {
    LOGE("download record fileopen file (%s) failed. (%s)", filePath, platform::FileReadReason(target, 0).c_str());
    return NV_ERR_FILE_ACCESS;
  }
  std::fclose(f);
  LOGI("DownloadRecordedFile fileID: %s", id.c_str());
  if (m_voiceHttp.Download(filePath, id.c_str(), false, msTimeout, permanent) != 0) {
    LOGE("Download failed, filePath: %s, fileID: %s", filePath, id.c_str());
    // The file was created or emptied above, so it is removed when no transfer starts, and no
    // empty file is left to be taken for a message.
    std::remove(filePath);
    return NV_ERR_DOWNLOAD;
  }
  m_strDownloadFilePath = filePath;
  m_strDownloadFileId = id;
  return NV_OK;
}

// Plays a local file, so it needs neither a message mode nor the key, but it is refused while
// recording. NV_OK means that the engine took the file; the end of playback is reported by
// PlayAudioFileCallback.
int NimbrelVoiceEngine::PlayRecordedFile(const char* filePath) {
  LOGI("NimbrelVoiceEngine::PlayRecordedFile ");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (m_bRecording) return IsRecordingCheck();
  if (!filePath || !*filePath) {
    LOGE("error, PlayRecordedFile filepath is null or empty!");
    return NV_ERR_PARAM_NULL;
  }
  if (!IsPathAccess(filePath)) {
    LOGE("PlayRecordedFile, Can't access file ( %s )", filePath);
    return NV_ERR_FILE_ACCESS;
  }
  if (int refused = CheckVoiceFile(filePath)) return refused;
  // A speaker that is already on is left alone, and EnableSpeaker runs only when it is off. The
  // file is checked first, so a bad file does not switch the speaker on.
  if (!m_pKiv->IsSpeakerEnabled() && m_pKiv->EnableSpeaker(nullptr, true) != 0) {
    LOGE("NimbrelVoiceEngine::PlayRecordedFile() EnableSpeaker failed.");
    return NV_ERR_SPEAKER;
  }
  LOGI("NimbrelVoiceEngine::PlayRecordedFile start play: %s, ", filePath);
  m_strPlayFilePath = filePath;
  OfflineVoiceStatistic::GetInstance().AddPlay();
  if (m_pKiv->PlayData(filePath, 0) != 0) {
    LOGE("playtestsound err");
    return NV_ERR_PLAY_FILE;
  }
  return NV_OK;
}

int NimbrelVoiceEngine::StopPlayFile() {
  LOGI("NimbrelVoiceEngine::StopPlayFile");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (m_pKiv->StopPlayFile() != 0) {
    LOGE("Stop play meets some internal error.");
    return NV_ERR_AUDIO_ENGINE;
  }
  return NV_OK;
}

// Handles the end of a file in one of two ways. During a saved playback it only raises
// m_bNextSegmentPending, whatever the reason, and the game gets no message. Otherwise it queues
// kMsgPlayFileDone with success or failure in arg1, for the game's thread to take.
void NimbrelVoiceEngine::PlayAudioFileCallback(int reason) {
  if (m_bSavedPlayback.load()) {
    // The next segment starts on the game's thread: this is an audio engine thread, which must
    // not call back into the audio engine.
    m_bNextSegmentPending.store(true);
    return;
  }
  PollMessage message;
  message.what = kMsgPlayFileDone;
  if (reason == ZorvanKiv::kPlayFileFailed) {
    // The file changed or went between the call's check and the engine's start.
    LOGE("PlayFile failed CallBack: the audio engine could not play the file");
    message.arg1 = NM_ON_UNKNOWN_ERROR;
  } else {
    LOGE("PlayFile Complete CallBack");
    message.arg1 = NM_ON_PLAYFILE_DONE;
  }
  m_queue.Push(message);
}

// Receives the end of an upload and turns it into a queued message. Kind 1 takes its id from
// m_saveVoiceHttp and queues a message only on success, with the file index in arg2; the other
// kinds belong to m_voiceHttp and queue a message on failure too.
void NimbrelVoiceEngine::OnUploadDone(int state, int kind, int fileIndex) {
  LOGI("OnUploadDone");
  if (kind == 1) {
    const int code = HttpErrToVoiceErr(state);
    LOGI("onuploadone ret=%d, fileindex=%d", code, fileIndex);
    if (code != NV_OK) return;
    char fileId[CNimbrelVoiceHttp::kFileIdBuffer];
    if (m_saveVoiceHttp.GetFileID(fileId) != 0) return;
    LOGI("fileid=%s", fileId);
    PollMessage message;
    message.what = kMsgSaveRecFileIndex;
    message.arg1 = NM_ON_SAVEVOICE_UPLOADED;
    message.arg2 = fileIndex;
    message.text = fileId;
    m_queue.Push(message);
    return;
  }
  PollMessage message;
  message.what = kMsgUpload;
  // The client is asked for its file id only when it ended in kStateIdle, which stands for success
  // here.
  const std::string fileId = state == CNimbrelVoiceHttp::kStateIdle ? m_voiceHttp.FileId() : std::string();
  // Written before the message is queued; Poll reads it after taking the message. A failed
  // upload reports no id (not the one of an earlier message).
  m_strUploadFileId = fileId;
  if (state == CNimbrelVoiceHttp::kStateIdle) {
    LOGI("OnUploadDone, fileID: %s", fileId.c_str());
    message.arg1 = NM_ON_UPLOAD_SUCC;
    message.text = fileId;
  } else if (state == CNimbrelVoiceHttp::kStateBadAnswer) {
    LOGE("OnUploadDone incorrect data");
    message.arg1 = NM_ON_SERVICE_DATA_ERROR;
  } else {
    LOGE("OnUploadDone err");
    message.arg1 = NM_ON_UPLOAD_ERROR;
  }
  m_queue.Push(message);
  // With civil voice on, the engine is told of a failed upload as well: it then gets a null
  // pointer in place of the id.
  if (m_bCivilVoice && m_pKiv) m_pKiv->Invoke(9007, 0, 0, fileId.empty() ? nullptr : const_cast<char*>(fileId.c_str()));
}

// Kind 1 is only logged. For the others, each failure state becomes NM_ON_DOWNLOAD_ERROR, a bad
// answer included, whereas OnUploadDone gives a bad answer a code of its own.
void NimbrelVoiceEngine::OnDownloadDone(int state, int kind, int fileIndex) {
  const int code = HttpErrToVoiceErr(state);
  if (kind == 1) {
    if (code == NV_OK) LOGI("DownloadSucc ,index=%d", fileIndex);
    return;
  }
  PollMessage message;
  message.what = kMsgDownload;
  message.arg1 = code == NV_OK ? NM_ON_DOWNLOAD_SUCC : NM_ON_DOWNLOAD_ERROR;
  m_queue.Push(message);
}

}  // namespace nimbrel_voice
