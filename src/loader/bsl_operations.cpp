// The loader operations: starting the resident loader from the application firmware, connecting
// to it, erasing, writing the image and the vectors, and letting go of the port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/engine_log.h"
#include "loader/host_bsl.h"

namespace tarn {

namespace {

constexpr uint32_t kRetryPauseMs = 175;           // between attempts of every step
constexpr int32_t kApplicationBaud = 9600;        // the application firmware always talks at 9600
constexpr uint32_t kOpenSettleMs = 1000;          // after opening, before the boot request
constexpr uint32_t kBootAnswerWaitMs = 750;       // the application's answer to "boot RRMM"
constexpr uint32_t kHandshakeAnswerWaitMs = 100;  // the loader's "$" and "#"
constexpr uint32_t kCheckSettleMs = 1000;
constexpr uint32_t kCheckAnswerWaitMs = 200;
constexpr uint32_t kDisconnectPauseMs = 100;
constexpr uint32_t kVectorsPauseMs = 50;
// One less than the 32-byte reply buffers, so ReadHandshake always has room to append the NUL.
constexpr size_t kHandshakeReplyMax = 31;
constexpr const char* kBootRequestFormat = "boot %s\r";
constexpr const char* kBootWord = "RRMM";

constexpr uint32_t kFlashSegmentBytes = 512;
constexpr uint32_t kEraseProgressEvery = 10;    // segments between progress reports
constexpr uint32_t kUploadProgressEvery = 512;  // characters of text between reports
constexpr uint32_t kBlockCharacters = kBSLMaxPayload;
// Two hex characters per flash byte: a full 512-character "W" block advances the write address by
// 256.
constexpr uint32_t kBlockBytes = kBlockCharacters / 2;
constexpr uint32_t kProtectedAreaLast = 0xFFFF;  // the loader and the vectors: never erased
constexpr uint32_t kUpperFlashStart = 0x10000;
constexpr int kVectorsWords = kVectorCount;

// Searches only the count bytes actually read, never past them, even when the buffer holds more.
bool Contains(const char* reply, size_t count, std::string_view what) {
  return std::string_view(reply, count).find(what) != std::string_view::npos;
}

// One unframed read of at most 31 bytes into reply (32 bytes), NUL-terminated.
int ReadHandshake(HostBSL& link, char* reply, size_t* count) {
  *count = 0;
  const int rc = TSRead(link, reply, kHandshakeReplyMax, count);
  // On a read error the reply becomes an empty string whatever count says.
  reply[rc < 0 ? 0 : *count] = '\0';
  return rc;
}

int WriteText(HostBSL& link, const char* text) {
  size_t written = 0;
  const size_t length = std::strlen(text);
  const int rc = TSWrite(link, text, length, &written);
  // A short write is reported as kNoAnswer, since the device got only part of the text.
  if (rc >= 0 && written != length) return kNoAnswer;
  return rc;
}

bool GoOn(HostBSL& link, uint32_t total, uint32_t done, int phase, char operation) {
  // Without a callback the operation always goes on; a callback returning false asks it to stop,
  // which the erase and upload loops turn into kStoppedByUser.
  return !link.progress || link.progress(total, done, phase, operation);
}

bool InProtectedArea(uint32_t address) {
  // Covers kLoaderAreaStart through 0xFFFF inclusive; everything from 0x10000 up lies outside it.
  return address >= kLoaderAreaStart && address <= kProtectedAreaLast;
}

// Phase 1: the application firmware is asked to start its loader. Returns 1 when it agreed (the
// handshake follows), kLoaderRunning when a loader answered instead, or a failure.
int RequestBoot(HostBSL& link, int32_t baud, uint32_t* attempts, bool* agreed) {
  // Each attempt that ends in continue overwrites this, so running out of tries returns the last
  // attempt's failure.
  int rc = 1;
  *agreed = false;
  char request[16];
  // "boot RRMM\r" is ten characters and fits the 16-byte buffer.
  std::snprintf(request, sizeof request, kBootRequestFormat, kBootWord);
  for (uint32_t attempt = 1; attempt <= link.tries; ++attempt) {
    *attempts = attempt;
    TSFlush(link, FlushMode::kDiscardInput);
    char reply[kHandshakeReplyMax + 1] = {};
    // The application firmware is always addressed at 9600, so the host is set back to it whenever
    // another rate was asked for.
    if (baud != kApplicationBaud) TSHostBaud(link, kApplicationBaud);
    if ((rc = WriteText(link, request)) < 0) return rc;
    SleepPumping(kBootAnswerWaitMs);
    size_t count = 0;
    const int read = ReadHandshake(link, reply, &count);
    if (read < 0) return read;
    // "ERROR" is tested before "TarnBSL MISSING" and "?", so a reply holding it is always retried;
    // if every attempt gets it, kLoaderRefused is returned.
    if (Contains(reply, count, "ERROR")) {
      rc = kLoaderRefused;
      SleepPumping(kRetryPauseMs);
      continue;
    }
    if (Contains(reply, count, "TarnBSL MISSING")) return kNoWorkingLoader;
    // A "?" is read as the loader's own answer, the same way BSLCheck reads it, so no boot is
    // needed.
    if (Contains(reply, count, "?")) return kLoaderRunning;
    // Silence is retried after a pause; kNoWorkingLoader comes back only if the last attempt is
    // silent too.
    if (count == 0) {
      rc = kNoWorkingLoader;
      SleepPumping(kRetryPauseMs);
      continue;
    }
    // Any other answer ends the requests; unless it says "OK" or "$" the previous attempt's
    // outcome stands.
    if (Contains(reply, count, "OK") || Contains(reply, count, "$")) rc = 1;
    *agreed = rc > 0;
    // This is the only place agreed can become true, and only for a positive rc.
    return rc;
  }
  return rc;
}

// Phase 2: CR to the starting loader, which answers "$"; then "P", answered with "#".
int Handshake(HostBSL& link, uint32_t* attempts) {
  // kNoAttempt survives only when tries is 0.
  int rc = kNoAttempt;
  for (uint32_t attempt = 1; attempt <= link.tries; ++attempt) {
    *attempts = attempt;
    char reply[kHandshakeReplyMax + 1];
    size_t count = 0;
    // Each attempt starts over with a CR, so a loader that missed the first "P" is greeted again.
    if ((rc = WriteText(link, "\r")) < 0) return rc;
    SleepPumping(kHandshakeAnswerWaitMs);
    if ((rc = ReadHandshake(link, reply, &count)) < 0) return rc;
    // "$" must be the very first byte read; anything else retries at once, without the pause used
    // after a refused "P".
    if (count == 0 || reply[0] != '$') {
      rc = kNoWorkingLoader;
      continue;
    }
    // Input is discarded before "P" so that the "#" looked for can only be an answer to it.
    TSFlush(link, FlushMode::kDiscardInput);
    if ((rc = WriteText(link, "P")) < 0) return rc;
    SleepPumping(kHandshakeAnswerWaitMs);
    if ((rc = ReadHandshake(link, reply, &count)) < 0) return rc;
    if (Contains(reply, count, "#")) return 1;
    rc = kLoaderRefused;
    SleepPumping(kRetryPauseMs);
  }
  return rc;
}

// Sends one "W" block written at address. A failed attempt tells the loader the block's own
// address again before the next, since a half-taken block leaves its write pointer anywhere.
int SendBlock(HostBSL& link, const char* block, size_t length, uint32_t address, bool extended) {
  int rc = kNoAttempt;
  for (uint32_t attempt = 0; attempt < link.tries; ++attempt) {
    char reply[kBSLReplyMax + 1];
    uint32_t ms = 0;
    rc = BSLCommand(link, 'W', block, length, '\r', reply, &ms, static_cast<int32_t>(address));
    // Only a positive count from ClassifyBSLReply ends the loop; kRefused and kNoAnswer both lead
    // to another try.
    if (rc > 0) break;
    SleepPumping(kRetryPauseMs);
    const int again = BSLSendAddress(link, address, extended);
    if (again < 0) return again;
  }
  return rc;
}

// Every segment header must hold five hex digits; without extended addresses the first must be
// 0, since the loader is then told only the last four and would write the segment 64 KiB low.
bool SegmentHeadersFit(const FirmwareImage& image, bool extended) {
  // Every "@" anywhere in the text is held to the header format, not only those at expected
  // segment starts.
  for (uint32_t p = 0; p < image.length; ++p) {
    if (image.text[p] != '@') continue;
    // A header cut off by the end of the text fails the check.
    if (image.length - p < kSegmentHeaderLength) return false;
    for (size_t i = 1; i < kSegmentHeaderLength; ++i) {
      if (HexDigitValue(image.text[p + i]) < 0) return false;
    }
    if (!extended && image.text[p + 1] != '0') return false;
  }
  return true;
}

uint32_t SegmentAddress(const char* header, bool extended) {
  uint32_t address = 0;
  // Extended, "@1C000" reads all five digits to 0x1C000; otherwise "@0C000" skips the leading 0
  // that SegmentHeadersFit requires and reads 0xC000.
  for (size_t i = extended ? 1 : 2; i < kSegmentHeaderLength; ++i) {
    address = address * 16 + static_cast<uint32_t>(HexDigitValue(header[i]));
  }
  return address;
}

}  // namespace

// Opens the port at 9600, then on each attempt gets the loader running, either by BSLInvocation or
// by BSLCheck finding it already active, and asks "g" for its version. A positive result is the
// version, or 1 when none could be read.
int BSLConnect(HostBSL& link, const char* port, int32_t baud, bool showProgress, uint32_t tries) {
  if (port == nullptr || port[0] == '\0') return kMissingArgument;
  link.showProgress = showProgress;
  link.tries = tries;
  link.loaderVersion = 0;
  int rc = TSOpen(link, port, kApplicationBaud);
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLConnect received error while opening serial port (%d)", rc);
    return rc;
  }
  link.connected = true;
  SleepPumping(kOpenSettleMs);

