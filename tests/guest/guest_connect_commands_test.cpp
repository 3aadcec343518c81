// The remote-control window's commands as the operator gives them, end to end: buttons of
// its toolbar (and of the full-screen strip) clicked with the mouse, menus opened from them
// and the questions they ask answered; the test Host checks that each request reaches it
// whole, and the Guest's side is compared with what the operator should see.

#include "guest_connect_fixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "lib/kx/kx_desktop.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/afx_toolbar.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/monitor.h"
#include "platform/ui/taskdlg.h"
#include "platform/ui/ui_qt.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/window_desktop.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

constexpr int kCmdWidth = 320;
constexpr int kCmdHeight = 200;
constexpr char kCmdPassword[] = "Sesame-0pen!";
constexpr char kCmdAdminPassword[] = "Adm1n-Pass";

// Commands of the window, as its toolbar carries them.
constexpr UINT kCtrlAltDel = 30704;
constexpr UINT kScale = 30705;
constexpr UINT kFullScreen = 30707;
constexpr UINT kBlank = 30710;
constexpr UINT kLock = 30711;
constexpr UINT kSuspend = 30712;
constexpr UINT kSelectMonitor = 30730;
constexpr UINT kElevate = 30731;
constexpr UINT kRecording = 30732;
constexpr UINT kRecordStart = 30733;
constexpr UINT kRecordStop = 30735;
constexpr UINT kMonitorOne = 32891;
constexpr UINT kMonitorTwo = 32892;
// Message boxes: the driver question, the driver installed.
constexpr UINT kDriverQuestion = 11080;
constexpr UINT kDriverInstalled = 11087;

// A Host script built line by line, knowing each step's number as the transcript names it.
class CmdScript {
 public:
  int Add(const std::string& line) {
    text_ << line << "\n";
    return ++steps_;
  }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  int steps_ = 0;
};

// The Host's feature word ex2 for a login that holds the multi-Guest administrator role:
// the right to suspend further Guests' connections and to disconnect the others.
constexpr unsigned kEx2MultiGuestAdmin = 0x82000000;

// Windows 10 with two monitors, the password login and the first screen; `ex2` the Host's
// feature word ex2, which carries the login's multi-Guest rights.
CmdScript HostWithScreen(const fs::path& framebuffer, unsigned ex2 = 0x80000000) {
  CmdScript s;
  s.Add("role host");
  s.Add("listen tcp 127.0.0.1:0");
  s.Add("name 1 TESTHOSTK");
  s.Add(std::string("secret @pw ") + kCmdPassword);
  s.Add(std::string("secret @adm ") + kCmdAdminPassword);
  s.Add("set timeout ms=60000");
  s.Add("expect dispatch code=1 type=6");
  s.Add("send dispatch answer=1 version=6");
  s.Add("expect guestinit type=6");
  s.Add("expect crypt keyed=1");
  char ex2Text[16];
  std::snprintf(ex2Text, sizeof ex2Text, "0x%08X", ex2);
  s.Add(std::string("send initinfo features=0x840048A0 ex=0x80001000 ex2=") + ex2Text +
        " monitors=2 primary=1");
  s.Add("expect checkpw password=@pw");
  s.Add("send pwanswer result=0");
  s.Add("expect rccontrol skip");
  s.Add("send screen scene=desktop bits=32 width=" + std::to_string(kCmdWidth) +
        " height=" + std::to_string(kCmdHeight) + " save=" + framebuffer.string());
  return s;
}

// Mean absolute difference of two pictures' channels, 255 when their sizes differ.
double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 255.0;
  const QImage x = a.convertToFormat(QImage::Format_RGB888);
  const QImage y = b.convertToFormat(QImage::Format_RGB888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(static_cast<int>(p[i]) - static_cast<int>(q[i]));
  }
  return sum / (static_cast<double>(x.width()) * x.height() * 3);
}

