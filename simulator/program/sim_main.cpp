// tarnbsl-sim: a simulated instrument on a pseudo-terminal, so the updater can be run and shown
// without hardware. It prints the port's path and plays the instrument until stopped. With
// --count N it plays a bench of N instruments, each on a pseudo-terminal of its own with a serial
// number of its own, and prints their paths one to a line.
//
//   tarnbsl-sim [--type N] [--version V.VV] [--sn SERIAL] [--link PATH] [--line-timing]
//               [--silent] [--stop-after-blocks N] [--corrupt-post] [--dataflash-fail]
//               [--in-loader] [--count N]
//   tarnbsl-sim --help | --version
// SIGUSR1 turns every fault off, so a second run meets the same instrument, healthy again.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_link/error_log.h"
#include "instrument_protocol/instrument_types.h"
#include "loader/program_version.h"
#include "sim/core/pty_runner.h"
#include "sim/instrument/instrument_rig.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<bool> gHeal{false};
void OnSignal(int) {
  gStop = true;
}
void OnHeal(int) {
  gHeal = true;
}

const char kUsage[] =
    "usage: tarnbsl-sim [--type N] [--version V.VV] [--sn SERIAL] [--link PATH]\n"
    "                   [--line-timing] [--silent] [--stop-after-blocks N] [--corrupt-post]\n"
    "                   [--dataflash-fail] [--in-loader] [--count N]\n"
    "       tarnbsl-sim --help | --version\n"
    "Plays a simulated instrument (default: a Hydrel 4 running 2.13) on a pseudo-terminal.\n"
    "--count N plays N of them, each on its own pseudo-terminal, with serial numbers SERIAL-1\n"
    "to SERIAL-N (and links PATH-1 to PATH-N); their paths are printed one to a line.\n"
    "It comes back from an update at the version of the firmware it was given.\n"
    "--version alone prints this program's version and its built-in firmware.\n"
    "Signal USR1 turns every fault off (kill -USR1 PID).\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "tarnbsl-sim: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// "2.13" or "213" in hundredths; -1 when it is neither.
int ParseVersion(const char* text) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || value < 0 || value > 9999) return -1;
  return std::strchr(text, '.') ? static_cast<int>(value * 100 + 0.5) : static_cast<int>(value);
}

// A bench big enough for a factory line, small enough for one machine's pseudo-terminals.
constexpr int kMaxCount = 64;

// One instrument of the bench on its pseudo-terminal.
struct Bench {
  Bench(int type, int version) : rig(type, version, 214), runner(&rig.Port()) {}
  // The instrument comes back from a load running the built-in image's version.
  tarn::sim::InstrumentRig rig;
  tarn::sim::PtyRunner runner;
  std::string link;
};

}  // namespace


int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  int type = tarn::kInstrumentHydrel4;
  int version = 213;
  int stopAfterBlocks = 0;
  bool silent = false, corruptPost = false, dataFlashFail = false, inLoader = false;
  bool lineTiming = false;
  int count = 1;
  std::string link;
  const char* serial = nullptr;

  // --version alone is the program's version; followed by a value it is the instrument's.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", tarn::ProgramVersion("tarnbsl-sim").c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--type") {
      const char* v = value();
      if (!v) return Usage("--type needs a value");
      type = std::atoi(v);
      if (type < 1 || type >= tarn::kInstrumentTypeCount) return Usage("no such type");
    } else if (arg == "--version") {
      const char* v = value();
      if (!v || (version = ParseVersion(v)) < 0) return Usage("--version needs a version");
    } else if (arg == "--sn") {
      serial = value();
      if (!serial) return Usage("--sn needs a serial number");
    } else if (arg == "--link") {
      const char* v = value();
      if (!v) return Usage("--link needs a path");
      link = v;
    } else if (arg == "--stop-after-blocks") {
      const char* v = value();
      if (!v || (stopAfterBlocks = std::atoi(v)) < 1) return Usage("--stop-after-blocks needs N");
    } else if (arg == "--count") {
      const char* v = value();
      if (!v || (count = std::atoi(v)) < 1 || count > kMaxCount)
        return Usage("--count needs a number from 1 to 64");
    } else if (arg == "--line-timing") {
      lineTiming = true;
    } else if (arg == "--silent") {
      silent = true;
    } else if (arg == "--corrupt-post") {
      corruptPost = true;
    } else if (arg == "--dataflash-fail") {
      dataFlashFail = true;
    } else if (arg == "--in-loader") {
      inLoader = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  std::vector<std::unique_ptr<Bench>> bench;
  for (int i = 1; i <= count; ++i) {
    auto& one = *bench.emplace_back(std::make_unique<Bench>(type, version));
    tarn::sim::InstrumentRig& rig = one.rig;
    const std::string suffix = count > 1 ? "-" + std::to_string(i) : "";
    if (serial || count > 1)
      rig.instrument.values["sn"] = (serial ? serial : rig.instrument.values["sn"]) + suffix;
    rig.instrument.SetSilent(silent);
    rig.instrument.SetCorruptFirmware(corruptPost);
    rig.instrument.SetBrokenDataFlash(dataFlashFail);
    if (inLoader) rig.loader.SetState(tarn::sim::ResidentLoader::State::kConnected);
    // The blocks after the nth go unanswered, as when the cable is pulled mid-upload.
    if (stopAfterBlocks > 0) rig.loader.GoSilentAt('W', stopAfterBlocks + 1);

    one.runner.SetLineTiming(lineTiming);
    if (int rc = one.runner.Start(); rc < 0) {
      std::fprintf(stderr, "tarnbsl-sim: cannot create a pseudo-terminal (%s)\n",
                   std::strerror(-rc));
      return 1;
    }
    std::string path = one.runner.Path();
    if (!link.empty()) {
      one.link = link + suffix;
      unlink(one.link.c_str());
      if (symlink(path.c_str(), one.link.c_str()) != 0) {
        std::fprintf(stderr, "tarnbsl-sim: cannot link %s (%s)\n", one.link.c_str(),
                     std::strerror(errno));
        return 1;
      }
      path = one.link;
    }
    std::printf("%s\n", path.c_str());
  }
  std::fflush(stdout);
  for (const auto& one : bench) {
    std::fprintf(stderr, "tarnbsl-sim: %s %d.%02d on %s%s%s (Ctrl+C stops)\n",
                 tarn::InstrumentTypeTable[type].names->displayName, version / 100, version % 100,
                 one->runner.Path().c_str(), count > 1 ? ", serial number " : "",
                 count > 1 ? one->rig.instrument.values["sn"].c_str() : "");
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGUSR1, OnHeal);
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (gHeal.exchange(false)) {
      for (auto& one : bench) {
        one->runner.WithDevice([&one](tarn::sim::Device&) {
          one->rig.instrument.Heal();
          one->rig.loader.Heal();
        });
      }
      std::fprintf(stderr, "tarnbsl-sim: every fault is off\n");
    }
  }
  for (auto& one : bench) {
    one->runner.Stop();
    if (!one->link.empty()) unlink(one->link.c_str());
  }
  return 0;
}
