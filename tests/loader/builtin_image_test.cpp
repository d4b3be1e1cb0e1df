// The built-in image: what the engine holds after creation, and the integrity check that keeps a
// damaged image from ever being sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "loader/builtin_image.h"
#include "loader/host_bsl.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

TEST(BuiltInImage, EngineStartsWithTheSoundImage) {
  HostBSL link(nullptr);
  EXPECT_EQ(link.constructionError, 0);
  EXPECT_STREQ(link.image.label, "HS4 2.14");
  EXPECT_EQ(link.image.version, 214);
  EXPECT_EQ(link.image.typeIndex, 15);
  EXPECT_FALSE(link.image.ownsText);
  ASSERT_EQ(link.image.length, 240508u);
  EXPECT_EQ(std::strlen(link.image.text), 240508u);
  EXPECT_NE(link.image.text, BuiltInImage().text);  // the engine works on its own copy
  EXPECT_EQ(link.image.vectors[15], 0x2400u);       // reset into the program

  // Four segments, in this order, with these sizes; only the characters of segment text.
  const std::string text(link.image.text, link.image.length);
  std::vector<std::pair<std::string, size_t>> segments;
  for (size_t p = 0; p < text.size();) {
    const size_t next = text.find('@', p + 1);
    const size_t end = next == std::string::npos ? text.size() : next;
    segments.emplace_back(text.substr(p, 6), (end - p - 6) / 2);
    p = end;
  }
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"@02400", 54784}, {"@0FE00", 2}, {"@10000", 65424}, {"@0FFC0", 32}};
  EXPECT_EQ(segments, expected);
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF@"), std::string::npos);
}

// Builds an engine over a copy of the stored record with one change made to its text.
int CreationResult(void (*damage)(std::vector<char>& text)) {
  const BuiltInImageRecord& stored = BuiltInImage();
  std::vector<char> text(stored.text, stored.text + stored.textLength + 1);
  damage(text);
  BuiltInImageRecord copy = stored;
  copy.text = text.data();
  HostBSL link(nullptr, copy);
  return link.constructionError;
}

TEST(BuiltInImage, AnyDamageIsReportedAtCreation) {
  EXPECT_EQ(CreationResult([](std::vector<char>&) {}), 0);
  EXPECT_EQ(CreationResult([](std::vector<char>& t) { t[t.size() / 2] ^= 0x01; }),
            kBuiltInImageCorrupt);
  EXPECT_EQ(CreationResult([](std::vector<char>& t) {
              const size_t i = std::string(t.data()).find('A');
              t[i] = 'B';
            }),
            kBuiltInImageCorrupt);
  // A NUL cut into the text, with the sum made to match again.
  EXPECT_EQ(CreationResult([](std::vector<char>& t) {
              const size_t cut = 1000;
              const auto lost = static_cast<uint8_t>(t[cut]);
              t[cut] = '\0';
              t[cut + 1] = static_cast<char>(static_cast<uint8_t>(t[cut + 1]) + lost);
            }),
            kBuiltInImageCorrupt);
}

TEST(BuiltInImage, DumpStartsWithTheProgramAndEndsWithTheVectors) {
  test::TempDir dir;
  HostBSL link(nullptr);
  const std::string path = dir.File("dump.txt");
  ASSERT_EQ(BSLWriteTIFile(link, path.c_str()), 1);
  const std::string dump = test::ReadFile(path);
  EXPECT_EQ(dump.substr(0, 7), "@02400\n");
  const std::string tail = dump.substr(dump.size() - 6 - 66);
  EXPECT_EQ(tail.substr(0, 6), "@FFE0\n");
  EXPECT_EQ(tail.substr(6 + 32, 1), "\n");
  EXPECT_EQ(tail.substr(6 + 33 + 28), "2400\n");
}

}  // namespace
}  // namespace tarn
