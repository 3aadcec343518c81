// The control library as an in-process server: what registration writes and removes, the
// class object reached by class id through the COM runtime, and when the library may be
// unloaded. The registry is the test process's own (a private HOME).

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

using pgr::testcontainer::CallExport;
using pgr::com::FormatGuid;
using QRavix::Module::LibraryIds;

std::u16string Wide(const char* text) { return pgr::sys::Utf8ToUtf16String(text); }

std::string RealPath(const char* path) {
  char resolved[4096];
  return realpath(path, resolved) ? resolved : path;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
bool KeyExists(const std::u16string& path) { return KeyExists(HKEY_CLASSES_ROOT, path); }

// A string value, "<missing>" when there is none.
std::u16string ReadText(const std::u16string& path, const char16_t* name = nullptr) {
  WCHAR buffer[2048] = {};
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    return u"<missing>";
  }
  return buffer;
}

class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

class ModuleServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
  }
  const std::u16string clsid_ = FormatGuid(LibraryIds().clsid);
  const std::u16string appId_ = FormatGuid(LibraryIds().appId);
  const std::u16string libId_ = FormatGuid(LibraryIds().libId);
  const std::u16string dispatchFace_ = u"Interface\\" + FormatGuid(QRavix::IID__ISabrel20);
  const std::u16string eventsFace_ = u"Interface\\" + FormatGuid(QRavix::DIID__ISabrinControlCP20);
};

TEST_F(ModuleServerTest, RegistrationWritesTheClassApplicationAndTypeLibraryKeys) {
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  const std::u16string path = Wide(RealPath(SABREL_LIBRARY).c_str());
  const std::u16string cls = u"CLSID\\" + clsid_;
  struct Value {
    std::u16string key;
    const char16_t* name;  // null: the default value
    std::u16string expected;
  };
  for (const Value& v : std::vector<Value>{
           {u"AppID\\" + appId_, nullptr, u"Sabrel.ocx"},
           {u"AppID\\Sabrel.ocx", u"AppID", appId_},
           {u"Sabrin.Sabrel.2.0", nullptr, u"Sabrel Class"},
           {u"Sabrin.Sabrel.2.0\\CLSID", nullptr, clsid_},
           {u"Sabrin.Sabrel", nullptr, u"Sabrel Class"},
           {u"Sabrin.Sabrel\\CLSID", nullptr, clsid_},
           {u"Sabrin.Sabrel\\CurVer", nullptr, u"Sabrin.Sabrel.2.0"},
           {cls, nullptr, u"Sabrel Class"},
           {cls, u"AppID", appId_},
           {cls + u"\\ProgID", nullptr, u"Sabrin.Sabrel.2.0"},
           {cls + u"\\VersionIndependentProgID", nullptr, u"Sabrin.Sabrel"},
           {cls + u"\\InprocServer32", nullptr, path},
           {cls + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
           {cls + u"\\ToolboxBitmap32", nullptr, path + u", 102"},
           {cls + u"\\MiscStatus", nullptr, u"0"},
           {cls + u"\\MiscStatus\\1", nullptr, u"131473"},
           {cls + u"\\TypeLib", nullptr, libId_},
           {cls + u"\\Version", nullptr, u"1.0"},
           {dispatchFace_ + u"\\TypeLib", nullptr, libId_},
           {eventsFace_ + u"\\TypeLib", nullptr, libId_},
       }) {
    std::string where;
    pgr::sys::Utf16ToUtf8String(v.key + u" : " + (v.name ? v.name : u"(default)"), &where);
    EXPECT_EQ(ReadText(v.key, v.name), v.expected) << where;
  }
  for (const std::u16string& key : std::vector<std::u16string>
       {u"Sabrin.Sabrel.2.0\\Insertable", cls + u"\\Programmable", cls + u"\\Control",
        cls + u"\\Insertable", u"TypeLib\\" + libId_ + u"\\1.0"}) {
    EXPECT_TRUE(KeyExists(key));
  }
  // The class id reaches the library through its program ids.
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"Sabrin.Sabrel", &found), S_OK);
  EXPECT_EQ(found, LibraryIds().clsid);
  // Registration widens no security zone: nothing is written to the zone maps.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    EXPECT_FALSE(KeyExists(
        root, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains"));
  }
}

TEST_F(ModuleServerTest, UnregistrationRemovesTheKeysButKeepsTheRoots) {
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  // Registering twice leaves one registration that one unregistration removes.
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllUnregisterServer"), S_OK);
  for (const std::u16string& key : std::vector<std::u16string>
       {u"CLSID\\" + clsid_, u"Sabrin.Sabrel.2.0", u"Sabrin.Sabrel", u"AppID\\" + appId_,
        u"AppID\\Sabrel.ocx", u"TypeLib\\" + libId_, dispatchFace_, eventsFace_}) {
    std::string where;
    pgr::sys::Utf16ToUtf8String(key, &where);
    EXPECT_FALSE(KeyExists(key)) << where;
  }
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_TRUE(KeyExists(u"AppID"));
  // Nothing registered: unregistering again succeeds.
  EXPECT_EQ(CallExport(SABREL_LIBRARY, "DllUnregisterServer"), S_OK);
}

