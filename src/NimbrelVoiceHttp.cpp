// The message-store client: the upload and download channels, their requests and answers, and
// the durations of voice files.
#include "src/NimbrelVoiceHttp.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/OfflineVoiceStatistic.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kMaxUrl = 1023;
constexpr int kMaxAuthKey = 256;
constexpr int kRecordHeader = 7;
// A duration counts at most this many bytes of a record file.
constexpr int kMaxDurationBytes = 1 << 20;
// The digest's text in the pairs until it is known.
const std::string kDigestPlaceholder(32, '0');

const char* StatusName(int status) {
  static const char* const kNames[] = {"SUCC",
                                       "FAILED",
                                       "TIMEOUT",
                                       "INVALIED_HOST",
                                       "INVALIED_URL",
                                       "NOHEADERS",
                                       "READBODY_ERROR",
                                       "SEND_INCOMPLETE",
                                       "CREATE_FILE_FAILED",
                                       "WRITE_FILE_FAILED",
                                       "READ_FILE_FAILED"};
  if (status >= 0 && status <= 10) return kNames[status];
  return "UNKNOWN";
}

// Removes the file under the final name of a download that failed when it is the empty one that
// the facade made to test the path (examined by name: opening it could wait on a FIFO).
void RemoveEmptyTarget(const std::string& path) {
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    std::remove(path.c_str());
}

}  // namespace

bool IsSafeFileId(const char* id, size_t length) {
  if (!id || length == 0 || length >= static_cast<size_t>(CNimbrelVoiceHttp::kFileIdBuffer)) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    if (c == '.' && i + 1 < length && id[i + 1] == '.') return false;
  }
  return true;
}

bool ReadUploadAnswer(const HttpBodyMap& answer, std::string* fileId) {
  auto it = answer.find("fileid");
  if (it == answer.end()) return false;
  if (!IsSafeFileId(it->second)) {
    LOGE("the store answered a file id that cannot be used (%d bytes)", static_cast<int>(it->second.size()));
    return false;
  }
  *fileId = it->second;
  return true;
}

void CXBHttpDelegate::onDidRecvResopnse(int status, const zorvan::HttpResponse& response) {
  if (m_pOwner)
    m_pOwner->RecvResponse(status, response.body, m_bDownload, dynamic_cast<DownloadAnswerWriter*>(response.sink.get()));
}

CNimbrelVoiceHttp::CNimbrelVoiceHttp(int kind) : m_kind(kind) {
  m_downloadRequest.SetMaxAnswerBytes(kMaxDownloadAnswerBytes);
  m_uploadRequest.SetMaxAnswerBytes(kMaxShortAnswerBytes);
  m_postRequest.SetMaxAnswerBytes(kMaxShortAnswerBytes);
  Init();
}

CNimbrelVoiceHttp::~CNimbrelVoiceHttp() = default;

int CNimbrelVoiceHttp::Init() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_downloadPath.clear();
  m_uploadBody.reset();
  m_authKey.clear();
  m_openId = "voice";
  for (HttpChannel* c : {&m_download, &m_upload}) {
    c->body.clear();
    c->body.shrink_to_fit();
    c->index.store(0);
  }
  return 0;
}

void CNimbrelVoiceHttp::SetOpenId(const char* openId) {
  if (!openId) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_openId = openId;
}

std::string CNimbrelVoiceHttp::OpenId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_openId;
}

void CNimbrelVoiceHttp::SetVoiceEngine(NimbrelVoiceEngine* engine) {
  if (!engine) {
    LOGE("CNimbrelVoiceHttp::SetVoiceEngine is NULL!!!");
    return;
  }
  m_engine.store(engine);
}

int CNimbrelVoiceHttp::SetServiceInfo(const char* ip0, const char* ip1, const char* ip2, const char* ip3,
                                      int msTimeout) {
  std::lock_guard<std::mutex> lock(m_mu);
  const char* ips[kAddresses] = {ip0, ip1, ip2, ip3};
  for (HttpChannel* c : {&m_download, &m_upload}) {
    c->state.store(kStateIdle);
    c->index.store(0);
    if (ip0 && ip1 && ip2 && ip3)
      for (int i = 0; i < kAddresses; ++i) c->addresses[i] = ips[i];
  }
  if (msTimeout <= 10000)
    LOGW("You set upload and download parameter 'timeout' %d. Time may be not enough for the operation.", msTimeout);
  m_defaultTimeoutMs = msTimeout;
  return 0;
}

