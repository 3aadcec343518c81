// The exports of the control library: the four of an in-process COM server and the three
// of the trace log. Everything else of the library stays hidden.

#include <cstdint>

#include "lib/qel/qel_modules.h"
#include "platform/com/class_registry.h"
#include "products/control/com/sabrel_type_lib.h"
#include "products/control/com/site_policy.h"
#include "products/control/control_object.h"
#include "products/control/module/sabrel_module.h"
#include "products/control/module/trace_log_exports.h"

#define SABREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// This library's full path, as registration writes it.
std::u16string ModulePath() {
  return pgr::com::ModulePathOf(reinterpret_cast<const void*>(&ModulePath));
}

// The module comes to life when the library is loaded, before any export is called. The
// engine's module table is filled first: without the key exchange's routines the
// application cannot set its encryption levels, and no control would open.
__attribute__((constructor)) void ConstructModule() {
  QelRegisterModules();
  QRavixModule::Instance();
  // The library's type library, as a container loads it through its registered path.
  pgr::com::RegisterModuleTypeLib(reinterpret_cast<const void*>(&ModulePath),
                                  &QRavix::CreateSabrelTypeLib);
}

// An unloaded library's maker must not stay behind; a later load registers it again.
__attribute__((destructor)) void DestructModule() {
  pgr::com::UnregisterModuleTypeLib(reinterpret_cast<const void*>(&ModulePath));
}

}  // namespace

SABREL_EXPORT HRESULT DllCanUnloadNow() { return QRavix::Module::CanUnloadNow(); }

SABREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return QRavix::Module::GetClassObject(clsid, iid, object);
}

SABREL_EXPORT HRESULT DllRegisterServer() {
  const HRESULT hr = QRavix::Module::RegisterServer(QRavix::Module::LibraryIds(), ModulePath());
  if (SUCCEEDED(hr)) QRavix::SitePolicy::RegisterTrustedSites();
  return hr;
}

SABREL_EXPORT HRESULT DllUnregisterServer() {
  return QRavix::Module::UnregisterServer(QRavix::Module::LibraryIds(), ModulePath());
}

SABREL_EXPORT void _WriteLog(const char* text) { QRavix::ModuleLog::WriteLog(text); }

SABREL_EXPORT std::uint8_t _DumpLog(const char* path) {
  return QRavix::ModuleLog::DumpLog(path) ? 1 : 0;
}

SABREL_EXPORT void _SaveQTLLog(std::uint8_t force) { QRavix::ModuleLog::SaveQtlLog(force != 0); }