class GuestCommandsTest : public GuestConnectTest {
 protected:
  // The screens and the desktop services over them, as the program's start sets them up:
  // full screen and the toolbox strip place themselves on these.
  void SetUp() override {
    pgr::ui::UseQtScreens();
    previousDesktop_ = InstallGuestWindowDesktop();
    GuestConnectTest::SetUp();
  }
  void TearDown() override {
    // The language chosen is kept for the next start: English again for the next test.
    if (frame_ != nullptr && frame_->GetSafeHwnd() != nullptr && frame_->GetUiLanguage() != 1033)
      ChooseLanguage(1033);
    GuestConnectTest::TearDown();
    KxSetDesktop(previousDesktop_);
  }

  // Connects to the Host of `script` and waits until its screen shows in the window; with
  // `waitPicture`, the wait window is saved under that name while it shows.
  void ConnectTo(const CmdScript& script, const std::string& waitPicture = {}) {
    std::string first;
    ASSERT_TRUE(host_.Start(script.Text(), &first)) << first;
    AddTcpProfile("E2E TCP", host_.port());
    const std::string entry = WriteEntry("Office PC", "127.0.0.1", "E2E TCP", u"",
                                         std::u16string(kCmdPassword, kCmdPassword + sizeof kCmdPassword - 1));
    ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                                Utf8Text(entry), nullptr, nullptr, false, nullptr));
    if (!waitPicture.empty()) {
      ASSERT_TRUE(Pump([&] {
        TGuestConnectionListItem* record = frame_->Connections().empty() ? nullptr : frame_->Connections()[0].get();
        return record != nullptr && record->waitWindow != nullptr && record->waitWindow->IsWindowVisible();
      })) << "no wait window";
      pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->Connections()[0]->waitWindow->GetSafeHwnd()), waitPicture);
    }
    ASSERT_TRUE(Pump([&] {
      CFrmRemoteControl* window = RemoteFrame();
      return window != nullptr && window->IsWindowVisible() && !window->m_waitingFirstScreen;
    })) << DescribeWindow() << "\n" << host_.Transcript();
    window_ = RemoteFrame();
    control_ = window_->GetControl();
    ASSERT_NE(control_, nullptr);
    ASSERT_TRUE(Pump([&] { return host_.WaitFor("send screen", 5); })) << host_.Transcript();
  }

  // The step's line in the transcript, read as it comes.
  bool HostReached(int step, const std::string& what, std::chrono::seconds limit = 30s) {
    const std::string line = "STEP " + std::to_string(step) + " " + what;
    return Pump([&] { return host_.Has(line) || host_.WaitFor(line, 5); }, limit);
  }

  // The toolbar's states as the idle update gives them, then a mouse click on the button of
  // `command` in `bar` (the window's toolbar unless given); false when the bar has no such
  // button or it is greyed.
  ::testing::AssertionResult ClickButton(UINT command, CMFCToolBar* bar = nullptr) {
    if (bar == nullptr) bar = &window_->m_toolBar;
    bar->OnUpdateCmdUI(window_, TRUE);
    const int index = bar->CommandToIndex(command);
    if (index < 0) return ::testing::AssertionFailure() << "no button " << command;
    if ((bar->GetButtonStyle(index) & TBBS_DISABLED) != 0)
      return ::testing::AssertionFailure() << "button " << command << " is greyed";
    CRect r;
    bar->GetItemRect(index, &r);
    ::MapWindowPoints(bar->GetSafeHwnd(), bar->GetToolBarCtrl(), reinterpret_cast<POINT*>(&r), 2);
    QWidget* widget = pgr::ui::WidgetOf(bar->GetToolBarCtrl());
    if (widget == nullptr) return ::testing::AssertionFailure() << "the bar has no button control";
    // A user reaches only what the bar shows, and only the part of it inside its window.
    const QPoint centre(r.CenterPoint().x, r.CenterPoint().y);
    if (!widget->isVisible() || !widget->rect().contains(centre))
      return ::testing::AssertionFailure() << "button " << command << " lies outside the bar's "
                                           << widget->width() << "x" << widget->height() << " at "
                                           << r.CenterPoint().x << "," << r.CenterPoint().y;
    if (QWidget* top = widget->window(); top != nullptr && !top->rect().contains(widget->mapTo(top, centre)))
      return ::testing::AssertionFailure() << "button " << command << " is cut off by the "
                                           << top->width() << "x" << top->height() << " window";
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(r.CenterPoint().x, r.CenterPoint().y));
    pgr::ui::PumpMessages();
    return ::testing::AssertionSuccess();
  }

  // The commands of the window's toolbar whose buttons the window cuts off, in part or
  // whole.
  std::vector<UINT> ButtonsCutOff() const {
    std::vector<UINT> cut;
    CMFCToolBar& bar = window_->m_toolBar;
    QWidget* buttons = pgr::ui::WidgetOf(bar.GetToolBarCtrl());
    QWidget* top = buttons != nullptr ? buttons->window() : nullptr;
    for (int i = 0; i < bar.GetCount(); ++i) {
      if (bar.GetItemID(i) == 0 || (bar.GetButtonStyle(i) & TBBS_HIDDEN) != 0) continue;
      CRect r;
      bar.GetItemRect(i, &r);
      ::MapWindowPoints(bar.GetSafeHwnd(), bar.GetToolBarCtrl(), reinterpret_cast<POINT*>(&r), 2);
      const QRect item(buttons != nullptr ? buttons->mapTo(top, QPoint(r.left, r.top)) : QPoint(),
                       QSize(r.Width(), r.Height()));
      if (top == nullptr || !buttons->isVisible() || !top->rect().contains(item)) cut.push_back(bar.GetItemID(i));
    }
    return cut;
  }

  // Full screen from the toolbar's button, until the window is full screen with its strip.
  ::testing::AssertionResult EnterFullScreen() {
    if (::testing::AssertionResult clicked = ClickButton(kFullScreen); !clicked) return clicked;
    if (!Pump([&] {
          CToolBox* box = window_->GetToolBox();
          return window_->IsFullScreen() && box != nullptr && box->m_miniFrame != nullptr &&
                 ::IsWindowVisible(box->m_miniFrame->GetSafeHwnd());
        }))
      return ::testing::AssertionFailure() << "no full screen with its strip, full screen " << window_->IsFullScreen();
    return ::testing::AssertionSuccess();
  }

  // The operator picks the program's language in the ribbon's language box.
  void ChooseLanguage(LANGID language) {
    auto* box = dynamic_cast<CMFCRibbonComboBox*>(frame_->Ribbon().FindByID(30100, FALSE));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->SelectItem(static_cast<DWORD_PTR>(language)));
    frame_->SendMessage(WM_COMMAND, 30100, 0);
    pgr::ui::PumpMessages();
    ASSERT_EQ(frame_->GetUiLanguage(), language);
  }

  QWidget* ControlWidget() const { return pgr::ui::WidgetOf(control_->GetSafeHwnd()); }
  QWidget* FrameWidget() const { return pgr::ui::WidgetOf(window_->GetSafeHwnd()); }

  LONG Stretch() const {
    LONG mode = -1;
    control_->Control()->get_StretchToFitWindow(&mode);
    return mode;
  }

  void CloseWindow() {
    window_->PostMessage(WM_CLOSE);
    EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host_.Transcript();
    EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  }

  KxDesktop* previousDesktop_ = nullptr;
  pgr_testhost::HostProcess host_;
  CFrmRemoteControl* window_ = nullptr;
  CISabrel* control_ = nullptr;
};

