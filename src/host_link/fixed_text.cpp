/*
 * Implements the bounded copy that every CopyText overload ends in.
 */
#include "host_link/fixed_text.h"

#include <cstring>

namespace tarn {

size_t CopyText(char* dest, size_t destSize, std::string_view src, size_t maxChars) {
  if (dest == nullptr || destSize == 0) return 0;
  // destSize 8 and maxChars 20 allow at most 7 characters, leaving room for the terminator.
  size_t limit = maxChars < destSize - 1 ? maxChars : destSize - 1;
  size_t n = 0;
  while (n < limit && n < src.size() && src[n] != '\0') ++n;
  if (n > 0) std::memmove(dest, src.data(), n);
  dest[n] = '\0';
  return n;
}

}  // namespace tarn
