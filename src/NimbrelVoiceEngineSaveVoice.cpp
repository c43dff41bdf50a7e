// Saved voice: the recorder's 10-second segments uploaded as they are cut, and their playback from
// any time position, downloading the segments on demand into the saved-voice folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceEngine.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// Uploads recorded segments and plays saved voice from a position in milliseconds. The position is
// split into a segment index and an offset inside that segment; m_fileIndexMap turns the index
// into a file id, and the two together name the local file. StartPlaySaveVoiceTs plays a segment
// found on disk and requests one that is missing, and RunPendingPlayback moves on to the following
// segment. The map has its own lock, which is released before any file or transfer is touched.
constexpr int kSegmentMs = 10000;
// Positions are converted by whole frames of 81 bytes and 20 ms each, so 810 bytes stand for 200
// ms.
constexpr int kFrameBytes = 81;
constexpr int kFrameMs = 20;
constexpr int kSegmentTransferTimeoutMs = 6000;
constexpr int kNoAudioEngine = 4099;

}  // namespace

// Needs the message key to be applied first. Voice detection is off while saving lasts, and
// StopSaveVoice turns it on again whatever it was before.
int NimbrelVoiceEngine::StartSaveVoice() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!m_bAuthKey.load()) {
    LOGE("error, you have applymessgekey first for save voice");
    return NV_ERR_NEED_MESSAGE_KEY;
  }
  if (m_pKiv) {
    m_pKiv->EnableVAD(false);
    m_pKiv->StartSaveVoice();
  }
  m_bSaveVoice = true;
  return NV_OK;
}

int NimbrelVoiceEngine::StopSaveVoice() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (m_pKiv) {
    m_pKiv->EnableVAD(true);
    m_pKiv->StopSaveVoice();
  }
  m_bSaveVoice = false;
  return NV_OK;
}

int NimbrelVoiceEngine::SetRecSaveTs(int timestamp) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (timestamp < 0) {
    LOGE("SetRecSaveTs ts=%d is negative", timestamp);
    return NV_ERR_PARAM_INVALID;
  }
  m_pKiv->SetRecSaveTs(timestamp);
  return NV_OK;
}

// An index of -1 is a reset: it empties the map and returns playback to segment 0 without looking
// at fileId. Otherwise the trimmed id must pass IsSafeFileId, because it becomes part of a file
// path later. Setting an index again replaces its id.
int NimbrelVoiceEngine::SetPlayFileIndex(const char* fileId, int fileIndex) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (fileIndex == -1) {
    platform::GuardedLock lock(m_fileIndexLock);
    m_fileIndexMap.clear();
    m_nPlayFileIndex.store(0);
    return NV_OK;
  }
  if (!fileId) {
    LOGE("SetPlayFileIndex fileid is NULL, fileindex=%d", fileIndex);
    return NV_ERR_PARAM_NULL;
  }
  const std::string id = zorvan::TrimString(fileId);
  if (!IsSafeFileId(id)) {
    LOGE("SetPlayFileIndex the file id of fileindex=%d is refused", fileIndex);
    return NV_ERR_PARAM_INVALID;
  }
  platform::GuardedLock lock(m_fileIndexLock);
  auto it = m_fileIndexMap.find(fileIndex);
  if (it == m_fileIndexMap.end()) {
    LOGI("insert fileindex=%d, fileid=%s", fileIndex, id.c_str());
    m_fileIndexMap[fileIndex] = id;
  } else {
    LOGI("change value fileindex=%d, fileid=%s", fileIndex, id.c_str());
    it->second = id;
  }
  return NV_OK;
}

