#include "core/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

namespace tarn::sim {
namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    case B460800:
      return 460800;
    case B921600:
      return 921600;
    default:
      return 0;
  }
}

uint64_t ByteTimeMs(size_t count, int32_t baud) {
  if (baud <= 0) return 0;
  return (count * 10'000 + static_cast<uint64_t>(baud) - 1) / static_cast<uint64_t>(baud);
}

struct Timed {
  uint64_t at;
  std::string bytes;
};

}  // namespace

class PtyRunner::PtyLine : public Line {
 public:
  PtyLine(Device* device, int master, bool lineTiming)
      : device_(device), master_(master), lineTiming_(lineTiming) {}

  uint64_t NowMs() override { return SteadyMs(); }

  void Send(std::string_view bytes, uint32_t delayMs) override {
    if (bytes.empty()) return;
    uint64_t start = NowMs() + delayMs;
    if (!out_.empty()) start = std::max(start, out_.back().at);
    const int32_t hostBaud = HostBaud();
    uint64_t at = start + (lineTiming_ ? ByteTimeMs(bytes.size(), hostBaud) : 0);
    // The rates are compared when the device sends: a device that answers and then changes its
    // rate has already sent the answer at the old one.
    std::string out(bytes);
    if (device_->DeviceBaud() != hostBaud) out = Garble(out);
    out_.push_back({at, std::move(out)});
  }

  int32_t HostBaud() override {
    // On Linux the master reports the terminal settings the host applied to the slave.
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 0;
    return BaudOf(cfgetospeed(&tio));
  }

  std::deque<Timed> out_;
  std::deque<Timed> in_;
  Device* device_;
  int master_;
  bool lineTiming_;
};

PtyRunner::PtyRunner(Device* device) : device_(device) {}

PtyRunner::~PtyRunner() {
  Stop();
}

int PtyRunner::Start() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -errno;
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  master_ = master;
  // Holding the slave open keeps the master readable while the host has the port closed.
  slaveKeep_ = slave;
  path_ = name;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void PtyRunner::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  master_ = slaveKeep_ = -1;
}

void PtyRunner::PullCable() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // With the slave kept open the host would not see the hang-up; release both ends.
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  if (master_ >= 0) ::close(master_);
  master_ = slaveKeep_ = -1;
}

void PtyRunner::Run() {
  PtyLine line(device_, master_, lineTiming_);
  constexpr int kIdlePollMs = 20;
  char buf[4096];
  while (!stop_) {
    uint64_t now = SteadyMs();
    int timeout = kIdlePollMs;
    if (!line.out_.empty())
      timeout = static_cast<int>(
          std::min<uint64_t>(timeout, line.out_.front().at > now ? line.out_.front().at - now : 0));
    if (!line.in_.empty())
      timeout = static_cast<int>(
          std::min<uint64_t>(timeout, line.in_.front().at > now ? line.in_.front().at - now : 0));
    pollfd pfd{master_, POLLIN, 0};
    int ready = poll(&pfd, 1, timeout);
    now = SteadyMs();
    if (ready > 0 && (pfd.revents & POLLIN)) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        uint64_t at = now + (lineTiming_ ? ByteTimeMs(static_cast<size_t>(n), line.HostBaud()) : 0);
        line.in_.push_back({at, std::string(buf, static_cast<size_t>(n))});
      }
    }
    while (!line.in_.empty() && line.in_.front().at <= now) {
      std::string bytes = std::move(line.in_.front().bytes);
      line.in_.pop_front();
      std::lock_guard<std::mutex> lock(mutex_);
      if (device_->DeviceBaud() != line.HostBaud()) bytes = Garble(bytes);
      device_->OnReceive(bytes, line);
    }
    while (!line.out_.empty() && line.out_.front().at <= now) {
      std::string bytes = std::move(line.out_.front().bytes);
      line.out_.pop_front();
      size_t done = 0;
      while (done < bytes.size() && !stop_) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
          done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd wfd{master_, POLLOUT, 0};
          poll(&wfd, 1, kIdlePollMs);
        } else {
          break;
        }
      }
    }
  }
}

}  // namespace tarn::sim
