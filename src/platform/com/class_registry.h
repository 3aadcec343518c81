#pragma once
// The class registration keys of in-process servers: what activation reads and what a
// server's DllRegisterServer / DllUnregisterServer write and remove.
//
// Under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                    = description
//     InprocServer32                 = library path; "ThreadingModel" = model
//     ProgID                         = program id
//     VersionIndependentProgID       = version-independent program id
//     (value) AppID                  = {appid}
//     Programmable, Control, Insertable  (empty keys, when asked for)
//     ToolboxBitmap32                = "<library path>, <resource id>"
//     MiscStatus = "0", MiscStatus\1 = decimal misc-status bits
//     TypeLib                        = {libid}; Version = "major.minor"
//   <progid>                         = description; CLSID = {clsid}; Insertable (key)
//   <version-independent progid>     = description; CLSID = {clsid}; CurVer = <progid>
//   AppID\{appid}                    = application name
//   AppID\<application name>         (value) AppID = {appid}
// "CLSID" and "AppID" themselves are never removed.

#include <string>
#include <vector>

#include "platform/com/com_base.h"

namespace pgr::com {

struct InprocServerInfo {
  std::u16string path;
  // Empty when the value is missing (a "single"-threaded class).
  std::u16string threadingModel;
};

// Reads CLSID\{clsid}\InprocServer32. REGDB_E_CLASSNOTREG when the key or its path is
// missing or empty, REGDB_E_INVALIDVALUE when the path or model is not a string; `why`
// (may be null) says which.
PGR_COM_API HRESULT ReadInprocServer(REFCLSID clsid, InprocServerInfo* info, std::string* why);

struct ServerRegistration {
  CLSID clsid = CLSID_NULL;
  std::u16string description;
  std::u16string libraryPath;                // the InprocServer32 default value
  std::u16string threadingModel = u"Apartment";  // empty: no ThreadingModel value
  std::u16string progId;                     // empty: none
  std::u16string versionIndependentProgId;   // empty: none
  bool insertable = false;
  bool programmable = false;
  bool control = false;
  int toolboxBitmapId = 0;                   // 0: no ToolboxBitmap32
  bool hasMiscStatus = false;
  DWORD miscStatus = 0;
  GUID appId = GUID_NULL;                    // GUID_NULL: no AppID value
  GUID typeLib = GUID_NULL;                  // GUID_NULL: no TypeLib key
  std::u16string version;                    // empty: no Version key
};

// Writes the class keys (the class key is removed first, so nothing of an older
// registration stays). E_INVALIDARG for a null class id or an empty library path;
// SELFREG_E_CLASS when a key cannot be written (read-only hive...).
PGR_COM_API HRESULT RegisterInprocServer(const ServerRegistration& registration);
// Removes the class key and the program-id keys that name this class. S_OK also when
// nothing was registered; SELFREG_E_CLASS when a key cannot be removed.
PGR_COM_API HRESULT UnregisterInprocServer(const ServerRegistration& registration);

// AppID\{appid} = name and AppID\<name> with the value AppID = {appid}.
PGR_COM_API HRESULT RegisterAppId(REFGUID appId, const std::u16string& name);
PGR_COM_API HRESULT UnregisterAppId(REFGUID appId, const std::u16string& name);

// A type library's registration (what registering the library's type description writes;
// this runtime reads no type information from it):
//   TypeLib\{libid}\<major>.<minor>          = description
//     <lcid in hex>\win64                     = library path
//     FLAGS = "0", HELPDIR = help folder
//   Interface\{iid}                          = name
//     ProxyStubClsid32, ProxyStubClsid       = the automation marshaller's class id
//     TypeLib = {libid}, with the value Version = "<major>.<minor>"
// Unregistering removes the version key (and TypeLib\{libid} once no version is left) and
// the interface keys that name this library.
struct TypeLibRegistration {
  struct Interface {
    IID iid = IID_NULL;
    std::u16string name;
    bool dispinterface = false;  // a pure dispinterface; otherwise dual or automation
  };
  GUID libId = GUID_NULL;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  std::u16string description;
  std::u16string libraryPath;
  std::u16string helpDir;
  std::vector<Interface> interfaces;
};
PGR_COM_API HRESULT RegisterTypeLibKeys(const TypeLibRegistration& registration);
PGR_COM_API HRESULT UnregisterTypeLibKeys(const TypeLibRegistration& registration);

// The full path of the loaded library (or program) that holds `address`, for a server's
// registration of itself: pass the address of one of its own functions. Empty when
// unknown.
PGR_COM_API std::u16string ModulePathOf(const void* address);

}  // namespace pgr::com
