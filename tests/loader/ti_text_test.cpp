// TI-Text files: what the reader accepts and refuses, the file-name rules, loading into the
// engine (a failed load changes nothing) and the image dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "hs4_image.h"
#include "loader/firmware_image.h"
#include "loader/host_bsl.h"
#include "loader/loader_test_support.h"
#include "support/test_support.h"

namespace tarn {
namespace {

const std::string kResetOnly = "@FFFE\n00 44\n";  // sets vector 15 to 0x4400

struct ParseCase {
  const char* name;
  std::string input;
  int rc;
  std::string text;  // when rc is 1
};

class ParseTITextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTITextTest, GivesTextOrRefuses) {
  const ParseCase& c = GetParam();
  TITextContent out;
  ASSERT_EQ(ParseTIText(c.input, &out), c.rc);
  if (c.rc != 1) return;
  EXPECT_EQ(out.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ParseTITextTest,
    ::testing::Values(
        ParseCase{"OddByteIsPaddedAsErasedFlash", "@4400\n12 34 56\n" + kResetOnly + "q", 1,
                  "@044003412FF56"},
        ParseCase{"FiveDigitAddress", "@10000\n01 02\n" + kResetOnly + "q\n", 1, "@100000201"},
        ParseCase{"HighestAddress", "@FFFFF\n12 34\n" + kResetOnly + "q", 1, "@FFFFF3412"},
        ParseCase{"LowerCaseDigitsKeepTheirCase", "@4400\nab cD\n" + kResetOnly + "q", 1,
                  "@04400cDab"},
        ParseCase{"CrLfAndTabsAnywhereInData",
                  "@4400\r\n12\t34\r\n56 78 \r\n@FFFE\r\n00 44\r\nq\r\n", 1, "@0440034127856"},
        ParseCase{"LoaderAreaSegmentsAreDropped",
                  "@F9FE\n11 22\n@FA00\n33 44\n@FC00\n55 66\n@FE00\n77 88\n" + kResetOnly + "q", 1,
                  "@0F9FE2211@0FE008877"},
        ParseCase{"EverythingAfterQIsIgnored", "@4400\n12 34\n" + kResetOnly + "q @zz \x01", 1,
                  "@044003412"},
        ParseCase{"EmptyFile", "", kInvalidFirmwareFile, ""},
        ParseCase{"LeadingBlank", " @4400\n12 34\n" + kResetOnly + "q", kInvalidFirmwareFile, ""},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF@4400\n12 34\n" + kResetOnly + "q",
                  kInvalidFirmwareFile, ""},
        ParseCase{"NoQ", "@4400\n12 34\n" + kResetOnly, kInvalidFirmwareFile, ""},
        ParseCase{"CutMidSegment", "@4400\n12 34 5", kInvalidFirmwareFile, ""},
        ParseCase{"NoVectorSegment", "@4400\n12 34\nq", kInvalidFirmwareFile, ""},
        ParseCase{"OddVectorBytes", "@4400\n12 34\n@FFFE\n00\nq", kInvalidFirmwareFile, ""},
        ParseCase{"VectorsPastTheTable", "@FFFE\n00 44 00 44\nq", kInvalidFirmwareFile, ""},
        ParseCase{"AtWithoutDigits", "@\n12 34\n" + kResetOnly + "q", kInvalidFirmwareFile, ""},
        ParseCase{"AtWithLetters", "@zz\n12 34\n" + kResetOnly + "q", kInvalidFirmwareFile, ""},
        ParseCase{"CPrefixedAddress", "@0x4400\n12 34\n" + kResetOnly + "q", kInvalidFirmwareFile,
                  ""},
        ParseCase{"AddressAboveTwentyBits", "@100000\n12 34\n" + kResetOnly + "q",
                  kInvalidFirmwareFile, ""},
        ParseCase{"AddressLineWithoutLineEnd", "@4400 q", kInvalidFirmwareFile, ""},
        ParseCase{"BinaryWithNulBytes", std::string("@\0\x01\x02q", 5), kInvalidFirmwareFile, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTIText, VectorSegmentsFillOnlyTheirWords) {
  TITextContent out;
  ASSERT_EQ(ParseTIText("@4400\n12 34\n" + kResetOnly + "q", &out), 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(out.vectors[i], 0xFFFFu) << i;
  EXPECT_EQ(out.vectors[15], 0x4400u);

  std::string table = "@FFE0\n";
  for (int i = 0; i < 16; ++i) table += "0" + std::to_string(i % 10) + " C" + "0 ";
  ASSERT_EQ(ParseTIText(table + "\nq", &out), 1);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.vectors[0], 0xC000u);
  EXPECT_EQ(out.vectors[15], 0xC005u);
}

TEST(ParseTIText, LongLinesAndLongAddressesAreHandled) {
  const std::string megabyte(1 << 20, '0');
  TITextContent out;
  // A megabyte of data on one line: 512 KiB of zeros from 0x4400.
  ASSERT_EQ(ParseTIText("@4400\n" + megabyte + "\n" + kResetOnly + "q", &out), 1);
  EXPECT_EQ(out.text.size(), kSegmentHeaderLength + megabyte.size());
  // Leading zeros do not make an address large; a megabyte of F does.
  ASSERT_EQ(ParseTIText("@" + megabyte + "2400\n12 34\n" + kResetOnly + "q", &out), 1);
  EXPECT_EQ(out.text, "@024003412");
  EXPECT_EQ(ParseTIText("@" + std::string(1 << 20, 'F') + "\n12\n" + kResetOnly + "q", &out),
            kInvalidFirmwareFile);
  // A megabyte of vector words cannot fit the table.
  EXPECT_EQ(ParseTIText("@FFE0\n" + megabyte + "\nq", &out), kInvalidFirmwareFile);
}

TEST(ParseTIText, RandomBytesNeverCrashTheReader) {
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    std::string input(static_cast<size_t>(random() % 4096), '\0');
    for (char& c : input) c = static_cast<char>(random());
    // Sprinkle the characters the reader looks for.
    for (size_t i = 0; i < input.size(); i += 37) input[i] = "@\nq0F"[random() % 5];
    if (!input.empty()) input[0] = '@';
    TITextContent out;
    const int rc = ParseTIText(input, &out);
    EXPECT_TRUE(rc == 1 || rc == kInvalidFirmwareFile) << rc;
  }
}

struct NameCase {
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

INSTANTIATE_TEST_SUITE_P(
    Names, ImageNameTest,
    ::testing::Values(NameCase{"/srv/fw/HS4 2-14.txt", "HS4 2.14", 214, 15},
                      NameCase{"C:\\Firmware\\HS4 2-14.txt", "HS4 2.14", 214, 15},
                      NameCase{"xy-3_0.txt", "xy-3_0", 30, 0},
                      NameCase{"hs4tdl_1-05.txt", "hs4tdl_1.05", 5, 22},
                      NameCase{"Rotapump 1-20.txt", "Rotapump 1.20", 120, 24},
                      NameCase{"SOREL-TE 1-00.txt", "SOREL-TE 1.00", 100, 0},
                      NameCase{"QB.txt", "QB", 0, 14},
                      NameCase{"HS4 2-14.TXT", "HS4 2.14.TXT", 214, 15},
                      NameCase{"HS4 99999999999.txt", "HS4 99999999999", 0, 15},
                      NameCase{"HS4 1-2-x3.txt", "HS4 1-2-x3", 123, 15}));

TEST(ImageName, LabelKeepsSixtyFourCharacters) {
  const std::string name = "QP " + std::string(80, 'x') + ".txt";
  const ImageName result = ImageNameFromPath(name.c_str());
  EXPECT_EQ(std::string(result.label), name.substr(0, kImageLabelMax));
  EXPECT_EQ(result.typeIndex, 7);
}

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
  EXPECT_TRUE(link_.image.ownsText);
  EXPECT_EQ(link_.image.vectors[15], 0x4400u);
  EXPECT_EQ(link_.image.vectors[0], 0xFFFFu);
  EXPECT_NE(Log().find("TarnBSL: BSLLoadTIFile loaded file " + path + " ("), std::string::npos);
}

TEST_F(LoadTIFileTest, FailedLoadsLeaveTheImageInUse) {
  const test::ImageSnapshot builtIn(link_.image);

  std::vector<std::string> invalid = {
      Write("empty.txt", ""),
      Write("no-vectors.txt", "@4400\n12 34\nq"),
      Write("cut.txt", "@4400\n12 34\n@FFFE\n00"),
      Write("binary.bin", std::string("\x7F"
                                      "ELF\0\0\x01@q",
                                      9)),
      Write("odd-vectors.txt", "@4400\n12 34\n@FFFE\n00 44 00\nq"),
  };
  for (const std::string& path : invalid) {
    EXPECT_EQ(BSLLoadTIFile(link_, path.c_str()), kInvalidFirmwareFile) << path;
    EXPECT_NE(Log().find("BSLLoadTIFile: file " + path + " is not a valid TI-Text file ("),
              std::string::npos);
    EXPECT_TRUE(test::ImageSnapshot(link_.image) == builtIn) << path;
  }

  const std::string missing = dir_.File("missing.txt");
  EXPECT_EQ(BSLLoadTIFile(link_, missing.c_str()), -ENOENT);
  EXPECT_NE(Log().find("BSLLoadTIFile got error 2 trying to open datafile " + missing),
            std::string::npos);
  EXPECT_EQ(BSLLoadTIFile(link_, dir_.path().c_str()), -EISDIR);

  // Larger than the reader will hold: refused before anything is read.
  const std::string huge = dir_.File("huge.txt");
  test::WriteFile(huge, "@");
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxTITextFileBytes) + 1), 0);
  EXPECT_EQ(BSLLoadTIFile(link_, huge.c_str()), kOutOfMemory);
  EXPECT_TRUE(test::ImageSnapshot(link_.image) == builtIn);

  // A loaded file is just as safe from a failed load after it.
  ASSERT_EQ(BSLLoadTIFile(link_, Write("QB 1-00.txt", "@4400\n12 34\n" + kResetOnly + "q").c_str()),
            1);
  const test::ImageSnapshot loaded(link_.image);
  EXPECT_EQ(BSLLoadTIFile(link_, invalid[1].c_str()), kInvalidFirmwareFile);
  EXPECT_TRUE(test::ImageSnapshot(link_.image) == loaded);
}

