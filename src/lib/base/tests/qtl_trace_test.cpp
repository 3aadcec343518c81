#include "lib/base/qtl_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/base/base_testing.h"
#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/tests/format_cases.h"
#include "platform/sys/error.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/folders.h"
#include "platform/sys/sync.h"
#include "support/test_env.h"

namespace {

// Every test starts without a log: a mapping outlives the processes that wrote it.
void RemoveLogMappings() {
  for (const char16_t* name : {kQtlLogLocalName, kQtlLogGlobalName}) {
    std::remove(pgr::sys::MappingFilePath(name).c_str());
  }
}

void WriteSettings(const std::string& qtlSection) {
  RemoveLogMappings();
  pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI",
                       "[QTL]\n" + qtlSection);
  OsIniSetPathA(nullptr);
}

// Runs `body` in a forked child (the log's per-process settings are read once) and returns
// its exit code.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    pgr::base::ForgetTraceFileSettingsForTest();
    const int rc = body();
    std::fflush(nullptr);  // as a normal exit would
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The ring's text, oldest first.
std::string RingText(const std::uint8_t* view) {
  std::uint32_t ringSize, position;
  std::memcpy(&ringSize, view, 4);
  std::memcpy(&position, view + 4, 4);
  const char* text = reinterpret_cast<const char*>(view);
  if (view[8]) {
    return std::string(text + position, ringSize - position) +
           std::string(text + kQtlLogHeaderSize, position - kQtlLogHeaderSize);
  }
  return std::string(text + kQtlLogHeaderSize, position - kQtlLogHeaderSize);
}

std::string CurrentRing() {
  std::uint32_t size = 0;
  const std::uint8_t* view = QtlLogGetBuffer(&size);
  return view ? RingText(view) : std::string();
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string g_tapped;
void Tapped(const char* text, std::size_t length) { g_tapped.append(text, length); }

class TraceLogTest : public ::testing::Test {
 protected:
  void Open(const std::string& settings) {
    WriteSettings(settings);
    Q3HlpGlobalsOpen();
  }
  void TearDown() override {
    while (Q3HlpGlobalsStage() != kQ3HlpStageNone) Q3HlpGlobalsClose();
  }
};

TEST_F(TraceLogTest, LinesStartWithTheirIndentationAndEmptyLinesCollapse) {
  Open("QTLLOGKB=4\n");
  QtlLogIndent(1, "\r\n[2#");
  QtlLogText("\r\na\r\n\r\nb");
  QtlLogText(" glued");
  QtlLogIndent(-1, "\r\n2#]");
  const std::string ring = CurrentRing();
  EXPECT_NE(ring.find("\r\n[2#\r\n...a\r\n...b glued\r\n2#]"), std::string::npos) << ring;
  EXPECT_NE(ring.find("Logging started (4 kb)!"), std::string::npos);
}

TEST_F(TraceLogTest, IndentationStaysWithinItsBounds) {
  Open("QTLLOGKB=4\n");
  QtlLogIndent(-1, nullptr);
  QtlLogText("\nzero");
  for (int i = 0; i < 40; ++i) QtlLogIndent(1, nullptr);
  QtlLogText("\ndeep");
  const std::string ring = CurrentRing();
  EXPECT_NE(ring.find("\r\nzero"), std::string::npos);
  EXPECT_NE(ring.find("\r\n" + std::string(69, '.') + "deep"), std::string::npos);
  EXPECT_EQ(ring.find(std::string(70, '.')), std::string::npos);
}

TEST_F(TraceLogTest, AWriteEndingAtTheRingEndWraps) {
  Open("QTLLOGKB=1\n");
  std::uint32_t size = 0;
  std::uint8_t* view = QtlLogGetBuffer(&size);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(size, 1000u);
  QtlLogWriteRaw("\r\n", 2);  // column 0
  const std::uint32_t nearEnd = 1000 - 5;
  std::memcpy(view + 4, &nearEnd, 4);
  QtlLogWriteRaw("abcde", 5);
  std::uint32_t position;
  std::memcpy(&position, view + 4, 4);
  EXPECT_EQ(position, kQtlLogHeaderSize);
  EXPECT_EQ(view[8], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view) + 995, 5), "abcde");
}

