// Firmware files: what the TI-Text and Intel HEX readers accept and refuse, the file-name rules,
// loading into the engine (a failed load changes nothing), files written by srec_cat and the
// image dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "firmware/hs4_image.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/firmware_image.h"
#include "loader/host_bsl.h"
#include "loader/loader_codes.h"
#include "test_support/loader_test_support.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

// Most inputs append this line because both readers refuse a file whose reset vector is missing or
// erased.
const std::string kResetOnly = "@FFFE\n00 44\n";  // sets vector 15 to 0x4400

// Writes count bytes as two-digit hex separated by spaces on one line, counting up from first and
// wrapping past 0xFF; for example Bytes(3, 0xFE) gives "FE FF 00 \n".
std::string Bytes(int count, int first = 0) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", (first + i) & 0xFF);
    out += byte;
  }
  return out + "\n";
}

// Both readers take the same tables: what each accepts, and what each refuses.
struct Reader {
  // Returns 1 on success or kInvalidFirmwareFile on refusal, filling the FileProblem with the line
  // and reason.
  int (*read)(std::string_view, ImageContent*, FileProblem*);
  const char* name;
};
const Reader kTIText{&ParseTIText, "TI-Text"};
const Reader kIntelHex{&ParseIntelHex, "Intel HEX"};

// Uses the case's own name as the test name, so each name has to be a valid gtest identifier and
// unique within its suite.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Reader, Case>>& info) {
  return std::get<1>(info.param).name;
}

struct ParseCase {
  const char* name;
  std::string input;
  // Segment text is '@' with five address digits, then each 16-bit word as four digits, high byte
  // first. For example, bytes 12 34 56 at 0x4400 give "3412" and "FF56", with the missing high
  // byte padded as erased flash.
  std::string text;  // every case sets the reset vector to 0x4400
};

struct RefusalCase {
  const char* name;
  std::string input;
  int line;  // where the fault is named; 0 for a fault of the whole file
};

// ctest shows the parameters: their names say enough.
void PrintTo(const Reader& reader, std::ostream* os) {
  *os << reader.name;
}
// gtest finds these overloads through the parameter types, so test output prints case names
// instead of whole file contents.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class ReaderTest : public ::testing::TestWithParam<std::tuple<Reader, ParseCase>> {};

TEST_P(ReaderTest, GivesSegmentText) {
  const auto& [reader, c] = GetParam();
  ImageContent out;
  FileProblem problem;
  // On failure the reader's own line and reason are printed.
  ASSERT_EQ(reader.read(c.input, &out, &problem), 1) << problem.line << ": " << problem.what;
  EXPECT_EQ(out.text, c.text);
  EXPECT_EQ(out.vectors[kResetVector], 0x4400u);
}

// These cases show the TI-Text reader dropping bytes from 0xFA00 up to 0xFE00 and keeping those at
// 0xFE00. The vector table bytes from 0xFFE0 go into vectors and not into the segment text, and
// 0xFFFFE is the highest address accepted.
INSTANTIATE_TEST_SUITE_P(
    TIText, ReaderTest,
    ::testing::Combine(
        ::testing::Values(kTIText),
        ::testing::Values(
            ParseCase{"OddByteIsPaddedAsErasedFlash", "@4400\n12 34 56\n" + kResetOnly + "q",
                      "@044003412FF56"},
            ParseCase{"OddStartIsPaddedAsErasedFlash", "@4401\n12 34\n" + kResetOnly + "q",
                      "@0440012FFFF34"},
            ParseCase{"FiveDigitAddress", "@10000\n01 02\n" + kResetOnly + "q\n", "@100000201"},
            ParseCase{"HighestAddress", "@FFFFE\n12 34\n" + kResetOnly + "q", "@FFFFE3412"},
            ParseCase{"LowerCaseDigitsKeepTheirCase", "@4400\nab cD\n" + kResetOnly + "q",
                      "@04400cDab"},
            ParseCase{"RunsOfDigits", "@4400\n1234 5678\n" + kResetOnly + "q", "@0440034127856"},
            ParseCase{"CrLfAndTabsAnywhereInData",
                      "@4400\r\n12\t34\r\n56 78 \r\n@FFFE\r\n00 44\r\nq\r\n", "@0440034127856"},
            ParseCase{"LoaderAreaSegmentsAreDropped",
                      "@F9FE\n11 22\n@FA00\n33 44\n@FC00\n55 66\n@FE00\n77 88\n" + kResetOnly + "q",
                      "@0F9FE2211@0FE008877"},
            // The bytes from 0xFA00 on are the loader's, however the segment got there.
            ParseCase{"CutWhereLoaderAreaStarts", "@F9FC\n11 22 33 44 55 66\n" + kResetOnly + "q",
                      "@0F9FC22114433"},
            ParseCase{"LoaderAreaLeftOutOfALongerSegment",
                      "@F9FE\n11 22\n" + Bytes(0x400) + "33 44\n" + kResetOnly + "q",
                      "@0F9FE2211@0FE004433"},
            // srec_cat joins what is contiguous: program data runs on into the vector table, and
            // the table into the program above it.
            ParseCase{"DataRunsIntoTheVectorTable", "@FFDC\n01 02 03 04\n" + Bytes(30) + "00 44\nq",
                      "@0FFDC02010403"},
            ParseCase{"VectorTableRunsOnIntoProgram", "@FFFE\n00 44 01 02\nq", "@100000201"},
            ParseCase{"EverythingAfterQIsIgnored", "@4400\n12 34\n" + kResetOnly + "q @zz \x01",
                      "@044003412"})),
    CaseName<ParseCase>);

