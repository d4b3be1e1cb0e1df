// A factory line: several simulated Hydrel 4s updated at once by one call, each on its own port
// and thread, in memory on a virtual clock of its own. One instrument's upload fails; the others
// must finish as if it were not there, and the JSON stream must tell each port's story.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/multi_update.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "sim/core/device.h"
#include "sim/core/memory_backend.h"
#include "sim/instrument/instrument_rig.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

using nlohmann::json;

// One instrument on the bench with its own line, backend and time.
struct Station {
  Station(const std::string& portName, const std::string& serial, const std::string& config,
          int version = 213)
      : port(portName), rig(15, version, 214) {
    rig.instrument.values["sn"] = serial;
    rig.instrument.values["config"] = config;
    backend.Attach(port, &line);
  }
  // The cable goes as the nth block of the upload leaves the host.
  void PullCableInTheUpload(int nth) {
    line.SetTap([this, nth, heard = std::string(), from = size_t{0},
                 seen = 0](std::string_view bytes) mutable {
      heard += bytes;
      for (size_t at; (at = heard.find("\rW", from)) != std::string::npos;) {
        from = at + 1;
        if (++seen == nth) {
          backend.PullCable(port);
          return false;
        }
      }
      return true;
    });
  }

  std::string port;
  sim::InstrumentRig rig;
  sim::LineFaults line{rig.Port()};
  sim::MemoryBackend backend;
  VirtualClock clock;
};

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> objects;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) objects.push_back(json::parse(line));
  }
  return objects;
}

class FactoryTest : public ::testing::Test {
 protected:
  FactoryTest() {
    stations.push_back(std::make_unique<Station>("ttyF1", "HS4-1001", "1111"));
    stations.push_back(std::make_unique<Station>("ttyF2", "HS4-1002", "2222"));
    stations.push_back(std::make_unique<Station>("ttyF3", "HS4-1003", "3333"));
    options.dataFolder = dir.path().string();
    options.json = true;
  }

  std::vector<PortOutcome> Run() {
    std::vector<std::string> ports;
    for (const auto& s : stations) ports.push_back(s->port);
    // Each update's thread gets its station's line and time.
    PrepareUpdate prepare = [this](AppCore& core, const std::string& port) {
      Station& station = **std::find_if(stations.begin(), stations.end(),
                                        [&](const auto& s) { return s->port == port; });
      core.Protocol().link.backend = &station.backend;
      core.Loader().backend = &station.backend;
      return std::shared_ptr<void>(std::make_shared<ScopedThreadClock>(&station.clock));
    };
    return UpdateInstruments(options, ports, lines, prepare);
  }

  std::string SettingsFile(const std::string& serial) const {
    return dir.File("Hydrel 4 SN" + serial + ".settings.txt");
  }

  test::TempDir dir;
  std::vector<std::unique_ptr<Station>> stations;
  UpdateOptions options;
  std::ostringstream out, err;
  OutputLines lines{out, err};
};

TEST_F(FactoryTest, OneFailedUploadLeavesTheOtherInstrumentsToFinishWithTheirOwnSettings) {
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& s : stations) before[s->port] = s->rig.instrument.values;
  stations[1]->PullCableInTheUpload(40);

  const std::vector<PortOutcome> outcomes = Run();

  ASSERT_EQ(outcomes.size(), 3u);
  const std::map<std::string, int> expectedExit = {{"ttyF1", 0}, {"ttyF2", 1}, {"ttyF3", 0}};
  for (size_t i = 0; i < 3; ++i) {
    const Station& s = *stations[i];
    const PortOutcome& o = outcomes[i];
    const std::string serial = before[s.port]["sn"];
    EXPECT_EQ(o.port, s.port);
    EXPECT_EQ(o.exitStatus, expectedExit.at(s.port)) << s.port << " " << o.rc;
    EXPECT_EQ(o.serial, serial);
    EXPECT_EQ(o.versionBefore, 213u);
    if (o.exitStatus == 0) {
      EXPECT_EQ(o.rc, 1);
      EXPECT_EQ(o.versionAfter, 214u);
      EXPECT_EQ(s.rig.instrument.Version(), 214);
      EXPECT_EQ(s.rig.instrument.values, before[s.port]) << s.port << " got other settings";
      EXPECT_FALSE(std::filesystem::exists(SettingsFile(serial)));
    } else {
      EXPECT_EQ(o.rc, kNoAnswer);
      EXPECT_EQ(o.versionAfter, 0u);
      // Erased, not yet written: the settings file is the instrument's only copy.
      EXPECT_TRUE(std::filesystem::exists(SettingsFile(serial)));
    }
  }
  EXPECT_EQ(
      WorstExitStatus({outcomes[0].exitStatus, outcomes[1].exitStatus, outcomes[2].exitStatus}),
      kExitFailure);

  // Every object names its port; each port has its start, its upload error and its result.
  std::map<std::string, std::vector<json>> byPort;
  for (const json& object : JsonLines(out.str())) {
    ASSERT_TRUE(object.contains("port")) << object.dump();
    byPort[object["port"]].push_back(object);
  }
  ASSERT_EQ(byPort.size(), 3u) << out.str();
  for (const auto& s : stations) {
    const std::vector<json>& events = byPort[s->port];
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "start");
    const json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["exit_status"], expectedExit.at(s->port));
    EXPECT_EQ(result["serial"], before[s->port]["sn"]);
    EXPECT_EQ(result["instrument"], "Hydrel 4");
    EXPECT_EQ(result["firmware_before"], "2.13");
    const bool failed = expectedExit.at(s->port) != 0;
    EXPECT_EQ(result["firmware_after"], failed ? json(nullptr) : json("2.14"));
    const bool toldUploadError = std::any_of(events.begin(), events.end(), [](const json& e) {
      return e["event"] == "error" && e["title"] == "Firmware Upload Error";
    });
    EXPECT_EQ(toldUploadError, failed) << s->port;
  }

  // The shared diagnostic log: whole entries only, each naming its port.
  const std::string log = test::ReadFile(dir.File("Hydrel 4 Firmware Updater.errors.txt"));
  const std::regex entry(R"(\d+ [A-Z][a-z]{2} \d{4} \d+:\d\d:\d\d - \[ttyF[123]\] [^:]+:[^]*)");
  size_t at = 0, count = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(log.substr(at, end - at), entry)) << log.substr(at, end - at);
    at = end + 2;
    ++count;
  }
  EXPECT_GT(count, 100u);
}

