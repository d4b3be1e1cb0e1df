// TI-Text reading, file-name rules and the image dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_link/result_codes.h"
#include "loader/firmware_image.h"
#include "loader/image_builder.h"
#include "loader/instrument_names.h"

namespace tarn {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

bool IsAddressLine(std::string_view line) {
  const size_t i = SkipBlanks(line, 0);
  return i < line.size() && line[i] == '@';
}

// "@" and a hex address of any length (leading zeros allowed), then nothing but blanks: "@0x2400"
// or "@24O0" would otherwise put the data somewhere the file never meant.
const char* ReadAddress(std::string_view line, uint64_t* address) {
  size_t i = SkipBlanks(line, SkipBlanks(line, 0) + 1);
  size_t digits = 0;
  uint64_t value = 0;
  for (; i < line.size() && HexDigitValue(line[i]) >= 0; ++i, ++digits) {
    value = value * 16 + static_cast<uint64_t>(HexDigitValue(line[i]));
    // The segment text has room for five digits only.
    if (value > kMaxImageAddress) return "an address above 0xFFFFF";
  }
  if (digits == 0) return "\"@\" without an address";
  if (SkipBlanks(line, i) != line.size()) return "a damaged address line";
  *address = value;
  return nullptr;
}

// A data line is bytes of two hex digits separated by blanks (runs of bytes without blanks are
// taken too). A lone digit or a damaged character would shift every later byte of the segment by
// half a byte, so the line is refused instead.
const char* ReadDataLine(std::string_view line, std::string* digits) {
  digits->clear();
  for (size_t i = SkipBlanks(line, 0); i < line.size(); i = SkipBlanks(line, i)) {
    const size_t run = i;
    while (i < line.size() && HexDigitValue(line[i]) >= 0) ++i;
    if (i < line.size() && !IsBlank(line[i])) return "a character that is no hex digit";
    if ((i - run) % 2 != 0) return "an odd number of hex digits";
    digits->append(line.substr(run, i - run));
  }
  return nullptr;
}

int ParseLines(std::string_view body, ImageContent* out, FileProblem* problem) {
  ImageBuilder builder(out);
  uint64_t address = 0;
  std::string digits;
  int lineNumber = 0;
  for (size_t pos = 0; pos < body.size();) {
    ++lineNumber;
    const size_t lineEnd = body.find('\n', pos);
    const bool ended = lineEnd != std::string_view::npos;
    const std::string_view line = body.substr(pos, ended ? lineEnd - pos : std::string_view::npos);
    pos = ended ? lineEnd + 1 : body.size();
    const char* what = nullptr;
    if (IsAddressLine(line)) {
      what = ended ? ReadAddress(line, &address) : "an address line without its line end";
    } else if ((what = ReadDataLine(line, &digits)) == nullptr &&
               builder.Add(address, digits, &what) > 0) {
      address += digits.size() / 2;
    }
    if (what != nullptr) return Refuse(problem, lineNumber, what);
  }
  const char* what = nullptr;
  if (builder.Finish(&what) < 0) return Refuse(problem, 0, what);
  return 1;
}

}  // namespace

int ParseTIText(std::string_view input, ImageContent* out, FileProblem* problem) {
  if (input.empty() || input[0] != '@') return Refuse(problem, 1, "no \"@\" at its start");
  const size_t end = input.find('q');
  if (end == std::string_view::npos) return Refuse(problem, 0, "no \"q\" at its end");
  try {
    ImageContent result;
    // Each file byte is at least two digits and becomes two characters of text.
    result.text.reserve(end);
    const int rc = ParseLines(input.substr(0, end), &result, problem);
    if (rc < 0) return rc;
    *out = std::move(result);
    return 1;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

ImageName ImageNameFromPath(const char* path) {
  ImageName result;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  CopyText(result.label, name);
  for (const char* extension : {".txt", ".hex"}) {
    if (char* ext = std::strstr(result.label, extension)) *ext = '\0';
  }
  // "HS4 2-14 (1)" is a second copy of 2.14, not version 2141.
  if (char* mark = std::strrchr(result.label, '(');
      mark != nullptr && mark != result.label && mark[-1] == ' ' && IsDigit(mark[1])) {
    char* p = mark + 1;
    while (IsDigit(*p)) ++p;
    if (p[0] == ')' && p[1] == '\0') mark[-1] = '\0';
  }

  std::string prefix;
  for (const char* p = result.label; *p != '\0' && *p != ' ' && *p != '-' && *p != '_'; ++p) {
    prefix += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
  }
  result.typeIndex = static_cast<uint8_t>(InstrumentTypeFromMatchName(prefix));

  // The version is every digit after the first blank or "-": "HS4 2-14" is 214. Eleven digits
  // do not fit a 32-bit version; such a name has no usable version.
  constexpr int kMaxVersionDigits = 11;
  bool started = false;
  int digits = 0;
  int64_t version = 0;
  for (const char* p = result.label; *p != '\0'; ++p) {
    if (!started) {
      started = *p == ' ' || *p == '-';
      continue;
    }
    if (IsDigit(*p) && digits < kMaxVersionDigits) {
      version = version * 10 + (*p - '0');
      ++digits;
    }
  }
  result.version = version > INT32_MAX ? 0 : static_cast<int32_t>(version);

  // "2-14" is shown as "2.14".
  char* dash = std::strrchr(result.label, '-');
  if (dash != nullptr && dash != result.label && IsDigit(dash[-1]) && IsDigit(dash[1])) {
    *dash = '.';
  }
  return result;
}

std::string FormatImageDump(const FirmwareImage& image) {
  constexpr int kDumpLineCharacters = 32;  // eight words
  std::string out;
  out.reserve(image.length + image.length / kDumpLineCharacters + 256);
  int column = 0;
  for (uint32_t i = 0; i < image.length;) {
    if (image.text[i] == '@') {
      const uint32_t take = std::min<uint32_t>(kSegmentHeaderLength, image.length - i);
      out.append(image.text + i, take);
      out += '\n';
      column = 0;
      i += take;
      continue;
    }
    out += image.text[i++];
    if (++column == kDumpLineCharacters) {
      out += '\n';
      column = 0;
    }
  }
  char tail[160];
  const uint32_t* v = image.vectors;
  std::snprintf(tail, sizeof tail, "\n@%X\n", kVectorTableStart);
  out += tail;
  std::snprintf(tail, sizeof tail,
                "%04X%04X%04X%04X%04X%04X%04X%04X\n%04X%04X%04X%04X%04X%04X%04X%04X\n", v[0], v[1],
                v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                v[15]);
  out += tail;
  return out;
}

}  // namespace tarn
