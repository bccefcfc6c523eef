/*
 * Reads the system's wall clock, which can jump when it is set.
 */
#include "platform/clock.h"

#include <ctime>

namespace velkor::detail {

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace velkor::detail
