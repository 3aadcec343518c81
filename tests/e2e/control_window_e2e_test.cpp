// The control as a user meets it in a desktop container: the control library is created by
// class id, seated in a container window and activated in place; BeginSession reaches the
// test Host over TCP, the container answers the login event through the login member, the
// Host's screen shows in the control's window (the window's own picture, unscaled and
// stretched), keys typed and a click made on that window reach the Host's keyboard and
// mouse model, and EndSession and Close wind everything down: the events in their order and
// no thread left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_window_container.h"
#include "host_process.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"
#include "support/test_threads.h"
#include "support/top_down_dib.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

namespace {

using namespace pgr::testcontainer;
using namespace std::chrono_literals;
using QRavix::Module::LibraryIds;
namespace Ev = QRavix::UI::EventId;
namespace fs = std::filesystem;

constexpr char kPassword[] = "Window-0pen!";
constexpr char kGuestIdUpper[] = "GUEST-7731X";
constexpr char kPasscode[] = "31415926";
// The access-control secret: the bytes A0 to DF, as the Host's script (hexadecimal) and as
// the container hands it over (Base64).
constexpr char kNacSecretBase64[] = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3w==";
std::string NacSecretHex() {
  std::string hex;
  char two[3];
  for (int b = 0xA0; b < 0xE0; ++b) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// The process's threads but Qt's D-Bus connection thread: on a desktop with a session bus
// Qt starts it once a window of ours takes the focus, and it stays for the process.
int ThreadCount() {
  int count = 0;
  pgr::test::VisitThreads([&](const char*, const std::string& name) {
    if (name != "QDBusConnection") ++count;
    return false;
  });
  return count;
}

// An RGB picture, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Picture&) const = default;
};

bool ReadPpm(const fs::path& path, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int depth = 0;
  if (!(in >> magic >> picture->width >> picture->height >> depth) || magic != "P6" || depth != 255) return false;
  in.get();
  picture->rgb.resize(static_cast<std::size_t>(picture->width) * picture->height * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(picture->rgb.data()),
                                   static_cast<std::streamsize>(picture->rgb.size())));
}

Picture FromImage(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  Picture picture{rgb.width(), rgb.height(), {}};
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = rgb.constScanLine(y);
    picture.rgb.insert(picture.rgb.end(), line, line + rgb.width() * 3);
  }
  return picture;
}

// The window's own picture: what it paints, as the user sees it.
Picture Grab(QWidget* widget) { return FromImage(widget->grab().toImage()); }

// The framebuffer stretched into `width` x `height` as a halftone stretch does it: the
// window's stretched picture must be exactly this.
Picture Stretch(const Picture& source, int width, int height) {
  Picture out{width, height, {}};
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  void* fromBits = nullptr;
  void* toBits = nullptr;
  HBITMAP fromBitmap = pgr::test::TopDownSection(from, source.width, source.height, &fromBits);
  HBITMAP toBitmap = pgr::test::TopDownSection(to, width, height, &toBits);
  if (fromBitmap != nullptr && toBitmap != nullptr && fromBits != nullptr && toBits != nullptr) {
    auto* px = static_cast<std::uint8_t*>(fromBits);
    for (std::size_t i = 0, j = 0; j < source.rgb.size(); i += 4, j += 3) {
      px[i] = source.rgb[j + 2];
      px[i + 1] = source.rgb[j + 1];
      px[i + 2] = source.rgb[j];
      px[i + 3] = 0;
    }
    HGDIOBJ oldFrom = SelectObject(from, fromBitmap);
    HGDIOBJ oldTo = SelectObject(to, toBitmap);
    SetStretchBltMode(to, HALFTONE);
    StretchBlt(to, 0, 0, width, height, from, 0, 0, source.width, source.height, SRCCOPY);
    GdiFlush();
    const auto* result = static_cast<const std::uint8_t*>(toBits);
    for (int p = 0; p < width * height; ++p) {
      out.rgb.push_back(result[p * 4 + 2]);
      out.rgb.push_back(result[p * 4 + 1]);
      out.rgb.push_back(result[p * 4]);
    }
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
  }
  if (fromBitmap != nullptr) DeleteObject(fromBitmap);
  if (toBitmap != nullptr) DeleteObject(toBitmap);
  DeleteDC(from);
  DeleteDC(to);
  return out;
}