int CNimbrelVoiceHttp::SetAuthkey(const void* key, int length) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (!key || length < 1 || length > kMaxAuthKey) {
    LOGE("CNimbrelVoiceHttp::SetAuthkey Invalid parameters !!");
    m_authKey.clear();
    return -1;
  }
  m_authKey.assign(static_cast<const char*>(key), static_cast<size_t>(length));
  return 0;
}

void CNimbrelVoiceHttp::CopyServiceInfo(const CNimbrelVoiceHttp& other) {
  if (&other == this) return;
  std::string key, download[kAddresses], upload[kAddresses];
  {
    std::lock_guard<std::mutex> lock(other.m_mu);
    key = other.m_authKey;
    for (int i = 0; i < kAddresses; ++i) {
      download[i] = other.m_download.addresses[i];
      upload[i] = other.m_upload.addresses[i];
    }
  }
  SetAuthkey(key.data(), static_cast<int>(key.size()));
  std::lock_guard<std::mutex> lock(m_mu);
  for (int i = 0; i < kAddresses; ++i) {
    m_download.addresses[i] = download[i];
    m_upload.addresses[i] = upload[i];
  }
  m_download.index.store(0);
  m_upload.index.store(0);
}

std::string CNimbrelVoiceHttp::UploadAddress(int index) const {
  std::lock_guard<std::mutex> lock(m_mu);
  return index >= 0 && index < kAddresses ? m_upload.addresses[index] : std::string();
}

bool CNimbrelVoiceHttp::EncodeCommonPairs(std::vector<uint8_t>* body, const char* what) {
  const std::string ver = std::to_string(m_ver);
  if (EncodeHttpBodyBuffer(body, "ver", ver.data(), static_cast<int>(ver.size())) != 0) {
    LOGE("EncodeHttpBodyBuffer(%s, %d, ver, %s, %d)", what, static_cast<int>(body->size()), ver.c_str(),
         static_cast<int>(ver.size()));
    return false;
  }
  if (EncodeHttpBodyBuffer(body, "seq", "0", 1) != 0) {
    LOGE("EncodeHttpBodyBuffer(%s, %d, seq, 0, 1)", what, static_cast<int>(body->size()));
    return false;
  }
  if (EncodeHttpBodyBuffer(body, "openid", m_openId.data(), static_cast<int>(m_openId.size())) != 0) {
    LOGE("EncodeHttpBodyBuffer(%s, %d, openid, %s, %d)", what, static_cast<int>(body->size()), m_openId.c_str(),
         static_cast<int>(m_openId.size()));
    return false;
  }
  // The key itself is never logged.
  if (EncodeHttpBodyBuffer(body, "authkey", m_authKey.data(), static_cast<int>(m_authKey.size())) != 0) {
    LOGE("EncodeHttpBodyBuffer(%s, %d, authkey, %s, %d)", what, static_cast<int>(body->size()), "***",
         static_cast<int>(m_authKey.size()));
    return false;
  }
  return true;
}

