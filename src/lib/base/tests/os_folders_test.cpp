#include "lib/base/os_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_textconv.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/base/tests/base_test_support.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/registry.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVariables[] = {"HOME",   "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME", "TEMP", "TMP", "TMPDIR", "USERPROFILE",
                                      "PGR_V", "PGR_SELF", "PGR_LONG"};

void SetOrUnset(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

std::string Utf8(const WCHAR* text) {
  if (!text) return "<null>";
  return pgr::sys::Utf16ToUtf8String(text);
}

std::u16string Utf16(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  WCHAR* end = Utf8ToUtf16(out.data(), out.data() + out.size(), text.c_str(),
                           text.c_str() + text.size() + 1);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::string Text(const OsPath& path) { return Utf8(path.text); }

// Takes an allocated narrow path and frees it.
std::string Take(char* path) {
  if (!path) return "<null>";
  std::string text = path;
  OsHeapFree(path);
  return text;
}

std::string Take(WCHAR* path) {
  if (!path) return "<null>";
  std::string text = Utf8(path);
  OsHeapFree(path);
  return text;
}

// Trace lines written while no log is open.
using base_test::g_trace;

// Every test gets its own HOME, XDG folders and registry hives, and gets the variables and
// the INI path back as they were.
class FolderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      const char* value = std::getenv(kVariables[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    savedIni_ = OsIniPathW();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    home_ = (pgr::test::TestHome() / "table" / name).string();
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    for (const char* variable : {"TEMP", "TMP", "TMPDIR", "USERPROFILE"}) unsetenv(variable);
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::User, home_ + "/user.db");
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::Machine, home_ + "/machine.db");
    module_ = home_ + "/inst/Guest/";
    fs::create_directories(module_);
  }

  void TearDown() override {
    for (OsFolderTable* table : tables_) KxFolderCacheDelete(table);
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::User, {});
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::Machine, {});
    for (size_t i = 0; i < std::size(kVariables); ++i)
      SetOrUnset(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    OsIniSetPathW(savedIni_.c_str());
  }

  // A private table for the role and module folder; null when the fill failed.
  OsFolderTable* Fill(std::int32_t role = kOsRoleGuest, const std::string* module = nullptr) {
    OsFolderTable* table = KxFolderCacheCreateA(role, (module ? *module : module_).c_str());
    if (table) tables_.push_back(table);
    return table;
  }

  static std::string Entry(OsFolderTable* table, std::uint32_t index) {
    return Take(KxFolderCachePathA(table, index, false));
  }

  // "~" at the start stands for the test's home folder.
  std::string Home(const std::string& text) const {
    return !text.empty() && text[0] == '~' ? home_ + text.substr(1) : text;
  }

  void WriteIni(const std::string& text) {
    pgr::test::WriteFile(home_ + "/cfg/pelgar/Pelgar.INI", text);
  }

  std::optional<std::string> saved_[std::size(kVariables)];
  std::u16string savedIni_;
  std::string home_;
  std::string module_;
  std::vector<OsFolderTable*> tables_;
};

// ---- Where the entries come from -------------------------------------------------------------

struct EnvironmentCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;  // null value: unset
  const char* userDirs;                                        // null: no file
  std::map<std::uint32_t, std::string> expected;               // "~": the test home
};

