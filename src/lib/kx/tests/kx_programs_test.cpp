#include "lib/kx/kx_programs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/kx/tests/kx_test_timeouts.h"
#include "platform/sys/error.h"
#include "platform/sys/process.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "support/test_env.h"

namespace {

std::vector<std::u16string> g_opened;
HANDLE RecordingOpener(const std::u16string& target) {
  g_opened.push_back(target);
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(Programs, ExplorerOpensThePathOrTheHomeFolder) {
  auto previous = pgr::sys::SetDocumentOpenerForTest(&RecordingOpener);
  g_opened.clear();
  HANDLE a = OpenExplorer(u"/data/Session Recordings");
  HANDLE b = OpenExplorer(nullptr);
  HANDLE c = OpenExplorer(u"");
  pgr::sys::SetDocumentOpenerForTest(previous);
  for (HANDLE h : {a, b, c}) {
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
  }
  const std::u16string home = pgr::test::TestHome().u16string();
  EXPECT_EQ(g_opened, (std::vector<std::u16string>{u"/data/Session Recordings", home, home}));
}

TEST(Programs, StartProcessRunsTheArgumentVector) {
  HANDLE p = StartProcess({u"sh", u"-c", u"exit $#", u"sh", u"one; two", u"$(three)"});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(WaitForSingleObject(p, kx_test::kFaultOnlyTimeout), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  EXPECT_EQ(code, 2u);  // two arguments, neither split nor run
  CloseHandle(p);
  EXPECT_EQ(StartProcess({}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