class RefusalTest : public ::testing::TestWithParam<std::tuple<Reader, RefusalCase>> {};

TEST_P(RefusalTest, NamesTheLine) {
  const auto& [reader, c] = GetParam();
  ImageContent out;
  // A refused read has to leave the output exactly as it was; this marker would show any partial
  // write.
  out.text = "untouched";
  FileProblem problem;
  EXPECT_EQ(reader.read(c.input, &out, &problem), kInvalidFirmwareFile);
  EXPECT_EQ(problem.line, c.line) << problem.what;
  // Every refusal also gives a reason.
  EXPECT_NE(std::string(problem.what), "");
  EXPECT_EQ(out.text, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    TIText, RefusalTest,
    ::testing::Combine(
        ::testing::Values(kTIText),
        ::testing::Values(
            RefusalCase{"Empty", "", 1},
            RefusalCase{"LeadingBlank", " @4400\n12 34\n" + kResetOnly + "q", 1},
            RefusalCase{"ByteOrderMark", "\xEF\xBB\xBF@4400\n12 34\n" + kResetOnly + "q", 1},
            RefusalCase{"NoQ", "@4400\n12 34\n" + kResetOnly, 0},
            RefusalCase{"OddDigits", "@4400\n12 34\n56 7\n" + kResetOnly + "q", 3},
            RefusalCase{"LoneDigit", "@4400\n12 3 45 6\n" + kResetOnly + "q", 2},
            RefusalCase{"BadChar", "@4400\n12 3G 56\n" + kResetOnly + "q", 2},
            RefusalCase{"AtInData", "@4400\n12 34 @4500\n" + kResetOnly + "q", 2},
            RefusalCase{"NoAddress", "@\n12 34\n" + kResetOnly + "q", 1},
            RefusalCase{"LetterAddress", "@zz\n12 34\n" + kResetOnly + "q", 1},
            RefusalCase{"CPrefixedAddress", "@0x4400\n12 34\n" + kResetOnly + "q", 1},
            RefusalCase{"AddressPastTop", "@4400\n12\n@100000\n12 34\n" + kResetOnly + "q", 3},
            RefusalCase{"DataPastTop", "@4400\n12 34\n@FFFFE\n12 34\n56\n" + kResetOnly + "q", 5},
            RefusalCase{"AddressWithoutLineEnd", "@4400 q", 1},
            RefusalCase{"NulBytes", std::string("@\0\x01\x02q", 5), 1},
            RefusalCase{"NoVectors", "@4400\n12 34\nq", 0},
            RefusalCase{"ResetVectorUnset", "@4400\n12 34\n@FFE0\n00 44\nq", 0},
            RefusalCase{"ResetVectorErased", "@4400\n12 34\n@FFFE\nFF FF\nq", 0},
            RefusalCase{"OddVectorBytes", "@4400\n12 34\n@FFFC\n00 44 00\nq", 0},
            RefusalCase{"HalfVectorThenData", "@FFFC\n00\n@FFFE\n00 44\nq", 4},
            RefusalCase{"VectorAtOddAddress", "@FFFD\n00 44 00\nq", 2})),
    CaseName<RefusalCase>);

// An Intel HEX record with its checksum.
std::string Record(int type, uint32_t offset, const std::vector<uint8_t>& data) {
  // Builds the byte count, the 16-bit offset high byte first and the record type, then the data.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  // The checksum is the two's complement of the byte sum, so all bytes including it add to zero
  // mod 256. For example, Record(1, 0, {}) sums 00 00 00 01 to 1 and gives ":00000001FF".
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string out = ":";
  for (uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out + "\n";
}

// Its bytes 02 FF FE 00 00 44 sum to 0x243, so its checksum is 0xBD.
const std::string kHexReset = Record(0, 0xFFFE, {0x00, 0x44});
const std::string kHexEnd = Record(1, 0, {});

// Type 4 with 00 01 and type 2 with 10 00 both move the base to 0x10000, so offset 0x0010 lands at
// 0x10010. The base is set back to zero before kHexReset so that the reset word still lands at
// 0xFFFE.
INSTANTIATE_TEST_SUITE_P(
    IntelHex, ReaderTest,
    ::testing::Combine(
        ::testing::Values(kIntelHex),
        ::testing::Values(
            // Records that follow each other in memory make one segment, whatever their lengths.
            ParseCase{"RecordsJoin",
                      Record(0, 0x4400, {0x12, 0x34, 0x56}) + Record(0, 0x4403, {0x78}) +
                          kHexReset + kHexEnd,
                      "@0440034127856"},
            ParseCase{"ExtendedLinearAddress",
                      Record(4, 0, {0x00, 0x01}) + Record(0, 0x0010, {0x01, 0x02}) +
                          Record(4, 0, {0x00, 0x00}) + kHexReset + kHexEnd,
                      "@100100201"},
            ParseCase{"ExtendedSegmentAddress",
                      Record(2, 0, {0x10, 0x00}) + Record(0, 0x0010, {0x01, 0x02}) +
                          Record(2, 0, {0x00, 0x00}) + kHexReset + kHexEnd,
                      "@100100201"},
            ParseCase{"RecordAcrossTheVectorTable",
                      Record(0, 0xFFDE,
                             [] {
                               // Thirty-six 0xFF bytes from 0xFFDE: indices 0 and 1 are program
                               // data below the table, 32 and 33 form the reset word at 0xFFFE,
                               // and 34 and 35 fall at 0x10000; the 0xFF bytes leave the other
                               // vectors erased.
                               std::vector<uint8_t> bytes(36, 0xFF);
                               bytes[0] = 0x01, bytes[1] = 0x02, bytes[32] = 0x00, bytes[33] = 0x44;
                               bytes[34] = 0x03, bytes[35] = 0x04;
                               return bytes;
                             }()) +
                          kHexEnd,
                      "@0FFDE0201@100000403"},
            ParseCase{"StartAddressIgnored",
                      Record(5, 0, {0x00, 0x00, 0x44, 0x00}) + kHexReset + kHexEnd, ""},
            ParseCase{"LowerCaseCrLfAndBlankLines",
                      ":020000000a0bE9\r\n\r\n" + kHexReset + "\r\n" + kHexEnd, "@000000b0a"},
            ParseCase{"AfterEndIgnored", kHexReset + kHexEnd + "anything\n", ""})),
    CaseName<ParseCase>);

// The record ends in a newline, so size - 2 is its last checksum digit; for kHexReset "BD" becomes
// "BF", which no longer sums to zero.
std::string WithLastDigit(std::string record, char digit) {
  record[record.size() - 2] = digit;
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    IntelHex, RefusalTest,
    ::testing::Combine(
        ::testing::Values(kIntelHex),
        ::testing::Values(
            RefusalCase{"Empty", "", 0}, RefusalCase{"NoEnd", kHexReset, 0},
            RefusalCase{"BadChecksum", WithLastDigit(kHexReset, 'F') + kHexEnd, 1},
            RefusalCase{"BadType", kHexReset + Record(6, 0, {}) + kHexEnd, 2},
            RefusalCase{"OddDigits", kHexReset + ":0000000" + "\n" + kHexEnd, 2},
            RefusalCase{"BadChar", kHexReset + ":00000G01FF\n", 2},
            RefusalCase{"CountMismatch", ":0300000001021D\n" + kHexReset + kHexEnd, 1},
            RefusalCase{"TooShort", ":00\n" + kHexEnd, 1},
            RefusalCase{"NoColon", kHexReset + "00000001FF\n", 2},
            RefusalCase{"ShortAddressRecord", Record(4, 0, {0x01}) + kHexReset + kHexEnd, 1},
            RefusalCase{"PastTop",
                        Record(4, 0, {0x00, 0x0F}) + Record(0, 0xFFFF, {0x01, 0x02}) + kHexEnd, 2},
            RefusalCase{"ResetVectorUnset", Record(0, 0x4400, {0x12, 0x34}) + kHexEnd, 0},
            RefusalCase{"HalfVectorWord", Record(0, 0xFFFE, {0x00}) + kHexEnd, 0})),
    CaseName<RefusalCase>);

TEST(ParseTIText, VectorSegmentsFillOnlyTheirWords) {
  ImageContent out;
  ASSERT_EQ(ParseTIText("@4400\n12 34\n" + kResetOnly + "q", &out), 1);
  // Vectors the file does not write stay at the erased value 0xFFFF.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(out.vectors[i], 0xFFFFu) << i;
  EXPECT_EQ(out.vectors[15], 0x4400u);

  std::string table = "@FFE0\n";
  // Writes sixteen words whose low bytes run 0x00 to 0x09 and then 0x00 again, with high byte
  // 0xC0, so vector 0 is 0xC000 and vector 15 is 0xC005. A file holding only the table gives empty
  // segment text.
  for (int i = 0; i < 16; ++i) table += "0" + std::to_string(i % 10) + " C" + "0 ";
  ASSERT_EQ(ParseTIText(table + "\nq", &out), 1);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.vectors[0], 0xC000u);
  EXPECT_EQ(out.vectors[15], 0xC005u);
}

TEST(ParseTIText, LongLinesAndLongAddressesAreHandled) {
  const std::string megabyte(1 << 20, '0');
  ImageContent out;
  // A megabyte of data on one line: 512 KiB of zeros from 0x10000.
  ASSERT_EQ(ParseTIText("@10000\n" + megabyte + "\n" + kResetOnly + "q", &out), 1);
  // Every byte takes two hex digits in the segment text, so the text is the 6-character header
  // plus as many characters as the line had.
  EXPECT_EQ(out.text.size(), kSegmentHeaderLength + megabyte.size());
  // Leading zeros do not make an address large; a megabyte of F does.
  ASSERT_EQ(ParseTIText("@" + megabyte + "2400\n12 34\n" + kResetOnly + "q", &out), 1);
  EXPECT_EQ(out.text, "@024003412");
  // A megabyte of F is past the top address, so the file is refused.
  EXPECT_EQ(ParseTIText("@" + std::string(1 << 20, 'F') + "\n12\n" + kResetOnly + "q", &out),
            kInvalidFirmwareFile);
}

TEST(ParseTIText, RandomBytesNeverCrashTheReader) {
  // The fixed seed makes every run see the same 200 inputs.
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    std::string input(static_cast<size_t>(random() % 4096), '\0');
    for (char& c : input) c = static_cast<char>(random());
    // Sprinkle the characters the reader looks for.
    for (size_t i = 0; i < input.size(); i += 37) input[i] = "@\nq0F"[random() % 5];
    if (!input.empty()) input[0] = '@';
    ImageContent out;
    const int rc = ParseTIText(input, &out);
    EXPECT_TRUE(rc == 1 || rc == kInvalidFirmwareFile) << rc;
  }
}

