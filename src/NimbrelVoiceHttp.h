// The message-store client: uploads recorded voice (a file or a block of data) and receives its
// file id, downloads a file by its id into a local file, and posts other bodies to a whole URL
// (player reports). Each client has an upload and a download channel with four service
// addresses; a failed transfer is tried again on the next address (the retry that Poll drives).
//
// Requests and answers use the message body format: a flat list of pairs, each a 4-byte
// big-endian key length, the key, a 4-byte big-endian value length and the value, with nothing
// before, between or after them. Numbers inside values are decimal text.
//
// Life of a transfer: Upload / Download / Post on the caller's thread (the channel goes to state
// 1) -> the answer on the request's thread (RecvResponse): the channel goes to 0 (done), 2 (the
// transfer failed) or 3 (the answer was unusable), then the attached engine's upload-done or
// download-done handler runs with (state, kind, file index), then the raw-answer callback. Every
// posted transfer ends so, once.
//
// A message file is at most kMaxFileBytes, what a download's range (bytes 0 to 30000000) brings
// back: a longer one is refused before any request. Neither direction holds the file in memory.
// An upload opens its file at the call (without waiting, only a regular file) and reads it on
// the request's thread: once for its MD5, which the body names before the data, then in pieces
// as it is sent. A download's answer is read as it arrives: its file data goes to "<path>.part",
// renamed to the path once the answer is whole and consistent; a failed one leaves nothing under
// the path.
//
// Kind 0 is the engine's message client (the last upload's body kept for a retry until it
// succeeds); kind 1 drops it after each answer (the saved-voice client and the player reporters'
// clients).
//
// Answers are bounded by what they can hold: a download answer one message file and at most
// kMaxAnswerPairsBytes of other pairs, every other answer a file id, codes and short texts. A
// longer answer is a failed transfer (state 2).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/NimbrelVoiceHttpBody.h"
#include "utils/src/httpclient/xb_httprequest.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;
class CNimbrelVoiceHttp;

// Receives the raw answers of a client (the player reporter).
class HttpRecvCallback {
 public:
  virtual ~HttpRecvCallback() = default;
  virtual void RecvResponse(int status, const char* body, int length) = 0;
};

class CXBHttpDelegate : public zorvan::XBHttpDelegate {
 public:
  CXBHttpDelegate(CNimbrelVoiceHttp* owner, bool download) : m_pOwner(owner), m_bDownload(download) {}
  void onDidRecvResopnse(int status, const zorvan::HttpResponse& response) override;

 private:
  CNimbrelVoiceHttp* m_pOwner;
  bool m_bDownload;
};

// A file id that the game passes or the store answers may name local files (saved voice): one
// is taken only when it is 1..511 bytes without "/", "\", "..", NUL or control characters.
bool IsSafeFileId(const char* id, size_t length);
inline bool IsSafeFileId(const std::string& id) { return IsSafeFileId(id.data(), id.size()); }

// The reader of an upload answer: its "fileid" (false when it is missing or not a safe file id).
// Download answers are read by DownloadAnswerWriter as they arrive.
bool ReadUploadAnswer(const HttpBodyMap& answer, std::string* fileId);

class CNimbrelVoiceHttp {
 public:
  // Channel states.
  enum { kStateIdle = 0, kStateBusy = 1, kStateFailed = 2, kStateBadAnswer = 3 };
  static constexpr int kAddresses = 4;
  static constexpr int kFileIdBuffer = 512;
  // A download asks for bytes 0 to kRangeEnd of its file (the range end counts, as an upload's
  // "rangeend" is its size - 1): the longest file that can come back, so the longest uploaded.
  static constexpr int kRangeEnd = 30000000;
  static constexpr size_t kMaxFileBytes = static_cast<size_t>(kRangeEnd) + 1;
  // A download answer's pairs other than "filedata", and the bound of the whole answer.
  static constexpr size_t kMaxAnswerPairsBytes = 64 * 1024;
  static constexpr size_t kMaxDownloadAnswerBytes = kMaxFileBytes + kMaxAnswerPairsBytes;
  static constexpr size_t kMaxShortAnswerBytes = 16 * 1024;

  explicit CNimbrelVoiceHttp(int kind);
  ~CNimbrelVoiceHttp();
  CNimbrelVoiceHttp(const CNimbrelVoiceHttp&) = delete;
  CNimbrelVoiceHttp& operator=(const CNimbrelVoiceHttp&) = delete;

  // Empties the download path, the file data, the auth key and the bodies, sets the open id to
  // "voice" and both address indexes to 0. 0.
  int Init();
  void SetKind(int kind) { m_kind.store(kind); }
  int Kind() const { return m_kind.load(); }
  // A null text is ignored.
  void SetOpenId(const char* openId);
  std::string OpenId() const;
  // The engine whose upload-done and download-done handlers receive finished transfers.
  void SetVoiceEngine(NimbrelVoiceEngine* engine);
  // Both channels: states and address indexes to 0; the four addresses when all are given; the
  // default time-out. Always 0.
  int SetServiceInfo(const char* ip0, const char* ip1, const char* ip2, const char* ip3, int msTimeout);
  // 1..256 bytes: 0; otherwise the key is cleared and -1.
  int SetAuthkey(const void* key, int length);
  // The other client's auth key and eight addresses; both address indexes to 0.
  void CopyServiceInfo(const CNimbrelVoiceHttp& other);