TEST_F(LoadTIFileTest, DumpWritesSegmentsEightWordsToALineAndTheVectors) {
  // 36 words: four full lines and half a line; the next segment follows without a line break.
  const std::string text = "@04400" + std::string(36 * 4, 'A') + "@10000BBBBCCCC";
  link_.image.text = text.c_str();
  link_.image.length = static_cast<uint32_t>(text.size());
  for (int i = 0; i < kVectorCount; ++i) link_.image.vectors[i] = static_cast<uint32_t>(0xC000 + i);

  const std::string out = dir_.File("dump.txt");
  ASSERT_EQ(BSLWriteTIFile(link_, out.c_str()), 1);
  const std::string line(32, 'A');
  EXPECT_EQ(test::ReadFile(out), "@04400\n" + line + "\n" + line + "\n" + line + "\n" + line +
                                     "\n" + std::string(16, 'A') +
                                     "@10000\nBBBBCCCC\n@FFE0\n"
                                     "C000C001C002C003C004C005C006C007\n"
                                     "C008C009C00AC00BC00CC00DC00EC00F\n");
  EXPECT_NE(Log().find("BSLWriteTIFile wrote file " + out + " ("), std::string::npos);

  const std::string nowhere = dir_.File("no/such/folder.txt");
  EXPECT_EQ(BSLWriteTIFile(link_, nowhere.c_str()), -ENOENT);
  EXPECT_NE(Log().find("BSLWriteTIFile got error 2 trying to open datafile " + nowhere),
            std::string::npos);
}

TEST(StandInFirmware, CommittedFileIsWhatTheGeneratorMakes) {
  const std::string committed = test::ReadFile(TARN_SOURCE_DIR "/firmware/HS4 2-14.txt");
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(committed == firmware::GenerateHS4TIText());
}

}  // namespace
}  // namespace tarn