// The toolbar's requests in the order an operator gives them: Ctrl-Alt-Del, scaling the
// picture to the window, full screen with its strip at the screen's top edge and back, and
// the second monitor from the monitor menu.
TEST_F(GuestCommandsTest, ToolbarButtonsReachTheHostAndChangeTheWindow) {
  const fs::path framebuffer = folder_ / "screen.ppm";
  CmdScript script = HostWithScreen(framebuffer);
  // The Host hands this Guest its keyboard and mouse, then announces its two monitors.
  script.Add("send hoststatus flags=1");
  script.Add("send hoststatus monitors=2 current=1");
  const int cad = script.Add("expect rcinput until=0x3F keys=2AAA1D3853D3B89D held=0");
  const int monitor = script.Add("expect rccontrol area=2 monitor=2 skip");
  script.Add("expect hangup");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));
  ASSERT_TRUE(Pump([&] { return (window_->m_sessionFlags & CFrmRemoteControl::kFlagInputControl) != 0; }))
      << "no input control, session flags " << window_->m_sessionFlags;
  // This Host is narrower than the toolbar's row and lower than its column: the toolbar
  // stands beside the Host's screen in columns, whole.
  EXPECT_EQ(ButtonsCutOff(), std::vector<UINT>{});
  EXPECT_EQ(window_->m_toolBar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_LEFT));
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_toolbar");

  ASSERT_TRUE(ClickButton(kCtrlAltDel));
  ASSERT_TRUE(HostReached(cad, "expect rcinput: matched")) << host_.Transcript();

  // Scale: the control fits the Host's screen into the window, which then shows all of it
  // at the window's size.
  const LONG before = Stretch();
  ASSERT_TRUE(ClickButton(kScale));
  ASSERT_TRUE(Pump([&] { return Stretch() == QRavix::Stretch_FitHostToWindow; }))
      << "stretch mode " << Stretch() << ", before " << before;
  CRect outer;
  window_->GetWindowRect(&outer);
  window_->SetWindowPos(nullptr, 0, 0, outer.Width() - kCmdWidth / 2, outer.Height() - kCmdHeight / 2,
                        SWP_NOMOVE | SWP_NOZORDER);
  QImage truth(QString::fromStdString(framebuffer.string()));
  ASSERT_FALSE(truth.isNull());
  double scaledOff = 255, croppedOff = 0;
  const bool scaled = Pump([&] {
    const QImage shown = ControlWidget()->grab().toImage();
    if (shown.width() >= kCmdWidth || shown.height() >= kCmdHeight || shown.width() < 8) return false;
    scaledOff = MeanDifference(shown, truth.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    croppedOff = MeanDifference(shown, truth.copy(0, 0, shown.width(), shown.height()));
    return scaledOff < 16 && scaledOff < croppedOff;
  });
  EXPECT_TRUE(scaled) << "the picture is not the scaled framebuffer: " << scaledOff << " off the scaled, "
                      << croppedOff << " off the cut one, control " << ControlWidget()->width() << "x"
                      << ControlWidget()->height();
  EXPECT_EQ(ButtonsCutOff(), std::vector<UINT>{}) << "the lower window cuts the toolbar off";
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_scaled");
  // The operator makes the window large again, so that the whole toolbar shows.
  window_->SetWindowPos(nullptr, 0, 0, outer.Width(), outer.Height(), SWP_NOMOVE | SWP_NOZORDER);

  // Full screen: the window covers the screen and the toolbox strip sits at its top edge;
  // the strip's own button leaves full screen again.
  ASSERT_TRUE(EnterFullScreen());
  CToolBox* box = window_->GetToolBox();
  EXPECT_NE(box->m_stripMode, 0);
  CRect full, strip;
  window_->GetWindowRect(&full);
  ::GetWindowRect(box->m_miniFrame->GetSafeHwnd(), &strip);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The strip hangs from the screen's top edge, centred on it, its upper part rolled above.
  EXPECT_TRUE(strip.top <= screen.top() && strip.bottom > screen.top() && strip.left >= screen.left() &&
              strip.right <= screen.right() + 1 &&
              std::abs((strip.left + strip.right) / 2 - (screen.left() + screen.right() + 1) / 2) <= 1)
      << "the strip is not at the screen's top edge: strip " << strip.left << "," << strip.top << "-"
      << strip.right << "," << strip.bottom << ", window " << full.left << "," << full.top << "-"
      << full.right << "," << full.bottom << ", screen " << screen.width() << "x" << screen.height();
  EXPECT_TRUE(full.left <= screen.left() && full.top <= screen.top() && full.right >= screen.right() + 1 &&
              full.bottom >= screen.bottom() + 1)
      << "the window does not cover the screen";
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_fullscreen");
  pgr::test::SaveScreen(pgr::ui::WidgetOf(box->m_miniFrame->GetSafeHwnd()), "guest_commands_strip");
  ASSERT_TRUE(ClickButton(kFullScreen, box));
  ASSERT_TRUE(Pump([&] { return !window_->IsFullScreen(); }));

  // The monitor menu lists both of the Host's monitors; choosing the second one asks the
  // Host for it.
  ASSERT_TRUE(Pump([&] { return window_->m_monitorCount == 2; })) << window_->m_monitorCount << " monitors";
  {
    pgr::ui::testing::ModalAnswerer answers;
    std::vector<UINT> listed;
    answers.ExpectMenu(0, [&](HWND menuWindow) {
      if (QMenu* menu = pgr::ui::PopupMenuWidget(menuWindow)) {
        for (QAction* action : menu->actions())
          if (!action->isSeparator()) listed.push_back(pgr::ui::MenuActionCommand(action));
      }
      pgr::ui::testing::ChooseMenuItem(kMonitorTwo)(menuWindow);
    });
    ASSERT_TRUE(ClickButton(kSelectMonitor));
    ASSERT_TRUE(Pump([&] { return answers.TimesAnswered(pgr::ui::ModalKind::kMenu, 0) == 1; }));
    EXPECT_NE(std::find(listed.begin(), listed.end(), kMonitorOne), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), kMonitorTwo), listed.end());
  }
  ASSERT_TRUE(HostReached(monitor, "expect rccontrol: matched")) << host_.Transcript();


  CloseWindow();
}

