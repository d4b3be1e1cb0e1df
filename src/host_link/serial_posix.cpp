// Serial ports on POSIX ttys: raw 8N1, no flow control, DTR and RTS raised, exclusive use.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/serial_backend.h"

namespace tarn {
namespace {

speed_t SpeedFor(int32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return 0;
  }
}

// Group entries are short; a larger buffer is tried when one is not.
constexpr size_t kGroupBufferSize = 1024;
constexpr size_t kGroupBufferMax = 64 * 1024;

class PosixPort : public SerialPort {
 public:
  explicit PosixPort(int fd) : fd_(fd) {}
  ~PosixPort() override { Close(); }

  int Configure(int32_t baud, ConfigStep* failedStep) override {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
      *failedStep = ConfigStep::kRead;
      return -errno;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads are bounded by poll(); these keep a blocking read equally short.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    speed_t speed = SpeedFor(baud);
    if (speed == 0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) {
      *failedStep = ConfigStep::kApply;
      return speed == 0 ? -EINVAL : -errno;
    }
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
      *failedStep = ConfigStep::kApply;
      return -errno;
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);  // pseudo-terminals have no modem lines; that is fine
    SetLowLatency();
    tcflush(fd_, TCIOFLUSH);
    return 0;
  }

  int SetBaud(int32_t baud) override {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return -errno;
    speed_t speed = SpeedFor(baud);
    if (speed == 0) return -EINVAL;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd_, TCSADRAIN, &tio) != 0) return -errno;
    return 0;
  }

  int Read(uint8_t* dest, size_t max, uint32_t timeoutMs) override {
    if (fd_ < 0) return -EBADF;
    if (max == 0) return 0;
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -errno;
    if (ready == 0) return 0;
    if (pfd.revents & POLLIN) {
      ssize_t n;
      do {
        n = ::read(fd_, dest, max);
      } while (n < 0 && errno == EINTR);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EAGAIN) return 0;
      // A readable port that gives nothing, or an error: the adapter is gone.
      return n < 0 ? -errno : -EIO;
    }
    // Hang-up or error without data: the cable was pulled or the adapter unplugged.
    return -EIO;
  }

  int Write(const uint8_t* src, size_t len) override {
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd_, src + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          // The output queue is full: wait for room, but not for ever.
          pollfd pfd{fd_, POLLOUT, 0};
          int ready = poll(&pfd, 1, kWriteStallMs);
          if (ready <= 0 || (pfd.revents & (POLLERR | POLLHUP))) return -EIO;
          continue;
        }
        return -errno;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
  }

  void PurgeInput() override {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  }

  int Close() override {
    if (fd_ < 0) return 0;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIC, &lines);
    // A pseudo-terminal keeps the exclusive flag after its last close: clear it, and release the
    // lock that makes "busy" hold even for root.
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    int rc = ::close(fd_) == 0 ? 0 : -errno;
    fd_ = -1;
    return rc;
  }

  int Handle() const override { return fd_; }

 private:
  // Ask a USB adapter to hand over what it received at once instead of at its latency timer.
  void SetLowLatency() {
    serial_struct ss{};
    if (ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags |= ASYNC_LOW_LATENCY;
      ioctl(fd_, TIOCSSERIAL, &ss);
    }
  }

  static constexpr int kWriteStallMs = 2000;
  int fd_;
};

class PosixBackend : public SerialBackend {
 public:
  int Open(const std::string& name, std::unique_ptr<SerialPort>* out) override {
    if (name.empty()) return kNoSuchPort;
    int fd = ::open(PortDevicePath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return PortOpenError(errno);
    if (!isatty(fd)) {
      ::close(fd);
      return kNoSuchPort;
    }
    // Exclusive use: TIOCEXCL keeps other openers out (root excepted), the lock keeps everyone.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return PortOpenError(err);
    }
    ioctl(fd, TIOCEXCL);
    *out = std::make_unique<PosixPort>(fd);
    return 0;
  }
};

}  // namespace

// A bare name (ttyUSB0) is looked up under /dev; a path is used as it is.
std::string PortDevicePath(const std::string& name) {
  return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

SerialBackend& PlatformSerialBackend() {
  static PosixBackend backend;
  return backend;
}

int PortOpenError(int systemError) {
  switch (systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EISDIR:
    case EIO:  // a legacy serial node with no UART behind it
      return kNoSuchPort;
    // Another program holds the port: its exclusive mode, or the lock every opener takes.
    case EBUSY:
    case EWOULDBLOCK:
      return kPortBusy;
    // The device node's mode keeps this user out: on Linux, a user outside the group that owns
    // serial devices ("dialout" on most systems).
    case EACCES:
    case EPERM:
      return kPortNoPermission;
    default:
      return -systemError;
  }
}

std::string PortOwnerGroup(const std::string& name) {
  struct stat node {};
  if (name.empty() || ::stat(PortDevicePath(name).c_str(), &node) != 0 || node.st_gid == 0)
    return {};
  std::vector<char> buffer(kGroupBufferSize);
  group entry{};
  group* found = nullptr;
  int rc;
  while ((rc = getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kGroupBufferMax) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->gr_name == nullptr) return {};
  return found->gr_name;
}

}  // namespace tarn
