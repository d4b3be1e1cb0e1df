// TI-Text reading, file-name rules and the image dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host_link/result_codes.h"
#include "loader/firmware_image.h"
#include "loader/instrument_names.h"

namespace tarn {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void AppendSegmentHeader(std::string& out, uint32_t address) {
  char header[kSegmentHeaderLength + 1];
  std::snprintf(header, sizeof header, "@%05X", address);
  out.append(header, kSegmentHeaderLength);
}

// A file group "b0 b1" (digits d0 d1 d2 d3) is the word b1 * 256 + b0, written d2 d3 d0 d1. A
// group cut short by the end of its segment is padded with "F": the missing bytes read as
// erased flash.
void AppendWordGroup(std::string& out, const char* digits, int count) {
  char group[4] = {'F', 'F', 'F', 'F'};
  std::memcpy(group, digits, static_cast<size_t>(count));
  const char word[4] = {group[2], group[3], group[0], group[1]};
  out.append(word, 4);
}

// Parses the data of one segment. Vector segments fill the table; program segments are appended
// to the segment text. Returns 1 or kInvalidFirmwareFile.
int TakeSegmentData(std::string_view data, uint32_t address, TITextContent* out) {
  const bool isVectors = address >= kVectorTableStart && address <= kVectorTableLast;
  if (!isVectors) AppendSegmentHeader(out->text, address);
  size_t vectorIndex = (address - kVectorTableStart) / 2;
  char group[4];
  int count = 0;
  for (char c : data) {
    if (HexDigitValue(c) < 0) continue;
    group[count++] = c;
    if (count < 4) continue;
    count = 0;
    if (isVectors) {
      // The table has 16 words; a file that writes past 0xFFFF is not a firmware for a device
      // with this loader.
      if (vectorIndex >= kVectorCount) return kInvalidFirmwareFile;
      const int b0 = HexDigitValue(group[0]) * 16 + HexDigitValue(group[1]);
      const int b1 = HexDigitValue(group[2]) * 16 + HexDigitValue(group[3]);
      out->vectors[vectorIndex++] = static_cast<uint32_t>(b1 * 256 + b0);
    } else {
      AppendWordGroup(out->text, group, 4);
    }
  }
  if (count == 0) return 1;
  if (isVectors) return kInvalidFirmwareFile;  // an odd byte has no place in a 16-bit vector
  AppendWordGroup(out->text, group, count);
  return 1;
}

int ParseSegments(std::string_view body, TITextContent* out) {
  bool vectorsSeen = false;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t next = body.find('@', pos + 1);
    const size_t end = next == std::string_view::npos ? body.size() : next;

    size_t i = pos + 1;
    while (i < end && IsBlank(body[i])) ++i;
    uint32_t address = 0;
    size_t digits = 0;
    bool tooHigh = false;
    for (; i < end && HexDigitValue(body[i]) >= 0; ++i, ++digits) {
      address = address * 16 + static_cast<uint32_t>(HexDigitValue(body[i]));
      if (address > kMaxImageAddress) {
        tooHigh = true;  // the segment text has room for five digits only
        address = kMaxImageAddress;
      }
    }
    if (digits == 0 || tooHigh) return kInvalidFirmwareFile;
    // Only blanks may follow the address on its line; "@0x2400" or "@24O0" would otherwise
    // put the data somewhere the file never meant.
    while (i < end && IsBlank(body[i])) ++i;
    if (i >= end || body[i] != '\n') return kInvalidFirmwareFile;

    const std::string_view data = body.substr(i + 1, end - i - 1);
    if (address >= kVectorTableStart && address <= kVectorTableLast) {
      vectorsSeen = true;
      if (TakeSegmentData(data, address, out) < 0) return kInvalidFirmwareFile;
    } else if (address >= kLoaderAreaStart && address <= kLoaderAreaLast) {
      // The loader's own area is never part of an image.
    } else if (TakeSegmentData(data, address, out) < 0) {
      return kInvalidFirmwareFile;
    }
    pos = end;
  }
  return vectorsSeen ? 1 : kInvalidFirmwareFile;
}

}  // namespace

int ParseTIText(std::string_view input, TITextContent* out) {
  if (input.empty() || input[0] != '@') return kInvalidFirmwareFile;
  const size_t end = input.find('q');
  if (end == std::string_view::npos) return kInvalidFirmwareFile;
  try {
    TITextContent result;
    for (uint32_t& v : result.vectors) v = kErasedWord;
    // Each file byte is at least two digits and becomes two characters of text; short address
    // lines can make a segment header longer than its line, so the string grows as needed.
    result.text.reserve(end);
    const int rc = ParseSegments(input.substr(0, end), &result);
    if (rc < 0) return rc;
    *out = std::move(result);
    return 1;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int ReadTITextFile(const char* path, TITextContent* out, int* fileError) {
  *fileError = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *fileError = errno;
    return -errno;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    *fileError = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return -*fileError;
  }
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxTITextFileBytes) {
    ::close(fd);
    return kOutOfMemory;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  std::unique_ptr<char[]> input(new (std::nothrow) char[size + 1]);
  if (!input) {
    ::close(fd);
    return kOutOfMemory;
  }
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, input.get() + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *fileError = errno;
      ::close(fd);
      return -*fileError;
    }
    if (got == 0) break;  // the file shrank while being read: take what is there
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  input[have] = '\0';
  return ParseTIText(std::string_view(input.get(), have), out);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void CopyField(char* dest, size_t max, const char* src) {
  size_t n = 0;
  if (src != nullptr) {
    while (n < max && src[n] != '\0') {
      dest[n] = src[n];
      ++n;
    }
  }
  dest[n] = '\0';
}

ImageName ImageNameFromPath(const char* path) {
  ImageName result;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  CopyField(result.label, kImageLabelMax, name);
  if (char* ext = std::strstr(result.label, ".txt")) *ext = '\0';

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
