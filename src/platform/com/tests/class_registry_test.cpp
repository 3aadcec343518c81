// What registration writes is what activation reads back, over generated classes.

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/class_registry.h"
#include "platform/sys/registry.h"

namespace {

using pgr::com::InprocServerInfo;
using pgr::com::ServerRegistration;

// Text of 1..40 units: ASCII, Latin, CJK and surrogate pairs, never U+0000 or a lone
// surrogate (a registry string ends at its first zero).
std::u16string GeneratedText(std::mt19937& random, bool allowBackslash) {
  // `n` is a minimum: a surrogate pair started at the last place makes the text one unit longer,
  // so 40 can become 41.
  std::uniform_int_distribution<int> length(1, 40);
  std::uniform_int_distribution<int> kind(0, 3);
  std::u16string text;
  const int n = length(random);
  while (static_cast<int>(text.size()) < n) {
    switch (kind(random)) {
      case 0: {
        char16_t c = static_cast<char16_t>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
        // A backslash separates key levels in a registry path, so text that is to be one key name
        // gets an underscore instead.
        if (!allowBackslash && c == u'\\') c = u'_';
        text.push_back(c);
        break;
      }
      case 1:
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0xA0, 0x17F)(random)));
        break;
      case 2:
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0x4E00, 0x9FFF)(random)));
        break;
      default:
        // The high half is followed at once by a low half, so the text stays valid UTF-16.
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0xD800, 0xDBFF)(random)));
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0xDC00, 0xDFFF)(random)));
        break;
    }
  }
  return text;
}

GUID GeneratedGuid(std::mt19937& random) {
  GUID g{};
  g.Data1 = random();
  g.Data2 = static_cast<WORD>(random());
  g.Data3 = static_cast<WORD>(random());
  for (BYTE& b : g.Data4) b = static_cast<BYTE>(random());
  // The null GUID means "no class id" and registration refuses it, so it must never come out of
  // the generator.
  if (g == GUID_NULL) g.Data1 = 1;
  return g;
}

TEST(ClassRegistry, WhatRegistrationWritesActivationReadsBack) {
  // A fixed seed gives the same 60 classes on every run, and SCOPED_TRACE names the round that
  // failed.
  std::mt19937 random(20261217);
  const std::u16string models[] = {u"Apartment", u"Both", u"Free", u""};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    ServerRegistration r;
    r.clsid = GeneratedGuid(random);
    r.description = GeneratedText(random, true);
    r.libraryPath = u"/" + GeneratedText(random, true) + u".so";
    // Rounds 4, 9, 14 and so on store an arbitrary text as the model: registration and reading
    // must carry it through unchanged, known or not. The other rounds go through the four listed,
    // where the empty one must read back as empty.
    r.threadingModel = round % 5 == 4 ? GeneratedText(random, true) : models[round % 4];
    // Program ids are key names: no backslash, and unique per round.
    r.progId = GeneratedText(random, false) + u"." + std::u16string(1, u'A' + round % 26) +
               pgr::com::FormatGuid(r.clsid).substr(1, 8);
    ASSERT_EQ(pgr::com::RegisterInprocServer(r), S_OK);

    InprocServerInfo info;
    std::string why;
    ASSERT_EQ(pgr::com::ReadInprocServer(r.clsid, &info, &why), S_OK) << why;
    EXPECT_EQ(info.path, r.libraryPath);
    EXPECT_EQ(info.threadingModel, r.threadingModel);
    CLSID byProgId{};
    EXPECT_EQ(CLSIDFromProgID(r.progId.c_str(), &byProgId), S_OK);
    EXPECT_EQ(byProgId, r.clsid);

    // Unregistering in the same round shows that the results above came from this registration,
    // and that both ways in, by class id and by program id, are closed again.
    ASSERT_EQ(pgr::com::UnregisterInprocServer(r), S_OK);
    EXPECT_EQ(pgr::com::ReadInprocServer(r.clsid, &info, &why), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(r.progId.c_str(), &byProgId), CO_E_CLASSSTRING);
  }
}

