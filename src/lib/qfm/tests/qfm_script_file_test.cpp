// The script editor's files: the layout written (against a golden file, byte for byte),
// the load with its error lines, generated step lists saved and loaded back, and saves that
// fail leaving the old file as it was.

#include "lib/qfm/qfm_script_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/qfm/qfm_cmd.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Tests saving and loading of editor scripts as a round trip between step lists in memory and
// files on disk. Known steps are saved and compared with a golden file, hand-written texts are
// loaded for their messages, and random step lists go through both directions. The fixture gives
// each test a folder of its own, so Files can show that a failed save left nothing beside the old
// file. Syntax errors are returned in the load result, while the functions' return codes stand for
// failures to open, accept or write the file.
std::string ScriptFileRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The script of the golden file, as the editor's tree holds it.
QfmScriptSteps ScriptFileGoldenSteps() {
  QfmScriptSteps steps;
  steps.comment = "Nightly backup";
  steps.settings = {"SET OnComError=NextHost", "SET OnError=NextFile /AtEnd=Restart"};
  // The COPY literal is split after \x9C because the following "b" and "e" are hex digits and
  // would be read as part of the escape. The last group holds a kQfmItemEmpty child, since that is
  // what loading a group without lines produces.
  steps.items = {
      {kQfmItemConnect,
       "CONNECT /Mode=CommProfile /Profile=\"TCP/IP\" /Name=\"10.0.0.1-10.0.0.3,10.0.0.9\" "
       "/LoginName=admin /LoginPassword=0123456789ABCDEF0123456789ABCDEF /LoginCredentials=No",
       {{kQfmItemCopy, "COPY C:\\Daten\\\xC3\x9C" "bersicht\\*.* \"/home/op/backup/\" /S /Copy=H_G", {}},
        {kQfmItemMove, "MOVE \"/home/op/out/*.*\" D:\\In\\ /Copy=G_H", {}},
        {kQfmItemInventory, "USERCMD GET_INVENTORY", {}}}},
      {kQfmItemRun, "RUN notepad.exe", {}},
      {kQfmItemWait, "WAIT 12:30", {}},
      {kQfmItemConnect, "CONNECT pb.txt", {{kQfmItemEmpty, "", {}}}},
  };
  return steps;
}

class ScriptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so tests do not find each other's files.
    folder_ = pgr::test::TestHome() / "script_file" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  // Loads `text` as a file; the messages and the steps.
  QfmScriptLoadResult Load(const std::string& text, QfmScriptSteps* steps = nullptr,
                           QfmCmd* settings = nullptr) {
    const fs::path path = folder_ / "load.kxs";
    pgr::test::WriteFile(path, text);
    QfmScriptSteps local;
    QfmScriptLoadResult result;
    // The load itself returns 0 even when the text has syntax errors; those are found in the
    // result.
    EXPECT_EQ(QfmScriptLoadFile(path.c_str(), steps ? steps : &local, settings, &result), 0u);
    return result;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(ScriptFileTest, SavesTheGoldenLayoutOwnerOnlyAndLoadsItBack) {
  const fs::path golden = pgr::test::SourceRoot() / "src/lib/qfm/tests/data/editor_layout.kxs";
  const fs::path path = folder_ / "nightly.kxs";
  ASSERT_EQ(QfmScriptSaveFile(path.c_str(), ScriptFileGoldenSteps()), 0u);
  EXPECT_EQ(ScriptFileRead(path), ScriptFileRead(golden));
  // cmp checks the same bytes once more without going through ScriptFileRead, so a mistake in that
  // helper cannot hide a difference.
  EXPECT_EQ(std::system(("cmp -s '" + path.string() + "' '" + golden.string() + "'").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits without the file type; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Files(), std::vector<std::string>{"nightly.kxs"});

  QfmScriptSteps loaded;
  QfmScriptLoadResult result;
  // Loads the golden file and not the one just saved, so the reader is checked on its own.
  ASSERT_EQ(QfmScriptLoadFile(golden.c_str(), &loaded, nullptr, &result), 0u);
  EXPECT_EQ(loaded, ScriptFileGoldenSteps());
  EXPECT_EQ(result.messages, std::vector<std::string>{"Completed with 0 errors"});
  EXPECT_EQ(result.lines, 15u);  // the non-empty lines
}

TEST_F(ScriptFileTest, ReplacesAnOldFileAndMakesItOwnerOnly) {
  const fs::path path = folder_ / "old.kxs";
  pgr::test::WriteFile(path, "old text");
  // Opened up to others on purpose, to show that a save does not carry the old file's mode over.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(QfmScriptSaveFile(path.c_str(), ScriptFileGoldenSteps()), 0u);
  QfmScriptSteps loaded;
  QfmScriptLoadResult result;
  ASSERT_EQ(QfmScriptLoadFile(path.c_str(), &loaded, nullptr, &result), 0u);
  EXPECT_EQ(loaded, ScriptFileGoldenSteps());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScriptFileTest, LoadErrorsNameTheirLines) {
  const std::string head = "; c\r\n;****\r\nScript\r\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"a step before any group", head + "COPY a b\r\nScriptEnd\r\n",
       {"Syntax error: line 4 Error#: 302h - COPY a b", "Completed with 1 errors"}},
      {"a wait before Script", "WAIT 12:00\r\nScript\r\nScriptEnd\r\n",
       {"Syntax error: line 1 Error#: 300h - WAIT 12:00", "Completed with 1 errors"}},
      {"a SET line before Script", "SET OnError=Exit\r\nScript\r\nScriptEnd\r\n",
       {"Syntax error: line 1 Error#: 300h - SET OnError=Exit", "Completed with 1 errors"}},
      {"no ScriptEnd", head + "RUN x\r\n",
       {"Syntax error: line 5 Error#: 301h - RUN x", "Completed with 1 errors"}},
      {"the end inside a group", head + "CONNECT h\r\nScriptEnd",
       {"Syntax error: line 6 Error#: 303h - ScriptEnd", "Completed with 1 errors"}},
      {"both, 301h first", head + "CONNECT h\r\nLOGOFF\r\n",
       {"Syntax error: line 6 Error#: 301h - LOGOFF", "Syntax error: line 6 Error#: 303h - LOGOFF",
        "Completed with 2 errors"}},
      {"the grammar's refusal", head + "SET AtEnd=Exit\r\nScriptEnd\r\n",
       {"Syntax error: line 4 Error#: 205h - SET AtEnd=Exit", "Completed with 1 errors"}},
      {"empty lines are not counted, a CR alone ends a line",
       "\r\n\r\n" + head + "\n\n\r\r\nCOPY a b\rScriptEnd\r\n",
       {"Syntax error: line 4 Error#: 302h - COPY a b", "Completed with 1 errors"}},
      {"errors in file order", head + "COPY a b\r\nCONNECT h\r\nRUN \"x\r\nConnectEnd\r\nDEL z\r\nScriptEnd\r\n",
       {"Syntax error: line 4 Error#: 302h - COPY a b", "Syntax error: line 6 Error#: 101h - RUN \"x",
        "Syntax error: line 8 Error#: 302h - DEL z", "Completed with 3 errors"}},
      {"a password is never shown", head + "CONNECT h /LoginPassword=0123 /Bad\r\nConnectEnd\r\nScriptEnd\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QfmScriptLoadResult result = Load(c.text);
    // An empty list marks the password case. Its exact wording is left open; there must be one
    // error and the closing line, and the error must not contain the password.
    if (c.messages.empty()) {
      ASSERT_EQ(result.messages.size(), 2u);
      EXPECT_EQ(result.messages[0].find("0123"), std::string::npos) << result.messages[0];
      continue;
    }
    EXPECT_EQ(result.messages, c.messages);
    // The last message is the closing count, so the number of errors is one less than the number
    // of messages.
    EXPECT_EQ(result.errors, c.messages.size() - 1);
  }
}

TEST_F(ScriptFileTest, GroupsWithoutLinesGetTheirPlaceholderAlsoWhenNeverClosed) {
  QfmScriptSteps steps;
  // The second CONNECTEND closes nothing and is no error. CONNECT b and CONNECT c are ended by the
  // CONNECT that follows them, also without an error. Only group d, still open at ScriptEnd, is
  // reported.
  const QfmScriptLoadResult result =
      Load("Script\r\nCONNECT a\r\nCONNECTEND\r\nCONNECTEND\r\nCONNECT b\r\nCONNECT c\r\nLOGOFF\r\n"
           "CONNECT d\r\nScriptEnd\r\n",
           &steps);
  EXPECT_EQ(result.errors, 1u);  // 303h
  const QfmScriptItem empty{kQfmItemEmpty, "", {}};
  // Groups a, b and d have no lines and get the placeholder; c has a step and does not.
  const std::vector<QfmScriptItem> expected = {
      {kQfmItemConnect, "CONNECT a", {empty}},
      {kQfmItemConnect, "CONNECT b", {empty}},
      {kQfmItemConnect, "CONNECT c", {{kQfmItemLogoff, "LOGOFF", {}}}},
      {kQfmItemConnect, "CONNECT d", {empty}},
  };
  EXPECT_EQ(steps.items, expected);
}

TEST_F(ScriptFileTest, LinesUpToTheBufferReadWholeALongerOneIsOneError) {
  const std::string head = ";\r\n;*\r\nScript\r\n";
  const std::string start = "SET OnError=NextFile";
  const std::string end = "/AtEnd=Restart";
  // The start has 20 characters and the end 14, so kQfmScriptLineMax - 34 blanks fill the line up
  // to exactly the limit.
  const std::string fits = start + std::string(kQfmScriptLineMax - start.size() - end.size(), ' ') + end;
  ASSERT_EQ(fits.size(), kQfmScriptLineMax);
  QfmScriptSteps steps;
  QfmScriptLoadResult result = Load(head + fits + "\r\nScriptEnd\r\n", &steps);
  EXPECT_EQ(result.messages, std::vector<std::string>{"Completed with 0 errors"});
  // The long run of blanks comes back as a single one in the stored line.
  EXPECT_EQ(steps.settings, std::vector<std::string>{"SET OnError=NextFile /AtEnd=Restart"});

  // One more blank makes the line one character too long.
  const std::string longer = start + " " + fits.substr(start.size());
  result = Load(head + longer + "\r\nScriptEnd\r\n", &steps);
  ASSERT_EQ(result.messages.size(), 2u);
  // rfind from position 0 tests only for a prefix, so the rest of the long line need not be
  // spelled out.
  EXPECT_EQ(result.messages[0].rfind("Syntax error: line 4 Error#: 102h - SET OnError=NextFile", 0), 0u)
      << result.messages[0];
  // The same steps object held a setting after the first load, so being empty shows that a load
  // replaces old contents and drops the refused line.
  EXPECT_TRUE(steps.settings.empty());
  // Three head lines, the long line and ScriptEnd: the part beyond the limit is not counted as a
  // line of its own.
  EXPECT_EQ(result.lines, 5u);
}

TEST_F(ScriptFileTest, TakesTheFirstLinesCommentAndMergesSetLines) {
  // The test creates this object and frees it at the end; the load only fills it from the SET
  // lines.
  QfmCmd* settings = nullptr;
  ASSERT_EQ(QfmCmdCreate(&settings, 63), 0u);
  QfmScriptSteps steps;
  const QfmScriptLoadResult result =
      Load(";Nightly backup\r\n;second\r\nScript\r\nSET OnError=NextFile\r\nSET OnError=NextHost "
           "/AtEnd=Restart\r\nScriptEnd\r\n",
           &steps, settings);
  EXPECT_EQ(result.errors, 0u);
  // The leading semicolon is not part of the comment, and the second comment line is not added to
  // it.
  EXPECT_EQ(steps.comment, "Nightly backup");
  std::uint32_t value = 0;
  ASSERT_EQ(QfmCmdGetNumber(*settings, kQfmOptOnError, &value), 0u);
  EXPECT_EQ(value, 2u);  // NextHost: the later line's
  ASSERT_EQ(QfmCmdGetNumber(*settings, kQfmOptAtEnd, &value), 0u);
  // AtEnd is given only in the second SET line and joins the OnError value.
  EXPECT_EQ(value, 1u);
  QfmCmdFree(settings);
}

TEST_F(ScriptFileTest, ReadsAFileThatIsNotUtf8InTheAnsiCodePage) {
  QfmScriptSteps steps;
  // The byte DC followed by a backslash is not valid UTF-8, so the text is taken in the ANSI code
  // page. There DC is U+00DC, which is C3 9C in UTF-8, as expected below.
  Load("Script\r\nCONNECT h\r\nCOPY C:\\\xDC\\*.* \"/x/\"\r\nConnectEnd\r\nScriptEnd\r\n", &steps);
  ASSERT_EQ(steps.items.size(), 1u);
  ASSERT_EQ(steps.items[0].children.size(), 1u);
  EXPECT_EQ(steps.items[0].children[0].text, "COPY C:\\\xC3\x9C\\*.* \"/x/\"");
}

TEST_F(ScriptFileTest, MissingAndUnreadableFilesChangeNothing) {
  // Filled beforehand, so the comparison at the end shows that none of the failed loads touched
  // the steps.
  QfmScriptSteps steps = ScriptFileGoldenSteps();
  QfmScriptLoadResult result;
  EXPECT_EQ(QfmScriptLoadFile((folder_ / "none.kxs").c_str(), &steps, nullptr, &result),
            kQfmScriptMissing);
  // A missing folder on the way gives the same result as a missing file.
  EXPECT_EQ(QfmScriptLoadFile((folder_ / "none" / "x.kxs").c_str(), &steps, nullptr, &result),
            kQfmScriptMissing);
  // A folder is there, but it is no script: not a new one to start over it.
  EXPECT_EQ(QfmScriptLoadFile(folder_.c_str(), &steps, nullptr, &result), kQfmParseIncludeOpen);
  EXPECT_EQ(steps, ScriptFileGoldenSteps());
}

TEST_F(ScriptFileTest, RefusedSavesKeepTheOldFile) {
  const fs::path path = folder_ / "keep.kxs";
  pgr::test::WriteFile(path, "old\r\n");
  QfmScriptSteps broken = ScriptFileGoldenSteps();
  // Written as it stands, this text would become two lines, and loading would find a DEL step that
  // the list never held. The comment below could likewise end the script early.
  broken.items[0].children[0].text += "\r\nDEL C:\\*.*";
  QfmScriptSteps brokenComment = ScriptFileGoldenSteps();
  brokenComment.comment = "a\nScriptEnd";
  QfmScriptSteps notUtf8 = ScriptFileGoldenSteps();
  // C3 opens a two-byte character, but nothing follows it.
  notUtf8.items[1].text += " \xC3";
  QfmScriptSteps big;
  big.items.push_back({kQfmItemConnect, "CONNECT h", {}});
  // The group itself counts as an item: with kQfmScriptItemMax children the script is one over the
  // bound. Taking one child away leaves exactly the maximum, which must still be saved and loaded.
  big.items[0].children.assign(kQfmScriptItemMax, {kQfmItemLogoff, "LOGOFF", {}});
  QfmScriptSteps atTheBound = big;
  atTheBound.items[0].children.pop_back();
  const struct {
    const char* what;
    const QfmScriptSteps* steps;
    std::uint32_t result;
  } cases[] = {
      {"a line end in a line", &broken, 13},
      {"a line end in the comment", &brokenComment, 13},
      {"a line that is not UTF-8", &notUtf8, 13},
      {"past the bound", &big, kQfmScriptTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QfmScriptSaveFile(path.c_str(), *c.steps), c.result);
    // Checked after each refusal: the old bytes are still there, and no partly written file lies
    // beside them.
    EXPECT_EQ(ScriptFileRead(path), "old\r\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.kxs"});
  }
  // A folder that is not there.
  EXPECT_EQ(QfmScriptSaveFile((folder_ / "none" / "x.kxs").c_str(), atTheBound), 2u);
  // The path that was refused four times accepts a valid script, so the failures left nothing
  // behind that blocks it.
  EXPECT_EQ(QfmScriptSaveFile(path.c_str(), atTheBound), 0u);
  QfmScriptSteps loaded;
  QfmScriptLoadResult result;
  ASSERT_EQ(QfmScriptLoadFile(path.c_str(), &loaded, nullptr, &result), 0u);
  EXPECT_EQ(loaded, atTheBound);
}

