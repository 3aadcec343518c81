#include "platform/com/activation.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/apartment_internal.h"
#include "platform/com/class_registry.h"
#include "platform/com/manifest.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct ServerLibrary {
  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
  int busy = 0;  // activations between loading and their DllGetClassObject's return
};

std::mutex g_mutex;
// Keyed by the registered path as given; one dlopen handle each.
std::map<std::u16string, std::unique_ptr<ServerLibrary>>& Libraries() {
  static auto* libraries = new std::map<std::u16string, std::unique_ptr<ServerLibrary>>;
  return *libraries;
}

thread_local std::string t_lastError;

using pgr::sys::Utf16ToUtf8String;

HRESULT Fail(const char* call, REFCLSID clsid, HRESULT hr, const std::string& why) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  t_lastError = std::string(call) + " " + pgr::com::FormatGuidA(clsid) + ": " + why + " (" + code + ")";
  pgr::com::Trace(t_lastError);
  return hr;
}

bool SameNoCase(const std::u16string& a, const char16_t* b) {
  const std::u16string other(b);
  return pgr::sys::WinCompareNoCase(a.data(), a.size(), other.data(), other.size()) == 0;
}

// Whether objects of this model must live on the apartment thread.
bool NeedsApartment(const std::u16string& model) {
  return !(SameNoCase(model, u"Both") || SameNoCase(model, u"Free") ||
           SameNoCase(model, u"Neutral"));
}

// Loads (or finds) the library and marks it busy. Null with *hr and *why on failure.
ServerLibrary* Acquire(const std::u16string& path, HRESULT* hr, std::string* why) {
  std::lock_guard lock(g_mutex);
  auto& libraries = Libraries();
  auto it = libraries.find(path);
  if (it != libraries.end()) {
    ++it->second->busy;
    return it->second.get();
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    const char* error = dlerror();
    *hr = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    *why = "the library \"" + Utf16ToUtf8String(path) + "\" does not load" + (error ? std::string(": ") + error : "");
    return nullptr;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    FreeLibrary(module);
    *hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    *why = "the library \"" + Utf16ToUtf8String(path) + "\" exports no DllGetClassObject";
    return nullptr;
  }
  auto library = std::make_unique<ServerLibrary>();
  library->module = module;
  library->getClassObject = getClassObject;
  library->canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  library->busy = 1;
  ServerLibrary* raw = library.get();
  libraries.emplace(path, std::move(library));
  return raw;
}

void ReleaseBusy(ServerLibrary* library) {
  std::lock_guard lock(g_mutex);
  --library->busy;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*serverInfo*/, REFIID iid,
                         void** object) {
  if (object == nullptr) return Fail("CoGetClassObject", clsid, E_POINTER, "null result pointer");
  *object = nullptr;
  if (pgr::com::ComInitializeCount() == 0) {
    return Fail("CoGetClassObject", clsid, CO_E_NOTINITIALIZED,
                "the calling thread has not initialised COM (CoInitializeEx)");
  }
  if ((context & CLSCTX_INPROC_SERVER) == 0) {
    return Fail("CoGetClassObject", clsid, REGDB_E_CLASSNOTREG,
                "only in-process servers exist here, and the context excludes them");
  }
  pgr::com::InprocServerInfo info;
  std::string why;
  HRESULT hr = S_OK;
  // The program's manifest first: what it names needs no registration.
  if (!pgr::com::detail::ManifestServer(clsid, &info.path, &info.threadingModel)) {
    hr = pgr::com::ReadInprocServer(clsid, &info, &why);
    if (FAILED(hr)) {
      const std::string manifest = pgr::com::ProgramManifestError();
      if (!manifest.empty()) why += "; " + manifest;
      return Fail("CoGetClassObject", clsid, hr, why);
    }
  }
  if (NeedsApartment(info.threadingModel) && !pgr::com::OnApartmentThread()) {
    return Fail("CoGetClassObject", clsid, RPC_E_WRONG_THREAD,
                "the class is apartment-threaded (\"" + Utf16ToUtf8String(info.threadingModel) +
                    "\"): create it on the apartment thread");
  }
  ServerLibrary* library = Acquire(info.path, &hr, &why);
  if (library == nullptr) return Fail("CoGetClassObject", clsid, hr, why);
  hr = library->getClassObject(clsid, iid, object);
  ReleaseBusy(library);
  if (FAILED(hr)) {
    if (*object != nullptr) *object = nullptr;
    return Fail("CoGetClassObject", clsid, hr,
                hr == CLASS_E_CLASSNOTAVAILABLE
                    ? "the library \"" + Utf16ToUtf8String(info.path) + "\" does not serve this class"
                    : "DllGetClassObject of \"" + Utf16ToUtf8String(info.path) + "\" refused interface " +
                          pgr::com::FormatGuidA(iid));
  }
  if (*object == nullptr) {
    return Fail("CoGetClassObject", clsid, E_UNEXPECTED,
                "DllGetClassObject of \"" + Utf16ToUtf8String(info.path) + "\" succeeded without an object");
  }
  t_lastError.clear();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return Fail("CoCreateInstance", clsid, E_POINTER, "null result pointer");
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;  // CoGetClassObject said why
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) {
    *object = nullptr;
    std::string why = "the class object's CreateInstance failed";
    if (hr == E_NOINTERFACE) why = "the object has no interface " + pgr::com::FormatGuidA(iid);
    if (hr == CLASS_E_NOAGGREGATION) why = "the class cannot be aggregated";
    return Fail("CoCreateInstance", clsid, hr, why);
  }
  t_lastError.clear();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_mutex);
  auto& libraries = Libraries();
  for (auto it = libraries.begin(); it != libraries.end();) {
    ServerLibrary& library = *it->second;
    if (library.busy == 0 && library.canUnloadNow != nullptr && library.canUnloadNow() == S_OK) {
      FreeLibrary(library.module);
      it = libraries.erase(it);
    } else {
      ++it;
    }
  }
}

void CoFreeUnusedLibrariesEx(DWORD /*unloadDelay*/, DWORD /*reserved*/) { CoFreeUnusedLibraries(); }

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  const std::u16string text(progId);
  if (!text.empty() && text[0] == u'{') {
    return pgr::com::ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
  }
  if (text.empty()) return CO_E_CLASSSTRING;
  if (pgr::com::detail::ManifestProgId(text, clsid)) return S_OK;
  HKEY key = nullptr;
  const std::u16string path = text + u"\\CLSID";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  WCHAR buffer[64] = {};
  DWORD type = 0;
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  const LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return CO_E_CLASSSTRING;
  std::u16string stored(buffer, size / sizeof(WCHAR));
  while (!stored.empty() && stored.back() == 0) stored.pop_back();
  return pgr::com::ParseGuid(stored, clsid) ? S_OK : CO_E_CLASSSTRING;
}

namespace pgr::com {

std::string LastActivationError() { return t_lastError; }

int LoadedServerCount() {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(Libraries().size());
}

bool ServerLoaded(const std::u16string& path) {
  std::lock_guard lock(g_mutex);
  return Libraries().count(path) != 0;
}

}  // namespace pgr::com