// A timestamp of -1 only requests segment 0 and plays nothing. NV_ERR_SAVEVOICE_DOWNLOADING says
// that the segment is not on disk and a download was attempted; it does not prove that one
// started.
int NimbrelVoiceEngine::StartPlaySaveVoiceTs(int timestamp) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!m_pKiv) return kNoAudioEngine;
  if (timestamp == -1) {
    LOGI("play savedata ts==-1, start download fileindex=0's savedata file!...\r\n");
    DownSaveVoiceWithIndex(0);
    return NV_OK;
  }
  if (timestamp < 0) {
    LOGE("StartPlaySaveVoiceTs ts=%d is negative", timestamp);
    return NV_ERR_PARAM_INVALID;
  }
  m_bSavedPlayback.store(true);
  const int index = timestamp / kSegmentMs;
  const int playIndex = m_nPlayFileIndex.load();
  // A play word of 8100 is 100 frames, or 2000 ms; in segment 3 that makes the current position
  // 32000.
  const int inSegmentMs = (m_pKiv->GetSaveVoicePlayWord() / kFrameBytes) * kFrameMs;
  const int64_t current = static_cast<int64_t>(playIndex) * kSegmentMs + inSegmentMs;
  const int64_t gap = current - timestamp;
  // A target in the same segment and less than a second away leaves playback alone: at 32000, a
  // request for 32900 changes nothing and one for 33000 seeks. Zero is exempt, so a return to the
  // very start is carried out.
  if (gap > -1000 && gap < 1000 && timestamp != 0 && index == playIndex) {
    LOGI("setts=%d, playts=%d,the gapts is:%d, inlineplayts=%d, playfileindex=%d,not need change, so return\r\n",
         timestamp, static_cast<int>(current), static_cast<int>(gap), inSegmentMs, playIndex);
    return NV_OK;
  }
  m_nPlayFileIndex.store(index);
  const std::string path = GetFullFileNameWithIndex(index);
  if (path.empty()) {
    LOGE("this index file not found in map, may not set or have faile in rectime, fileindex=%d", index);
    return NV_ERR_SAVEVOICE_NOT_FOUND;
  }
  if (CheckFileIndexExists(index) != 0) {
    DownSaveVoiceWithIndex(index);
    return NV_ERR_SAVEVOICE_DOWNLOADING;
  }
  // Rounds down to a whole frame, so that playback starts on a frame boundary: 32050 lies 2050 ms
  // into segment 3, which is 102 frames, or byte 8262.
  const int offset = ((timestamp - index * kSegmentMs) / kFrameMs) * kFrameBytes;
  LOGI("inline seekfile=%d", offset);
  m_pKiv->StopPlayFile();
  const int played = PlayRecordedFile(path.c_str());
  if (played != NV_OK) return played;
  m_pKiv->StartPlaySaveVoiceTs(offset);
  // Fetches the next segment ahead of time. After the last one the map has no entry, so the call
  // merely logs, and the result here stays NV_OK.
  if (CheckFileIndexExists(index + 1) != 0) DownSaveVoiceWithIndex(index + 1);
  return NV_OK;
}

int NimbrelVoiceEngine::StopPlaySaveVoice() {
  LOGI("StopPlaySaveVoice");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  m_pKiv->StopPlayFile();
  m_bSavedPlayback.store(false);
  m_bNextSegmentPending.store(false);
  return NV_OK;
}

// The exchange uses up the request even if saved playback has been stopped, so an old one cannot
// start playing later. From segment 3 it asks for 40000, the start of segment 4.
void NimbrelVoiceEngine::RunPendingPlayback() {
  if (!m_bNextSegmentPending.exchange(false) || !m_bSavedPlayback.load()) return;
  StartPlaySaveVoiceTs((m_nPlayFileIndex.load() + 1) * kSegmentMs);
}

// Deletes a single local file. The map entry stays, so playing that segment later downloads it
// again.
int NimbrelVoiceEngine::DelAllSaveVoiceFile(const char* fileId, int fileIndex) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  std::string path;
  if (GetFullFileNamewithFileidAndFileIndex(fileId, fileIndex, &path) != 0) {
    LOGE("some err for fileid=%s, fileindex=%d", fileId ? "(given)" : "(null)", fileIndex);
    return NV_ERR_PARAM_INVALID;
  }
  if (std::remove(path.c_str()) != 0) {
    LOGE("del file err, filename=%s", path.c_str());
    return NV_ERR_FILE;
  }
  LOGI("delfile succ, filename=%s", path.c_str());
  return NV_OK;
}

void NimbrelVoiceEngine::OnRecNodeData(const void* data, int length, int index) {
  LOGI("OnRecNodeData, len=%d, index=%d", length, index);
  UploadRecData(data, length, index);
}

