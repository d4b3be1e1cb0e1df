/*
 * Builds the bench rig from the type's identity row: the loader gets its rate and any information
 * segment size, and is linked so its restart reboots the instrument.
 */
#include "sim/instrument/instrument_rig.h"

#include "instrument_protocol/instrument_types.h"

namespace tarn::sim {

InstrumentRig::InstrumentRig(int type, int version, int versionAfterUpdate)
    : instrument(type, version) {
  InstrumentIdentity identity{};
  SetIdentity(type, static_cast<uint32_t>(version), &identity);
  loader.SetLoaderBaud(static_cast<int32_t>(identity.loaderBaud));
  if (identity.infoSegmentSize) loader.SetInfoSegmentBytes(identity.infoSegmentSize);
  instrument.SetVersionAfterUpdate(versionAfterUpdate);
  instrument.AttachLoader(&loader);
}

}  // namespace tarn::sim
