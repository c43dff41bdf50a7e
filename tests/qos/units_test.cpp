// The report units' record positions, each checked with engine records whose fields hold their
// own index, and the rules every unit shares (log ids by room kind, defaults, texts cut at 127
// characters, package counters).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/proto/kqos_package.h"
#include "src/xb_reporter.h"

namespace {

struct Record {
  uint32_t logid = 0;
  std::vector<uint32_t> ints;
  std::vector<std::string> texts;
};

Record Read(const QosReportBody* r) {
  Record out;
  if (r == nullptr || r->count != 1 || r->items[0].type != 2) return out;
  const QosColumnsValue& c = r->items[0].value.columns;
  out.logid = r->items[0].logid;
  out.ints.assign(c.ints, c.ints + c.intCount);
  for (int i = 0; i < c.textCount; ++i) out.texts.emplace_back(c.texts[i]);
  return out;
}

// Integers not listed must be 0.
void ExpectInts(const Record& r, const std::map<int, uint32_t>& expected, const char* unit) {
  ASSERT_EQ(r.ints.size(), 30u) << unit;
  for (int n = 0; n < 30; ++n) {
    auto it = expected.find(n);
    EXPECT_EQ(r.ints[n], it == expected.end() ? 0u : it->second) << unit << " integer " << n;
  }
}

std::unique_ptr<KivQosReport> IndexedReport() {
  std::unique_ptr<KivQosReport> r(new KivQosReport());
  for (int i = 0; i < KivQosReport::kFields; ++i) r->fields[i] = i;
  return r;
}

// The base identity as the room fillers set it.
void FillBase(XBReporterUnit* u) {
  u->SetRegion(158);
  u->SetText0("room-a");
  u->SetBasePair(0x00000002u, 0x00000001u);  // 4294967298
  u->SetBaseWord(77);
  u->SetSdkVersion("2.8.0.236123644");
  u->SetText2("Linux X64");
  u->SetText3("Linux network");
  u->SetDeviceId("dev");
  u->SetBundleID("LinuxEXE");
  u->SetText6("env");
}

const std::vector<std::string> kBaseTexts = {"app-1",      "open-1",        "room-a", "4294967298", "Linux X64",
                                             "Linux network", "env",       "LinuxEXE", "2.8.0.236123644", "dev"};

class Units : public ::testing::Test {
 protected:
  void SetUp() override { XBAppInfo::GetInstance().Set("open-1", "app-1", "secret-app-key"); }
};

}  // namespace

TEST_F(Units, EngineUnitPositions) {
  XBKivReporterUnit u(1);
  FillBase(&u);
  u.SetKivQosReport(*IndexedReport());
  u.SetJoinDuration(345);
  const Record r = Read(u.Pack(false));
  EXPECT_EQ(r.logid, 701u);
  std::map<int, uint32_t> want = {{0, 158}, {1, 77},  {2, 0},   {3, 1},   {4, 2},   {5, 305}, {6, 308},
                                  {7, 307}, {8, 310}, {9, 311}, {10, 312}, {11, 313}, {12, 314}, {13, 302},
                                  {14, 318}, {26, 304}, {27, 303}, {28, 345}, {29, 317}};
  for (int i = 0; i < 10; ++i) want[15 + i] = 4 + i;
  ExpectInts(r, want, "engine");
  EXPECT_EQ(r.texts, kBaseTexts);

  auto big = IndexedReport();
  big->fields[302] = 10001;
  u.SetKivQosReport(*big);
  u.SetJoinDuration(-5);
  const Record r2 = Read(u.Pack(false));
  EXPECT_EQ(r2.ints[13], 0u) << "field 302 above 10000";
  EXPECT_EQ(r2.ints[28], 0u) << "a negative join duration";
}

