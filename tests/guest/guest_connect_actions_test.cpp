// Further actions on Hosts as the operator asks them of the main window, end to end: a
// program run, the four user commands, a message (rich text to a Host that takes it, plain
// text otherwise) and the inventory, each over a void connection to a test Host that
// serves files and journals what reached it; the connection closes itself once the action's
// result came. Then the same over six Hosts at once through the multi-Host status window:
// five run, the sixth waits as "Scheduled ..." until a row ends; Cancel drops what is still
// scheduled.

#include "guest_connect_fixture.h"

#include <fstream>
#include <sstream>

#include "files_host_paths.h"
#include "password_login_script.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/shell/navigation_tab_view.h"

namespace guest_connect {
namespace {

constexpr char kActionsPassword[] = "Act10ns-Pass";
// Programs, commands and the inventory (ex2 0x800, 0x400, 0x40000); messages in plain
// text (0x10000) or also rich text (0x20000).
constexpr char kActionsRichHost[] = "features=0x80024B40 ex=0x80001000 ex2=0x80070C00";
constexpr char kActionsPlainHost[] = "features=0x80024B40 ex=0x80001000 ex2=0x80050C00";

class GuestActions : public GuestConnectTest {
 protected:
  // A test Host that logs the Guest in and serves files until the test ends it.
  void StartHost(pgr_testhost::HostProcess& host, const char* features, const std::string& name) {
    std::string first;
    ASSERT_TRUE(host.Start(pgr::e2e::PasswordLoginScript("ACTHOST", kActionsPassword, features) +
                               "serve files ms=600000\n",
                           &first))
        << first;
    AddTcpProfile(name.c_str(), host.port());
  }
  std::string Entry(const std::string& name) {
    return WriteEntry(name, "127.0.0.1", name.c_str(), u"",
                      std::u16string(kActionsPassword, kActionsPassword + sizeof kActionsPassword - 1));
  }
  // The Host's journal lines holding every one of `parts`.
  static std::vector<std::string> Journal(pgr_testhost::HostProcess& host,
                                          std::initializer_list<std::string> parts) {
    host.WaitFor("NOTE files", 50);  // reads what the Host printed so far
    std::string root;
    for (const std::string& l : host.lines())
      if (l.rfind("NOTE files", 0) == 0) root = pgr::e2e::FilesNoteField(l, "root");
    std::vector<std::string> lines;
    if (root.empty()) return lines;
    std::ifstream in(fs::path(root) / "journal.jsonl");
    for (std::string l; std::getline(in, l);) {
      bool all = true;
      for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
      if (all) lines.push_back(l);
    }
    return lines;
  }
  static std::string HostRoot(pgr_testhost::HostProcess& host) {
    host.WaitFor("NOTE files", 50);
    for (const std::string& l : host.lines())
      if (l.rfind("NOTE files", 0) == 0) return pgr::e2e::FilesNoteField(l, "root");
    return {};
  }
  // Asks the main window for the action as a pane does; true when the connection began.
  bool Ask(const std::string& entry, DWORD kinds, DWORD commandId, ConnectRequest* request,
           bool multiple = false) {
    ConnectRequest* slot = request;
    return frame_->Connect(KxString(), KxString(), KxString(), kinds, commandId, multiple,
                           request != nullptr ? &slot : nullptr, Utf8Text(entry), nullptr, nullptr,
                           false, nullptr);
  }
  // What the frame heard and the rows show, for a failure's message.
  std::string Events() {
    std::string text;
    for (const std::string& e : frame_->events) text += e + "\n";
    for (const std::string& r : RowTexts()) text += "row: " + r + "\n";
    return text;
  }
  bool AllClosed(std::chrono::seconds limit = 60s) {
    return Pump([&] { return frame_->Connections().empty(); }, limit);
  }
  // The status column of every row of the multi-Host window, in order.
  std::vector<std::string> RowTexts() {
    std::vector<std::string> texts;
    CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
    if (status == nullptr || status->GetSafeHwnd() == nullptr) return texts;
    for (int row = 0; row < status->RowCount(); ++row) texts.push_back(status->RowStatusText(row).ToUtf8());
    return texts;
  }
};

TEST_F(GuestActions, AProgramRunsOnTheHostAndTheConnectionEndsWithItsResult) {
  pgr_testhost::HostProcess host;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, kActionsRichHost, "Run TCP"));
  ConnectRequest request;
  request.programPath = u"exit.exe";
  request.parameters = u"0";
  request.runMode = 0;
  ASSERT_TRUE(Ask(Entry("Run TCP"), 32, 0, &request));
  ASSERT_TRUE(Pump([&] {
    return !Journal(host, {"\"kind\":\"program\"", "\"event\":\"start\"", "exit.exe"}).empty();
  })) << host.WaitFor("NOTE files", 5000) << host.Transcript() << Events();
  EXPECT_TRUE(AllClosed()) << host.Transcript();
  const std::vector<std::string> rows = RowTexts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "Success") << "the row tells the result";
}

