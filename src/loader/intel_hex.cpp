// Intel HEX reading. Every record is ":", a byte count, a 16-bit offset, a record type, the data
// and a checksum that makes the sum of all its bytes zero. Data records are placed at the
// current base address plus their offset; the base comes from the extended segment (type 2,
// base = value * 16) and extended linear (type 4, base = value * 65536) records. The file ends
// with its end-of-file record (type 1); anything after it is ignored, as after TI-Text's "q".
#include <new>
#include <string>

#include "host_link/result_codes.h"
#include "loader/firmware_image.h"
#include "loader/image_builder.h"

namespace tarn {

namespace {

constexpr int kDataRecord = 0;
constexpr int kEndOfFileRecord = 1;
constexpr int kExtendedSegmentRecord = 2;
constexpr int kStartSegmentRecord = 3;
constexpr int kExtendedLinearRecord = 4;
constexpr int kStartLinearRecord = 5;
constexpr size_t kRecordFrameBytes = 5;  // count, offset (two), type, checksum
constexpr size_t kDataDigitsStart = 8;   // after the count, offset and type

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

struct Record {
  int type = 0;
  uint32_t offset = 0;
  std::string_view dataDigits;
  uint32_t value = 0;  // up to four data bytes read as one big-endian number (address records)
};

// Checks one record's form and checksum. Returns nullptr or what is wrong.
const char* ReadRecord(std::string_view line, Record* record) {
  if (line.front() != ':') return "a line that is not a record";
  const std::string_view digits = line.substr(1);
  for (char c : digits) {
    if (HexDigitValue(c) < 0) return "a character that is no hex digit";
  }
  if (digits.size() % 2 != 0) return "an odd number of hex digits";
  auto byteAt = [&](size_t i) {
    return static_cast<uint32_t>(HexDigitValue(digits[2 * i]) * 16 +
                                 HexDigitValue(digits[2 * i + 1]));
  };
  const size_t bytes = digits.size() / 2;
  if (bytes < kRecordFrameBytes || byteAt(0) + kRecordFrameBytes != bytes) {
    return "a record whose length does not match its byte count";
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += byteAt(i);
  if (sum % 256 != 0) return "a record with a wrong checksum";
  record->offset = byteAt(1) * 256 + byteAt(2);
  record->type = static_cast<int>(byteAt(3));
  record->dataDigits = digits.substr(kDataDigitsStart, 2 * byteAt(0));
  record->value = 0;
  if (byteAt(0) <= sizeof record->value) {
    for (size_t i = 4; i + 1 < bytes; ++i) record->value = record->value << 8 | byteAt(i);
  }
  return nullptr;
}

// Returns nullptr or what is wrong; *ended once the end-of-file record is met.
const char* TakeRecord(const Record& record, ImageBuilder& builder, uint64_t* base, bool* ended) {
  const size_t dataBytes = record.dataDigits.size() / 2;
  const char* what = nullptr;
  switch (record.type) {
    case kDataRecord:
      builder.Add(*base + record.offset, record.dataDigits, &what);
      return what;
    case kEndOfFileRecord:
      *ended = true;
      return nullptr;
    case kExtendedSegmentRecord:
    case kExtendedLinearRecord:
      if (dataBytes != 2) return "an address record that is not two bytes";
      *base = record.type == kExtendedSegmentRecord ? uint64_t{record.value} << 4
                                                    : uint64_t{record.value} << 16;
      return nullptr;
    case kStartSegmentRecord:
    case kStartLinearRecord:
      // Where a program starts is the reset vector's business on this device.
      if (dataBytes != 4) return "a start address record that is not four bytes";
      return nullptr;
    default:
      return "an unknown record type";
  }
}

int ParseRecords(std::string_view input, ImageContent* out, FileProblem* problem) {
  ImageBuilder builder(out);
  uint64_t base = 0;
  bool ended = false;
  int lineNumber = 0;
  for (size_t pos = 0; pos < input.size() && !ended;) {
    ++lineNumber;
    const size_t lineEnd = input.find('\n', pos);
    const std::string_view line = Trimmed(input.substr(pos, lineEnd - pos));
    pos = lineEnd == std::string_view::npos ? input.size() : lineEnd + 1;
    if (line.empty()) continue;
    Record record;
    const char* what = ReadRecord(line, &record);
    if (what == nullptr) what = TakeRecord(record, builder, &base, &ended);
    if (what != nullptr) return Refuse(problem, lineNumber, what);
  }
  if (!ended) return Refuse(problem, 0, "no end-of-file record");
  const char* what = nullptr;
  if (builder.Finish(&what) < 0) return Refuse(problem, 0, what);
  return 1;
}

}  // namespace

int ParseIntelHex(std::string_view input, ImageContent* out, FileProblem* problem) {
  try {
    ImageContent result;
    // Two digits of a file byte become two characters of text.
    result.text.reserve(input.size());
    const int rc = ParseRecords(input, &result, problem);
    if (rc < 0) return rc;
    *out = std::move(result);
    return 1;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace tarn
