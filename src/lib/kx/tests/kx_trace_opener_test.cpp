/*
 * Exercises the in-memory trace log, a ring of text behind a nine-byte header in a named file
 * mapping that several processes share. The fixture removes the mappings under both names and
 * writes fresh settings, after which InitTraceLog either creates a log or opens the one it finds.
 * The tests then read the raw header and ring through TraceLogView and compare them with what the
 * engine's own functions wrote. A second program is played by a forked child, which reports
 * through its exit code because a failed expectation there would not reach the parent's results.
 */
#include "lib/kx/kx_trace_opener.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "lib/base/base_testing.h"
#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/folders.h"
#include "platform/sys/sync.h"
#include "support/test_env.h"

namespace {

// The fields are copied out one by one because the struct is padded and so larger than the nine
// bytes in the log. `position` counts from the start of the mapping, header included, so an empty
// ring stands at 9.
struct Header {
  std::uint32_t ringSize;
  std::uint32_t position;
  std::uint8_t wrapped;
  bool operator==(const Header&) const = default;
};

Header HeaderOf(const std::uint8_t* view) {
  Header header{};
  std::memcpy(&header.ringSize, view, 4);
  std::memcpy(&header.position, view + 4, 4);
  header.wrapped = view[8];
  return header;
}

// The ring's text, oldest first.
std::string RingText(const std::uint8_t* view) {
  const Header header = HeaderOf(view);
  const char* text = reinterpret_cast<const char*>(view);
  std::string ring;
  // Once the ring has wrapped, the oldest text lies from the write position to the end, and the
  // newer text from the header up to the position. With ringSize 100 and position 40 that is bytes
  // 40 to 99, then 9 to 39.
  if (header.wrapped) ring.assign(text + header.position, header.ringSize - header.position);
  ring.append(text + kQtlLogHeaderSize, header.position - kQtlLogHeaderSize);
  return ring;
}

std::string MappingPath(const char16_t* name) { return pgr::sys::MappingFilePath(name); }

// Runs `body` in a forked process: a second program on the same log.
int InOtherProcess(const std::function<int()>& body) {
  // Text still buffered in stdio would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    pgr::base::ForgetTraceFileSettingsForTest();
    const int rc = body();
    // Leaves without the exit handlers and static destructors inherited from the test program,
    // which belong to the parent.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus its number, for example 111 for signal 11, well away
  // from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Leaves a mapping of `size` bytes under `name`, as an earlier process would, with the
// given ring-size word.
void LeaveMapping(const char16_t* name, std::uint32_t size, std::uint32_t ringSize) {
  // A failed ASSERT leaves just this helper; the calling test carries on.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, size, name);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  if (size >= 4) std::memcpy(view, &ringSize, 4);
  UnmapViewOfFile(view);
  // The mapping has to stay behind under its name after the last view and handle are gone, since
  // InitTraceLog looks for it afterwards.
  CloseHandle(mapping);
}

// Every test starts without a log (mappings outlive their processes) and with its own
// settings.
class GuestTraceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveMappings();
    Settings("");
  }
  // Tests may end with the log or the engine's globals still open, so both are closed here before
  // the mappings are removed. The loop goes on until the stage is back to none.
  void TearDown() override {
    CloseTraceLog();
    while (Q3HlpGlobalsStage() != kQ3HlpStageNone) Q3HlpGlobalsClose();
    RemoveMappings();
  }
  static void RemoveMappings() {
    for (const char16_t* name : {kQtlLogLocalName, kQtlLogGlobalName}) {
      // remove_all and not remove, because Block leaves a folder under the name.
      std::filesystem::remove_all(MappingPath(name));
    }
  }
  static void Settings(const std::string& qtlSection) {
    pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI",
                         "[QTL]\n" + qtlSection);
    OsIniSetPathA(nullptr);
  }
  // Blocks a name: a folder where its file would be makes every open and create fail.
  static void Block(const char16_t* name) { std::filesystem::create_directories(MappingPath(name)); }
};

