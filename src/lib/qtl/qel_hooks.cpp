#include "lib/qtl/qel_hooks.h"

#include <cstring>

#include <atomic>

namespace {
std::atomic<QelRandomSource> g_randomSource{nullptr};
std::atomic<QelConfigGetRoutine> g_configGet{nullptr};
std::atomic<QelConfigSetRoutine> g_configSet{nullptr};
}  // namespace

void QelSetRandomSource(QelRandomSource source) { g_randomSource.store(source); }

bool PrngGetBytes(int, void* buffer, std::size_t count) {
  const QelRandomSource source = g_randomSource.load();
  return source != nullptr && source(buffer, count);
}

void QelNoteQ2Result(QtlPort*, QtlDcb*) {}

BYTE QelQ2RecordHook(QtlDcb*) { return 0; }

void QelQ2BindingRelease(void*) {}

BYTE QelQ2BindingStatus(QtlPort* port, void* buffer, WORD length) {
  if (!buffer) return 250;
  if (length < kQelStatusSize || !port) return 8;
  // An unbound port has nothing more to learn: its status is final.
  std::memset(buffer, 0, kQelStatusSize);
  return 0;
}

WORD QelHandleStatus(DWORD, void* buffer) {
  if (buffer) std::memset(buffer, 0, kQelStatusSize);
  return kQelUnknownHandle;
}

WORD QelKeyClientGetKey(WORD, DWORD) { return kQelUnknownHandle; }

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
