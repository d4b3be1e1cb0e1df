// The Intel HEX reader: the parser on the raw bytes, then the same bytes as a ".hex" file through
// BSLLoadTIFile into a loader engine, which must either take the whole image or keep the one it
// had. A parsed image must be well-formed segment text outside the loader's area and the vector
// table, and a refusal must say why.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware_fuzz.h"
#include "host_link/result_codes.h"
#include "loader/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ImageContent content;
  FileProblem problem;
  const int parsed = ParseIntelHex(input, &content, &problem);
  fuzz::Require(parsed == 1 || parsed == kInvalidFirmwareFile, "unexpected result");
  if (parsed == 1) {
    fuzz::CheckImageContent(content);
  } else {
    fuzz::Require(problem.what[0] != '\0', "a refusal without a reason");
  }
  fuzz::CheckEngineLoad(data, size, ".hex", parsed, content);
  return 0;
}