// Empty when equal, else how they differ.
std::string Differences(const Picture& expected, const Picture& actual) {
  if (expected.width != actual.width || expected.height != actual.height)
    return "picture " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  const std::size_t size = static_cast<std::size_t>(expected.width) * expected.height * 3;
  if (expected.rgb.size() != size || actual.rgb.size() != size) return "a picture without its pixels";
  std::size_t wrong = 0, first = 0;
  for (std::size_t p = 0; p * 3 < expected.rgb.size(); ++p) {
    if (std::memcmp(&expected.rgb[p * 3], &actual.rgb[p * 3], 3) != 0 && wrong++ == 0) first = p;
  }
  if (wrong == 0) return {};
  std::ostringstream out;
  out << wrong << " pixels differ, the first at (" << first % expected.width << "," << first / expected.width
      << "): expected " << std::hex << int{expected.rgb[first * 3]} << "," << int{expected.rgb[first * 3 + 1]} << ","
      << int{expected.rgb[first * 3 + 2]} << " shown " << int{actual.rgb[first * 3]} << ","
      << int{actual.rgb[first * 3 + 1]} << "," << int{actual.rgb[first * 3 + 2]};
  return out.str();
}

VARIANT Text(const std::string& text) { return TextArg(std::u16string(text.begin(), text.end())); }

// One login kind the test Host offers: how it announces the kind, what it checks and
// answers, the event the control raises and the member the container answers it with.
struct LoginAnswer {
  DISPID event;
  const char16_t* member;
  std::vector<std::string> args;
};
struct LoginCase {
  const char* name;
  std::string initinfo;
  std::string hostLogin;  // the Host's lines from the Guest's login to the last success
  std::vector<LoginAnswer> answers;  // each login event in its order, and its answer
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

std::vector<LoginCase> LoginCases() {
  const std::string password = "features=0x80004800 ex=0x80001000 ex2=0x80000000";
  return {
      {"NoLogin", "features=0x84004000 ex=0x80001000 ex2=0x80000000", "", {}},
      {"Password", password, "expect checkpw password=@pw\nsend pwanswer result=0\n",
       {{Ev::OnLoginPassword, u"SendLoginPassword", {kPassword}}}},
      {"GuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000",
       "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n",
       {{Ev::OnLoginPelgar, u"SendLoginPelgar", {"guest-7731x", kPassword, ""}}}},
      {"Windows", "features=0x80004800 ex=0x80001040 ex2=0x80000000",
       "expect ntonestep user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n",
       {{Ev::OnLoginWindows, u"SendLoginWindows", {"alice", "OFFICE", kPassword}}}},
      {"Directory", "features=0x80004800 ex=0x80101000 ex2=0x80000000",
       "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n",
       {{Ev::OnLoginLdap, u"SendLoginLdap", {"ldap.example", "alice", kPassword}}}},
      // RSA SecurID follows a password the Host took (1F FF): the container answers both.
      {"Rsa", password,
       "expect checkpw password=@pw\nsend then rsa\nexpect rsa user=alice passcode=@pc\n"
       "send rsaanswer result=0\nsend kssanswer result=0\n",
       {{Ev::OnLoginPassword, u"SendLoginPassword", {kPassword}},
        {Ev::OnLoginRsa, u"SendLoginRsa", {"alice", kPasscode, "", ""}}}},
      // Access control: the proof is keyed with the hosted service's secret (Base64).
      {"AccessControl", "features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8",
       "expect nac secret=@s\nsend loginanswer result=0\n",
       {{Ev::OnLoginNimbaraAccessControl, u"SendLoginNAC", {"", kNacSecretBase64}}}},
      // Windows through the security package: NTLM, checked by the Host's acceptor.
      {"WindowsSspi", "features=0x80004800 ex=0x800010C0 ex2=0x80000000",
       "expect ntlm user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n",
       {{Ev::OnLoginWindows, u"SendLoginWindows", {"alice", "OFFICE", kPassword}}}},
  };
}

// The control seated and activated in a container window, the library registered.
class ControlInContainer : public ControlWindowContainer {
 protected:
  ControlInContainer() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}
  void SetUp() override {
    threadsBefore_ = ThreadCount();
    ControlWindowContainer::SetUp();
  }

