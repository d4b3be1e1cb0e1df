/*
 * Runs the loader half of an update through HostBSL: it connects at the identity's loader baud,
 * erases information memory and then flash, sends firmware and vectors, and disconnects. The first
 * step that returns zero or less stops the run, names itself in failed and passes its own code
 * back.
 */
#include "loader_run.h"

#include "loader/host_bsl.h"

namespace tarn {

int RunLoader(SerialBackend* backend, const char* port, const InstrumentIdentity& identity,
              ErrorLog* log, std::string* failed) {
  HostBSL bsl(log);
  bsl.backend = backend;
  int version = BSLConnect(bsl, port, static_cast<int32_t>(identity.loaderBaud), false, 3);
  // The comma expression stores the step's name and then returns that step's own code.
  if (version <= 0) return *failed = "connect", version;
  int r = BSLEraseINFO(bsl, identity.infoStart, identity.infoSegments, identity.infoSegmentSize,
                       identity.extendedAddressing);
  if (r <= 0) return *failed = "info erase", r;
  r = BSLEraseFlash(bsl, identity.flashStart, identity.flashEnd, identity.extendedAddressing);
  if (r <= 0) return *failed = "flash erase", r;
  r = BSLSendFirmware(bsl, identity.extendedAddressing);
  if (r <= 0) return *failed = "firmware", r;
  r = BSLSendVectors(bsl);
  if (r <= 0) return *failed = "vectors", r;
  BSLDisconnect(bsl);
  return version;
}

}  // namespace tarn
