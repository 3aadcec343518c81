/*
 * Checks the registry functions, both the Win32 ones with Reg names and the native ones with Nt
 * names, against hives kept in files. The RegistryTest fixture points the user and machine hives
 * at an emptied folder for each test, and its helpers put opened handles into open_, which
 * TearDown closes before the hive paths are reset. Win32 calls answer with error numbers and
 * native ones with status codes, but both work on the same keys and accept each other's handles.
 * The later tests go beyond one caller: other users, a damaged file, two processes and several
 * threads.
 */
#include "platform/sys/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/sync.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using pgr::sys::RegistryHive;
using pgr::sys::SetRegistryHivePath;
using pgr::sys::Utf8ToUtf16String;

namespace {

// Writes the low byte of each character first, as the registry stores text: the letter A becomes
// 41 00. No terminator is added, so a case that wants one writes it into the text.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<BYTE>(u & 0xFF));
    bytes.push_back(static_cast<BYTE>(u >> 8));
  }
  return bytes;
}

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The top byte is widened to
// unsigned before the shift, since a value of 0x80 or more would not fit a signed int.
ULONG UlongAt(const BYTE* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<ULONG>(at[3]) << 24);
}

// The result points into text, which must outlive it and stay unchanged. Lengths are in bytes
// without a terminator, so a five-character name gives 10, and a zero character inside the name
// counts like another. The 16-bit field limits a name to 32767 characters.
UNICODE_STRING Counted(std::u16string& text) {
  const auto bytes = static_cast<USHORT>(text.size() * 2);
  return UNICODE_STRING{bytes, bytes, text.data()};
}

// Both hives in a folder of the test's own; handles the test opened are closed after it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = pgr::test::TestHome() / "registry" / info->name();
    // Has to happen before the hives are set, so that each test starts with no stored keys.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetRegistryHivePath(RegistryHive::User, dir_ / "user.db");
    SetRegistryHivePath(RegistryHive::Machine, dir_ / "machine.db");
  }
  void TearDown() override {
    // NtClose takes handles from both families, so one list is enough. A test that closes a handle
    // itself must leave it out of open_ or take it out again.
    for (HANDLE h : open_) NtClose(h);
    SetRegistryHivePath(RegistryHive::User, {});
    SetRegistryHivePath(RegistryHive::Machine, {});
  }

  // Hands the closing of the key over to TearDown and returns the key, so calls can be nested.
  HKEY Keep(HKEY key) {
    open_.push_back(key);
    return key;
  }

  // For keys whose creation must work: an error is recorded as a test failure, and the test goes
  // on with whatever handle came back.
  HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS,
              DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key,
                                             disposition));
    return Keep(key);
  }

  // Returns the error instead of checking it, so tests can also expect failures; only a handle
  // that was really opened is kept for closing.
  LONG Open(HKEY root, const char16_t* path, HKEY* key, REGSAM access = KEY_ALL_ACCESS) {
    const LONG rc = RegOpenKeyExW(root, path, 0, access, key);
    if (rc == ERROR_SUCCESS) Keep(*key);
    return rc;
  }

  // The name is taken by value, because the counted string points into it during the call and may
  // contain zero characters. With create false, disposition is not written.
  NTSTATUS NtOpen(HANDLE root, std::u16string name, HANDLE* key, bool create = false,
                  ULONG* disposition = nullptr, ACCESS_MASK access = KEY_ALL_ACCESS) {
    UNICODE_STRING counted = Counted(name);
    OBJECT_ATTRIBUTES attributes;
    // Without a root the name must be a full path; with one it is taken relative to that key.
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, root, nullptr);
    const NTSTATUS status = create ? NtCreateKey(key, access, &attributes, 0, nullptr, 0,
                                                 disposition)
                                   : NtOpenKey(key, access, &attributes);
    if (NT_SUCCESS(status)) open_.push_back(*key);
    return status;
  }

  // Adds the two zero bytes of the terminator, so five characters are stored as 12 bytes.
  static LONG SetString(HKEY key, const char16_t* name, std::u16string_view text) {
    std::vector<BYTE> data = Utf16Bytes(text);
    data.insert(data.end(), {0, 0});
    return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
  }

  // Gives the marker text for every kind of failure, a denied read or a value that is too long as
  // well as a missing one. Two bytes are held back, so the zeroed buffer always ends the text.
  static std::u16string ReadString(HKEY key, const char16_t* name) {
    WCHAR buffer[256] = {};
    DWORD size = sizeof(buffer) - 2;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
      return u"<missing>";
    return buffer;
  }

  // Asks for index 0, 1, 2 and so on until the call fails; an end other than ERROR_NO_MORE_ITEMS
  // is recorded as a failure.
  static std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      // Set again in each round, because the call replaces the buffer size with the length of the
      // name.
      DWORD count = 256;
      const LONG rc = RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
        break;
      }
      // Built from the count, not up to the first zero, so names with a zero character inside come
      // back whole.
      names.emplace_back(name, count);
    }
    return names;
  }

  // Works like SubkeyNames, for the values of the key; data and type are not asked for.
  static std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD count = 256;
      const LONG rc = RegEnumValueW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
        break;
      }
      names.emplace_back(name, count);
    }
    return names;
  }

  fs::path dir_;
  // Holds native and Win32 handles alike, each to be closed exactly once.
  std::vector<HANDLE> open_;
};