TEST_F(Units, EngineDetailUnitPositionsAndChannelChoice) {
  XBKivReporterUnitEx u(2);
  FillBase(&u);  // sends none of the base texts
  u.SetKivQosReport(*IndexedReport());
  u.SetDeviceState(true, true, 17);
  u.SetMuteSwitchResult(4);
  const Record r = Read(u.Pack(false));
  EXPECT_EQ(r.logid, 714u);
  std::map<int, uint32_t> want = {{0, 158}, {2, 0},   {3, 1},   {12, 3},  {13, 17},  {14, 373}, {15, 374}, {16, 375},
                                  {17, 4},  {18, 370}, {19, 371}, {20, 372}, {21, 307}, {22, 3},  {23, 319}, {24, 320},
                                  {25, 321}};
  for (int i = 0; i < 8; ++i) want[4 + i] = 14 + i;
  ExpectInts(r, want, "engine detail");
  ASSERT_EQ(r.texts.size(), 10u);
  EXPECT_EQ(r.texts[0], "app-1");
  EXPECT_EQ(r.texts[1], "open-1");
  EXPECT_EQ(r.texts[2], "322|330|338|346|354|362");
  EXPECT_EQ(r.texts[3], "323|331|339|347|355|363");
  EXPECT_EQ(r.texts[5], "325|333|341|349|357|365");
  // Ratios (22 + c) / (30 + c) rise with c: channel 7 first, then 6.
  EXPECT_EQ(r.texts[6], "37|29|45|294|295|296|297|298|299|300|301");
  EXPECT_EQ(r.texts[7],
            "67|91|115|211|235|181|182|183|68|92|116|212|236|184|185|186|69|93|117|213|237|187|188|189");
  EXPECT_EQ(r.texts[8], "36|28|44|286|287|288|289|290|291|292|293");
  EXPECT_EQ(r.texts[9],
            "64|88|112|208|232|172|173|174|65|89|113|209|233|175|176|177|66|90|114|210|234|178|179|180");

  // Pack cleared the unit's own fields; and with every count 0 the channel texts stay empty.
  const Record cleared = Read(u.Pack(false));
  EXPECT_EQ(cleared.ints[12], 0u);
  EXPECT_EQ(cleared.ints[17], 0u);
  EXPECT_EQ(cleared.texts[2], "0|0|0|0|0|0");
  for (int t = 6; t < 10; ++t) EXPECT_EQ(cleared.texts[t], "") << t;

  // Equal ratios keep the lower channel first.
  XBKivReporterUnitEx tie(1);
  auto report = IndexedReport();
  for (int c = 0; c < 8; ++c) {
    report->fields[22 + c] = 5;
    report->fields[30 + c] = 10;
  }
  tie.SetKivQosReport(*report);
  const Record t = Read(tie.Pack(false));
  EXPECT_EQ(t.logid, 713u);
  EXPECT_EQ(t.texts[6].substr(0, 8), "10|5|38|");
  EXPECT_EQ(t.texts[8].substr(0, 8), "10|5|39|");
  for (bool headset : {false, true})
    for (bool bluetooth : {false, true}) {
      tie.SetDeviceState(headset, bluetooth, 0);
      EXPECT_EQ(tie.AudioDeviceType(), (headset ? 1 : 0) + (bluetooth ? 2 : 0));
    }
}

TEST_F(Units, RoomLinkUnitPositionsRttWindowsAndItsCounter) {
  XBCDNVReporterUnit u(2);
  FillBase(&u);
  u.SetAccessText("udp://127.0.0.1:5000");
  CDNVLinkFigures f;
  f.joinResult = 1;
  f.joinDurationMs = 1003;
  f.joinSteps = 1004;
  f.statSeconds = 1005;
  f.rangeMode = 1;
  f.voiceHandedToSend = 1007;
  f.dataReceived = 1008;
  f.checkin1Phase = 1009;
  f.checkin2Phase = 1010;
  f.checkinReplies = 1011;
  f.checkinReady = 1012;
  f.signalsHandled = 1013;
  f.voiceSendsDone = 1014;
  f.dataToEngine = 1015;
  f.callerFlag = 1;
  f.rtt1 = {40.6f, 12, 90};
  f.rtt2 = {0.0f, 10000, 0};  // no sample
  f.joinReplyFlag = 1;
  u.SetFigures(f);
  XBReporterUnit::ResetSequenceCounters();
  const Record file = Read(u.Pack(true));
  const Record first = Read(u.Pack(false));
  const Record second = Read(u.Pack(false));
  EXPECT_EQ(first.logid, 705u);
  ExpectInts(first,
             {{0, 158},  {1, 77},   {2, 1},    {3, 1003}, {4, 1004}, {5, 1005}, {6, 1},    {7, 1007},
              {8, 1008}, {9, 1009}, {10, 1010}, {11, 1011}, {12, 1012}, {13, 1013}, {14, 1014}, {15, 1015},
              {16, 1},   {17, 12},  {18, 41},   {19, 90},   {25, 1}},
             "room link");
  EXPECT_EQ(file.ints[29], 0xFFFFFFFFu) << "-1 for a saved file";
  EXPECT_EQ(second.ints[29], 1u) << "the file pack took no number";
  std::vector<std::string> texts = kBaseTexts;
  texts[9] = "dev|udp://127.0.0.1:5000";
  EXPECT_EQ(first.texts, texts);

  // A window whose maximum is 0 reports its minimum as maximum.
  f.rtt1 = {5.0f, 7, 0};
  u.SetFigures(f);
  const Record r = Read(u.Pack(true));
  EXPECT_EQ(r.ints[17], 7u);
  EXPECT_EQ(r.ints[19], 7u);
}

