// The control's Host command scripts as a desktop container meets them: the control
// library created by class id and seated in the container's window, its session to a
// test Host that serves files beside the call, and the script members called by name
// through the control's dispatch; the container hears each copy's status events and
// every script's end, with the instance it gave.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "control_window_container.h"
#include "files_control.h"
#include "files_host_paths.h"
#include "password_login_script.h"
#include "products/control/com/com_events.h"
#include "support/test_env.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"

namespace pgr::testcontainer {
namespace {

namespace fs = std::filesystem;
namespace Ev = QRavix::UI::EventId;
using namespace std::chrono_literals;

constexpr char kWindowScriptsPassword[] = "W1ndow-Scr!pts";

VARIANT WindowScriptsText(const std::string& text) { return TextArg(std::u16string(text.begin(), text.end())); }

class ControlScriptsInContainer : public ControlWindowContainer {
 protected:
  ControlScriptsInContainer() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}

  void TearDown() override {
    if (!filesControl_.empty()) {
      std::string answer, error;
      pgr_testhost::files::FilesControlRequest(filesControl_, "{\"end\": true}", &answer, &error);
    }
    ControlWindowContainer::TearDown();
  }

  std::string Events() {
    std::string out;
    for (const RecordedEvent& e : container_.Sink()->Events()) out += "  " + Describe(e) + "\n";
    return out;
  }
  std::vector<RecordedEvent> Heard(DISPID id) {
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : container_.Sink()->Events())
      if (e.id == id) out.push_back(e);
    return out;
  }

  std::string filesControl_;
  fs::path root_;
};

TEST_F(ControlScriptsInContainer, ScriptMembersReachTheHostAndTheirEventsTheContainer) {
  std::string first;
  ASSERT_TRUE(host_.Start(pgr::e2e::PasswordLoginScript("SCRIPTSW", kWindowScriptsPassword,
                                                        "features=0x80024B40 ex=0x80001000 ex2=0x80070C00") +
                              "serve files ms=600000\n",
                          &first))
      << first;
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  container_.Sink()->AnswerHandled(Ev::OnLoginPassword, true);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnLoginPassword); })) << Events() << host_.Transcript();
  EXPECT_EQ(CallLong(u"SendLoginPassword", {WindowScriptsText(kWindowScriptsPassword)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted); })) << Events() << host_.Transcript();
  ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
  for (const std::string& l : host_.lines()) {
    if (l.rfind("NOTE files", 0) != 0) continue;
    root_ = pgr::e2e::FilesNoteField(l, "root");
    filesControl_ = pgr::e2e::FilesNoteField(l, "control");
  }

  // A copy to the Host: its statuses and its end, both with the container's instance.
  const fs::path guest = pgr::test::TestHome() / "control-window-scripts";
  fs::create_directories(guest);
  const fs::path source = guest / "sent.bin";
  {
    std::mt19937 random(17);
    std::string data(10000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(source, std::ios::binary) << data;
  }
  fs::create_directories(pgr::e2e::FilesHostReal(root_, "C:\\Box"));
  container_.Sink()->Clear();
  ASSERT_EQ(CallLong(u"ScriptTransferFile", {WindowScriptsText(source.string()), WindowScriptsText("C:\\Box\\sent.bin"),
                                             BoolArg(true), LongArg(606)}),
            0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnScriptOperationResult); }, 60s)) << Events() << host_.Transcript();
  auto ends = Heard(Ev::OnScriptOperationResult);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].args, (std::vector<EventArg>{Long(0), Long(0), Long(606)})) << Events();
  EXPECT_FALSE(Heard(Ev::OnFileTransferStatus).empty()) << Events();
  for (const RecordedEvent& e : Heard(Ev::OnFileTransferStatus)) EXPECT_EQ(e.args, (std::vector<EventArg>{Object()}));
  EXPECT_EQ(std::system(("cmp -s '" + source.string() + "' '" +
                         pgr::e2e::FilesHostReal(root_, "C:\\Box\\sent.bin").string() + "'")
                            .c_str()),
            0);

  // A program: its end has no instance of its own.
  container_.Sink()->Clear();
  ASSERT_EQ(CallLong(u"ScriptRunProgram", {WindowScriptsText("wait.exe"), WindowScriptsText("0"), LongArg(0)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnScriptOperationResult); }, 60s)) << Events() << host_.Transcript();
  ends = Heard(Ev::OnScriptOperationResult);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].args, (std::vector<EventArg>{Long(0), Long(0), Long(0)})) << Events();
  EXPECT_TRUE(Heard(Ev::OnFileTransferStatus).empty()) << "a program is no transfer";

  EXPECT_EQ(CallLong(u"Close", {}), 0);
}

}  // namespace
}  // namespace pgr::testcontainer