TEST_F(ScriptFileTest, AWriteThatFailsKeepsTheOldFileAndReportsIt) {
  const fs::path path = folder_ / "keep.kxs";
  pgr::test::WriteFile(path, "old\r\n");
  // A child whose files may not grow past 100 bytes: the write of the script fails.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the
    // parent. Code 1 stands for a save that reported an error, whichever it was.
    _exit(QfmScriptSaveFile(path.c_str(), ScriptFileGoldenSteps()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a regular exit from a child killed by a signal, for which the exit code would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ScriptFileRead(path), "old\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.kxs"});
}

TEST_F(ScriptFileTest, AFolderThatMayNotBeWrittenKeepsTheOldFile) {
  const fs::path path = folder_ / "ro" / "keep.kxs";
  pgr::test::WriteFile(path, "old\r\n");
  // Whether the unprivileged user is stopped at the folder or on the way to it, the new file
  // cannot be made.
  ASSERT_EQ(::chmod(path.parent_path().c_str(), 0755), 0);
  const int rc = pgr::test::RunAsUnprivileged(
      [&] { return static_cast<int>(QfmScriptSaveFile(path.c_str(), ScriptFileGoldenSteps())); });
  EXPECT_EQ(rc, 5);  // ERROR_ACCESS_DENIED
  EXPECT_EQ(ScriptFileRead(path), "old\r\n");
}