  int result = kNoAttempt;
  for (uint32_t attempt = 0; attempt < tries; ++attempt) {
    rc = BSLInvocation(link, baud);
    // A failed invocation is forgiven only when BSLCheck finds the loader already running.
    // BSLCheck switches the host to baud before it sends its CR.
    if (rc < 0 && BSLCheck(link, port, baud) != kLoaderRunning) {
      result = rc;
      break;
    }
    char reply[kBSLReplyMax + 1];
    uint32_t ms = 0;
    rc = BSLCommand(link, 'g', nullptr, 0, '\r', reply, &ms);
    // An "ERROR" text inside an otherwise accepted reply counts as a refusal and is retried.
    if (rc < 0 || std::strstr(reply, "ERROR") != nullptr) {
      result = rc < 0 ? rc : kLoaderRefused;
      SleepPumping(kRetryPauseMs);
      continue;
    }
    // The version answer is "+%d+"; its "+" may be the reply's second character.
    int version = 0;
    const char* plus = std::strchr(reply, '+');
    // Example: the reply "+12+" gives version 12, which also becomes the return value and ends the
    // attempts.
    if (plus != nullptr && std::sscanf(plus, "+%d+", &version) == 1) {
      link.loaderVersion = version;
      result = version;
      break;
    }
    // A "g" reply without a readable version still counts as connected. Later attempts may replace
    // the 1 with a version or a failure; if none does, loaderVersion stays 0.
    result = 1;
  }

