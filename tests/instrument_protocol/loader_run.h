// The loader half of an update, in a unit of its own: the loader engine's header and the logger
// library's both name the progress phases, so the two cannot meet in one file yet.
#pragma once

#include <string>

#include "host_link/error_log.h"
#include "instrument_protocol/instrument_types.h"

namespace tarn {
class SerialBackend;

// Connects to the resident loader through the application on port, erases and programs the
// built-in image with the identity's layout and restarts the device. Returns the first failing
// step's code, or the loader version on success; failed lists the step.
int RunLoader(SerialBackend* backend, const char* port, const InstrumentIdentity& identity,
              ErrorLog* log, std::string* failed);

}  // namespace tarn