int CNimbrelVoiceHttp::CreateVoiceUploadMsgBody(const void* source, int dataLength) {
  std::shared_ptr<UploadBody> data;
  if (dataLength >= 1) {
    if (static_cast<size_t>(dataLength) > kMaxFileBytes) {
      LOGE("Invalid file size -- %d", dataLength);
      return -1;
    }
    data = std::make_shared<UploadBody>(source, static_cast<size_t>(dataLength));
  } else {
    const char* path = static_cast<const char*>(source);
    platform::FileRead why;
    std::FILE* f = platform::OpenRegularFile(path, platform::FileOpen::kRead, true, &why);
    if (!f) {
      LOGE("open file (%s) failed. (%s)", path, platform::FileReadReason(why, 0).c_str());
      return -1;
    }
    LOGE("File size is %lld", static_cast<long long>(why.size));
    if (why.size < 1 || why.size > kMaxFileBytes) {
      LOGE("Invalid file size -- %lld (a message file holds 1 to %d bytes)", static_cast<long long>(why.size),
           static_cast<int>(kMaxFileBytes));
      std::fclose(f);
      return -1;
    }
    data = std::make_shared<UploadBody>(f, why.size);
  }
  const int size = static_cast<int>(data->DataSize());

  // The pairs around the data, the digest standing as zeros until the data is read.
  std::vector<uint8_t> head, tail;
  const std::string rangeEnd = std::to_string(size - 1);
  const std::string fileType = std::to_string(m_fileType);
  const std::string totalSize = std::to_string(size);
  const std::string bid = std::to_string(m_bid);
  const char* what = "VoiceBody";
  auto pair = [&](std::vector<uint8_t>* body, const char* key, const std::string& value) {
    if (EncodeHttpBodyBuffer(body, key, value.data(), static_cast<int>(value.size())) == 0) return true;
    LOGE("EncodeHttpBodyBuffer(%s, %d, %s, %s, %d)", what, static_cast<int>(body->size()), key, value.c_str(),
         static_cast<int>(value.size()));
    return false;
  };
  const bool ok = EncodeCommonPairs(&head, what) && pair(&head, "rangestart", "0") &&
                  pair(&head, "rangeend", rangeEnd) && pair(&head, "filetype", fileType) &&
                  pair(&head, "filekey", kDigestPlaceholder);
  const size_t headDigestAt = head.size() - kDigestPlaceholder.size();
  if (!ok || !pair(&head, "totalsize", totalSize) || !pair(&head, "bid", bid) ||
      !pair(&tail, "filemd5", kDigestPlaceholder))
    return -1;
  EncodeHttpPairHead(&head, "filedata", static_cast<uint32_t>(size));
  const size_t tailDigestAt = tail.size() - kDigestPlaceholder.size();
  data->SetPairs(std::move(head), headDigestAt, std::move(tail), tailDigestAt);
  m_uploadSize = size;
  m_uploadBody = std::move(data);
  NotePeak(m_uploadBody->HeldBytes());
  LOGW("Body length is %lld", static_cast<long long>(m_uploadBody->Length()));
  return 0;
}

int CNimbrelVoiceHttp::CreateVoiceDownloadMsgBody(const std::string& fileId) {
  LOGE("CreateVoiceDownloadMsgBody");
  std::vector<uint8_t>& body = m_download.body;
  body.clear();
  const char* what = "VoiceBody";
  auto pair = [&](const char* key, const std::string& value) {
    if (EncodeHttpBodyBuffer(&body, key, value.data(), static_cast<int>(value.size())) == 0) return true;
    LOGE("EncodeHttpBodyBuffer(%s, %d, %s, %s, %d)", what, static_cast<int>(body.size()), key, value.c_str(),
         static_cast<int>(value.size()));
    return false;
  };
  const bool ok = EncodeCommonPairs(&body, what) && pair("fileid", fileId) && pair("rangestart", "0") &&
                  pair("rangeend", "30000000") && pair("filetype", std::to_string(m_fileType)) &&
                  pair("bid", std::to_string(m_bid));
  if (!ok) {
    body.clear();
    return -1;
  }
  LOGW("Body length is %d", static_cast<int>(body.size()));
  return 0;
}

std::string CNimbrelVoiceHttp::CurrentAddress(const HttpChannel& channel) const {
  const int index = channel.index.load();
  return channel.addresses[index >= 0 && index < kAddresses ? index : 0];
}

int CNimbrelVoiceHttp::TimeoutFor(int msTimeout) const {
  if (msTimeout <= 0) return m_defaultTimeoutMs;
  if (msTimeout < 10000) LOGW("timeout = %d may be not enough for the operation.", msTimeout);
  return msTimeout;
}