  // Every failure closes the port, including kNoAttempt when tries is 0, so a failed connect
  // always leaves connected false.
  if (result < 0) {
    BSLDisconnect(link);
    EngineLog(link, kLogFailures, "BSLConnect failed to connect to device (error %d)", result);
  } else {
    EngineLog(link, kLogSummary, "BSLConnect connected to device running TarnBSL version %d",
              link.loaderVersion);
  }
  return result;
}

int BSLInvocation(HostBSL& link, int32_t baud) {
  uint32_t attempts = 0;
  bool agreed = false;
  // With no tries nothing is sent and kNoAttempt is the result.
  int rc = link.tries == 0 ? kNoAttempt : RequestBoot(link, baud, &attempts, &agreed);
  if (agreed) {
    if (baud != kApplicationBaud) TSHostBaud(link, baud);
    rc = Handshake(link, &attempts);
  }
  if (rc == kLoaderRunning) {
    EngineLog(link, kLogSummary, "BSLInvocation found the TarnBSL already active");
    return 1;
  }
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLInvocation failed with error %d", rc);
    return rc;
  }
  // attempts holds the count of whichever phase ran last: the handshake's when it ran, otherwise
  // the boot request's.
  EngineLog(link, kLogSummary, "BSLInvocation successful (%d tries)", static_cast<int>(attempts));
  return 1;
}

