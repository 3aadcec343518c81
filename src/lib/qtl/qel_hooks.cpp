#include "lib/qtl/qel_hooks.h"

#include <cstring>

#include <atomic>

namespace {
std::atomic<QelRandomSource> g_randomSource{nullptr};
std::atomic<QelConfigGetRoutine> g_configGet{nullptr};
std::atomic<QelConfigSetRoutine> g_configSet{nullptr};
// Set while the transport is not running its threads (at registration), read by them after.
QelKeyExchangeHooks g_hooks;
}  // namespace

void QelSetKeyExchangeHooks(const QelKeyExchangeHooks* hooks) { g_hooks = hooks ? *hooks : QelKeyExchangeHooks{}; }

void QelSetRandomSource(QelRandomSource source) { g_randomSource.store(source); }

bool PrngGetBytes(int, void* buffer, std::size_t count) {
  const QelRandomSource source = g_randomSource.load();
  return source != nullptr && source(buffer, count);
}

void QelNoteQ2Result(QtlPort* port, QtlDcb* block) {
  if (g_hooks.noteQ2Result) g_hooks.noteQ2Result(port, block);
}

BYTE QelQ2RecordHook(QtlDcb* block) {
  return g_hooks.recordHook ? g_hooks.recordHook(block) : static_cast<BYTE>(kQelRecordGoOn);
}

void QelQ2BindingRelease(void* binding) {
  if (g_hooks.bindingRelease) g_hooks.bindingRelease(binding);
}

BYTE QelQ2BindingStatus(QtlPort* port, void* buffer, WORD length) {
  if (g_hooks.bindingStatus) return g_hooks.bindingStatus(port, buffer, length);
  if (!buffer) return kQelBindingNoRecord;
  if (length < kQelStatusSize || !port) return kQelBindingNoConnection;
  // An unbound port has nothing more to learn: its status is final.
  std::memset(buffer, 0, kQelStatusSize);
  return kQelBindingFinal;
}

WORD QelHandleStatus(DWORD handle, void* buffer) {
  if (g_hooks.handleStatus) return g_hooks.handleStatus(handle, buffer);
  if (buffer) std::memset(buffer, 0, kQelStatusSize);
  return kQelUnknownHandle;
}

WORD QelKeyClientGetKey(WORD keyBits, DWORD handle) {
  return g_hooks.keyClientGetKey ? g_hooks.keyClientGetKey(keyBits, handle) : kQelUnknownHandle;
}

void QelSetConfigRoutines(QelConfigGetRoutine get, QelConfigSetRoutine set) {
  g_configGet.store(get);
  g_configSet.store(set);
}

bool QELConfigGet(void* buffer, WORD length) {
  const QelConfigGetRoutine get = g_configGet.load();
  return get != nullptr && get(buffer, length);
}

bool QELConfigSet(const void* buffer, WORD length) {
  const QelConfigSetRoutine set = g_configSet.load();
  return set != nullptr && set(buffer, length);
}