int CNimbrelVoiceHttp::PostChannel(zorvan::XBHttpRequest* request, CXBHttpDelegate* delegate, HttpChannel* channel,
                                   const std::string& url, int msTimeout, int initError) {
  if (url.size() > static_cast<size_t>(kMaxUrl) || request->InitWithURL(url.c_str(), msTimeout, delegate, 0) != 0) {
    OfflineVoiceStatistic::GetInstance().SetLastError(initError);
    LOGE("HTTPRequest InitWithURL(%s, %d, %p) failed.", zorvan::RedactUrlForLog(url).c_str(), msTimeout,
         static_cast<void*>(delegate));
    return -1;
  }
  // libcurl sets Content-Length from the body it is given.
  channel->state.store(kStateBusy);
  const bool upload = channel == &m_upload;
  const std::vector<uint8_t>& body = channel->body;
  int set = 0;
  if (upload) {
    set = request->SetBodySource(m_uploadBody->NewSource());
  } else {
    set = request->SetData(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()));
    if (set == 0)
      set = request->SetAnswerSink(
          std::make_shared<DownloadAnswerWriter>(m_downloadPath, kMaxAnswerPairsBytes, kMaxFileBytes));
  }
  if (set != 0 || request->Post() != 0) {
    LOGE("Post Error!");
    LOGE("HTTPRequest SetData(%p, %d)/Post() failed.", static_cast<const void*>(body.data()),
         static_cast<int>(upload ? m_uploadBody->Length() : body.size()));
    channel->state.store(kStateIdle);
    return -1;
  }
  return 0;
}

int CNimbrelVoiceHttp::Upload(const void* source, int dataLength, bool isRetry, int msTimeout, bool permanent) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_fileType = permanent ? 2102 : 2103;
  if (!isRetry) {
    m_upload.timeoutMs = msTimeout;
    if (!source) {
      LOGE("CNimbrelVoiceHttp::Upload first parameter cannot be NULL");
      return -1;
    }
    if (CreateVoiceUploadMsgBody(source, dataLength) != 0) {
      LOGE("CreateVoiceUploadMsgBody failed.");
      return -1;
    }
    m_upload.permanent.store(permanent);
  } else if (!m_uploadBody) {
    LOGE("CNimbrelVoiceHttp::Upload retry without a previous request");
    return -1;
  }
  return PostChannel(&m_uploadRequest, &m_uploadDelegate, &m_upload,
                     CurrentAddress(m_upload) + "/asn.com/upload_common_file", TimeoutFor(m_upload.timeoutMs), -1019);
}

int CNimbrelVoiceHttp::Download(const char* filePath, const char* fileId, bool isRetry, int msTimeout, bool permanent) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_fileType = permanent ? 2102 : 2103;
  if (!isRetry) {
    m_download.timeoutMs = msTimeout;
    if (!filePath || !fileId || !*fileId || !IsSafeFileId(fileId, std::strlen(fileId))) {
      OfflineVoiceStatistic::GetInstance().SetLastError(-1021);
      LOGE("CNimbrelVoiceHttp::Download parameters cannot be NULL");
      return -1;
    }
    m_downloadPath = filePath;
    if (CreateVoiceDownloadMsgBody(fileId) != 0) {
      LOGE("CreateVoiceDownloadMsgBody failed.");
      return -1;
    }
    m_download.permanent.store(permanent);
  } else if (m_download.body.empty()) {
    LOGE("CNimbrelVoiceHttp::Download retry without a previous request");
    return -1;
  }
  return PostChannel(&m_downloadRequest, &m_downloadDelegate, &m_download,
                     CurrentAddress(m_download) + "/asn.com/download_common_file", TimeoutFor(m_download.timeoutMs),
                     -1020);
}

int CNimbrelVoiceHttp::Post(const char* body, int length, int msTimeout) {
  std::lock_guard<std::mutex> lock(m_mu);
  const std::string url = CurrentAddress(m_upload);
  if (!body || length < 0) {
    LOGE("HTTPRequest InitWithURL( %s ) failed.", zorvan::RedactUrlForLog(url).c_str());
    return -1;
  }
  if (m_postRequest.InitWithURL(url.c_str(), TimeoutFor(msTimeout), &m_uploadDelegate, 0) != 0) {
    LOGE("HTTPRequest InitWithURL( %s ) failed.", zorvan::RedactUrlForLog(url).c_str());
    return -1;
  }
  if (m_postRequest.SetData(body, length) != 0 || m_postRequest.Post() != 0) {
    LOGE("Post Error!");
    LOGE("HTTPRequest SetData(%p, %d)/Post() failed.", static_cast<const void*>(body), length);
    return -1;
  }
  return 0;
}