TEST_F(RegistryTest, ValuesKeepTypeAndBytesAcrossReopening) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // The data is stored as given: a string without a terminator, an empty value and a type number
  // outside the usual ones must all come back unchanged.
  const std::vector<Case> cases = {
      {u"none", REG_NONE, {}},
      {u"sz", REG_SZ, Utf16Bytes(u"text\0"s)},
      {u"sz unterminated", REG_SZ, Utf16Bytes(u"raw")},
      {u"expand", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%\\x\0"s)},
      {u"binary", REG_BINARY, {0x00, 0x01, 0xFF, 0x00}},
      {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"dword be", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
      {u"multi", REG_MULTI_SZ, Utf16Bytes(u"a\0bc\0\0"s)},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"private type", 0x12345, {9}},
      {u"", REG_SZ, Utf16Bytes(u"default\0"s)},
  };
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Types");
  for (const Case& c : cases)
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, c.data.data(),
                                            static_cast<DWORD>(c.data.size())))
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));

  // A new connection to the same file sees what was written.
  SetRegistryHivePath(RegistryHive::User, dir_ / "user.db");
  HKEY reopened = nullptr;
  // The handle from before belongs to the earlier connection, so the key is opened again for the
  // comparison.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Types", &reopened, KEY_READ));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call only reports type and size; the second call then fetches the data.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(reopened, c.name, nullptr, &type, nullptr, &size));
    // The extra byte keeps the pointer from being null when the size is 0, which would turn the
    // next call into another size query.
    std::vector<BYTE> data(size + 1, 0xCC);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(reopened, c.name, nullptr, &type, data.data(), &size));
    // Cuts the spare byte off again, so that the comparison covers the length as well.
    data.resize(size);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, data);
  }
  // A null value name is the default value too.
  EXPECT_EQ(u"default", ReadString(reopened, nullptr));
}

TEST_F(RegistryTest, NamesMatchByTheWindowsCaseTableAndKeepTheirCase) {
  // The second spelling is tried after the first was created; same says whether it must find the
  // first one.
  struct Case {
    const char16_t* made;
    const char16_t* asked;
    bool same;
  };
  const Case cases[] = {
      {u"ÄBC", u"äbc", true},
      {u"Mixed", u"mIXED", true},
      {u"σ", u"Σ", true},
      {u"ß", u"SS", false},        // no expansions
      {u"straße", u"STRASSE", false},
      {u"ﬀ", u"FF", false},
      {u"a b", u"ab", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // Each case gets a parent of its own, CaseA, CaseB and so on, so that front() below is always
    // the key or value of that case.
    const std::u16string parent = u"Software\\Case" + std::u16string(1, u'A' + n++);
    HKEY key = Create(HKEY_CURRENT_USER, parent.c_str());
    Create(key, c.made);
    DWORD disposition = 0;
    // Creating with the other spelling tells the two outcomes apart: an existing key is opened, a
    // different name makes a new one.
    Create(key, c.asked, KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(c.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY, disposition);
    // The key keeps the case it was made with.
    EXPECT_EQ(c.made, SubkeyNames(key).front());

    ASSERT_EQ(ERROR_SUCCESS, SetString(key, c.made, u"value"));
    // Value names follow the same matching rule as key names.
    EXPECT_EQ(c.same ? u"value" : u"<missing>", ReadString(key, c.asked));
    EXPECT_EQ(c.made, ValueNames(key).front());
  }
}

TEST_F(RegistryTest, NamesWithNulAreReachableOnlyThroughCountedNames) {
  HKEY base = Create(HKEY_CURRENT_USER, u"Software\\Nul");
  HANDLE hidden = nullptr;
  ULONG disposition = 0;
  // The s suffix keeps the leading zero character, so the counted name has 7 characters. A plain
  // terminated string would be empty.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(base, u"\0Pelgar"s, &hidden, true, &disposition));
  EXPECT_EQ(static_cast<ULONG>(REG_CREATED_NEW_KEY), disposition);
  HANDLE again = nullptr;
  // Case is ignored behind the zero character too, so this opens the key made above.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(base, u"\0PELGAR"s, &again, true, &disposition));
  EXPECT_EQ(static_cast<ULONG>(REG_OPENED_EXISTING_KEY), disposition);

  // The terminated name "Pelgar" is another key.
  DWORD plainDisposition = 0;
  HKEY plain = Create(base, u"Pelgar", KEY_ALL_ACCESS, &plainDisposition);
  EXPECT_EQ(REG_CREATED_NEW_KEY, plainDisposition);
  // Enumeration shows both keys, told apart only by the zero character at the front.
  EXPECT_EQ((std::vector<std::u16string>{u"\0Pelgar"s, u"Pelgar"}), SubkeyNames(base));

  // Value names: "Crm\0Id" and "Crm" are two values.
  std::u16string hiddenName = u"Crm\0Id"s;
  std::u16string shortName = u"Crm";
  UNICODE_STRING hiddenValue = Counted(hiddenName);
  UNICODE_STRING shortValue = Counted(shortName);
  const BYTE share[] = {1, 2, 3};
  const BYTE other[] = {9};
  ASSERT_EQ(STATUS_SUCCESS, NtSetValueKey(hidden, &hiddenValue, 0, REG_BINARY, share, 3));
  ASSERT_EQ(STATUS_SUCCESS, NtSetValueKey(hidden, &shortValue, 0, REG_BINARY, other, 1));

  BYTE info[64] = {};
  ULONG length = 0;
  // Asked through the second handle, although the value was set through the first: both lead to
  // one key.
  ASSERT_EQ(STATUS_SUCCESS, NtQueryValueKey(again, &hiddenValue, KeyValuePartialInformation,
                                            info, sizeof(info), &length));
  // Twelve bytes of header, which are title index, type and data length, and then the 3 bytes of
  // data.
  EXPECT_EQ(15u, length);
  EXPECT_EQ(0, std::memcmp(info + 12, share, 3));
  // The Win32 functions take the native handle and reach only the terminated name.
  BYTE data[8] = {};
  DWORD size = sizeof(data);
  // The terminated name ends before any zero character, so this finds the one-byte value and not
  // the longer name.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(static_cast<HKEY>(hidden), u"Crm", nullptr, nullptr,
                                            data, &size));
  EXPECT_EQ(1u, size);
  EXPECT_EQ(9, data[0]);

  // Nothing of the hidden key shows through the plain one.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(plain, u"Crm", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, NativeCreateMakesOnlyTheLastPartAndTakesFullPaths) {
  HKEY software = nullptr;
  // Opens in a new hive without being created first, and in another spelling than the other tests
  // use.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"SOFTWARE", &software,
                                KEY_ENUMERATE_SUB_KEYS | KEY_CREATE_SUB_KEY));
  HANDLE key = nullptr;
  // The installation secret's first share lies below a key nobody made.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
            NtOpen(software, u"SOFTWARE\\\0Pelgar\\Pelgar Remote Desktop Guest"s, &key, true));
  // The status for a missing name turns into the error the Win32 functions give for a missing key.
  EXPECT_EQ(static_cast<ULONG>(ERROR_FILE_NOT_FOUND),
            RtlNtStatusToDosError(STATUS_OBJECT_NAME_NOT_FOUND));
  // A name without a root is not a path.
  EXPECT_EQ(STATUS_OBJECT_PATH_SYNTAX_BAD, NtOpen(nullptr, u"\0Pelgar"s, &key, true));
  // The predefined roots are no handles of the native functions.
  EXPECT_EQ(STATUS_INVALID_HANDLE, NtOpen(HKEY_CURRENT_USER, u"Software"s, &key, true));

  // The parent has to be made in a call of its own; only then can the two-part name below succeed.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(software, u"Pelgar"s, &key, true));
  HANDLE guest = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(software, u"Pelgar\\Pelgar Remote Desktop Guest"s, &guest, true));
  ASSERT_EQ(ERROR_SUCCESS, SetString(static_cast<HKEY>(guest), u"v", u"guest"));

  HANDLE full = nullptr;
  const std::u16string userPath = u"\\Registry\\User\\" + pgr::sys::RegistryUserSid() +
                                  u"\\Software\\pelgar\\pelgar remote desktop guest";
  // The full path goes through the user's SID, and its lower-case parts still find the key made
  // above.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(nullptr, userPath, &full));
  EXPECT_EQ(u"guest", ReadString(static_cast<HKEY>(full), u"v"));

  HANDLE machine = nullptr;
  // Here the last part is new and everything before it exists, so one native call is enough.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(nullptr, u"\\REGISTRY\\MACHINE\\Software\\M"s, &machine, true));
  HKEY viaWin32 = nullptr;
  // The key made under the native path is the one the Win32 functions see below the machine root.
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M", &viaWin32));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
            NtOpen(nullptr, u"\\Registry\\User\\S-1-5-18\\Software"s, &key));
}

