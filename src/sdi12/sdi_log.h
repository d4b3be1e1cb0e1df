// The layer's log entries: level 30 under "TarnSDI12", dropped when the channel has no log.
#pragma once

#include "sdi12/sdi_channel.h"

namespace tarn {

void SdiLog(const SdiChannel& channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tarn
