// tarnbsl-bench-factory: a factory bench of simulated Hydrel 4s updated by one tarnbsl-cli at
// once, and then the same instruments one after the other, to show what updating at once gains.
//
//   tarnbsl-bench-factory [--cli PATH] [--count N] [--no-sequential]
//
// Every instrument plays on a pseudo-terminal of its own that charges each byte 10 / baud
// seconds each way, as tarnbsl-bench's single instrument does. tarnbsl-cli runs with --json; the
// loader phase of each instrument runs from its "Starting the firmware loader..." object to the
// last framed command its loader received, and is held against that instrument's own bound (its
// bytes on the wire, its device times and the engine's fixed pauses). CPU time and peak memory of
// tarnbsl-cli come from wait4().
//
// Exit status: 0 when every target is met, 1 when one is missed, 2 when a run fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_rig.h"

#ifndef TARNBSL_CLI_PATH
#define TARNBSL_CLI_PATH ""
#endif

namespace tarn::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kLoaderPhaseMaxRatio = 1.03;
constexpr double kCpuMaxShare = 0.05;
constexpr double kPeakMemoryMaxMB = 60.0;
constexpr int kDefaultCount = 8;
constexpr char kLoaderStatus[] = "Starting the firmware loader...";

struct Options {
  std::string cli = TARNBSL_CLI_PATH;
  int count = kDefaultCount;
  bool sequential = true;
};

struct Instrument {
  std::unique_ptr<Bench> bench;
  Clock::time_point loaderStart{};
  int exitStatus = -1;
  double loaderSeconds = 0;
  double boundSeconds = 0;
};

struct CliRun {
  int status = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double peakMB = 0;
};

// Runs tarnbsl-cli on the instruments given and notes when each one's loader phase began, from
// its JSON objects as they arrive.
CliRun RunCli(const Options& options, const fs::path& data, std::vector<Instrument*> instruments) {
  CliRun run;
  std::vector<std::string> args = {options.cli, "update", "--json", "--data-dir", data.string()};
  std::map<std::string, Instrument*> byPort;
  for (Instrument* i : instruments) {
    args.push_back("--port");
    args.push_back(i->bench->runner.Path());
    byPort[i->bench->runner.Path()] = i;
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(options.cli.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return run;
  }
  FILE* in = fdopen(pipeFds[0], "r");
  char* line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, in) > 0) {
    const auto now = Clock::now();
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.contains("port")) continue;
    auto it = byPort.find(object["port"].get<std::string>());
    if (it == byPort.end()) continue;
    if (object["event"] == "status" && object["text"] == kLoaderStatus)
      it->second->loaderStart = now;
    if (object["event"] == "result") it->second->exitStatus = object["exit_status"].get<int>();
  }
  free(line);
  fclose(in);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wallSeconds = Seconds(Clock::now() - start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cpuSeconds = CpuSeconds(usage);
  run.peakMB = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  return run;
}

// Fresh instruments on their pseudo-terminals; false when one cannot be had.
bool StartInstruments(int count, std::vector<Instrument>* instruments) {
  instruments->clear();
  for (int i = 0; i < count; ++i) {
    Instrument& one = instruments->emplace_back();
    one.bench = std::make_unique<Bench>(DeviceTimes{});
    one.bench->rig.instrument.values["sn"] = "HS4-" + std::to_string(1001 + i);
    if (one.bench->runner.Start() < 0) return false;
  }
  return true;
}

// Stops the instruments and works out each one's loader phase and bound.
void Measure(std::vector<Instrument>& instruments) {
  for (Instrument& one : instruments) {
    one.bench->runner.Stop();
    one.boundSeconds = one.bench->LoaderBoundSeconds();
    if (one.loaderStart != Clock::time_point{})
      one.loaderSeconds = Seconds(one.bench->meter.LastFramed() - one.loaderStart);
  }
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--cli" && value) {
      options->cli = value;
      ++i;
    } else if (arg == "--count" && value) {
      options->count = std::atoi(value);
      ++i;
      if (options->count < 1 || options->count > 64) return false;
    } else if (arg == "--no-sequential") {
      options->sequential = false;
    } else {
      return false;
    }
  }
  return !options->cli.empty();
}

}  // namespace
}  // namespace tarn::bench