TEST_F(TraceLogTest, ALongWriteKeepsOnlyItsTail) {
  Open("QTLLOGKB=1\n");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  QtlLogText(text.c_str());
  const std::string ring = CurrentRing();
  EXPECT_EQ(ring.size(), 1000u - kQtlLogHeaderSize);
  EXPECT_NE(ring.find("\r\nline 299"), std::string::npos);
  EXPECT_EQ(ring.find("line 10\r"), std::string::npos);
}

TEST_F(TraceLogTest, AnOutOfRangePositionIsRepairedAndMarked) {
  Open("QTLLOGKB=1\n");
  std::uint32_t size = 0;
  std::uint8_t* view = QtlLogGetBuffer(&size);
  const std::uint32_t bad = 5000;
  std::memcpy(view + 4, &bad, 4);
  QtlLogWriteRaw("\r\nxy", 4);
  std::uint32_t position;
  std::memcpy(&position, view + 4, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view) + 9, 5), "\r\nxy ");
  EXPECT_EQ(position, 14u);
}

TEST_F(TraceLogTest, LongLinesAreWrappedAtTheColumnLimit) {
  Open("QTLLOGKB=4\n");
  QtlLogText("\n");
  const std::string first(200, 'x');
  const std::string second(100, 'y');
  QtlLogText(first.c_str());
  QtlLogText(second.c_str());
  EXPECT_NE(CurrentRing().find(first + "\r\n" + second), std::string::npos);
}

TEST_F(TraceLogTest, HexDumpsAreOneLinePerSixteenBytes) {
  Open("QTLLOGKB=4\n");
  g_tapped.clear();
  auto previous = pgr::base::SetTraceSink(Tapped);
  std::uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(i * 15);
  QtlLogHex(bytes, 16);
  QtlLogHex(bytes, 17);
  QtlLogHex(bytes + 16, 1);
  QtlLogHex(bytes, 3);
  pgr::base::SetTraceSink(previous);
  const std::string line = "000F 1E2D 3C4B 5A69-7887 96A5 B4C3 D2E1\n";
  EXPECT_EQ(g_tapped, line + line + "F0" + "F0" + "000F 1E");
}

TEST_F(TraceLogTest, MaskedDumpsNeverShowTheSecretBytes) {
  Open("QTLLOGKB=4\n");
  // A name-service entry starts with its 8-byte credential.
  std::uint8_t entry[20];
  for (int i = 0; i < 20; ++i) entry[i] = static_cast<std::uint8_t>(0xA0 + i);
  QtlLogText("\n");
  QtlLogHexMasked(entry, sizeof entry, 0, 8);
  const std::string ring = CurrentRing();
  EXPECT_NE(ring.find("**** **** **** ****-A8A9 AAAB ACAD AEAF\r\nB0B1 B2B3 "), std::string::npos)
      << ring;
  EXPECT_EQ(ring.find("A0A1"), std::string::npos);
  // A range running past the end masks to the end.
  g_tapped.clear();
  auto previous = pgr::base::SetTraceSink(Tapped);
  QtlLogHexMasked(entry, 3, 1, 0xFFFFFFFFu);
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(g_tapped, "A0** **");
}

