#include "wire_meter.h"

namespace tarn::bench {
namespace {

double WireSeconds(size_t bytes, int32_t baud) {
  return baud > 0 ? static_cast<double>(bytes) * 10.0 / baud : 0.0;
}

// Passes the device's answers on to the line and notes them.
class MeteredLine : public sim::Line {
 public:
  MeteredLine(sim::Line& line, Traffic& traffic) : line_(line), traffic_(traffic) {}
  uint64_t NowMs() override { return line_.NowMs(); }
  int32_t HostBaud() override { return line_.HostBaud(); }
  void Send(std::string_view bytes, uint32_t delayMs) override {
    traffic_.bytesToHost += bytes.size();
    traffic_.wireSeconds += WireSeconds(bytes.size(), line_.HostBaud());
    traffic_.deviceSeconds += delayMs / 1000.0;
    ++traffic_.answers;
    line_.Send(bytes, delayMs);
  }

 private:
  sim::Line& line_;
  Traffic& traffic_;
};

}  // namespace

void WireMeter::OnReceive(std::string_view bytes, sim::Line& line) {
  // Judged before the bytes are taken: the "V" frame ends the loader's session, its answer is
  // still the loader's.
  const bool framed = loader_.CurrentState() == sim::ResidentLoader::State::kConnected;
  if (framed) lastFramed_ = std::chrono::steady_clock::now();
  Traffic& traffic = framed ? framed_ : handover_;
  traffic.bytesToDevice += bytes.size();
  traffic.wireSeconds += WireSeconds(bytes.size(), line.HostBaud());
  MeteredLine metered(line, traffic);
  port_.OnReceive(bytes, metered);
}

}  // namespace tarn::bench
