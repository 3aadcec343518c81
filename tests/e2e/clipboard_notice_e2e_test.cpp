// The Host's clipboard notice through a real control session: a desktop control logged in
// to the test Host in automatic clipboard mode hears the Host's multi-guest notices that a
// clipboard is there. It fetches the Host's clipboard only while its window has the focus,
// and not within 20 s of its own send (the notice is then the echo of that send); when it
// does fetch, the Host's clipboard becomes the local one.
//
// Whether a notice was wrongly followed shows on the wire: after each notice that must not
// be followed the Guest sends its own clipboard, and the test Host takes a clipboard request
// in its place for a fault. The sends come once remote control runs, and every notice after
// one of them, so no notice meets a Guest that could not follow it anyway. The driver's clipboard clock moves on with the Host's notices,
// so each notice is read at the time its row below gives, whatever the machine's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "control_running_e2e.h"
#include "clipboard_stream.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

// Qt last: its keyword macros would rename the engine's fields.
#include <QClipboard>
#include <QGuiApplication>

namespace pgr::e2e {
namespace {

class ClipboardNoticeE2e : public RunningControlE2e {
 protected:
  ClipboardNoticeE2e() : RunningControlE2e("control-clipboard-notice-e2e") {}
  static void SetUpTestSuite() { EnsureGuiApplication(); }
  void SetUp() override {
    RunningControlE2e::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("pgr-clipboard-notice-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    RunningControlE2e::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // The Host: logs the Guest in with the clipboard among its features, then plays `steps`.
  ::testing::AssertionResult StartClipboardHost(const std::string& steps) {
    return StartHost(steps, "0x80000008", "TESTHOSTC");
  }
  // The Host's notices heard so far (the control hears other multi-guest news too).
  std::size_t Notices() {
    const std::vector<std::int64_t> flags = EventValues("OnHostMultiGuestInfo");
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 0x88));
  }
  std::size_t Count(const std::string& name) {
    std::size_t n = 0;
    for (const std::string& raised : control_.RaisedNames()) n += raised == name;
    return n;
  }
  // The driver's clipboard lines, in order.
  std::vector<std::string> ClipboardTraces() {
    std::vector<std::string> out;
    for (const std::string& t : control_.Traces()) {
      for (const char* line : {">Clipboard nofocus!", ">Clipboard prevsent!", ">Clipboard retrieve..."}) {
        if (t.find(line) != std::string::npos) out.push_back(line);
      }
    }
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(ClipboardNoticeE2e, TheHostsClipboardIsFetchedOnlyWithTheFocusAndNotRightAfterTheGuestsOwnSend) {
  const std::u16string guestText = u"from the Guest";
  Bytes guestStream;
  FormatEntry(guestStream, 13, "", Utf16z(guestText));
  FormatEntry(guestStream, 1, "", Bytes{'f', 'r', 'o', 'm', ' ', 't', 'h', 'e', ' ', 'G', 'u', 'e', 's', 't', 0});
  WriteFile(dir_ / "guest.bin", guestStream);
  const std::u16string hostText = u"Host \u00E4\u00F6\u00FC\r\nline 2\r\n";
  Bytes hostStream;
  FormatEntry(hostStream, 13, "", Utf16z(hostText));
  WriteFile(dir_ / "host.bin", hostStream);

  // Each notice says the Host has a clipboard of 1 KiB and two Guests. Every notice comes
  // after a send of the Guest's, so remote control runs when it is read. The Guest marks
  // its send done only after it queued the last record: a notice that came back sooner
  // would meet a send still running, whose fetch is the container's (OnHostClipboard), on
  // a loaded machine. The Host lets the Guest finish first, as a real Host's notice does.
  const std::string notice = "act wait ms=300\nsend hoststatus flags=0x88 value=2 request=1\n";
  const std::string guestSend = "expect clipboard stream=" + (dir_ / "guest.bin").string() + " chunks=1\n";
  ASSERT_TRUE(StartClipboardHost(guestSend + notice +  // 1: 19999 ms after the Guest's send
                                 guestSend + notice +  // 2: 20000 ms after it, without the focus
                                 guestSend + notice +  // 3: 20000 ms after it, with the focus
                                 "expect clipboardcallback stream=" + (dir_ / "host.bin").string() +
                                 " method=0 chunk=3000\n"));

  // The time a notice is read at, and any send after it, by the notices heard so far.
  QRavix::X::Networker& driver = control_.GetNetworker();
  driver.clipboardClock = [&driver] {
    static constexpr DWORD kBase = 7000000;
    static constexpr DWORD kAt[] = {0, 19999, 39999, 59999};
    std::size_t notices = 0;
    for (const auto& call : driver.Calls()) notices += call.name == "HostStatusNotice";
    return kBase + kAt[std::min<std::size_t>(notices, 3)];
  };
  QRavix::ISabrinCore20* core = control_.Face().Core();
  ASSERT_EQ(core->put_ClipboardMode(2), S_OK);  // automatic
  ASSERT_EQ(core->put_ClipboardMaxSize(1 << 20), S_OK);
  ASSERT_NO_FATAL_FAILURE(Connect());
  QGuiApplication::clipboard()->setText(QString::fromStdU16String(guestText));
  LONG result = -1;
  auto send = [&] {
    ASSERT_EQ(core->ClipboardSend(&result), S_OK);
    EXPECT_EQ(result, 0);
  };

  // The window has the focus: notice 1 is the echo of the send before it.
  control_.hasFocus = true;
  ASSERT_NO_FATAL_FAILURE(send());
  ASSERT_TRUE(Pump([&] { return Notices() >= 1; }));
  // The window loses the focus: notice 2 is not followed either.
  control_.hasFocus = false;
  ASSERT_NO_FATAL_FAILURE(send());
  ASSERT_TRUE(Pump([&] { return Notices() >= 2; }));
  // With the focus back notice 3 is followed: the Host's clipboard becomes the local one.
  control_.hasFocus = true;
  ASSERT_NO_FATAL_FAILURE(send());
  ASSERT_TRUE(Pump([&] { return Count("OnClipboardTransferEnd") >= 4; }));
  EXPECT_EQ(EventValues("OnClipboardTransferEnd"), (std::vector<std::int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdU16String(hostText));
  EXPECT_EQ(Notices(), 3u);
  EXPECT_EQ(Count("OnHostClipboard"), 0u) << "an automatic fetch was left to the container";
  EXPECT_EQ(ClipboardTraces(),
            (std::vector<std::string>{">Clipboard prevsent!", ">Clipboard nofocus!", ">Clipboard retrieve..."}));

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