TEST_F(TraceLogTest, SavingWritesTheRingWithBannerButNotTheByteCount) {
  Open("QTLLOGKB=4\n");
  QtlLogText("\nsaved text");
  const std::string path = (pgr::test::TestHome() / "saved.log").string();
  ASSERT_TRUE(QtlLogSaveToFile(path.c_str()));
  const std::string saved = ReadFileText(path);
  EXPECT_NE(saved.find("saved text"), std::string::npos);
  EXPECT_NE(saved.find("Write log to file:" + path), std::string::npos);
  EXPECT_NE(saved.find("Windows NT 10.0 SP0.0 build"), std::string::npos);
  EXPECT_EQ(saved.find("Bytes written"), std::string::npos);
  EXPECT_NE(CurrentRing().find("Bytes written : "), std::string::npos);
  SetLastError(0);
  EXPECT_FALSE(QtlLogSaveToFile((pgr::test::TestHome() / "no/such/dir/x.log").c_str()));
  EXPECT_NE(CurrentRing().find("Open file failed."), std::string::npos);
  // The caller tells the reason from the last error: a path that cannot be written is no
  // empty log.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A fixed save name in a folder others can write to: whatever stands at the name, the save
// writes only a regular file of the user's own, never through a link, and says when it
// could not.
TEST_F(TraceLogTest, SavesGoOnlyToARegularFileOfTheUsersOwn) {
  Open("QTLLOGKB=4\n");
  QtlLogText("\nsecret-ish text");
  const std::filesystem::path folder = pgr::test::TestHome() / "shared-saves";
  std::filesystem::create_directories(folder);
  const std::string elsewhere = (folder / "elsewhere.txt").string();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> place;  // what stands at the name before
    bool saved;
  };
  // A FIFO with a reader would take the log (or block the save without O_NONBLOCK).
  int fifoReader = -1;
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, true},
      {"an older, longer save readable by all",
       [](const std::string& at) {
         pgr::test::WriteFile(at, std::string(20000, 'o'));
         chmod(at.c_str(), 0644);
       },
       true},
      {"a link to another file",
       [&](const std::string& at) {
         pgr::test::WriteFile(elsewhere, "untouched");
         ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
       },
       false},
      {"a dangling link",
       [&](const std::string& at) {
         ASSERT_EQ(symlink((folder / "would-be-created").c_str(), at.c_str()), 0);
       },
       false},
      {"a FIFO nobody reads",
       [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }, false},
      {"a FIFO with a reader",
       [&](const std::string& at) {
         ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
         fifoReader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifoReader, 0);
       },
       false},
      {"a folder",
       [](const std::string& at) { std::filesystem::create_directory(at); }, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / ("save" + std::to_string(++number) + ".log")).string();
    c.place(path);
    EXPECT_EQ(QtlLogSaveToFile(path.c_str()), c.saved);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    if (c.saved) {
      ASSERT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      const std::string text = ReadFileText(path);
      EXPECT_NE(text.find("secret-ish text"), std::string::npos);
      EXPECT_EQ(text.find(std::string(100, 'o')), std::string::npos) << "replaced as a whole";
    } else {
      EXPECT_FALSE(S_ISREG(info.st_mode)) << "what stood there is left as it was";
      EXPECT_NE(CurrentRing().rfind("Open file failed."), std::string::npos);
    }
    if (fifoReader >= 0) {
      char byte;
      EXPECT_LE(read(fifoReader, &byte, 1), 0) << "nothing went into the FIFO";
      close(std::exchange(fifoReader, -1));
    }
  }
  EXPECT_EQ(ReadFileText(elsewhere), "untouched");
  EXPECT_FALSE(std::filesystem::exists(folder / "would-be-created"));
  // A device is never written either (opening /dev/null has no effect to fear).
  EXPECT_FALSE(QtlLogSaveToFile("/dev/null"));
  // With every folder on the way opened up, a saved file keeps other users out.
  const std::string kept = (folder / "save1.log").string();
  for (const std::filesystem::path& f : {pgr::test::TestHome(), folder}) chmod(f.c_str(), 0755);
  EXPECT_EQ(pgr::test::RunAsUnprivileged([&] { return open(kept.c_str(), O_RDONLY) < 0 ? 0 : 1; }),
            0);
}

