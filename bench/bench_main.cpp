// tarnbsl-bench: how close a Hydrel 4 update comes to the limit of its serial line, and what the
// updater costs the machine meanwhile.
//
//   tarnbsl-bench [--cli PATH | --no-cli] [--runs N] [--erase-ms N] [--write-ms N]
//                 [--command-ms N]
//
// The simulated instrument plays on a pseudo-terminal whose every byte costs 10 / baud seconds in
// each direction; its loader takes a set time per erased segment and per written block.
//
// 1. The loader phase (BSLConnect through BSLSendVectors) runs in this process over the real
//    serial driver, timed with the steady clock, and is held against its bound: the framed
//    exchanges' bytes on the wire each way, the device's own times, and the fixed pauses of the
//    loader engine. The diagnostic log stamps whole seconds only, too coarse for a 3 % target.
// 2. tarnbsl-cli runs a whole update as a child process against a fresh instrument; its CPU time
//    and peak memory come from wait4(), and its loader phase is read back from its log as a check
//    that the program takes as long as the engine alone.
//
// Exit status: 0 when every target is met, 1 when one is missed, 2 when a run fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "host_link/error_log.h"
#include "host_link/serial.h"
#include "host_link/timing.h"
#include "instrument_protocol/instrument_types.h"
#include "loader/host_bsl.h"
#include "sim/core/pty_runner.h"
#include "sim/instrument/instrument_rig.h"
#include "wire_meter.h"

#ifndef TARNBSL_CLI_PATH
#define TARNBSL_CLI_PATH ""
#endif

namespace tarn::bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLoaderTries = 3;

// The calibration of the pseudo-terminal: a whole "W" frame, answered at once.
constexpr size_t kFloorFrameBytes = 519;
constexpr int kFloorExchanges = 500;

// Targets.
constexpr double kLoaderPhaseMaxRatio = 1.03;
constexpr double kCpuMaxShare = 0.02;
constexpr double kPeakMemoryMaxMB = 30.0;

struct Options {
  std::string cli = TARNBSL_CLI_PATH;
  DeviceTimes times;
  // The loader phase is run this often and the quickest run is judged: other
  // builds on a shared machine only ever make a run slower.
  uint32_t runs = 1;
};

struct LoaderRun {
  int rc = 0;
  const char* failedStep = nullptr;
  double seconds = 0;
  double cpuSeconds = 0;
  Traffic framed;
  Traffic handover;
  int badFrames = 0;
};

LoaderRun RunLoaderPhase(const Options& options, const fs::path& work) {
  LoaderRun run;
  Bench bench(options.times);
  if (int rc = bench.runner.Start(); rc < 0) {
    run.rc = rc;
    run.failedStep = "pseudo-terminal";
    return run;
  }
  InstrumentIdentity identity{};
  SetIdentity(kInstrumentHydrel4, kVersionAfterUpdate, &identity);
  const bool extended = identity.extendedAddressing;

  // As in the updater: logging at its usual level and a progress hook on every report.
  ErrorLog log((work / "engine.errors.txt").c_str(), kLogVerbose, true);
  HostBSL engine(&log);
  engine.progress = [](uint32_t, uint32_t, int, char) { return true; };

  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  const auto start = std::chrono::steady_clock::now();
  struct Step {
    const char* name;
    std::function<int()> op;
  };
  const Step steps[] = {
      {"BSLConnect",
       [&] {
         return BSLConnect(engine, bench.runner.Path().c_str(),
                           static_cast<int32_t>(identity.loaderBaud), true, kLoaderTries);
       }},
      {"BSLEraseINFO",
       [&] {
         return BSLEraseINFO(engine, identity.infoStart, identity.infoSegments,
                             identity.infoSegmentSize, extended);
       }},
      {"BSLEraseFlash",
       [&] { return BSLEraseFlash(engine, identity.flashStart, identity.flashEnd, extended); }},
      {"BSLSendFirmware", [&] { return BSLSendFirmware(engine, extended); }},
      {"BSLSendVectors", [&] { return BSLSendVectors(engine); }},
  };
  for (const Step& step : steps) {
    if ((run.rc = step.op()) < 0) {
      run.failedStep = step.name;
      break;
    }
  }
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  getrusage(RUSAGE_THREAD, &after);
  run.cpuSeconds = CpuSeconds(after) - CpuSeconds(before);
  BSLDisconnect(engine);
  bench.runner.Stop();
  run.framed = bench.meter.Framed();
  run.handover = bench.meter.Handover();
  run.badFrames = bench.rig.loader.BadFrames();
  return run;
}

// Answers every CR at once with "+" and CR, as a loader that needs no time would.
class InstantLoader : public sim::Device {
 public:
  void OnReceive(std::string_view bytes, sim::Line& line) override {
    for (char c : bytes) {
      if (c == '\r') line.Send("+\r", 0);
    }
  }
  int32_t DeviceBaud() const override { return kFloorBaud; }
  static constexpr int32_t kFloorBaud = 57600;
};

