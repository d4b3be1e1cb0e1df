// The stand-in firmware for the Hydrel 4 that the updater carries. The device code itself is not
// part of this project; this generator produces a deterministic image with the layout of the
// real one (the program below the loader area, a version word at 0xFE00, the extended program
// area, the words below the vector table, and a full vector table) so that the build, the
// integrity check and the simulated loader have a complete image to work with.
#pragma once

#include <string>

namespace tarn::firmware {

// The image as a TI-Text file ("HS4 2-14.txt").
std::string GenerateHS4TIText();

}  // namespace tarn::firmware
