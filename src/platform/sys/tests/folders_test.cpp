/*
 * Checks where configuration, data, cache and run-time folders are placed, from the environment
 * variables down to the account's home folder and the temporary folder. XdgBaseFolder is tested
 * for the path it works out, ProductFolder for the folder it makes, its mode and its refusals.
 * Environment and overrides belong to the whole process, so the base fixture saves the variables
 * first and puts everything back afterwards. The fallback tests add a shared, sticky folder and
 * run their checks as an unprivileged user, whose result comes back as a number.
 */
#include "platform/sys/folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/tests/sys_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using pgr::sys::Folder;
using pgr::sys::ProductFolder;
using pgr::sys::XdgBaseFolder;

namespace {

// Both saving and restoring walk this list, and saved_ uses the same indexes. A test that changes
// another variable must add it here, or the change leaks into later tests.
constexpr const char* kFolderVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                            "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

using pgr::sys_test::SetOrUnset;

// Puts the folder variables back as the test program set them.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kFolderVariables); ++i) {
      const char* value = std::getenv(kFolderVariables[i]);
      // Unset and empty are kept apart, since the tests treat them as separate cases. The text is
      // copied because a later setenv may invalidate the pointer.
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = pgr::test::TestHome() / "folders" / info->name();
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kFolderVariables); ++i)
      SetOrUnset(kFolderVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    // An empty path clears an override. Doing it here also covers a test that stopped early at a
    // failed ASSERT.
    for (Folder f : {Folder::Config, Folder::Data, Folder::Cache, Folder::Runtime})
      pgr::sys::SetFolderOverride(f, {});
  }

  std::optional<std::string> saved_[std::size(kFolderVariables)];
  fs::path scratch_;
};