// Blanking the Host's screen from the toolbar, once the operator has agreed to install the
// Host's monitor driver.
TEST_F(GuestCommandsTest, BlankFromTheToolbarAsksForTheDriverAndReachesTheHost) {
  CmdScript script = HostWithScreen(folder_ / "screen.ppm");
  const int check = script.Add("expect rcinput until=0x52");
  script.Add("send blankanswer command=83 value=1");
  const int install = script.Add("expect rcinput until=0x53");
  script.Add("send blankanswer command=84 value=0");
  const int recheck = script.Add("expect rcinput until=0x52");
  script.Add("send blankanswer command=83 value=0");
  const int blank = script.Add("expect rcinput until=0x05 blank=1");
  script.Add("send blankanswer command=85 value=0");
  script.Add("expect hangup");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));

  pgr::ui::testing::ModalAnswerer answers;
  answers.ExpectMessageBox(kDriverQuestion, pgr::ui::testing::ClickResult(IDYES));
  // One notice of the installation, the window's: the control leaves its own to a
  // container that took the answer (any other box fails the test).
  answers.ExpectMessageBox(kDriverInstalled, pgr::ui::testing::ClickResult(IDOK));
  ASSERT_TRUE(ClickButton(kBlank));
  ASSERT_TRUE(HostReached(check, "expect rcinput: matched")) << host_.Transcript();
  ASSERT_TRUE(HostReached(install, "expect rcinput: matched")) << host_.Transcript();
  ASSERT_TRUE(HostReached(recheck, "expect rcinput: matched")) << host_.Transcript();
  ASSERT_TRUE(HostReached(blank, "expect rcinput: matched")) << host_.Transcript();
  ASSERT_TRUE(Pump([&] { return window_->m_blanked != 0 && window_->m_blankPending == 0; }))
      << "blanked " << static_cast<int>(window_->m_blanked) << ", pending "
      << static_cast<int>(window_->m_blankPending);
  CloseWindow();
}

