#include "sim/core/device.h"

namespace tarn::sim {

std::string Garble(std::string_view bytes) {
  // A receiver at the wrong rate sees framing noise: deterministic, never the original text.
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char>((c ^ 0xA5) | 0x80));
  return out;
}

// The device's view of the line through the relay: its answers are delayed and noise joins them.
class LineFaults::Relay : public Line {
 public:
  Relay(LineFaults& faults, Line& line) : faults_(faults), line_(line) {}
  uint64_t NowMs() override { return line_.NowMs(); }
  int32_t HostBaud() override { return line_.HostBaud(); }
  void Send(std::string_view bytes, uint32_t delayMs) override {
    if (bytes.empty()) return;
    const uint32_t delay = delayMs + faults_.answerDelayMs_;
    const int every = faults_.noiseToHostEvery_;
    if (every > 0 && ++faults_.answers_ % every == 0) line_.Send(faults_.noiseToHost_, delay);
    line_.Send(bytes, delay);
  }

 private:
  LineFaults& faults_;
  Line& line_;
};

void LineFaults::Clear() {
  echo_ = false;
  noiseToHostEvery_ = 0;
  noiseToDeviceEvery_ = 0;
  answerDelayMs_ = 0;
  tap_ = nullptr;
  closeTap_ = nullptr;
}

void LineFaults::OnReceive(std::string_view bytes, Line& line) {
  if (tap_ && !tap_(bytes)) return;
  if (echo_) line.Send(bytes);
  Relay relay(*this, line);
  if (noiseToDeviceEvery_ > 0 && ++writes_ % noiseToDeviceEvery_ == 0)
    device_.OnReceive(noiseToDevice_, relay);
  device_.OnReceive(bytes, relay);
}

void LineFaults::OnOpen(Line& line) {
  Relay relay(*this, line);
  device_.OnOpen(relay);
}

void LineFaults::OnClose(Line& line) {
  Relay relay(*this, line);
  device_.OnClose(relay);
  if (closeTap_) closeTap_();
}

}  // namespace tarn::sim
