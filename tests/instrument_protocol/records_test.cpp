// The named record sets: names derived from the records, their order, and their transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "instrument_fixture.h"

namespace tarn {
namespace {

void Fill(RecordSet& set, const std::vector<std::string>& texts) {
  set.count = static_cast<int32_t>(texts.size());
  set.records.reset(new SettingsRecord[texts.size()]());
  for (size_t i = 0; i < texts.size(); ++i) std::strcpy(set.records[i].text, texts[i].c_str());
}

TEST(RecordNames, EquationAndUserNames) {
  struct Case {
    int kind;
    const char* text;
    const char* name;
  } cases[] = {
      {kRecordEqn, "pH_Probe`2 x*3+1", "pH Probe,2"},
      {kRecordEqn, "Salinity", "Salinity"},
      {kRecordEqn, "ABCDEFGHIJKLMNOPQRSTUVWXYZ x", "ABCDEFGHIJKLMNOPQRST"},  // 20 at most
      {kRecordUser, "MQkyCTMJU2l0ZSBBCQ==", "Site A"},                       // "1\t2\t3\tSite A\t"
      {kRecordUser, "MQkyCTMJTG9uZ2VyTmFtZUhlcmU=", "LongerNam"},            // 9 at most
      {kRecordUser, "MQkyCTM=", ""},  // fewer than three tabs
      {kRecordUser, "!!!!", ""},      // strangers are zero bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char name[kRecordNameSize];
    RecordName(c.kind, c.text, name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(RecordNames, ExtractNamesNeedsRecordsAndAKind) {
  TarnProtocol p(nullptr);
  RecordSet set;
  EXPECT_EQ(ExtractNames(p, set, kRecordEqn), kMissingArgument);
  Fill(set, {"a b"});
  EXPECT_EQ(ExtractNames(p, set, 3), kBadArgument);
  EXPECT_EQ(ExtractNames(p, set, kRecordEqn), 1);
  EXPECT_STREQ(set.records[0].name, "a");
  EXPECT_EQ(AlphabetizeRecords(p, set, 0), kBadArgument);
}

TEST(RecordNames, SortingIsCaseBlindAndPutsEqualNamesInFront) {
  TarnProtocol p(nullptr);
  RecordSet set;
  Fill(set, {"beta 1", "Alpha 2", "alpha 3"});
  ASSERT_EQ(AlphabetizeRecords(p, set, kRecordEqn), 1);
  EXPECT_STREQ(set.records[0].text, "alpha 3");
  EXPECT_STREQ(set.records[1].text, "Alpha 2");
  EXPECT_STREQ(set.records[2].text, "beta 1");

  SettingsRecord a{}, b{};
  std::strcpy(a.name, "ab");
  std::strcpy(b.name, "abc");
  EXPECT_TRUE(NameBefore(a, b));
  EXPECT_FALSE(NameBefore(b, a));
  EXPECT_TRUE(NameBefore(a, a));  // equal names count as before
}

TEST(RecordsFromFile, CountsTheKeysFromZeroUp) {
  TarnProtocol p(nullptr);
  RecordSet set;
  const char* text =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
      "user00=\"AAA\"\r\nuser01=\"BBB\"\r\nuser03=\"DDD\"\r\n";
  EXPECT_EQ(GetRecords_File(p, set, kRecordUser, text), 1);
  ASSERT_EQ(set.count, 2);
  EXPECT_STREQ(set.records[1].text, "BBB");
  EXPECT_EQ(GetRecords_File(p, set, kRecordEqn, text), 0);
  EXPECT_EQ(set.count, 0);
  EXPECT_FALSE(set.records);
  EXPECT_EQ(GetRecords_File(p, set, 9, text), kBadArgument);
}

TEST_F(InstrumentTest, RecordsTravelSortedAndRenumbered) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  hs4.equations = {"beta x", "Alpha y", "alpha z"};
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  ASSERT_EQ(GetRecords_Serial(protocol, protocol.equationSet, kRecordEqn), 1);
  ASSERT_EQ(protocol.equationSet.count, 3);
  hs4.equations.clear();
  ASSERT_EQ(SetRecords_Serial(protocol, protocol.equationSet, kRecordEqn), 1);
  EXPECT_EQ(hs4.equations, (std::vector<std::string>{"alpha z", "Alpha y", "beta x"}));
  EXPECT_NE(Wire().find("set -eqn 0 alpha z\r"), std::string::npos);

  RecordSet empty;
  EXPECT_EQ(SetRecords_Serial(protocol, empty, kRecordEqn), 0);
  EXPECT_EQ(SetRecords_Serial(protocol, empty, 7), kBadArgument);
  EXPECT_EQ(GetRecords_Serial(protocol, empty, 7), kBadArgument);
}

TEST_F(InstrumentTest, RecordsOfASilentCountAreReadUntilTheFirstFailure) {
  auto& device = Own<sim::ScriptedDevice>();
  device.Always("get -user\r", "\rUnsupported\r>")
      .Always("get -user 0\r", "\rAAAA\r>")
      .Always("get -user 1\r", "\rBBBB\r>")
      .Always("get -user 2\r", "\rERROR\r>");
  PlugDevice(&device);
  OpenOnly(15);
  EXPECT_EQ(GetRecords_Serial(protocol, protocol.userSet, kRecordUser), 1);
  EXPECT_EQ(protocol.userSet.count, 2);
  EXPECT_NE(LogText().find("GetRecords_Serial instrument reports 25 \"user\" records"),
            std::string::npos);
  EXPECT_NE(LogText().find("GetRecords_Serial retrieved 2 of 25 \"user\" records"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn
