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
//
// Each round's course is printed beside it: the test Host stamps its steps on the steady
// clock the Guest's process reads alike (--stamps), so the time from the request splits
// into the call (name look-up, TCP connect, the tunnel's start and its switch to raw
// packets, the transport's call), the first records, the key exchange, the init info, the
// login, the Guest's remote-control request, the Host's handing over of the screen's
// records and the Guest's decoding of the last ones up to the corner shown. The Host encodes
// its opening screen before the call; its stamp says when that was done.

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
#include <thread>
#include <utility>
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

// The course of one round: the moments of the Host's stamps, in ms from the request.
struct Course {
  std::vector<std::pair<std::string, double>> marks;  // in the stamps' order
  double At(const std::string& prefix) const {
    for (const auto& [what, ms] : marks)
      if (what.rfind(prefix, 0) == 0) return ms;
    return -1;
  }
};

// The phases, each from the mark before it (the first from the request) to its own.
struct Phase {
  const char* name;
  const char* mark;  // the stamp that ends it
};
constexpr Phase kPhases[] = {
    {"call (connect road, look-up, TCP, tunnel, call)", "STEP 0 call"},
    {"first records (dispatch, streams)", "STEP 7 send dispatch"},
    {"key exchange", "STEP 9 expect crypt"},
    {"init info", "STEP 10 send initinfo"},
    {"login (password asked, checked, answered)", "STEP 12 send pwanswer"},
    {"remote-control request", "STEP 13 expect rccontrol"},
    {"screen: to its first record handed over", "MARK screen first record sent"},
    {"screen: transfer to the last record handed over", "MARK screen last record sent"},
    {"screen: decode and paint of the last ones", nullptr},  // to the corner shown
};
constexpr std::size_t kPhaseCount = sizeof kPhases / sizeof kPhases[0];
std::vector<std::vector<double>> g_alonePhases, g_programPhases;
std::vector<double> g_aloneEncoded, g_programEncoded;

Course ReadCourse(const fs::path& stamps, Clock::time_point start) {
  Course course;
  const long long t0 = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
  std::ifstream in(stamps);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    course.marks.emplace_back(line.substr(space + 1), (std::stoll(line.substr(0, space)) - t0) / 1000.0);
  }
  return course;
}

// A real Host's desktop is there, encoded, before a Guest calls: the round starts once the
// Host has its opening screen, so that its drawing does not share the machine with the call.
bool OpeningReady(const fs::path& stamps) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    std::ifstream in(stamps);
    std::string line;
    while (std::getline(in, line))
      if (line.find(" MARK opening screen encoded") != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The round's phases (-1 where a stamp is missing), printed beside it.
void NoteCourse(const char* half, const Course& course, double shown, std::vector<std::vector<double>>* phases,
                std::vector<double>* encoded) {
  std::vector<double> row;
  double before = 0;
  std::printf("  %s round: %.1f ms\n", half, shown);
  for (const Phase& p : kPhases) {
    const double at = p.mark != nullptr ? course.At(p.mark) : shown;
    const double took = at >= 0 && before >= 0 ? at - before : -1;
    row.push_back(took);
    std::printf("    %-50s %7.1f ms  (at %7.1f)\n", p.name, took, at);
    before = at;
  }
  const double enc = course.At("MARK opening screen encoded");
  std::printf("    %-50s %7.1f ms from the request\n", "the Host's opening screen was encoded at", enc);
  phases->push_back(row);
  encoded->push_back(enc);
}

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

// A call phase this long met the tunnel's long polls: without them it takes 8 to 40 ms.
constexpr double kLongPollCall = 70;


bool MetLongPolls(const std::vector<double>& row) { return !row.empty() && row[0] >= kLongPollCall; }

std::size_t LongPollCalls(const std::vector<std::vector<double>>& rows) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), MetLongPolls));
}

// The rounds' figures whose call did (or did not) meet the long polls.
std::vector<double> Rounds(const std::vector<double>& totals, const std::vector<std::vector<double>>& rows, bool met) {
  std::vector<double> kept;
  for (std::size_t i = 0; i < totals.size() && i < rows.size(); ++i)
    if (MetLongPolls(rows[i]) == met) kept.push_back(totals[i]);
  return kept;
}

std::vector<double> CallPhases(const std::vector<std::vector<double>>& rows, bool met) {
  std::vector<double> kept;
  for (const std::vector<double>& row : rows)
    if (MetLongPolls(row) == met) kept.push_back(row[0]);
  return kept;
}

std::vector<double> Sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<double> Column(const std::vector<std::vector<double>>& rows, std::size_t i) {
  std::vector<double> column;
  for (const std::vector<double>& row : rows) column.push_back(i < row.size() ? row[i] : -1);
  return column;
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
  host_.StampSteps();
  ASSERT_TRUE(host_.Start(HostScript(framebuffer), &first)) << first;
  ::MoveWindow(window_, 0, 0, kWidth + 40, kHeight + 60, TRUE);
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  const QImage drawn = Drawn();
  ASSERT_TRUE(OpeningReady(host_.stamps())) << "the Host never had its opening screen";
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
  NoteCourse("control alone", ReadCourse(host_.stamps(), start), Ms(end - start), &g_alonePhases, &g_aloneEncoded);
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
  host.StampSteps();
  ASSERT_TRUE(host.Start(HostScript(framebuffer), &first)) << first;
  AddTcpProfile("Bench TCP", host.port());
  const std::string entry = WriteEntry("Bench", "127.0.0.1", "Bench TCP", u"", u"Bench-0pen!");
  const QImage drawn = Drawn();
  ASSERT_TRUE(OpeningReady(host.stamps())) << "the Host never had its opening screen";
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
  NoteCourse("through the program", ReadCourse(host.stamps(), start), Ms(end - start), &g_programPhases,
             &g_programEncoded);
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
    std::printf("  each round, fastest to slowest: control alone");
    for (double v : Sorted(g_alone)) std::printf(" %.1f", v);
    std::printf("; through the program");
    for (double v : Sorted(g_program)) std::printf(" %.1f", v);
    std::printf("\n\n  median phases, ms                                     alone  program\n");
    for (std::size_t i = 0; i < kPhaseCount; ++i)
      std::printf("    %-50s %7.1f %7.1f\n", kPhases[i].name, Median(Column(g_alonePhases, i)),
                  Median(Column(g_programPhases, i)));
    std::printf("    %-50s %7.1f %7.1f\n", "(opening screen encoded, from the request)", Median(g_aloneEncoded),
                Median(g_programEncoded));
    // A call whose first session packet was not yet queued when the tunnel sent its first
    // request on the settled way waits for that request's long poll and its extra one
    // (10 x seq + 10 ms each at the Host, about 40 ms twice) before the packet may go.
    std::printf("  calls that waited behind the tunnel's two long polls (call phase of %.0f ms or more): "
                "alone %zu of %zu, program %zu of %zu\n",
                kLongPollCall, LongPollCalls(g_alonePhases), g_alonePhases.size(), LongPollCalls(g_programPhases),
                g_programPhases.size());
    std::printf("  median round without them: alone %.1f ms, program %.1f ms; median call phase with them: "
                "alone %.1f ms, program %.1f ms\n",
                Median(Rounds(g_alone, g_alonePhases, false)), Median(Rounds(g_program, g_programPhases, false)),
                Median(CallPhases(g_alonePhases, true)), Median(CallPhases(g_programPhases, true)));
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