TEST_F(RegistryTest, QueriesReportTheSizeTheyNeed) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Sizes");
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"greeting", u"hello"));  // 12 bytes

  DWORD size = 0;
  // A null buffer is no error; it asks for the size alone.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"greeting", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(12u, size);
  BYTE small[6];
  std::memset(small, 0xCC, sizeof(small));
  size = sizeof(small);
  // Too small a buffer gets nothing: the needed size comes back and the bytes keep their filling.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"greeting", nullptr, nullptr, small, &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(0xCC, small[0]);
  BYTE exact[12];
  size = sizeof(exact);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"greeting", nullptr, nullptr, exact, &size));
  EXPECT_EQ(Utf16Bytes(u"hello\0"s), std::vector<BYTE>(exact, exact + 12));
  // A buffer without a size says nothing about its length, so the call is refused.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegQueryValueExW(key, u"greeting", nullptr, nullptr, exact, nullptr));

  // Enumeration needs room for the terminator of the name.
  WCHAR name[16];
  DWORD count = 8;  // "greeting" has 8 characters
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
  count = 9;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
  // Room was needed for 9 characters, but the returned count leaves out the terminator.
  EXPECT_EQ(8u, count);
  DWORD type = 0;
  count = 9;
  // Now the name fits and the data does not: 4 bytes are offered for 12. The needed size and the
  // type are still reported.
  size = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &count, nullptr, &type, exact, &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(REG_SZ, type);
}

TEST_F(RegistryTest, NativeQueryWritesTheRecordLayout) {
  HANDLE key = nullptr;
  HKEY base = Create(HKEY_CURRENT_USER, u"Software");
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(base, u"Layout"s, &key, true));
  std::u16string name = u"CrmId";
  UNICODE_STRING counted = Counted(name);
  const BYTE data[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  ASSERT_EQ(STATUS_SUCCESS, NtSetValueKey(key, &counted, 0, REG_BINARY, data, sizeof(data)));

  BYTE buffer[32];
  // The filling shows later which bytes a call has written.
  std::memset(buffer, 0xEE, sizeof(buffer));
  ULONG length = 0;
  // The fixed part takes 12 bytes, so with 11 nothing is written. The full length, 12 and 5 bytes
  // of data, is reported all the same.
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
            NtQueryValueKey(key, &counted, KeyValuePartialInformation, buffer, 11, &length));
  EXPECT_EQ(17u, length);
  EXPECT_EQ(0xEE, buffer[0]);

  // The fixed part fits but one byte of data does not. The header is filled in, and the status
  // differs from the case where not even the header has room.
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW,
            NtQueryValueKey(key, &counted, KeyValuePartialInformation, buffer, 16, &length));
  EXPECT_EQ(17u, length);
  EXPECT_EQ(0u, UlongAt(buffer + 0));
  EXPECT_EQ(REG_BINARY, UlongAt(buffer + 4));
  EXPECT_EQ(5u, UlongAt(buffer + 8));

  ASSERT_EQ(STATUS_SUCCESS,
            NtQueryValueKey(key, &counted, KeyValuePartialInformation, buffer, 17, &length));
  EXPECT_EQ(0, std::memcmp(buffer + 12, data, sizeof(data)));
  // The first byte behind the 17 used ones, which must not be touched.
  EXPECT_EQ(0xEE, buffer[17]);

  // The basic record holds the name in place of the data: 12 bytes and five characters of two
  // bytes make 22.
  ASSERT_EQ(STATUS_SUCCESS,
            NtQueryValueKey(key, &counted, KeyValueBasicInformation, buffer, 32, &length));
  EXPECT_EQ(22u, length);
  EXPECT_EQ(10u, UlongAt(buffer + 8));
  EXPECT_EQ(Utf16Bytes(u"CrmId"), std::vector<BYTE>(buffer + 12, buffer + 22));

  std::u16string missing = u"nothing";
  UNICODE_STRING missingName = Counted(missing);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
            NtQueryValueKey(key, &missingName, KeyValuePartialInformation, buffer, 32, &length));
}

