// The firmware image the updater holds, and the TI-Text and Intel HEX files it is read from. The
// image body is kept as segment text, the very text the loader's "W" blocks carry, so that sending
// needs no conversion: "@" and five upper-case hex digits start a segment, then one four-digit
// group per 16-bit word of device memory, most significant digit first. The interrupt vectors are
// held apart from the body.
//
// Everything here is plain data in, plain data out: it knows nothing of ports or devices, and the
// build's image embedding tool uses the same reader as the updater.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host_link/fixed_text.h"

namespace tarn {

constexpr size_t kImageLabelMax = 64;
constexpr int kVectorCount = 16;
constexpr uint32_t kVectorTableStart = 0xFFE0;  // vector i is the word at 0xFFE0 + 2 * i
constexpr uint32_t kVectorTableEnd = 0x10000;   // first address after the table
constexpr int kResetVector = kVectorCount - 1;  // the word at 0xFFFE
constexpr uint16_t kErasedWord = 0xFFFF;
constexpr uint32_t kLoaderAreaStart = 0xFA00;   // the resident loader's own flash
constexpr uint32_t kLoaderAreaEnd = 0xFE00;     // first address after it
constexpr uint32_t kMaxImageAddress = 0xFFFFF;  // five hex digits in the segment text
constexpr size_t kSegmentHeaderLength = 6;      // "@" and five digits

// Files above this size are refused as too large to be firmware: a complete 1 MiB address space
// in TI-Text or Intel HEX, comments and CR LF included, stays far below it.
constexpr size_t kMaxFirmwareFileBytes = 64u * 1024 * 1024;

struct FirmwareImage {
  char label[kImageLabelMax + 1] = {};
  int32_t version = 0;                  // "2.14" gives 214
  uint8_t typeIndex = 0;                // row of the instrument type table, 0 unknown
  uint32_t vectors[kVectorCount] = {};  // 16-bit words; never set by a file: 0xFFFF
  const char* text = nullptr;           // segment text, NUL-terminated
  uint32_t length = 0;                  // characters in text without the NUL
  bool ownsText = false;                // text came from a file (not the built-in record)
};

// What a firmware file holds once read.
struct ImageContent {
  std::string text;  // segment text
  uint32_t vectors[kVectorCount] = {};
};

// Why a file was refused, for the log: the line at fault (0 when no one line is), what is wrong
// with it, and the errno when the system could not open or read the file.
struct FileProblem {
  int line = 0;
  const char* what = "";
  int systemError = 0;
};

// Both readers put a file's bytes into the image by the same rules: bytes of the loader's area
// (0xFA00-0xFDFF) are left out, the words of 0xFFE0-0xFFFF go to the vector table and everything
// else, below and above, is program data. A file is refused when its data runs past 0xFFFFF,
// when it leaves part of a vector word unset, or when the reset vector is left unset (the device
// would not start). They return 1, kInvalidFirmwareFile (-100) with the reason in *problem, or
// kOutOfMemory (-60); out is complete only on 1.

// TI-Text: "@" address lines, data lines of hex bytes separated by blanks, "q" at the end.
int ParseTIText(std::string_view input, ImageContent* out, FileProblem* problem = nullptr);
// Intel HEX: ":" records with data, extended address and end-of-file records.
int ParseIntelHex(std::string_view input, ImageContent* out, FileProblem* problem = nullptr);

// Intel HEX when the name ends in ".hex" (any case), TI-Text otherwise.
bool IsIntelHexPath(const char* path);

// Reads a whole firmware file without blocking on anything that is not a regular file, and
// parses it in the format its name gives. Returns 1, -100, -60, kFirmwareFileTooLarge, or the
// negated errno when the file cannot be opened or read (then problem->systemError is set).
int ReadFirmwareFile(const char* path, ImageContent* out, FileProblem* problem);

// What a firmware file's name says about the image: "HS4 2-14.txt" gives the label "HS4 2.14",
// version 214 and type 15 (HS4). ".hex" is cut like ".txt", and so is the copy mark " (1)" that a
// browser adds to a second download.
struct ImageName {
  char label[kImageLabelMax + 1] = {};
  int32_t version = 0;
  uint8_t typeIndex = 0;
};
ImageName ImageNameFromPath(const char* path);

// The image in its dump form: each segment's address on a line of its own, eight words to a
// line, then the vector table. Not TI-Text, and not read back by the reader.
std::string FormatImageDump(const FirmwareImage& image);

// The value of a hex digit of either case, or -1.
int HexDigitValue(char c);

}  // namespace tarn
