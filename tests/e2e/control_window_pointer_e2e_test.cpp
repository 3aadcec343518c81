// The Host's pointer in the control's window, end to end in a desktop container: the control
// library is created by class id and seated in a container window, a remote-control session
// to the test Host shows its screen, the Host sends its pointer shape, and once the user's
// pointer is over the window it wears the Host's shape: its size, hot spot and every pixel of
// the ring the test Host draws. A picture of the window with that pointer goes to the build
// tree's screens folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_window_container.h"
#include "host_process.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

using namespace pgr::testcontainer;
using namespace std::chrono_literals;
using QRavix::Module::LibraryIds;
namespace Ev = QRavix::UI::EventId;

constexpr int kPointer = 32;
constexpr std::uint32_t kInk = 0x00C02040u;  // the Host's colour of the ring

class ControlPointerInContainer : public ControlWindowContainer {
 protected:
  ControlPointerInContainer() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}
  void MovePointer(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget_->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget_, &move);
  }
};

TEST_F(ControlPointerInContainer, TheWindowWearsTheHostsPointerShape) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTP\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x84004000 ex=0x80001000 ex2=0x80000000\n"
            "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kScreenWidth << " height=" << kScreenHeight << "\n"
         << "send pointershape size=" << kPointer << " bits=32 rgb=" << kInk << "\n"
         // The user's pointer over the window moves the Host's: those records for a while,
         // then the end.
         << "expect rcinput ms=10000\n"
         << "expect hangup\n";
  std::string first;
  ASSERT_TRUE(host_.Start(script.str(), &first)) << first;
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  // The Host's pointer is the Guest's only when the mouse works the Host's (remote mode).
  ASSERT_EQ(container_.PutLong(Id(u"MouseMode"), 1), S_OK);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted); })) << host_.Transcript();
  ASSERT_TRUE(Pump([&] { return host_.WaitFor("send pointershape", 5); })) << host_.Transcript();

  // The user's pointer over the window: the shape reaches the window when the session's
  // records are read, so the pointer moves until the window wears it (while the Host takes
  // the moves).
  SetFocus(control_);
  QPoint at(kScreenWidth / 2, kScreenHeight / 2);
  const bool worn = Pump(
      [&] {
        at.setX(at.x() == kScreenWidth / 2 ? kScreenWidth / 2 + 1 : kScreenWidth / 2);
        MovePointer(at);
        const QCursor shown = widget_->cursor();
        return shown.shape() == Qt::BitmapCursor && shown.pixmap().size() == QSize(kPointer, kPointer);
      },
      20s);
  ASSERT_TRUE(worn) << "the window's pointer is still shape " << widget_->cursor().shape();
  const QCursor shown = widget_->cursor();
  EXPECT_EQ(shown.hotSpot(), QPoint(kPointer / 2, kPointer / 2));
  const QImage pointer = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  int wrong = 0;
  std::string firstWrong;
  for (int y = 0; y < kPointer; ++y) {
    for (int x = 0; x < kPointer; ++x) {
      const int dx = 2 * x - kPointer, dy = 2 * y - kPointer, r2 = dx * dx + dy * dy;
      const bool ring = r2 <= kPointer * kPointer && r2 >= (kPointer - 6) * (kPointer - 6);
      const std::uint32_t want = ring ? (0xFF000000u | kInk) : 0u;
      const std::uint32_t got = static_cast<std::uint32_t>(pointer.pixel(x, y));
      if (want != got && wrong++ == 0) {
        std::ostringstream text;
        text << "(" << x << "," << y << ") 0x" << std::hex << got << " for 0x" << want;
        firstWrong = text.str();
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first at " << firstWrong;

  // The window as the user sees it: the Host's screen with the Host's pointer over it.
  QImage picture = widget_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  {
    QPainter painter(&picture);
    painter.drawPixmap(at - shown.hotSpot(), shown.pixmap());
  }
  const std::filesystem::path folder = pgr::test::ScreensFolder();
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(picture.save(QString::fromStdString((folder / "control_e2e_pointer.png").string())));

  EXPECT_TRUE(Pump([&] { return host_.WaitFor("expect rcinput", 5); }, 30s)) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect rcinput: matched")) << host_.Transcript();
  EXPECT_EQ(CallLong(u"EndSession", {LongArg(1)}), 0);
  EXPECT_TRUE(Pump([&] { return Seen(Ev::OnEndSessionPost); }));
  EXPECT_EQ(CallLong(u"Close", {}), 0);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
}

}  // namespace
