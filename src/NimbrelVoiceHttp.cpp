// The message-store client: the body format, the upload and download channels, their answers
// and the durations of voice files.
#include "src/NimbrelVoiceHttp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "src/NimbrelVoiceEngine.h"
#include "src/OfflineVoiceStatistic.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kMaxUrl = 1023;
constexpr int kMaxAuthKey = 256;
constexpr int kRecordHeader = 7;
constexpr int kMaxDurationBytes = static_cast<int>(CNimbrelVoiceHttp::kMaxFileBytes);
// The largest data an upload body can carry with its other pairs inside an int length.
constexpr int64_t kMaxUploadData = INT_MAX - 64 * 1024;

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

uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void AppendBE32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// A decimal number of 1..INT_MAX written with digits only.
bool ParsePositive(const std::string& text, int* out) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Removes what a download left: the temporary file always, the file under the final name only
// when it is the empty one that the facade made to test the path.
void RemoveDownloadLeftovers(const std::string& path) {
  if (path.empty()) return;
  std::remove((path + ".part").c_str());
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    if (empty) std::remove(path.c_str());
  }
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

int EncodeHttpBodyBuffer(std::vector<uint8_t>* buffer, const char* key, const void* value, int valueLength) {
  if (!buffer || !key || !value || valueLength < 1) {
    LOGE("illegal parameters CNimbrelVoiceHttp::EncodeHttpBodyBuffer(%p, retLength, %p, %p, %d)",
         static_cast<void*>(buffer), static_cast<const void*>(key), value, valueLength);
    return -1;
  }
  const size_t keyLength = std::strlen(key);
  buffer->reserve(buffer->size() + 8 + keyLength + static_cast<size_t>(valueLength));
  AppendBE32(buffer, static_cast<uint32_t>(keyLength));
  buffer->insert(buffer->end(), key, key + keyLength);
  AppendBE32(buffer, static_cast<uint32_t>(valueLength));
  const uint8_t* v = static_cast<const uint8_t*>(value);
  buffer->insert(buffer->end(), v, v + valueLength);
  return 0;
}

int DecodeHttpBodyBuffer(const void* data, int length, HttpBodyMap* out) {
  if (out) out->clear();
  if (!data || length < 1 || !out) {
    LOGE("illegal parameters CNimbrelVoiceHttp::DecodeHttpBodyBuffer(%p, %d,..)", data ? "BodyData[...]" : "NULL",
         length);
    return -1;
  }
  const uint8_t* body = static_cast<const uint8_t*>(data);
  const size_t total = static_cast<size_t>(length);
  size_t offset = 0;
  // A length field, followed by at least one byte and by as many bytes as it names.
  auto readLength = [&](size_t* n) {
    if (total - offset < 4) {
      LOGE("CNimbrelVoiceHttp::DecodeHttpBodyBuffer---nBodyLength(%d), nOffset(%d), nLength(%d)", length,
           static_cast<int>(offset), -1);
      return false;
    }
    *n = ReadBE32(body + offset);
    offset += 4;
    if (offset == total || total - offset < *n) {
      LOGE("CNimbrelVoiceHttp::DecodeHttpBodyBuffer---nBodyLength(%d), nOffset(%d), nLength(%d)", length,
           static_cast<int>(offset), static_cast<int>(*n));
      return false;
    }
    return true;
  };
  while (offset < total) {
    size_t n = 0;
    if (!readLength(&n)) return -1;
    std::string key(reinterpret_cast<const char*>(body + offset), n);
    offset += n;
    if (offset == total) {
      LOGE("CNimbrelVoiceHttp::DecodeHttpBodyBuffer---nOffset(%d),nBodyLength(%d)", static_cast<int>(offset), length);
      return -1;
    }
    if (!readLength(&n)) return -1;
    (*out)[key].assign(reinterpret_cast<const char*>(body + offset), n);
    offset += n;
  }
  return 0;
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

bool WriteDownloadAnswer(const HttpBodyMap& answer, const std::string& path, int* totalSize) {
  auto size = answer.find("totalsize");
  if (size == answer.end()) {
    LOGE("Can't find data size.");
    return false;
  }
  int total = 0;
  if (!ParsePositive(size->second, &total)) {
    LOGE("Invalid data size %d", static_cast<int>(std::strtol(size->second.c_str(), nullptr, 10)));
    return false;
  }
  auto data = answer.find("filedata");
  if (data == answer.end()) {
    LOGE("Can't find file data.");
    return false;
  }
  if (static_cast<size_t>(total) > data->second.size()) {
    LOGE("Invalid data size %d: the answer holds %d bytes", total, static_cast<int>(data->second.size()));
    return false;
  }
  if (path.empty()) {
    LOGE("open file (%s) failed.", "");
    return false;
  }
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    LOGE("open file (%s) failed.", part.c_str());
    return false;
  }
  const bool written = std::fwrite(data->second.data(), 1, static_cast<size_t>(total), f) == static_cast<size_t>(total);
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
    LOGE("write file (%s) failed, errno:%d", path.c_str(), errno);
    std::remove(part.c_str());
    return false;
  }
  LOGI("Write %d bytes to file (%s)", total, path.c_str());
  if (totalSize) *totalSize = total;
  return true;
}

