/*
 * These functions drive one comm port through a SerialLink: TSOpen opens it through the link's
 * backend, configures it and readies the read buffer; TSWrite and TSWriteText send bytes; TSWait
 * fills readBuffer until a chosen character arrives; TSRead hands out that held reply before it
 * reads the port; TSFlush drops it; TSClose releases the port. readBuffer, readLength and
 * replyReady are the state TSWait, TSRead and TSFlush share, so a successful TSOpen must come
 * first. Failures are negative codes from result_codes.h, logged through link.log when one is set.
 */
#include "host_link/serial.h"

#include <cstring>

#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {
namespace {

constexpr const char* kSerialTag = "TarnSerial";
constexpr uint32_t kReopenPauseMs = 100;
// TSWait rests between empty reads only on long waits, so short replies are seen within ~100 ms.
constexpr int kEmptyReadsBeforeRest = 5;
// Waits of 400 ms or less never rest; longer ones pause 200 ms per empty read once the count
// passes kEmptyReadsBeforeRest.
constexpr uint32_t kLongWaitMs = 400;
constexpr uint32_t kRestMs = 200;

template <typename... Args>
void Log(SerialLink& link, LogLevel level, const char* tag, const char* format, Args... args) {
  if (link.log) link.log->WriteEntry(level, tag, format, args...);
}

void Log(SerialLink& link, LogLevel level, const char* tag, const char* text) {
  if (link.log) link.log->WriteEntry(level, tag, "%s", text);
}

SerialBackend& BackendOf(SerialLink& link) {
  return link.backend ? *link.backend : DefaultSerialBackend();
}

// A failed read or write means the line is gone: the adapter was unplugged or the cable pulled.
// The port stays "open" in the link so that the caller's TSClose releases it.
}  // namespace

// Closes without logging, and frees the buffer only when the link allocated it, so a buffer the
// caller supplied stays the caller's.
SerialLink::~SerialLink() {
  if (port) port->Close();
  if (ownsReadBuffer) delete[] readBuffer;
}

int TSOpen(SerialLink& link, const char* name, int32_t baud) {
  if (link.port) {
    Log(link, kLogBytes, kSerialTag, "TSOpen found port \"%d\" already open", link.port->Handle());
    TSClose(link);
    // Opening again first closes the old port and pauses 100 ms before the new open.
    SleepPumping(kReopenPauseMs);
  }
  std::memset(link.portName, 0, sizeof link.portName);
  // The memset leaves the 65th byte NUL, so a name longer than 64 characters is cut, not left
  // unterminated; a null name leaves the name empty.
  if (name) std::strncpy(link.portName, name, kPortNameMax);

  std::unique_ptr<SerialPort> port;
  int rc = BackendOf(link).Open(link.portName, &port);
  if (rc < 0 || !port) {
    // A backend that reports success but gives no port is treated as kNoSuchPort.
    if (rc >= 0) rc = kNoSuchPort;
    // The code is logged negated: kNoSuchPort appears as "error 2".
    Log(link, kLogFailures, link.portName, "TSOpen failed to open comm port (error %d)", -rc);
    return rc;
  }
  link.port = std::move(port);

  // A baud of 0 means kDefaultBaud (9600).
  link.baud = baud ? baud : kDefaultBaud;
  SerialPort::ConfigStep step = SerialPort::ConfigStep::kNone;
  rc = link.port->Configure(link.baud, &step);
  if (rc < 0) {
    // The port stays open in the link; the next TSOpen or TSClose closes it.
    const char* what = step == SerialPort::ConfigStep::kRead
                           ? "TSOpen failed to retreive DCB on comm port (error %d)"
                       : step == SerialPort::ConfigStep::kTimeouts
                           ? "TSOpen failed to set timeouts on comm port (error %d)"
                           : "TSOpen failed to apply DCB on comm port (error %d)";
    Log(link, kLogFailures, link.portName, what, -rc);
    return rc;
  }

  // The buffer is allocated only once; one already set, by the caller or an earlier open, is kept
  // with its ownership unchanged.
  if (!link.readBuffer) {
    link.readBuffer = new (std::nothrow) char[kReadBufferSize];
    if (!link.readBuffer) return kOutOfMemory;
    link.ownsReadBuffer = true;
  }
  std::memset(link.readBuffer, 0, kReadBufferSize);
  link.readLength = 0;
  link.replyReady = false;
  Log(link, kLogVerbose, link.portName,
      "TSOpen successfully opened and configured comm port at %d baud", link.baud);
  return 1;
}

