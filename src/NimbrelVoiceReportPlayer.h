// Player reports: the most recent voice of each watched player is kept in a ring per player; a
// report uploads the chosen players' voice as one file to the message store, then posts a signed
// report (an HS256 JSON Web Token keyed with the application key) naming the players and the
// file to the player-report service. A query asks that service whether a player was reported.
//
// Life of a report (state): idle (0) -> ReportPlayer uploads the voice (2) -> the upload answer
// queues message 14 with 12293 -> Poll, on the game's thread, calls ReportToSVR, which posts the
// token (3) -> the answer queues message 14 with its code and the report is finished (a
// key-value report). Any failure finishes the report with its code; a report that never ends is
// taken as timed out by the next ReportPlayer after 55000 ms. A query goes idle -> 1 -> idle.
//
// Threads: RecordVoiceData on an audio engine thread for every voice packet; answers on HTTP
// threads; the rest on the game's thread (ReportCivilVoice on the capture thread). One
// process-wide lock guards every reporter's players, rings, voice file id and callback text.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/src/framework/tnode.h"
#include "src/NimbrelVoiceHttp.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;

// A player's voice as entries of a 2-byte little-endian packet length and the packet, oldest to
// newest, in a ring of a fixed size allocated on the first entry. A new entry goes after the
// newest (split across the ring's end when it does not fit before it) and drops the oldest
// entries it needs the room of.
class ReportVoiceRing {
 public:
  // False (nothing changed) for null data, an empty packet, one longer than 65535 bytes or an
  // entry (length + 2) larger than the ring.
  bool Store(uint32_t ringSize, const uint8_t* data, int length);
  // The entries, oldest first.
  void AppendContent(std::vector<uint8_t>* out) const;
  uint32_t Held() const { return m_held; }
  bool HasBuffer() const { return !m_ring.empty(); }
  const std::vector<uint8_t>& Bytes() const { return m_ring; }
  void Free();

 private:
  void Put(uint32_t at, const uint8_t* data, uint32_t length);
  uint8_t At(uint32_t at) const { return m_ring[at % m_ring.size()]; }

  std::vector<uint8_t> m_ring;
  uint32_t m_oldest = 0;  // start of the oldest entry
  uint32_t m_held = 0;    // bytes of the entries from there on
};

class NimbrelVoiceReportPlayer : public ZorvanKiv::INodeDumpPlugin, public HttpRecvCallback {
 public:
  enum { kIdle = 0, kQuerying = 1, kUploading = 2, kPosting = 3 };
  // Results of ReportPlayer besides the number of chosen players.
  enum { kBusy = -1, kNothingToReport = -2, kNoMemory = -3, kUploadFailed = -4 };
  static constexpr uint32_t kBytesPerSecond = 3000;
  static constexpr int kReportTimeoutMs = 55000;
  static constexpr size_t kMaxPayload = 1023;
  static constexpr size_t kMaxQuery = 127;

  NimbrelVoiceReportPlayer();
  ~NimbrelVoiceReportPlayer() override;
  NimbrelVoiceReportPlayer(const NimbrelVoiceReportPlayer&) = delete;
  NimbrelVoiceReportPlayer& operator=(const NimbrelVoiceReportPlayer&) = delete;

  // Shared by every reporter: the application id and key (the token's signing key) and the
  // local player's open id (the reporter open id).
  static void SetAppInfo(const char* appId, const char* appKey, const char* openId);
  // The process-wide report-self switch: Poll posts the civil-voice reporter's report.
  static bool IsReportSelf();
  static void SetReportSelf(bool on);
  // The last token built by ReportToSVR.
  static std::string LastToken();
  // "https://<report.host>:443" and the two paths.
  static std::string ReportUrl();
  static std::string QueryUrl();

  // The engine that receives report results and check results (null: none is queued).
  void SetEngine(NimbrelVoiceEngine* engine) { m_pEngine.store(engine); }
  CNimbrelVoiceHttp& Client() { return m_client; }

  // seconds * 3000 bytes per player; a new size frees every ring.
  void SetReportBufferTime(int seconds);
  uint32_t BufferSize() const { return m_bufferSize.load(); }
  // Replaces the players (member id -> open id; a repeated member id keeps the later open id)
  // for a count above 0; every ring is freed.
  void SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count);
  // Keeps one voice packet of a watched member: true when it was stored.
  bool RecordVoiceData(uint32_t memberId, const uint8_t* data, int length);
  // Starts a report of the players named (all with voice for none): the number of players
  // chosen, or kBusy, kNothingToReport, kNoMemory, kUploadFailed.
  int ReportPlayer(const char** openIds, int count, const char* extra);
  // Posts the report once its voice is uploaded (game's thread): 0, or -1 when it was not posted
  // (the report is finished with 36865).
  int ReportToSVR();
  // Asks whether a player was reported: false when the query was not posted.
  bool CheckReportedState(const char* openId);
  // A report of the local player's own voice (civil-voice detection): the number of players or
  // a negative result of ReportPlayer.
  int ReportCivil(const char* callbackText);
  // Ends the report in process: the key-value report with the code (and the decoded token of an
  // answer body), then the report's fields are reset.
  void FinishReport(int code, const char* body, int length);

  // The code of a query answer: 24579 reported, 24580 not confirmed, 24578 refused or unreadable,
  // 4097 when the request failed; `openId` takes the answer's open id.
  static int ReadCheckAnswer(int status, const char* body, int length, std::string* openId);

  int State() const { return m_state.load(); }
  bool InProcess() const { return m_bInProcess.load(); }
  std::string VoiceFileId() const;

  // ZorvanKiv::INodeDumpPlugin
  void OnNodeData(uint32_t uid, const uint8_t* data, int length, const char* nodeName, int nodeId) override;
  void ReportCivilVoice(const char* fileId) override { ReportCivil(fileId); }

  // HttpRecvCallback: the answers of the upload, the report and the query by state.
  void RecvResponse(int status, const char* body, int length) override;

 private:
  struct ReportedPlayerRecord {
    std::string openId;
    ReportVoiceRing ring;
  };

  std::string BuildPayload() const;
  static std::string BuildToken(const std::string& payload);
  // The result of a report step: message 14 (unless a body is given while the game is not to be
  // told), then 12293 sets the upload cost and any other code finishes the report.
  void ReportResult(int code, const char* body, int length);
  void RecvCDNResponse(int status);
  void RecvSVRResponse(int status, const char* body, int length);
  void RecvSVRChecking(int status, const char* body, int length);

  std::map<uint32_t, ReportedPlayerRecord> m_players;
  std::atomic<int> m_state{kIdle};
  std::atomic<bool> m_bUpdating{false};
  std::string m_voiceFileId;
  std::string m_clientCallback;
  std::string m_queriedOpenId;
  std::atomic<uint32_t> m_bufferSize{60000};
  std::atomic<uint32_t> m_uploadCost{0};
  std::atomic<uint32_t> m_startTime{0};
  std::atomic<bool> m_bInProcess{false};
  std::atomic<bool> m_bNotifyGame{true};
  std::atomic<NimbrelVoiceEngine*> m_pEngine{nullptr};
  // Last: destroyed first, so that no answer reaches a reporter whose fields are gone.
  CNimbrelVoiceHttp m_client{1};
};

}  // namespace nimbrel_voice
