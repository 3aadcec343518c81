// The download's windows as the user meets them: the progress window while the worker runs
// (ended by the worker, or by Cancel without waiting for a request that hangs) and the error
// window's two answers.

#include "products/winnt/guest/config/config_download_dialogs.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/lines/lines_testing.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using guest_test::Text;
using pgr::ui::testing::ModalAnswerer;

// Runs the two download windows through GuestConfigDownloadUi with the real worker behind them,
// while a ModalAnswerer holds the handler that looks at each window and presses its buttons. Each
// test fills state_, announces the dialog it expects and then calls RunWithProgress or ShowError,
// which return when the window has ended. The worker writes its outcome into the same state_, so
// the checks after the call read the failed flag, the last error and the cancel flag there. The
// address of server 7, the HTTP time-outs and the language are process-wide, so they must be put
// back for the next test.
class ConfigDownloadWindows : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    root_ = pgr::test::TestHome() / "config-download-windows" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A "guest.xml" left by an earlier run would make the check that Cancel stored nothing fail.
    fs::remove_all(root_);
    fs::create_directories(root_);
    state_.settings.configPath = root_ / "guest.xml";
    // No waiting after failures by default; a test that has to read the progress window raises
    // this itself.
    state_.settings.quickFailurePauseMs = 0;
  }
  void TearDown() override {
    guest_test::DestroyAllTopLevel();
    SetConfigServerAddressForTesting(7, "");
    KxHttpSetTimeoutsForTesting({});
    GuestResourcesTest::TearDown();
  }
  fs::path root_;
  ConfigDownloadState state_;
};

TEST_F(ConfigDownloadWindows, TheWorkerEndsTheProgressWindow) {
  // An identifier of the wrong format fails at once; the pause keeps the window up.
  state_.identifier = "0200" "1000" "0100" + std::string(32, 'A');
  // Decoding fails without any network traffic, so with no pause the window could be gone before
  // the handler has read its texts.
  state_.settings.quickFailurePauseMs = 400;
  GuestConfigDownloadUi ui;
  ModalAnswerer answerer;
  // The handler only reads and presses nothing, so the modal call can return only because the
  // worker ended the window.
  answerer.ExpectDialog(IDD_CONFIG_DOWNLOAD_PROGRESS, [&](HWND window) {
    EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_PROGRESS_TEXT)),
              u"Please wait while Guest is downloading configuration from Nimbara...");
    EXPECT_EQ(Text(GetDlgItem(window, IDCANCEL)), u"Cancel");
    EXPECT_EQ(Text(window), u"Remote Desktop Guest");
  });
  // True means only "not cancelled": the download itself failed, and that is told by the failed
  // flag and the error in the state.
  EXPECT_TRUE(ui.RunWithProgress(&state_));
  EXPECT_TRUE(state_.failed);
  EXPECT_EQ(state_.lastError.type, kConfigErrFormat);
}

TEST_F(ConfigDownloadWindows, CancelReturnsWithoutWaitingForTheRequest) {
  // A server that takes the connection and never answers.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // There is no accept: the system completes the connection from the backlog, so the client gets
  // connected and then waits for a reply to its TLS greeting that never comes.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // The address was bound with port 0, so the system chose a free port; it has to be read back
  // before the URL can be built.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SetConfigServerAddressForTesting(
      7, "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tqx");
  // The limits of 3000 ms lie above the 2500 ms allowed for Cancel, so a Cancel that sat out the
  // request would be noticed, yet they are short enough for the abandoned worker to end soon.
  KxHttpSetTimeoutsForTesting({0, 3000, 3000, 3000});
  PickupIdentifier id;
  // Format 1 and length 16 come from the defaults, so the identifier decodes and the worker really
  // gets as far as the request.
  id.serverIndex = 7;
  state_.identifier = EncodePickupIdentifier(id);

  const auto start = std::chrono::steady_clock::now();
  {
    GuestConfigDownloadUi ui;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIG_DOWNLOAD_PROGRESS,
                          [](HWND window) { pgr::ui::testing::ClickControl(IDCANCEL)(window); });
    EXPECT_FALSE(ui.RunWithProgress(&state_));
    // Measured inside the block, because leaving it may take until the request times out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
        << "Cancel waited for the request";
    EXPECT_TRUE(state_.cancel.load());
  }  // the program's end waits for the worker
  // Looked at only after the block, when the worker is through, so a file stored late would be
  // seen as well.
  EXPECT_FALSE(fs::exists(state_.settings.configPath));
  // The listener stays open until here: closing it sooner would break the hanging connection and
  // end the request early.
  close(listener);
}

