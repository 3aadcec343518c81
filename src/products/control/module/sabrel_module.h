#pragma once
// What is process-wide in the control library beyond the application object and the
// module's lock count (QRavixModule, control_object.h): the class object of the
// control and the registration of the library. The library's exports (exports/sabrel_exports.cpp)
// are thin wrappers over these.
//
// Registration, under HKEY_CLASSES_ROOT:
//   AppID\{appid} = "Sabrel.ocx"; AppID\Sabrel.ocx (value) AppID = {appid}
//   Sabrin.Sabrel.2.0 = "Sabrel Class"; CLSID; Insertable
//   Sabrin.Sabrel = "Sabrel Class"; CLSID; CurVer = Sabrin.Sabrel.2.0
//   CLSID\{clsid} = "Sabrel Class": ProgID, VersionIndependentProgID, Programmable,
//     InprocServer32 = library path (ThreadingModel Apartment), (value) AppID, Control,
//     Insertable, ToolboxBitmap32 = "<path>, 102", MiscStatus = "0" with 1 = 131473,
//     TypeLib = {libid}, Version = "1.0"
//   TypeLib\{libid}\1.0 = "Sabrel Type Library", 409\win64 = library path, and the interface
//     keys of the type library, which LoadRegTypeLib finds the library by; the library
//     itself makes the type library (it registers its maker when it is loaded)
// No security-zone mapping is ever added: trusting a page for this control must not widen
// what the whole system trusts.

#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_base.h"

namespace QRavix::Module {

// Recompose on resize, can't link inside, inside-out, activate when visible, set client
// site first.
inline constexpr DWORD kOleMiscStatus = 131473;
inline constexpr int kToolboxBitmapId = 102;
inline constexpr char16_t kAppName[] = u"Sabrel.ocx";
inline constexpr char16_t kClassDescription[] = u"Sabrel Class";
inline constexpr char16_t kProgId[] = u"Sabrin.Sabrel.2.0";
inline constexpr char16_t kVersionIndependentProgId[] = u"Sabrin.Sabrel";
// The type library's help text and locale, under which its path is registered.
inline constexpr char16_t kTypeLibDescription[] = u"Sabrel Type Library";
inline constexpr LCID kTypeLibLocale = 1033;

// The ids the registration writes and the class object answers to.
struct Ids {
  CLSID clsid = CLSID_NULL;
  GUID appId = GUID_NULL;
  GUID libId = GUID_NULL;
  // The control's event source (a dispinterface).
  IID eventsIid = IID_NULL;
  // The type library's interfaces, for their registration keys.
  std::vector<pgr::com::TypeLibRegistration::Interface> interfaces;
};
// The library's own ids.
const Ids& LibraryIds();

// S_OK when the module's lock count (QRavixModule's: each live control object, each lock
// of the class factory by LockServer and each reference a client holds on it) is 0, else
// S_FALSE.
HRESULT CanUnloadNow();

// The class object (IClassFactory) of the control for its class id: CLASS_E_CLASSNOTAVAILABLE
// for another class, E_POINTER for a null out.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

// The keys of the class (script 105) and of the type library for the library at `modulePath`.
pgr::com::ServerRegistration ClassRegistration(const Ids& ids, const std::u16string& modulePath);
pgr::com::TypeLibRegistration TypeLibRegistration(const Ids& ids, const std::u16string& modulePath);
// In this order: the application id (script 104), the class (script 105), the type
// library. Stops at the first failure and returns it.
HRESULT RegisterServer(const Ids& ids, const std::u16string& modulePath);
// The class, the type library, then the application id; stops at the first failure.
HRESULT UnregisterServer(const Ids& ids, const std::u16string& modulePath);

}  // namespace QRavix::Module
