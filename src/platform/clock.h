// Wall-clock time in whole seconds, for the response timer.
#pragma once

#include <cstdint>

namespace velkor::detail {

int64_t WallClockSeconds();

}  // namespace velkor::detail