  std::string Events() {
    std::string out;
    for (const RecordedEvent& e : container_.Sink()->Events()) out += "  " + Describe(e) + "\n";
    return out;
  }
  // Waits until the window shows `expected` (the decoder paints on its own thread).
  std::string WaitForPicture(const std::function<Picture()>& expected, Picture* shown) {
    std::string differences = "nothing shown";
    Pump(
        [&] {
          *shown = Grab(widget_);
          differences = Differences(expected(), *shown);
          return differences.empty();
        },
        20s);
    return differences;
  }

  int threadsBefore_ = 0;
};

class ControlWindowE2e : public ControlInContainer, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ControlWindowE2e, TheHostsScreenShowsAndTheUsersInputReachesIt) {
  const LoginCase& c = GetParam();
  const fs::path folder = pgr::test::TestHome() / "control-window-e2e";
  fs::create_directories(folder);
  const fs::path framebuffer = folder / (std::string(c.name) + ".ppm");
  fs::remove(framebuffer);
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTW\n"
         << "secret @pw " << kPassword << "\nsecret @id " << kGuestIdUpper << "\nsecret @pc " << kPasscode << "\nsecret @s " << NacSecretHex() << "\n"
         << "set timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
         << "send initinfo " << c.initinfo << "\n"
         << c.hostLogin << "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kScreenWidth << " height=" << kScreenHeight << " save=" << framebuffer.string() << "\n"
         // 'h', 'i', then a left click: every byte, nothing held afterwards.
         << "expect rcinput ms=2500 keys=23A31797F1F0 held=0\n"
         // EndSession stops the screen first (a control record), then hangs up.
         << "expect hangup\n";
  std::string first;
  ASSERT_TRUE(host_.Start(script.str(), &first)) << first;

  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  // The container answers these logins itself and says so, so the built-in interface
  // leaves them.
  for (const LoginAnswer& a : c.answers) container_.Sink()->AnswerHandled(a.event, true);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);

  // The logins the Host asks for, each answered as a container answers it.
  for (const LoginAnswer& a : c.answers) {
    ASSERT_TRUE(Pump([&] { return Seen(a.event); })) << Events() << host_.Transcript();
    std::vector<VARIANT> args;
    for (const std::string& text : a.args) args.push_back(Text(text));
    EXPECT_EQ(CallLong(a.member, std::move(args)), 0);
  }
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted); })) << Events() << host_.Transcript();

  // The screen, unscaled: the window shows the framebuffer pixel for pixel.
  ASSERT_TRUE(Pump([&] { return host_.WaitFor("send screen", 5); })) << host_.Transcript();
  Picture truth, shown;
  ASSERT_TRUE(ReadPpm(framebuffer, &truth));
  ASSERT_EQ(truth.width, kScreenWidth);
  EXPECT_EQ(WaitForPicture([&] { return truth; }, &shown), "");
  pgr::test::SaveScreen(widget_, std::string("control_e2e_") + c.name);
  pgr::test::SaveWholeScreen(std::string("control_e2e_") + c.name + "_screen");

  // Keys typed and a click on the window reach the Host's models.
  SetFocus(control_);
  QTest::keyClick(widget_, Qt::Key_H, Qt::NoModifier);
  QTest::keyClick(widget_, Qt::Key_I, Qt::NoModifier);
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
  EXPECT_TRUE(Pump([&] { return host_.WaitFor("expect rcinput", 5); }, 20s)) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect rcinput: matched")) << host_.Transcript();

  // Stretched into a window of another shape: exactly our own halftone stretch.
  ASSERT_EQ(container_.PutLong(Id(u"StretchToFitWindow"), 1), S_OK);
  ASSERT_EQ(container_.DesktopSite()->SetRect(RECT{0, 0, 200, 150}), S_OK);
  EXPECT_EQ(WaitForPicture([&] { return Stretch(truth, 200, 150); }, &shown), "");
  pgr::test::SaveScreen(widget_, std::string("control_e2e_") + c.name + "_scaled");
  pgr::test::SaveWholeScreen(std::string("control_e2e_") + c.name + "_scaled_screen");

  // EndSession, then Close.
  EXPECT_EQ(CallLong(u"EndSession", {LongArg(1)}), 0);
  EXPECT_TRUE(Pump([&] { return Seen(Ev::OnEndSessionPost); })) << Events();
  EXPECT_EQ(CallLong(u"Close", {}), 0);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();

  // The session's events in their order (the status reports between them aside).
  const std::vector<DISPID> order{Ev::OnBeginSessionPre, Ev::OnConnectPre, Ev::OnConnectPost,
                                  Ev::OnBeginSessionPost, Ev::OnLoginPassword, Ev::OnLoginPelgar,
                                  Ev::OnLoginWindows, Ev::OnLoginLdap, Ev::OnLoginRsa,
                                  Ev::OnLoginNimbaraAccessControl,
                                  Ev::OnSessionStarted, Ev::OnEndSessionPre, Ev::OnDisconnectPre,
                                  Ev::OnDisconnectPost, Ev::OnEndSessionPost, Ev::OnEndedByHost,
                                  Ev::OnConnectionLost, Ev::OnLoginFailed, Ev::OnErrorMsg};
  std::vector<RecordedEvent> seen;
  for (const RecordedEvent& e : container_.Sink()->Events()) {
    if (std::find(order.begin(), order.end(), e.id) != order.end()) seen.push_back(e);
  }
  std::vector<DISPID> expected{Ev::OnBeginSessionPre, Ev::OnConnectPre, Ev::OnConnectPost, Ev::OnBeginSessionPost};
  for (const LoginAnswer& a : c.answers) expected.push_back(a.event);
  for (DISPID id : {Ev::OnSessionStarted, Ev::OnEndSessionPre, Ev::OnDisconnectPre, Ev::OnDisconnectPost,
                    Ev::OnEndSessionPost})
    expected.push_back(id);
  std::vector<DISPID> seenIds;
  for (const RecordedEvent& e : seen) seenIds.push_back(e.id);
  EXPECT_EQ(seenIds, expected) << Events();
  for (const RecordedEvent& e : seen) {
    if (e.id == Ev::OnConnectPost) {
      EXPECT_EQ(e.args, std::vector<EventArg>{Bool(true)}) << Describe(e);
    } else if (e.id == Ev::OnBeginSessionPost) {
      EXPECT_EQ(e.args, (std::vector<EventArg>{Long(1), Bool(true)})) << Describe(e);
    } else if (e.id == Ev::OnSessionStarted) {
      EXPECT_EQ(e.args, std::vector<EventArg>{Long(1)}) << Describe(e);
    }
  }

  // Nothing of the session outlives it: once the container let the control go, the
  // process has the threads it had before.
  container_.Release();
  CoFreeUnusedLibraries();
  int threads = 0;
  Pump(
      [&] {
        threads = ThreadCount();
        return threads <= threadsBefore_;
      },
      10s);
  EXPECT_LE(threads, threadsBefore_) << "threads left behind";
}