struct NameCase {
  const char* name;
  const char* path;
  const char* label;
  int32_t version;
  int typeIndex;
};

class ImageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImageNameTest, LabelVersionAndType) {
  const NameCase& c = GetParam();
  const ImageName name = ImageNameFromPath(c.path);
  EXPECT_STREQ(name.label, c.label);
  EXPECT_EQ(name.version, c.version);
  EXPECT_EQ(name.typeIndex, c.typeIndex);
}

// The cases show ".txt" dropped only in lower case, a dash in the version shown as a dot, the
// version's digits read as one number, 0 for an unknown prefix, 0 for a version too large, and a
// numeric copy mark such as " (1)" dropped for both .txt and .hex.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageNameTest,
    ::testing::Values(NameCase{"UnixPath", "/srv/fw/HS4 2-14.txt", "HS4 2.14", 214, 15},
                      NameCase{"WindowsPath", "C:\\Firmware\\HS4 2-14.txt", "HS4 2.14", 214, 15},
                      NameCase{"UnknownPrefix", "xy-3_0.txt", "xy-3_0", 30, 0},
                      NameCase{"Hs4Tdl", "hs4tdl_1-05.txt", "hs4tdl_1.05", 5, 22},
                      NameCase{"Rotapump", "Rotapump 1-20.txt", "Rotapump 1.20", 120, 24},
                      NameCase{"UnknownMaker", "SOREL-TE 1-00.txt", "SOREL-TE 1.00", 100, 0},
                      NameCase{"NoVersion", "QB.txt", "QB", 0, 14},
                      NameCase{"UpperCaseExtension", "HS4 2-14.TXT", "HS4 2.14.TXT", 214, 15},
                      NameCase{"VersionTooLarge", "HS4 99999999999.txt", "HS4 99999999999", 0, 15},
                      NameCase{"CopyNumber", "HS4 2-14 (1).txt", "HS4 2.14", 214, 15},
                      NameCase{"CopyNumberHex", "HS4 2-14 (12).hex", "HS4 2.14", 214, 15},
                      NameCase{"CopyMarkNotANumber", "HS4 2-14 (x).txt", "HS4 2.14 (x)", 214, 15},
                      NameCase{"DashesInVersion", "HS4 1-2-x3.txt", "HS4 1-2-x3", 123, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageName, LabelKeepsSixtyFourCharacters) {
  const std::string name = "QP " + std::string(80, 'x') + ".txt";
  const ImageName result = ImageNameFromPath(name.c_str());
  // The label is cut at kImageLabelMax characters, extension included.
  EXPECT_EQ(std::string(result.label), name.substr(0, kImageLabelMax));
  EXPECT_EQ(result.typeIndex, 7);
}

// Same setup as the operations tests without a device: the engine starts on the built-in image,
// logs into a temporary file and uses virtual time.
class LoadTIFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_.File(name);
    test::WriteFile(path, contents);
    return path;
  }
  std::string Log() { return test::ReadFile(log_.Path()); }

  test::TempDir dir_;
  VirtualClock clock_;
  ScopedClock useClock_{&clock_};
  ErrorLog log_{dir_.File("log.txt").c_str(), kLogVerbose, false};
  HostBSL link_{&log_};
};