int TSClose(SerialLink& link) {
  // Returns 0 when nothing is open.
  if (!link.port) return 0;
  int rc = link.port->Close();
  // The port is dropped even when Close fails, since the backend counts it closed either way.
  link.port.reset();
  if (link.ownsReadBuffer) {
    delete[] link.readBuffer;
    link.readBuffer = nullptr;
    link.ownsReadBuffer = false;
  }
  if (rc < 0) {
    Log(link, kLogFailures, link.portName, "TSClose failed to close comm port (error %d)", -rc);
    return rc;
  }
  Log(link, kLogVerbose, link.portName, "TSClose closed comm port");
  return 1;
}

int TSRead(SerialLink& link, char* dest, size_t maxLen, size_t* count) {
  size_t got = 0;
  if (count) *count = 0;
  if (!link.readBuffer) return kOutOfMemory;

  // A readLength at or past the buffer size counts as nothing held.
  size_t buffered = link.readLength < kReadBufferSize ? link.readLength : 0;
  if (buffered > 0) {
    size_t n = buffered;
    // Example: 300 bytes held, maxLen 256: 256 are copied, 44 dropped, and replyReady makes this
    // call return 256 without reading the port.
    if (n > maxLen) {
      n = maxLen;
      link.replyReady = true;
    }
    std::memcpy(dest, link.readBuffer, n);
    got = n;
    link.readBuffer[0] = '\0';  // what did not fit is dropped
    link.readLength = 0;
    Log(link, kLogBytes, link.portName, "TSRead read %d bytes from gReadBuffer",
        static_cast<int>(n));
  }
  if (count) *count = got;
  // A reply left by TSWait is handed out alone; the port is read only when none was pending.
  if (link.replyReady) {
    link.replyReady = false;
    return static_cast<int>(got);
  }
  if (!link.port) {
    Log(link, kLogFailures, kSerialTag, "TSRead tried to read from a closed port");
    return kNoAnswer;
  }
  if (got >= maxLen) return static_cast<int>(got);
  // Port bytes go after any held ones, waiting at most kPortReadTimeoutMs for the first.
  int n = link.port->Read(reinterpret_cast<uint8_t*>(dest) + got, maxLen - got, kPortReadTimeoutMs);
  if (n < 0) {
    Log(link, kLogFailures, link.portName, "TSRead ReadFile failed (error %d)", -n);
    return kNoAnswer;
  }
  if (link.trace)
    link.trace->Record(link.portName, WireTrace::Direction::kFromDevice,
                       reinterpret_cast<uint8_t*>(dest) + got, static_cast<size_t>(n));
  got += static_cast<size_t>(n);
  if (count) *count = got;
  Log(link, kLogBytes, link.portName, "TSRead read %d btyes", n);
  return static_cast<int>(got);
}

int TSWrite(SerialLink& link, const char* bytes, size_t len, size_t* written) {
  if (written) *written = 0;
  if (!link.port) {
    Log(link, kLogFailures, kSerialTag, "TSWrite tried to write to a closed port");
    return kNoAnswer;
  }
  int n = link.port->Write(reinterpret_cast<const uint8_t*>(bytes), len);
  if (n < 0) {
    Log(link, kLogFailures, link.portName, "TSWrite WriteFile failed (error %d)", -n);
    // Every backend failure becomes kNoAnswer; the backend's own code reaches only the log.
    return kNoAnswer;
  }
  if (link.trace)
    link.trace->Record(link.portName, WireTrace::Direction::kToDevice,
                       reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(n));
  if (written) *written = static_cast<size_t>(n);
  Log(link, kLogBytes, link.portName, "TSWrite wrote %d bytes", n);
  return n;
}