int CNimbrelVoiceHttp::GetFileID(char* buffer) const {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_fileId.empty() || !buffer) return -1;
  if (m_fileId.size() >= static_cast<size_t>(kFileIdBuffer)) {
    LOGE("Buffer has not enough memory for fileID or '\\0'(%d-%d)", kFileIdBuffer, static_cast<int>(m_fileId.size()));
    return -1;
  }
  std::memcpy(buffer, m_fileId.c_str(), m_fileId.size() + 1);
  return 0;
}

std::string CNimbrelVoiceHttp::FileId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_fileId;
}

int CNimbrelVoiceHttp::GetFileTimeFromSize(int bytes, int mode) {
  float seconds;
  if (mode == 1) {
    seconds = static_cast<float>(bytes) / 1600.0f;
  } else if (mode == 2 || mode == 3) {
    seconds = static_cast<float>(bytes) / 3000.0f;
  } else {
    LOGD("CNimbrelVoiceHttp::GetFileTimeFromSize Mode Incorrect!!");
    return 0;
  }
  return static_cast<int>(seconds * 1000.0f);
}

int CNimbrelVoiceHttp::GetFileTimeFromFile(const char* path) {
  LOGD("#####CNimbrelVoiceHttp::GetFileTimeFromFile, File:%s", path ? path : "");
  std::FILE* f = path ? platform::OpenRegularFile(path, platform::FileOpen::kRead, true, nullptr) : nullptr;
  if (!f) {
    LOGD("#####CNimbrelVoiceHttp::GetFileTimeFromFile Open File Error!!");
    return 0;
  }
  uint8_t head[kRecordHeader];
  if (std::fread(head, 1, sizeof(head), f) != sizeof(head)) {
    LOGD("#####CNimbrelVoiceHttp::GetFileTimeFromFile Read File Head Error");
    std::fclose(f);
    return 0;
  }
  int mode = 0;
  const int coding = (head[0] >> 3) & 0x0F;
  if (coding == 4)
    mode = 1;
  else if (coding == 6)
    mode = 2;
  else
    LOGD("######CNimbrelVoiceHttp::GetFileTimeFromFile Read Mode Error");
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  if (size < 0) {
    LOGD("##### CNimbrelVoiceHttp::GetFileTimeFromFile fseek Error");
    return 0;
  }
  long count = size - kRecordHeader;
  if (count > kMaxDurationBytes) count = kMaxDurationBytes;
  LOGD("##### CNimbrelVoiceHttp::GetFileTimeFromFile nSize:%d, nMode:%d", static_cast<int>(count), mode);
  if (count <= 0) return 0;
  return GetFileTimeFromSize(static_cast<int>(count), mode);
}

int CNimbrelVoiceHttp::GetUploadDuration() const {
  const int size = m_uploadSize;
  if (size <= kRecordHeader) return 0;
  return GetFileTimeFromSize(size - kRecordHeader, OfflineVoiceStatistic::GetInstance().GetVoiceMode());
}

void CNimbrelVoiceHttp::Release() {
  std::lock_guard<std::mutex> lock(m_mu);
  for (HttpChannel* c : {&m_download, &m_upload}) {
    c->body.clear();
    c->body.shrink_to_fit();
  }
  m_uploadBody.reset();
}

void CNimbrelVoiceHttp::NotePeak(size_t bytes) {
  size_t seen = m_peakHeld.load();
  while (bytes > seen && !m_peakHeld.compare_exchange_weak(seen, bytes)) {
  }
}

void CNimbrelVoiceHttp::CallEngine(bool download, int state) {
  NimbrelVoiceEngine* engine = m_engine.load();
  if (!engine) return;
  if (download)
    engine->OnDownloadDone(state, Kind(), FileIndex());
  else
    engine->OnUploadDone(state, Kind(), FileIndex());
}