TEST_F(Units, JitterBufferMessagingConfigAndOfflineUnitPositions) {
  XBKivJBReporterUnit jb(1);
  FillBase(&jb);
  std::vector<int32_t> block(KivJBStatBlock::kFields);
  for (int i = 0; i < KivJBStatBlock::kFields; ++i) block[i] = i;
  const int32_t small[8] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
  jb.SetStats(block.data());
  jb.SetBlock576(small);
  const Record j = Read(jb.Pack(false));
  EXPECT_EQ(j.logid, 704u);
  std::map<int, uint32_t> want = {{0, 158}, {1, 77}};
  const int starts[6] = {30, 38, 46, 62, 168, 352};
  for (int s = 0; s < 6; ++s)
    for (int i = 0; i < 4; ++i) want[2 + 4 * s + i] = starts[s] + i;
  for (int i = 0; i < 4; ++i) want[26 + i] = 1000 + i;
  ExpectInts(j, want, "jitter buffer");
  std::vector<std::string> texts = kBaseTexts;
  texts[7] = "150|151|152|153|154|155|156|157|158|159";
  EXPECT_EQ(j.texts, texts);

  XBKivLumoReporterUnit lumo(2);
  FillBase(&lumo);
  lumo.SetLumoRegion(344);
  const double figures[4] = {1.25, 2.5, 3.0, 4.25};
  lumo.SetFigures(figures);
  KivLumoQosRecord rec;
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 7; ++k) rec.channels[c][k] = c * 7 + k;
  lumo.SetChannels(rec);
  EXPECT_EQ(lumo.ChannelText(), "0|1|2|3|4|5|6,7|8|9|10|11|12|13,14|15|16|17|18|19|20,21|22|23|24|25|26|27");
  const Record l = Read(lumo.Pack(false));
  EXPECT_EQ(l.logid, 715u);
  ExpectInts(l, {{0, 344}}, "messaging audio");
  ASSERT_EQ(l.texts.size(), 10u);
  EXPECT_EQ(l.texts[0], "app-1");
  EXPECT_EQ(l.texts[2], "1.25|2.50|3.00|4.25");
  EXPECT_EQ(l.texts[3], "0|1|2|3|4|5|6,7|8|9|10|11|12|13,14|15|16|17|18|19|20,21|22|23|24|25|26|27");
  for (int t = 4; t < 10; ++t) EXPECT_EQ(l.texts[t], "") << "messaging text " << t;
  EXPECT_EQ(Read(lumo.Pack(false)).texts[3], "") << "Pack empties its texts";

  ConfigUnit config(0);
  FillBase(&config);
  for (int i = 0; i < 5; ++i) config.SetField(i, 500 + i);
  config.SetField(5, 9);  // ignored
  const Record c1 = Read(config.Pack(false));
  const Record c2 = Read(config.Pack(false));
  EXPECT_EQ(c1.logid, 741u);
  ExpectInts(c1, {{0, 158}, {2, 500}, {3, 501}, {4, 502}, {5, 503}, {6, 504}, {29, c1.ints[29]}}, "configuration");
  EXPECT_EQ(c2.ints[29], c1.ints[29] + 1);
  EXPECT_EQ(c1.texts, (std::vector<std::string>{"app-1", "open-1", "", "", "Linux X64", "Linux network", "",
                                                "LinuxEXE", "2.8.0.236123644", "dev"}));

  XBOfflineVoiceReporterUnit off;
  off.SetRegion(156);
  off.SetText2("Linux X64");
  off.SetText3("Linux network");
  off.SetText6("env");
  off.SetBundleID("bundle");
  off.SetSdkVersion("2.8.0.236123644");
  int32_t* values[] = {&off.mode,          &off.totalUploadRequest, &off.failedUploadRequest, &off.totalDownloadRequest,
                       &off.failedDownloadRequest, &off.uploadFileSize, &off.downloadFileSize, &off.lastError,
                       &off.uploadFileTime, &off.downloadFileTime, &off.capDelayMs, &off.playDelayMs, &off.playTimes,
                       &off.apiLastError, &off.micLastError, &off.spkLastError, &off.rsttCount, &off.rsttFailures,
                       &off.rsttRecordMs, &off.rsttCostMs, &off.rsttLastStatus};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) *values[i] = static_cast<int32_t>(2 + i);
  off.uploadMaxFileSize = off.uploadMinFileSize = off.downloadMaxFileSize = off.downloadMinFileSize = 999;
  XBReporterUnit::ResetSequenceCounters();
  const Record o = Read(off.Pack(false));
  EXPECT_EQ(o.logid, 703u);
  std::map<int, uint32_t> offWant = {{0, 156}, {29, 0}};
  for (int n = 2; n <= 22; ++n) offWant[n] = n;  // each value was set to its own position
  ExpectInts(o, offWant, "offline voice");
  EXPECT_EQ(o.texts, (std::vector<std::string>{"app-1", "open-1", "", "", "Linux X64", "Linux network", "env",
                                                "bundle", "2.8.0.236123644", ""}));
  off.capDelayMs = 10001;
  off.playDelayMs = -1;
  const Record o2 = Read(off.Pack(false));
  EXPECT_EQ(o2.ints[12], 0u);
  EXPECT_EQ(o2.ints[13], 0u);
  EXPECT_EQ(o2.ints[29], 1u);
}

