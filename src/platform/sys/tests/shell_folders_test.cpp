/*
 * Checks the Windows-style folder, path, attribute and identity calls on Linux against paths built
 * with std::filesystem and values read through POSIX calls. The fixture points HOME and two XDG
 * variables into a folder of the test's own and puts them back afterwards, so a test may change
 * them freely. Small helpers turn an answer into UTF-8 text and a failed lookup into its code in
 * angle brackets, so both compare as strings. Tables drive the user-folder and full-path tests;
 * the identity tests at the end need no fixture.
 */
#include "platform/sys/shell_folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/file_system.h"
#include "platform/sys/tests/sys_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHomeVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};

using pgr::sys_test::SetOrUnset;

using pgr::sys::Utf16ToUtf8String;

// The length -1 takes in the terminator, so the buffer can be returned as a C string. Text that
// needs more than 4 * MAX_PATH units, terminator included, comes back empty.
std::u16string Utf16(const std::string& text) {
  WCHAR buffer[4 * MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer, 4 * MAX_PATH) <= 0) return u"";
  return buffer;
}

// Each test gets its own HOME and XDG folders below the test home, and the variables as
// the test program set them afterwards.
class ShellFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kHomeVariables); ++i) {
      const char* value = std::getenv(kHomeVariables[i]);
      // Copied, because a later setenv may invalidate getenv's pointer. nullopt keeps an unset
      // variable apart from an empty one.
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For a parameterised test the name holds a slash, as in AnswerTheSpecialFolders/NoFile, and
    // so adds one more folder level.
    home_ = pgr::test::TestHome() / "shell" / info->name();
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kHomeVariables); ++i)
      SetOrUnset(kHomeVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

  // The lookup reads this file only while XDG_CONFIG_HOME has the value from SetUp; a test that
  // unsets it must write below .config instead.
  void WriteUserDirs(const std::string& text) {
    pgr::test::WriteFile(home_ / "cfg" / "user-dirs.dirs", text);
  }

  std::optional<std::string> saved_[std::size(kHomeVariables)];
  fs::path home_;
};

// A failure yields its code in angle brackets, <-2147467259> for E_FAIL, which cannot pass for an
// absolute path.
std::string FolderByCsidl(int csidl, HRESULT* result = nullptr) {
  WCHAR path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  if (result) *result = hr;
  return hr == S_OK ? Utf16ToUtf8String(path) : "<" + std::to_string(hr) + ">";
}

std::string FolderById(const KNOWNFOLDERID& id) {
  // Starts non-null, so the check below proves that a failing call sets the pointer to null rather
  // than leaving it alone.
  WCHAR* path = reinterpret_cast<WCHAR*>(1);
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::string text = hr == S_OK ? Utf16ToUtf8String(path) : "<" + std::to_string(hr) + ">";
  if (hr != S_OK) {
    EXPECT_EQ(path, nullptr);
  }
  CoTaskMemFree(path);
  return text;
}

// ---- Special and known folders -------------------------------------------------------------

struct UserDirsCase {
  const char* name;
  const char* file;  // null: no user-dirs.dirs
  // Expected answers; "~" stands for the home folder.
  const char* desktop;
  const char* documents;
  const char* downloads;
  const char* pictures;
};

// HomeRelative's last entry shows that a trailing slash is dropped. In AbsoluteAndDisabled, $HOME/
// gives the home folder itself, blanks around the name and the equals sign do no harm, the
// download line that is missing leaves the default, and an escaped quote becomes a plain one.
const UserDirsCase kUserDirsCases[] = {
    {"NoFile", nullptr, "~/Desktop", "~/Documents", "~/Downloads", "~/Pictures"},
    {"HomeRelative",
     "# written by xdg-user-dirs-update\n"
     "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n"
     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
     "XDG_PICTURES_DIR=\"$HOME/Images/\"\n",
     "~/Bureau", "~/Mes documents", "~/Téléchargements", "~/Images"},
    {"AbsoluteAndDisabled",
     "XDG_DESKTOP_DIR=\"$HOME/\"\n"
     "  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n"
     "XDG_PICTURES_DIR=\"/srv/pic\\\"s\"\n",
     "~", "/srv/docs", "~/Downloads", "/srv/pic\"s"},
    // Forms the XDG tools ignore leave the default; a name that only starts alike is not it.
    {"IgnoredForms",
     "XDG_DESKTOP_DIR=Desktop\n"
     "XDG_DOCUMENTS_DIR=\"relative/docs\"\n"
     "XDG_DOWNLOAD_DIRS=\"/elsewhere\"\n"
     "#XDG_PICTURES_DIR=\"/commented\"\n",
     "~/Desktop", "~/Documents", "~/Downloads", "~/Pictures"},
    {"LastAssignmentWins",
     "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "~/Desktop",
     "~/Documents", "/second", "~/Pictures"},
};

