// The TI-Text reader: the parser on the raw bytes, then the same bytes as a file through
// BSLLoadTIFile into a loader engine, which must either take the whole image or keep the one it
// had. A parsed image must be well-formed segment text, since it is sent to the device as it
// stands. The bytes are also taken as a file name for the name rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_line.h"
#include "host_link/error_log.h"
#include "loader/firmware_image.h"
#include "loader/host_bsl.h"

namespace tarn::fuzz {
namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "TI-Text invariant broken: %s\n", what);
  std::abort();
}

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Segments: "@", five upper-case hex digits, then whole four-digit groups; nothing else.
void CheckSegmentText(std::string_view text) {
  size_t p = 0;
  while (p < text.size()) {
    Require(text[p] == '@', "segment does not start with @");
    Require(p + kSegmentHeaderLength <= text.size(), "segment header cut short");
    for (size_t i = 1; i < kSegmentHeaderLength; ++i) {
      Require(IsUpperHex(text[p + i]), "segment address is not five upper-case hex digits");
    }
    p += kSegmentHeaderLength;
    size_t digits = 0;
    while (p < text.size() && text[p] != '@') {
      Require(HexDigitValue(text[p]) >= 0, "segment data holds a character that is no hex digit");
      ++p;
      ++digits;
    }
    Require(digits % 4 == 0, "segment data is not whole words");
  }
}

// The input as a file the loader engine can open by name.
std::string InputAsFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("titext", 0);
  if (fd < 0) return {};
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace
}  // namespace tarn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  using fuzz::Require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ImageContent content;
  const int parsed = ParseTIText(input, &content);
  if (parsed == 1) {
    fuzz::CheckSegmentText(content.text);
    for (uint32_t v : content.vectors) Require(v <= 0xFFFF, "vector wider than a word");
  }

  // The same bytes through the engine: all or nothing.
  static HostBSL engine(&fuzz::FuzzLog());
  const std::string before(engine.image.text, engine.image.length);
  const std::string path = fuzz::InputAsFile(data, size);
  if (!path.empty()) {
    const int loaded = BSLLoadTIFile(engine, path.c_str());
    Require(loaded == parsed, "BSLLoadTIFile and ParseTIText disagree");
    const std::string after(engine.image.text, engine.image.length);
    Require(std::strlen(engine.image.text) == engine.image.length, "image length is wrong");
    if (loaded == 1) {
      Require(after == content.text, "loaded image differs from the parsed text");
    } else {
      Require(after == before, "a failed load changed the image");
    }
    const std::string dump = FormatImageDump(engine.image);
    Require(!dump.empty(), "empty dump");
  }

  // The name rules on the bytes as a path.
  const std::string name(input.substr(0, input.find('\0')));
  const ImageName image = ImageNameFromPath(name.c_str());
  Require(std::strlen(image.label) <= kImageLabelMax, "label too long");
  Require(image.version >= 0, "negative version");
  return 0;
}
