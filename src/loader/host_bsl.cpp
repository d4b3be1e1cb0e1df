// Creation of the engine around the built-in image, and loading and dumping firmware files.
#include "loader/host_bsl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/engine_log.h"
#include "loader/instrument_names.h"
#include "loader/loader_codes.h"

namespace tarn {

void EngineLog(HostBSL& link, LogLevel level, const char* format, ...) {
  if (link.engineLog == nullptr) return;
  // Formats into a 512-byte buffer, so a longer entry is cut short, then passes it on through "%s"
  // so that a percent sign in a path or reply is written as it stands rather than read as a
  // conversion.
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  link.engineLog->WriteEntry(level, kLoaderLogTag, "%s", message);
}

// Construction never throws: a failed allocation or a damaged built-in image is only recorded in
// constructionError.
HostBSL::HostBSL(ErrorLog* logIn, const BuiltInImageRecord& builtIn) {
  log = logIn;
  engineLog = logIn;
  commandBuffer.reset(new (std::nothrow) char[kBSLBufferSize]());
  blockBuffer.reset(new (std::nothrow) char[kBSLBufferSize]());
  if (!commandBuffer || !blockBuffer) constructionError = kOutOfMemory;

  CopyText(image.label, builtIn.label, kBuiltInLabelBytes);
  // The version is parsed from the label as if it were a file name, but the type is always
  // kTargetType.
  image.version = ImageNameFromPath(image.label).version;
  image.typeIndex = kTargetType;
  for (int i = 0; i < kVectorCount; ++i) image.vectors[i] = builtIn.vectors[i];

  // The () zero-fills, so the copy ends in a NUL even when the stored text does not. If this
  // allocation fails, image.text stays null and the integrity check is not made.
  builtInText.reset(new (std::nothrow) char[builtIn.textLength + 1]());
  if (!builtInText) {
    constructionError = kOutOfMemory;
    return;
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < builtIn.textLength; ++i) {
    builtInText[i] = builtIn.text[i];
    // Bytes are summed as unsigned values, and the sum wraps in 32 bits.
    sum += static_cast<uint8_t>(builtIn.text[i]);
  }
  image.text = builtInText.get();
  image.length = builtIn.textLength;
  image.ownsText = false;

  // A cut (an early NUL) or a changed character means the stored image is not the one that was
  // embedded: it must never reach a device.
  const size_t measured = strnlen(builtIn.text, builtIn.textLength + 1);
  // strnlen looks one past textLength, so both an early NUL and a missing final NUL fail. With
  // textLength 5, "ab" followed by a NUL measures 2, and five characters with no NUL measure 6.
  // The image is still installed, and kBuiltInImageCorrupt overwrites an earlier kOutOfMemory.
  if (measured != builtIn.textLength || sum != builtIn.textSum) {
    constructionError = kBuiltInImageCorrupt;
  }
}

HostBSL::~HostBSL() {
  BSLDisconnect(*this);
}

int BSLLoadTIFile(HostBSL& link, const char* path) {
  if (path == nullptr) return kMissingArgument;
  const uint32_t start = MsTick();
  ImageContent content;
  FileProblem problem;
  const int rc = ReadFirmwareFile(path, &content, &problem);
  // Every stat, open or read failure sets systemError, and rc is then the negated errno.
  if (problem.systemError != 0) {
    EngineLog(link, kLogFailures, "BSLLoadTIFile got error %d trying to open datafile %s",
              problem.systemError, path);
    return rc;
  }
  if (rc == kInvalidFirmwareFile) {
    if (problem.line > 0) {
      EngineLog(link, kLogVerbose, "BSLLoadTIFile: file %s, line %d: %s", path, problem.line,
                problem.what);
    } else {
      EngineLog(link, kLogVerbose, "BSLLoadTIFile: file %s: %s", path, problem.what);
    }
    EngineLog(link, kLogSummary, "BSLLoadTIFile: file %s is not a valid %s file (%d ms)", path,
              IsIntelHexPath(path) ? "Intel HEX" : "TI-Text", static_cast<int>(ElapsedMs(start)));
    return rc;
  }
  if (rc == kFirmwareFileTooLarge) {
    EngineLog(link, kLogSummary, "BSLLoadTIFile: file %s is too large to be a firmware file", path);
    return rc;
  }
  std::unique_ptr<char[]> text;
  // Past the checks above, rc is 1 or kOutOfMemory from the reader. A buffer is allocated only on
  // 1, so both a reader failure and an allocation failure leave the image unchanged and report out
  // of memory.
  if (rc > 0) text.reset(new (std::nothrow) char[content.text.size() + 1]);
  if (!text) {
    EngineLog(link, kLogFailures, "BSLLoadTIFile has no memory for datafile %s", path);
    return kOutOfMemory;
  }
  std::memcpy(text.get(), content.text.c_str(), content.text.size() + 1);

  // Only now, with everything read, does the image in use change.
  link.loadedText = std::move(text);
  // Assigning loadedText frees the text of any file loaded before, while the built-in copy stays
  // in builtInText.
  link.image.text = link.loadedText.get();
  link.image.length = static_cast<uint32_t>(content.text.size());
  link.image.ownsText = true;
  for (int i = 0; i < kVectorCount; ++i) link.image.vectors[i] = content.vectors[i];
  // Label, version and type come from the file's name, not from its contents.
  const ImageName name = ImageNameFromPath(path);
  CopyText(link.image.label, name.label);
  link.image.version = name.version;
  link.image.typeIndex = name.typeIndex;
  EngineLog(link, kLogSummary, "BSLLoadTIFile loaded file %s (%d ms)", path,
            static_cast<int>(ElapsedMs(start)));
  return 1;
}

int BSLWriteTIFile(HostBSL& link, const char* path) {
  if (path == nullptr) return kMissingArgument;
  const uint32_t start = MsTick();
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    const int error = errno;
    EngineLog(link, kLogFailures, "BSLWriteTIFile got error %d trying to open datafile %s", error,
              path);
    return -error;
  }
  const std::string dump = FormatImageDump(link.image);
  int error = 0;
  // A short write may leave errno at 0, in which case EIO is returned.
  if (std::fwrite(dump.data(), 1, dump.size(), file) != dump.size()) error = errno ? errno : EIO;
  // fclose runs even after a failed write, and its error counts only when none came before, so the
  // first error is the one returned.
  if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
  if (error != 0) {
    // A dump cut short by a full disk must not be reported as written.
    EngineLog(link, kLogFailures, "BSLWriteTIFile got error %d writing datafile %s", error, path);
    return -error;
  }
  EngineLog(link, kLogSummary, "BSLWriteTIFile wrote file %s (%d ms)", path,
            static_cast<int>(ElapsedMs(start)));
  return 1;
}

}  // namespace tarn
