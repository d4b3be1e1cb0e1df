/*
 * Checks what a firmware reader made of the fuzzer's bytes, and aborts the process naming the
 * invariant that broke. CheckImageContent walks the parsed segment text word by word.
 * CheckEngineLoad writes the same bytes to an in-memory file, reached by a path with the wanted
 * extension. It then loads them through one HostBSL engine kept for the whole run, so each load is
 * compared with the image the earlier inputs left behind.
 */
#include "firmware_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_line.h"
#include "loader/host_bsl.h"

namespace tarn::fuzz {

namespace {

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Both ranges are half-open, so the end addresses themselves fall outside.
bool InLoaderAreaOrVectors(uint32_t address) {
  return (address >= kLoaderAreaStart && address < kLoaderAreaEnd) ||
         (address >= kVectorTableStart && address < kVectorTableEnd);
}

// The input as a file of the given extension: a memory file, named through a link in a folder of
// its own that goes when the process ends.
class InputFile {
 public:
  // The memory file is made once, and the folder name carries the process id so that parallel
  // fuzzer processes keep their links apart.
  InputFile() : fd_(memfd_create("firmware", 0)) {
    std::error_code ignored;
    folder_ =
        std::filesystem::temp_directory_path(ignored) / ("tarn-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_, ignored);
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The path of a file holding the bytes, or "" when it cannot be made.
  std::string Write(const uint8_t* data, size_t size, const char* extension) {
    if (fd_ < 0) return {};
    // Truncating first matters, since pwrite alone would leave the tail of a longer earlier input
    // after a shorter one.
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
      return {};
    }
    // Each extension gets one symlink, made on first use and reused after, because the link points
    // at the same descriptor whose content changes.
    auto [link, made] = links_.try_emplace(extension, (folder_ / "input").string() + extension);
    std::error_code error;
    if (made) {
      std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd_), link->second, error);
    }
    // A failed symlink gives an empty path, and CheckEngineLoad then skips the engine check for
    // this input.
    return error ? std::string() : link->second;
  }

 private:
  int fd_;
  std::filesystem::path folder_;
  std::map<std::string, std::string> links_;
};

}  // namespace

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "firmware file invariant broken: %s\n", what);
  std::abort();
}

void CheckImageContent(const ImageContent& content) {
  const std::string_view text = content.text;
  size_t p = 0;
  while (p < text.size()) {
    Require(text[p] == '@', "segment does not start with @");
    Require(p + kSegmentHeaderLength <= text.size(), "segment header cut short");
    for (size_t i = 1; i < kSegmentHeaderLength; ++i) {
      Require(IsUpperHex(text[p + i]), "segment address is not five upper-case hex digits");
    }
    uint32_t address =
        static_cast<uint32_t>(std::stoul(std::string(text.substr(p + 1, 5)), nullptr, 16));
    Require(address % 2 == 0, "segment at an odd address");
    p += kSegmentHeaderLength;
    size_t digits = 0;
    while (p < text.size() && text[p] != '@') {
      Require(HexDigitValue(text[p]) >= 0, "segment data holds a character that is no hex digit");
      // Four hex digits make one word, so the address is checked once per word, at its first
      // digit: after "@0F000", the data "0A0B0C0D" checks 0xF000 at digit 0 and 0xF002 at digit 4.
      if (digits % 4 == 0) {
        Require(address <= kMaxImageAddress, "word past 0xFFFFF");
        Require(!InLoaderAreaOrVectors(address), "word in the loader's area or the vector table");
        address += 2;
      }
      ++p;
      ++digits;
    }
    Require(digits % 4 == 0, "segment data is not whole words");
  }
  for (uint32_t v : content.vectors) Require(v <= 0xFFFF, "vector wider than a word");
  Require(content.vectors[kResetVector] != kErasedWord, "reset vector unset");
}

void CheckEngineLoad(const uint8_t* data, size_t size, const char* extension, int parsed,
                     const ImageContent& content) {
  static HostBSL engine(&FuzzLog());
  static InputFile file;
  const std::string path = file.Write(data, size, extension);
  if (path.empty()) return;
  // The image is copied before loading so that a refused file can be shown to leave the engine's
  // image as it was.
  const std::string before(engine.image.text, engine.image.length);
  const int loaded = BSLLoadTIFile(engine, path.c_str());
  Require(loaded == parsed, "BSLLoadTIFile and the reader disagree");
  const std::string after(engine.image.text, engine.image.length);
  Require(std::strlen(engine.image.text) == engine.image.length, "image length is wrong");
  if (loaded == 1) {
    Require(after == content.text, "loaded image differs from the parsed text");
  } else {
    Require(after == before, "a failed load changed the image");
  }
  Require(!FormatImageDump(engine.image).empty(), "empty dump");
}

}  // namespace tarn::fuzz