class UserDirs : public ShellFoldersTest, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(UserDirs, AnswerTheSpecialFolders) {
  const UserDirsCase& c = GetParam();
  if (c.file) WriteUserDirs(c.file);
  // ~/Bureau becomes home_ plus /Bureau, a lone ~ becomes home_ itself because substr(1) is then
  // empty, and /srv/docs passes unchanged.
  auto expand = [&](const std::string& text) {
    return text[0] == '~' ? home_.string() + text.substr(1) : text;
  };
  EXPECT_EQ(FolderByCsidl(CSIDL_DESKTOPDIRECTORY), expand(c.desktop));
  EXPECT_EQ(FolderById(FOLDERID_Desktop), expand(c.desktop));
  EXPECT_EQ(FolderByCsidl(CSIDL_PERSONAL), expand(c.documents));
  EXPECT_EQ(FolderById(FOLDERID_Documents), expand(c.documents));
  // Asked for by known-folder id alone, since no CSIDL number stands for the downloads folder.
  EXPECT_EQ(FolderById(FOLDERID_Downloads), expand(c.downloads));
  EXPECT_EQ(FolderByCsidl(CSIDL_MYPICTURES), expand(c.pictures));
  EXPECT_EQ(FolderById(FOLDERID_Pictures), expand(c.pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, UserDirs, ::testing::ValuesIn(kUserDirsCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ShellFoldersTest, BaseFoldersFollowTheXdgVariables) {
  const std::string home = home_.string();
  EXPECT_EQ(FolderByCsidl(CSIDL_PROFILE), home);
  EXPECT_EQ(FolderById(FOLDERID_Profile), home);
  // SetUp made neither cfg nor data, so the answer may not depend on the folder being there.
  EXPECT_EQ(FolderByCsidl(CSIDL_APPDATA), home + "/cfg");
  EXPECT_EQ(FolderById(FOLDERID_RoamingAppData), home + "/cfg");
  EXPECT_EQ(FolderByCsidl(CSIDL_LOCAL_APPDATA), home + "/data");
  EXPECT_EQ(FolderById(FOLDERID_LocalAppData), home + "/data");
  EXPECT_EQ(FolderByCsidl(CSIDL_COMMON_APPDATA), "/var/lib");
  EXPECT_EQ(FolderById(FOLDERID_ProgramData), "/var/lib");
  EXPECT_EQ(FolderByCsidl(CSIDL_PROGRAM_FILES), "/opt");
  EXPECT_EQ(FolderByCsidl(CSIDL_PROGRAM_FILESX86), "/opt");
  EXPECT_EQ(FolderById(FOLDERID_ProgramFiles), "/opt");

  // Without the XDG variables, their defaults below HOME; the user-dirs file moves along.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  pgr::test::WriteFile(home_ / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/D\"\n");
  // The same process asked for these folders before the variables changed, so an answer kept from
  // the first lookup would fail here.
  EXPECT_EQ(FolderByCsidl(CSIDL_APPDATA), home + "/.config");
  EXPECT_EQ(FolderByCsidl(CSIDL_LOCAL_APPDATA), home + "/.local/share");
  EXPECT_EQ(FolderByCsidl(CSIDL_DESKTOPDIRECTORY), home + "/D");
}

TEST_F(ShellFoldersTest, FoldersThisSystemLacksFailWithAnEmptyBuffer) {
  for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROGRAM_FILES_COMMON,
                    CSIDL_PROGRAM_FILES_COMMONX86}) {
    // The junk shows that a failing call ends the buffer at its first character, so a caller who
    // ignores the result reads an empty path.
    WCHAR path[MAX_PATH] = u"junk";
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path), E_FAIL) << csidl;
    EXPECT_EQ(path[0], 0);
  }
  EXPECT_EQ(FolderById(FOLDERID_PublicDesktop), "<" + std::to_string(E_FAIL) + ">");
  EXPECT_EQ(FolderById(FOLDERID_ProgramFilesCommon), "<" + std::to_string(E_FAIL) + ">");

  HRESULT hr = S_OK;
  // A number that names no folder gives E_INVALIDARG, while the known folders above without a
  // counterpart here give E_FAIL.
  FolderByCsidl(0x3F, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  const KNOWNFOLDERID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(FolderById(unknown), "<" + std::to_string(E_INVALIDARG) + ">");
}

TEST_F(ShellFoldersTest, NarrowFormIsUtf8) {
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumentë\"\n");
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), home_.string() + "/Dokumentë");
}

