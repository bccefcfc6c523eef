/*
 * Two atomic counters, changed without a mutex, decide whether the module may unload: both must
 * read zero.
 */
#include "automation/module_lifetime.h"

#include <atomic>

namespace velkor::detail {
namespace {

std::atomic<long> gLiveObjects{0};
std::atomic<long> gLocks{0};

}  // namespace

void ObjectCreated() noexcept { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }
void ObjectDestroyed() noexcept { gLiveObjects.fetch_sub(1, std::memory_order_acq_rel); }

void LockModule(bool lock) noexcept {
  if (lock) {
    gLocks.fetch_add(1, std::memory_order_relaxed);
  } else {
    // An unlock without a lock must not leave the count negative for ever.
    long current = gLocks.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the test against zero runs again on the fresh value:
    // with one lock held and two unlocks racing, the loser sees 0 and stops.
    while (current > 0 &&
           !gLocks.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
  }
}

long LiveObjectCount() noexcept { return gLiveObjects.load(std::memory_order_acquire); }

bool ModuleCanUnload() noexcept {
  return gLiveObjects.load(std::memory_order_acquire) == 0 &&
         gLocks.load(std::memory_order_acquire) == 0;
}

}  // namespace velkor::detail