TEST_F(TraceLogTest, AFullRingIsSavedOldestFirst) {
  Open("QTLLOGKB=1\n");
  for (int i = 0; i < 200; ++i) QtlLogPrintf("\nline %03d", i);
  std::uint32_t size = 0;
  ASSERT_EQ(QtlLogGetBuffer(&size)[8], 1) << "the ring has wrapped";
  const std::string path = (pgr::test::TestHome() / "full.log").string();
  ASSERT_TRUE(QtlLogSaveToFile(path.c_str()));
  const std::string saved = ReadFileText(path);
  EXPECT_EQ(saved.size(), 1000u - kQtlLogHeaderSize);
  // The newest lines are there, in order, and the oldest have been overwritten.
  const std::size_t at198 = saved.find("line 198");
  const std::size_t at199 = saved.find("line 199");
  ASSERT_NE(at198, std::string::npos);
  ASSERT_NE(at199, std::string::npos);
  EXPECT_LT(at198, at199);
  EXPECT_EQ(saved.find("line 000"), std::string::npos);
}

TEST_F(TraceLogTest, TheMappingBelongsToTheUserAlone) {
  Open("QTLLOGKB=4\n");
  struct stat info {};
  ASSERT_EQ(stat(pgr::sys::MappingFilePath(kQtlLogLocalName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceLogTest, TwoProcessesWriteOneLogThatAThirdReads) {
  WriteSettings("QTLLOGKB=64\n");
  auto writer = [](const char* name) {
    return [name] {
      Q3HlpGlobalsOpen();
      for (int i = 0; i < 50; ++i) QtlLogPrintf("\n%s %d", name, i);
      Q3HlpGlobalsClose();
      return 0;
    };
  };
  // Started one after the other so each finds the ring the other left; the order of
  // their lines is then known too.
  ASSERT_EQ(InChild(writer("first")), 0);
  ASSERT_EQ(InChild(writer("second")), 0);

  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kQtlLogLocalName);
  ASSERT_NE(section, nullptr);
  const auto* view =
      static_cast<const std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const std::string ring = RingText(view);
  std::size_t at = 0;
  for (const char* name : {"first", "second"}) {
    for (int i = 0; i < 50; ++i) {
      const std::string line = std::string("\r\n") + name + " " + std::to_string(i);
      at = ring.find(line, at);
      ASSERT_NE(at, std::string::npos) << line;
    }
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
}

TEST_F(TraceLogTest, WritesConcurrentWithAnotherProcessLoseNothing) {
  WriteSettings("QTLLOGKB=200\n");
  const pid_t a = fork();
  if (a == 0) {
    Q3HlpGlobalsOpen();
    for (int i = 0; i < 200; ++i) QtlLogPrintf("\nA%03d", i);
    _exit(0);
  }
  Q3HlpGlobalsOpen();
  for (int i = 0; i < 200; ++i) QtlLogPrintf("\nB%03d", i);
  int status = 0;
  waitpid(a, &status, 0);
  const std::string ring = CurrentRing();
  // The processes share no lock, so their lines interleave, but none overwrites another.
  for (char process : {'A', 'B'}) {
    for (int i = 0; i < 200; ++i) {
      char line[8];
      std::snprintf(line, sizeof line, "%c%03d", process, i);
      EXPECT_NE(ring.find(line), std::string::npos) << line;
    }
  }
}

// ---- Formatting -----------------------------------------------------------------------

// The ring's bytes between two write positions, across a wrap.
std::string RingBetween(const std::uint8_t* view, std::uint32_t from, std::uint32_t to) {
  std::uint32_t ringSize;
  std::memcpy(&ringSize, view, 4);
  const char* text = reinterpret_cast<const char*>(view);
  if (from <= to) return std::string(text + from, to - from);
  return std::string(text + from, ringSize - from) +
         std::string(text + kQtlLogHeaderSize, to - kQtlLogHeaderSize);
}

std::uint32_t WritePosition(const std::uint8_t* view) {
  std::uint32_t position;
  std::memcpy(&position, view + 4, 4);
  return position;
}

// Whatever way a format takes, the tap gets the general formatter's text and the ring the
// bytes that text gives when written as it stands.
TEST_F(TraceLogTest, FormattedLinesAreTheGeneralFormattersText) {
  namespace fc = pgr::test::format_cases;
  Open("");  // the ring at its default size
  std::uint32_t size = 0;
  const std::uint8_t* view = QtlLogGetBuffer(&size);
  ASSERT_NE(view, nullptr);
  fc::Generator generator(4);
  auto previous = pgr::base::SetTraceSink(Tapped);
  for (int round = 0; round < 30000; ++round) {
    const fc::Case c = generator.Next();
    const std::string expected =
        fc::Apply(c, [](const char* f, auto... a) { return fc::General(f, a...); });
    QtlLogText("\n");
    g_tapped.clear();
    std::uint32_t from = WritePosition(view);
    fc::Apply(c, [](const char* f, auto... a) {
      QtlLogPrintf(f, a...);
      return 0;
    });
    const std::string formatted = RingBetween(view, from, WritePosition(view));
    ASSERT_EQ(g_tapped, expected) << "format \"" << c.format << "\"";
    QtlLogText("\n");
    from = WritePosition(view);
    QtlLogText(expected.c_str());
    ASSERT_EQ(formatted, RingBetween(view, from, WritePosition(view)))
        << "format \"" << c.format << "\"";
  }
  pgr::base::SetTraceSink(previous);
}

// A printer's line goes in whole, with the pieces that fit within the column limit stored
// together and a piece that would pass it wrapped before it, as when written one by one.
TEST_F(TraceLogTest, ALineOfManyPiecesWrapsWhereItsPiecesWould) {
  Open("QTLLOGKB=4\n");
  const std::string a(120, 'a'), b(100, 'b'), c(60, 'c');
  QtlLogIndent(1, nullptr);
  QtlLogLock();
  QtlLogPutText("\r\nstart ");
  QtlLogPutText(a.c_str());
  QtlLogPrintfNoLock("%s|%u", b.c_str(), 7u);
  QtlLogPutText(c.c_str());
  QtlLogPutText("\nnext");
  QtlLogUnlock();
  QtlLogIndent(-1, nullptr);
  // 3 dots + 6 + 120 + 102 = 231 fit; the 60 c's would reach 291, so they open a line of
  // their own (a wrap carries no dots).
  EXPECT_NE(CurrentRing().find("\r\n...start " + a + b + "|7\r\n" + c + "\r\n...next"),
            std::string::npos)
      << CurrentRing();
}

// ---- Concurrent writers ------------------------------------------------------------------

// A line of writer `w`, number `n`: its length varies, so that lines straddle the ring's
// end at every offset.
std::string LineOf(int w, int n) {
  std::string payload(static_cast<std::size_t>(10 + (n * 37 + w * 11) % 180),
                      static_cast<char>('a' + (n + w) % 26));
  char head[32];
  std::snprintf(head, sizeof head, "W%02d:%05d:", w, n);
  return head + payload;
}

void WriteLines(int w, int count) {
  for (int n = 0; n < count; ++n) {
    const std::string line = LineOf(w, n);
    // Some lines through the formatter, some as a printer builds them, piece by piece.
    if (n % 3 == 0) {
      QtlLogPrintf("\r\n%s", line.c_str());
    } else {
      QtlLogLock();
      QtlLogPutText("\r\n");
      QtlLogPutText(line.substr(0, 9).c_str());
      QtlLogPrintfNoLock("%s", line.substr(9).c_str());
      QtlLogUnlock();
    }
  }
}

// Every line but the oldest (which the ring may have cut) is whole, and each writer's lines
// that are left are its newest ones, in order and without a gap; when `complete`, nothing
// was dropped at all (the ring never wrapped), so every writer's first line is there too.
void ExpectWholeLinesInOrder(const std::string& ring, int writers, int count,
                             bool complete = false) {
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(writers));
  std::size_t at = ring.find("\r\n");
  ASSERT_NE(at, std::string::npos);
  int lines = 0;
  while (at != std::string::npos) {
    const std::size_t next = ring.find("\r\n", at + 2);
    const std::string line = ring.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    at = next;
    int w = -1, n = -1;
    if (std::sscanf(line.c_str(), "W%2d:%5d:", &w, &n) != 2) continue;  // the log's own lines
    ASSERT_TRUE(w >= 0 && w < writers && n >= 0 && n < count) << line;
    ASSERT_EQ(line, LineOf(w, n)) << "a torn line";
    seen[static_cast<std::size_t>(w)].push_back(n);
    ++lines;
  }
  EXPECT_GT(lines, 100);
  for (int w = 0; w < writers; ++w) {
    const std::vector<int>& numbers = seen[static_cast<std::size_t>(w)];
    if (complete) {
      ASSERT_FALSE(numbers.empty()) << "writer " << w;
      EXPECT_EQ(numbers.front(), 0) << "writer " << w;
    }
    if (numbers.empty()) continue;
    EXPECT_EQ(numbers.back(), count - 1) << "writer " << w;
    for (std::size_t k = 1; k < numbers.size(); ++k) {
      ASSERT_EQ(numbers[k], numbers[k - 1] + 1) << "writer " << w << " lost a line";
    }
  }
}

TEST_F(TraceLogTest, ThreadsWritingAtOnceLeaveWholeLinesAcrossWraps) {
  Open("QTLLOGKB=64\n");
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(WriteLines, t, kLines);
  for (std::thread& t : threads) t.join();
  std::uint32_t size = 0;
  ASSERT_EQ(QtlLogGetBuffer(&size)[8], 1) << "the ring has wrapped";
  ExpectWholeLinesInOrder(CurrentRing(), kThreads, kLines);
}

// More writers than cores at once, the ring large enough to keep everything: every line of
// every writer arrives whole and in its writer's order, in the ring and in the file copy
// alike (which sees the bytes in the order the ring took them).
TEST_F(TraceLogTest, ManyThreadsWritingAtOnceLoseNoLine) {
  const std::string path = (pgr::test::TestHome() / "many-writers.txt").string();
  std::remove(path.c_str());
  constexpr int kThreads = 12;
  constexpr int kLines = 600;
  const int rc = InChild([&] {
    WriteSettings("LogToFile=1\nLogFile=" + path + "\n");
    Q3HlpGlobalsOpen();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(WriteLines, t, kLines);
    for (std::thread& t : threads) t.join();
    std::uint32_t size = 0;
    const std::uint8_t* view = QtlLogGetBuffer(&size);
    if (!view) return 2;
    if (view[8] != 0) return 3;  // the ring was meant to hold everything
    const std::string text = RingText(view);
    std::ofstream(path + ".ring", std::ios::binary) << text;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  ExpectWholeLinesInOrder(ReadFileText(path + ".ring"), kThreads, kLines, true);
  ExpectWholeLinesInOrder(ReadFileText(path), kThreads, kLines, true);
}

TEST_F(TraceLogTest, ProcessesAndThreadsWritingAtOnceLeaveWholeLinesAcrossWraps) {
  WriteSettings("QTLLOGKB=64\n");
  constexpr int kProcesses = 3;
  constexpr int kThreadsEach = 2;
  constexpr int kLines = 3000;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      Q3HlpGlobalsOpen();
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreadsEach; ++t) {
        threads.emplace_back(WriteLines, p * kThreadsEach + t, kLines);
      }
      for (std::thread& t : threads) t.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kQtlLogLocalName);
  ASSERT_NE(section, nullptr);
  const auto* view =
      static_cast<const std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[8], 1) << "the ring has wrapped";
  ExpectWholeLinesInOrder(RingText(view), kProcesses * kThreadsEach, kLines);
  UnmapViewOfFile(view);
  CloseHandle(section);
}

TEST(TraceLogFile, CopiesEveryWriteToTheFileWhenAsked) {
  const std::string path = (pgr::test::TestHome() / "copy.txt").string();
  for (int mode : {1, 2, 3}) {
    std::remove(path.c_str());
    const int rc = InChild([&] {
      WriteSettings("QTLLOGKB=0\nLogToFile=" + std::to_string(mode) + "\nLogFile=" + path + "\n");
      Q3HlpGlobalsOpen();
      QtlLogText("\nto the file");
      // Mode 2 flushes every write: the text is there before anything closes the file.
      const bool there = ReadFileText(path).find("to the file") != std::string::npos;
      return there == (mode == 2) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "mode " << mode;
    // Modes 1 and 3 flush at exit.
    EXPECT_NE(ReadFileText(path).find("\r\nto the file"), std::string::npos) << mode;
  }
}

TEST(TraceLogFile, TheCopyIsCreatedForTheUserAlone) {
  const std::filesystem::path folder = pgr::test::TestHome() / "copies";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "private.txt").string();
  const int rc = InChild([&] {
    WriteSettings("QTLLOGKB=0\nLogToFile=2\nLogFile=" + path + "\n");
    Q3HlpGlobalsOpen();
    QtlLogText("\nprivate text");
    return ReadFileText(path).find("private text") != std::string::npos ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // With every folder on the way opened up, the file itself keeps others out.
  for (const std::filesystem::path& f : {pgr::test::TestHome(), folder}) chmod(f.c_str(), 0755);
  EXPECT_EQ(pgr::test::RunAsUnprivileged([&] { return open(path.c_str(), O_RDONLY) < 0 ? 0 : 1; }),
            0);
}

TEST(TraceLogFile, ALinkInPlaceOfTheCopyIsRefusedAndSaid) {
  const std::filesystem::path folder = pgr::test::TestHome() / "linked";
  std::filesystem::create_directories(folder);
  const std::string target = (folder / "elsewhere.txt").string();
  const std::string link = (folder / "qtllog.txt").string();
  pgr::test::WriteFile(target, "untouched");
  std::filesystem::remove(link);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const int rc = InChild([&] {
    WriteSettings("QTLLOGKB=4\nLogToFile=2\nLogFile=" + link + "\n");
    Q3HlpGlobalsOpen();
    QtlLogText("\nnot for the link");
    const std::string ring = CurrentRing();
    // The refusal is in the ring, the text after it too, and the copy stays off.
    const std::size_t refusal =
        ring.find("\r\nTrace file copy off: " + link + " is a symbolic link");
    if (refusal == std::string::npos) return 1;
    if (ring.find("not for the link", refusal) == std::string::npos) return 2;
    QtlLogText("\nlater text");
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFileText(target), "untouched");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(TraceLogFile, OffMeansNoRingAndNoFile) {
  const int rc = InChild([] {
    WriteSettings("QTLLOGKB=0\nLogToFile=0\n");
    Q3HlpGlobalsOpen();
    QtlLogText("\nnowhere");
    std::uint32_t size = 1;
    const bool off = QtlLogGetBuffer(&size) == nullptr && size == 0 && QtlTraceViewSize() == 0;
    Q3HlpGlobalsClose();
    return off ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(TraceLogFile, TextBeforeTheRecordExistsIsDroppedButTapped) {
  g_tapped.clear();
  auto previous = pgr::base::SetTraceSink(Tapped);
  QtlLogPrintf("early %d", 1);
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(g_tapped, "early 1");
}

}  // namespace

namespace {

// The number text of lines built without a format string is the formatter's.
TEST(TraceNumbers, AreWhatTheFormatterGives) {
  std::mt19937_64 random(7);
  const std::uint64_t edges[] = {0, 1, 9, 10, 15, 16, 99, 100, 0xFF, 0x100, 999, 1000, 0xFFFF,
                                 0x10000, 0xFFFFFFFFu, 0x100000000u, 0xFFFFFFFFFFFFFFFFu};
  for (int round = 0; round < 20000; ++round) {
    const std::uint64_t value =
        round < 17 * 13 ? edges[round % 17] : random() >> (random() % 64);
    const unsigned digits = static_cast<unsigned>(round % 13);
    char out[32];
    const std::string decimalFormat = "%0" + std::to_string(digits) + "llu";
    const std::string hexFormat = "%0" + std::to_string(digits) + "llX";
    EXPECT_EQ(std::string(out, QtlFormatDecimal(out, value, digits)),
              pgr::test::format_cases::General(decimalFormat.c_str(), value))
        << digits << " " << value;
    EXPECT_EQ(std::string(out, QtlFormatHex(out, value, digits)),
              pgr::test::format_cases::General(hexFormat.c_str(), value))
        << digits << " " << value;
  }
}

}  // namespace