// The pseudo-terminal's own cost of one exchange: the thread wake-ups and the kernel's hand-over
// of the bytes in both directions, with no line time and no device time. The simulator adds this
// to every exchange; the updater cannot do better on a pseudo-terminal.
double PtyFloorMs(size_t frameBytes, int exchanges) {
  InstantLoader device;
  sim::PtyRunner runner(&device);
  if (runner.Start() < 0) return -1;
  SerialLink link;
  if (TSOpen(link, runner.Path().c_str(), InstantLoader::kFloorBaud) < 0) return -1;
  std::string frame(frameBytes - 1, 'F');
  frame += '\r';
  char reply[32];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < exchanges; ++i) {
    size_t count = 0;
    TSFlush(link, FlushMode::kDiscardInput);
    TSWrite(link, frame.data(), frame.size(), &count);
    if (TSWait(link, 1000, '\r') <= 0) return -1;
    TSRead(link, reply, 20, &count);
  }
  const double ms = 1000.0 * Seconds(std::chrono::steady_clock::now() - start) / exchanges;
  TSClose(link);
  runner.Stop();
  return ms;
}

struct CliRun {
  int status = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double peakMB = 0;
  int loaderPhaseLogSeconds = -1;
  fs::path output;
  fs::path log;
};

// Seconds of the day from a log line's "H:MM:SS"; -1 when the line has none.
int LogSecondOfDay(const std::string& line) {
  int h = 0, m = 0, s = 0;
  const size_t dash = line.find(" - ");
  if (dash == std::string::npos) return -1;
  const size_t space = line.rfind(' ', dash - 1);
  if (space == std::string::npos ||
      std::sscanf(line.c_str() + space + 1, "%d:%d:%d", &h, &m, &s) != 3)
    return -1;
  return h * 3600 + m * 60 + s;
}

// From the loader's opening of the port to "BSLSendVectors successful", in whole seconds.
int LoaderPhaseFromLog(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t connected = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("BSLConnect connected to device") != std::string::npos) connected = i;
  }
  if (connected == lines.size()) return -1;
  int from = -1, to = -1;
  for (size_t i = connected; i-- > 0;) {
    if (lines[i].find("TSOpen successfully opened") != std::string::npos) {
      from = LogSecondOfDay(lines[i]);
      break;
    }
  }
  for (size_t i = connected; i < lines.size(); ++i) {
    if (lines[i].find("BSLSendVectors successful") != std::string::npos) {
      to = LogSecondOfDay(lines[i]);
      break;
    }
  }
  if (from < 0 || to < 0) return -1;
  return to >= from ? to - from : to + 86400 - from;
}