const EnvironmentCase kEnvironmentCases[] = {
    {"XdgFolders",
     {},
     nullptr,
     {{kFolderWindows, "~/cfg/pelgar/"},
      {kFolderTemp, "/tmp/"},
      {kFolderProgramFiles, "/opt/"},
      {kFolderCommonAppData, "/var/lib/"},
      {kFolderCommonCacheData, "/var/lib/"},
      {kFolderProfile, "~/"},
      {kFolderDocuments, "~/Documents/"},
      {kFolderRoamingAppData, "~/cfg/"},
      {kFolderLocalAppData, "~/data/"},
      {kFolderGuestInstall, "/opt/Pelgar/Pelgar TQX/Guest/"},
      {kFolderUserConfig, "~/cfg/pelgar/"},
      {kFolderUserCache, "~/cache/pelgar/"},
      {kFolderDesktop, "~/Desktop/"},
      {kFolderCommonDesktop, "~/cfg/pelgar/Profiles/All Users/Desktop/"},
      {kFolderIniFile, "~/cfg/pelgar/Pelgar.INI"},
      {kFolderProgramFilesX86, "/opt/"},
      {kFolderCommonFiles, "/opt/Common Files/"},
      {kFolderCommonFilesX86, "/opt/Common Files/"},
      {kFolderProductCommonFiles, "/opt/Common Files/Pelgar/"},
      {kFolderProductCommonFilesX86, "/opt/Common Files/Pelgar/"},
      {kFolderDownloads, "~/Downloads/"},
      {kFolderPictures, "~/Pictures/"}}},
    {"UserDirs",
     {},
     "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_PICTURES_DIR=\"$HOME/Images/\"\n",
     {{kFolderDesktop, "~/Bureau/"},
      {kFolderDocuments, "/srv/docs/"},
      {kFolderDownloads, "~/Téléchargements/"},
      {kFolderPictures, "~/Images/"}}},
    {"XdgDefaultsBelowHome",
     {{"XDG_CONFIG_HOME", nullptr}, {"XDG_DATA_HOME", nullptr}, {"XDG_CACHE_HOME", nullptr}},
     nullptr,
     {{kFolderWindows, "~/.config/pelgar/"},
      {kFolderRoamingAppData, "~/.config/"},
      {kFolderLocalAppData, "~/.local/share/"},
      {kFolderUserConfig, "~/.config/pelgar/"},
      {kFolderUserCache, "~/.cache/pelgar/"},
      {kFolderIniFile, "~/.config/pelgar/Pelgar.INI"}}},
    {"TempBeforeTmpBeforeTmpdir",
     {{"TEMP", "/t/temp"}, {"TMP", "/t/tmp"}, {"TMPDIR", "/t/tmpdir"}},
     nullptr,
     {{kFolderTemp, "/t/temp/"}}},
    {"TmpThenTmpdir", {{"TMP", "/t/tmp/"}, {"TMPDIR", "/t/tmpdir"}}, nullptr,
     {{kFolderTemp, "/t/tmp/"}}},
    {"TmpdirMadeFull", {{"TEMP", ""}, {"TMPDIR", "/t//x/../tmpdir"}}, nullptr,
     {{kFolderTemp, "/t/tmpdir/"}}},
};

class EnvironmentTable : public FolderTableTest,
                         public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentTable, FillsTheEntries) {
  const EnvironmentCase& c = GetParam();
  for (const auto& [name, value] : c.variables) SetOrUnset(name, value);
  if (c.userDirs) pgr::test::WriteFile(home_ + "/cfg/user-dirs.dirs", c.userDirs);
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  for (const auto& [index, expected] : c.expected)
    EXPECT_EQ(Entry(table, index), Home(expected)) << "entry " << index;
  EXPECT_EQ(Utf8(OsIniPathW()), Entry(table, kFolderIniFile));
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentTable, ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FolderTableTest, SystemAndModuleFolders) {
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  const std::string system = Entry(table, kFolderSystem);
  EXPECT_TRUE(fs::exists(system + "libpgr_platform_sys.so")) << system;
  EXPECT_EQ(Entry(table, kFolderNativeSystem), system);
  EXPECT_EQ(Entry(table, kFolderModule), module_);

  // Without a module folder, the program's own folder.
  OsFolderTable* own = KxFolderCacheCreateW(kOsRoleGuest, nullptr);
  ASSERT_NE(own, nullptr);
  tables_.push_back(own);
  char program[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  EXPECT_EQ(Entry(own, kFolderModule), fs::path(program).parent_path().string() + "/");
}

TEST_F(FolderTableTest, MachineRegistryFillsWhatTheShellLacks) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string desktop = u"/srv/public desktop";
  RegSetValueExW(key, u"Common Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.c_str()),
                 static_cast<DWORD>((desktop.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string common = u"/opt/common";
  RegSetValueExW(key, u"CommonFilesDir", 0, REG_EXPAND_SZ,
                 reinterpret_cast<const BYTE*>(common.c_str()),
                 static_cast<DWORD>((common.size() + 1) * 2));
  // The shell answers for the program files, so this value is never asked for.
  const std::u16string programs = u"/elsewhere";
  RegSetValueExW(key, u"ProgramFilesDir", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(programs.c_str()),
                 static_cast<DWORD>((programs.size() + 1) * 2));
  RegCloseKey(key);

  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Entry(table, kFolderCommonDesktop), "/srv/public desktop/");
  EXPECT_EQ(Entry(table, kFolderCommonFiles), "/opt/common/");
  EXPECT_EQ(Entry(table, kFolderCommonFilesX86), "/opt/common/");
  EXPECT_EQ(Entry(table, kFolderProductCommonFilesX86), "/opt/common/Pelgar/");
  EXPECT_EQ(Entry(table, kFolderProgramFiles), "/opt/");
}

TEST_F(FolderTableTest, TheEnvironmentIsNeverChanged) {
  setenv("TMPDIR", (home_ + "/t").c_str(), 1);
  ASSERT_NE(Fill(), nullptr);
  EXPECT_EQ(std::getenv("TEMP"), nullptr);
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), home_ + "/t");
}

