// A simulated Hydrel 4 on a timed pseudo-terminal with the wire meter in front of it: the
// instrument the benchmarks update.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "instrument_protocol/instrument_types.h"
#include "sim/core/pty_runner.h"
#include "sim/instrument/instrument_rig.h"
#include "wire_meter.h"

namespace tarn::bench {

constexpr int kInstrumentVersion = 213;
constexpr int kVersionAfterUpdate = 214;

// The loader engine's pauses on a run without retries: after opening the port, for the answer
// to the boot request, for "$" and for "#", and before the vectors. The hand-over's bytes cross
// the line inside these pauses.
constexpr double kOpenSettleSeconds = 1.000;
constexpr double kBootAnswerSeconds = 0.750;
constexpr double kHandshakeSeconds = 2 * 0.100;
constexpr double kVectorsPauseSeconds = 0.050;
constexpr double kPauseSeconds =
    kOpenSettleSeconds + kBootAnswerSeconds + kHandshakeSeconds + kVectorsPauseSeconds;

// A small flash part's typical figures: a segment erase and a 256-byte block programmed.
struct DeviceTimes {
  uint32_t eraseMs = 16;
  uint32_t writeMs = 12;
  uint32_t commandMs = 1;
};

// The instrument on its pseudo-terminal, with the meter in front of it.
struct Bench {
  explicit Bench(const DeviceTimes& times)
      : rig(kInstrumentHydrel4, kInstrumentVersion, kVersionAfterUpdate),
        meter(rig.Port(), rig.loader),
        runner(&meter) {
    rig.loader.SetDeviceTimes(
        {.commandMs = times.commandMs, .eraseMs = times.eraseMs, .writeMs = times.writeMs});
    runner.SetLineTiming(true);
  }
  sim::InstrumentRig rig;
  WireMeter meter;
  sim::PtyRunner runner;

  // The bound of the loader phase: the framed exchanges' bytes on the wire, the device's own
  // times and the engine's fixed pauses. Read once the runner has stopped.
  double LoaderBoundSeconds() const {
    return meter.Framed().wireSeconds + meter.Framed().deviceSeconds + kPauseSeconds;
  }
};

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// User and system time of a rusage record.
inline double CpuSeconds(const rusage& usage) {
  auto tv = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// A fresh folder under /tmp named after the program; empty (after saying why) when none can be
// made.
inline std::filesystem::path MakeWorkFolder(const std::string& program) {
  std::string pattern = "/tmp/" + program + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror((program + ": mkdtemp").c_str());
    return {};
  }
  return pattern;
}

inline const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace tarn::bench
