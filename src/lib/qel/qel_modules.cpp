#include "lib/qel/qel_modules.h"

#include <cstdint>

#include "lib/base/kx_module.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_binding.h"
#include "lib/qel/qel_client.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_kill.h"
#include "lib/qel/qel_pool.h"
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

bool PoolReady() { return true; }

}  // namespace

void QelRegisterModules() {
  QelCryptoRegisterModules();
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, QelConfigEnsure, QelConfigReset);
  // The pool starts between the scheduler and the generator's second part and is torn down
  // before either stops.
  KxModuleSetEntry(KxModuleSlot::ParameterGenerationPool, QelPoolInit, nullptr);
  KxModuleSetEntry(KxModuleSlot::ParameterPool, PoolReady, QelPoolTeardown);
  // Then the client, the handle table with the stream cipher, and the server.
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange2, QelClientModuleStart, QelClientModuleStop);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange3, QelHandlesModuleStart, QelHandlesModuleStop);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, QelServerModuleStart, QelServerModuleStop);
  QelProvideInstallServices();
  QelSetRandomSource(TransportRandom);
  QelSetConfigRoutines(QelConfigGet, QelConfigSet);
  // Offers finish with the kill message of their family prepared.
  QelSetPrepareKillRoutine(QelPrepareKill);
  QelKeyExchangeHooks hooks;
  QelBindingFillHooks(&hooks);
  hooks.keyClientGetKey = QelTransportKeyClient;
  hooks.handleStatus = QelClientHandleStatus;
  QelSetKeyExchangeHooks(&hooks);
}
