// Serial ports on Windows comm ports: 8N1, binary, no flow control, DTR and RTS on, exclusive use
// (the device is opened unshared), 2048-byte driver queues.
#include <windows.h>

#include <string>

#include "host_link/result_codes.h"
#include "host_link/serial_backend.h"

namespace tarn {
namespace {

constexpr DWORD kQueueBytes = 2048;

// Writes: 10 ms per byte on top of 100 ms, so a stalled line fails instead of hanging.
constexpr DWORD kWriteMsPerByte = 10;
constexpr DWORD kWriteMsConstant = 100;

int LastError() {
  return -static_cast<int>(GetLastError());
}

// "COM3" and "\\.\COM3" open alike; the device namespace prefix is what makes COM10 and above
// open at all.
std::string DevicePath(const std::string& name) {
  return name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
}

class Win32Port : public SerialPort {
 public:
  explicit Win32Port(HANDLE handle) : handle_(handle) {}
  ~Win32Port() override { Close(); }

  int Configure(int32_t baud, ConfigStep* failedStep) override {
    // A port whose driver refuses other queue sizes still works with its own.
    SetupComm(handle_, kQueueBytes, kQueueBytes);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) {
      *failedStep = ConfigStep::kRead;
      return LastError();
    }
    // The other fields keep what the port already has.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle_, &dcb)) {
      *failedStep = ConfigStep::kApply;
      return LastError();
    }
    readTimeoutMs_ = kNoTimeoutSet;
    if (!SetTimeouts(kDefaultReadMs)) {
      *failedStep = ConfigStep::kTimeouts;
      return LastError();
    }
    EscapeCommFunction(handle_, SETDTR);
    ClearError();
    PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return 0;
  }

  int SetBaud(int32_t baud) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return LastError();
    dcb.BaudRate = static_cast<DWORD>(baud);
    if (!SetCommState(handle_, &dcb)) return LastError();
    return 0;
  }

  int Read(uint8_t* dest, size_t max, uint32_t timeoutMs) override {
    if (handle_ == INVALID_HANDLE_VALUE) return -static_cast<int>(ERROR_INVALID_HANDLE);
    if (max == 0) return 0;
    if (!SetTimeouts(timeoutMs)) return LastError();
    DWORD got = 0;
    const DWORD want = max > MAXDWORD ? MAXDWORD : static_cast<DWORD>(max);
    if (!ReadFile(handle_, dest, want, &got, nullptr)) {
      int rc = LastError();
      ClearError();
      // An adapter unplugged mid-read reports an error here: the line is gone.
      return rc;
    }
    return static_cast<int>(got);
  }

  int Write(const uint8_t* src, size_t len) override {
    if (handle_ == INVALID_HANDLE_VALUE) return -static_cast<int>(ERROR_INVALID_HANDLE);
    DWORD written = 0;
    if (!WriteFile(handle_, src, static_cast<DWORD>(len), &written, nullptr)) {
      int rc = LastError();
      ClearError();
      return rc;
    }
    // The write time-out passed before everything went out: a stalled line.
    if (written < len) return -static_cast<int>(ERROR_WRITE_FAULT);
    return static_cast<int>(written);
  }

  void PurgeInput() override {
    if (handle_ != INVALID_HANDLE_VALUE) PurgeComm(handle_, PURGE_RXCLEAR);
  }

  int Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    EscapeCommFunction(handle_, CLRDTR);
    int rc = CloseHandle(handle_) ? 0 : LastError();
    handle_ = INVALID_HANDLE_VALUE;
    return rc;
  }

  // Handles are multiples of four and small in practice: enough to tell ports apart in a log.
  int Handle() const override { return static_cast<int>(reinterpret_cast<intptr_t>(handle_)); }

 private:
  // Reads return at once with whatever waits; with nothing waiting they wait up to timeoutMs for
  // the first byte and return as soon as it comes (both read values MAXDWORD and a constant).
  // A time-out of 0 is a plain poll. Set only when it changes: every read passes one.
  bool SetTimeouts(uint32_t timeoutMs) {
    if (timeoutMs == readTimeoutMs_) return true;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    // MAXDWORD is a special value for the constant: keep waits just below it.
    const DWORD wait = timeoutMs >= MAXDWORD ? MAXDWORD - 1 : timeoutMs;
    timeouts.ReadTotalTimeoutMultiplier = wait == 0 ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = wait;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteMsConstant;
    if (!SetCommTimeouts(handle_, &timeouts)) return false;
    readTimeoutMs_ = timeoutMs;
    return true;
  }

  // A line error (framing, overrun) stops further reads and writes until it is cleared.
  void ClearError() {
    DWORD errors = 0;
    ClearCommError(handle_, &errors, nullptr);
  }

  static constexpr uint32_t kDefaultReadMs = 100;
  static constexpr uint32_t kNoTimeoutSet = 0xFFFFFFFFu;
  HANDLE handle_;
  uint32_t readTimeoutMs_ = kNoTimeoutSet;
};

class Win32Backend : public SerialBackend {
 public:
  int Open(const std::string& name, std::unique_ptr<SerialPort>* out) override {
    if (name.empty()) return kNoSuchPort;
    // Not shared: a second opener, this program or another, gets access denied.
    HANDLE handle = CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return PortOpenError(static_cast<int>(GetLastError()));
    // A file or a pipe by that name is no comm port.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
      CloseHandle(handle);
      return kNoSuchPort;
    }
    *out = std::make_unique<Win32Port>(handle);
    return 0;
  }
};

}  // namespace

// One port has one name: "com5" and "\\.\COM5" are COM5, as Windows ignores the case of
// device names.
std::string PortDevicePath(const std::string& name) {
  std::string port = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  for (char& c : port)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return port;
}

SerialBackend& PlatformSerialBackend() {
  static Win32Backend backend;
  return backend;
}

int PortOpenError(int systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
      return kNoSuchPort;
    // Windows gives access denied to the second opener of a comm port: it means "in use". A user
    // who may not use a port at all is no case on Windows, so kPortNoPermission never comes.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return kPortBusy;
    default:
      return -systemError;
  }
}

// Windows grants comm ports to every user: there is no group to join.
std::string PortOwnerGroup(const std::string&) {
  return {};
}

}  // namespace tarn
