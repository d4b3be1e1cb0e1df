#include "core/device.h"

namespace tarn::sim {

std::string Garble(std::string_view bytes) {
  // A receiver at the wrong rate sees framing noise: deterministic, never the original text.
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char>((c ^ 0xA5) | 0x80));
  return out;
}

}  // namespace tarn::sim
