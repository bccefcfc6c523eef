#include "hosting/class_table.h"

#include <velkorftp/guids.h>

#include "client/dirir_factory.h"

namespace velkor::detail {
namespace {

const ClassEntry kClasses[] = {
    {&CLSID_DIRIR, &CreateDIRIR},
    {&CLSID_DIRIRProxy, nullptr},
    {&CLSID_DIRIRSiteToSite, nullptr},
};

}  // namespace

std::span<const ClassEntry> Classes() noexcept { return kClasses; }

const ClassEntry* FindClass(const CLSID& clsid) noexcept {
  for (const ClassEntry& entry : kClasses) {
    if (*entry.clsid == clsid) return &entry;
  }
  return nullptr;
}

}  // namespace velkor::detail
