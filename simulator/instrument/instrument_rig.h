// A simulated instrument as it stands on the bench: its application firmware with the resident
// loader behind it, the loader set up as the instrument type's row says (rate, information
// segments). The update sequence, tarnbsl-sim and the benchmark all use it.
#pragma once

#include "sim/instrument/sim_instrument.h"
#include "sim/loader/resident_loader.h"

namespace tarn::sim {

class InstrumentRig {
 public:
  // version in hundredths; the instrument comes back from a firmware load at versionAfterUpdate.
  InstrumentRig(int type, int version, int versionAfterUpdate);
  InstrumentRig(const InstrumentRig&) = delete;
  InstrumentRig& operator=(const InstrumentRig&) = delete;

  // Plug this into a line.
  Device& Port() { return instrument; }

  SimInstrument instrument;
  ResidentLoader loader;
};

}  // namespace tarn::sim