TEST_F(LoadTIFileTest, LoadReplacesTheWholeImage) {
  ASSERT_EQ(link_.constructionError, 0);
  const std::string path = Write("QSA 3-07.txt", "@5C00\n01 02 03 04\n" + kResetOnly + "q\n");
  ASSERT_EQ(BSLLoadTIFile(link_, path.c_str()), 1);
  EXPECT_EQ(std::string(link_.image.text, link_.image.length), "@05C0002010403");
  EXPECT_STREQ(link_.image.label, "QSA 3.07");
  EXPECT_EQ(link_.image.version, 307);
  EXPECT_EQ(link_.image.typeIndex, 16);
  // A loaded file's text belongs to the image, unlike the built-in text.
  EXPECT_TRUE(link_.image.ownsText);
  EXPECT_EQ(link_.image.vectors[15], 0x4400u);
  // Vectors the file leaves out read as erased.
  EXPECT_EQ(link_.image.vectors[0], 0xFFFFu);
  EXPECT_NE(Log().find("TarnBSL: BSLLoadTIFile loaded file " + path + " ("), std::string::npos);
}

TEST_F(LoadTIFileTest, FailedLoadsLeaveTheImageInUse) {
  const test::ImageSnapshot builtIn(link_.image);

  // The reader is chosen by extension, ".hex" for Intel HEX and anything else for TI-Text, so
  // binary.bin is read as TI-Text.
  std::vector<std::string> invalid = {
      Write("empty.txt", ""),
      Write("no-vectors.txt", "@4400\n12 34\nq"),
      Write("cut.txt", "@4400\n12 34\n@FFFE\n00"),
      Write("binary.bin", std::string("\x7F"
                                      "ELF\0\0\x01@q",
                                      9)),
      Write("odd-vectors.txt", "@4400\n12 34\n@FFFC\n00 44 00\nq"),
      Write("damaged.txt", "@4400\n12 34\n56 7\n" + kResetOnly + "q"),
      Write("damaged.hex", ":02440000123474\n:0244000\n"),
  };
  for (const std::string& path : invalid) {
    EXPECT_EQ(BSLLoadTIFile(link_, path.c_str()), kInvalidFirmwareFile) << path;
    const char* format = path.ends_with(".hex") ? "Intel HEX" : "TI-Text";
    EXPECT_NE(Log().find("BSLLoadTIFile: file " + path + " is not a valid " + format + " file ("),
              std::string::npos);
    // After each failure the image, label and vectors all match the snapshot taken before any
    // load.
    EXPECT_TRUE(test::ImageSnapshot(link_.image) == builtIn) << path;
  }
  // The log names the line at fault.
  EXPECT_NE(
      Log().find("BSLLoadTIFile: file " + invalid[5] + ", line 3: an odd number of hex digits"),
      std::string::npos);
  EXPECT_NE(
      Log().find("BSLLoadTIFile: file " + invalid[6] + ", line 2: an odd number of hex digits"),
      std::string::npos);

  const std::string missing = dir_.File("missing.txt");
  // Open failures come back as the negated errno, and the log shows the errno itself.
  EXPECT_EQ(BSLLoadTIFile(link_, missing.c_str()), -ENOENT);
  EXPECT_NE(Log().find("BSLLoadTIFile got error 2 trying to open datafile " + missing),
            std::string::npos);
  EXPECT_EQ(BSLLoadTIFile(link_, dir_.path().c_str()), -EISDIR);

  // Larger than any firmware file: refused before anything is read.
  const std::string huge = dir_.File("huge.txt");
  test::WriteFile(huge, "@");
  // Only the size is grown, to one byte past the limit, so the refusal has to come from the size
  // alone.
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxFirmwareFileBytes) + 1), 0);
  EXPECT_EQ(BSLLoadTIFile(link_, huge.c_str()), kFirmwareFileTooLarge);
  EXPECT_NE(Log().find("BSLLoadTIFile: file " + huge + " is too large to be a firmware file"),
            std::string::npos);
  EXPECT_TRUE(test::ImageSnapshot(link_.image) == builtIn);

  // A loaded file is just as safe from a failed load after it.
  ASSERT_EQ(BSLLoadTIFile(link_, Write("QB 1-00.txt", "@4400\n12 34\n" + kResetOnly + "q").c_str()),
            1);
  const test::ImageSnapshot loaded(link_.image);
  EXPECT_EQ(BSLLoadTIFile(link_, invalid[1].c_str()), kInvalidFirmwareFile);
  EXPECT_TRUE(test::ImageSnapshot(link_.image) == loaded);
}