TEST_F(RegistryTest, GetValueChecksTypesAndTerminatesStrings) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Get");
  const std::vector<BYTE> raw = Utf16Bytes(u"abc");
  // Stores 6 bytes, three characters without a terminator.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"raw", 0, REG_SZ, raw.data(), 6));
  // Set for the expansion below; the second variable in the text is left undefined on purpose of
  // the check that unknown names stay as written.
  setenv("PGR_REGISTRY_TEST", "/srv", 1);
  const std::vector<BYTE> expandable = Utf16Bytes(u"%PGR_REGISTRY_TEST%\\x %PGR_NO_SUCH%\0"s);
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"exp", 0, REG_EXPAND_SZ, expandable.data(),
                                          static_cast<DWORD>(expandable.size())));
  const BYTE three[] = {1, 2, 3};
  // A DWORD type with 3 bytes, one too few, which the store accepts.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"short", 0, REG_DWORD, three, 3));

  WCHAR text[64];
  DWORD size = sizeof(text);
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"raw",
                                        RRF_RT_REG_SZ, &type, text, &size));
  // The missing terminator has been added, so 8 bytes come back where 6 were stored.
  EXPECT_EQ(8u, size);
  EXPECT_EQ(u"abc"s, std::u16string(text));

  size = sizeof(text);
  // An expandable text satisfies a request for a plain string: it is expanded first and reported
  // as REG_SZ.
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, u"exp", RRF_RT_REG_SZ, &type, text, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(u"/srv\\x %PGR_NO_SUCH%"s, std::u16string(text));
  size = sizeof(text);
  // With expansion turned off the value keeps its own type, so the request has to name that type.
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, u"exp", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                                        &type, text, &size));
  EXPECT_EQ(REG_EXPAND_SZ, type);

  DWORD number = 0xFFFFFFFF;
  size = sizeof(number);
  // The stored string is not among the requested types, and the zero flag clears the caller's
  // number although the call fails.
  EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegGetValueW(key, nullptr, u"raw", RRF_RT_REG_DWORD | RRF_ZEROONFAILURE,
                                                 nullptr, &number, &size));
  EXPECT_EQ(0u, number);
  size = sizeof(number);
  // The type is acceptable here, but the length is wrong for a 32-bit number, which gives a
  // different error from a wrong type.
  EXPECT_EQ(ERROR_DATATYPE_MISMATCH,
            RegGetValueW(key, nullptr, u"short", RRF_RT_DWORD, nullptr, &number, &size));
  // The environment belongs to the whole process, so the variable must not stay for later tests.
  unsetenv("PGR_REGISTRY_TEST");
}

TEST_F(RegistryTest, EnumerationFollowsTheOrderOfCreation) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Order");
  // Neither sorted nor in reverse, so the expected list can only come from the order of creation.
  for (const char16_t* name : {u"b", u"A", u"c"}) Create(key, name);
  EXPECT_EQ((std::vector<std::u16string>{u"b", u"A", u"c"}), SubkeyNames(key));

  for (const char16_t* name : {u"z", u"y", u"x"}) ASSERT_EQ(ERROR_SUCCESS, SetString(key, name, u"1"));
  // Overwriting keeps a value's place (and its first spelling); deleting and making again
  // moves it to the end.
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Z", u"2"));
  // Written as Z and read as z: the spellings share one value, so the list below still shows the
  // first spelling.
  EXPECT_EQ(u"2", ReadString(key, u"z"));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"y"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"y"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"y", u"3"));
  // z kept its place when it was overwritten, while y was made anew and moved behind x.
  EXPECT_EQ((std::vector<std::u16string>{u"z", u"x", u"y"}), ValueNames(key));
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesThemAll) {
  // One call makes the whole chain; the handle returned belongs to the last part, c.
  HKEY top = Create(HKEY_CURRENT_USER, u"Software\\Tree\\a\\b\\c");
  ASSERT_EQ(ERROR_SUCCESS, SetString(top, u"deep", u"1"));
  HKEY tree = Create(HKEY_CURRENT_USER, u"Software\\Tree");
  ASSERT_EQ(ERROR_SUCCESS, SetString(tree, u"own", u"1"));
  Create(tree, u"sibling");

  // The key a still holds b, and this function takes only keys without subkeys.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(tree, u"a"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, u"a"));
  // Only the named branch went; its sibling is still there.
  EXPECT_EQ((std::vector<std::u16string>{u"sibling"}), SubkeyNames(tree));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(tree, u"a"));

  // Without a subkey the tree's contents go and the key stays.
  Create(tree, u"x\\y");
  // Removes the value own as well as the subkeys, while the handle to the emptied key stays usable
  // for the checks that follow.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, nullptr));
  EXPECT_TRUE(SubkeyNames(tree).empty());
  EXPECT_TRUE(ValueNames(tree).empty());
  HKEY still = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Tree", &still));

  // A leaf goes with RegDeleteKeyW; the hive's root does not.
  Create(tree, u"leaf");
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(tree, u"LEAF"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(tree, u"leaf"));
  // An empty name stands for the key itself, here the root of the user hive.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
}