TEST_F(GuestTraceLog, ANewLogIsTheGlobalNameWithAFreshHeader) {
  const int result = InitTraceLog();
  EXPECT_EQ(result, kTraceLogCreated);
  // The result for a new log is negative with a low byte of 0xFF, as -1 would be; 0 is kept for
  // failure.
  EXPECT_LT(result, 0);
  EXPECT_EQ(result & 0xFF, 0xFF);
  EXPECT_EQ(TraceLogMessage(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(MappingPath(kQtlLogGlobalName)));
  EXPECT_FALSE(std::filesystem::exists(MappingPath(kQtlLogLocalName)));
  EXPECT_EQ(std::filesystem::file_size(MappingPath(kQtlLogGlobalName)), 500000u);
  ASSERT_NE(TraceLogView(), nullptr);
  EXPECT_EQ(TraceLogUsableSize(), 500000u);
  EXPECT_EQ(HeaderOf(TraceLogView()), (Header{500000, 9, 0}));
  EXPECT_TRUE(IsTraceLogValid());
}

TEST_F(GuestTraceLog, TheSizeSettingIsClampedToItsRange) {
  // A KB is 1000 bytes here, so 64 gives 64000. A value below the range gives the default and not
  // the lower bound: 30 gives 30000, but 29 gives 500000, as do negative numbers and text.
  const struct {
    const char* setting;
    std::uint32_t bytes;
  } cases[] = {{"", 500000},
               {"QTLLOGKB=20\n", 500000},
               {"QTLLOGKB=29\n", 500000},
               {"QTLLOGKB=30\n", 30000},
               {"QTLLOGKB=64\n", 64000},
               {"QTLLOGKB=5000000\n", 500000},
               {"QTLLOGKB=-40\n", 500000},
               {"QTLLOGKB=abc\n", 500000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Without the close and the removal InitTraceLog would find the previous case's log and keep
    // its size.
    CloseTraceLog();
    RemoveMappings();
    Settings(c.setting);
    ASSERT_EQ(InitTraceLog(), kTraceLogCreated);
    EXPECT_EQ(TraceLogUsableSize(), c.bytes);
    EXPECT_EQ(HeaderOf(TraceLogView()).ringSize, c.bytes);
  }
}

TEST_F(GuestTraceLog, TheEngineWritesIntoTheLogTheProgramMadeAtTheProgramsSize) {
  ASSERT_EQ(InitTraceLog(), kTraceLogCreated);
  const int rc = InOtherProcess([] {
    // The engine's own default would be 1000 KB; it finds the global name first.
    Q3HlpGlobalsOpen();
    if (QtlTraceViewSize() != 500000) return 1;
    QtlLogPrintf("\r\nline from the engine %d", 42);
    Q3HlpGlobalsClose();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const std::string ring = RingText(TraceLogView());
  // The engine announces its own 1000 KB default even though the ring it joined has 500000 bytes;
  // the header check below shows that the size stayed.
  EXPECT_NE(ring.find("Logging started (1000 kb)!"), std::string::npos) << ring;
  EXPECT_NE(ring.find("\r\nline from the engine 42"), std::string::npos) << ring;
  EXPECT_EQ(HeaderOf(TraceLogView()).ringSize, 500000u);
  EXPECT_TRUE(IsTraceLogValid());
}

TEST_F(GuestTraceLog, TheProgramOpensTheEnginesLogAtTheEnginesSize) {
  Q3HlpGlobalsOpen();  // creates the local name, 1000 KB
  QtlLogPrintf("\r\nbefore the program");
  std::uint32_t engineSize = 0;
  const std::uint8_t* engineView = QtlLogGetBuffer(&engineSize);
  ASSERT_NE(engineView, nullptr);
  ASSERT_EQ(engineSize, 1000000u);
  // Taken before InitTraceLog, so that the comparison after it shows that opening an existing log
  // leaves the header alone.
  const Header before = HeaderOf(engineView);

  EXPECT_EQ(InitTraceLog(), kTraceLogExisting);
  EXPECT_EQ(TraceLogMessage(), nullptr);
  EXPECT_EQ(TraceLogUsableSize(), 1000000u);
  EXPECT_EQ(HeaderOf(TraceLogView()), before);
  EXPECT_TRUE(IsTraceLogValid());

  QtlLogPrintf("\r\nafter the program");
  // The engine writes through its own view and the text is read through the program's, so finding
  // both lines shows that the two views share one memory.
  const std::string ring = RingText(TraceLogView());
  EXPECT_NE(ring.find("\r\nbefore the program"), std::string::npos) << ring;
  EXPECT_NE(ring.find("\r\nafter the program"), std::string::npos) << ring;

  // Another's log is mapped read-only: no reset, and no fault.
  const Header now = HeaderOf(TraceLogView());
  EXPECT_FALSE(ResetTraceLog());
  EXPECT_EQ(HeaderOf(TraceLogView()), now);
}

TEST_F(GuestTraceLog, ASecondProgramOpensTheRunningLogWithoutResettingIt) {
  ASSERT_EQ(InitTraceLog(), kTraceLogCreated);
  Q3HlpGlobalsOpen();
  QtlLogPrintf("\r\nwritten while the first program runs");
  const Header before = HeaderOf(TraceLogView());
  // Something must have been written, or a child that reset the log to position 9 would go
  // unnoticed.
  ASSERT_GT(before.position, 9u);

  const int rc = InOtherProcess([before] {
    if (InitTraceLog() != kTraceLogExisting) return 1;
    if (TraceLogMessage() != nullptr) return 2;
    if (!(HeaderOf(TraceLogView()) == before)) return 3;
    if (RingText(TraceLogView()).find("first program runs") == std::string::npos) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(HeaderOf(TraceLogView()), before);
}

TEST_F(GuestTraceLog, WithoutTheGlobalNameTheLogStaysInTheSessionWithAWarning) {
  Block(kQtlLogGlobalName);
  // A message does not mean failure: the log was created and is valid, so the return value has to
  // be asked first.
  EXPECT_EQ(InitTraceLog(), kTraceLogCreated);
  ASSERT_NE(TraceLogMessage(), nullptr);
  EXPECT_STREQ(TraceLogMessage(),
               "Warning: Log will only include this session, run as administrator to avoid!");
  EXPECT_TRUE(IsTraceLogValid());
  EXPECT_EQ(std::filesystem::file_size(MappingPath(kQtlLogLocalName)), 500000u);

  // The engine, failing on the global name too, finds the same log.
  Q3HlpGlobalsOpen();
  QtlLogPrintf("\r\nengine in the session");
  EXPECT_NE(RingText(TraceLogView()).find("engine in the session"), std::string::npos);
}

TEST_F(GuestTraceLog, UnusableLogsFailWithTheirMessages) {
  // Ten bytes would hold the nine-byte header but are still refused, whether ten is the size of
  // the mapping or the ring size in the header.
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"no name can be had",
       [] {
         Block(kQtlLogLocalName);
         Block(kQtlLogGlobalName);
       },
       "Error opening shared memory for log"},
      {"a mapping too small for a header", [] { LeaveMapping(kQtlLogLocalName, 10, 0); },
       "Log shared memory is 0 or unknown size"},
      {"a ring size word of 10", [] { LeaveMapping(kQtlLogLocalName, 4096, 10); },
       "In memory log header is bad"},
      {"a ring size word of 0", [] { LeaveMapping(kQtlLogGlobalName, 4096, 0); },
       "In memory log header is bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloseTraceLog();
    // Each case leaves a mapping or a blocking folder behind, which would decide the result of the
    // next one.
    RemoveMappings();
    c.arrange();
    EXPECT_EQ(InitTraceLog(), 0);
    ASSERT_NE(TraceLogMessage(), nullptr);
    EXPECT_STREQ(TraceLogMessage(), c.message);
    EXPECT_FALSE(IsTraceLogValid());
  }

  // Eleven bytes are enough, and the smaller of header and mapping counts.
  CloseTraceLog();
  RemoveMappings();
  // The header claims 5000 bytes but the mapping has 11, so 11 must be used; trusting the header
  // would lead past the end of the view.
  LeaveMapping(kQtlLogLocalName, 11, 5000);
  EXPECT_EQ(InitTraceLog(), kTraceLogExisting);
  EXPECT_EQ(TraceLogUsableSize(), 11u);
  EXPECT_TRUE(IsTraceLogValid());
}

TEST_F(GuestTraceLog, ResetWritesTheFreshHeaderAndCloseForgetsEverything) {
  Block(kQtlLogGlobalName);  // leaves a message to be cleared
  ASSERT_EQ(InitTraceLog(), kTraceLogCreated);
  // Writing through this view works because this process created the log; a log opened from
  // another is mapped read-only and the write would fault.
  auto* view = const_cast<std::uint8_t*>(TraceLogView());
  const std::uint32_t position = 4000;
  // Makes the header differ from a fresh one in both position and wrap mark, so that the reset has
  // something to restore.
  std::memcpy(view + 4, &position, 4);
  view[8] = 1;
  EXPECT_TRUE(ResetTraceLog());
  EXPECT_EQ(HeaderOf(TraceLogView()), (Header{500000, 9, 0}));

  CloseTraceLog();
  EXPECT_EQ(TraceLogView(), nullptr);
  EXPECT_EQ(TraceLogUsableSize(), 0u);
  EXPECT_EQ(TraceLogMessage(), nullptr);
  EXPECT_FALSE(IsTraceLogValid());
  EXPECT_FALSE(ResetTraceLog());
}

}  // namespace