// The README's example of --json shows every kind of object the updater writes, field for field
// and type for type.
TEST_F(FactoryTest, TheJsonObjectsAreTheOnesTheReadmeShows) {
  constexpr std::string_view kBegin = "<!-- json example -->\n```json\n";
  const std::string readme = test::ReadFile(TARN_README_PATH);
  const size_t begin = readme.find(kBegin);
  ASSERT_NE(begin, std::string::npos) << "the README has no --json example";
  const size_t from = begin + kBegin.size();
  const size_t end = readme.find("```", from);
  std::map<std::string, json> documented;
  for (const json& object : JsonLines(readme.substr(from, end - from))) {
    ASSERT_TRUE(object.contains("event") && object.contains("port")) << object.dump();
    documented.emplace(object["event"], object);
  }

  // A run that shows a question and an error besides the usual: a newer firmware in the
  // instrument, loaded over with --yes, and one instrument whose upload fails.
  options.answerYes = true;
  stations[0] = std::make_unique<Station>("ttyF1", "HS4-1001", "1111", 215);
  stations[1]->PullCableInTheUpload(5);
  Run();
  std::set<std::string> kinds;
  for (const json& object : JsonLines(out.str())) {
    const std::string kind = object["event"];
    kinds.insert(kind);
    ASSERT_TRUE(documented.count(kind)) << "not in the README: " << object.dump();
    const json& shown = documented[kind];
    std::vector<std::string> keys, shownKeys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    for (const auto& [key, value] : shown.items()) shownKeys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::sort(shownKeys.begin(), shownKeys.end());
    ASSERT_EQ(keys, shownKeys) << kind;
    for (const auto& [key, value] : object.items()) {
      const json& example = shown[key];
      if (value.is_null() || example.is_null()) continue;  // a field that may be empty
      EXPECT_EQ(value.type_name(), std::string(example.type_name())) << kind << "." << key;
    }
  }
  for (const char* kind : {"start", "status", "progress", "question", "error", "result"})
    EXPECT_TRUE(kinds.count(kind)) << kind << " never came";
}

TEST(FactoryExitStatusTest, TheWorstOfTheInstrumentsCounts) {
  struct Case {
    std::vector<int> statuses;
    int worst;
  };
  const Case cases[] = {
      {{}, kExitOk},
      {{kExitOk, kExitOk}, kExitOk},
      {{kExitOk, kExitWithoutSettings, kExitOk}, kExitWithoutSettings},
      {{kExitWithoutSettings, kExitFailure, kExitOk}, kExitFailure},
      {{kExitFailure, kExitWithoutSettings}, kExitFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(WorstExitStatus(c.statuses), c.worst);
}

TEST(FactoryPortsTest, PortsAndOptionsThatCannotGoTogetherAreUsageErrors) {
  UpdateOptions plain;
  UpdateOptions newSerial;
  newSerial.replaceSerial = true;
  newSerial.newSerial = "HS4-9";
  UpdateOptions settingsFile;
  settingsFile.settingsFile = "/tmp/x.settings.txt";
  struct Case {
    std::vector<std::string> ports;
    const UpdateOptions& options;
    bool accepted;
  };
  const Case cases[] = {
      {{}, plain, false},
      {{"ttyUSB0"}, plain, true},
      {{"ttyUSB0", "ttyUSB1"}, plain, true},
      {{"ttyUSB0", "/dev/ttyUSB0"}, plain, false},  // one port, named twice
      {{"ttyUSB0"}, newSerial, true},
      {{"ttyUSB0", "ttyUSB1"}, newSerial, false},
      {{"ttyUSB0", "ttyUSB1"}, settingsFile, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckUpdatePorts(c.ports, c.options).empty(), c.accepted) << c.ports.size();
}

}  // namespace
}  // namespace tarn
