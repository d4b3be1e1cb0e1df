// The Kx1 radio module: transparent in data mode, configured through its AT command mode
// ("+++", then "ATHP", "ATDT", "ATVR", "ATWR", "ATCN" lines). Sits in front of a radio link and
// inside old loggers behind their "term" command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sim/core/device.h"

namespace tarn::sim {

class RadioModule {
 public:
  // Takes bytes from the host. In data mode they are handed to passOn; in command mode the
  // module answers them itself.
  void Receive(std::string_view bytes, Line& line,
               const std::function<void(std::string_view)>& passOn);

  bool InCommandMode() const { return commandMode_; }
  void SetRefuseCommandMode(bool on) { refuseCommandMode_ = on; }

  int32_t channel = 3;
  int32_t subChannel = 0x1F;
  std::string version = "1A2B";
  int saves = 0;  // ATWR count

 private:
  void CommandLine(const std::string& text, Line& line);

  bool commandMode_ = false;
  bool refuseCommandMode_ = false;
  std::string pending_;
};

}  // namespace tarn::sim