TEST_F(ModuleServerTest, TheClassObjectAnswersOnlyForTheControlsClass) {
  HMODULE module = LoadLibraryA(SABREL_LIBRARY);
  ASSERT_NE(module, nullptr);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(LibraryIds().appId, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(get(LibraryIds().clsid, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(get(LibraryIds().clsid, IID_IDispatch, &object), E_NOINTERFACE);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(LibraryIds().clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  IUnknown* outer = factory;  // any object stands for an outer one
  void* inner = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &inner), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  factory->Release();
  FreeLibrary(module);
}

TEST_F(ModuleServerTest, CreatedByClassIdAndUnloadableOnlyWhenNothingLives) {
  ComScope com;
  ASSERT_EQ(com.hr(), S_OK);
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  const std::u16string path = Wide(RealPath(SABREL_LIBRARY).c_str());
  auto canUnload = [] { return CallExport(SABREL_LIBRARY, "DllCanUnloadNow"); };

  IDispatch* control = nullptr;
  ASSERT_EQ(CoCreateInstance(LibraryIds().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            S_OK)
      << pgr::com::LastActivationError();
  EXPECT_TRUE(pgr::com::ServerLoaded(path));
  EXPECT_EQ(canUnload(), S_FALSE) << "a control lives";
  CoFreeUnusedLibraries();
  EXPECT_TRUE(pgr::com::ServerLoaded(path));
  // An object the control handed out holds the library after the control has gone.
  DISPID chatFont = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(u"ChatFont");
  ASSERT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, 0, &chatFont), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT font;
  VariantInit(&font);
  ASSERT_EQ(control->Invoke(chatFont, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &font, nullptr,
                            nullptr),
            S_OK);
  ASSERT_EQ(font.vt, VT_DISPATCH);
  control->Release();
  EXPECT_EQ(canUnload(), S_FALSE) << "the container keeps the chat font object";
  VariantClear(&font);
  EXPECT_EQ(canUnload(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(LibraryIds().clsid, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(canUnload(), S_FALSE) << "a client holds the class object";
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
  factory->Release();
  control->Release();
  EXPECT_EQ(canUnload(), S_FALSE) << "the class object is locked";
  CoFreeUnusedLibraries();
  EXPECT_TRUE(pgr::com::ServerLoaded(path));
  // A control made by the locked factory keeps the library after the unlock.
  ASSERT_EQ(CoCreateInstance(LibraryIds().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            S_OK);
  ASSERT_EQ(CoGetClassObject(LibraryIds().clsid, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  control->Release();
  EXPECT_EQ(canUnload(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(pgr::com::ServerLoaded(path));
}

TEST_F(ModuleServerTest, OnlyTheExportsAreVisibleAndTheEngineFindsItsExportByName) {
  HMODULE module = LoadLibraryA(SABREL_LIBRARY);
  ASSERT_NE(module, nullptr);
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                           "DllUnregisterServer", "_WriteLog", "_DumpLog", "_SaveQTLLog"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  // The engine linked into the library stays its own: a program with an engine of its own
  // neither sees nor replaces these.
  for (const char* name : {"_Z10QtlLogTextPKc", "_ZN12QRavixModule8InstanceEv",
                           "_ZN12QRavixModule4LockEv"}) {
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
  }
  // What the engine does to save its log through a loaded control library.
  HMODULE loaded = GetModuleHandleA("libSabrel.so");
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(GetProcAddress(loaded, "_SaveQTLLog"), nullptr);
  FreeLibrary(module);
}

TEST_F(ModuleServerTest, AnUnregisteredClassIsNotCreated) {
  ComScope com;
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllUnregisterServer"), S_OK);
  IDispatch* control = nullptr;
  EXPECT_EQ(CoCreateInstance(LibraryIds().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(control, nullptr);
}

// What a container does with the library's trace log while a control is open (the
// engine's transport keeps the log): writes its own lines into it and saves it, with the
// banner, to a file of its choice.
TEST_F(ModuleServerTest, TheTraceLogExportsWriteAndSaveTheLog) {
  ComScope com;
  ASSERT_EQ(com.hr(), S_OK);
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  pgr::testcontainer::TestContainer container;
  ASSERT_EQ(container.Create(LibraryIds().clsid), S_OK) << pgr::com::LastActivationError();
  DISPID open = DISPID_UNKNOWN, close = DISPID_UNKNOWN;
  ASSERT_EQ(container.IdOf(u"Open", &open), S_OK);
  ASSERT_EQ(container.IdOf(u"Close", &close), S_OK);
  VARIANT opened{};
  ASSERT_EQ(container.Call(open, {}, &opened), S_OK);
  ASSERT_EQ(opened.lVal, 0);

  HMODULE module = LoadLibraryA(SABREL_LIBRARY);
  ASSERT_NE(module, nullptr);
  auto writeLog = reinterpret_cast<void (*)(const char*)>(GetProcAddress(module, "_WriteLog"));
  auto dumpLog = reinterpret_cast<std::uint8_t (*)(const char*)>(GetProcAddress(module, "_DumpLog"));
  ASSERT_NE(writeLog, nullptr);
  ASSERT_NE(dumpLog, nullptr);
  const std::filesystem::path path = pgr::test::TestHome() / "container-dump.txt";
  writeLog("\r\nwritten by the container");
  writeLog(nullptr);
  ASSERT_EQ(dumpLog(path.c_str()), 1);
  std::ifstream in(path, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  const std::string text = saved.str();
  const std::size_t line = text.find("written by the container");
  const std::size_t banner = text.find("Sabrel version:");
  ASSERT_NE(line, std::string::npos) << text;
  ASSERT_NE(banner, std::string::npos) << text;
  EXPECT_LT(line, banner) << "the banner comes with the save";
  EXPECT_NE(text.find("Sabrel Log date: "), std::string::npos);
  EXPECT_EQ(dumpLog((pgr::test::TestHome() / "no/such/folder/dump.txt").c_str()), 0);
  EXPECT_EQ(dumpLog(nullptr), 0);
  FreeLibrary(module);
  EXPECT_EQ(container.Call(close, {}, nullptr), S_OK);
  container.Release();
}

}  // namespace
