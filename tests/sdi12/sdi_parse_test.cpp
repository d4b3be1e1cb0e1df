/*
 * Table-driven tests of the SDI-12 reply helpers: the identification reply, the value after the
 * address, the sensor type taken from an X8 reply or from the model field, the in-place repair of
 * lone -1 values, the choice of a default second calibration by type and version, the conversion
 * of old nine-value calibration text, and a bounded text copy. Each loop wraps its check in
 * SCOPED_TRACE so a failure names the input row that caused it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "sdi12/sdi12_codes.h"
#include "sdi12/sdi_channel.h"
#include "sdi12/sdi_parse.h"

namespace tarn {
namespace {

// The address is the first character. The version is the three characters after the next two
// characters and a fourteen-character field. The identity runs from the fourth character to the
// end of the line, 36 characters at most. For example, in "513HALVERN Q4E   402" the address is
// '5', "HALVERN " plus "Q4E   " fill the fourteen characters, and "402" gives 402.
TEST(SdiParse, IdentificationFieldsAndBadReplies) {
  struct Case {
    std::string reply;
    int result;
    char address;
    std::string identity;
    uint32_t version;
  };
  // The 17 leading identity characters plus these 40 make 57, so the row checks that the identity
  // is cut at 36.
  const std::string longTail(40, 'Q');
  const Case cases[] = {
      {"013VENDORXXMODEL1356SN123\r", 1, '0', "VENDORXXMODEL1356SN123", 356},
      {"513HALVERN Q4E   402\r\n", 1, '5', "HALVERN Q4E   402", 402},
      // The identity keeps 36 characters at most.
      {"013VENDORXXMODEL1123" + longTail + "\r", 1, '0',
       ("VENDORXXMODEL1123" + longTail).substr(0, 36), 123},
      // Too short to hold the version field: nothing past the line is read.
      {"013AB", kSdiNotUnderstood, 0, "", 0},
      {"013VENDOR\rXXMODEL1356", kSdiNotUnderstood, 0, "", 0},
      {"", kSdiNotUnderstood, 0, "", 0},
      // The version field must be three digits.
      {"013VENDORXXMODEL13x6\r", kSdiNotUnderstood, 0, "", 0},
      {"013VENDORXXMODEL1 56\r", kSdiNotUnderstood, 0, "", 0},
      // The first character must be an address.
      {"#13VENDORXXMODEL1356\r", kSdiNotUnderstood, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SdiIdentification id;
    // ASSERT stops the row at a wrong result code. The expected fields of failing rows are never
    // compared, because the loop skips to the next row when the result is not 1.
    ASSERT_EQ(ParseSdiIdentification(c.reply, &id), c.result);
    if (c.result != 1) continue;
    EXPECT_EQ(id.address, c.address);
    EXPECT_EQ(id.identity, c.identity);
    EXPECT_EQ(id.version, c.version);
  }
}

// The value starts after the address and at most one blank, and it ends at the first CR, LF or
// NUL. "0  two" therefore keeps its second blank. The string_view built with length 6 holds a real
// NUL, so its value ends at "a".
TEST(SdiParse, ReplyValueFollowsAddressAndOneBlank) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0 abc\r\n", "abc"},
      {"0abc\r", "abc"},
      {"0  two\r", " two"},
      {"0\r\n", ""},
      {"0", ""},
      {"", ""},
      {"0 a\nb\r", "a"},
      {std::string_view("0 a\0b\r", 6), "a"},
  };
  for (const auto& [reply, value] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(SdiReplyValue(reply), value);
  }
}

// A single non-digit character is read as its character code ('z' gives 122, ']' gives 93).
// Otherwise up to three leading digits are read ("12x" gives 12, "1234" gives 123). An empty
// value, "ERROR", 999 and 000 all give kSdiTypeUnknown.
TEST(SdiParse, SensorTypeFromX8Reply) {
  const std::pair<std::string_view, int> cases[] = {
      {"0 z\r", 122},
      {"0z\r", 122},
      {"0 122\r", 122},
      {"0 ]\r", 93},
      {"0 12x\r", 12},
      {"0 1234\r", 123},
      {"0\r", kSdiTypeUnknown},
      {"0 \r", kSdiTypeUnknown},
      {"0ERROR\r", kSdiTypeUnknown},
      {"0 999\r", kSdiTypeUnknown},
      {"0 000\r", kSdiTypeUnknown},
  };
  for (const auto& [reply, type] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(ParseSdiSensorType(reply), type);
  }
}

// The model field must match as a whole. "Q4EX  " starts with Q4E but still yields 0, and so does
// an empty identity.
TEST(SdiParse, SensorTypeFromModelField) {
  EXPECT_EQ(SdiTypeFromIdentity("HALVERN Q4E   356"), kSdiQ4e);
  EXPECT_EQ(SdiTypeFromIdentity("HALVERN RV-TM 356"), kSdiRvTm);
  EXPECT_EQ(SdiTypeFromIdentity("HALVERN RV-TE 101"), kSdiRvTe);
  EXPECT_EQ(SdiTypeFromIdentity("HALVERN Q4EX  356"), 0);
  EXPECT_EQ(SdiTypeFromIdentity(""), 0);
}

// "-1" becomes "+0", which has the same length, so the text is edited in place. This happens only
// when the value directly follows the first character or a blank and is itself followed by a blank
// or CR.
TEST(SdiParse, MinusOneRepairTouchesOnlyStandaloneValues) {
  const struct {
    std::string reply;
    std::string repaired;
  } cases[] = {
      {"0 -1 0.5 -1\r", "0 +0 0.5 +0\r"},
      {"0-1 2\r", "0+0 2\r"},
      {"0 2.5e-1 3\r", "0 2.5e-1 3\r"},  // an exponent, not a value
      {"0 -10 -1.5\r", "0 -10 -1.5\r"},
      {"0 3 -1", "0 3 -1"},  // no end after it: not known to stand alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string text = c.reply;
    // The return value must be true exactly when the expected text differs from the input, so
    // unchanged rows also prove that nothing was reported.
    EXPECT_EQ(RepairMinusOne(text.data(), text.size()), c.reply != c.repaired);
    EXPECT_EQ(text, c.repaired);
  }
}

// EXPECT_EQ on const char* compares pointers, so the function must return the very constants named
// in the table, or nullptr, and not copies of their text. For a Q4e at 380, a default-A answer
// gives B and any other answer gives nullptr. When the Q4e does not answer, version 350 gives A
// but 356 gives B.
TEST(SdiParse, DefaultSecondCalibrationBySensorVersion) {
  // This builds a reply made of the address '0', the kSdiDefaultATail text and a CR.
  const std::string defaultA = std::string("0") + std::string(kSdiDefaultATail) + "\r";
  const std::string other = "0 1 1.2 1.3 1.4 1.5\r";
  const struct {
    uint8_t type;
    uint32_t version;
    std::string reply;
    bool answered;
    const char* expected;
  } cases[] = {
      {kSdiQ4e, 380, defaultA, true, kSdiDefaultCalibrationB},
      {kSdiQ4e, 380, other, true, nullptr},
      {kSdiQ4e, 380, "0 1 2\r", true, kSdiDefaultCalibrationB},  // shorter than 9
      {kSdiQ4e, 350, "", false, kSdiDefaultCalibrationA},
      {kSdiQ4e, 350, defaultA, true, nullptr},
      {kSdiQ4e, 356, "", false, kSdiDefaultCalibrationB},
      {kSdiQ4m, 399, defaultA, true, kSdiDefaultCalibrationB},
      {kSdiQ4m, 400, "", false, nullptr},
      {kSdiQ4m, 400, defaultA, true, nullptr},
      {kSdiJn3, 300, "", false, kSdiDefaultCalibrationA},
      {kSdiJn3, 353, "0\r", true, kSdiDefaultCalibrationC},
      {kSdiJn3, 401, defaultA, true, kSdiDefaultCalibrationC},
      {kSdiJn3, 402, defaultA, true, nullptr},
      {kSdiWpt2, 300, "", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.type) << " v" << c.version << " " << c.reply);
    const char* got = DefaultSecondCalibration(c.type, c.version, c.reply, c.answered);
    EXPECT_EQ(got, c.expected);
  }
}

// Nine numbers are turned into six figures. The fourth input value appears as 0.000000e+00 in both
// successful rows.
TEST(SdiParse, OldCalibrationConversion) {
  std::string out = "untouched";
  ASSERT_EQ(ConvertOldCalibrationText("1 100 600 0 10 20 0 0 25", &out), 1);
  EXPECT_EQ(out, "1.000 -2.000000e+02 2.000000e+00 0.000000e+00 15.0 25.0");

  // Single precision, as the sensor computes it: in doubles these would be -5.500000e+03 and
  // 5.000000e+03.
  ASSERT_EQ(ConvertOldCalibrationText("0 1.1 1.3 0 0 0 0 0 0", &out), 1);
  EXPECT_EQ(out, "0.000 -5.500002e+03 5.000002e+03 0.000000e+00 0.0 0.0");

  // Not an old nine-value calibration, or one that divides by zero: left alone.
  for (const char* text : {"1.000 -2.000000e+02 2.000000e+00 0.000000e+00 15.0 25.0", "",
                           "1 100 100 0 10 20 0 0 25"}) {
    SCOPED_TRACE(text);
    // The marker is restored for each row, so a call that writes anything on failure shows up in
    // the next check.
    out = "untouched";
    EXPECT_EQ(ConvertOldCalibrationText(text, &out), 0);
    EXPECT_EQ(out, "untouched");
  }
}

// The field is filled with 'x' and has no terminator, so EXPECT_STREQ would read past it unless
// CopyText writes one. A 5-byte field keeps 4 characters of "abcdefgh", and the returned count is
// the number of characters kept.
TEST(SdiParse, CopyTextKeepsLimitAndTerminates) {
  char field[5];
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(CopyText(field, "abcdefgh"), 4u);
  EXPECT_STREQ(field, "abcd");
  EXPECT_EQ(CopyText(field, ""), 0u);
  EXPECT_STREQ(field, "");
}

}  // namespace
}  // namespace tarn