TEST_F(RegistryTest, ClassesRootLooksAtTheUserFirst) {
  // The same file type is set up on both sides under different spellings, and each side also gets
  // a key the other lacks, so every case of the merge can be seen.
  HKEY machineTxt = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.txt");
  ASSERT_EQ(ERROR_SUCCESS, SetString(machineTxt, nullptr, u"machine"));
  HKEY machineOnly = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.log");
  ASSERT_EQ(ERROR_SUCCESS, SetString(machineOnly, nullptr, u"machine log"));
  HKEY userTxt = Create(HKEY_CURRENT_USER, u"Software\\Classes\\.TXT");
  ASSERT_EQ(ERROR_SUCCESS, SetString(userTxt, nullptr, u"user"));
  Create(HKEY_CURRENT_USER, u"Software\\Classes\\.user");

  HKEY txt = nullptr, log = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".txt", &txt));
  // Both sides have the key; the user's value hides the machine's.
  EXPECT_EQ(u"user", ReadString(txt, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".log", &log));
  // The user has no such key, so the machine's answers.
  EXPECT_EQ(u"machine log", ReadString(log, nullptr));

  // The user's subkeys first, then the machine's the user does not have.
  EXPECT_EQ((std::vector<std::u16string>{u".TXT", u".user", u".log"}),
            SubkeyNames(HKEY_CLASSES_ROOT));

  // A value written through the merged view lands where the key was found.
  ASSERT_EQ(ERROR_SUCCESS, SetString(log, u"added", u"1"));
  // The handle was opened through the merged root, but the value is found through the machine's
  // own key.
  EXPECT_EQ(u"1", ReadString(machineOnly, u"added"));
  // A new key below the root goes to the machine's side; below a user key, to the user's.
  HKEY fresh = Create(HKEY_CLASSES_ROOT, u"CLSID\\{1}");
  ASSERT_EQ(ERROR_SUCCESS, SetString(fresh, nullptr, u"new"));
  HKEY check = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{1}", &check));
  // The handle txt was resolved on the user's side, so the new subkey is made there.
  Create(txt, u"shell");
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Classes\\.txt\\shell", &check));

  // Once the user's key goes, the machine's shows through the same handle.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\.txt"));
  // A handle from the merged root is not tied to one stored key: it falls back to the machine's
  // side instead of reporting a deleted key.
  EXPECT_EQ(u"machine", ReadString(txt, nullptr));
}

TEST_F(RegistryTest, ClosedAndForeignHandlesFailCleanly) {
  HKEY key = nullptr;
  // Created without the helper, because the test closes the key itself and TearDown must not close
  // it again.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\H", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // The second close must be noticed and refused, not close something else.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, SetString(key, u"v", u"x"));
  EXPECT_EQ(STATUS_INVALID_HANDLE, NtClose(key));

  // An open handle of another kind, to tell a wrong kind from a closed handle.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegQueryValueExW(static_cast<HKEY>(event), u"v", nullptr, nullptr, nullptr, nullptr));
  // The refused close leaves the event open, so CloseHandle is still needed for it.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(static_cast<HKEY>(event)));
  CloseHandle(event);

  // Closing a predefined root does nothing; it stays usable.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
  HKEY again = nullptr;
  // Opening below the root after it was closed shows that the close had no effect on it.
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\H", &again));
  // A predefined root kept in a 32-bit field comes back as itself.
  EXPECT_EQ(HKEY_LOCAL_MACHINE, static_cast<HKEY>(Long32ToHandle(HandleToLong32(HKEY_LOCAL_MACHINE))));
}

TEST_F(RegistryTest, DeletedKeyFailsOnEveryHandleThatHasItOpen) {
  HKEY first = Create(HKEY_CURRENT_USER, u"Software\\Doomed");
  ASSERT_EQ(ERROR_SUCCESS, SetString(first, u"v", u"x"));
  // Two handles to one key, so that the deletion can be checked on both, once for reading and once
  // for writing.
  HKEY second = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Doomed", &second));

  // Deletes by path, with neither handle taking part; both must still notice it.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Doomed"));
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(first, u"v", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_KEY_DELETED, SetString(second, u"v", u"y"));
  WCHAR name[8];
  DWORD count = 8;
  EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(first, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
  HKEY child = nullptr;
  // Nothing can be made below a deleted key, even though the handle has full rights.
  EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(first, u"c", 0, nullptr, 0, KEY_ALL_ACCESS,
                                               nullptr, &child, nullptr));

  // A key of the same name made later is another key.
  Create(HKEY_CURRENT_USER, u"Software\\Doomed");
  // Handles follow the key they opened, not its name, so the new key doesn't bring the old handle
  // back to life.
  EXPECT_EQ(ERROR_KEY_DELETED, SetString(first, u"v", u"z"));

  // The native delete: the handle itself stays open and reports the deletion.
  HANDLE nt = nullptr;
  HKEY software = Create(HKEY_CURRENT_USER, u"Software");
  // Opens the second key of that name, the one just made.
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(software, u"Doomed"s, &nt));
  ASSERT_EQ(STATUS_SUCCESS, NtDeleteKey(nt));
  std::u16string v = u"v";
  UNICODE_STRING counted = Counted(v);
  ULONG length = 0;
  // With no buffer an existing value would be reported as too large for it, so the deletion is
  // judged first.
  EXPECT_EQ(STATUS_KEY_DELETED,
            NtQueryValueKey(nt, &counted, KeyValuePartialInformation, nullptr, 0, &length));
  // A handle to a deleted key can still be closed normally.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first));
  // Taken out of the list because it is closed already; TearDown would otherwise close the same
  // handle value a second time.
  open_.erase(std::find(open_.begin(), open_.end(), first));

  HANDLE parent = nullptr;
  // The native create doesn't make P on the way to Q; the Win32 call on the next line makes both.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, NtOpen(software, u"P\\Q"s, &parent, true));
  Create(HKEY_CURRENT_USER, u"Software\\P\\Q");
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(software, u"P"s, &parent));
  // P still holds Q, and the native delete takes only keys without subkeys.
  EXPECT_EQ(STATUS_CANNOT_DELETE, NtDeleteKey(parent));
}

