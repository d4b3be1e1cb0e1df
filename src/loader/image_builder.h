// Where the bytes of a firmware file go, shared by the TI-Text and the Intel HEX readers so that
// both build the same image from the same bytes. A reader hands over runs of bytes as it meets
// them; each byte is placed by its address alone:
//   - the loader's own area (0xFA00-0xFDFF) is left out, since the loader must never overwrite
//     itself;
//   - the words of 0xFFE0-0xFFFF fill the vector table, which the loader writes apart;
//   - every other byte is program data, appended to the segment text. Bytes that follow each
//     other in memory stay in one segment; a segment that starts or ends halfway through a word
//     fills the other half with 0xFF, which programming leaves as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "loader/firmware_image.h"

namespace tarn {

class ImageBuilder {
 public:
  explicit ImageBuilder(ImageContent* out);

  // Takes the bytes written as pairs of hex digits in digits (an even count; the digits keep
  // their case), the first at address. Returns 1, or kInvalidFirmwareFile with *what set.
  int Add(uint64_t address, std::string_view digits, const char** what);
  // Ends the last segment and checks the vector table. Returns 1 or kInvalidFirmwareFile.
  int Finish(const char** what);

 private:
  int AddVectorByte(uint32_t address, const char* digits, const char** what);
  void AddProgramByte(uint32_t address, const char* digits);
  void CloseSegment();

  ImageContent* out_;
  bool segmentOpen_ = false;
  uint32_t next_ = 0;     // the address that continues the open segment
  char lowByte_[2] = {};  // the low byte of a word whose high byte has not come yet
  bool lowPending_ = false;
  bool vectorLowPending_ = false;
  uint32_t vectorLowAt_ = 0;
  uint32_t vectorLow_ = 0;
};

// Fills *problem (when given) and returns kInvalidFirmwareFile: the readers' one way to refuse.
int Refuse(FileProblem* problem, int line, const char* what);

}  // namespace tarn