TEST_F(LoadTIFileTest, IntelHexGivesTheSameImageAsTIText) {
  ASSERT_EQ(BSLLoadTIFile(link_,
                          Write("QSA 3-07.txt", "@5C00\n01 02 03 04\n" + kResetOnly + "q").c_str()),
            1);
  const test::ImageSnapshot fromText(link_.image);
  // The copy mark " (1)" is dropped from the name, so label and version match as well as the
  // content.
  const std::string hex = Write("QSA 3-07 (1).hex", Record(0, 0x5C00, {1, 2, 3, 4}) +
                                                        Record(0, 0xFFFE, {0x00, 0x44}) + kHexEnd);
  ASSERT_EQ(BSLLoadTIFile(link_, hex.c_str()), 1);
  EXPECT_TRUE(test::ImageSnapshot(link_.image) == fromText);
  EXPECT_NE(Log().find("BSLLoadTIFile loaded file " + hex + " ("), std::string::npos);
}

// A FIFO would block the open until something writes to it, and the window with it.
TEST_F(LoadTIFileTest, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = dir_.File("HS4 2-14.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The load runs on its own thread so that an open that blocks cannot hang the test thread.
  auto load = std::async(std::launch::async, [&] { return BSLLoadTIFile(link_, fifo.c_str()); });
  if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the blocked reader so that the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    load.wait();
    FAIL() << "loading a FIFO blocked";
  }
  EXPECT_EQ(load.get(), kInvalidFirmwareFile);
  EXPECT_NE(Log().find("BSLLoadTIFile: file " + fifo + ": not a regular file"), std::string::npos);
}

