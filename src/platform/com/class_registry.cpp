#include "platform/com/class_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/registry.h"

namespace pgr::com {
namespace {

std::u16string ClassKeyPath(REFCLSID clsid) { return u"CLSID\\" + FormatGuid(clsid); }

using pgr::sys::Utf16ToUtf8String;

// A string value (REG_SZ or REG_EXPAND_SZ, taken as stored). ERROR_FILE_NOT_FOUND when
// missing, ERROR_DATATYPE_MISMATCH when of another type; registry errors as they come.
LONG ReadString(HKEY key, const WCHAR* name, std::u16string* out) {
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_DATATYPE_MISMATCH;
  std::vector<BYTE> data(size + 2, 0);
  rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // A string ends at its first zero, whatever length was stored.
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  *out = std::move(text);
  return ERROR_SUCCESS;
}

// Writes the key's value (null name: the default value); creates the key.
bool WriteString(const std::u16string& keyPath, const WCHAR* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<BYTE> data;
  data.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, data.data(),
                                 static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool MakeKey(const std::u16string& keyPath) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A missing key counts as removed.
bool RemoveTree(const std::u16string& keyPath) {
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
  // RegDeleteTreeW empties and removes the key; a key left by the other hive of the
  // merged view goes with a second pass.
  const LONG again = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath.c_str());
  return again == ERROR_SUCCESS || again == ERROR_FILE_NOT_FOUND;
}

// Whether <progid>\CLSID names this class (only then is the program id ours to remove).
bool ProgIdNamesClass(const std::u16string& progId, REFCLSID clsid) {
  HKEY key = nullptr;
  const std::u16string path = progId + u"\\CLSID";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::u16string text;
  const LONG rc = ReadString(key, nullptr, &text);
  RegCloseKey(key);
  GUID named{};
  return rc == ERROR_SUCCESS && ParseGuid(text, &named) && named == clsid;
}

}  // namespace

HRESULT ReadInprocServer(REFCLSID clsid, InprocServerInfo* info, std::string* why) {
  if (info == nullptr) return E_POINTER;
  *info = InprocServerInfo{};
  auto fail = [why](HRESULT hr, std::string text) {
    if (why) *why = std::move(text);
    return hr;
  };
  const std::u16string path = ClassKeyPath(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    return fail(REGDB_E_CLASSNOTREG,
                "no key HKEY_CLASSES_ROOT\\" + Utf16ToUtf8String(path) + " (error " + std::to_string(rc) +
                    "): the class is not registered");
  }
  std::u16string library;
  rc = ReadString(key, nullptr, &library);
  std::u16string model;
  const LONG modelRc = ReadString(key, u"ThreadingModel", &model);
  RegCloseKey(key);
  if (rc == ERROR_DATATYPE_MISMATCH) {
    return fail(REGDB_E_INVALIDVALUE, "the library path of " + Utf16ToUtf8String(path) + " is not a string");
  }
  if (rc != ERROR_SUCCESS || library.empty()) {
    return fail(REGDB_E_CLASSNOTREG, "the key " + Utf16ToUtf8String(path) + " names no library");
  }
  if (modelRc == ERROR_DATATYPE_MISMATCH) {
    return fail(REGDB_E_INVALIDVALUE, "the ThreadingModel of " + Utf16ToUtf8String(path) + " is not a string");
  }
  info->path = std::move(library);
  if (modelRc == ERROR_SUCCESS) info->threadingModel = std::move(model);
  return S_OK;
}

HRESULT RegisterInprocServer(const ServerRegistration& r) {
  if (r.clsid == CLSID_NULL || r.libraryPath.empty()) return E_INVALIDARG;
  const std::u16string clsidText = FormatGuid(r.clsid);
  const std::u16string classKey = ClassKeyPath(r.clsid);
  if (!RemoveTree(classKey)) return SELFREG_E_CLASS;

  bool ok = WriteString(classKey, nullptr, r.description);
  const std::u16string inproc = classKey + u"\\InprocServer32";
  ok = ok && WriteString(inproc, nullptr, r.libraryPath);
  if (!r.threadingModel.empty()) ok = ok && WriteString(inproc, u"ThreadingModel", r.threadingModel);
  if (!r.progId.empty()) ok = ok && WriteString(classKey + u"\\ProgID", nullptr, r.progId);
  if (!r.versionIndependentProgId.empty()) {
    ok = ok && WriteString(classKey + u"\\VersionIndependentProgID", nullptr,
                           r.versionIndependentProgId);
  }
  if (r.appId != GUID_NULL) ok = ok && WriteString(classKey, u"AppID", FormatGuid(r.appId));
  if (r.programmable) ok = ok && MakeKey(classKey + u"\\Programmable");
  if (r.control) ok = ok && MakeKey(classKey + u"\\Control");
  if (r.insertable) ok = ok && MakeKey(classKey + u"\\Insertable");
  if (r.toolboxBitmapId != 0) {
    const std::u16string bitmap =
        r.libraryPath + u", " + pgr::sys::Utf8ToUtf16String(std::to_string(r.toolboxBitmapId));
    ok = ok && WriteString(classKey + u"\\ToolboxBitmap32", nullptr, bitmap);
  }
  if (r.hasMiscStatus) {
    ok = ok && WriteString(classKey + u"\\MiscStatus", nullptr, u"0");
    ok = ok && WriteString(classKey + u"\\MiscStatus\\1", nullptr,
                           pgr::sys::Utf8ToUtf16String(std::to_string(r.miscStatus)));
  }
  if (r.typeLib != GUID_NULL) ok = ok && WriteString(classKey + u"\\TypeLib", nullptr, FormatGuid(r.typeLib));
  if (!r.version.empty()) ok = ok && WriteString(classKey + u"\\Version", nullptr, r.version);

  if (!r.progId.empty()) {
    ok = ok && WriteString(r.progId, nullptr, r.description);
    ok = ok && WriteString(r.progId + u"\\CLSID", nullptr, clsidText);
    if (r.insertable) ok = ok && MakeKey(r.progId + u"\\Insertable");
  }
  if (!r.versionIndependentProgId.empty()) {
    const std::u16string& vi = r.versionIndependentProgId;
    ok = ok && WriteString(vi, nullptr, r.description);
    ok = ok && WriteString(vi + u"\\CLSID", nullptr, clsidText);
    if (!r.progId.empty()) ok = ok && WriteString(vi + u"\\CurVer", nullptr, r.progId);
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterInprocServer(const ServerRegistration& r) {
  if (r.clsid == CLSID_NULL) return E_INVALIDARG;
  bool ok = true;
  for (const std::u16string* progId : {&r.progId, &r.versionIndependentProgId}) {
    if (!progId->empty() && ProgIdNamesClass(*progId, r.clsid)) ok = RemoveTree(*progId) && ok;
  }
  ok = RemoveTree(ClassKeyPath(r.clsid)) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT RegisterAppId(REFGUID appId, const std::u16string& name) {
  if (appId == GUID_NULL || name.empty()) return E_INVALIDARG;
  const std::u16string text = FormatGuid(appId);
  bool ok = WriteString(u"AppID\\" + text, nullptr, name);
  ok = ok && WriteString(u"AppID\\" + name, u"AppID", text);
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterAppId(REFGUID appId, const std::u16string& name) {
  if (appId == GUID_NULL) return E_INVALIDARG;
  bool ok = RemoveTree(u"AppID\\" + FormatGuid(appId));
  if (!name.empty()) ok = RemoveTree(u"AppID\\" + name) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

namespace {

std::u16string Wide(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

std::u16string VersionText(WORD major, WORD minor) {
  return Wide(std::to_string(major) + "." + std::to_string(minor));
}

// The automation marshallers: dispinterfaces and dual interfaces.
constexpr CLSID kDispatchMarshaller{0x00020420, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr CLSID kAutomationMarshaller{0x00020424, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool HasSubkeys(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subKeys = 0;
  const LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && subKeys > 0;
}

}  // namespace

HRESULT RegisterTypeLibKeys(const TypeLibRegistration& r) {
  if (r.libId == GUID_NULL || r.libraryPath.empty()) return E_INVALIDARG;
  const std::u16string libText = FormatGuid(r.libId);
  const std::u16string version = VersionText(r.major, r.minor);
  const std::u16string versionKey = u"TypeLib\\" + libText + u"\\" + version;
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(r.lcid));
  if (!RemoveTree(versionKey)) return SELFREG_E_TYPELIB;
  bool ok = WriteString(versionKey, nullptr, r.description);
  ok = ok && WriteString(versionKey + u"\\" + Wide(lcid) + u"\\win64", nullptr, r.libraryPath);
  ok = ok && WriteString(versionKey + u"\\FLAGS", nullptr, u"0");
  ok = ok && WriteString(versionKey + u"\\HELPDIR", nullptr, r.helpDir);
  for (const TypeLibRegistration::Interface& i : r.interfaces) {
    const std::u16string key = u"Interface\\" + FormatGuid(i.iid);
    const std::u16string marshaller =
        FormatGuid(i.dispinterface ? kDispatchMarshaller : kAutomationMarshaller);
    ok = ok && RemoveTree(key);
    ok = ok && WriteString(key, nullptr, i.name);
    ok = ok && WriteString(key + u"\\ProxyStubClsid", nullptr, marshaller);
    ok = ok && WriteString(key + u"\\ProxyStubClsid32", nullptr, marshaller);
    ok = ok && WriteString(key + u"\\TypeLib", nullptr, libText);
    ok = ok && WriteString(key + u"\\TypeLib", u"Version", version);
  }
  return ok ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibKeys(const TypeLibRegistration& r) {
  if (r.libId == GUID_NULL) return E_INVALIDARG;
  const std::u16string libText = FormatGuid(r.libId);
  const std::u16string libKey = u"TypeLib\\" + libText;
  bool ok = RemoveTree(libKey + u"\\" + VersionText(r.major, r.minor));
  if (ok && !HasSubkeys(libKey)) ok = RemoveTree(libKey);
  for (const TypeLibRegistration::Interface& i : r.interfaces) {
    const std::u16string key = u"Interface\\" + FormatGuid(i.iid);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::u16string named;
    const LONG rc = ReadString(handle, nullptr, &named);
    RegCloseKey(handle);
    GUID namedLib{};
    if (rc == ERROR_SUCCESS && ParseGuid(named, &namedLib) && namedLib == r.libId) {
      ok = RemoveTree(key) && ok;
    }
  }
  return ok ? S_OK : SELFREG_E_TYPELIB;
}

std::u16string ModulePathOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    char resolved[4096];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  return pgr::sys::Utf8ToUtf16String(path);
}

}  // namespace pgr::com