// The toolbar's two switches of the Host's side, each clicked on and off once the Host has
// handed this Guest its input (its status record repeats its features, the keyboard lock
// among them): locking the Host's keyboard and mouse, and suspending further connections,
// which needs a login whose rights hold the multi-Guest administrator role. Each click
// reaches the Host with its flag, and the button shows the state.
struct SwitchCase {
  const char* name;
  UINT command;
  unsigned ex2;
  const char* on;
  const char* off;
  const char* matched;
};

class GuestSwitchTest : public GuestCommandsTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(GuestSwitchTest, EachClickReachesTheHostAndTheButtonShowsTheState) {
  const SwitchCase& c = GetParam();
  CmdScript script = HostWithScreen(folder_ / "screen.ppm", c.ex2);
  script.Add("send hoststatus flags=1");
  script.Add("send hoststatus monitors=2 current=1");
  const int on = script.Add(c.on);
  const int off = script.Add(c.off);
  script.Add("expect hangup");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));
  ASSERT_TRUE(Pump([&] { return (window_->m_sessionFlags & CFrmRemoteControl::kFlagInputControl) != 0; }));
  const auto checked = [&] {
    window_->m_toolBar.OnUpdateCmdUI(window_, TRUE);
    return (window_->m_toolBar.GetButtonStyle(window_->m_toolBar.CommandToIndex(c.command)) & TBBS_CHECKED) != 0;
  };
  ASSERT_TRUE(ClickButton(c.command));
  ASSERT_TRUE(HostReached(on, c.matched)) << host_.Transcript();
  EXPECT_TRUE(checked());
  ASSERT_TRUE(ClickButton(c.command));
  ASSERT_TRUE(HostReached(off, c.matched)) << host_.Transcript();
  EXPECT_FALSE(checked());
  CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Toolbar, GuestSwitchTest,
    ::testing::Values(SwitchCase{"lock", kLock, 0x80000000, "expect rcinput until=0x0B kblock=1",
                                 "expect rcinput until=0x0B kblock=0", "expect rcinput: matched"},
                      SwitchCase{"suspend", kSuspend, kEx2MultiGuestAdmin, "expect rccontrol format=3 guard=1 skip",
                                 "expect rccontrol format=3 guard=2 skip", "expect rccontrol: matched"}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

// Without the multi-Guest administrator role the suspend button is greyed.
TEST_F(GuestCommandsTest, SuspendIsGreyedForALoginWithoutTheMultiGuestRole) {
  CmdScript script = HostWithScreen(folder_ / "screen.ppm");
  script.Add("act wait ms=60000");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));
  window_->m_toolBar.OnUpdateCmdUI(window_, TRUE);
  const int index = window_->m_toolBar.CommandToIndex(kSuspend);
  ASSERT_GE(index, 0);
  EXPECT_NE(window_->m_toolBar.GetButtonStyle(index) & TBBS_DISABLED, 0u);
  window_->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host_.Transcript();
  host_.Finish(1000);
}

