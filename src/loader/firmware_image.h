// The firmware image the updater holds, and the TI-Text files it is read from. The image body is
// kept as segment text, the very text the loader's "W" blocks carry, so that sending needs no
// conversion: "@" and five upper-case hex digits start a segment, then one four-digit group per
// 16-bit word of device memory, most significant digit first. The interrupt vectors are held
// apart from the body.
//
// Everything here is plain data in, plain data out: it knows nothing of ports or devices, and the
// build's image embedding tool uses the same reader as the updater.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

constexpr size_t kImageLabelMax = 64;
constexpr int kVectorCount = 16;
constexpr uint32_t kVectorTableStart = 0xFFE0;  // vector i is the word at 0xFFE0 + 2 * i
constexpr uint32_t kVectorTableLast = 0xFFFE;   // the reset vector
constexpr uint16_t kErasedWord = 0xFFFF;
constexpr uint32_t kLoaderAreaStart = 0xFA00;   // the resident loader's own flash
constexpr uint32_t kLoaderAreaLast = 0xFDFE;    // last file segment start that is dropped
constexpr uint32_t kMaxImageAddress = 0xFFFFF;  // five hex digits in the segment text
constexpr size_t kSegmentHeaderLength = 6;      // "@" and five digits

// Files above this size are refused as more than the reader will hold in memory: a complete
// 1 MiB address space in TI-Text, comments and CR LF included, stays far below it.
constexpr size_t kMaxTITextFileBytes = 64u * 1024 * 1024;

struct FirmwareImage {
  char label[kImageLabelMax + 1] = {};
  int32_t version = 0;                  // "2.14" gives 214
  uint8_t typeIndex = 0;                // row of the instrument type table, 0 unknown
  uint32_t vectors[kVectorCount] = {};  // 16-bit words; never set by a file: 0xFFFF
  const char* text = nullptr;           // segment text, NUL-terminated
  uint32_t length = 0;                  // characters in text without the NUL
  bool ownsText = false;                // text came from a file (not the built-in record)
};

// What a TI-Text file holds once read.
struct TITextContent {
  std::string text;  // segment text
  uint32_t vectors[kVectorCount] = {};
};

// Turns TI-Text into segment text and vectors. Returns 1, kInvalidFirmwareFile (-100) for
// anything that is not a valid file, or kOutOfMemory (-60). out is complete only on 1.
int ParseTIText(std::string_view input, TITextContent* out);

// Reads and parses a whole file. Returns 1, -100, -60, or the negated errno when the file cannot
// be opened or read (then *fileError is that errno, otherwise 0).
int ReadTITextFile(const char* path, TITextContent* out, int* fileError);

// What a firmware file's name says about the image: "HS4 2-14.txt" gives the label "HS4 2.14",
// version 214 and type 15 (HS4).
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

// Copies at most max characters of src into dest (which has room for max + 1) and always
// terminates it. The one way fixed-size text fields are filled.
void CopyField(char* dest, size_t max, const char* src);

}  // namespace tarn