// How a running session ends when the container did not end it: its final event, the
// window back to its own background, and nothing left behind.
struct EndingCase {
  const char* name;
  const char* hostEnd;     // the Host's lines once the screen is sent
  bool closeByContainer;   // Close while the session runs
  // The session's events after OnSessionStarted; a dropped line may also be told as the
  // Host's end, since the transport ends a dropped line's call with a Host's end code when
  // it reads the end of the stream before noticing the loss.
  std::vector<std::vector<DISPID>> accepted;
};

TEST_F(ControlInContainer, EndingsWithoutEndSession) {
  const std::vector<EndingCase> cases{
      {"HostEnds", "send end\nact wait ms=1000\n", false, {{Ev::OnEndedByHost}}},
      {"LineDropped", "act drop\n", false, {{Ev::OnConnectionLost}, {Ev::OnEndedByHost}}},
      {"ClosedWhileRunning", "expect hangup\n", true, {{}}},
  };
  for (const EndingCase& e : cases) {
    SCOPED_TRACE(e.name);
    container_.Sink()->Clear();
    const fs::path folder = pgr::test::TestHome() / "control-window-e2e";
    fs::create_directories(folder);
    const fs::path framebuffer = folder / (std::string(e.name) + ".ppm");
    pgr_testhost::HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTW\nset timeout ms=60000\n"
                                       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                                       "expect guestinit type=6\nexpect crypt keyed=1\n"
                                       "send initinfo ") +
                               "features=0x84004000 ex=0x80001000 ex2=0x80000000\nexpect rccontrol skip\nsend screen scene=desktop bits=32 width=" +
                               std::to_string(kScreenWidth) + " height=" + std::to_string(kScreenHeight) +
                               " save=" + framebuffer.string() + "\n" +
                               // The Host ends once the Guest showed the screen: the test
                               // types a key when it has seen it.
                               (e.closeByContainer ? "" : "expect rcinput ms=1500 keys=1E9E held=0\n") + e.hostEnd,
                           &first))
        << first;
    ASSERT_EQ(container_.PutLong(Id(u"PortNumber"), host.port()), S_OK);
    ASSERT_EQ(container_.PutText(Id(u"HostAddress"), u"127.0.0.1"), S_OK);
    ASSERT_EQ(CallLong(u"Open", {}), 0);
    ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);
    ASSERT_TRUE(Pump([&] { return host.WaitFor("send screen", 5); })) << host.Transcript();
    Picture truth, shown;
    ASSERT_TRUE(ReadPpm(framebuffer, &truth));
    EXPECT_EQ(WaitForPicture([&] { return truth; }, &shown), "");
    if (e.closeByContainer) {
      EXPECT_EQ(CallLong(u"Close", {}), 0);
    } else {
      SetFocus(control_);
      QTest::keyClick(widget_, Qt::Key_A, Qt::NoModifier);
      EXPECT_TRUE(Pump([&] { return Seen(Ev::OnEndedByHost) || Seen(Ev::OnConnectionLost); }))
          << Events() << host.Transcript();
    }
    EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
    // The window no longer shows the Host's screen once the session is over.
    EXPECT_TRUE(Pump([&] { return !Differences(truth, Grab(widget_)).empty(); }, 10s));
    if (!e.closeByContainer) {
      EXPECT_EQ(CallLong(u"Close", {}), 0);
    }
    std::vector<DISPID> after;
    bool started = false;
    for (const RecordedEvent& r : container_.Sink()->Events()) {
      if (r.id == Ev::OnSessionStarted) started = true;
      else if (started && (r.id == Ev::OnEndedByHost || r.id == Ev::OnConnectionLost ||
                           r.id == Ev::OnLoginFailed || r.id == Ev::OnEndSessionPre ||
                           r.id == Ev::OnEndSessionPost || r.id == Ev::OnDisconnectPre ||
                           r.id == Ev::OnDisconnectPost))
        after.push_back(r.id);
    }
    EXPECT_TRUE(started) << Events();
    EXPECT_NE(std::find(e.accepted.begin(), e.accepted.end(), after), e.accepted.end()) << Events();
  }
}

INSTANTIATE_TEST_SUITE_P(LoginKinds, ControlWindowE2e, ::testing::ValuesIn(LoginCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