// Doesn't follow links, so a link in place of the folder would show its own mode. The mask keeps
// the nine rwx bits and drops set-id and sticky bits.
fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// Looks up the effective user's account entry and ignores HOME, which makes it the expected value
// when HOME is unset or relative. Without an entry it returns an empty string.
std::string PasswdHome() {
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// ---- Base folders --------------------------------------------------------------------------

struct BaseCase {
  const char* name;
  Folder folder;
  const char* variable;
  const char* value;  // null: unset
  const char* home;   // null: unset
  const char* expected;  // "<passwd>" stands for the account's home folder
};

class XdgBase : public FoldersTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(XdgBase, FollowsTheVariables) {
  const BaseCase& c = GetParam();
  SetOrUnset(c.variable, c.value);
  SetOrUnset("HOME", c.home);
  std::string expected = c.expected;
  // "<passwd>" is 8 characters long, so "<passwd>/.config" leaves "/.config", which with a home of
  // /root becomes /root/.config.
  if (expected.rfind("<passwd>", 0) == 0) expected = PasswdHome() + expected.substr(8);
  EXPECT_EQ(XdgBaseFolder(c.folder), fs::path(expected));
}

// An empty or relative XDG value counts as unset, and a relative HOME is passed over for the
// account's home. The first field of a row becomes the end of the test's name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Variables, XdgBase,
    ::testing::Values(
        BaseCase{"ConfigSet", Folder::Config, "XDG_CONFIG_HOME", "/x/conf", "/h", "/x/conf"},
        BaseCase{"ConfigUnset", Folder::Config, "XDG_CONFIG_HOME", nullptr, "/h", "/h/.config"},
        BaseCase{"ConfigEmpty", Folder::Config, "XDG_CONFIG_HOME", "", "/h", "/h/.config"},
        BaseCase{"ConfigRelative", Folder::Config, "XDG_CONFIG_HOME", "conf", "/h", "/h/.config"},
        BaseCase{"DataSet", Folder::Data, "XDG_DATA_HOME", "/x/data", "/h", "/x/data"},
        BaseCase{"DataRelative", Folder::Data, "XDG_DATA_HOME", "./d", "/h", "/h/.local/share"},
        BaseCase{"CacheSet", Folder::Cache, "XDG_CACHE_HOME", "/x/cache", "/h", "/x/cache"},
        BaseCase{"CacheUnset", Folder::Cache, "XDG_CACHE_HOME", nullptr, "/h", "/h/.cache"},
        BaseCase{"HomeUnset", Folder::Config, "XDG_CONFIG_HOME", nullptr, nullptr,
                 "<passwd>/.config"},
        BaseCase{"HomeRelative", Folder::Cache, "XDG_CACHE_HOME", nullptr, "h",
                 "<passwd>/.cache"},
        BaseCase{"RuntimeSet", Folder::Runtime, "XDG_RUNTIME_DIR", "/run/user/7", "/h",
                 "/run/user/7"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FoldersTest, RuntimeFallbackLiesInTheTemporaryFolder) {
  unsetenv("XDG_RUNTIME_DIR");
  // The user's number is part of the name because users share the temporary folder; user 1000 gets
  // "pelgar-1000".
  const std::string own = "pelgar-" + std::to_string(geteuid());
  struct Case {
    const char* tmpdir;
    std::string expected;
  };
  // Only an absolute TMPDIR counts here: unset, relative and empty values lead to /tmp.
  for (const Case& c : {Case{"/var/tmpx", "/var/tmpx/" + own}, Case{nullptr, "/tmp/" + own},
                        Case{"relative", "/tmp/" + own}, Case{"", "/tmp/" + own}}) {
    SetOrUnset("TMPDIR", c.tmpdir);
    EXPECT_EQ(XdgBaseFolder(Folder::Runtime), fs::path(c.expected))
        << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

// ---- Product folders -----------------------------------------------------------------------

TEST_F(FoldersTest, ProductFoldersAreCreatedPrivate) {
  struct Case {
    Folder folder;
    const char* variable;
  };
  for (const Case& c : {Case{Folder::Config, "XDG_CONFIG_HOME"}, Case{Folder::Data, "XDG_DATA_HOME"},
                        Case{Folder::Cache, "XDG_CACHE_HOME"},
                        Case{Folder::Runtime, "XDG_RUNTIME_DIR"}}) {
    // Neither of the two levels below scratch_ exists yet, so ProductFolder has to make the
    // parents as well as its own folder.
    const fs::path base = scratch_ / c.variable / "deeper";
    setenv(c.variable, base.c_str(), 1);
    const fs::path made = ProductFolder(c.folder);
    // With XDG_RUNTIME_DIR set, the run-time folder is plain "pelgar" too; the user's number
    // belongs to the fallback name.
    EXPECT_EQ(made, base / "pelgar") << c.variable;
    EXPECT_TRUE(fs::is_directory(made)) << c.variable;
    EXPECT_EQ(Mode(made), fs::perms::owner_all) << c.variable;
    // A second call finds it.
    EXPECT_EQ(ProductFolder(c.folder), made) << c.variable;
  }
}

TEST_F(FoldersTest, FileInTheWayFails) {
  setenv("XDG_DATA_HOME", scratch_.c_str(), 1);
  pgr::test::WriteFile(scratch_ / "pelgar", "not a folder");
  // Clears the code of any earlier call, so the value checked below must come from ProductFolder.
  SetLastError(0);
  EXPECT_TRUE(ProductFolder(Folder::Data).empty());
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FoldersTest, OverridesPointElsewhereUntilCleared) {
  setenv("XDG_CACHE_HOME", (scratch_ / "xdg").c_str(), 1);
  const fs::path elsewhere = scratch_ / "a" / "b";
  pgr::sys::SetFolderOverride(Folder::Cache, elsewhere);
  // An override is the product folder itself: no "pelgar" is appended, unlike under an XDG base.
  EXPECT_EQ(ProductFolder(Folder::Cache), elsewhere);
  EXPECT_TRUE(fs::is_directory(elsewhere));
  // Other folders keep their own place.
  EXPECT_EQ(ProductFolder(Folder::Config), pgr::test::TestHome() / ".config" / "pelgar");
  pgr::sys::SetFolderOverride(Folder::Cache, {});
  EXPECT_EQ(ProductFolder(Folder::Cache), scratch_ / "xdg" / "pelgar");
}

// ---- The run-time fallback, checked as an ordinary user ----------------------------------------

// A fresh temporary folder that the unprivileged user can write in, standing in for /tmp.
class RuntimeFallbackTest : public FoldersTest {
 protected:
  void SetUp() override {
    // Must come first, so that the variables are saved before a check changes them.
    FoldersTest::SetUp();
    std::string pattern = "/tmp/pgr-runtime-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, which is why it gets data() and the
    // result is read back from pattern.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    // mkdtemp makes the folder 0700 for its creator. Mode 01777 lets another user create entries,
    // while the sticky bit keeps users from removing each other's, as in a usual /tmp.
    fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
    FoldersTest::TearDown();
  }

  // Runs `check` as the unprivileged user with the fallback pointed at tmp_; it gets the
  // path the fallback folder must have and returns 0 when all is well.
  int RunWithFallback(const std::function<int(const fs::path& expected)>& check) {
    const std::string tmp = tmp_.string();
    return pgr::test::RunAsUnprivileged([&]() {
      unsetenv("XDG_RUNTIME_DIR");
      setenv("TMPDIR", tmp.c_str(), 1);
      // Built inside the callback because geteuid() must give the unprivileged user's number here,
      // not that of the test program.
      return check(fs::path(tmp) / ("pelgar-" + std::to_string(geteuid())));
    });
  }

  fs::path tmp_;
};

TEST_F(RuntimeFallbackTest, CreatesAPrivateFolderOfTheUsersOwn) {
  // The numbers 1 to 5 tell which check failed, as the int is what comes back from the callback.
  const int rc = RunWithFallback([](const fs::path& expected) {
    const fs::path made = ProductFolder(Folder::Runtime);
    if (made != expected) return 1;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder would end in code 2.
    if (lstat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 2;
    // The wider mask includes set-id and sticky bits, so the mode must be exactly 0700.
    if ((st.st_mode & 07777) != 0700) return 3;
    if (st.st_uid != geteuid()) return 4;
    if (ProductFolder(Folder::Runtime) != expected) return 5;  // found again
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(RuntimeFallbackTest, RefusesUnsafeFolders) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> prepare;
  };
  // chmod follows mkdir because the umask can strip bits from the mode given to mkdir, and the
  // folder would then not be as open as the case needs.
  const Case cases[] = {
      {"open to others",
       [](const fs::path& p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0755) == 0; }},
      {"open to the group",
       [](const fs::path& p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0770) == 0; }},
      {"a link to a private folder",
       [](const fs::path& p) {
         // The folder behind the link is private and the user's own, which leaves the link as the
         // one reason for refusing it.
         const fs::path real = p.string() + "-real";
         return mkdir(real.c_str(), 0700) == 0 && symlink(real.c_str(), p.c_str()) == 0;
       }},
      {"a file",
       [](const fs::path& p) {
         FILE* f = std::fopen(p.c_str(), "w");
         return f && std::fclose(f) == 0;
       }},
  };
  for (const Case& c : cases) {
    const int rc = RunWithFallback([&](const fs::path& expected) {
      std::error_code ec;
      // The cases share one tmp_ and one folder name, so the previous entry must go. remove_all
      // deletes a link without following it, so the folder behind it is removed separately.
      fs::remove_all(expected, ec);
      fs::remove_all(expected.string() + "-real", ec);
      // 10 marks a failed preparation, apart from 1 for an accepted folder and 2 for a wrong error
      // code.
      if (!c.prepare(expected)) return 10;
      SetLastError(0);
      if (!ProductFolder(Folder::Runtime).empty()) return 1;
      if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
      fs::remove_all(expected, ec);
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.name;
  }
}

TEST_F(RuntimeFallbackTest, RefusesAFolderOfAnotherUser) {
  // Only root can leave a folder in another user's place here; as an ordinary user, both owners
  // would be the same.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const passwd* nobody = getpwnam("nobody");
  // 65534 is the customary number of nobody on Linux, used if the account has no entry.
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  // Root makes the unprivileged user's folder name first, private but its own.
  const fs::path squatted = tmp_ / ("pelgar-" + std::to_string(uid));
  // The mode is the accepted 0700, so the owner alone must cause the refusal. The name has to
  // match the one the fallback builds; otherwise a new folder would be made and the check would
  // return 1.
  ASSERT_EQ(mkdir(squatted.c_str(), 0700), 0);
  const int rc = RunWithFallback([](const fs::path& expected) {
    SetLastError(0);
    if (!ProductFolder(Folder::Runtime).empty()) return 1;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
    (void)expected;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
