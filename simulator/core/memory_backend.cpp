/*
 * Backs serial ports with in-memory state so a driver can talk to simulated Devices on the current
 * clock. MemoryBackend keeps one shared PortState per name, and the MemoryPort that Open hands out
 * shares it, so PullCable and Written act on ports already open. A host Write calls the device's
 * OnReceive at once, and the device's Send calls queue timed chunks that Read releases once the
 * clock reaches them. ScriptedDevice matches incoming bytes against its queued steps and standing
 * answers.
 */
#include "sim/core/memory_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn::sim {

// Shared between the backend and any open port; written keeps growing across opens until Detach
// drops the entry.
struct MemoryBackend::PortState {
  Device* device = nullptr;
  bool busy = false;
  bool open = false;
  bool unplugged = false;
  std::string written;
};

namespace {

// Bytes on their way to the host, each chunk with the time it becomes readable.
struct Pending {
  uint64_t readyAt;
  std::string bytes;
};

// Ten bits a byte, rounded up to whole milliseconds: 10 bytes at 9600 baud give (100000 + 9599) /
// 9600 = 11 ms. A rate of zero or less costs nothing.
uint64_t ByteTimeMs(size_t count, int32_t baud) {
  if (baud <= 0) return 0;
  return (count * 10'000 + static_cast<uint64_t>(baud) - 1) / static_cast<uint64_t>(baud);
}

class MemoryPort : public SerialPort, public Line {
 public:
  // Built only by Open; marking the state open makes a second Open give kPortBusy.
  MemoryPort(std::shared_ptr<MemoryBackend::PortState> state, bool lineTiming)
      : state_(std::move(state)), lineTiming_(lineTiming) {
    state_->open = true;
    if (state_->device) state_->device->OnOpen(*this);
  }
  ~MemoryPort() override { Close(); }

  // SerialPort
  int Configure(int32_t baud, ConfigStep*) override {
    baud_ = baud;
    return 0;
  }
  int SetBaud(int32_t baud) override {
    if (Gone()) return -EIO;
    baud_ = baud;
    return 0;
  }

  // With nothing readable yet, either sleeps the whole timeout and returns 0 (no chunk due by
  // then) or sleeps just until the first chunk is due. It then gathers every chunk already due,
  // leaving the rest of the last one queued if max runs out.
  int Read(uint8_t* dest, size_t max, uint32_t timeoutMs) override {
    if (Gone()) return -EIO;
    Clock& clock = CurrentClock();
    uint64_t now = clock.NowMs();
    if (!ReadyBy(now)) {
      uint64_t next = NextReady();
      uint64_t deadline = now + timeoutMs;
      if (next == 0 || next > deadline) {
        clock.SleepMs(timeoutMs);
        return 0;
      }
      clock.SleepMs(static_cast<uint32_t>(next - now));
      now = clock.NowMs();
    }
    size_t got = 0;
    while (got < max && !pending_.empty() && pending_.front().readyAt <= now) {
      std::string& chunk = pending_.front().bytes;
      size_t n = std::min(max - got, chunk.size());
      std::memcpy(dest + got, chunk.data(), n);
      got += n;
      chunk.erase(0, n);
      if (chunk.empty()) pending_.pop_front();
    }
    return static_cast<int>(got);
  }

  // Records the bytes before any garbling and spends their transfer time first, then calls the
  // device directly, so replies it sends are queued before Write returns.
  int Write(const uint8_t* src, size_t len) override {
    if (Gone()) return -EIO;
    std::string bytes(reinterpret_cast<const char*>(src), len);
    state_->written += bytes;
    if (lineTiming_) CurrentClock().SleepMs(static_cast<uint32_t>(ByteTimeMs(len, baud_)));
    if (state_->device) {
      if (state_->device->DeviceBaud() != baud_) bytes = Garble(bytes);
      state_->device->OnReceive(bytes, *this);
    }
    return static_cast<int>(len);
  }

  void PurgeInput() override {
    uint64_t now = CurrentClock().NowMs();
    while (!pending_.empty() && pending_.front().readyAt <= now) pending_.pop_front();
  }

  // The open flag makes later calls, the destructor's included, return at once; with the cable
  // pulled the device never sees the close.
  int Close() override {
    if (!state_->open) return 0;
    state_->open = false;
    if (state_->device && !state_->unplugged) state_->device->OnClose(*this);
    return 0;
  }

  int Handle() const override { return 1000; }

  // Line
  uint64_t NowMs() override { return CurrentClock().NowMs(); }
  // A chunk never becomes readable before the one queued ahead of it, which keeps sends in order.
  // The rates are compared now, when the device sends.
  void Send(std::string_view bytes, uint32_t delayMs) override {
    if (bytes.empty()) return;
    uint64_t start = NowMs() + delayMs;
    if (!pending_.empty()) start = std::max(start, pending_.back().readyAt);
    std::string out(bytes);
    if (state_->device && state_->device->DeviceBaud() != baud_) out = Garble(out);
    uint64_t readyAt = start + (lineTiming_ ? ByteTimeMs(out.size(), baud_) : 0);
    pending_.push_back({readyAt, std::move(out)});
  }
  int32_t HostBaud() override { return baud_; }

 private:
  bool Gone() const { return state_->unplugged || !state_->open; }
  bool ReadyBy(uint64_t t) const { return !pending_.empty() && pending_.front().readyAt <= t; }
  uint64_t NextReady() const { return pending_.empty() ? 0 : pending_.front().readyAt; }

  std::shared_ptr<MemoryBackend::PortState> state_;
  bool lineTiming_;
  int32_t baud_ = 9600;
  std::deque<Pending> pending_;
};

}  // namespace

// Reuses an existing entry, so Written keeps its history, and plugs the cable back in.
void MemoryBackend::Attach(const std::string& portName, Device* device) {
  auto& state = ports_[portName];
  if (!state) state = std::make_shared<PortState>();
  state->device = device;
  state->unplugged = false;
}

void MemoryBackend::Detach(const std::string& portName) {
  ports_.erase(portName);
}

void MemoryBackend::SetBusy(const std::string& portName, bool busy) {
  auto& state = ports_[portName];
  if (!state) state = std::make_shared<PortState>();
  state->busy = busy;
}

void MemoryBackend::PullCable(const std::string& portName) {
  auto it = ports_.find(portName);
  if (it != ports_.end()) it->second->unplugged = true;
}

// An unknown name gets an empty entry, which Open still reports as kNoSuchPort because it has no
// device.
const std::string& MemoryBackend::Written(const std::string& portName) {
  auto& state = ports_[portName];
  if (!state) state = std::make_shared<PortState>();
  return state->written;
}

int MemoryBackend::Open(const std::string& name, std::unique_ptr<SerialPort>* out) {
  auto it = ports_.find(name);
  // A busy entry counts as a port even without a device, so it gives kPortBusy. A pulled cable is
  // checked only after busy and open.
  if (it == ports_.end() || (!it->second->device && !it->second->busy)) return kNoSuchPort;
  if (it->second->busy || it->second->open) return kPortBusy;
  if (it->second->unplugged) return kNoSuchPort;
  *out = std::make_unique<MemoryPort>(it->second, lineTiming_);
  return 0;
}

// ScriptedDevice

ScriptedDevice& ScriptedDevice::Expect(std::string expect, std::string reply, uint32_t delayMs) {
  steps_.push_back({std::move(expect), std::move(reply), delayMs});
  return *this;
}

ScriptedDevice& ScriptedDevice::Always(std::string expect, std::string reply, uint32_t delayMs) {
  always_.push_back({std::move(expect), std::move(reply), delayMs});
  return *this;
}

// Keeps answering while anything matches, so one chunk can satisfy several steps. The front step
// comes first: an empty expectation consumes everything pending, provided something is; otherwise
// input through the end of the match goes. Then each Always entry is tried in order, and the first
// match answers. Unmatched bytes stay pending.
void ScriptedDevice::OnReceive(std::string_view bytes, Line& line) {
  received_ += bytes;
  pending_ += bytes;
  for (;;) {
    if (!steps_.empty()) {
      const Step& step = steps_.front();
      size_t at = step.expect.empty() ? 0 : pending_.find(step.expect);
      if (at != std::string::npos && !pending_.empty()) {
        pending_.erase(0, step.expect.empty() ? pending_.size() : at + step.expect.size());
        line.Send(step.reply, step.delayMs);
        steps_.pop_front();
        continue;
      }
    }
    bool answered = false;
    for (const Step& step : always_) {
      size_t at = pending_.find(step.expect);
      if (!step.expect.empty() && at != std::string::npos) {
        pending_.erase(0, at + step.expect.size());
        line.Send(step.reply, step.delayMs);
        answered = true;
        break;
      }
    }
    if (!answered) return;
  }
}

}  // namespace tarn::sim