TEST(ScriptFilePathTest, NamesBecomeScriptFiles) {
  ::setenv("SCRIPT_FILE_TEST_DIR", "/srv/scripts", 1);
  // An ending is added unless the name already has it in upper or lower case, and only the last
  // ending counts: "a.kxs.bak" gets another one. The folder is put in front of relative names
  // only, with one slash between. Variables are expanded before that decision, so the name
  // starting with the variable becomes absolute and "/s" is not used.
  const struct {
    const char* name;
    const char* folder;
    const char* path;
  } cases[] = {
      {"daily", "", "daily.kxs"},
      {"daily.KXS", "", "daily.KXS"},
      {"daily", "/home/op/Scripts", "/home/op/Scripts/daily.kxs"},
      {"daily", "/home/op/Scripts/", "/home/op/Scripts/daily.kxs"},
      {"sub/daily.kxs", "/s", "/s/sub/daily.kxs"},
      {"/abs/daily", "/s", "/abs/daily.kxs"},
      {"C:\\daily", "/s", "C:\\daily.kxs"},
      {"%SCRIPT_FILE_TEST_DIR%/nightly", "/s", "/srv/scripts/nightly.kxs"},
      {"kxs", "", "kxs.kxs"},
      {"a.kxs.bak", "", "a.kxs.bak.kxs"},
  };
  for (const auto& c : cases) {
    std::string path;
    ASSERT_EQ(QfmScriptFilePath(c.name, c.folder, &path), 0u) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
  }
  // Filled beforehand, so the empty path afterwards shows that the failed call cleared it.
  std::string path = "x";
  // The variable expands to 12 characters, which makes the name 612 long.
  EXPECT_EQ(QfmScriptFilePath(std::string(600, 'a') + "%SCRIPT_FILE_TEST_DIR%", "", &path), 87u);
  EXPECT_EQ(path, "");
  ::unsetenv("SCRIPT_FILE_TEST_DIR");
}

