// Many connections at once, as an operator who watches several Hosts opens them: each
// phonebook entry asked of the main window gets a session and a remote-control window of
// its own, every window shows its own Host's moving screen while the others run, and
// closing them all leaves nothing behind.

#include "guest_connect_fixture.h"

#include <QImage>
#include <QWidget>

#include <algorithm>

#include "guest_fleet_fixture.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

bool OneColour(const QImage& image) {
  const QRgb corner = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != corner) return false;
  return true;
}

class GuestConnectMany : public GuestFleetTest {
 protected:
  // Starts `count` Hosts with small moving screens and asks the main window to connect to
  // each through an entry and a profile of its own.
  void ConnectToFleet(std::size_t count, const pgr_testhost::FleetScreen& screen) {
    std::string why;
    ASSERT_TRUE(fleet_.Start(count, pgr_testhost::HostFleet::MovingScreen(screen), &why)) << why;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "Fleet " + std::to_string(i + 1);
      ASSERT_NO_FATAL_FAILURE(AddTcpProfile(name.c_str(), fleet_.port(i)));
      const std::string entry = WriteEntry(name, "127.0.0.1", name.c_str());
      ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry),
                                  nullptr, nullptr, false, nullptr))
          << "connection " << i + 1;
    }
    ASSERT_EQ(frame_->Connections().size(), count);
  }

  // The control window of connection `index` once its remote-control window shows, else null.
  QWidget* ShownControl(std::size_t index) const {
    CFrmRemoteControl* window = RemoteFrame(index);
    if (window == nullptr || !window->IsWindowVisible() || window->GetControl() == nullptr) return nullptr;
    return pgr::ui::WidgetOf(window->GetControl()->GetSafeHwnd());
  }

  // Waits until every connection's window shows a screen of the Host's size, then until
  // each picture has changed from the one first seen: every session is live at once.
  ::testing::AssertionResult AllLiveAndMoving(std::size_t count, const pgr_testhost::FleetScreen& screen,
                                              std::chrono::seconds limit) {
    std::vector<QImage> first(count);
    std::vector<bool> moved(count, false);
    std::size_t movedCount = 0;
    const bool done = Pump(
        [&] {
          for (std::size_t i = 0; i < count; ++i) {
            if (moved[i]) continue;
            QWidget* widget = ShownControl(i);
            if (widget == nullptr || widget->width() != screen.width || widget->height() != screen.height) continue;
            QImage now = widget->grab().toImage().convertToFormat(QImage::Format_RGB888);
            if (first[i].isNull()) {
              // A window of one colour has shown nothing of its Host yet.
              if (!OneColour(now)) first[i] = now;
            } else if (now != first[i]) {
              moved[i] = true;
              ++movedCount;
            }
          }
          return movedCount == count;
        },
        limit);
    if (done) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (std::size_t i = 0; i < count; ++i)
      if (!moved[i])
        failure << "connection " << i + 1 << (first[i].isNull() ? " shows no screen" : " shows a still screen")
                << " (" << frame_->Connections().size() << " records)\n";
    return failure;
  }

  // The operator closes every remote-control window; each session ends and its Host with it.
  void CloseAll(std::size_t count, int threadsBefore) {
    for (std::size_t i = 0; i < frame_->Connections().size(); ++i)
      if (CWnd* window = frame_->Connections()[i]->remoteFrame) window->PostMessage(WM_CLOSE);
    EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); }, 60s))
        << frame_->Connections().size() << " of " << count << " connections left";
    std::string why;
    EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
    EXPECT_TRUE(NothingLeft(threadsBefore));
  }

};

TEST_F(GuestConnectMany, TwoHostsOfTheirOwnNamesShowTheirScreensAtOnce) {
  const int threads = ThreadCount();
  pgr_testhost::FleetScreen screen;
  screen.width = 320;
  screen.height = 200;
  ASSERT_NO_FATAL_FAILURE(ConnectToFleet(2, screen));
  ASSERT_TRUE(AllLiveAndMoving(2, screen, 60s));
  // Each call reached its own Host's station, and each window is its own.
  std::string why;
  ASSERT_TRUE(fleet_.WaitAllCalled(5000, &why)) << why;
  EXPECT_TRUE(fleet_.StationAddressesDistinct());
  EXPECT_NE(RemoteFrame(0), RemoteFrame(1));
  pgr::test::SaveScreen(pgr::ui::WidgetOf(RemoteFrame(1)->GetSafeHwnd()), "guest_connect_two_hosts");
  CloseAll(2, threads);
}

// As many as a CI machine of two cores carries beside the other suites; the benchmark
// takes the program to 32.
TEST_F(GuestConnectMany, EveryConnectionOfManyIsLiveAtOnceAndAllCloseClean) {
  const int threads = ThreadCount();
  const std::size_t count = 8;
  pgr_testhost::FleetScreen screen;
  screen.width = 320;
  screen.height = 200;
  screen.everyMs = 200;
  ASSERT_NO_FATAL_FAILURE(ConnectToFleet(count, screen));
  ASSERT_TRUE(AllLiveAndMoving(count, screen, 120s));
  std::string why;
  ASSERT_TRUE(fleet_.WaitAllCalled(5000, &why)) << why;
  EXPECT_TRUE(fleet_.StationAddressesDistinct());
  CloseAll(count, threads);
}

}  // namespace
}  // namespace guest_connect