TEST_F(RegistryTest, AccessRightsArePerHandle) {
  Create(HKEY_CURRENT_USER, u"Software\\Rights\\existing");
  HKEY reader = nullptr;
  // The WOW64 flag is accepted next to the rights. The writer below uses the 64-bit one, and both
  // handles see the same value.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Rights", &reader,
                                KEY_READ | KEY_WOW64_32KEY));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(reader, u"v", u"x"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(reader, u"v"));
  HKEY child = nullptr;
  // The refusal comes from the rights of the parent handle; the rights asked for the new key don't
  // matter.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(reader, u"new", 0, nullptr, 0, KEY_READ,
                                                 nullptr, &child, nullptr));
  // Opening what exists needs no right to create, nor does making a key further down.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(reader, u"existing", 0, nullptr, 0, KEY_READ,
                                           nullptr, &child, nullptr));
  // The variable is used again right after this, so the handle has to be recorded first.
  Keep(child);
  // Makes a key below the existing one through a handle that may not create subkeys itself: the
  // right is checked only where the handle's own key would get the new child.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(reader, u"existing\\deeper", 0, nullptr, 0, KEY_READ,
                                           nullptr, &child, nullptr));
  Keep(child);

  HKEY writer = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Rights", &writer,
                                KEY_SET_VALUE | KEY_WOW64_64KEY));
  EXPECT_EQ(ERROR_SUCCESS, SetString(writer, u"v", u"x"));
  // The value is there; the marker stands for a read the handle has no right to.
  EXPECT_EQ(u"<missing>", ReadString(writer, u"v"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, nullptr));
  // The same value through the handle that may read, which proves that the write took place.
  EXPECT_EQ(u"x", ReadString(reader, u"v"));

  HANDLE noDelete = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtOpen(reader, u"existing"s, &noDelete, false, nullptr, KEY_READ));
  // Deleting needs a right on the handle, and read access doesn't include it.
  EXPECT_EQ(STATUS_ACCESS_DENIED, NtDeleteKey(noDelete));
}

TEST_F(RegistryTest, CreateMakesTheWholePathAndRejectsEmptyParts) {
  DWORD disposition = 0;
  // None of the three parts exists under Software yet; the disposition speaks about the last one.
  Create(HKEY_CURRENT_USER, u"Software\\One\\Two\\Three", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  // A single backslash at the end is ignored, and the other spelling finds the same key.
  Create(HKEY_CURRENT_USER, u"software\\one\\two\\three\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

  struct Case {
    std::u16string path;
    LONG error;
  };
  // A backslash at the front and a doubled one both make an empty part; one part of 256 characters
  // is too long.
  const Case cases[] = {
      {u"\\Software", ERROR_BAD_PATHNAME},
      {u"Software\\\\One", ERROR_BAD_PATHNAME},
      {u"Software\\" + std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(c.error, RegCreateKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // A refused call leaves the caller's handle null, so there is nothing to close.
    EXPECT_EQ(nullptr, key);
    // Opening checks the path by the same rules, so a malformed one isn't reported as merely
    // missing.
    EXPECT_EQ(c.error, RegOpenKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, &key));
  }
  HKEY longest = nullptr;
  // The longest part allowed, 255 characters, one less than in the refused case above.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                           (u"Software\\" + std::u16string(255, u'k')).c_str(), 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &longest, nullptr));
  Keep(longest);
  HKEY missing = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &missing));
}

TEST_F(RegistryTest, UsersShowsTheCurrentUserAndTheDefaultProfile) {
  const std::u16string sid = pgr::sys::RegistryUserSid();
  // Exactly two entries, in this order, even though nothing has been stored yet.
  EXPECT_EQ((std::vector<std::u16string>{u".DEFAULT", sid}), SubkeyNames(HKEY_USERS));

  // The path through the SID leads to the keys of HKEY_CURRENT_USER, which the next lines read
  // back from there.
  HKEY viaUsers = Create(HKEY_USERS, (sid + u"\\Software\\Shared").c_str());
  ASSERT_EQ(ERROR_SUCCESS, SetString(viaUsers, u"v", u"user"));
  HKEY viaCurrent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Shared", &viaCurrent));
  EXPECT_EQ(u"user", ReadString(viaCurrent, u"v"));

  // .DEFAULT is a key set of its own, apart from the user's and the machine's roots.
  HKEY def = Create(HKEY_USERS, u".default\\Software\\Shared");
  // The key has the same name as the user's but must not show the user's value.
  EXPECT_EQ(u"<missing>", ReadString(def, u"v"));
  HKEY none = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &none));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1000", 0, KEY_READ, &none));
  // New keys can't be made directly below this root, only inside the two sets it shows.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_USERS, u"NewHive", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &none, nullptr));
}

