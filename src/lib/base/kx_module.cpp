#include "lib/base/kx_module.h"

#include <array>

#include "lib/base/os_lock.h"

namespace {

struct ModuleEntry {
  KxModuleStart start = nullptr;
  KxModuleTerm term = nullptr;
};

std::array<ModuleEntry, kKxModuleCount> g_modules;

}  // namespace

void KxModuleSetEntry(KxModuleSlot slot, KxModuleStart start, KxModuleTerm term) {
  const auto index = static_cast<std::size_t>(slot);
  if (index < g_modules.size()) g_modules[index] = {start, term};
}

bool KxModuleInitAll() {
  for (const ModuleEntry& entry : g_modules) {
    if (entry.start && !entry.start()) {
      KxModuleTermAll();
      return false;
    }
  }
  return true;
}

void KxModuleTermAll() {
  for (auto entry = g_modules.rbegin(); entry != g_modules.rend(); ++entry) {
    if (entry->term) entry->term();
  }
  OsSleep(200);
}

void KxWipeBuffer(void* buffer, std::size_t length) {
  if (!buffer) return;
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = 0x5A;
}
