// tarnbsl-sim: a simulated instrument on a pseudo-terminal, so the updater can be run and shown
// without hardware. It prints the port's path and plays the instrument until stopped.
//
//   tarnbsl-sim [--type N] [--version V.VV] [--sn SERIAL] [--link PATH] [--line-timing]
//               [--silent] [--stop-after-blocks N] [--corrupt-post] [--dataflash-fail]
//               [--in-loader]
//   tarnbsl-sim --help | --version
// SIGUSR1 turns every fault off, so a second run meets the same instrument, healthy again.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
    "                   [--dataflash-fail] [--in-loader]\n"
    "       tarnbsl-sim --help | --version\n"
    "Plays a simulated instrument (default: a Hydrel 4 running 2.13) on a pseudo-terminal.\n"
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

}  // namespace

int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  int type = tarn::kInstrumentHydrel4;
  int version = 213;
  int stopAfterBlocks = 0;
  bool silent = false, corruptPost = false, dataFlashFail = false, inLoader = false;
  bool lineTiming = false;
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

  // The instrument comes back from a load running the built-in image's version.
  tarn::sim::InstrumentRig rig(type, version, 214);
  if (serial) rig.instrument.values["sn"] = serial;
  rig.instrument.SetSilent(silent);
  rig.instrument.SetCorruptFirmware(corruptPost);
  rig.instrument.SetBrokenDataFlash(dataFlashFail);
  if (inLoader) rig.loader.SetState(tarn::sim::ResidentLoader::State::kConnected);
  // The blocks after the nth go unanswered, as when the cable is pulled mid-upload.
  if (stopAfterBlocks > 0) rig.loader.GoSilentAt('W', stopAfterBlocks + 1);

  tarn::sim::PtyRunner runner(&rig.Port());
  runner.SetLineTiming(lineTiming);
  if (int rc = runner.Start(); rc < 0) {
    std::fprintf(stderr, "tarnbsl-sim: cannot create a pseudo-terminal (%s)\n", std::strerror(-rc));
    return 1;
  }
  std::string path = runner.Path();
  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(path.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "tarnbsl-sim: cannot link %s (%s)\n", link.c_str(),
                   std::strerror(errno));
      return 1;
    }
    path = link;
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "tarnbsl-sim: %s %d.%02d on %s (Ctrl+C stops)\n",
               tarn::InstrumentTypeTable[type].names->displayName, version / 100, version % 100,
               runner.Path().c_str());

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGUSR1, OnHeal);
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (gHeal.exchange(false)) {
      runner.WithDevice([&rig](tarn::sim::Device&) {
        rig.instrument.Heal();
        rig.loader.Heal();
      });
      std::fprintf(stderr, "tarnbsl-sim: every fault is off\n");
    }
  }
  runner.Stop();
  if (!link.empty()) unlink(link.c_str());
  return 0;
}