// ---- Paths handed out ------------------------------------------------------------------------

TEST_F(FolderTableTest, PathRequests) {
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Entry(table, kFolderNone), "<null>");
  EXPECT_EQ(Entry(table, kOsFolderCount), "<null>");
  EXPECT_EQ(Take(KxFolderCachePathW(nullptr, kFolderWindows, false)), "<null>");
  EXPECT_EQ(Take(KxFolderCachePathW(table, kFolderDesktop, false)), home_ + "/Desktop/");

  // The process's table: a null relative name gives the folder with its slash.
  ASSERT_TRUE(KxFolderTableInit(kOsRoleGuest));
  EXPECT_EQ(Take(KxFolderPathW(kFolderUserConfig, nullptr)), home_ + "/cfg/pelgar/");
  EXPECT_EQ(Take(KxFolderPathA(kFolderUserCache, "ä/b.dat")), home_ + "/cache/pelgar/ä/b.dat");
  EXPECT_EQ(Take(KxFolderPathW(kFolderDownloads, u"x.txt")), home_ + "/Downloads/x.txt");
  EXPECT_EQ(Take(KxFolderPathW(0, u"x")), "<null>");
  EXPECT_EQ(Take(KxFolderPathA(37, "x")), "<null>");
}

TEST_F(FolderTableTest, PathRequestsMakeTheFolder) {
  pgr::test::WriteFile(home_ + "/cfg/user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"$HOME/a/b/desk\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/file/pics\"\n");
  pgr::test::WriteFile(home_ + "/file", "not a folder");
  ASSERT_TRUE(KxFolderTableInit(kOsRoleGuest));

  EXPECT_EQ(Take(KxFolderPathW(kFolderDesktop, u"link.desktop")),
            home_ + "/a/b/desk/link.desktop");
  EXPECT_TRUE(fs::is_directory(home_ + "/a/b/desk"));
  EXPECT_FALSE(fs::exists(home_ + "/a/b/desk/link.desktop"));

  // A folder that cannot be made still gives its path.
  EXPECT_EQ(Take(KxFolderPathA(kFolderPictures, "p.png")), home_ + "/file/pics/p.png");

  // The INI file's folder is made, never a folder of the file's name; the relative
  // entry 19 makes nothing.
  fs::remove_all(home_ + "/cfg/pelgar");
  EXPECT_EQ(Take(KxFolderPathW(kFolderIniFile, nullptr)), home_ + "/cfg/pelgar/Pelgar.INI");
  EXPECT_TRUE(fs::is_directory(home_ + "/cfg/pelgar"));
  EXPECT_FALSE(fs::exists(home_ + "/cfg/pelgar/Pelgar.INI"));
  const fs::path cwd = fs::current_path();
  fs::current_path(home_);
  const std::string sub = Take(KxFolderPathW(kFolderProductSubfolder, nullptr));
  fs::current_path(cwd);
  EXPECT_EQ(sub.rfind("Pelgar/", 0), 0u) << sub;
  EXPECT_FALSE(fs::exists(home_ + "/Pelgar"));

  // With the flag off nothing is made.
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  fs::remove_all(home_ + "/a");
  EXPECT_EQ(Entry(table, kFolderDesktop), home_ + "/a/b/desk/");
  EXPECT_FALSE(fs::exists(home_ + "/a"));
  EXPECT_EQ(Take(KxFolderCachePathA(table, kFolderDesktop, true)), home_ + "/a/b/desk/");
  EXPECT_TRUE(fs::is_directory(home_ + "/a/b/desk"));
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(FolderTableTest, MissingWindowsDirectoryFailsTheFill) {
  pgr::test::WriteFile(home_ + "/file", "x");
  setenv("XDG_CONFIG_HOME", (home_ + "/file/cfg").c_str(), 1);
  g_trace.clear();
  pgr::base::TraceSink old = pgr::base::SetTraceSink(base_test::CaptureTrace);
  EXPECT_EQ(Fill(), nullptr);
  pgr::base::SetTraceSink(old);
  EXPECT_NE(g_trace.find("Windows directory (folder 1) not found"), std::string::npos) << g_trace;
}

TEST_F(FolderTableTest, MissingModuleFolderFailsTheFillAndKeepsWhatWasFilled) {
  OsFolderTable* table = KxFolderCacheCreateA(kOsRoleGuest, module_.c_str());
  ASSERT_NE(table, nullptr);
  tables_.push_back(table);
  g_trace.clear();
  pgr::base::TraceSink old = pgr::base::SetTraceSink(base_test::CaptureTrace);
  OsPath empty;
  EXPECT_FALSE(OsInitFolderPaths(table, kOsRoleTeacher, &empty));
  pgr::base::SetTraceSink(old);
  EXPECT_NE(g_trace.find("module folder (folder 18) not found"), std::string::npos) << g_trace;
  EXPECT_EQ(table->role, kOsRoleTeacher);
  EXPECT_EQ(Entry(table, kFolderWindows), home_ + "/cfg/pelgar/");
  EXPECT_EQ(Entry(table, kFolderProgramFiles), "/opt/");
  EXPECT_EQ(Entry(table, kFolderModule), "<null>");
  EXPECT_EQ(Entry(table, kFolderIniFile), "<null>");
  EXPECT_EQ(Entry(table, kFolderUserConfig), "<null>");

  EXPECT_EQ(KxFolderCacheCreateA(kOsRoleGuest, ""), nullptr);
}

// ---- Module folder, product subfolder and applet mode ----------------------------------------

struct SubfolderCase {
  const char* name;
  std::string module;
  std::string subfolder;
};

const SubfolderCase kSubfolderCases[] = {
    {"InProgramFiles", "/opt/Pelgar/Pelgar TQX/Guest/", "Pelgar/Pelgar TQX/Guest/"},
    {"InProgramFilesX86", "/opt (x86)/Tools/", "Tools/"},
    {"Elsewhere", "/usr/lib/pelgar", "Pelgar/usr/lib/pelgar/"},
    {"MadeFullFirst", "//srv//x/./y/../", "Pelgar/srv/x/"},
    {"CaseCounts", "/OPT/x/", "Pelgar/OPT/x/"},
    // Longer than 100: from the first slash at 46 to 95 on, 24 characters give way to
    // the marker.
    {"ShortenedAtSlash", "/opt/" + std::string(50, 'a') + "/" + std::string(69, 'b') + "/",
     std::string(50, 'a') + "~8h3" + std::string(46, 'b') + "/"},
    {"ShortenedAt96", "/opt/" + std::string(30, 'c') + "/" + std::string(99, 'c') + "/",
     std::string(30, 'c') + "/" + std::string(65, 'c') + "~024" + "/"},
    {"HundredKept", "/opt/" + std::string(100, 'e') + "/", std::string(100, 'e') + "/"},
};

class Subfolder : public FolderTableTest, public ::testing::WithParamInterface<SubfolderCase> {};

TEST_P(Subfolder, FollowsTheModuleFolder) {
  const SubfolderCase& c = GetParam();
  OsFolderTable* table = Fill(kOsRoleGuest, &c.module);
  ASSERT_NE(table, nullptr);
  const std::string sub = Entry(table, kFolderProductSubfolder);
  EXPECT_EQ(sub, c.subfolder);
  EXPECT_LE(sub.size(), 101u);
  EXPECT_EQ(Entry(table, kFolderCommonConfig), "/var/lib/" + c.subfolder);
  EXPECT_EQ(Entry(table, kFolderCommonCache), "/var/lib/" + c.subfolder);
}

INSTANTIATE_TEST_SUITE_P(Cases, Subfolder, ::testing::ValuesIn(kSubfolderCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FolderTableTest, IniFileBesideTheModuleWhenItExists) {
  pgr::test::WriteFile(module_ + "Config/Pelgar.INI", "[GUEST]\nDataPath=/beside\n");
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Entry(table, kFolderIniFile), module_ + "Config/Pelgar.INI");
  EXPECT_EQ(Utf8(OsIniPathW()), module_ + "Config/Pelgar.INI");
  EXPECT_EQ(Entry(table, kFolderCommonConfig), "/beside/");
}

TEST_F(FolderTableTest, AppletModeKeepsEverythingBesideTheModule) {
  pgr::test::WriteFile(module_ + "zPrgUtil.cpl", "");
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Entry(table, kFolderIniFile), module_ + "Config/Pelgar.INI");
  EXPECT_FALSE(fs::exists(module_ + "Config/Pelgar.INI"));
  EXPECT_EQ(Utf8(OsIniPathW()), module_ + "Config/Pelgar.INI");
  EXPECT_EQ(Entry(table, kFolderCommonConfig), module_ + "Config/");
  EXPECT_EQ(Entry(table, kFolderUserConfig), module_ + "Config/");
  EXPECT_EQ(Entry(table, kFolderCommonCache), module_ + "Cache/");
  EXPECT_EQ(Entry(table, kFolderUserCache), module_ + "Cache/");
}