TEST_F(RegistryTest, QueryInfoCountsAndMeasures) {
  HKEY key = nullptr;
  const std::u16string cls = u"ClassText";
  // The class text is given here because it is set when the key is created.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Info", 0, cls.c_str(), 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  Keep(key);
  Create(key, u"ab");
  Create(key, u"abcdef");
  // The longer data sits under the shorter name, so the two maximums below must come from
  // different values.
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"n", u"12345"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"longer", u"1"));

  WCHAR className[16];
  DWORD classCount = 16;
  DWORD subKeys = 0, maxSubKey = 0, maxClass = 0, values = 0, maxValueName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, className, &classCount, nullptr, &subKeys,
                                            &maxSubKey, &maxClass, &values, &maxValueName,
                                            &maxValue, nullptr, &written));
  EXPECT_EQ(cls, std::u16string(className, classCount));
  EXPECT_EQ(2u, subKeys);
  // Name lengths count characters without the terminator: 6 for abcdef.
  EXPECT_EQ(6u, maxSubKey);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(6u, maxValueName);
  // Data is measured in bytes and with its terminator: five characters and a zero make 12.
  EXPECT_EQ(12u, maxValue);
  // Written after 2020 (in 100 ns units since 1601).
  const ULONGLONG ticks = (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  EXPECT_GT(ticks, 132223104000000000ull);

  // The class text has 9 characters, so a buffer of 4 is reported as too small.
  classCount = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryInfoKeyW(key, className, &classCount, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
}

TEST_F(RegistryTest, NarrowFunctionsTakeUtf8) {
  HKEY key = nullptr;
  // The narrow path is read as UTF-8 and names the same key as the wide path opened below.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ärger", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  Keep(key);
  // The two letters outside ASCII take two bytes each.
  const char text[] = "größe";  // 7 bytes and a terminator
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "wert", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text), sizeof(text)));
  HKEY wide = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"SOFTWARE\\ärger", &wide));
  // The stored data is UTF-16, so the wide function reads the text without further conversion.
  EXPECT_EQ(u"größe", ReadString(wide, u"WERT"));

  char back[16] = {};
  DWORD size = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "wert", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(back), &size));
  // The needed size counts UTF-8 bytes, 8 here, and not the 12 bytes the text takes in the hive.
  EXPECT_EQ(sizeof(text), size);
  size = sizeof(back);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "wert", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(back), &size));
  EXPECT_STREQ(text, back);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "wert"));
  HKEY opened = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ÄRGER", 0, KEY_READ, &opened));
  Keep(opened);
  // The key is deleted while handles to it are open; TearDown closes them later.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Ärger"));
}

TEST_F(RegistryTest, HivesLieInTheConfigurationAndInstallationFolders) {
  // An empty path goes back to the default place, which is what the next check asks for.
  SetRegistryHivePath(RegistryHive::User, {});
  EXPECT_EQ(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "registry-user.db",
            pgr::sys::RegistryHivePath(RegistryHive::User));
  SetRegistryHivePath(RegistryHive::Machine, {});
  const fs::path installed = dir_ / "install" / "hive.db";
  // The variable names the machine hive directly, in a folder that doesn't exist yet.
  setenv("PELGAR_MACHINE_HIVE", installed.c_str(), 1);
  EXPECT_EQ(installed, pgr::sys::RegistryHivePath(RegistryHive::Machine));
  // The file appears with the first key made, together with its folder.
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Installed");
  EXPECT_TRUE(fs::exists(installed));
  // The variable has to go before the last check, or the hive would still be looked for under
  // install.
  unsetenv("PELGAR_MACHINE_HIVE");
  SetRegistryHivePath(RegistryHive::Machine, {});
  EXPECT_EQ(pgr::sys::ProductFolder(pgr::sys::Folder::Data) / "machine" / "registry-machine.db",
            pgr::sys::RegistryHivePath(RegistryHive::Machine));
}

TEST_F(RegistryTest, UserHiveIsAFileOnlyItsOwnerCanOpen) {
  // The folder is left for the registry to create, so that its mode can be checked as well.
  const fs::path hive = dir_ / "private" / "user.db";
  SetRegistryHivePath(RegistryHive::User, hive);
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Secret");
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"v", u"x"));

  struct stat st {};
  ASSERT_EQ(0, ::stat(hive.c_str(), &st));
  // The mask covers the special bits too, so the mode must be exactly read and write for the
  // owner.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat(hive.parent_path().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // The write-ahead log next to the hive holds registry data too and needs the same mode.
  ASSERT_EQ(0, ::stat((hive.string() + "-wal").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // Placed after the mode checks, so those run for every user and only the part that changes user
  // is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to check another user";
  // Only the file's mode keeps the other user out: open its folder to everybody.
  fs::permissions(hive.parent_path(), fs::perms::all);
  // Each check returns a number of its own, so a failure tells which step went wrong.
  const int rc = pgr::test::RunAsUnprivileged([&] {
    if (::open(hive.c_str(), O_RDONLY) >= 0) return 1;
    HKEY other = nullptr;
    // The registry has to report the unreadable hive as denied access, not as a missing key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Secret", 0, KEY_READ, &other) !=
        ERROR_ACCESS_DENIED)
      return 2;
    return 0;
  });
  EXPECT_EQ(0, rc);
}

TEST_F(RegistryTest, AnotherUsersMachineHiveIsReadOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Lets the other user reach the hive through its folder, so what is refused below is refused for
  // the hive itself.
  fs::permissions(dir_, fs::perms::all);
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor");
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"v", u"installed"));

  // A folder the other user may enter but not write in.
  const fs::path unmakeable = dir_ / "readonly" / "missing" / "machine.db";
  fs::create_directories(dir_ / "readonly");
  // Full access for the owner, reading and entering for everyone else. The missing folder below it
  // therefore can't be created by the other user.
  fs::permissions(dir_ / "readonly", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);

  const int rc = pgr::test::RunAsUnprivileged([&] {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ, &k) != ERROR_SUCCESS)
      return 1;
    if (ReadString(k, u"v") != u"installed") return 2;
    HKEY w = nullptr;
    // The key can be read, but a handle with write rights is refused when it is opened, not later
    // at the first write.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_WRITE, &w) !=
        ERROR_ACCESS_DENIED)
      return 3;
    // Creating is refused even though only read access to the new key is asked for.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr,
                        &w, nullptr) != ERROR_ACCESS_DENIED)
      return 4;
    // A machine hive that cannot be made reads as a new one.
    SetRegistryHivePath(RegistryHive::Machine, unmakeable);
    // The key exists in the first machine hive; it is missing here because the new path stands for
    // an empty one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ, &k) !=
        ERROR_FILE_NOT_FOUND)
      return 5;
    // Such a hive can be read as empty, but it can't take new keys.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, nullptr, 0, KEY_READ,
                        nullptr, &w, nullptr) != ERROR_ACCESS_DENIED)
      return 6;
    return 0;
  });
  EXPECT_EQ(0, rc);
}

