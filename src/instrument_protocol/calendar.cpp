/*
 * Keeps one replaceable time source in a function-local static. CalendarNow calls it when it is
 * set and falls back to std::time otherwise.
 */
#include "instrument_protocol/calendar.h"

#include <utility>

namespace tarn {

namespace {
std::function<std::time_t()>& Source() {
  static std::function<std::time_t()> source;
  return source;
}
}  // namespace

std::time_t CalendarNow() {
  if (Source()) return Source()();
  return std::time(nullptr);
}

void SetCalendarSource(std::function<std::time_t()> source) {
  Source() = std::move(source);
}

}  // namespace tarn
