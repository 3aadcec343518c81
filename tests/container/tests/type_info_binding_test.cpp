// A container that knows the control only by its class id and an event's name: it finds
// the event interface through the class information, the event's DISPID through the type
// information, advises and hears the event; and the type library that registration
// registers loads by its keys and leaves nothing behind when it is unregistered.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/com/type_info.h"
#include "platform/sys/codepage.h"
#include "platform/sys/registry.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

using namespace pgr::testcontainer;
using QRavix::Module::LibraryIds;

std::u16string TbName(ITypeInfo* info) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) return {};
  std::u16string text(pgr::com::BstrView(name));
  SysFreeString(name);
  return text;
}

GUID TbGuid(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return GUID_NULL;
  const GUID guid = attr->guid;
  info->ReleaseTypeAttr(attr);
  return guid;
}

// The coclass's implemented type with exactly these flags (one reference), or null.
ITypeInfo* TbImplemented(ITypeInfo* coclass, INT wanted) {
  TYPEATTR* attr = nullptr;
  if (FAILED(coclass->GetTypeAttr(&attr))) return nullptr;
  const WORD count = attr->cImplTypes;
  coclass->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    ITypeInfo* info = nullptr;
    if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) && flags == wanted &&
        SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)) &&
        SUCCEEDED(coclass->GetRefTypeInfo(ref, &info))) {
      return info;
    }
  }
  return nullptr;
}

MEMBERID TbIdOf(ITypeInfo* info, const char16_t* name) {
  LPOLESTR asked = const_cast<LPOLESTR>(name);
  MEMBERID id = MEMBERID_NIL;
  return SUCCEEDED(info->GetIDsOfNames(&asked, 1, &id)) ? id : MEMBERID_NIL;
}

class TypeInfoBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    container_.Release();
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
  }
  TestContainer container_;
};

TEST_F(TypeInfoBindingTest, ContainerBindsEventsByNameThroughTheClassInformation) {
  ASSERT_EQ(container_.Create(LibraryIds().clsid), S_OK) << pgr::com::LastActivationError();
  IProvideClassInfo2* classInfo = nullptr;
  ASSERT_EQ(container_.Control()->QueryInterface(IID_IProvideClassInfo2,
                                                 reinterpret_cast<void**>(&classInfo)),
            S_OK);
  GUID source = GUID_NULL;
  ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(classInfo->GetClassInfo(&coclass), S_OK);
  classInfo->Release();
  EXPECT_EQ(TbGuid(coclass), LibraryIds().clsid);
  ITypeInfo* events = TbImplemented(coclass, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  coclass->Release();
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(TbName(events), u"_ISabrinControlCP20");
  EXPECT_EQ(TbGuid(events), source);
  const MEMBERID openPost = TbIdOf(events, u"OnOpenPost");
  const MEMBERID closePre = TbIdOf(events, u"onclosepre");
  events->Release();
  ASSERT_NE(openPost, MEMBERID_NIL);
  ASSERT_NE(closePre, MEMBERID_NIL);

  // The methods by name through the dispatch face's own type information.
  UINT infos = 0;
  ASSERT_EQ(container_.Control()->GetTypeInfoCount(&infos), S_OK);
  ASSERT_EQ(infos, 1u);
  ITypeInfo* face = nullptr;
  ASSERT_EQ(container_.Control()->GetTypeInfo(0, LOCALE_USER_DEFAULT, &face), S_OK);
  EXPECT_EQ(TbName(face), u"_ISabrel20");
  const MEMBERID open = TbIdOf(face, u"Open");
  const MEMBERID close = TbIdOf(face, u"Close");
  face->Release();

  ASSERT_EQ(container_.Advise(source), S_OK);
  VARIANT result{};
  ASSERT_EQ(container_.Call(open, {}, &result), S_OK);
  ASSERT_EQ(result.lVal, 0);
  ASSERT_EQ(container_.Call(close, {}, &result), S_OK);
  bool heardOpen = false;
  bool heardClose = false;
  for (const RecordedEvent& e : container_.Sink()->Events()) {
    if (e.id == openPost) {
      heardOpen = true;
      EXPECT_EQ(e.args, std::vector<EventArg>{Bool(true)}) << "Open succeeded";
    }
    heardClose = heardClose || e.id == closePre;
  }
  EXPECT_TRUE(heardOpen);
  EXPECT_TRUE(heardClose);
}

// Every key and value below HKEY_CLASSES_ROOT, as text.
void TbSnapshot(const std::u16string& path, std::map<std::u16string, std::u16string>* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  (*out)[path + u"\\"] = u"";
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    DWORD nameLength = 512;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
      break;
    }
    std::u16string value(reinterpret_cast<const char16_t*>(data), size / 2);
    (*out)[path + u"\\:" + std::u16string(name, nameLength)] =
        pgr::sys::Utf8ToUtf16String(std::to_string(type)) + u"=" + value;
  }
  std::vector<std::u16string> children;
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    children.emplace_back(name, nameLength);
  }
  RegCloseKey(key);
  for (const std::u16string& child : children) {
    TbSnapshot(path.empty() ? child : path + u"\\" + child, out);
  }
}

TEST_F(TypeInfoBindingTest, RegisteredTypeLibraryLoadsByItsKeysAndGoesWithoutTrace) {
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllUnregisterServer"), S_OK);
  std::map<std::u16string, std::u16string> before;
  TbSnapshot(u"", &before);
  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);

  const std::u16string version = u"TypeLib\\" + pgr::com::FormatGuid(LibraryIds().libId) + u"\\1.0";
  std::map<std::u16string, std::u16string> registered;
  TbSnapshot(u"", &registered);
  EXPECT_EQ(registered[version + u"\\:"], std::u16string(u"1=Sabrel Type Library", 22))
      << "REG_SZ, with its terminator";
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LibraryIds().libId, 1, 0, 1033, &path), S_OK);
  char resolved[4096];
  const std::string expected = realpath(SABREL_LIBRARY, resolved) ? resolved : SABREL_LIBRARY;
  EXPECT_EQ(pgr::sys::Utf16ToUtf8String(std::u16string(pgr::com::BstrView(path))), expected);
  SysFreeString(path);

  // What a container does that finds the class's type library by the class's keys.
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LibraryIds().libId, 1, 0, LOCALE_USER_DEFAULT, &lib), S_OK);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(LibraryIds().clsid, &coclass), S_OK);
  lib->Release();
  ITypeInfo* events = TbImplemented(coclass, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  coclass->Release();
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(TbGuid(events), LibraryIds().eventsIid);
  events->Release();

  ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllUnregisterServer"), S_OK);
  std::map<std::u16string, std::u16string> after;
  TbSnapshot(u"", &after);
  EXPECT_EQ(after, before);
  ITypeLib* gone = nullptr;
  EXPECT_EQ(LoadRegTypeLib(LibraryIds().libId, 1, 0, LOCALE_USER_DEFAULT, &gone),
            TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
