// What every program prints for --version: its name, the project's version and the label of the
// firmware built into it, so a support call can tell which firmware a given build carries.
#pragma once

#include <string>

#include "loader/builtin_image.h"

namespace tarn {

inline std::string ProgramVersion(const char* program) {
  const char* label = BuiltInImage().label;
  size_t length = 0;
  while (length < kBuiltInLabelBytes && label[length] != '\0') ++length;
  return std::string(program) + " " + TARN_VERSION_STRING + " (built-in firmware " +
         std::string(label, length) + ")";
}

}  // namespace tarn