TEST_F(Units, DefaultsLogIdsByRoomKindAndLongTexts) {
  struct Case {
    std::unique_ptr<XBReporterUnit> unit;
    uint32_t logid;
    bool sendsIdentity;  // device id in text 9, bundle id in text 7
  };
  std::vector<Case> cases;
  cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivReporterUnit(1)), 701, true});
  cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivReporterUnit(2)), 706, true});
  cases.push_back({std::unique_ptr<XBReporterUnit>(new XBCDNVReporterUnit(1)), 702, false});
  cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivJBReporterUnit(2)), 707, false});
  cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivLumoReporterUnit(1)), 715, false});
  for (int kind : {0, 3}) {
    cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivReporterUnit(kind)), 1, true});
    cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivReporterUnitEx(kind)), 1, false});
    cases.push_back({std::unique_ptr<XBReporterUnit>(new XBCDNVReporterUnit(kind)), 1, false});
    cases.push_back({std::unique_ptr<XBReporterUnit>(new XBKivJBReporterUnit(kind)), 1, false});
  }
  for (Case& c : cases) {
    const Record r = Read(c.unit->Pack(false));
    EXPECT_EQ(r.logid, c.logid);
    ASSERT_EQ(r.ints.size(), 30u);
    EXPECT_EQ(r.ints[0], 156u) << "region until set";
    ASSERT_EQ(r.texts.size(), 10u);
    EXPECT_EQ(r.texts[0], "app-1");
    EXPECT_EQ(r.texts[1], "open-1");
    if (c.sendsIdentity) {
      EXPECT_EQ(r.texts[7], "UnknownBundleID");
      EXPECT_EQ(r.texts[9], "UnknownUDID");
    }
  }
  XBCDNVReporterUnit room(1);
  EXPECT_EQ(Read(room.Pack(true)).texts[9], "UnknownUDID|");

  const std::string longText(200, 'L');
  XBKivReporterUnit u(1);
  for (auto set : {&XBReporterUnit::SetText0, &XBReporterUnit::SetText2, &XBReporterUnit::SetText3,
                   &XBReporterUnit::SetText6, &XBReporterUnit::SetBundleID, &XBReporterUnit::SetSdkVersion,
                   &XBReporterUnit::SetDeviceId})
    (u.*set)(longText.c_str());
  u.SetText0(nullptr);  // ignored
  XBAppInfo::GetInstance().Set(longText, longText, "k");
  const Record r = Read(u.Pack(false));
  for (int t : {0, 1, 2, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(r.texts[t], std::string(127, 'L')) << "text " << t;
  XBAppInfo::GetInstance().Set("open-1", "app-1", "secret-app-key");
}