TEST(ClassRegistry, RegistrationRefusesWhatCannotBeActivated) {
  ServerRegistration r;
  // Each of the two refused calls lacks just one thing: first the path is there without a class
  // id, then the class id without a path.
  r.libraryPath = u"/lib/x.so";
  EXPECT_EQ(pgr::com::RegisterInprocServer(r), E_INVALIDARG);  // no class id
  r.clsid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  r.libraryPath.clear();
  EXPECT_EQ(pgr::com::RegisterInprocServer(r), E_INVALIDARG);  // no library
  EXPECT_EQ(pgr::com::ReadInprocServer(r.clsid, nullptr, nullptr), E_POINTER);
}

TEST(ClassRegistry, ApplicationIdKeys) {
  // An application id is stored under two keys that point at each other: the id's key holds the
  // file name, and the file name's key holds the id.
  const GUID appId{0xABCDEF01, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(pgr::com::RegisterAppId(appId, u"Control.ocx"), S_OK);
  WCHAR buffer[128] = {};
  // The last two bytes stay out of reach, so the buffer keeps a terminating zero.
  DWORD size = sizeof(buffer) - 2;
  const std::u16string key = u"AppID\\" + pgr::com::FormatGuid(appId);
  EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Control.ocx");
  // The size is read and written by the call. After "Control.ocx" it holds (11 + 1) * 2 = 24
  // bytes, too few for the 78 that a braced GUID takes, so it is set again.
  size = sizeof(buffer) - 2;
  EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"AppID\\Control.ocx", u"AppID", RRF_RT_REG_SZ, nullptr,
                         buffer, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), pgr::com::FormatGuid(appId));
  ASSERT_EQ(pgr::com::UnregisterAppId(appId, u"Control.ocx"), S_OK);
  HKEY handle = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\Control.ocx", 0, KEY_READ, &handle), ERROR_SUCCESS);
  // The AppID key itself stays.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &handle), ERROR_SUCCESS);
  RegCloseKey(handle);
}

}  // namespace

namespace {

// True only if the key can be opened for reading under HKEY_CLASSES_ROOT.
bool ClassesKeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string ClassesText(const std::u16string& path, const WCHAR* name) {
  WCHAR buffer[512] = {};
  DWORD size = sizeof(buffer) - 2;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    // Tells a value that is absent or not a string from one stored as empty.
    return u"<missing>";
  }
  return buffer;
}

TEST(ClassRegistry, TypeLibraryKeysComeAndGoWithTheirInterfaces) {
  pgr::com::TypeLibRegistration r;
  r.libId = GUID{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  r.description = u"Test Type Library";
  r.libraryPath = u"/opt/test/libcontrol.so";
  r.helpDir = u"/opt/test";
  const IID dual{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 8}};
  const IID events{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 9}};
  // The last field of an entry decides which ProxyStubClsid32 its interface key gets: the false
  // one and the true one are checked against different class ids below.
  r.interfaces = {{dual, u"ITestDual", false}, {events, u"_ITestEvents", true}};
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(r), S_OK);

  const std::u16string lib = u"TypeLib\\" + pgr::com::FormatGuid(r.libId);
  EXPECT_EQ(ClassesText(lib + u"\\1.0", nullptr), u"Test Type Library");
  EXPECT_EQ(ClassesText(lib + u"\\1.0\\0\\win64", nullptr), u"/opt/test/libcontrol.so");
  EXPECT_EQ(ClassesText(lib + u"\\1.0\\FLAGS", nullptr), u"0");
  EXPECT_EQ(ClassesText(lib + u"\\1.0\\HELPDIR", nullptr), u"/opt/test");
  const std::u16string dualKey = u"Interface\\" + pgr::com::FormatGuid(dual);
  const std::u16string eventsKey = u"Interface\\" + pgr::com::FormatGuid(events);
  EXPECT_EQ(ClassesText(dualKey, nullptr), u"ITestDual");
  EXPECT_EQ(ClassesText(dualKey + u"\\ProxyStubClsid32", nullptr),
            u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(ClassesText(eventsKey + u"\\ProxyStubClsid32", nullptr),
            u"{00020420-0000-0000-C000-000000000046}");
  EXPECT_EQ(ClassesText(dualKey + u"\\TypeLib", nullptr), pgr::com::FormatGuid(r.libId));
  EXPECT_EQ(ClassesText(dualKey + u"\\TypeLib", u"Version"), u"1.0");

  // Another library's version 2.0 keeps the library key when 1.0 goes.
  pgr::com::TypeLibRegistration v2 = r;
  v2.major = 2;
  // Without interfaces the second version does not write the Interface keys, so they must go
  // together with version 1.0.
  v2.interfaces.clear();
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(v2), S_OK);
  ASSERT_EQ(pgr::com::UnregisterTypeLibKeys(r), S_OK);
  EXPECT_FALSE(ClassesKeyExists(lib + u"\\1.0"));
  EXPECT_TRUE(ClassesKeyExists(lib + u"\\2.0"));
  EXPECT_FALSE(ClassesKeyExists(dualKey));
  EXPECT_FALSE(ClassesKeyExists(eventsKey));
  ASSERT_EQ(pgr::com::UnregisterTypeLibKeys(v2), S_OK);
  // The library key goes with its last version, while the TypeLib key above it, shared by all
  // libraries, stays.
  EXPECT_FALSE(ClassesKeyExists(lib));
  EXPECT_TRUE(ClassesKeyExists(u"TypeLib"));
  // A registration with nothing filled in is refused.
  EXPECT_EQ(pgr::com::RegisterTypeLibKeys(pgr::com::TypeLibRegistration{}), E_INVALIDARG);
}

}  // namespace