CliRun RunCli(const Options& options, const fs::path& work) {
  CliRun run;
  Bench bench(options.times);
  if (bench.runner.Start() < 0) return run;
  const fs::path data = work / "cli-data";
  run.output = work / "cli-output.txt";
  run.log = data / "Hydrel 4 Firmware Updater.errors.txt";
  const std::string port = bench.runner.Path();

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execl(options.cli.c_str(), options.cli.c_str(), "update", "--port", port.c_str(), "--data-dir",
          data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wallSeconds = Seconds(std::chrono::steady_clock::now() - start);
  bench.runner.Stop();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cpuSeconds = CpuSeconds(usage);
  run.peakMB = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  run.loaderPhaseLogSeconds = LoaderPhaseFromLog(run.log);
  return run;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](uint32_t* out) {
      if (!value) return false;
      *out = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      ++i;
      return true;
    };
    if (arg == "--cli" && value) {
      options->cli = value;
      ++i;
    } else if (arg == "--no-cli") {
      options->cli.clear();
    } else if (arg == "--erase-ms") {
      if (!number(&options->times.eraseMs)) return false;
    } else if (arg == "--write-ms") {
      if (!number(&options->times.writeMs)) return false;
    } else if (arg == "--runs") {
      if (!number(&options->runs) || options->runs == 0) return false;
    } else if (arg == "--command-ms") {
      if (!number(&options->times.commandMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace tarn::bench

int main(int argc, char** argv) {
  using namespace tarn::bench;
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tarnbsl-bench [--cli PATH | --no-cli] [--runs N] [--erase-ms N] "
                 "[--write-ms N] [--command-ms N]\n");
    return 2;
  }
  const fs::path work = MakeWorkFolder("tarnbsl-bench");
  if (work.empty()) return 2;

  tarn::InstrumentIdentity identity{};
  tarn::SetIdentity(tarn::kInstrumentHydrel4, kVersionAfterUpdate, &identity);
  std::printf("TarnBSL benchmark: a Hydrel 4 updated from %d.%02d to %d.%02d, loader at %u baud\n",
              kInstrumentVersion / 100, kInstrumentVersion % 100, kVersionAfterUpdate / 100,
              kVersionAfterUpdate % 100, identity.loaderBaud);
  std::printf(
      "Simulated line: every byte 10/baud s each way on a pseudo-terminal; the device\n"
      "takes %u ms per erased segment, %u ms per written block, %u ms for other answers.\n"
      "Work folder: %s\n\n",
      options.times.eraseMs, options.times.writeMs, options.times.commandMs, work.c_str());
  std::fflush(stdout);

  bool allMet = true;
  std::vector<double> ratios;
  LoaderRun loader;
  for (uint32_t i = 0; i < options.runs; ++i) {
    LoaderRun run = RunLoaderPhase(options, work);
    if (run.failedStep) {
      loader = run;
      break;
    }
    ratios.push_back(run.seconds);
    if (i == 0 || run.seconds < loader.seconds) loader = run;
  }
  std::printf(
      "Loader phase, BSLConnect through BSLSendVectors (in this process, real serial\n"
      "driver, steady clock; the log's whole-second stamps are too coarse for 3 %%):\n");
  if (loader.failedStep) {
    std::printf("  %s failed (%d); see %s\n", loader.failedStep, loader.rc,
                (work / "engine.errors.txt").c_str());
    return 2;
  }
  const double bound = loader.framed.wireSeconds + loader.framed.deviceSeconds + kPauseSeconds;
  const double ratio = loader.seconds / bound;
  if (ratios.size() > 1) {
    std::printf("  runs (measured/bound)  ");
    for (double seconds : ratios) std::printf(" %.4f", seconds / bound);
    std::printf("; the quickest is shown\n");
  }
  const bool loaderMet = ratio <= kLoaderPhaseMaxRatio && loader.badFrames == 0;
  allMet = allMet && loaderMet;
  std::printf("  framed exchanges        %8llu  (%llu bytes to the device, %llu back)\n",
              static_cast<unsigned long long>(loader.framed.answers),
              static_cast<unsigned long long>(loader.framed.bytesToDevice),
              static_cast<unsigned long long>(loader.framed.bytesToHost));
  std::printf("  bytes on the wire       %8.3f s\n", loader.framed.wireSeconds);
  std::printf("  device times            %8.3f s\n", loader.framed.deviceSeconds);
  std::printf("  fixed pauses            %8.3f s  (hand-over: %llu + %llu bytes inside them)\n",
              kPauseSeconds, static_cast<unsigned long long>(loader.handover.bytesToDevice),
              static_cast<unsigned long long>(loader.handover.bytesToHost));
  std::printf("  bound                   %8.3f s\n", bound);
  std::printf("  measured                %8.3f s  (%.2f ms over the bound per exchange)\n",
              loader.seconds,
              1000.0 * (loader.seconds - bound) / static_cast<double>(loader.framed.answers));
  std::printf("  updater thread CPU      %8.3f s\n", loader.cpuSeconds);
  if (loader.badFrames) std::printf("  the loader saw %d bad frames\n", loader.badFrames);
  std::printf("  ratio measured/bound    %8.4f  target <= %.2f: %s\n", ratio, kLoaderPhaseMaxRatio,
              Verdict(loaderMet));
  const double floorMs = PtyFloorMs(kFloorFrameBytes, kFloorExchanges);
  if (floorMs > 0) {
    std::printf(
        "  pseudo-terminal floor   %8.3f ms per exchange without line or device time,\n"
        "                          i.e. %.3f s of the measured time is the simulator's\n",
        floorMs, floorMs * static_cast<double>(loader.framed.answers) / 1000.0);
  }
  std::printf("\n");
  std::fflush(stdout);

  if (options.cli.empty()) {
    std::printf("tarnbsl-cli run skipped.\n");
    return allMet ? 0 : 1;
  }
  std::printf("Whole update with tarnbsl-cli as a child process (rusage from wait4):\n");
  std::fflush(stdout);
  const CliRun cli = RunCli(options, work);
  if (cli.status != 0) {
    std::printf("  tarnbsl-cli failed (status %d); see %s\n", cli.status, cli.output.c_str());
    return 2;
  }
  const double cpuShare = cli.cpuSeconds / cli.wallSeconds;
  const bool cpuMet = cpuShare < kCpuMaxShare;
  const bool memoryMet = cli.peakMB < kPeakMemoryMaxMB;
  allMet = allMet && cpuMet && memoryMet;
  std::printf("  wall time               %8.3f s  (the instrument's restart alone is %.0f s)\n",
              cli.wallSeconds, identity.rebootWaitMs / 1000.0);
  std::printf("  CPU time, user + system %8.3f s\n", cli.cpuSeconds);
  std::printf("  ratio CPU/wall          %8.4f  target < %.2f: %s\n", cpuShare, kCpuMaxShare,
              Verdict(cpuMet));
  std::printf("  peak memory (maxrss)    %8.1f MB  target < %.0f MB: %s\n", cli.peakMB,
              kPeakMemoryMaxMB, Verdict(memoryMet));
  if (cli.loaderPhaseLogSeconds >= 0) {
    std::printf("  loader phase in its log %8d s  (whole-second stamps; in-process %.1f s)\n",
                cli.loaderPhaseLogSeconds, loader.seconds);
  }
  std::printf("\n%s\n", allMet ? "Every target met." : "Some targets missed.");
  return allMet ? 0 : 1;
}
