// The engine's log entries, all under the tag "TarnBSL"; skipped when the engine has no log.
#pragma once

#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "loader/host_bsl.h"

namespace tarn {

void EngineLog(HostBSL& link, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Milliseconds since start on the wrapping tick.
inline uint32_t ElapsedMs(uint32_t start) {
  return MsTick() - start;
}

}  // namespace tarn
