// From the request to connect to the Host's first full 1080p screen shown, on this machine
// over loopback TCP with a password login: the engine control alone in a bare container
// window, then through the Guest program's main window (its connect road, remote-control
// window and the engine control), in the same run; the medians and their ratio.
//
//   pgr_guest_connect_bench [--gtest_repeat=N]
// A round is over when the last block of the Host's screen (its bottom-right corner) shows
// in the control's window, as the scene library draws it; the whole picture is then checked
// once against the framebuffer the Host saved (which it writes only after its last record,
// so the round's end does not wait for it). Each round has a test Host of its own. The program runs its two halves as
// tests of the shared end-to-end fixtures, on an offscreen screen large enough for the
// picture (or on the X server QT_QPA_PLATFORM names).

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control_window_container.h"
#include "guest_connect_fixture.h"
#include "platform/ui/monitor.h"
#include "products/control/com/com_events.h"
#include "screen/framebuffer.h"
#include "screen/scenes.h"

namespace guest_connect_bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr char kPassword[] = "Bench-0pen!";
std::vector<double> g_alone, g_program;

std::string HostScript(const fs::path& framebuffer) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 BENCHHOST\nsecret @pw " << kPassword
         << "\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kWidth << " height=" << kHeight
         << " save=" << framebuffer.string() << "\nexpect hangup\n";
  return script.str();
}

QImage Rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// The corner the Host sends last, as the window shows it, equals the framebuffer's.
bool CornerShown(QWidget* widget, const QImage& truth) {
  if (widget == nullptr || truth.isNull() || widget->width() < kWidth || widget->height() < kHeight) return false;
  const QRect corner(kWidth - 64, kHeight - 64, 64, 64);
  return Rgb(widget->grab(corner).toImage()) == Rgb(truth.copy(corner));
}

