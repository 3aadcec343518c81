#include "lib/qel/qel_modules.h"

#include <cstdint>

#include "lib/base/kx_module.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qel_hooks.h"

void QelProvideInstallServices();

namespace {

// The generator takes 32-bit counts; a larger draw goes in parts.
bool TransportRandom(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const DWORD part = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
    if (!PrngGetBytes(out, part)) return false;
    out += part;
    count -= part;
  }
  return true;
}

}  // namespace

void QelRegisterModules() {
  QelCryptoRegisterModules();
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, QelConfigEnsure, QelConfigReset);
  QelProvideInstallServices();
  QelSetRandomSource(TransportRandom);
  QelSetConfigRoutines(QelConfigGet, QelConfigSet);
}