// The pictures of the window through the program in German, beside the English ones the
// tests here and the connect tests take: the wait window, the window unscaled with its
// toolbar at the side (this Host is smaller than the toolbar's row and column), scaled,
// full screen with the strip, and the task dialog of a Host that cannot be reached.
TEST_F(GuestCommandsTest, PicturesOfTheWindowInGerman) {
  ASSERT_NO_FATAL_FAILURE(ChooseLanguage(1031));
  CmdScript script = HostWithScreen(folder_ / "screen.ppm");
  script.Add("send hoststatus flags=1");
  script.Add("act wait ms=60000");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script, "guest_connect_wait_de"));
  ASSERT_TRUE(Pump([&] { return (window_->m_sessionFlags & CFrmRemoteControl::kFlagInputControl) != 0; }));
  EXPECT_EQ(window_->m_statusBar.GetPaneText(window_->PaneOf(11023)), CString(u" Remote-Maus"));
  EXPECT_EQ(ButtonsCutOff(), std::vector<UINT>{});
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_toolbar_de");

  ASSERT_TRUE(ClickButton(kScale));
  ASSERT_TRUE(Pump([&] { return Stretch() == QRavix::Stretch_FitHostToWindow; }));
  CRect outer;
  window_->GetWindowRect(&outer);
  window_->SetWindowPos(nullptr, 0, 0, outer.Width() - kCmdWidth / 2, outer.Height() - kCmdHeight / 2,
                        SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(Pump([&] { return ControlWidget()->width() < kCmdWidth; }));
  EXPECT_EQ(ButtonsCutOff(), std::vector<UINT>{});
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_scaled_de");
  window_->SetWindowPos(nullptr, 0, 0, outer.Width(), outer.Height(), SWP_NOMOVE | SWP_NOZORDER);

  ASSERT_TRUE(EnterFullScreen());
  pgr::test::SaveScreen(FrameWidget(), "guest_commands_fullscreen_de");
  pgr::test::SaveScreen(pgr::ui::WidgetOf(window_->GetToolBox()->m_miniFrame->GetSafeHwnd()),
                        "guest_commands_strip_de");
  ASSERT_TRUE(ClickButton(kFullScreen, window_->GetToolBox()));
  ASSERT_TRUE(Pump([&] { return !window_->IsFullScreen(); }));
  window_->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host_.Transcript();
  host_.Finish(1000);

  // Nothing listens where this profile points: the connection fails with its task dialog.
  AddTcpProfile("E2E Nobody", pgr::test::FreePort("127.0.0.1", SOCK_STREAM));
  pgr::ui::testing::ModalAnswerer answers;
  answers.ExpectDialog(
      pgr::ui::kTaskDialogTemplateId,
      [](HWND dialog) {
        pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog), "guest_connect_failed_de");
        pgr::ui::testing::ClickResult(IDOK)(dialog);
      },
      pgr::ui::testing::Times::kAnyNumber);
  const std::string entry = WriteEntry("Nobody", "127.0.0.1", "E2E Nobody", u"", U16(kCmdPassword));
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry),
                              nullptr, nullptr, false, nullptr));
  EXPECT_TRUE(Pump([&] {
    return answers.TimesAnswered(pgr::ui::ModalKind::kDialog, pgr::ui::kTaskDialogTemplateId) >= 1 &&
           frame_->Connections().empty();
  }, 90s));
}

