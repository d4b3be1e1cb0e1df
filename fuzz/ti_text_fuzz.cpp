// The TI-Text reader: the parser on the raw bytes, then the same bytes as a file through
// BSLLoadTIFile into a loader engine, which must either take the whole image or keep the one it
// had. A parsed image must be well-formed segment text, since it is sent to the device as it
// stands. The bytes are also taken as a file name for the name rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "firmware_fuzz.h"
#include "loader/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  using fuzz::Require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ImageContent content;
  const int parsed = ParseTIText(input, &content);
  if (parsed == 1) fuzz::CheckImageContent(content);
  fuzz::CheckEngineLoad(data, size, ".txt", parsed, content);

  // The name rules on the bytes as a path.
  const std::string name(input.substr(0, input.find('\0')));
  const ImageName image = ImageNameFromPath(name.c_str());
  Require(std::strlen(image.label) <= kImageLabelMax, "label too long");
  Require(image.version >= 0, "negative version");
  return 0;
}