void CXBHttpDelegate::onDidRecvResopnse(int status, const zorvan::HttpResponse& response) {
  if (m_pOwner) m_pOwner->RecvResponse(status, response.body, m_bDownload);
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
  m_fileData.clear();
  m_fileData.shrink_to_fit();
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
  if (dataLength >= 1) {
    if (dataLength > kMaxUploadData) {
      LOGE("Invalid file size -- %d", dataLength);
      return -1;
    }
    const uint8_t* data = static_cast<const uint8_t*>(source);
    m_fileData.assign(data, data + dataLength);
  } else {
    const char* path = static_cast<const char*>(source);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
      LOGE("open file (%s) failed.", path);
      return -1;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    LOGE("File size is %d", static_cast<int>(size));
    if (size < 1 || size > kMaxUploadData || std::fseek(f, 0, SEEK_SET) != 0) {
      LOGE("Invalid file size -- %d", static_cast<int>(size));
      std::fclose(f);
      return -1;
    }
    m_fileData.resize(static_cast<size_t>(size));
    const bool read = std::fread(m_fileData.data(), 1, m_fileData.size(), f) == m_fileData.size();
    std::fclose(f);
    if (!read) {
      LOGE("read file failed !");
      m_fileData.clear();
      return -1;
    }
  }
  const int size = static_cast<int>(m_fileData.size());
  m_uploadSize = size;
  m_fileKey = zorvan::Md5Hex(m_fileData.data(), m_fileData.size());

  std::vector<uint8_t>& body = m_upload.body;
  body.clear();
  const std::string rangeEnd = std::to_string(size - 1);
  const std::string fileType = std::to_string(m_fileType);
  const std::string totalSize = std::to_string(size);
  const std::string bid = std::to_string(m_bid);
  // Sized exactly: the common pairs, nine more keys, their values and the data.
  body.reserve(m_openId.size() + m_authKey.size() + m_fileKey.size() * 2 + static_cast<size_t>(size) + 256);
  const char* what = "VoiceBody";
  auto pair = [&](const char* key, const std::string& value) {
    if (EncodeHttpBodyBuffer(&body, key, value.data(), static_cast<int>(value.size())) == 0) return true;
    LOGE("EncodeHttpBodyBuffer(%s, %d, %s, %s, %d)", what, static_cast<int>(body.size()), key, value.c_str(),
         static_cast<int>(value.size()));
    return false;
  };
  bool ok = EncodeCommonPairs(&body, what) && pair("rangestart", "0") && pair("rangeend", rangeEnd) &&
            pair("filetype", fileType) && pair("filekey", m_fileKey) && pair("totalsize", totalSize) &&
            pair("bid", bid);
  if (ok && EncodeHttpBodyBuffer(&body, "filedata", m_fileData.data(), size) != 0) {
    LOGE("EncodeHttpBodyBuffer(%s, %d, filedata, %s, %d)", what, static_cast<int>(body.size()), "...", size);
    ok = false;
  }
  if (Kind() == 1) {
    m_fileData.clear();
    m_fileData.shrink_to_fit();
  }
  ok = ok && pair("filemd5", m_fileKey);
  if (!ok) {
    body.clear();
    return -1;
  }
  LOGW("Body length is %d", static_cast<int>(body.size()));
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
  const std::vector<uint8_t>& body = channel->body;
  if (request->SetData(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size())) != 0 ||
      request->Post() != 0) {
    LOGE("Post Error!");
    LOGE("HTTPRequest SetData(%p, %d)/Post() failed.", static_cast<const void*>(body.data()),
         static_cast<int>(body.size()));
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
  } else if (m_upload.body.empty()) {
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
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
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
  m_fileData.clear();
  m_fileData.shrink_to_fit();
}

void CNimbrelVoiceHttp::CallEngine(bool download, int state) {
  NimbrelVoiceEngine* engine = m_engine.load();
  if (!engine) return;
  if (download)
    engine->OnDownloadDone(state, Kind(), FileIndex());
  else
    engine->OnUploadDone(state, Kind(), FileIndex());
}

void CNimbrelVoiceHttp::RecvResponse(int status, const std::string& body, bool isDownload) {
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
    HttpBodyMap answer;
    if (status != 0) {
      LOGE("Error (*** %s ***) happened when %s file, status: %d", StatusName(status),
           isDownload ? "download" : "upload", status);
      if (DecodeHttpBodyBuffer(body.data(), length, &answer) != 0) {
        LOGE("Voice's operation failed because of network.");
      } else if (answer.count("retcode")) {
        LOGE("Receive Server retcode = %d", static_cast<int>(std::strtol(answer["retcode"].c_str(), nullptr, 10)));
      } else {
        LOGE("Voice's operation failed because data lost.");
      }
      stat.SetLastError(status);
      if (isDownload) {
        stat.AddDownload(false, 0);
        RemoveDownloadLeftovers(m_downloadPath);
      } else {
        stat.AddUpload(false, 0);
      }
      state = kStateFailed;
    } else {
      if (DecodeHttpBodyBuffer(body.data(), length, &answer) != 0) LOGE("Decode data failed.");
      auto retcode = answer.find("retcode");
      if (retcode != answer.end()) LOGI("retcode = %s", retcode->second.c_str());
      if (!isDownload) {
        std::string fileId;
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
      } else {
        LOGI("Download response");
        int total = 0;
        if (WriteDownloadAnswer(answer, m_downloadPath, &total)) {
          stat.AddDownload(true, total);
          stat.AddDownloadTime(GetFileTimeFromFile(m_downloadPath.c_str()));
        } else {
          stat.SetLastError(-1024);
          stat.AddDownload(false, 0);
          LOGE("Download voice file failed [fileName = %s]", m_downloadPath.c_str());
          RemoveDownloadLeftovers(m_downloadPath);
          state = kStateBadAnswer;
        }
      }
    }
    channel.state.store(state);
  }
  CallEngine(isDownload, state);
  if (m_bHandleAnswers.load() && callback) callback->RecvResponse(status, body.data(), length);
}

}  // namespace nimbrel_voice