// Recording: started from the toolbar's recording menu, a file grows in the session-recording
// folder; stopped there, the file stays.
TEST_F(GuestCommandsTest, RecordingFromTheToolbarWritesItsFileIntoTheRecordingFolder) {
  const fs::path recordings = folder_ / "recordings";
  fs::create_directories(recordings);
  frame_->SetSessionRecordingFolder(Utf8Text(recordings.string()));
  const fs::path framebuffer = folder_ / "screen.ppm";
  CmdScript script = HostWithScreen(framebuffer);
  // The Host stays quiet for the test's length; it is ended with the test.
  script.Add("act wait ms=60000");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));
  // The codec is what a user downloads beside the program; the libraries here stand for it.
  window_->m_recordingInstalled = 1;
  const auto files = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(recordings))
      if (e.is_regular_file() && e.file_size() > 0) ++n;
    return n;
  };
  for (const UINT command : {kRecordStart, kRecordStop}) {
    pgr::ui::testing::ModalAnswerer answers;
    answers.ExpectMenu(0, pgr::ui::testing::ChooseMenuItem(command));
    ASSERT_TRUE(ClickButton(kRecording));
    ASSERT_TRUE(Pump([&] { return answers.TimesAnswered(pgr::ui::ModalKind::kMenu, 0) == 1; }));
    if (command == kRecordStart) {
      ASSERT_TRUE(Pump([&] { return window_->m_recordingActive != 0; })) << "the recording did not start";
      ASSERT_TRUE(Pump([&] { return files() >= 1; })) << "no recording file in " << recordings;
    }
  }
  ASSERT_TRUE(Pump([&] { return window_->m_recordingActive == 0; })) << "the recording did not stop";
  EXPECT_EQ(files(), 1u);
  window_->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host_.Transcript();
  host_.Finish(1000);
}