// ---- Data folders from the INI file ----------------------------------------------------------

TEST_F(FolderTableTest, DataPathAndCacheOfTheRolesSection) {
  WriteIni(
      "[GUEST]\nDataPath=%TEMP%/data\nCache=%NOSUCHNAME%x\n"
      "[TEACHER]\nDataPath=/teach\n"
      "[HOST]\nCache=/host/cache/\n");
  setenv("TEMP", (home_ + "/temp").c_str(), 1);
  OsFolderTable* guest = Fill(kOsRoleGuest);
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(Entry(guest, kFolderCommonConfig), home_ + "/temp/data/");
  EXPECT_EQ(Entry(guest, kFolderUserConfig), home_ + "/temp/data/");
  EXPECT_EQ(Entry(guest, kFolderCommonCache), "x/");
  EXPECT_EQ(Entry(guest, kFolderUserCache), "x/");

  OsFolderTable* teacher = Fill(kOsRoleTeacher);
  ASSERT_NE(teacher, nullptr);
  EXPECT_EQ(Entry(teacher, kFolderUserConfig), "/teach/");
  EXPECT_EQ(Entry(teacher, kFolderUserCache), home_ + "/cache/pelgar/");

  for (std::int32_t role : {0, 4, 77}) {
    OsFolderTable* host = Fill(role);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Entry(host, kFolderUserConfig), home_ + "/cfg/pelgar/") << role;
    EXPECT_EQ(Entry(host, kFolderCommonCache), "/host/cache/") << role;
  }
}

