// The Guest's file associations: applications from a test XDG folder (the default of
// "mimeapps.list" first, each name once) and the argument vector an "Exec" line makes,
// never a shell's command line.

#include "lib/qfm/ui/qfm_associations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The path holds a space, a semicolon, $HOME and $(id), so a result that had been split or
// expanded anywhere would differ from the expected vector. Each case must hand that path over as
// one untouched piece, either as its own argument or joined to the text around its code, as in
// "--file=" plus the path.
TEST(QfmExecArguments, FieldCodesQuotingAndVariablesMakeOneArgumentPerWord) {
  setenv("QFM_ASSOC_TOOLS", "/opt/tools", 1);
  const std::string path = "/home/u/my file; rm -rf $HOME $(id).txt";
  struct Case {
    const char* exec;
    std::vector<std::string> expected;
  };
  // A line without a file code still gets the path, put at its end: "editor -n" becomes editor,
  // -n, path. %% gives one percent sign, %c the entry's name, %k its desktop file, %i the two
  // arguments --icon and the icon's name, and %d vanishes without leaving an empty argument. The
  // last case holds a backslash and an s, which reads as a space and so splits "ed" from "one".
  const Case cases[] = {
      {"editor %f", {"editor", path}},
      {"editor --file=%f --wait", {"editor", "--file=" + path, "--wait"}},
      {"editor %U", {"editor", path}},
      {"editor -n", {"editor", "-n", path}},
      {"\"/opt/my editor/ed\" \"two words\" %f", {"/opt/my editor/ed", "two words", path}},
      {"sh -c \"echo \\\"quoted\\\" \\$x\" %f", {"sh", "-c", "echo \"quoted\" $x", path}},
      {"$QFM_ASSOC_TOOLS/ed ${QFM_ASSOC_TOOLS}/conf %f", {"/opt/tools/ed", "/opt/tools/conf", path}},
      {"ed 100%% %c %k %f", {"ed", "100%", "Editor", "/apps/ed.desktop", path}},
      {"ed %i %f", {"ed", "--icon", "accessories-text-editor", path}},
      {"ed %d %f", {"ed", path}},
      {"ed\\sone %f", {"ed", "one", path}},
  };
  for (const Case& c : cases) {
    QfmOpenWithEntry entry;
    entry.name = "Editor";
    entry.command = c.exec;
    entry.desktopFile = "/apps/ed.desktop";
    entry.icon = "accessories-text-editor";
    std::vector<std::string> arguments;
    ASSERT_TRUE(QfmExecArguments(entry, path, &arguments)) << c.exec;
    EXPECT_EQ(arguments, c.expected) << c.exec;
  }
  // Refused are a quote left open, an empty line, an empty program name in quotes and a program
  // word of a thousand characters.
  for (const std::string& bad : {std::string("ed \"open %f"), std::string(""), std::string("\"\" %f"),
                                 "ed " + std::string(1000, 'x')}) {
    QfmOpenWithEntry entry;
    entry.name = "x";
    entry.command = bad;
    // The vector starts with an element in it, so the check for emptiness below shows that a
    // refusal clears the output instead of leaving old arguments behind.
    std::vector<std::string> arguments{"left"};
    EXPECT_FALSE(QfmExecArguments(entry, path, &arguments)) << bad;
    EXPECT_TRUE(arguments.empty());
  }
  unsetenv("QFM_ASSOC_TOOLS");
}

// The lookups depend on the XDG variables of the whole process. SetUp saves four of them and
// points them into a folder named after the running test; TearDown puts them back so that later
// tests see the old environment.
class QfmAssociations : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = pgr::test::TestHome() / ("assoc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      // An unset variable is kept as an empty string and TearDown turns empty back into unset. The
      // XDG rules treat both states alike.
      const char* v = std::getenv(name);
      saved_.push_back({name, v != nullptr ? v : ""});
    }
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The system's MIME database, none of its applications.
    fs::create_directories(root_ / "system");
    // With the error code the call does not throw when the link is left from an earlier run.
    std::error_code ignored;
    fs::create_directory_symlink("/usr/share/mime", root_ / "system" / "mime", ignored);
    setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    // This folder is not created, so the mimeapps.list in the test's config folder is the one that
    // counts.
    setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }
  void App(const std::string& id, const std::string& body) {
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before a lookup reads it.
    std::ofstream(root_ / "data" / "applications" / id) << "[Desktop Entry]\nType=Application\n" << body;
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Six applications shrink to two rows for "txt": hidden has NoDisplay, images has another type,
// runas is left out although its type matches, and again and viewer share one name once the first
// letter is upper-cased.
TEST_F(QfmAssociations, TheDefaultOpensTheOthersFollowAndEachNameIsOnce) {
  App("writer.desktop", "Name=Writer\nExec=writer %f\nMimeType=text/plain;\n");
  App("viewer.desktop", "Name=viewer\nExec=viewer %f\nMimeType=text/plain;text/html;\n");
  App("again.desktop", "Name=Viewer\nExec=other %f\nMimeType=text/plain;\n");
  App("hidden.desktop", "Name=Hidden\nExec=hidden %f\nMimeType=text/plain;\nNoDisplay=true\n");
  App("images.desktop", "Name=Images\nExec=images %f\nMimeType=image/png;\n");
  App("runas.desktop", "Name=runas\nExec=runas %f\nMimeType=text/plain;\n");
  std::ofstream(root_ / "config" / "mimeapps.list") << "[Default Applications]\ntext/plain=writer.desktop;\n";
  const std::vector<QfmOpenWithEntry> table = QfmFillOpenWith("txt");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "Writer");
  EXPECT_EQ(table[0].flags, kQfmOpenWithFromType | kQfmOpenWithOpen);
  EXPECT_EQ(table[1].name, "Viewer") << "upper-cased first letter, the second of that name left out";
  EXPECT_EQ(table[1].flags, kQfmOpenWithList);
  EXPECT_TRUE(QfmFillOpenWith("no-such-extension-at-all").empty());

  // Without a default, the first application of the type opens.
  fs::remove(root_ / "config" / "mimeapps.list");
  const std::vector<QfmOpenWithEntry> second = QfmFillOpenWith("png");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].flags & kQfmOpenWithOpen, 0);

  std::vector<std::string> names;
  for (const QfmOpenWithEntry& e : QfmListPrograms()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Viewer", "Images", "Writer"})) << "by file: again, images, viewer(dup), writer";
}

}  // namespace
