// What the speech clients share: codes and words, the region rule, tokens, text cuts, the common
// reply steps and each client's own reply fields and body.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "src/speech_clients.h"
#include "src/speech_request.h"
#include "src/xb_reporter.h"
#include "tests/support/report_service_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

namespace {

using namespace nimbrel_voice;

// Checks the speech helpers by value: tables of inputs run through a helper, and the URL, token,
// cut text, reply code or JSON body that comes back is compared with a literal. The endpoint tests
// also depend on process-wide settings, which their fixture clears, and the token test on the
// application identity held by a singleton. Replies are strings written in the tests, and bodies
// are parsed again to prove that escaping loses nothing.
TEST(SpeechRequest, LanguageCodesAndActionWords) {
  // Values outside a table must give an empty string, not null, because EXPECT_STREQ tells the two
  // apart. The tables differ in length: 3 still names a language but no action.
  const struct {
    int value;
    const char* lang;
    const char* action;
  } cases[] = {{0, "zh", "stt"}, {1, "en", "speechTranslate"}, {2, "ja", "sts"},
               {3, "ko", ""},    {15, "zh-TW", ""},           {16, "", ""},
               {-1, "", ""}};
  for (const auto& c : cases) {
    EXPECT_STREQ(GetLangCode(c.value), c.lang) << c.value;
    EXPECT_STREQ(GetActionWord(c.value), c.action) << c.value;
  }
}

class SpeechEndpointTest : public ::testing::Test {
 protected:
  // Settings outlive a test. Without this, port 8443 from one test would reach the next, whose
  // expected URLs count on the default 443.
  void TearDown() override { zorvan::ClearAllSettings(); }
};

TEST_F(SpeechEndpointTest, RegionWordsNeverLeaveTheServiceDomain) {
  zorvan::SetSetting("speech.host", "svc.test");
  SpeechEndpoint tts(kTextToSpeechPath);
  EXPECT_EQ(tts.Url(), "https://svc.test:443/api/v1/tts");
  // The rows share one endpoint, so their order matters: each refused word must leave what the
  // last accepted row set. Null is accepted and changes nothing, hence "sg" again, while an empty
  // string is refused. "cn" and "capi" are accepted but put no prefix before the host.
  const struct {
    const char* region;
    bool taken;
    const char* url;
  } cases[] = {
      {"eu", true, "https://eu.svc.test:443/api/v1/tts"},
      {"cn", true, "https://svc.test:443/api/v1/tts"},
      {"sg", true, "https://sg.svc.test:443/api/v1/tts"},
      {nullptr, true, "https://sg.svc.test:443/api/v1/tts"},
      {"capi", true, "https://svc.test:443/api/v1/tts"},
      {"us", true, "https://us.svc.test:443/api/v1/tts"},
      // Words no server address gives: the address stays.
      {"evil.example/", false, "https://us.svc.test:443/api/v1/tts"},
      {"x@evil.example:443#", false, "https://us.svc.test:443/api/v1/tts"},
      {"EU", false, "https://us.svc.test:443/api/v1/tts"},
      {"", false, "https://us.svc.test:443/api/v1/tts"},
      {"zz", false, "https://us.svc.test:443/api/v1/tts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tts.SetRegion(c.region), c.taken) << (c.region ? c.region : "null");
    EXPECT_EQ(tts.Url(), c.url) << (c.region ? c.region : "null");
  }
  // The stored region must survive the refusals too, not just the URL built from it.
  EXPECT_EQ(tts.Region(), "us");
}

TEST_F(SpeechEndpointTest, EachClientHasItsPathAndThePortIsASetting) {
  zorvan::SetSetting("speech.host", "svc.test");
  {
    TTTHttp ttt;
    SpeechTranslateHttp translate;
    TTSStreamHttp stream;
    EXPECT_EQ(ttt.Url(), "https://svc.test:443/api/v1/tts") << "text translation starts on the speech address";
    // For this client, choosing a region does two things: it adds the host prefix and moves the
    // path from tts to ttt.
    ttt.SetRegion("eu");
    translate.SetRegion("eu");
    EXPECT_EQ(ttt.Url(), "https://eu.svc.test:443/api/v1/ttt");
    EXPECT_EQ(translate.Url(), "https://eu.svc.test:443/api/v2/translator/offline");
    // With no port set, the stream client leaves the port out of its URL, where the others write
    // 443. Once the setting exists, it shows the port as they do.
    EXPECT_EQ(stream.Url(), "https://svc.test/api/v1/rtts");
  }
  zorvan::SetSetting("speech.port", "8443");
  EXPECT_EQ(TTSHttp().Url(), "https://svc.test:8443/api/v1/tts");
  EXPECT_EQ(TTSStreamHttp().Url(), "https://svc.test:8443/api/v1/rtts");
}

TEST(SpeechRequest, TokensAreSignedWithTheApplicationKeyWhichNeverReachesTheLog) {
  // The quote inside the application id makes the payload check below cover JSON escaping as well.
  XBAppInfo::GetInstance().Set("open1", "app\"1", "secret-key");
  // Capturing has to begin before the first token is signed, or the log checks at the end would
  // have nothing to look at.
  nvtest::LogCapture logs;
  const std::string token = SpeechToken(SpeechTickPayload("app\"1", 0xFFFFFFFFu));
  EXPECT_EQ(token, SpeechToken(SpeechTickPayload("app\"1", 0xFFFFFFFFu))) << "same tick, same token";
  std::string header, payload;
  ASSERT_TRUE(nvtest::ReportServiceFixture::VerifyToken(token, "secret-key", &header, &payload));
  EXPECT_EQ(header, "{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
  // The tick is written as a signed 32-bit number, so 0xFFFFFFFF appears as -1.
  EXPECT_EQ(payload, "{\"appId\":\"app\\\"1\",\"ts\":-1}");
  // A wrong key must fail, otherwise the successful check above would prove nothing about the
  // signature.
  EXPECT_FALSE(nvtest::ReportServiceFixture::VerifyToken(token, "other-key", &header, &payload));
  EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  // Only the low 32 bits of the expiry are kept: 2^32 + 1767225600 comes out as 1767225600.
  EXPECT_EQ(SpeechExpiryPayload("a", (int64_t{1} << 32) + 1767225600), "{\"appId\":\"a\",\"exp\":1767225600}");
  // Shows that signing does write to the captured log, so the searches below do not pass merely
  // because it is empty.
  EXPECT_TRUE(logs.Contains("base64 header:eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"));
  const std::string signature = token.substr(token.rfind('.') + 1);
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(line.find(signature), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
  }
}

TEST(SpeechRequest, TextsAreCutOnCharacterBoundaries) {
  const std::string e = "\xC3\xA9";          // 2 bytes
  const std::string han = "\xE4\xB8\xAD";    // 3 bytes
  const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes
  // The limit counts bytes, not characters. Two three-byte characters with a limit of 5 would be
  // split inside the second, so the cut falls back to 3.
  const struct {
    std::string text;
    size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a" + e, 2, "a"},
      {"a" + e, 3, "a" + e},
      {han + han, 5, han},
      {han + han, 6, han + han},
      {"ab" + face, 5, "ab"},
      {"ab" + face, 6, "ab" + face},
      {face, 0, ""},
      {"a\x80\x80\x80\x80", 3, "a\x80\x80"},  // stray continuation bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(zorvan::Utf8Prefix(c.text, c.max), c.cut) << c.text << " " << c.max;
  // Any cut of a long mixed text ends on a boundary.
  std::string mixed;
  // Every four steps add 2 + 3 + 4 + 1 bytes, so the text is 100 bytes long and the limits below
  // land on every offset inside each kind of character.
  for (int i = 0; i < 40; ++i) mixed += (i % 4 == 0 ? e : i % 4 == 1 ? han : i % 4 == 2 ? face : "z");
  for (size_t max = 0; max <= mixed.size(); ++max) {
    const std::string cut = zorvan::Utf8Prefix(mixed, max);
    ASSERT_LE(cut.size(), max);
    // A character has at most four bytes, so a cut may fall at most three short of the limit. This
    // rules out a helper that cuts too much, which the other two checks would accept.
    ASSERT_GT(cut.size() + 4, max);
    // A byte of the form 10xxxxxx continues a character, so the first byte left out must not be
    // one.
    ASSERT_TRUE(cut.size() == mixed.size() || (static_cast<unsigned char>(mixed[cut.size()]) & 0xC0) != 0x80) << max;
  }
}

TEST(SpeechReply, CommonStepsInOrder) {
  // The rows fix which step wins. A failed transfer outranks a well-formed body, and a nonzero
  // retCode is reported before missing data is noticed. A retCode sent as a string is a bad reply,
  // not a zero.
  const struct {
    int result;
    const char* body;
    int code;
    int serviceCode;
  } cases[] = {
      {28, "{\"retCode\":0,\"data\":{}}", kSpeechTransferFailed, 0},
      {0, "", kSpeechBadReply, 0},
      {0, "<html>busy</html>", kSpeechBadReply, 0},
      {0, "{}", kSpeechBadReply, 0},
      {0, "{\"retCode\":\"0\",\"data\":{}}", kSpeechBadReply, 0},
      {0, "{\"retCode\":5}", kSpeechServiceError, 5},
      {0, "{\"retCode\":0}", kSpeechBadReply, 0},
      {0, "{\"retCode\":0,\"data\":\"x\"}", kSpeechBadReply, 0},
      {0, "{\"retCode\":0,\"data\":{}}", kSpeechSucceeded, 0},
  };
  for (const auto& c : cases) {
    SpeechReply reply;
    EXPECT_EQ(reply.Parse(c.result, c.body, std::strlen(c.body)), c.code) << c.body;
    EXPECT_EQ(reply.ServiceCode(), c.serviceCode) << c.body;
    // Data is available on success alone, so a non-null pointer implies that every earlier step
    // passed.
    EXPECT_EQ(reply.Data() != nullptr, c.code == kSpeechSucceeded) << c.body;
  }
}

TEST(SpeechReply, EachClientReadsItsFields) {
  // The outputs start with recognisable values, so the checks can tell a field that was written
  // from one left alone.
  std::string source = "old", target = "old", fileId = "old";
  int duration = -1, service = -1;
  EXPECT_EQ(SpeechTranslateHttp::ParseResponse(0, "{\"retCode\":0,\"data\":{\"targetText\":\"x\"}}", &source, &target,
                                               &fileId, &duration, &service),
            kSpeechBadReply)
      << "sourceText is required";
  EXPECT_EQ(SpeechTranslateHttp::ParseResponse(
                0, "{\"retCode\":0,\"data\":{\"sourceText\":\"a\",\"targetText\":\"b\",\"fileId\":\"f\",\"duration\":3}}",
                &source, &target, &fileId, &duration, &service),
            kSpeechSucceeded);
  EXPECT_EQ(source + "|" + target + "|" + fileId + "|" + std::to_string(duration), "a|b|f|3");
  // The variables still hold the previous reply, so the empty texts and the 0 expected below prove
  // they are reset. A fileId that is a number counts as missing.
  EXPECT_EQ(SpeechTranslateHttp::ParseResponse(0, "{\"retCode\":0,\"data\":{\"sourceText\":\"a\",\"fileId\":7}}",
                                               &source, &target, &fileId, &duration, &service),
            kSpeechSucceeded);
  EXPECT_EQ(source + "|" + target + "|" + fileId + "|" + std::to_string(duration), "a|||0") << "missing: empty, 0";

  fileId = "old";
  EXPECT_EQ(TTSHttp::ParseResponse(0, "{\"retCode\":0,\"data\":{}}", &fileId, &service), kSpeechSucceeded);
  EXPECT_EQ(fileId, "old") << "no fileId: the caller's empty text stays";
  EXPECT_EQ(TTSHttp::ParseResponse(0, "{\"retCode\":3}", &fileId, &service), kSpeechServiceError);
  EXPECT_EQ(service, 3);
  std::string translated;
  EXPECT_EQ(TTTHttp::ParseResponse(0, "{\"retCode\":0,\"data\":{\"text\":\"hola\"}}", &translated, &service),
            kSpeechSucceeded);
  EXPECT_EQ(translated, "hola");
}

TEST(SpeechRequest, BodiesKeepTheirFormatAndEscapeEveryText) {
  // Bodies are compared byte for byte, including the space after the fileId comma. The numbers
  // become words through the shared tables: 0 is "zh", 1 is "en" and action 2 is "sts".
  EXPECT_EQ(SpeechTranslateHttp::BuildSpeechTranslateBody("a", "o", 0, 1, "f", 2),
            "{\"appid\":\"a\",\"openid\":\"o\",\"srcLang\":\"zh\",\"targetLang\":\"en\",\"fileId\":\"f\", "
            "\"action\":\"sts\"}");
  // Language 20 is outside the table, and its key is still sent, with an empty value.
  EXPECT_EQ(TTSHttp::BuildTTSBody("a", "o", 20, "hi", 7),
            "{\"appid\":\"a\",\"openid\":\"o\",\"lang\":\"\",\"text\":\"hi\",\"voiceType\":7}");
  // Holds what breaks unescaped JSON, namely quotes, a backslash, a newline and a control byte,
  // plus a multi-byte character that must pass unchanged.
  const std::string nasty = "say \"hi\"\\\n\x01 \xE4\xB8\xAD";
  const std::string bodies[] = {SpeechTranslateHttp::BuildSpeechTranslateBody(nasty, nasty, 1, 2, nasty, 0),
                                TTSHttp::BuildTTSBody(nasty, nasty, 1, nasty, -3),
                                TTSStreamHttp::GetPostData(nasty, nasty, nasty, nasty)};
  // Row i lists the text keys of body i, and nullptr fills the shorter rows. The stream body
  // spells "openId" with a capital and sends voiceType as text, whereas the second body sends it
  // as a number.
  const char* textKeys[][4] = {{"appid", "openid", "fileId", nullptr},
                               {"appid", "openid", "text", nullptr},
                               {"appid", "openId", "text", "voiceType"}};
  for (int i = 0; i < 3; ++i) {
    cJSON* root = cJSON_Parse(bodies[i].c_str());
    ASSERT_TRUE(cJSON_IsObject(root)) << bodies[i];
    for (const char* key : textKeys[i]) {
      if (!key) continue;
      // The lookup respects case, so swapping "openid" and "openId" between clients fails here.
      const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
      ASSERT_TRUE(cJSON_IsString(item)) << key << " in " << bodies[i];
      EXPECT_EQ(std::string(item->valuestring), nasty) << key;
    }
    cJSON_Delete(root);
  }
}

}  // namespace