TEST_F(GuestActions, EachUserCommandReachesTheHostAsItsOwnRequest) {
  struct Case {
    const char* what;
    DWORD commandId;
    int message;  // the Host application's message for it
  } cases[] = {{"log off", 32885, 8}, {"restart", 32886, 9}, {"shut down", 32884, 10},
               {"lock", 32887, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pgr_testhost::HostProcess host;
    const std::string name = std::string("Cmd ") + c.what;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, kActionsRichHost, name));
    ASSERT_TRUE(Ask(Entry(name), 64, c.commandId, nullptr));
    const std::string number = "\"number\":" + std::to_string(c.message) + ",";
    ASSERT_TRUE(Pump([&] { return !Journal(host, {"\"kind\":\"message\"", number}).empty(); }))
        << host.Transcript();
    EXPECT_TRUE(AllClosed()) << host.Transcript();
    // No other user command went.
    for (const Case& other : cases) {
      if (other.message == c.message) continue;
      EXPECT_TRUE(Journal(host, {"\"kind\":\"message\"",
                                 "\"number\":" + std::to_string(other.message) + ","})
                      .empty())
          << other.what;
    }
  }
}

TEST_F(GuestActions, AMessageGoesAsRichTextOnlyToAHostThatTakesIt) {
  const fs::path base = folder_ / "composed";
  const std::string plain = "Back at noon.\r\nThe printer is fixed.";
  const std::string rich = "{\\rtf1\\ansi Back at {\\b noon}.\\par The printer is fixed.}";
  std::ofstream(base.string() + ".TXT", std::ios::binary) << plain;
  std::ofstream(base.string() + ".RTF", std::ios::binary) << rich;
  struct Case {
    const char* what;
    const char* features;
    const char* extension;
    const std::string* text;
  } cases[] = {{"rich text", kActionsRichHost, ".rtf", &rich},
               {"plain text", kActionsPlainHost, ".txt", &plain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pgr_testhost::HostProcess host;
    const std::string name = std::string("Msg ") + c.what;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, c.features, name));
    ConnectRequest request;
    request.messagePath = CString(base.string().c_str());
    ASSERT_TRUE(Ask(Entry(name), 1024, 0, &request));
    ASSERT_TRUE(Pump([&] {
      return !Journal(host, {"\"kind\":\"message\"", "\"number\":15,", "SHOWMSG="}).empty();
    })) << host.Transcript();
    EXPECT_TRUE(AllClosed()) << host.Transcript();
    // The Host's messages folder holds the message as it was written, in its own form.
    const fs::path messages =
        pgr::e2e::FilesHostReal(HostRoot(host), "C:\\ProgramData\\Pelgar\\Messages");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(messages)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension().string(), c.extension);
    std::ifstream in(files[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              *c.text);
  }
}

