// Fixed-size text fields keep their limits through this one helper: it copies at most maxChars
// characters (and never more than the field holds), stops at the source's terminator, and always
// terminates the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn {

// dest holds destSize bytes. Returns the number of characters copied.
size_t CopyText(char* dest, size_t destSize, std::string_view src, size_t maxChars = SIZE_MAX);

// A null source counts as empty.
inline size_t CopyText(char* dest, size_t destSize, const char* src, size_t maxChars = SIZE_MAX) {
  return CopyText(dest, destSize, src ? std::string_view(src) : std::string_view(), maxChars);
}

template <size_t N>
size_t CopyText(char (&dest)[N], std::string_view src, size_t maxChars = N - 1) {
  return CopyText(dest, N, src, maxChars);
}

template <size_t N>
size_t CopyText(char (&dest)[N], const char* src, size_t maxChars = N - 1) {
  return CopyText(dest, N, src, maxChars);
}

}  // namespace tarn