// Elevation: with UAC bits 3 the dialog asks for an administrator's credentials, which the
// Host checks; with bits 1 it just asks the operator to confirm, and the Host gets the bare
// request. The window has no elevation button for a direct connection: the command goes
// as the menu's would.
struct ElevationCase {
  const char* name;
  int bits;
  UINT dialog;
  const char* check;
};

class GuestElevationTest : public GuestCommandsTest, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(GuestElevationTest, TheDialogAsksWhatTheHostNeedsAndTheRequestReachesIt) {
  const ElevationCase& c = GetParam();
  CmdScript script = HostWithScreen(folder_ / "screen.ppm");
  script.Add("send hoststatus elevation=" + std::to_string(c.bits));
  const int request = script.Add(c.check);
  script.Add("send hoststatus elevation=2");
  script.Add("expect hangup");
  ASSERT_NO_FATAL_FAILURE(ConnectTo(script));
  ASSERT_TRUE(Pump([&] { return (window_->m_uacBits & 7) == static_cast<DWORD>(c.bits); }))
      << "UAC bits " << window_->m_uacBits;
  window_->SendMessage(WM_COMMAND, kElevate, 0);
  ASSERT_TRUE(Pump([&] {
    return window_->m_elevationDialog != nullptr && window_->m_elevationDialog->GetSafeHwnd() != nullptr &&
           window_->m_elevationDialog->IsWindowVisible();
  })) << "no elevation dialog";
  CDlgGuestLogon* dialog = window_->m_elevationDialog.get();
  EXPECT_EQ(dialog->TemplateId(), c.dialog);
  const HWND hwnd = dialog->GetSafeHwnd();
  if (c.bits == 3) {
    const auto type = [&](int id, const std::u16string& text) {
      const HWND edit = GetDlgItem(hwnd, id);
      ASSERT_NE(edit, nullptr) << "no control " << id;
      ::SetFocus(edit);
      QTest::keyClicks(pgr::ui::WidgetOf(edit), QString::fromStdU16String(text));
    };
    type(IDC_LOGON_USER, u"admin");
    type(IDC_LOGON_PASSWORD, U16(kCmdAdminPassword));
    type(IDC_LOGON_DOMAIN, u"HOSTDOM");
  }
  pgr::test::SaveScreen(pgr::ui::WidgetOf(hwnd), std::string("guest_commands_elevation_") + c.name);
  pgr::ui::testing::ClickControl(IDC_LOGON_OK)(hwnd);
  ASSERT_TRUE(HostReached(request, "expect rcinput: matched")) << host_.Transcript();
  ASSERT_TRUE(Pump([&] { return (window_->m_uacBits & 7) == 2; })) << "UAC bits " << window_->m_uacBits;
  CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Bits, GuestElevationTest,
    ::testing::Values(ElevationCase{"credentials", 3, IDD_LOGON_ELEVATE_CREDENTIALS,
                                    "expect rcinput until=0x60 elevations=0 elevlogins=1 elevuser=admin "
                                    "elevdomain=HOSTDOM elevpassword=@adm"},
                      ElevationCase{"consent", 1, IDD_LOGON_ELEVATE,
                                    "expect rcinput until=0x60 elevations=1 elevlogins=0"}),
    [](const ::testing::TestParamInfo<ElevationCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace guest_connect