TEST_F(GuestActions, TheInventoryIsStoredWithItsHistoryAndSelectedInTheInventoryTab) {
  pgr_testhost::HostProcess host;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, kActionsRichHost, "Inv TCP"));
  ASSERT_TRUE(Ask(Entry("Inv TCP"), 2048, 0, nullptr));
  const fs::path folder(frame_->GetInventoryFolder().GetUtf8());
  const fs::path stored = folder / "Inv TCP.xml";
  ASSERT_TRUE(Pump([&] { return fs::exists(stored); })) << host.Transcript();
  EXPECT_TRUE(AllClosed()) << host.Transcript();
  std::ifstream in(stored, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The Host's own summary (its computer name, attribute 7) under the stored generation.
  EXPECT_NE(text.find("<3 7=\"TESTHOST\""), std::string::npos) << text.substr(0, 300);
  // One dated copy in the Host's history folder.
  const fs::path history = folder / "_Inv TCP.HIS";
  ASSERT_TRUE(fs::is_directory(history));
  EXPECT_EQ(std::distance(fs::directory_iterator(history), fs::directory_iterator()), 1);
  // The Inventory tab shows it, selected.
  TNavigationBarTabView* tab = frame_->InventoryTab();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(frame_->GetActiveTabView(), tab);
  const auto* selected =
      reinterpret_cast<const CInventoryTreeItem*>(tab->deviceBar.GetSelectedData(tab->inventorySection));
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(std::string(selected->name.GetUtf8()), "Inv TCP");
}

// Six Hosts, one run each: five rows run at once, the sixth is scheduled and starts when a
// row ends; all six programs run and every connection closes.
TEST_F(GuestActions, SixHostsRunFiveAtOnceAndTheSixthWhenARowEnds) {
  constexpr int kCount = 6;
  std::vector<std::unique_ptr<pgr_testhost::HostProcess>> hosts;
  for (int i = 0; i < kCount; ++i) {
    hosts.push_back(std::make_unique<pgr_testhost::HostProcess>());
    ASSERT_NO_FATAL_FAILURE(StartHost(*hosts.back(), kActionsRichHost, "Six " + std::to_string(i + 1)));
  }
  for (int i = 0; i < kCount; ++i) {
    ConnectRequest request;
    request.programPath = u"exit.exe";
    request.parameters = u"0";
    ASSERT_TRUE(Ask(Entry("Six " + std::to_string(i + 1)), 32, 0, &request, true)) << i;
  }
  ASSERT_EQ(frame_->Connections().size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(frame_->Connections()[5]->IsQueued()) << "the sixth waits";
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(frame_->Connections()[static_cast<std::size_t>(i)]->IsQueued()) << i;
  ASSERT_EQ(RowTexts().size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(frame_->MultiConnectionStatus()->RowAt(5)->text.ToUtf8(), "Scheduled ...");
  EXPECT_EQ(frame_->MultiConnectionStatus()->CountPending(), 5);

  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(Pump([&] {
      return !Journal(*hosts[static_cast<std::size_t>(i)], {"\"kind\":\"program\"", "\"event\":\"start\""}).empty();
    }, 90s)) << "Host " << i + 1 << "\n" << hosts[static_cast<std::size_t>(i)]->Transcript();
  }
  EXPECT_TRUE(AllClosed(90s));
  for (const std::string& row : RowTexts()) EXPECT_EQ(row, "Success");
}

TEST_F(GuestActions, CancelDropsTheScheduledRowsAndTheRunningOnesFinish) {
  constexpr int kCount = 6;
  std::vector<std::unique_ptr<pgr_testhost::HostProcess>> hosts;
  for (int i = 0; i < kCount; ++i) {
    hosts.push_back(std::make_unique<pgr_testhost::HostProcess>());
    ASSERT_NO_FATAL_FAILURE(StartHost(*hosts.back(), kActionsRichHost, "Cancel " + std::to_string(i + 1)));
  }
  for (int i = 0; i < kCount; ++i) {
    ConnectRequest request;
    request.programPath = u"exit.exe";
    request.parameters = u"0";
    ASSERT_TRUE(Ask(Entry("Cancel " + std::to_string(i + 1)), 32, 0, &request, true)) << i;
  }
  CDlgStatusMultiConnection* status = frame_->MultiConnectionStatus();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(frame_->Connections()[5]->IsQueued());
  ::SendMessageW(status->GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Pump([&] { return frame_->MultiConnectionStatus() == nullptr; }));
  EXPECT_EQ(frame_->Connections().size(), 5u) << "the scheduled one went";
  EXPECT_TRUE(AllClosed(90s)) << "the five under way end on their own";
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(Journal(*hosts[static_cast<std::size_t>(i)], {"\"kind\":\"program\"", "\"event\":\"start\""}).empty())
        << "Host " << i + 1;
  }
  EXPECT_TRUE(Journal(*hosts[5], {"\"kind\":\"program\""}).empty()) << "the sixth never ran";
}

}  // namespace
}  // namespace guest_connect