// Files written by srec_cat (Debian's srecord) from a random image: contiguous ranges are joined
// whatever they cross, so program data runs on into the vector table and past it.
struct ToolCase {
  const char* name;
  // Passed to srec_cat as its output format option.
  const char* format;  // srec_cat's name for it
  const char* file;
};

class SrecCatTest : public LoadTIFileTest, public ::testing::WithParamInterface<ToolCase> {};

struct ByteRun {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// Random runs of any length and alignment over the program area; one runs into the loader's
// area, one covers 0xFFC0 to past 0x10000 (reset vector set), more lie above 0x10000.
std::vector<ByteRun> RandomImage(std::mt19937& random) {
  std::vector<ByteRun> runs;
  // Adds a run of random bytes covering from up to, but not including, to.
  auto add = [&](uint32_t from, uint32_t to) {
    ByteRun run{from, std::vector<uint8_t>(to - from)};
    for (uint8_t& b : run.bytes) b = static_cast<uint8_t>(random());
    runs.push_back(std::move(run));
  };
  auto fill = [&](uint32_t from, uint32_t to) {
    // Runs start within 64 bytes of from, are 1 to 1024 bytes long and are followed by gaps of 2
    // to 65 bytes; stopping once at + 1100 reaches to keeps each run's end below to.
    for (uint32_t at = from + random() % 64; at + 1100 < to; at += 2 + random() % 64) {
      const uint32_t end = at + 1 + random() % 1024;
      add(at, end);
      at = end;
    }
  };
  fill(0x2400, 0xF000);
  // Starts between 0xF9F0 and 0xF9FF and ends between 0xFA20 and 0xFA5F, so it always crosses into
  // the loader's area.
  add(0xF9F0 + random() % 16, 0xFA20 + random() % 64);
  add(0xFE00, 0xFE02);
  add(0xFFC0, 0x10010 + random() % 64);
  // Zeroing the low byte of the reset word keeps it from reading 0xFFFF, which the readers refuse
  // as erased.
  runs.back().bytes[kVectorTableStart + 2 * kResetVector - 0xFFC0] = 0x00;
  fill(0x10100, 0x1FF00);
  return runs;
}

std::string WriteTIText(const std::vector<ByteRun>& runs) {
  std::string out;
  char text[16];
  for (const ByteRun& run : runs) {
    // At least four address digits, with five for runs above 0xFFFF.
    std::snprintf(text, sizeof text, "@%04X", run.address);
    out += text;
    for (size_t i = 0; i < run.bytes.size(); ++i) {
      // Sixteen bytes to a line, each line started by a newline.
      std::snprintf(text, sizeof text, "%s%02X", i % 16 == 0 ? "\n" : " ", run.bytes[i]);
      out += text;
    }
    out += "\n";
  }
  return out + "q\n";
}

// The memory a device would hold: erased flash, then every word written.
std::vector<uint8_t> MemoryOf(const FirmwareImage& image) {
  // Starts from all 0xFF, and each word is ANDed in, so a write can only clear bits.
  std::vector<uint8_t> memory(kMaxImageAddress + 1, 0xFF);
  test::ForEachImageWord(std::string(image.text, image.length), [&](uint32_t at, uint16_t word) {
    memory[at] &= static_cast<uint8_t>(word);
    memory[at + 1] &= static_cast<uint8_t>(word >> 8);
  });
  // The vectors overwrite the table directly instead of being ANDed in.
  for (int i = 0; i < kVectorCount; ++i) {
    memory[kVectorTableStart + 2 * i] = static_cast<uint8_t>(image.vectors[i]);
    memory[kVectorTableStart + 2 * i + 1] = static_cast<uint8_t>(image.vectors[i] >> 8);
  }
  return memory;
}

TEST_P(SrecCatTest, ImageReadsBackByteForByte) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "srec_cat is not installed (Debian package srecord; scripts/setup installs it)";
  }
  const ToolCase& c = GetParam();
  // A fixed seed gives the same three random images on each run.
  std::mt19937 random(14);
  for (int round = 0; round < 3; ++round) {
    const std::vector<ByteRun> runs = RandomImage(random);
    const std::string source = Write("source.txt", WriteTIText(runs));
    const std::string file = dir_.File(c.file);
    // srec_cat reads the TI-Text source and writes the target format; the quotes keep the space in
    // the paths in one argument.
    const std::string command = "srec_cat '" + source + "' -ti-txt -o '" + file + "' " + c.format;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The vector table was joined to the data around it.
    ASSERT_EQ(test::ReadFile(file).find("@FFE0"), std::string::npos);

    ASSERT_EQ(BSLLoadTIFile(link_, file.c_str()), 1) << Log();
    // The file is named "HS4 2-14", so the label and version come from the name.
    EXPECT_STREQ(link_.image.label, "HS4 2.14");
    EXPECT_EQ(link_.image.version, 214);
    std::vector<uint8_t> expected(kMaxImageAddress + 1, 0xFF);
    for (const ByteRun& run : runs) {
      for (size_t i = 0; i < run.bytes.size(); ++i) {
        const uint32_t at = run.address + static_cast<uint32_t>(i);
        // The readers drop the loader's area, so those bytes stay erased in the expected memory.
        if (at < kLoaderAreaStart || at >= kLoaderAreaEnd) expected[at] = run.bytes[i];
      }
    }
    const std::vector<uint8_t> memory = MemoryOf(link_.image);
    const auto differ = std::mismatch(memory.begin(), memory.end(), expected.begin());
    EXPECT_EQ(differ.first, memory.end()) << "round " << round << ": first difference at 0x"
                                          << std::hex << (differ.first - memory.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(StandardTools, SrecCatTest,
                         ::testing::Values(ToolCase{"TIText", "-ti-txt", "HS4 2-14.txt"},
                                           ToolCase{"IntelHex", "-intel", "HS4 2-14.hex"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTIFileTest, DumpWritesSegmentsEightWordsToALineAndTheVectors) {
  // 36 words: four full lines and half a line; the next segment follows without a line break.
  const std::string text = "@04400" + std::string(36 * 4, 'A') + "@10000BBBBCCCC";
  // The image points at the local string, which lives until the end of the test.
  link_.image.text = text.c_str();
  link_.image.length = static_cast<uint32_t>(text.size());
  // Makes vector i 0xC000 + i, so each one's place in the dump can be read off.
  for (int i = 0; i < kVectorCount; ++i) link_.image.vectors[i] = static_cast<uint32_t>(0xC000 + i);

  const std::string out = dir_.File("dump.txt");
  ASSERT_EQ(BSLWriteTIFile(link_, out.c_str()), 1);
  // Eight words are 32 characters; 36 words are four such lines plus 16 characters, and the next
  // segment's header follows those directly.
  const std::string line(32, 'A');
  EXPECT_EQ(test::ReadFile(out), "@04400\n" + line + "\n" + line + "\n" + line + "\n" + line +
                                     "\n" + std::string(16, 'A') +
                                     "@10000\nBBBBCCCC\n@FFE0\n"
                                     "C000C001C002C003C004C005C006C007\n"
                                     "C008C009C00AC00BC00CC00DC00EC00F\n");
  EXPECT_NE(Log().find("BSLWriteTIFile wrote file " + out + " ("), std::string::npos);

  const std::string nowhere = dir_.File("no/such/folder.txt");
  // A path through a missing folder fails with the negated errno and the log names it.
  EXPECT_EQ(BSLWriteTIFile(link_, nowhere.c_str()), -ENOENT);
  EXPECT_NE(Log().find("BSLWriteTIFile got error 2 trying to open datafile " + nowhere),
            std::string::npos);
}

TEST(StandInFirmware, CommittedFileIsWhatTheGeneratorMakes) {
  const std::string committed = test::ReadFile(TARN_SOURCE_DIR "/firmware/HS4 2-14.txt");
  ASSERT_FALSE(committed.empty());
  // The firmware file kept with the sources has to match what the generator produces, character
  // for character.
  EXPECT_TRUE(committed == firmware::GenerateHS4TIText());
}

}  // namespace
}  // namespace tarn