int main(int argc, char** argv) {
  using namespace tarn::bench;
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tarnbsl-bench-factory [--cli PATH] [--count N] [--no-sequential]\n");
    return 2;
  }
  const fs::path work = MakeWorkFolder("tarnbsl-factory");
  if (work.empty()) return 2;
  tarn::InstrumentIdentity identity{};
  tarn::SetIdentity(tarn::kInstrumentHydrel4, kVersionAfterUpdate, &identity);
  std::printf(
      "TarnBSL factory benchmark: %d simulated Hydrel 4s, loader at %u baud, every byte 10/baud s\n"
      "each way on its own pseudo-terminal. Work folder: %s\n\n",
      options.count, identity.loaderBaud, work.c_str());
  std::fflush(stdout);

  // At once.
  std::vector<Instrument> together;
  if (!StartInstruments(options.count, &together)) {
    std::printf("cannot create the pseudo-terminals\n");
    return 2;
  }
  std::vector<Instrument*> all;
  for (Instrument& one : together) all.push_back(&one);
  std::printf("All %d at once, one tarnbsl-cli --json with a --port for each:\n", options.count);
  std::fflush(stdout);
  const CliRun at = RunCli(options, work / "at-once", all);
  Measure(together);
  bool allMet = true;
  bool failed = at.status != 0;
  std::printf("  %-12s %6s %10s %10s %8s\n", "instrument", "exit", "loader s", "bound s", "ratio");
  double worstRatio = 0;
  auto first = together.front().loaderStart;
  auto last = together.front().bench->meter.LastFramed();
  for (const Instrument& one : together) {
    const double ratio = one.boundSeconds > 0 ? one.loaderSeconds / one.boundSeconds : 0;
    worstRatio = std::max(worstRatio, ratio);
    failed = failed || one.exitStatus != 0 || one.loaderSeconds <= 0;
    first = std::min(first, one.loaderStart);
    last = std::max(last, one.bench->meter.LastFramed());
    std::printf("  %-12s %6d %10.3f %10.3f %8.4f\n", one.bench->rig.instrument.values["sn"].c_str(),
                one.exitStatus, one.loaderSeconds, one.boundSeconds, ratio);
  }
  if (failed) {
    std::printf("  a run failed (tarnbsl-cli exit status %d); see %s\n", at.status,
                (work / "at-once").c_str());
    return 2;
  }
  const double loaderSpan = Seconds(last - first);
  const bool ratioMet = worstRatio <= kLoaderPhaseMaxRatio;
  const double cpuShare = at.cpuSeconds / at.wallSeconds;
  const bool cpuMet = cpuShare < kCpuMaxShare;
  const bool memoryMet = at.peakMB < kPeakMemoryMaxMB;
  allMet = ratioMet && cpuMet && memoryMet;
  std::printf("  worst loader ratio      %8.4f  target <= %.2f: %s\n", worstRatio,
              kLoaderPhaseMaxRatio, Verdict(ratioMet));
  std::printf("  wall time               %8.3f s  (loader phases spanned %.3f s)\n", at.wallSeconds,
              loaderSpan);
  std::printf("  CPU time, user + system %8.3f s\n", at.cpuSeconds);
  std::printf("  ratio CPU/wall          %8.4f  target < %.2f: %s\n", cpuShare, kCpuMaxShare,
              Verdict(cpuMet));
  std::printf("  peak memory (maxrss)    %8.1f MB  target < %.0f MB: %s\n\n", at.peakMB,
              kPeakMemoryMaxMB, Verdict(memoryMet));
  std::fflush(stdout);

  if (options.sequential) {
    std::printf("The same %d one after the other, one tarnbsl-cli each:\n", options.count);
    std::fflush(stdout);
    double wall = 0, loaderSum = 0, cpu = 0;
    for (int i = 0; i < options.count; ++i) {
      std::vector<Instrument> one;
      if (!StartInstruments(1, &one)) return 2;
      one[0].bench->rig.instrument.values["sn"] = "HS4-" + std::to_string(2001 + i);
      const CliRun run = RunCli(options, work / ("one-" + std::to_string(i)), {&one[0]});
      Measure(one);
      if (run.status != 0 || one[0].loaderSeconds <= 0) {
        std::printf("  run %d failed (exit status %d)\n", i + 1, run.status);
        return 2;
      }
      wall += run.wallSeconds;
      cpu += run.cpuSeconds;
      loaderSum += one[0].loaderSeconds;
      std::printf("  %d: loader %.3f s (ratio %.4f), whole update %.3f s\n", i + 1,
                  one[0].loaderSeconds, one[0].loaderSeconds / one[0].boundSeconds,
                  run.wallSeconds);
      std::fflush(stdout);
    }
    std::printf("  wall time               %8.3f s  (loader phases %.3f s)\n", wall, loaderSum);
    std::printf("  speed-up at once        %8.2fx whole updates, %.2fx loader phases\n",
                wall / at.wallSeconds, loaderSum / loaderSpan);
  }
  std::printf("\n%s\n", allMet ? "Every target met." : "Some targets missed.");
  return allMet ? 0 : 1;
}
