// What the firmware file targets share: the checks on what a reader made of the fuzzer's bytes,
// and the same bytes read as a file through the loader engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/firmware_image.h"

namespace tarn::fuzz {

// Aborts, naming what, when condition is false.
void Require(bool condition, const char* what);

// A parsed image is sent to the device as it stands: it must be well-formed segment text that
// holds no word of the loader's area or of the vector table and sets the reset vector.
void CheckImageContent(const ImageContent& content);

// The same bytes as a file whose name ends in extension (".txt", ".hex") through BSLLoadTIFile,
// into an engine that keeps the image of the inputs before: it must give parsed, take exactly
// content when that is 1 and keep the image it had otherwise.
void CheckEngineLoad(const uint8_t* data, size_t size, const char* extension, int parsed,
                     const ImageContent& content);

}  // namespace tarn::fuzz
