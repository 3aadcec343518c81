// What every auxiliary object shares: the live count and module hold, text returns and
// conversions, and the process's file-manager options record.

#include <atomic>

#include <QString>

#include "products/control/com/aux_internal.h"

namespace QRavix {
namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<void (*)()> g_lock{nullptr};
std::atomic<void (*)()> g_unlock{nullptr};

}  // namespace

std::size_t LiveAuxObjects() { return g_live.load(); }

void SetAuxModuleLockHooks(void (*lock)(), void (*unlock)()) {
  g_lock.store(lock);
  g_unlock.store(unlock);
}

namespace AuxDetail {

void ObjectMade() {
  ++g_live;
  if (auto lock = g_lock.load()) lock();
}

void ObjectGone() {
  --g_live;
  if (auto unlock = g_unlock.load()) unlock();
}

HRESULT ReturnText(std::u16string_view text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

std::u16string FromUtf8(std::string_view text) {
  const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(wide.utf16()),
                        static_cast<std::size_t>(wide.size()));
}

}  // namespace AuxDetail
}  // namespace QRavix