namespace {

// What the answer of a failed transfer says about the failure.
void LogFailedAnswer(int status, bool isDownload, int decoded, const HttpBodyMap& answer) {
  LOGE("Error (*** %s ***) happened when %s file, status: %d", StatusName(status), isDownload ? "download" : "upload",
       status);
  auto retcode = answer.find("retcode");
  if (decoded != 0)
    LOGE("Voice's operation failed because of network.");
  else if (retcode != answer.end())
    LOGE("Receive Server retcode = %d", static_cast<int>(std::strtol(retcode->second.c_str(), nullptr, 10)));
  else
    LOGE("Voice's operation failed because data lost.");
}

void LogRetcode(int decoded, const HttpBodyMap& answer) {
  if (decoded != 0) LOGE("Decode data failed.");
  auto retcode = answer.find("retcode");
  if (retcode != answer.end()) LOGI("retcode = %s", retcode->second.c_str());
}

}  // namespace

int CNimbrelVoiceHttp::FinishDownload(int status, DownloadAnswerWriter* writer) {
  OfflineVoiceStatistic& stat = OfflineVoiceStatistic::GetInstance();
  const int decoded = writer->FinishReading();
  NotePeak(writer->PeakHeldBytes());
  int state = kStateIdle;
  int total = 0;
  if (status != 0 && !writer->FileFailed()) {
    LogFailedAnswer(status, true, decoded, writer->Pairs());
    stat.SetLastError(status);
    state = kStateFailed;
  } else {
    LogRetcode(decoded, writer->Pairs());
    LOGI("Download response");
    // A file that could not be written is an answer that cannot be used, whatever stopped it.
    if (!writer->FileFailed() && writer->Commit(&total)) {
      stat.AddDownload(true, total);
      stat.AddDownloadTime(GetFileTimeFromFile(writer->path().c_str()));
      return kStateIdle;
    }
    stat.SetLastError(-1024);
    LOGE("Download voice file failed [fileName = %s]", writer->path().c_str());
    state = kStateBadAnswer;
  }
  stat.AddDownload(false, 0);
  writer->Discard();
  RemoveEmptyTarget(writer->path());
  return state;
}

void CNimbrelVoiceHttp::RecvResponse(int status, const std::string& body, bool isDownload,
                                     DownloadAnswerWriter* writer) {
  HttpRecvCallback* callback = m_pCallback.load();
  const int length = static_cast<int>(body.size());
  if (!m_bHandleAnswers.load() && callback) {
    callback->RecvResponse(status, body.data(), length);
    return;
  }
  OfflineVoiceStatistic& stat = OfflineVoiceStatistic::GetInstance();
  HttpChannel& channel = isDownload ? m_download : m_upload;
  int state = kStateIdle;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (Kind() == 1) {
      channel.body.clear();
      channel.body.shrink_to_fit();
    }
    if (isDownload) {
      if (writer) {
        state = FinishDownload(status, writer);
      } else {
        DownloadAnswerWriter whole(m_downloadPath, kMaxAnswerPairsBytes, kMaxFileBytes);
        whole.Write(body.data(), body.size());
        state = FinishDownload(status, &whole);
      }
    } else {
      HttpBodyMap answer;
      const int decoded = DecodeHttpBodyBuffer(body.data(), length, &answer);
      std::string fileId;
      if (status != 0) {
        LogFailedAnswer(status, false, decoded, answer);
        stat.SetLastError(status);
        stat.AddUpload(false, 0);
        state = kStateFailed;
      } else {
        LogRetcode(decoded, answer);
        if (ReadUploadAnswer(answer, &fileId)) {
          stat.AddUpload(true, m_uploadSize);
          stat.AddUploadTime(GetUploadDuration());
          m_fileId = fileId;
          if (m_engine.load()) LOGI("Upload Succ");
        } else {
          m_fileId.clear();
          stat.SetLastError(-1024);
          stat.AddUpload(false, 0);
          state = kStateBadAnswer;
        }
      }
      // The body is sent again only by a retry of a failed upload.
      if (Kind() == 1 || state == kStateIdle) m_uploadBody.reset();
    }
    channel.state.store(state);
  }
  CallEngine(isDownload, state);
  if (m_bHandleAnswers.load() && callback) callback->RecvResponse(status, body.data(), length);
}

}  // namespace nimbrel_voice
