// The container closes the control while a connection attempt over HTTP through a proxy
// and a gateway that nobody answers is under way: the close ends promptly, with the
// attempt's end reported.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "control_window_container.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "products/control/com/com_events.h"
#include "support/test_wait.h"

#include "platform/ui/ui_qt.h"

namespace {

using namespace pgr::testcontainer;
namespace Ev = QRavix::UI::EventId;

class ControlProxyCloseE2e : public ControlWindowContainer {
 protected:
  ControlProxyCloseE2e() : ControlWindowContainer(320, 200) {}
};

TEST_F(ControlProxyCloseE2e, CloseDuringAnHttpAttemptThroughAnUnreachableProxyEnds) {
  // What the connect dialog writes for HTTP through a proxy and a gateway; nothing listens
  // on either.
  ASSERT_EQ(container_.PutLong(Id(u"CommProfile"), 1), S_OK);
  ASSERT_EQ(container_.PutText(Id(u"HttpProxyAddress"), u"127.0.0.1:1"), S_OK);
  ASSERT_EQ(container_.PutText(Id(u"GatewayAddress"), u"127.0.0.1"), S_OK);
  ASSERT_EQ(container_.PutText(Id(u"HostAddress"), u"HOSTBEHIND"), S_OK);
  ASSERT_EQ(container_.PutLong(Id(u"PortNumber"), 1), S_OK);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  // The refused proxy may end the attempt before the begin is asked: then the begin is
  // refused, and only the close is left to show.
  const LONG begun = CallLong(u"BeginSession", {LongArg(1)});

  // The attempt alone lasts about a minute. Should the close wait for it, the watchdog's
  // quit ends the close's wait (which hands the quit back to the thread's loop), and the
  // test fails instead of hanging.
  const DWORD guiThread = GetCurrentThreadId();
  std::atomic<bool> closed{false};
  std::atomic<bool> watchdogFired{false};
  std::thread watchdog([&] {
    if (pgr::test::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(20))) return;
    watchdogFired = true;
    PostThreadMessageW(guiThread, WM_QUIT, 0, 0);
  });
  const LONG closeResult = CallLong(u"Close", {});
  closed = true;
  watchdog.join();
  EXPECT_FALSE(watchdogFired.load()) << "the close waited for ever";
  EXPECT_EQ(closeResult, 0);
  MSG quit{};
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (begun == 0) {
    EXPECT_TRUE(Pump([&] { return Seen(Ev::OnBeginSessionPost); }, std::chrono::seconds(30)))
        << "the attempt's end is reported";
  }
}

}  // namespace
