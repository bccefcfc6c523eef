// Counts what keeps the module loaded: live component objects and class-factory locks.
#pragma once

namespace velkor::detail {

void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;
void LockModule(bool lock) noexcept;
long LiveObjectCount() noexcept;
// True when no object lives and no lock is held.
bool ModuleCanUnload() noexcept;

}  // namespace velkor::detail