TEST_F(ShellFoldersTest, CreateFlagMakesTheFolderWithItsParents) {
  WriteUserDirs("XDG_PICTURES_DIR=\"$HOME/a/b/pictures\"\n");
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, 0, path), S_OK);
  EXPECT_FALSE(fs::exists(home_ / "a"));  // not verified, not created
  // The flag travels in the same argument as the folder number and has to be split off before the
  // lookup. Since a and a/b are missing too, the call must make the whole chain.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, path),
            S_OK);
  EXPECT_TRUE(fs::is_directory(home_ / "a/b/pictures"));

  WriteUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/x/dl\"\n");
  WCHAR* known = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &known), S_OK);
  CoTaskMemFree(known);
  EXPECT_TRUE(fs::is_directory(home_ / "x/dl"));
}

TEST_F(ShellFoldersTest, FolderTooLongForTheBufferFails) {
  // With the slash this makes 301 characters, more than MAX_PATH allows; the folder itself need
  // not exist.
  const std::string longHome = "/" + std::string(300, 'h');
  setenv("HOME", longHome.c_str(), 1);
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, path),
            static_cast<HRESULT>(0x800700CEu));
  // The allocated form has no such limit.
  EXPECT_EQ(FolderById(FOLDERID_Profile), longHome);
}

// ---- Windows and system directories --------------------------------------------------------

TEST_F(ShellFoldersTest, WindowsDirectoryIsTheConfigurationFolder) {
  WCHAR path[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(path, MAX_PATH);
  const std::string expected = (home_ / "cfg" / "pelgar").string();
  // Success counts no terminator. Comparing UTF-16 units with UTF-8 bytes works as long as the
  // test home is plain ASCII.
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(Utf16ToUtf8String(path), expected);
  EXPECT_TRUE(fs::is_directory(expected));  // bare INI names must be findable there

  // A short buffer gets the size needed, terminator included, and stays untouched.
  char small[4] = "abc";
  EXPECT_EQ(GetWindowsDirectoryA(small, 4), expected.size() + 1);
  EXPECT_STREQ(small, "abc");
  char exact[MAX_PATH];
  // The boundary from both sides: for a path of 40 characters, size 40 answers 41, the size
  // needed, and size 41 answers 40, the length written. A non-zero result smaller than the size
  // passed in thus means success.
  EXPECT_EQ(GetWindowsDirectoryA(exact, static_cast<UINT>(expected.size())), expected.size() + 1);
  EXPECT_EQ(GetWindowsDirectoryA(exact, static_cast<UINT>(expected.size() + 1)), expected.size());
  EXPECT_EQ(std::string(exact), expected);
}

TEST_F(ShellFoldersTest, WindowsDirectoryFailsWhenTheFolderCannotBeMade) {
  pgr::test::WriteFile(home_ / "file", "x");
  // A regular file stands where a parent folder is needed, so not even root can make a folder
  // below it.
  setenv("XDG_CONFIG_HOME", (home_ / "file").c_str(), 1);
  WCHAR path[MAX_PATH];
  SetLastError(0);
  EXPECT_EQ(GetWindowsDirectoryW(path, MAX_PATH), 0u);
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(ShellFoldersTest, SystemDirectoryHoldsThePlatformLibrary) {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, MAX_PATH);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path[length - 1], '/');
  EXPECT_TRUE(fs::exists(fs::path(path) / "libpgr_platform_sys.so"));
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(wide, MAX_PATH), length);
  EXPECT_EQ(Utf16ToUtf8String(wide), path);
}

// ---- Paths and files -----------------------------------------------------------------------

struct FullPathCase {
  const char* name;
  const char* expected;  // "~" stands for the current folder's grandparent
  const char* filePart;  // null: none
};

// With ~/w/x as current folder, x/../../z/ first becomes ~/w/x/x/../../z/; the two .. remove both
// x's and ~/w/z/ is left. The trailing slash stays and means no file part. At the root a further
// .. changes nothing, as /../.. shows.
const FullPathCase kFullPathCases[] = {
    {"/a/b/c", "/a/b/c", "c"},
    {"/a/b/", "/a/b/", nullptr},
    {"/a//b/./c/../d", "/a/b/d", "d"},
    {"/../..", "/", nullptr},
    {"/", "/", nullptr},
    {"x/y", "~/w/x/x/y", "y"},
    {"x/../../z/", "~/w/z/", nullptr},
    {".", "~/w/x", "x"},
    {"../..", "~", nullptr},
};

