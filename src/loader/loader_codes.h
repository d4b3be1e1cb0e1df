// Result codes of the loader engine. The shared codes live in host_link/result_codes.h.
#pragma once

namespace tarn {

// The file is larger than any firmware file can be; it is not read.
constexpr int kFirmwareFileTooLarge = -103;

}  // namespace tarn
