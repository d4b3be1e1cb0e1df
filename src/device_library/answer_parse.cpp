/*
 * Turns raw answer text into checked values. The number readers skip leading white space, refuse
 * text that cannot start their kind of number, and convert it with the C library. They move the
 * caller's pointer past the number only on success, so a failed read leaves the position where it
 * was. The word and line readers copy into a caller's buffer, bounded by its size and by a
 * character limit, and terminate it unless the size is zero.
 */
#include "device_library/answer_parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarn {

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

const char* SkipWhite(const char* p) {
  while (IsWhite(*p)) ++p;
  return p;
}

const char* AfterFirstLine(const char* p) {
  const char* cr = std::strchr(p, '\r');
  return cr ? cr + 1 : p;
}

const char* SkipCarriageReturns(const char* p) {
  while (*p == '\r') ++p;
  return p;
}

bool ReadInt(const char*& p, int32_t* value) {
  const char* s = SkipWhite(p);
  if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9'))) return false;
  char* end = nullptr;
  // errno is cleared first because strtoll sets ERANGE on overflow but never resets it; a value
  // that fits in long long but not in 32 bits, such as 3000000000, is refused.
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  p = end;
  return true;
}

bool ReadUnsigned(const char*& p, uint32_t max, uint32_t* value) {
  const char* s = SkipWhite(p);
  // No sign is allowed here, so "-1" fails instead of strtoull turning it into a huge value.
  if (!(*s >= '0' && *s <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (end == s || errno == ERANGE || v > max) return false;
  *value = static_cast<uint32_t>(v);
  p = end;
  return true;
}

bool ReadHex(const char*& p, uint32_t max, uint32_t* value) {
  const char* s = SkipWhite(p);
  // strchr also matches the terminating null, so the second test is what makes an empty string
  // fail.
  if (!std::strchr("0123456789abcdefABCDEF", *s) || *s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 16);
  if (end == s || errno == ERANGE || v > max) return false;
  *value = static_cast<uint32_t>(v);
  p = end;
  return true;
}

bool ReadDouble(const char*& p, double* value) {
  const char* s = SkipWhite(p);
  if (!(*s == '-' || *s == '+' || *s == '.' || (*s >= '0' && *s <= '9'))) return false;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !std::isfinite(v)) return false;
  *value = v;
  p = end;
  return true;
}

size_t ReadWord(const char* p, char* dest, size_t destSize, size_t maxChars) {
  if (destSize == 0) return 0;
  p = SkipWhite(p);
  // Keeps room for the terminator: destSize 8 with maxChars 15 keeps at most 7 characters.
  size_t limit = maxChars < destSize - 1 ? maxChars : destSize - 1;
  size_t n = 0;
  if (*p != '>') {
    for (; p[n] != '\0' && !IsWhite(p[n]) && p[n] != '>' && n < limit; ++n) dest[n] = p[n];
  }
  dest[n] = '\0';
  return n;
}

size_t ReadToLineEnd(const char* p, char* dest, size_t destSize, size_t maxChars) {
  if (destSize == 0) return 0;
  size_t limit = maxChars < destSize - 1 ? maxChars : destSize - 1;
  size_t n = 0;
  for (; p[n] != '\0' && p[n] != '\r' && n < limit; ++n) dest[n] = p[n];
  dest[n] = '\0';
  return n;
}

int ReadIntList(const char* p, int32_t* values, int count) {
  int n = 0;
  while (n < count && ReadInt(p, &values[n])) ++n;
  return n;
}

bool IsHexDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace tarn