// The trace sink is a plain function pointer that can't carry state, so the lines are collected in
// a global.
std::vector<std::string> g_registryTraceLines;
void RecordRegistryTrace(const char* line) { g_registryTraceLines.emplace_back(line); }

// Opened as binary, so that the bytes can be compared one for one. A file that can't be opened
// gives an empty string.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A damaged user hive would otherwise answer ERROR_REGISTRY_CORRUPT to every call for
// good: it is set aside beside itself, kept for whoever wants to look at it, and a new
// hive takes its place; the trace says where the old one went.
TEST_F(RegistryTest, DamagedUserHiveIsSetAsideAndANewOneTakesItsPlace) {
  const fs::path hive = dir_ / "user.db";
  struct Case {
    const char* name;
    bool fromRealHive;  // damage pages of a hive that was in use; else not a database at all
  } cases[] = {{"damaged pages", true}, {"not a database", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, because exactly one file set aside is expected at the
    // end.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string damaged;
    if (c.fromRealHive) {
      SetRegistryHivePath(RegistryHive::User, hive);
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Old", 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr));
      // Fills the hive with about 40 KB of text, so that it spans several pages of 4096 bytes and
      // there is something to damage.
      for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ERROR_SUCCESS,
                  SetString(key, (u"value" + Utf8ToUtf16String(std::to_string(i))).c_str(),
                            std::u16string(100, u'x')));
      RegCloseKey(key);
      // Reading the file while it is in use could miss data that is still in the write-ahead log.
      SetRegistryHivePath(RegistryHive::User, dir_ / "elsewhere.db");  // closes the file
      damaged = ReadWholeFile(hive);
      // Makes sure that there are pages behind the first one; otherwise the loop below would
      // damage little or nothing.
      ASSERT_GT(damaged.size(), 3 * 4096u);
      // The first 4096 bytes stay intact, so the file still looks like a database at its start and
      // the damage lies in the later pages.
      for (size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 7);
    } else {
      // One byte repeated, without the header a database starts with.
      damaged = std::string(8192, '\x5A');
    }
    {
      std::ofstream out(hive, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    g_registryTraceLines.clear();
    // Set before the damaged hive is put in place, so no line about the replacement can be missed.
    pgr::sys::SetRegistryTraceSink(&RecordRegistryTrace);
    SetRegistryHivePath(RegistryHive::User, hive);

    HKEY key = nullptr;
    // The first call to meet the damaged file; it must already succeed, without an error the
    // caller has to handle.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, SetString(key, u"v", u"written"));
    // Reading the value back shows that the replacement really stores data.
    EXPECT_EQ(u"written", ReadString(key, u"v"));
    RegCloseKey(key);
    // Taken off before the collected lines are examined, so nothing is added to them meanwhile.
    pgr::sys::SetRegistryTraceSink(nullptr);

    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      // Counts the database file alone; -wal and -shm files that were moved with it carry the same
      // prefix.
      if (name.rfind("user.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos)
        kept.push_back(e.path());
    }
    ASSERT_EQ(1u, kept.size());
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not the whole binary
    // content.
    EXPECT_TRUE(damaged == ReadWholeFile(kept[0])) << "the kept file was changed";
    std::string traced;
    for (const std::string& line : g_registryTraceLines) traced += line + "\n";
    // The trace must name the actual file, so that the old data can be found.
    EXPECT_NE(traced.find(kept[0].string()), std::string::npos) << traced;
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 200;
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Busy");

  int gate[2];
  // Serves as a starting gate: both children wait in read until no write end is open any more, and
  // then begin at nearly the same time.
  ASSERT_EQ(0, pipe(gate));
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      // The child's own copy of the write end would keep the pipe open, and read would never
      // return.
      close(gate[1]);
      char go;
      // End of file gives 0, which is the signal to start; anything else ends the child with a
      // code of its own.
      if (read(gate[0], &go, 1) != 0) _exit(90);  // released when the parent closes its end
      // The handle the parent opened works here too.
      for (int i = 0; i < kPerProcess; ++i) {
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        // The two ranges, 0 to 199 and 1000 to 1199, don't overlap, so a value written under the
        // wrong name would be noticed.
        const DWORD value = static_cast<DWORD>(p * 1000 + i);
        // Copying character by character is enough because the names are plain ASCII.
        const std::u16string wide(name.begin(), name.end());
        if (RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value)) != ERROR_SUCCESS)
          _exit(91);
      }
      // Leaves without the test framework's clean-up, which belongs to the parent alone.
      _exit(0);
    }
  }
  close(gate[0]);
  // Opens the gate: with the children's copies closed as well, this was the last write end.
  close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }

  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr));
  // The names differ between the children, so all 400 values must be there; a smaller number would
  // mean a lost write.
  EXPECT_EQ(2u * kPerProcess, values);
  // Samples every 37th value, 0, 37, 74 and on to 185 for each child, and compares the content as
  // well.
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; i += 37) {
      const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
      const std::u16string wide(name.begin(), name.end());
      DWORD value = 0;
      DWORD size = sizeof(value);
      ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, wide.c_str(), nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(&value), &size));
      EXPECT_EQ(static_cast<DWORD>(p * 1000 + i), value);
    }
}

TEST_F(RegistryTest, ThreadsShareOneRegistry) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Threads");
  std::vector<std::thread> threads;
  // Each thread gets its own copy of the number t, since the loop variable changes while the
  // threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([key, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread number at the front keeps the names apart, so no thread overwrites a value of
        // another. A slash is an ordinary character in a value name.
        const std::string name = std::to_string(t) + "/" + std::to_string(i);
        const std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(ERROR_SUCCESS, SetString(key, wide.c_str(), wide));
      }
    });
  // All writers must have finished before the values are counted.
  for (std::thread& thread : threads) thread.join();
  // Four threads with 50 values each make 200; the enumeration has to find every one.
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), ValueNames(key).size());
}

}  // namespace
