// The list of the machine's serial ports for the port box: each port with a description the user
// recognises, the maker's cable adapter and radio modem boxes named as such, busy ports and ports
// the user may not use marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_link/serial.h"

namespace tarn {

constexpr size_t kCommPortNameMax = 24;
constexpr size_t kCommPortDescriptionMax = 64;

struct CommPortEntry {
  char name[kCommPortNameMax + 1];                // what TSOpen is given: /dev/ttyUSB0
  char description[kCommPortDescriptionMax + 1];  // what the port box shows
  int32_t number;                                 // the digits of the name
  bool busy;                                      // another program holds the port
  bool noPermission;                              // the user may not use the port
};

// Where the enumeration looks; tests point these at fixture trees.
struct CommPortSources {
  std::string sysfsRoot = "/sys/class/tty";
  std::string devRoot = "/dev";
  std::string lockDir = "/run/lock";
  SerialBackend* backend = nullptr;  // busy test by an exclusive open; null: link's or default
};

// Fills entries (capacity in *count on entry, entries filled on return). Returns -10 without
// entries or count, -11 for a capacity of 0, otherwise the number of ports found (not negative).
int CommPortEnum(SerialLink& link, CommPortEntry* entries, uint32_t* count, bool findAll,
                 const CommPortSources& sources = CommPortSources());

// The description CommPortEnum gives the port at path (a link to it counts as the port), without
// a busy or permission mark; empty when the system's port information does not list that port.
// It reads that information only: no port is opened, so no other device sees its lines drop.
std::string CommPortDescribe(const std::string& path,
                             const CommPortSources& sources = CommPortSources());

}  // namespace tarn