TEST_F(ConfigDownloadWindows, ErrorWindowOffersTryAgainAndContinue) {
  const std::string message = DownloadErrorMessage({kConfigErrStatus, 0, "", 503});
  for (const auto& [button, again] : {std::pair{IDC_CONFIG_TRY_AGAIN, true},
                                      std::pair{IDC_CONFIG_CONTINUE, false},
                                      std::pair{IDCANCEL, false}, std::pair{IDOK, true}}) {
    GuestConfigDownloadUi ui;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIG_DOWNLOAD_ERROR, [&, id = button](HWND window) {
      // Copying the characters one by one into UTF-16 is right only for ASCII, which the English
      // message is.
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_ERROR_TEXT)),
                std::u16string(message.begin(), message.end()));
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_TRY_AGAIN)), u"Try again");
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_CONTINUE)), u"Continue");
      // Escape continues; Enter tries again (the default button).
      if (id == IDCANCEL) pgr::ui::testing::PressEscape()(window);
      else if (id == IDOK) pgr::ui::testing::PressEnter()(window);
      else pgr::ui::testing::ClickControl(id)(window);
    });
    EXPECT_EQ(ui.ShowError(message), again) << button;
  }
  EXPECT_NE(message.find("HTTP error 503."), std::string::npos);
}

// A German user meets both windows in German; the window titles name the program.
TEST_F(ConfigDownloadWindows, BothWindowsSpeakTheUsersLanguage) {
  // The switch holds for the whole process. The checks below are EXPECTs, which do not leave the
  // test, so the switch back to 1033 is reached even when one of them fails.
  GuestLanguageSwitch(1031, nullptr);
  {
    // The numbers are stored low byte first: "0200" is format 2, which is refused, "1000" is
    // length 16 and "0100" is server 1.
    state_.identifier = "0200" "1000" "0100" + std::string(32, 'A');
    state_.settings.quickFailurePauseMs = 400;
    GuestConfigDownloadUi ui;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIG_DOWNLOAD_PROGRESS, [&](HWND window) {
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_PROGRESS_TEXT)),
                u"Bitte warten Sie, w\u00e4hrend Guest die Konfiguration von Nimbara herunterl\u00e4dt...");
      EXPECT_EQ(Text(GetDlgItem(window, IDCANCEL)), u"Abbrechen");
      EXPECT_EQ(Text(window), u"Remote Desktop Guest");
    });
    EXPECT_TRUE(ui.RunWithProgress(&state_));
  }
  {
    GuestConfigDownloadUi ui;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIG_DOWNLOAD_ERROR, [&](HWND window) {
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_ERROR_TEXT)),
                u"Die Konfiguration konnte nicht von Nimbara heruntergeladen werden: Die "
                u"Bereitstellungskonfiguration wurde gel\u00f6scht oder ist nicht mehr aktiv.");
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_TRY_AGAIN)), u"Wiederholen");
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIG_CONTINUE)), u"Fortfahren");
      pgr::ui::testing::ClickControl(IDC_CONFIG_CONTINUE)(window);
    });
    // Status 404 has a sentence of its own without a number, while 503 below goes into the general
    // HTTP message.
    EXPECT_FALSE(ui.ShowError(DownloadErrorMessage({kConfigErrStatus, 0, "", 404})));
  }
  // The messages with a value: the value takes the place the language gives it.
  EXPECT_EQ(DownloadErrorMessage({kConfigErrStatus, 0, "", 503}),
            "Die Konfiguration konnte nicht von Nimbara heruntergeladen werden: HTTP-Fehler 503. "
            "Bitte vergewissern Sie sich, dass Sie Zugang zum Internet haben. Wenn der Fehler "
            "weiterhin auftritt, wenden Sie sich bitte an den Pelgar-Support.");
  GuestLanguageSwitch(1033, nullptr);
  EXPECT_EQ(DownloadErrorMessage({kConfigErrStatus, 0, "", 503}),
            "Failed to download configuration from Nimbara: HTTP error 503. Please make sure that "
            "you have internet access. If this error persists, please contact Pelgar support.");
}

}  // namespace
