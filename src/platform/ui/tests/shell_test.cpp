// ShellExecuteW through the recorder: what would be opened, and the failures told at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <QString>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/ui/shell.h"
#include "platform/ui/testing/shell_recorder.h"
#include "support/test_env.h"

namespace pgr::ui {
namespace {

// Runs ShellExecuteW with a recorder in the opener's place, then reads back which requests got
// through. The outcome comes back as an HINSTANCE that is really a number, which Code extracts:
// above 32 is success, while smaller values are error codes. A ScopedShellRecorder has to exist
// before the first call, since it stands in for the opener only during its own scope. The last two
// tests go beneath ShellExecuteW and call the default opener and the URL check directly.
std::intptr_t Code(HINSTANCE result) { return reinterpret_cast<std::intptr_t>(result); }

std::u16string Wide(const std::filesystem::path& path) {
  return pgr::sys::Utf8ToUtf16String(path.string());
}

TEST(UiShell, UrlIsHandedToTheOpenerAsGiven) {
  testing::ScopedShellRecorder shell;
  const HINSTANCE result = ShellExecuteW(nullptr, u"open", u"https://nimbara.example/login?x=1",
                                         nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_GT(Code(result), 32);
  ASSERT_EQ(1u, shell.Count());
  const ShellOpenRequest r = shell.Requests()[0];
  EXPECT_EQ(u"open", r.verb);
  EXPECT_EQ(u"https://nimbara.example/login?x=1", r.file);
  // A null parameters pointer is recorded as an empty string.
  EXPECT_EQ(u"", r.parameters);
  EXPECT_EQ(SW_SHOWNORMAL, r.show);
  EXPECT_TRUE(r.isUrl);
}

TEST(UiShell, ExistingFileIsOpenedWithItsParametersRecorded) {
  testing::ScopedShellRecorder shell;
  const std::filesystem::path file = pgr::test::TestHome() / "shell_doc.txt";
  // The file has to exist before the calls, because a missing one is refused before the opener is
  // asked.
  pgr::test::WriteFile(file, "text");
  EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, Wide(file).c_str(), u"-x", nullptr, SW_SHOW)),
            32);
  // Relative to the given directory.
  EXPECT_GT(Code(ShellExecuteW(nullptr, u"open", u"shell_doc.txt", nullptr,
                               Wide(pgr::test::TestHome()).c_str(), SW_SHOW)),
            32);
  const auto requests = shell.Requests();
  ASSERT_EQ(2u, requests.size());
  // A null verb is passed on as empty; it is not replaced by "open".
  EXPECT_EQ(u"", requests[0].verb);
  EXPECT_EQ(Wide(file), requests[0].file);
  EXPECT_EQ(u"-x", requests[0].parameters);
  EXPECT_EQ(SW_SHOW, requests[0].show);
  EXPECT_FALSE(requests[0].isUrl);
  // The name is recorded as the caller gave it, not joined with the directory that made it
  // findable.
  EXPECT_EQ(u"shell_doc.txt", requests[1].file);
}

TEST(UiShell, MissingFileFailsWithoutReachingTheOpener) {
  testing::ScopedShellRecorder shell;
  const std::u16string missing = Wide(pgr::test::TestHome() / "no_such_file.pdf");
  // Cleared first, so the error read below must come from this call.
  SetLastError(0);
  EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteW(nullptr, u"open", missing.c_str(), nullptr, nullptr,
                                           SW_SHOW)));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteW(nullptr, u"open", nullptr, nullptr, nullptr, SW_SHOW)));
  EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteW(nullptr, u"open", u"", nullptr, nullptr, SW_SHOW)));
  EXPECT_EQ(0u, shell.Count());
}

TEST(UiShell, OpenerFailureBecomesTheSystemsSmallNumber) {
  testing::ScopedShellRecorder shell(ERROR_NO_ASSOCIATION);
  SetLastError(0);
  // A URL needs no file on disk, so the call gets as far as the opener and its failure.
  EXPECT_EQ(SE_ERR_NOASSOC,
            Code(ShellExecuteW(nullptr, u"print", u"mailto:a@b.example", nullptr, nullptr, 1)));
  EXPECT_EQ(ERROR_NO_ASSOCIATION, GetLastError());
  shell.SetResult(ERROR_ACCESS_DENIED);
  EXPECT_EQ(SE_ERR_ACCESSDENIED,
            Code(ShellExecuteW(nullptr, u"open", u"https://x.example", nullptr, nullptr, 1)));
}

TEST(UiShell, RecorderGoesBackToThePreviousOpenerAndSeesOtherThreads) {
  testing::ScopedShellRecorder outer;
  {
    testing::ScopedShellRecorder inner;
    // Joined before the count is read, so the call has finished. The recorder is not tied to the
    // thread that created it.
    std::thread([] {
      ShellExecuteW(nullptr, u"open", u"https://thread.example", nullptr, nullptr, 1);
    }).join();
    EXPECT_EQ(1u, inner.Count());
  }
  ShellExecuteW(nullptr, u"open", u"https://after.example", nullptr, nullptr, 1);
  // A count of one also shows that the other thread's request went to the inner recorder alone.
  ASSERT_EQ(1u, outer.Count());
  EXPECT_EQ(u"https://after.example", outer.Requests()[0].file);
}

TEST(UiShell, DefaultOpenerRefusesWhileTestsForbidOpening) {
  // The test program forbids real opening; without the variable this would start a viewer.
  const char* saved = std::getenv("PGR_NO_SHELL_OPEN");
  setenv("PGR_NO_SHELL_OPEN", "1", 1);
  ShellOpenRequest request;
  request.verb = u"open";
  request.file = u"https://must-not-open.example";
  request.isUrl = true;
  // Called directly, so no recorder stands between the test and the refusal.
  EXPECT_EQ(ERROR_ACCESS_DENIED, DefaultShellOpen(request));
  if (saved == nullptr) unsetenv("PGR_NO_SHELL_OPEN");
}

struct UrlCase {
  const char16_t* text;
  bool url;
};

TEST(UiShell, UrlsAreToldFromPathsByTheirForm) {
  // The near misses matter most: a single letter before the colon is a drive, a slash before the
  // colon makes a path, and a scheme cannot begin with a digit.
  const UrlCase cases[] = {{u"https://a.example", true}, {u"mailto:x@y.example", true},
                           {u"ms-settings:display", true}, {u"file:///tmp/x", true},
                           {u"C:\\Temp\\x.txt", false}, {u"/tmp/a:b", false},
                           {u"readme.txt", false}, {u"1http://x", false}};
  for (const UrlCase& c : cases) {
    EXPECT_EQ(c.url, IsUrlText(c.text)) << QString::fromStdU16String(c.text).toStdString();
  }
}

}  // namespace
}  // namespace pgr::ui
