// Registration in its steps: the application id, the class, the type library, each
// stopping the rest when it fails.

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/registry.h"
#include "products/control/module/sabrel_module.h"

namespace {

using namespace QRavix::Module;
using pgr::com::FormatGuid;

// Any failure to open counts as absent, not just a missing key. The handle is closed at once, so
// no open key is left behind when the test removes it.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The three ids differ in their last byte alone, which is enough to give each its own key. The
// interface list stays empty.
Ids TestIds() {
  Ids ids;
  ids.clsid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  ids.appId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
  ids.libId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 10}};
  return ids;
}

const std::u16string kPath = u"/opt/pelgar/lib/libSabrel.so";

TEST(RegistrationTest, EachStepStopsTheRestWhenItFails) {
  struct Case {
    const char* name;
    Ids ids;
    std::u16string path;
    HRESULT expected;
    bool appIdKey, classKey, typeLibKey;
  };
  Ids noAppId = TestIds();
  noAppId.appId = GUID_NULL;
  Ids noClass = TestIds();
  noClass.clsid = CLSID_NULL;
  Ids noTypeLib = TestIds();
  noTypeLib.libId = GUID_NULL;
  // A null id makes its own step fail with E_INVALIDARG, and the three flags tell how far
  // registration came. With a null class id the application id is already written, but neither the
  // class nor the type library is. The cleanup must return S_OK even after "no path", which wrote
  // nothing.
  for (const Case& c : {Case{"all", TestIds(), kPath, S_OK, true, true, true},
                        Case{"no path", TestIds(), u"", E_UNEXPECTED, false, false, false},
                        Case{"no application id", noAppId, kPath, E_INVALIDARG, false, false, false},
                        Case{"no class id", noClass, kPath, E_INVALIDARG, true, false, false},
                        Case{"no type library id", noTypeLib, kPath, E_INVALIDARG, true, true, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegisterServer(c.ids, c.path), c.expected);
    EXPECT_EQ(KeyExists(u"AppID\\" + FormatGuid(c.ids.appId)), c.appIdKey);
    EXPECT_EQ(KeyExists(u"CLSID\\" + FormatGuid(c.ids.clsid)), c.classKey);
    EXPECT_EQ(KeyExists(u"TypeLib\\" + FormatGuid(c.ids.libId)), c.typeLibKey);
    // Cleaned with the whole set of ids.
    EXPECT_EQ(UnregisterServer(TestIds(), kPath), S_OK);
    EXPECT_FALSE(KeyExists(u"AppID\\" + FormatGuid(TestIds().appId)));
    EXPECT_FALSE(KeyExists(u"CLSID\\" + FormatGuid(TestIds().clsid)));
    EXPECT_FALSE(KeyExists(u"TypeLib\\" + FormatGuid(TestIds().libId)));
  }
}

// The null class id fails in the first step of the removal, so the application id must still be
// there. The second call, with all ids, then removes it, along with the key named after the
// library file.
TEST(RegistrationTest, UnregistrationRemovesTheApplicationIdLast) {
  ASSERT_EQ(RegisterServer(TestIds(), kPath), S_OK);
  Ids noClass = TestIds();
  noClass.clsid = CLSID_NULL;
  EXPECT_EQ(UnregisterServer(noClass, kPath), E_INVALIDARG);
  EXPECT_TRUE(KeyExists(u"AppID\\" + FormatGuid(TestIds().appId))) << "not reached";
  EXPECT_EQ(UnregisterServer(TestIds(), kPath), S_OK);
  EXPECT_FALSE(KeyExists(u"AppID\\Sabrel.ocx"));
}

TEST(RegistrationTest, TheClassKeysNameTheLibraryAndTheControlsTraits) {
  const pgr::com::ServerRegistration r = ClassRegistration(TestIds(), kPath);
  EXPECT_EQ(r.libraryPath, kPath);
  EXPECT_EQ(r.threadingModel, u"Apartment");
  // The sum of the five traits named beside the constant: 1 + 16 + 128 + 256 + 131072.
  EXPECT_EQ(r.miscStatus, 131473u);
  EXPECT_EQ(r.toolboxBitmapId, 102);
  EXPECT_TRUE(r.insertable && r.programmable && r.control && r.hasMiscStatus);
  // The folder of kPath, without a closing slash.
  EXPECT_EQ(TypeLibRegistration(TestIds(), kPath).helpDir, u"/opt/pelgar/lib");
}

}  // namespace
