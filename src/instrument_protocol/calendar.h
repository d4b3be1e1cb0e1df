// The calendar time the instrument protocol sets clocks from, replaceable so that tests can run at
// a chosen moment.
#pragma once

#include <ctime>
#include <functional>

namespace tarn {

// Seconds since 1970 UTC, or (time_t)-1 when the system cannot give the time.
std::time_t CalendarNow();
// A null source restores the system's clock.
void SetCalendarSource(std::function<std::time_t()> source);

}  // namespace tarn
