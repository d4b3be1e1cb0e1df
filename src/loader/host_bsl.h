// The loader engine: reaches a device's resident loader "TarnBSL" over the serial link, erases
// its flash and writes the current firmware image into it. One engine lives for the whole run,
// created around the built-in image; a firmware file may replace the image it holds.
//
// Every operation writes one summary entry under the tag "TarnBSL" and returns a signed code:
// positive for success, negative for failure (host_link/result_codes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "host_link/error_log.h"
#include "host_link/serial.h"
#include "host_link/timing.h"
#include "loader/bsl_frame.h"
#include "loader/builtin_image.h"
#include "loader/firmware_image.h"

namespace tarn {

constexpr const char* kLoaderLogTag = "TarnBSL";

// Called during the flash erase ('X') and the upload ('W'): phase 1 while running, 2 once at the
// end. Returning false stops the operation with kStoppedByUser (-40).
using LoaderProgressHook =
    std::function<bool(uint32_t total, uint32_t done, int phase, char operation)>;

struct HostBSL : SerialLink {
  // Takes the log (may be null) and the image to start with; constructionError tells whether the
  // image passed its integrity check.
  explicit HostBSL(ErrorLog* log, const BuiltInImageRecord& builtIn = BuiltInImage());
  ~HostBSL();  // disconnects

  ErrorLog* engineLog = nullptr;
  bool connected = false;  // the engine holds the port
  bool showProgress = false;
  uint32_t tries = 0;         // attempts per step, set by BSLConnect
  int32_t loaderVersion = 0;  // from the loader's "g" answer
  FirmwareImage image;
  std::unique_ptr<char[]> commandBuffer;  // kBSLBufferSize: the frame being sent
  std::unique_ptr<char[]> blockBuffer;    // kBSLBufferSize: "W" payload or address text
  int32_t constructionError = 0;          // 0, kOutOfMemory or kBuiltInImageCorrupt
  LoaderProgressHook progress;            // empty: always go on

  // The copy of the built-in text made at creation (kept for the whole run), and the text of a
  // loaded file (image.ownsText).
  std::unique_ptr<char[]> builtInText;
  std::unique_ptr<char[]> loadedText;
};

// Firmware files.
int BSLLoadTIFile(HostBSL& link, const char* path);
int BSLWriteTIFile(HostBSL& link, const char* path);

// One framed exchange. payload may be null only for "g"; reply holds at least
// kBSLReplyMax + 1 bytes. address, when not kNoAddress, names the device address the command
// concerns in the detail entry written when it fails.
constexpr int32_t kNoAddress = -1;
int BSLCommand(HostBSL& link, char letter, const char* payload, size_t length, char terminator,
               char* reply, uint32_t* elapsedMs, int32_t address = kNoAddress);
int BSLCommandWords(HostBSL& link, char letter, const uint32_t* values, size_t count,
                    char terminator, char* reply, uint32_t* elapsedMs, bool extended,
                    int32_t address = kNoAddress);

// Operations, in the order an update uses them.
int BSLConnect(HostBSL& link, const char* port, int32_t baud, bool showProgress, uint32_t tries);
int BSLInvocation(HostBSL& link, int32_t baud);
int BSLCheck(HostBSL& link, const char* port, int32_t baud);
int BSLSendAddress(HostBSL& link, uint32_t address, bool extended);
int BSLEraseINFO(HostBSL& link, uint32_t start, uint32_t count, uint32_t step, bool extended);
int BSLEraseFlash(HostBSL& link, uint32_t from, uint32_t to, bool extended);
int BSLSendFirmware(HostBSL& link, bool extended);
int BSLSendVectors(HostBSL& link);
int BSLDisconnect(HostBSL& link);

}  // namespace tarn