bool WholeShown(QWidget* widget, const QImage& truth) {
  return Rgb(widget->grab(QRect(0, 0, kWidth, kHeight)).toImage()) == Rgb(truth);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// The framebuffer the Host saved, once it has sent its screen.
QImage Truth(pgr_testhost::HostProcess& host, const fs::path& framebuffer) {
  if (!host.WaitFor("send screen", 20000)) return QImage();
  return QImage(QString::fromStdString(framebuffer.string()));
}

// The Host's screen as the scene library draws it (the script's scene, seed 1).
QImage Drawn() {
  pgr_testhost::screen::Framebuffer fb(kWidth, kHeight, 32);
  pgr_testhost::screen::MakeScene("desktop", 1)->Draw(fb, 0);
  const pgr_testhost::screen::Bytes rgb = fb.RgbBytes();
  return Rgb(QImage(rgb.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32));
}

// ---- the control alone ----

class ControlAlone : public pgr::testcontainer::ControlWindowContainer {
 protected:
  ControlAlone() : ControlWindowContainer(kWidth, kHeight) {}
};

TEST_F(ControlAlone, FirstFullScreen) {
  const fs::path framebuffer = pgr::test::TestHome() / "alone.ppm";
  std::string first;
  ASSERT_TRUE(host_.Start(HostScript(framebuffer), &first)) << first;
  ::MoveWindow(window_, 0, 0, kWidth + 40, kHeight + 60, TRUE);
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  const QImage drawn = Drawn();
  const auto start = Clock::now();
  ASSERT_EQ(CallLong(u"BeginSession", {pgr::testcontainer::LongArg(1)}), 0);
  bool answered = false;
  const bool shown = Pump(
      [&] {
        if (!answered && Seen(QRavix::UI::EventId::OnLoginPassword)) {
          answered = true;
          CallLong(u"SendLoginPassword", {pgr::testcontainer::TextArg(u"Bench-0pen!")});
        }
        return CornerShown(widget_, drawn);
      },
      60s);
  const auto end = Clock::now();
  const QImage truth = Truth(host_, framebuffer);
  EXPECT_TRUE(Rgb(truth) == drawn) << "the Host saved another picture than the scene library draws";
  if (!shown && !truth.isNull()) {
    const QImage a = Rgb(widget_->grab().toImage());
    a.save(QString::fromStdString((pgr::test::TestHome() / "shown.png").string()));
    std::fprintf(stderr, "shown %dx%d, truth %dx%d, at (1900,1060): %08x vs %08x, at (10,10): %08x vs %08x\n",
                 a.width(), a.height(), truth.width(), truth.height(), a.pixel(1900, 1060),
                 Rgb(truth).pixel(1900, 1060), a.pixel(10, 10), Rgb(truth).pixel(10, 10));
  }
  ASSERT_TRUE(shown) << "the Host's screen never showed";
  EXPECT_TRUE(WholeShown(widget_, truth)) << "the window does not show the Host's screen";
  g_alone.push_back(Ms(end - start));
  CallLong(u"EndSession", {pgr::testcontainer::LongArg(1)});
  Pump([&] { return Seen(QRavix::UI::EventId::OnEndSessionPost); });
  CallLong(u"Close", {});
}

// ---- through the program ----

// The program's windows place themselves on the screens Qt has, as the program's start
// has them do.
class ThroughTheProgram : public guest_connect::GuestConnectTest {
 protected:
  void SetUp() override {
    pgr::ui::UseQtScreens();
    GuestConnectTest::SetUp();
  }
};

TEST_F(ThroughTheProgram, FirstFullScreen) {
  const fs::path framebuffer = folder_ / "program.ppm";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(HostScript(framebuffer), &first)) << first;
  AddTcpProfile("Bench TCP", host.port());
  const std::string entry = WriteEntry("Bench", "127.0.0.1", "Bench TCP", u"", u"Bench-0pen!");
  const QImage drawn = Drawn();
  const auto start = Clock::now();
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                              guest_connect::Utf8Text(entry), nullptr, nullptr, false, nullptr));
  QWidget* widget = nullptr;
  const bool shown = Pump(
      [&] {
        CFrmRemoteControl* window = RemoteFrame();
        if (window == nullptr || !window->IsWindowVisible() || window->GetControl() == nullptr) return false;
        widget = pgr::ui::WidgetOf(window->GetControl()->GetSafeHwnd());
        return CornerShown(widget, drawn);
      },
      60s);
  const auto end = Clock::now();
  const QImage truth = Truth(host, framebuffer);
  EXPECT_TRUE(Rgb(truth) == drawn) << "the Host saved another picture than the scene library draws";
  ASSERT_TRUE(shown) << DescribeWindow() << ", control window "
                     << (widget != nullptr ? std::to_string(widget->width()) + "x" + std::to_string(widget->height())
                                           : std::string("none"))
                     << "\n" << host.Transcript();
  EXPECT_TRUE(WholeShown(widget, truth)) << "the window does not show the Host's screen";
  g_program.push_back(Ms(end - start));
  RemoteFrame()->PostMessage(WM_CLOSE);
  Pump([&] { return frame_->Connections().empty(); });
  host.Finish(20000);
}

// The figures, once every round ran.
class Figures : public ::testing::Environment {
 public:
  void TearDown() override {
    const double a = Median(g_alone), p = Median(g_program);
    std::printf("\nfirst full %dx%d screen from the request (median of %zu and %zu rounds, loopback TCP, "
                "password login)\n",
                kWidth, kHeight, g_alone.size(), g_program.size());
    std::printf("  control alone in a container   %8.1f ms\n", a);
    std::printf("  through the Guest program      %8.1f ms   (goal: at most 150 ms)\n", p);
    std::printf("  ratio program / control alone %8.2f\n", a > 0 ? p / a : -1.0);
  }
};

// Before the test main: five rounds unless told otherwise, and a screen that holds the
// picture with the window around it.
const bool g_setUp = [] {
  GTEST_FLAG_SET(repeat, 5);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    const fs::path screens = fs::temp_directory_path() / "pgr-connect-bench-screens.json";
    std::ofstream(screens) << R"({"screens":[{"name":"bench","x":0,"y":0,"width":2560,"height":1600,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
  }
  ::testing::AddGlobalTestEnvironment(new Figures);
  return true;
}();

}  // namespace
}  // namespace guest_connect_bench
