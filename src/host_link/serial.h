// The serial driver ("TarnSerial"): opens a comm port with fixed line settings, writes byte
// strings, reads what has arrived, waits for a given character, changes the host baud rate and
// clears input. It keeps no retries of its own; retries belong to the protocol layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host_link/error_log.h"
#include "host_link/serial_backend.h"
#include "host_link/wire_trace.h"

namespace tarn {

constexpr size_t kReadBufferSize = 2048;  // "gReadBuffer"
constexpr size_t kPortNameMax = 64;
constexpr int32_t kDefaultBaud = 9600;
constexpr uint32_t kPortReadTimeoutMs = 100;  // wait for the first byte of a read

// The serial members of the per-connection record. The logger library's DeviceLink and the loader
// engine HostBSL build on it.
struct SerialLink {
  SerialLink() = default;
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  ErrorLog* log = nullptr;               // null: no logging
  std::unique_ptr<SerialPort> port;      // null while closed
  int32_t baud = 0;                      // host baud rate in force
  char portName[kPortNameMax + 1] = {};  // also the tag of most driver entries
  char* readBuffer = nullptr;            // kReadBufferSize bytes, NUL-terminated
  size_t readLength = 0;                 // bytes held in readBuffer (a reply may hold NULs)
  bool replyReady = false;
  bool ownsReadBuffer = false;
  SerialBackend* backend = nullptr;  // null: DefaultSerialBackend()
  WireTrace* trace = nullptr;        // null: no trace (not owned)

  bool IsOpen() const { return port != nullptr; }
};

int TSOpen(SerialLink& link, const char* name, int32_t baud);
int TSClose(SerialLink& link);
int TSRead(SerialLink& link, char* dest, size_t maxLen, size_t* count);
int TSWrite(SerialLink& link, const char* bytes, size_t len, size_t* written);
// Writes a whole command, its length taken from the text itself.
int TSWriteText(SerialLink& link, std::string_view text);
// What TSFlush throws away: always the reply being assembled; with kDiscardInput also what the port
// has received and not yet been read.
enum class FlushMode { kReplyOnly, kDiscardInput };
int TSFlush(SerialLink& link, FlushMode mode);
int TSWait(SerialLink& link, uint32_t msTimeout, char ch);
int TSHostBaud(SerialLink& link, int32_t baud);

}  // namespace tarn