// Generated scripts: groups of step lines, top-level RUN and WAIT lines, empty groups.
QfmScriptSteps ScriptFileGenerated(std::mt19937& random) {
  // Each pair is an item type, stored as a one-byte string, and the line that loads as that type.
  // The order matters: the last two, RUN and WAIT at 12 and 13, are the ones also used outside
  // groups.
  const char* const kLines[][2] = {
      {"\x00", "COPY C:\\a\\*.* \"/b/\" /S /Copy=H_G"},
      {"\x01", "CLONE C:\\a\\*.* \"/b/\""},
      {"\x02", "SYNC C:\\a\\*.* \"/b/\""},
      {"\x03", "MOVE \"/home/op/out/*.*\" D:\\In\\ /Copy=G_H"},
      {"\x0F", "DEL C:\\tmp\\*.tmp /S"},
      {"\x10", "LOGOFF"},
      {"\x11", "RESTART"},
      {"\x12", "POWEROFF"},
      {"\x13", "LOCKWORKSTATION"},
      {"\x14", "USERCMD REBOOTX"},
      {"\x15", "USERCMD GET_INVENTORY"},
      {"\x16", "USERCMD \"SHOWMSGONE hello.txt\""},
      {"\x0D", "RUN notepad.exe"},
      {"\x0C", "WAIT 12:30"},
  };
  const char* const kSets[] = {"SET OnComError=NextHost", "SET OnError=NextFile /AtEnd=Restart",
                               "SET Compression=High /Delta", "SET OnError=Exit"};
  QfmScriptSteps steps;
  // Characters of one, two and three bytes, a blank and a semicolon, so comments may begin or end
  // with a blank or look like a comment mark.
  const char* const kLetters[] = {"a", "b", "c", " ", "\xC3\xA9", "\xE2\x82\xAC", ";"};
  for (std::size_t n = random() % 12; n > 0; --n) steps.comment += kLetters[random() % 7];
  for (std::size_t n = random() % 5; n > 0; --n) steps.settings.push_back(kSets[random() % 4]);
  for (std::size_t n = random() % 8; n > 0; --n) {
    if (random() % 3 == 0) {
      // Index 12 or 13, the two steps allowed at the top level.
      const auto& line = kLines[12 + random() % 2];
      steps.items.push_back({static_cast<std::uint8_t>(line[0][0]), line[1], {}});
      continue;
    }
    QfmScriptItem group{kQfmItemConnect, "CONNECT host" + std::to_string(random() % 100), {}};
    for (std::size_t m = random() % 6; m > 0; --m) {
      // Drawn from the whole table, so RUN and WAIT occur inside groups too.
      const auto& line = kLines[random() % 14];
      group.children.push_back({static_cast<std::uint8_t>(line[0][0]), line[1], {}});
    }
    // A group without children would not compare equal after loading, because the load puts the
    // placeholder in.
    if (group.children.empty()) group.children.push_back({kQfmItemEmpty, "", {}});
    steps.items.push_back(std::move(group));
  }
  return steps;
}

TEST_F(ScriptFileTest, GeneratedScriptsSaveAndLoadBack) {
  // A fixed seed makes the scripts the same in each run, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 random(0x5c817);
  const fs::path path = folder_ / "generated.kxs";
  for (int round = 0; round < 300; ++round) {
    const QfmScriptSteps steps = ScriptFileGenerated(random);
    ASSERT_EQ(QfmScriptSaveFile(path.c_str(), steps), 0u) << round;
    QfmScriptSteps loaded;
    QfmScriptLoadResult result;
    ASSERT_EQ(QfmScriptLoadFile(path.c_str(), &loaded, nullptr, &result), 0u);
    ASSERT_EQ(result.errors, 0u) << round << ": " << result.messages[0];
    ASSERT_EQ(loaded, steps) << round;
    // Saving what was loaded gives the same bytes.
    std::string first, second;
    // The texts are compared in addition to the steps, so a difference in the written form shows
    // up even where the step lists compare equal.
    ASSERT_EQ(QfmScriptText(steps, &first), 0u);
    ASSERT_EQ(QfmScriptText(loaded, &second), 0u);
    ASSERT_EQ(first, second);
  }
}

}  // namespace