TEST_F(ShellFoldersTest, FullPathResolvesByTextAlone) {
  const fs::path cwd = fs::current_path();
  fs::create_directories(home_ / "w/x");
  fs::current_path(home_ / "w/x");
  for (const FullPathCase& c : kFullPathCases) {
    std::string expected = c.expected;
    if (expected[0] == '~') expected = home_.string() + expected.substr(1);
    const std::u16string name = Utf16(c.name);
    WCHAR buffer[MAX_PATH];
    WCHAR* filePart = reinterpret_cast<WCHAR*>(1);
    const DWORD length = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, &filePart);
    EXPECT_EQ(Utf16ToUtf8String(buffer), expected) << c.name;
    EXPECT_EQ(length, Utf16(expected).size()) << c.name;
    // For ../.. the answer is home_, which does have a last part, the test's name. Its null
    // filePart is therefore not checked, while in the other rows null means the call must store
    // null.
    if (c.filePart) {
      ASSERT_NE(filePart, nullptr) << c.name;
      EXPECT_EQ(Utf16ToUtf8String(filePart), c.filePart) << c.name;
    } else if (expected != home_.string()) {
      EXPECT_EQ(filePart, nullptr) << c.name;
    }
  }
  fs::current_path(cwd);
}

TEST_F(ShellFoldersTest, FullPathReportsTheSizeNeeded) {
  char buffer[8] = "keep";
  // Ten characters and a terminator need 11. Likewise /abc/def needs 9, one more than the buffer
  // has, while the seven of /abc/de fit and the answer leaves the terminator out.
  EXPECT_EQ(GetFullPathNameA("/abc/defgh", 8, buffer, nullptr), 11u);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(GetFullPathNameA("/abc/def", 8, buffer, nullptr), 9u);
  EXPECT_EQ(GetFullPathNameA("/abc/de", 8, buffer, nullptr), 7u);
  EXPECT_STREQ(buffer, "/abc/de");
  SetLastError(0);
  EXPECT_EQ(GetFullPathNameA("", 8, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellFoldersTest, AttributesAndFolderCreation) {
  const fs::path folder = home_ / "new";
  const std::u16string wide = Utf16(folder.string());
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Here the parent is missing as well, which gives path-not-found; with only the last part
  // missing, the call above gives file-not-found.
  EXPECT_EQ(GetFileAttributesA((folder / "deeper").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_FALSE(CreateDirectoryA((folder / "a/b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((wide + u"/").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateDirectoryW(wide.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  pgr::test::WriteFile(folder / "file", "x");
  EXPECT_EQ(GetFileAttributesA((folder / "file").c_str()), FILE_ATTRIBUTE_NORMAL);
  fs::permissions(folder / "file", fs::perms::owner_read);
  // READONLY replaces NORMAL instead of joining it. The answer has to come from the mode bits: an
  // access check by root would find the file writable.
  EXPECT_EQ(GetFileAttributesA((folder / "file").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(CreateDirectoryA((folder / "file").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

// ---- Names and identity --------------------------------------------------------------------

TEST(ShellIdentity, UserNameIsTheAccountName) {
  const passwd* pw = getpwuid(geteuid());
  // An account without an entry in the user database goes by its decimal uid.
  const std::string expected = pw ? pw->pw_name : std::to_string(geteuid());
  WCHAR name[64];
  DWORD size = 64;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(Utf16ToUtf8String(name), expected);
  EXPECT_EQ(size, expected.size() + 1);  // the terminator counts

  char small[2];
  size = 1;
  EXPECT_FALSE(GetUserNameA(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(ShellIdentity, ComputerNameIsTheHostNameUpToItsFirstDot) {
  char host[256] = {};
  // One byte is held back, so the zeroed array stays terminated even if the host name is cut
  // short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected = host;
  expected = expected.substr(0, expected.find('.'));
  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(size, expected.size());  // the terminator does not count

  WCHAR wide[256];
  size = static_cast<DWORD>(expected.size());  // one short
  EXPECT_FALSE(GetComputerNameW(wide, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(ShellIdentity, UserSidCarriesTheUid) {
  const SID sid = pgr::sys::CurrentUserSid();
  EXPECT_EQ(sid.Revision, 1);
  ASSERT_EQ(sid.SubAuthorityCount, 2);
  // The authority is stored with its highest byte first, so 22 sits in the last one. A user with
  // uid 1000 gets S-1-22-1-1000.
  const BYTE unixUsers[6] = {0, 0, 0, 0, 0, 22};
  EXPECT_EQ(std::memcmp(sid.IdentifierAuthority.Value, unixUsers, 6), 0);
  EXPECT_EQ(sid.SubAuthority[0], 1u);
  EXPECT_EQ(sid.SubAuthority[1], static_cast<DWORD>(geteuid()));

  // Another user gets another SID of the same form.
  const int rc = pgr::test::RunAsUnprivileged([&] {
    // Plain return codes, because a gtest failure recorded in the child process would not reach
    // this one.
    const SID other = pgr::sys::CurrentUserSid();
    if (other.SubAuthority[1] != static_cast<DWORD>(geteuid())) return 1;
    if (other.SubAuthorityCount != 2 || other.SubAuthority[0] != 1) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