int TSWriteText(SerialLink& link, std::string_view text) {
  return TSWrite(link, text.data(), text.size(), nullptr);
}

// Works on a closed port too and always returns 0.
int TSFlush(SerialLink& link, FlushMode mode) {
  if (mode == FlushMode::kDiscardInput && link.port) link.port->PurgeInput();
  if (link.readBuffer) link.readBuffer[0] = '\0';
  link.readLength = 0;
  link.replyReady = false;
  return 0;
}

int TSWait(SerialLink& link, uint32_t msTimeout, char ch) {
  if (!link.port) {
    Log(link, kLogFailures, kSerialTag, "TSWait tried to operate on a closed port");
    return kNoAnswer;
  }
  if (!link.readBuffer) return kOutOfMemory;

  uint32_t start = MsTick();
  size_t pos = 0;
  // Any reply held from before is discarded at the start.
  link.readBuffer[0] = '\0';
  link.readLength = 0;
  int emptyReads = 0;
  for (;;) {
    // One byte is kept for the terminating NUL, so room is at most 2047.
    size_t room = kReadBufferSize - 1 - pos;
    int n = 0;
    if (room > 0) {
      n = link.port->Read(reinterpret_cast<uint8_t*>(link.readBuffer) + pos, room,
                          kPortReadTimeoutMs);
      if (n < 0) {
        Log(link, kLogFailures, link.portName, "TSWait ReadFile failed (error %d)", -n);
        return kNoAnswer;
      }
    }
    if (n > 0) {
      if (link.trace)
        link.trace->Record(link.portName, WireTrace::Direction::kFromDevice,
                           reinterpret_cast<uint8_t*>(link.readBuffer) + pos,
                           static_cast<size_t>(n));
      size_t from = pos;
      pos += static_cast<size_t>(n);
      link.readBuffer[pos] = '\0';
      link.readLength = pos;
      // Search the raw bytes: a NUL in the reply must not hide the character after it.
      if (std::memchr(link.readBuffer + from, ch, pos - from)) {
        link.replyReady = true;
        Log(link, kLogBytes, link.portName, "TSWait found '%c' in %d ms", ch,
            static_cast<int>(MsTick() - start));
        // Returned as unsigned char so a character such as '\xFF' gives a positive 255, not a
        // negative code.
        return static_cast<unsigned char>(ch);
      }
      continue;
    }
    // Elapsed time is checked only after a read that brought nothing.
    uint32_t elapsed = MsTick() - start;
    if (elapsed > msTimeout) {
      Log(link, kLogBytes, link.portName, "TSWait read %d bytes, but never found '%c' in %d ms",
          static_cast<int>(pos), ch, static_cast<int>(elapsed));
      return 0;
    }
    if (room == 0) {
      // A full buffer without the character: nothing more can be taken, but keep the time-out.
      CurrentClock().SleepMs(kPortReadTimeoutMs);
      continue;
    }
    // emptyReads counts every empty read of this call; with msTimeout 1000 the sixth and each
    // later empty read sleeps 200 ms.
    if (++emptyReads > kEmptyReadsBeforeRest && msTimeout > kLongWaitMs) SleepPumping(kRestMs);
  }
}

int TSHostBaud(SerialLink& link, int32_t baud) {
  // Asking for the rate already in force returns 0 without touching the port.
  if (baud == link.baud) return 0;
  if (link.portName[0] == '\0') return kNoPortNamed;
  // A named but closed port gives kNoAnswer; link.baud changes only when SetBaud succeeds.
  int rc = link.port ? link.port->SetBaud(baud) : kNoAnswer;
  if (rc < 0) {
    Log(link, kLogFailures, link.portName,
        "TSHostBaud failed to apply new baud rate \"%d\" (error %d)", baud, -rc);
    return rc;
  }
  link.baud = baud;
  return 1;
}

}  // namespace tarn
