#include "sim/core/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

namespace tarn::sim {
namespace {

// The runner keeps time in nanoseconds: at 57600 baud a byte lasts 174 us, and rounding every
// chunk and every wake-up to whole milliseconds would charge the updater for the simulator's
// arithmetic.
uint64_t SteadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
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

// Ten bits a byte: start, eight data bits, stop.
uint64_t ByteTimeNs(size_t count, int32_t baud) {
  if (baud <= 0) return 0;
  return count * 10'000'000'000ull / static_cast<uint64_t>(baud);
}

constexpr uint64_t kNsPerMs = 1'000'000;

struct Timed {
  uint64_t at;  // when the last byte of the chunk has crossed the line
  std::string bytes;
};

}  // namespace

class PtyRunner::PtyLine : public Line {
 public:
  PtyLine(Device* device, int master, bool lineTiming)
      : device_(device), master_(master), lineTiming_(lineTiming) {}

  uint64_t NowMs() override { return Now() / kNsPerMs; }

  void Send(std::string_view bytes, uint32_t delayMs) override {
    if (bytes.empty()) return;
    // A line carries one byte at a time: a chunk starts when the one before it has gone.
    const uint64_t start = std::max(Now() + delayMs * kNsPerMs, outEnd_);
    const int32_t hostBaud = HostBaud();
    outEnd_ = start + (lineTiming_ ? ByteTimeNs(bytes.size(), hostBaud) : 0);
    // The rates are compared when the device sends: a device that answers and then changes its
    // rate has already sent the answer at the old one.
    std::string out(bytes);
    if (device_->DeviceBaud() != hostBaud) out = Garble(out);
    out_.push_back({outEnd_, std::move(out)});
  }

  int32_t HostBaud() override {
    // On Linux the master reports the terminal settings the host applied to the slave.
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 0;
    return BaudOf(cfgetospeed(&tio));
  }

  // Bytes the host wrote, read from the master at readAt.
  void Arrived(std::string bytes, uint64_t readAt) {
    const uint64_t start = std::max(readAt, inEnd_);
    inEnd_ = start + (lineTiming_ ? ByteTimeNs(bytes.size(), HostBaud()) : 0);
    in_.push_back({inEnd_, std::move(bytes)});
  }

  // Hands a chunk to the device on the line's own time: its answers are timed from the moment
  // the chunk's last byte arrived, however late the runner's thread got round to it.
  void Deliver(Timed chunk, std::mutex& mutex) {
    deviceNow_ = chunk.at;
    std::lock_guard<std::mutex> lock(mutex);
    if (device_->DeviceBaud() != HostBaud()) chunk.bytes = Garble(chunk.bytes);
    device_->OnReceive(chunk.bytes, *this);
    deviceNow_ = 0;
  }

  std::deque<Timed> out_;
  std::deque<Timed> in_;

 private:
  uint64_t Now() const { return deviceNow_ ? deviceNow_ : SteadyNs(); }

  Device* device_;
  int master_;
  bool lineTiming_;
  uint64_t deviceNow_ = 0;
  uint64_t inEnd_ = 0;
  uint64_t outEnd_ = 0;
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
  // Wake-ups as close to the asked time as the kernel allows (its default slack is 50 us).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  PtyLine line(device_, master_, lineTiming_);
  constexpr uint64_t kIdlePollNs = 20 * kNsPerMs;  // how often an idle runner looks at stop_
  constexpr uint64_t kSpinNs = kNsPerMs;
  uint64_t watchUntil = 0;
  char buf[4096];
  while (!stop_) {
    uint64_t now = SteadyNs();
    uint64_t wake = now + kIdlePollNs;
    if (!line.out_.empty()) wake = std::min(wake, line.out_.front().at);
    if (!line.in_.empty()) wake = std::min(wake, line.in_.front().at);
    // A thread woken by the kernel runs late, most of all on an idle machine whose cores sleep
    // deeply: sleep until just before an answer is due and spin for the rest, and right after an
    // answer, when the host's next command follows at once, look for it without sleeping.
    uint64_t waitNs = wake > now ? wake - now : 0;
    const bool answerDue = !line.out_.empty() && line.out_.front().at == wake;
    if (answerDue) waitNs = waitNs > kSpinNs ? waitNs - kSpinNs : 0;
    if (now < watchUntil) waitNs = 0;
    const timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000),
                           static_cast<long>(waitNs % 1'000'000'000)};
    pollfd pfd{master_, POLLIN, 0};
    int ready = ppoll(&pfd, 1, &timeout, nullptr);
    if (answerDue && ready == 0) {
      while ((now = SteadyNs()) < wake) {
      }
    }
    now = SteadyNs();
    if (ready > 0 && (pfd.revents & POLLIN)) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) line.Arrived(std::string(buf, static_cast<size_t>(n)), now);
    }
    while (!line.in_.empty() && line.in_.front().at <= now) {
      Timed chunk = std::move(line.in_.front());
      line.in_.pop_front();
      line.Deliver(std::move(chunk), mutex_);
    }
    while (!line.out_.empty() && line.out_.front().at <= now) {
      std::string bytes = std::move(line.out_.front().bytes);
      line.out_.pop_front();
      watchUntil = now + kSpinNs;
      size_t done = 0;
      while (done < bytes.size() && !stop_) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
          done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd wfd{master_, POLLOUT, 0};
          poll(&wfd, 1, static_cast<int>(kIdlePollNs / kNsPerMs));
        } else {
          break;
        }
      }
    }
  }
}

}  // namespace tarn::sim