  // 0 when the transfer was posted, -1 when not. A retry (isRetry) sends the last request of
  // the channel again to its current address with the remembered time-out; a msTimeout of 0 or
  // less uses the default time-out. Upload takes dataLength bytes at source (1 or more), or the
  // file named by source (dataLength 0): opened without waiting, refused unless a regular file
  // of 1..kMaxFileBytes bytes ("Invalid file size -- %d"), and read later on the request's
  // thread; a file that cannot be read whole then, or changes while it is sent, fails the
  // transfer (status 10, state 2).
  int Upload(const void* source, int dataLength, bool isRetry, int msTimeout, bool permanent);
  int Download(const char* filePath, const char* fileId, bool isRetry, int msTimeout, bool permanent);
  // Posts the body to the upload channel's current address used as the whole URL; the answer
  // arrives as an upload answer. 0 posted, -1 not.
  int Post(const char* body, int length, int msTimeout);

  // The file id of the last successful upload with its zero into a 512-byte buffer: 0, or -1
  // when none is held (or it does not fit).
  int GetFileID(char* buffer) const;
  std::string FileId() const;
  void SetFileIndex(int index) { m_fileIndex.store(index); }
  int FileIndex() const { return m_fileIndex.load(); }
  // false: answers go only to the callback.
  void SetHandleAnswers(bool on) { m_bHandleAnswers.store(on); }
  void SetCallback(HttpRecvCallback* callback) { m_pCallback.store(callback); }

  int UploadState() const { return m_upload.state.load(); }
  int DownloadState() const { return m_download.state.load(); }
  // The address index (0..3) of each channel and the permanence flag of its last transfer.
  int UploadAddressIndex() const { return m_upload.index.load(); }
  void SetUploadAddressIndex(int index) { m_upload.index.store(index); }
  int DownloadAddressIndex() const { return m_download.index.load(); }
  void SetDownloadAddressIndex(int index) { m_download.index.store(index); }
  bool UploadPermanent() const { return m_upload.permanent.load(); }
  bool DownloadPermanent() const { return m_download.permanent.load(); }
  std::string UploadAddress(int index) const;

  // Durations in ms: from a byte count in a coding mode (1: 1600 bytes a second; 2 and 3: 3000),
  // from a record file (its 7-byte header names the mode), and of the last upload.
  static int GetFileTimeFromSize(int bytes, int mode);
  static int GetFileTimeFromFile(const char* path);
  int GetUploadDuration() const;

  // Frees the bodies and the file data.
  void Release();

  // The most bytes of message data this client has held in memory at once for one transfer (an
  // upload's body with its read buffer, a download answer's pairs with its write buffer).
  size_t PeakHeldBytes() const { return m_peakHeld.load(); }

  // The answer of a transfer, on the request's thread. A download's answer comes in its writer,
  // which took the answer as it arrived; a download answer given whole (no writer) is read as if
  // it had arrived in one piece. The raw-answer callback gets no body for a download.
  void RecvResponse(int status, const std::string& body, bool isDownload, DownloadAnswerWriter* writer = nullptr);

 private:
  struct HttpChannel {
    std::vector<uint8_t> body;  // the last download request (a retry sends it again)
    std::atomic<int> state{kStateIdle};
    std::atomic<int> index{0};
    std::string addresses[kAddresses];
    int timeoutMs = 0;  // remembered for retries
    std::atomic<bool> permanent{false};
  };

  int CreateVoiceUploadMsgBody(const void* source, int dataLength);
  int CreateVoiceDownloadMsgBody(const std::string& fileId);
  // Pairs every body starts with: ver, seq, openid, authkey.
  bool EncodeCommonPairs(std::vector<uint8_t>* body, const char* what);
  int TimeoutFor(int msTimeout) const;
  std::string CurrentAddress(const HttpChannel& channel) const;
  // InitWithURL, the body (the channel's, or the upload's source), the answer's writer (a
  // download) and Post of one request; the channel goes to state 1 before the post and back to 0
  // when it fails.
  int PostChannel(zorvan::XBHttpRequest* request, CXBHttpDelegate* delegate, HttpChannel* channel,
                  const std::string& url, int msTimeout, int initError);
  // The download answer's end: the state it leaves.
  int FinishDownload(int status, DownloadAnswerWriter* writer);
  void NotePeak(size_t bytes);
  void CallEngine(bool download, int state);

  std::atomic<int> m_kind;
  std::atomic<NimbrelVoiceEngine*> m_engine{nullptr};
  std::atomic<HttpRecvCallback*> m_pCallback{nullptr};
  std::atomic<bool> m_bHandleAnswers{true};
  std::atomic<int> m_fileIndex{-1};
  std::atomic<size_t> m_peakHeld{0};

  mutable std::mutex m_mu;  // everything below but the channel states and indexes
  HttpChannel m_download, m_upload;
  std::shared_ptr<UploadBody> m_uploadBody;  // the last upload's body (the file data with its pairs)
  int m_uploadSize = 0;
  int m_ver = 1;
  int m_defaultTimeoutMs = 60000;
  std::string m_authKey;
  std::string m_downloadPath;
  std::string m_fileId;
  std::string m_openId = "voice";
  int m_fileType = 2103;
  int m_bid = 10002;

  // Delegates before requests: a request is destroyed (and its delegate calls ended) first.
  CXBHttpDelegate m_downloadDelegate{this, true};
  CXBHttpDelegate m_uploadDelegate{this, false};
  zorvan::XBHttpRequest m_downloadRequest;
  zorvan::XBHttpRequest m_uploadRequest;
  zorvan::XBHttpRequest m_postRequest;
};

}  // namespace nimbrel_voice