// Works on an open or a closed port, and leaves it open afterwards, even when no answer came.
int BSLCheck(HostBSL& link, const char* port, int32_t baud) {
  if (link.connected) {
    TSHostBaud(link, baud);
  } else {
    if (port == nullptr || port[0] == '\0') return kMissingArgument;
    const int rc = TSOpen(link, port, baud);
    if (rc < 0) {
      EngineLog(link, kLogFailures, "BSLCheck received error while opening serial port (%d)", rc);
      return rc;
    }
    link.connected = true;
  }
  SleepPumping(kCheckSettleMs);
  TSFlush(link, FlushMode::kDiscardInput);
  int rc = WriteText(link, "\r");
  if (rc < 0) return rc;
  SleepPumping(kCheckAnswerWaitMs);
  char reply[kHandshakeReplyMax + 1];
  size_t count = 0;
  if ((rc = ReadHandshake(link, reply, &count)) < 0) return rc;
  // The "?" test comes first, so a reply holding both "?" and "$" is read as a running loader.
  if (Contains(reply, count, "?")) {
    EngineLog(link, kLogSummary, "BSLCheck found the TarnBSL already active");
    return kLoaderRunning;
  }
  if (Contains(reply, count, "$")) {
    EngineLog(link, kLogSummary, "BSLCheck found the TarnBSL waiting for a connection");
    return kLoaderWaiting;
  }
  EngineLog(link, kLogVerbose, "BSLCheck didn't get a response from the TarnBSL");
  return kNoAnswer;
}

int BSLSendAddress(HostBSL& link, uint32_t address, bool extended) {
  // Formatted apart from the block buffer: a failed "W" block is resent from there after its
  // address has been sent again.
  char text[16];
  const int length = std::snprintf(text, sizeof text, extended ? "%05X" : "%04X", address);
  int rc = kNoAttempt;
  for (uint32_t attempt = 0; attempt < link.tries; ++attempt) {
    char reply[kBSLReplyMax + 1];
    uint32_t ms = 0;
    rc = BSLCommand(link, '@', text, static_cast<size_t>(length), '\r', reply, &ms,
                    static_cast<int32_t>(address));
    if (rc > 0) break;
    SleepPumping(kRetryPauseMs);
  }
  // With tries at 0 rc stays kNoAttempt and a failure is logged without anything having been sent.
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLSendAddress (%05X) failed with error %d", address, rc);
  } else {
    EngineLog(link, kLogSummary, "BSLSendAddress (%05X) successful", address);
  }
  return rc;
}

namespace {

// The "X" command carries the address as one hex word. The address argument also lets a failed
// exchange be logged by where it happened.
int EraseSegment(HostBSL& link, uint32_t address, bool extended) {
  int rc = kNoAttempt;
  for (uint32_t attempt = 0; attempt < link.tries; ++attempt) {
    char reply[kBSLReplyMax + 1];
    uint32_t ms = 0;
    rc = BSLCommandWords(link, 'X', &address, 1, '\r', reply, &ms, extended,
                         static_cast<int32_t>(address));
    if (rc > 0) break;
    SleepPumping(kRetryPauseMs);
  }
  return rc;
}

}  // namespace

// Erases count segments from start, step apart, stopping at the first that fails every try; with
// count 0 nothing is sent and 0 is returned.
int BSLEraseINFO(HostBSL& link, uint32_t start, uint32_t count, uint32_t step, bool extended) {
  const uint32_t started = MsTick();
  uint32_t address = start;
  int rc = 0;
  for (uint32_t segment = 0; segment < count; ++segment) {
    rc = EraseSegment(link, address, extended);
    if (rc < 0) break;
    address += step;
  }
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLEraseINFO failed with error %d (%ld ms)", rc,
              static_cast<long>(ElapsedMs(started)));
  } else {
    EngineLog(link, kLogSummary, "BSLEraseINFO successful: %d segments @ %X (%ld ms)",
              static_cast<int>(count), address, static_cast<long>(ElapsedMs(started)));
  }
  return rc;
}