namespace {

// Whatever another program left under InprocServer32, the reader answers with one of its
// documented results and never reads past the data.
TEST(ClassRegistry, ReadingDamagedServerKeysGivesDocumentedResults) {
  std::mt19937 random(77);
  const CLSID clsid{0x0BADC0DE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const std::u16string keyPath = u"CLSID\\" + pgr::com::FormatGuid(clsid) + u"\\InprocServer32";
  // Only some of these types hold text. The data below is drawn without regard to the type, so a
  // value marked as a string may be no proper string.
  const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE, REG_QWORD};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Only about half the rounds write a ThreadingModel, so the key is deleted first to keep an
    // earlier round's value from being read in this one.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + pgr::com::FormatGuid(clsid)).c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // From 0 to 40 bytes, so there are empty values, odd lengths that end inside a character, and
    // strings without a terminator.
    std::vector<BYTE> data(std::uniform_int_distribution<int>(0, 40)(random));
    // About a quarter of the bytes are forced to zero, which makes terminators in the middle of
    // the data more likely than plain random bytes would.
    for (BYTE& b : data) b = static_cast<BYTE>(random() % 4 == 0 ? 0 : random());
    const DWORD pathType = types[random() % std::size(types)];
    RegSetValueExW(key, nullptr, 0, pathType, data.data(), static_cast<DWORD>(data.size()));
    if (random() % 2) {
      const DWORD modelType = types[random() % std::size(types)];
      // The same bytes serve as the model, under a type drawn separately, so path and model can be
      // damaged in different ways.
      RegSetValueExW(key, u"ThreadingModel", 0, modelType, data.data(), static_cast<DWORD>(data.size()));
    }
    RegCloseKey(key);

    InprocServerInfo info;
    std::string why;
    const HRESULT hr = pgr::com::ReadInprocServer(clsid, &info, &why);
    // Success promises a usable path: not empty, and with no zero inside, as one would cut the
    // path short when it is passed on as a C string.
    if (hr == S_OK) {
      EXPECT_FALSE(info.path.empty());
      EXPECT_EQ(info.path.find(u'\0'), std::u16string::npos);
      EXPECT_EQ(info.threadingModel.find(u'\0'), std::u16string::npos);
    } else {
      // A failure must be one of these two results, come with a reason, and leave the path empty,
      // so that a caller cannot pick up half-read data.
      EXPECT_TRUE(hr == REGDB_E_CLASSNOTREG || hr == REGDB_E_INVALIDVALUE) << std::hex << hr;
      EXPECT_FALSE(why.empty());
      EXPECT_TRUE(info.path.empty());
    }
  }
  // The last round's key would otherwise stay in the registry for later tests.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + pgr::com::FormatGuid(clsid)).c_str());
}

}  // namespace
