/*
 * Answers message uploads and downloads over HTTPS from files held in memory. Both paths lead to
 * Serve, which decodes and logs the request, takes any failure scripted for its host, checks the
 * fields and then builds an answer that the failure may still spoil. Tests script failures, the
 * expected key and the next id before the traffic, and read the log and the files after it. One
 * mutex guards all of that for the test's calls and the handler alike.
 */
#include "tests/support/message_store_fixture.h"

#include <openssl/evp.h>

#include <cstdio>

namespace nvtest {

namespace {

// Most significant byte first: 258 becomes the bytes 00 00 01 02.
void PutBE32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Lowercase hex. Serve compares it with the sender's digest as text, so the same digest in
// capitals would be refused.
std::string Md5HexOf(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The Host header without its port.
std::string HostOf(const HttpLoggedRequest& request) {
  std::string host = request.Header("Host");
  const size_t colon = host.rfind(':');
  // The result must equal Host(i), the key under which failures are scripted and requests counted.
  // "s0.nimbrel.test:8443" loses its port, while "[::1]:8443" stays whole: a bracket marks an IPv6
  // address, whose own colons are no port separators.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

const char kUploadPath[] = "/asn.com/upload_common_file";
const char kDownloadPath[] = "/asn.com/download_common_file";

}  // namespace

MessageStoreFixture::MessageStoreFixture() {
  m_http.Handle(kUploadPath, [this](const HttpLoggedRequest& r) { return Serve(r, true); });
  m_http.Handle(kDownloadPath, [this](const HttpLoggedRequest& r) { return Serve(r, false); });
}

MessageStoreFixture::~MessageStoreFixture() = default;

std::string MessageStoreFixture::Host(int i) { return "s" + std::to_string(i) + ".nimbrel.test"; }
std::string MessageStoreFixture::AccessIp(int i) { return "udp://" + Host(i) + ":10001"; }
std::string MessageStoreFixture::Address(int i) const { return "https://" + Host(i) + ":" + std::to_string(port()); }

std::vector<std::string> MessageStoreFixture::AccessIps(int count) const {
  std::vector<std::string> ips;
  for (int i = 0; i < count; ++i) ips.push_back(AccessIp(i));
  return ips;
}

void MessageStoreFixture::RouteAddresses(int count) {
  for (int i = 0; i < count; ++i) m_http.RouteHost(Host(i), port());
}

void MessageStoreFixture::Fail(const std::string& host, Failure failure, int times) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Replaces what was scripted for this host before, including a count not yet used up; a count of
  // 0 ends the failure.
  m_failures[host] = {failure, times};
}

void MessageStoreFixture::SetNextFileId(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_nextFileId = id;
}

void MessageStoreFixture::ExpectAuthKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_authKey = key;
  m_checkKey = true;
}

std::string MessageStoreFixture::Put(const std::string& data, std::string id) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Draws on the same counter as uploads, so generated ids do not repeat between the two. A given
  // id leaves the counter alone and overwrites a file already stored under it.
  if (id.empty()) id = "file-" + std::to_string(m_nextId++);
  m_files[id] = data;
  return id;
}

bool MessageStoreFixture::Has(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_files.count(id) != 0;
}

std::string MessageStoreFixture::File(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_files.find(id);
  // An unknown id and a file put with no data both read as empty; Has tells them apart.
  return it == m_files.end() ? std::string() : it->second;
}

std::vector<MessageStoreFixture::Request> MessageStoreFixture::Requests() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_requests;
}

size_t MessageStoreFixture::RequestsAt(const std::string& host) const {
  std::lock_guard<std::mutex> lock(m_mu);
  size_t n = 0;
  for (const Request& r : m_requests) n += r.host == host;
  return n;
}

// Lengths count bytes and nothing follows the last value: the single pair "retcode", "0" takes 4 +
// 7 + 4 + 1 = 16 bytes.
std::string MessageStoreFixture::Encode(const Pairs& pairs) {
  std::string out;
  for (const auto& p : pairs) {
    PutBE32(&out, static_cast<uint32_t>(p.first.size()));
    out += p.first;
    PutBE32(&out, static_cast<uint32_t>(p.second.size()));
    out += p.second;
  }
  return out;
}