TEST_F(FolderTableTest, TempInDataPathIsTheTemporaryFolder) {
  // TEMP is not in the environment; %TEMP% still names entry 3, as it would after the
  // fill on Windows.
  WriteIni("[GUEST]\nDataPath=%TEMP%/data\nCache=%TMPDIR%c\n");
  setenv("TMPDIR", (home_ + "/tmpdir").c_str(), 1);
  OsFolderTable* table = Fill();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Entry(table, kFolderTemp), home_ + "/tmpdir/");
  EXPECT_EQ(Entry(table, kFolderUserConfig), home_ + "/tmpdir/data/");
  EXPECT_EQ(Entry(table, kFolderUserCache), home_ + "/tmpdir/c/");
}

// ---- OsPath ----------------------------------------------------------------------------------

struct ExpandCase {
  const char* text;
  std::string expected;
};

TEST_F(FolderTableTest, EnvironmentExpansion) {
  setenv("PGR_V", "abc", 1);
  setenv("PGR_SELF", "%PGR_V%", 1);
  const ExpandCase cases[] = {
      {"%NOSUCHNAME%x", "x"},
      {"50%%", "50%"},
      {"a%", "a%"},
      {"%%%%", "%%"},
      {"%PGR_V%/y", "abc/y"},
      {"x%PGR_V", "xabc"},  // a reference without its closing sign runs to the end
      {"x%PGR_SELF%y", "x%PGR_V%y"},  // values are not expanded again
      {"%pgr_v%", ""},  // names match with case, as the environment does
      {"", ""},
  };
  for (const ExpandCase& c : cases) {
    OsPath path;
    path.SetUtf8(c.text);
    path.ExpandEnvironment();
    EXPECT_EQ(Text(path), c.expected) << c.text;
    EXPECT_EQ(path.length, Utf16(c.expected).size()) << c.text;
  }

  setenv("PGR_LONG", std::string(259, 'L').c_str(), 1);
  OsPath path;
  path.SetUtf8("<%PGR_LONG%>");
  path.ExpandEnvironment();
  EXPECT_EQ(path.length, 261);
  setenv("PGR_LONG", std::string(260, 'L').c_str(), 1);
  path.SetUtf8("<%PGR_LONG%>");
  path.ExpandEnvironment();
  EXPECT_EQ(Text(path), "<>");

  // The result stops at the buffer's end.
  setenv("PGR_LONG", std::string(200, 'L').c_str(), 1);
  path.SetUtf8("%PGR_LONG%%PGR_LONG%");
  path.ExpandEnvironment();
  EXPECT_EQ(path.length, kOsPathCapacity);
}