int BSLEraseFlash(HostBSL& link, uint32_t from, uint32_t to, bool extended) {
  // from must lie outside the protected area and below to; to itself is exclusive.
  if (InProtectedArea(from) || to <= from) return kBadArgument;
  const uint32_t total = (to - from) / kFlashSegmentBytes;
  const uint32_t started = MsTick();
  int rc = 0;
  uint32_t segment = 0;
  for (uint32_t address = from; address < to; ++segment) {
    // Progress is offered on the first segment and every tenth one after it. done is measured from
    // address, which leaps to 0x10000 after the protected area, so the reported count jumps there.
    if (link.showProgress && segment % kEraseProgressEvery == 0 &&
        !GoOn(link, total, (address - from) / kFlashSegmentBytes, kProgressRunning, 'X')) {
      rc = kStoppedByUser;
      break;
    }
    rc = EraseSegment(link, address, extended);
    if (rc < 0) break;
    address += kFlashSegmentBytes;
    // The loader's own area and the vector table below 64 KiB are never erased.
    if (InProtectedArea(address)) address = kUpperFlashStart;
  }
  // The finished report goes out only on success.
  if (rc >= 0 && link.showProgress) GoOn(link, total, total, kProgressFinished, 'X');
  const long seconds = static_cast<long>(ElapsedMs(started) / 1000);
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLEraseFlash failed with error %d (%ld s)", rc, seconds);
  } else {
    EngineLog(link, kLogSummary, "BSLEraseFlash successful: segment %X to %X (%ld s)", from, to,
              seconds);
  }
  return rc;
}

int BSLSendFirmware(HostBSL& link, bool extended) {
  const FirmwareImage& image = link.image;
  if (image.text == nullptr || image.length == 0) return kMissingArgument;
  // The text must open with a segment header, since characters before any "@" would have no
  // address to go to.
  if (image.text[0] != '@' || !SegmentHeadersFit(image, extended)) return kBadArgument;
  if (!link.blockBuffer) return kOutOfMemory;
  const uint32_t started = MsTick();
  char* block = link.blockBuffer.get();
  size_t pending = 0;
  uint32_t address = 0;
  int rc = 1;
  // Walks the text one character at a time: "@" starts a new segment, and any other character is
  // appended to the pending block.
  for (uint32_t p = 0; p < image.length;) {
    if (link.showProgress && p % kUploadProgressEvery == 0 &&
        !GoOn(link, image.length, p, kProgressRunning, 'W')) {
      rc = kStoppedByUser;
      break;
    }
    if (image.text[p] == '@') {
      // Blocks never cross a segment start: the segment's last block goes out short.
      if (pending > 0 && (rc = SendBlock(link, block, pending, address, extended)) < 0) break;
      pending = 0;
      address = SegmentAddress(image.text + p, extended);
      if ((rc = BSLSendAddress(link, address, extended)) < 0) break;
      p += kSegmentHeaderLength;
      continue;
    }
    block[pending++] = image.text[p++];
    if (pending == kBlockCharacters) {
      if ((rc = SendBlock(link, block, pending, address, extended)) < 0) break;
      pending = 0;
      // Example: a full block of 512 characters sent at 0x4400 fills 256 bytes, so the next block
      // goes to 0x4500.
      address += kBlockBytes;
    }
  }
  // The final segment's partial block is sent after the loop, since no further "@" triggers it.
  if (rc >= 0 && pending > 0) rc = SendBlock(link, block, pending, address, extended);
  if (rc >= 0 && link.showProgress) {
    GoOn(link, image.length, image.length, kProgressFinished, 'W');
  }
  const int seconds = static_cast<int>(ElapsedMs(started) / 1000);
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLSendFirmware failed with error %d (%d s)", rc, seconds);
  } else {
    EngineLog(link, kLogSummary, "BSLSendFirmware successful (%d s)", seconds);
  }
  return rc;
}

// All kVectorCount words go as four hex digits, never extended, whatever addressing the image
// used.
int BSLSendVectors(HostBSL& link) {
  SleepPumping(kVectorsPauseMs);
  int rc = kNoAttempt;
  for (uint32_t attempt = 0; attempt < link.tries; ++attempt) {
    char reply[kBSLReplyMax + 1];
    uint32_t ms = 0;
    // The loader answers "+" and starts the new firmware: no CR is waited for.
    rc = BSLCommandWords(link, 'V', link.image.vectors, kVectorsWords, '+', reply, &ms, false);
    if (rc > 0) break;
    SleepPumping(kRetryPauseMs);
  }
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLSendVectors failed with error %d", rc);
  } else {
    EngineLog(link, kLogSummary, "BSLSendVectors successful");
  }
  return rc;
}

int BSLDisconnect(HostBSL& link) {
  // Disconnecting a link that is not connected returns 0 without touching the port. Otherwise
  // connected is cleared even when TSClose fails, and a short pause follows.
  if (!link.connected) return 0;
  const int rc = TSClose(link);
  link.connected = false;
  SleepPumping(kDisconnectPauseMs);
  return rc;
}

}  // namespace tarn