bool MessageStoreFixture::Decode(const std::string& body, std::map<std::string, std::string>* out,
                                 std::vector<std::string>* keys) {
  out->clear();
  if (keys) keys->clear();
  size_t at = 0;
  auto field = [&](std::string* value) {
    // at never passes the end of the body, so this subtraction cannot wrap. Comparing a length
    // with what is left, rather than adding it to at, keeps a huge announced length from
    // overflowing.
    if (body.size() - at < 4) return false;
    // Each byte goes through unsigned char first: where char is signed, a byte of 0x80 or more
    // would otherwise spread its sign into the higher bits.
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(body[at])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(body[at + 1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(body[at + 2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(body[at + 3]));
    at += 4;
    if (body.size() - at < n) return false;
    value->assign(body, at, n);
    at += n;
    return true;
  };
  while (at < body.size()) {
    std::string key, value;
    if (!field(&key) || !field(&value)) return false;
    (*out)[key] = value;
    // A repeated key appears here each time it was sent, while the map keeps its last value.
    if (keys) keys->push_back(key);
  }
  // An empty body skips the loop and counts as undecodable.
  return !body.empty();
}

// Call with m_mu held. A count of 2 goes to 1 and then 0, and the third request is served
// normally; a negative count is never reduced, so it lasts until Fail replaces it.
bool MessageStoreFixture::TakeFailure(const std::string& host, Failure* failure) {
  auto it = m_failures.find(host);
  if (it == m_failures.end() || it->second.second == 0) return false;
  *failure = it->second.first;
  if (it->second.second > 0) --it->second.second;
  return true;
}

HttpAnswer MessageStoreFixture::Serve(const HttpLoggedRequest& request, bool upload) {
  Request logged;
  logged.host = HostOf(request);
  logged.upload = upload;
  logged.body = request.body;
  logged.decoded = Decode(request.body, &logged.pairs, &logged.keys);
  std::lock_guard<std::mutex> lock(m_mu);
  // Logged before any check or failure, so Requests and RequestsAt also count the requests that
  // are refused or dropped.
  m_requests.push_back(logged);
  const std::map<std::string, std::string>& in = logged.pairs;
  // A missing field reads as empty, so the checks below treat it like one sent without a value.
  auto value = [&in](const char* key) {
    auto it = in.find(key);
    return it == in.end() ? std::string() : it->second;
  };
  Failure failure = kDrop;
  // Taken before the request is checked: a malformed request uses up one count too, as does a
  // failure that has no effect in this direction, such as kNoFileId on a download. The initial
  // value of failure is read only when failing is true.
  const bool failing = TakeFailure(logged.host, &failure);
  HttpAnswer answer(200, std::string());
  answer.contentType = "application/octet-stream";
  if (failing && failure == kServerError) return HttpAnswer(500, "store unavailable");
  if (!logged.decoded) {
    answer.body = Encode({{"retcode", "400"}});
  } else if (m_checkKey && value("authkey") != m_authKey) {
    answer.body = Encode({{"retcode", "403"}});
  } else if (upload) {
    const std::string data = value("filedata");
    // Empty data is refused even when its digest and size match. The size is compared as decimal
    // text, so "010" does not match 10 bytes.
    if (data.empty() || Md5HexOf(data) != value("filemd5") || std::to_string(data.size()) != value("totalsize")) {
      answer.body = Encode({{"retcode", "422"}});
    } else if (failing && (failure == kNoFileId || failure == kDrop || failure == kCutBody)) {
      // An upload answered without a file id, or whose answer is lost, keeps nothing.
      answer.body = Encode({{"retcode", "0"}});
    } else {
      // An id set by the test serves one accepted upload and does not advance the counter; refused
      // uploads leave it waiting.
      std::string id = m_nextFileId.empty() ? "file-" + std::to_string(m_nextId++) : m_nextFileId;
      m_nextFileId.clear();
      // Stalled and flooded uploads get this far, so their file is kept although the client may
      // never read a proper answer.
      m_files[id] = data;
      answer.body = Encode({{"retcode", "0"}, {"fileid", id}});
    }
  } else {
    auto file = m_files.find(value("fileid"));
    if (file == m_files.end()) {
      answer.body = Encode({{"retcode", "404"}});
    } else {
      // Only the announced size grows: a file of 50 bytes is announced as 150 and still sent
      // whole.
      const size_t announced = file->second.size() + (failing && failure == kShortData ? 100 : 0);
      answer.body = Encode({{"retcode", "0"}, {"totalsize", std::to_string(announced)}, {"filedata", file->second}});
    }
  }
  if (failing && (failure == kFlood || failure == kFloodChunked)) {
    answer.floodBytes = kFloodBytes;
    answer.floodChunked = failure == kFloodChunked;
  }
  if (failing && failure == kStall) answer.stallMs = -1;
  if (failing && failure == kDrop) answer.cutAfter = 0;
  // Half of the finished body, so this has to follow its encoding: the 16 bytes of a lone retcode
  // of one digit are cut after 8.
  if (failing && failure == kCutBody) answer.cutAfter = static_cast<int>(answer.body.size() / 2);
  return answer;
}

}  // namespace nvtest