// Takes one upload at a time: while the channel is busy the segment is refused with
// NV_ERR_HTTP_BUSY and not queued here.
int NimbrelVoiceEngine::UploadRecData(const void* data, int length, int index) {
  if (IsChannelBusy(m_saveVoiceHttp.UploadState())) return NV_ERR_HTTP_BUSY;
  m_saveVoiceHttp.SetFileIndex(index);
  if (m_saveVoiceHttp.Upload(data, length, false, kSegmentTransferTimeoutMs, false) != 0) {
    LOGE("Uploadrecdata failed. fileindex=%d, len=%d", index, length);
    return NV_ERR_UPLOAD;
  }
  return NV_OK;
}

int NimbrelVoiceEngine::DownloadRecData(const char* fileId, const char* filePath, int index) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (IsChannelBusy(m_saveVoiceHttp.DownloadState())) return NV_ERR_HTTP_BUSY;
  if (!fileId || !*fileId || !filePath || !*filePath) {
    LOGE("DownloadRecData fileid or filepath is NULL or empty");
    return NV_ERR_PARAM_INVALID;
  }
  const std::string id = zorvan::TrimString(fileId);
  m_saveVoiceHttp.SetFileIndex(index);
  if (m_saveVoiceHttp.Download(filePath, id.c_str(), false, kSegmentTransferTimeoutMs, false) != 0) {
    LOGE("Download failed. , fileindex=%d filepath=%s, fileid=%s", index, filePath, id.c_str());
    return NV_ERR_DOWNLOAD;
  }
  return NV_OK;
}

void NimbrelVoiceEngine::DownSaveVoiceWithIndex(int index) {
  std::string fileId;
  {
    platform::GuardedLock lock(m_fileIndexLock);
    if (index < 0 || m_fileIndexMap.empty()) {
      LOGE("down index err, index=%d, or fileindex map is empty\r\n", index);
      return;
    }
    auto it = m_fileIndexMap.find(index);
    if (it == m_fileIndexMap.end()) {
      LOGE("can not find the index of filemap, index=%d", index);
      return;
    }
    fileId = it->second;
  }
  std::string path;
  if (GetFullFileNamewithFileidAndFileIndex(fileId.c_str(), index, &path) != 0) return;
  LOGI("download index=%d, fileid=%s", index, fileId.c_str());
  DownloadRecData(fileId.c_str(), path.c_str(), index);
}

// The name must match the one built by GetFullFileNamewithFileidAndFileIndex, which is where
// downloads are written; otherwise a fetched segment would never be found. Id abc at index 3 ends
// in abc_3.voice. An empty result means that the index has no id.
std::string NimbrelVoiceEngine::GetFullFileNameWithIndex(int index) {
  std::string fileId;
  {
    platform::GuardedLock lock(m_fileIndexLock);
    auto it = index == -1 ? m_fileIndexMap.end() : m_fileIndexMap.find(index);
    if (it == m_fileIndexMap.end()) return std::string();
    fileId = it->second;
  }
  const std::string path =
      NimbrelVoiceConfig::SaveVoiceFilePath() + "/" + fileId + "_" + std::to_string(index) + ".voice";
  LOGI("GetFullFileNameWithIndex index=%d, filepath=%s", index, path.c_str());
  return path;
}

// Checks the id itself, as DelAllSaveVoiceFile passes it straight from its caller. On failure the
// path is left empty.
int NimbrelVoiceEngine::GetFullFileNamewithFileidAndFileIndex(const char* fileId, int index, std::string* path) {
  path->clear();
  if (index == -1 || !fileId) return -1;
  const std::string id = zorvan::TrimString(fileId);
  if (!IsSafeFileId(id)) {
    LOGE("the file id of fileindex=%d cannot name a file", index);
    return -1;
  }
  *path = NimbrelVoiceConfig::SaveVoiceFilePath() + "/" + id + "_" + std::to_string(index) + ".voice";
  LOGI("GetFullFileNamewithFileidAndFileIndex index=%d, filepath=%s", index, path->c_str());
  return 0;
}

// Returns -1 both for an index without an id and for a file that is absent or not readable and
// writable, which is why StartPlaySaveVoiceTs tests for an empty path first.
int NimbrelVoiceEngine::CheckFileIndexExists(int index) {
  const std::string path = GetFullFileNameWithIndex(index);
  if (path.empty()) return -1;
  LOGI("download index=%d, filepath=%s", index, path.c_str());
  return access(path.c_str(), R_OK | W_OK) == 0 ? 0 : -1;
}

}  // namespace nimbrel_voice