TEST_F(FolderTableTest, PathSlashesAndRoot) {
  struct Case {
    const char* text;
    const char* added;
    const char* removed;
  };
  const Case cases[] = {
      {"/a/b", "/a/b/", "/a/b"}, {"/a/b/", "/a/b/", "/a/b"}, {"/a//", "/a//", "/a//"},
      {"/", "/", "/"},           {"", "/", ""},
  };
  for (const Case& c : cases) {
    OsPath path;
    path.SetUtf8(c.text);
    path.AddSlash();
    EXPECT_EQ(Text(path), c.added) << c.text;
    path.SetUtf8(c.text);
    path.RemoveSlash();
    EXPECT_EQ(Text(path), c.removed) << c.text;
  }

  OsPath full;
  full.SetAscii(std::string(kOsPathCapacity, 'f').c_str());
  full.AddSlash();
  EXPECT_EQ(full.length, kOsPathCapacity);
  EXPECT_NE(full.text[kOsPathCapacity - 1], u'/');

  OsPath root;
  root.SetUtf8("/usr/lib/x");
  root.ReduceToRoot();
  EXPECT_EQ(Text(root), "/");
}

TEST_F(FolderTableTest, PathSetAppendAndRead) {
  OsPath path;
  path.SetAscii("ab\xC3\xA9");
  EXPECT_EQ(Text(path), "abXX");
  path.SetUtf8("/d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(path.length, 5);
  EXPECT_EQ(path.At(2), u'\u00E9');
  EXPECT_EQ(path.At(5), 0);
  EXPECT_EQ(path.At(500), 0);

  // Setting stops at the buffer's end, never inside a surrogate pair.
  path.SetAscii(std::string(kOsPathCapacity - 1, 'x').c_str());
  path.AppendUtf16(u"\U0001F600");
  EXPECT_EQ(path.length, kOsPathCapacity - 1);
  path.AppendUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(path.length, kOsPathCapacity - 1);
  path.AppendUtf8("yz");
  EXPECT_EQ(path.length, kOsPathCapacity);
  EXPECT_EQ(path.text[kOsPathCapacity], 0);

  OsPath other;
  other.SetUtf8("/one/two");
  path.SetFrom(other, 4);
  EXPECT_EQ(Text(path), "/two");
  path.SetFrom(other, 50);
  EXPECT_EQ(path.length, 0);
  path.SetFrom(path, 0);
  path.SetUtf8("/one/two");
  path.SetFrom(path, 5);
  EXPECT_EQ(Text(path), "two");

  path.SetUtf8("/abc/def");
  path.Truncate(4);
  EXPECT_EQ(Text(path), "/abc");
  path.text[2] = 0;
  path.Recount();
  EXPECT_EQ(path.length, 2);
}

TEST_F(FolderTableTest, PathMadeFullOnlyWhenItFits) {
  OsPath path;
  path.SetUtf8("x/../y/");
  ASSERT_TRUE(path.MakeFull());
  EXPECT_EQ(Text(path), fs::current_path().string() + "/y/");

  const std::string longPath = "/" + std::string(259, 'l');  // 260 characters
  path.SetUtf8(longPath.c_str());
  EXPECT_FALSE(path.MakeFull());
  EXPECT_EQ(Text(path), longPath);

  setenv("PGR_V", std::string(259, 'v').c_str(), 1);
  EXPECT_TRUE(path.SetFromEnvironment("PGR_V"));
  EXPECT_EQ(path.length, 259);
  setenv("PGR_V", std::string(260, 'v').c_str(), 1);
  path.SetUtf8("kept");
  EXPECT_FALSE(path.SetFromEnvironment("PGR_V"));
  setenv("PGR_V", "", 1);
  EXPECT_FALSE(path.SetFromEnvironment("PGR_V"));
  EXPECT_EQ(Text(path), "kept");
}

TEST_F(FolderTableTest, EnsureMakesMissingParents) {
  OsPath path;
  path.SetUtf8((home_ + "/e1/e2/e3/").c_str());
  EXPECT_FALSE(path.Exists());
  ASSERT_TRUE(path.Ensure());
  EXPECT_EQ(path.checked, 1);
  EXPECT_TRUE(fs::is_directory(home_ + "/e1/e2/e3"));
  EXPECT_EQ(Text(path), home_ + "/e1/e2/e3/");  // the slashes are back

  // Once checked, the folder is taken as there (until the path changes).
  fs::remove_all(home_ + "/e1");
  EXPECT_TRUE(path.Ensure());
  EXPECT_FALSE(fs::exists(home_ + "/e1"));
  path.AddSlash();
  EXPECT_EQ(path.checked, 0);
  EXPECT_TRUE(path.Ensure());
  EXPECT_TRUE(fs::is_directory(home_ + "/e1/e2/e3"));

  path.SetUtf8((home_ + "/f1/f2").c_str());  // no trailing slash
  EXPECT_TRUE(path.Ensure());
  EXPECT_TRUE(fs::is_directory(home_ + "/f1/f2"));

  pgr::test::WriteFile(home_ + "/plain", "x");
  path.SetUtf8((home_ + "/plain/sub/").c_str());
  EXPECT_FALSE(path.Ensure());
  EXPECT_EQ(path.checked, 0);
  EXPECT_EQ(Text(path), home_ + "/plain/sub/");
}

// ---- SID text --------------------------------------------------------------------------------

SID MakeSid(BYTE revision, std::initializer_list<BYTE> authority,
            std::initializer_list<DWORD> subAuthorities) {
  SID sid{};
  sid.Revision = revision;
  std::copy(authority.begin(), authority.end(), sid.IdentifierAuthority.Value);
  sid.SubAuthorityCount = static_cast<BYTE>(subAuthorities.size());
  std::copy(subAuthorities.begin(), subAuthorities.end(), sid.SubAuthority);
  return sid;
}

TEST(OsSidText, Forms) {
  struct Case {
    SID sid;
    const char* expected;
  };
  const Case cases[] = {
      {kLocalSystemSid, "S-1-5-18"},
      {MakeSid(1, {0, 0, 0, 0, 0, 5}, {21, 1, 2, 3, 1001}), "S-1-5-21-1-2-3-1001"},
      {MakeSid(2, {0, 0, 0, 0, 0, 5}, {18}), "S-2-?"},
      {MakeSid(1, {0, 0, 1, 2, 3, 4}, {}), "S-1-16909060"},
      {MakeSid(1, {0x12, 0xAB, 0, 0, 0, 5}, {7}), "S-1-0x12AB00000005-7"},
      {MakeSid(1, {0, 0, 0, 0, 0, 22}, {1, 4294967295u}), "S-1-22-1-4294967295"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[260];
    ASSERT_TRUE(OsSidToText(buffer, 260, &c.sid)) << c.expected;
    EXPECT_EQ(Utf8(buffer), c.expected);
  }

  // The current user's SID names the user's hive under HKEY_USERS.
  const SID user = pgr::sys::CurrentUserSid();
  WCHAR buffer[260];
  ASSERT_TRUE(OsSidToText(buffer, 260, &user));
  EXPECT_EQ(Utf8(buffer), Utf8(pgr::sys::RegistryUserSid().c_str()));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, buffer, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(OsSidText, BufferRoom) {
  WCHAR buffer[200];
  EXPECT_FALSE(OsSidToText(buffer, 31, &kLocalSystemSid));
  EXPECT_TRUE(OsSidToText(buffer, 32, &kLocalSystemSid));
  EXPECT_FALSE(OsSidToText(nullptr, 32, &kLocalSystemSid));
  EXPECT_FALSE(OsSidToText(buffer, 32, nullptr));

  // 15 sub-authorities of ten digits: 170 characters, which must end before the last 11.
  SID longest = MakeSid(1, {0, 0, 0, 0, 0, 5}, {});
  longest.SubAuthorityCount = SID_MAX_SUB_AUTHORITIES;
  std::fill(longest.SubAuthority, longest.SubAuthority + SID_MAX_SUB_AUTHORITIES, 4294967295u);
  EXPECT_FALSE(OsSidToText(buffer, 181, &longest));
  ASSERT_TRUE(OsSidToText(buffer, 182, &longest));
  EXPECT_EQ(Utf8(buffer).size(), 170u);

  longest.SubAuthorityCount = SID_MAX_SUB_AUTHORITIES + 1;
  EXPECT_FALSE(OsSidToText(buffer, 200, &longest));
}

TEST(OsWow64, NeverAvailable) { EXPECT_FALSE(OsWow64Init()); }

// ---- Concurrency -----------------------------------------------------------------------------

TEST_F(FolderTableTest, RequestsWhileAnotherThreadRefills) {
  WriteIni("[GUEST]\nDataPath=/guest/\n[TEACHER]\nDataPath=/teacher/\n");
  OsFolderTable* table = Fill(kOsRoleGuest);
  ASSERT_NE(table, nullptr);
  OsPath module;
  module.SetUtf8(module_.c_str());

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        WCHAR* path = KxFolderCachePathW(table, kFolderUserConfig, false);
        const std::string text = Take(path);
        if (text != "/guest/" && text != "/teacher/") ++bad;
        ++reads;
      }
    });
  }
  int failedFills = 0;
  for (int i = 0; i < 40; ++i) {
    if (!OsInitFolderPaths(table, i % 2 ? kOsRoleTeacher : kOsRoleGuest, &module)) ++failedFills;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failedFills, 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
