// Host command scripts against a recording stand-in of the file transfer engine's script
// sessions: the lines each request sends, the step-by-step state machine with its waits
// and failures, the checks that keep arguments from changing a script line, and the end
// events with the inventory hand-over.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_scripts.h"
#include "products/control/driver/tests/recording_script_engine.h"
#include "products/control/tests/raised_lines.h"

namespace {

using namespace QRavix;
using QRavix::X::HostScriptServices;
using QRavix::X::Networker;
using QRavix::X::ScriptHostFacts;
using pgr::test::RecordingEngine;
using pgr::test::kBusy;
namespace st = QRavix::X::kx_status;

std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control_.CreateTaskWindow());
    dir_ = std::filesystem::temp_directory_path() /
           ("scripts-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    engine_.folder = U(dir_.string() + "/");
    engine_.facts.session = true;
    engine_.facts.privileges = ~0;
    engine_.facts.canInventory = true;
    engine_.facts.peerType = 0x07;
    const BYTE address[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    std::memcpy(engine_.facts.peerAddress, address, 6);
    engine_.facts.encryption = 300;
    engine_.now.tm_year = 126;
    engine_.now.tm_mon = 11;
    engine_.now.tm_mday = 17;
    engine_.now.tm_hour = 9;
    engine_.now.tm_min = 5;
    engine_.now.tm_sec = 7;
    N().SetScriptServices(&engine_);
    N().SetSessionStatus(st::kRcRunning);
    Pump();
    control_.ClearRaised();
  }
  void TearDown() override {
    control_.DestroyTaskWindow();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Networker& N() { return control_.GetNetworker(); }
  void Pump() {
    for (int round = 0; round < 5; ++round) pgr::ui::PumpMessages();
  }
  // Polls until the script is done (bounded).
  void RunToEnd() {
    for (int i = 0; i < 200 && N().m_pScriptPoll->context->state != X::script_state::kDone; ++i)
      N().PollScript();
    ASSERT_EQ(N().m_pScriptPoll->context->state, X::script_state::kDone);
  }
  std::vector<std::string> Raised() {
    Pump();
    return pgr::test::TakeScriptEvents(control_);
  }
  std::string Dir() const { return dir_.string() + "/"; }

  CQRavixCtrl control_;
  RecordingEngine engine_;
  std::filesystem::path dir_;
};

// The frame every script shares around its command lines.
std::vector<std::string> Framed(std::vector<std::string> commands) {
  std::vector<std::string> out = {"SET OverwriteExisting=yes", "SET Encryption1=300",
                                  "CALL 0qtl07A1B2C3D4E5F6"};
  out.insert(out.end(), commands.begin(), commands.end());
  out.push_back("CALLEND");
  out.push_back("SCRIPTEND");
  return out;
}

TEST_F(Scripts, EachRequestSendsItsCommandLinesInsideTheCallFrame) {
  struct Case {
    const char* name;
    std::function<DWORD(Networker&)> request;
    std::vector<std::string> commands;
  };
  const std::string inv = Dir() + "inventory";
  const std::vector<Case> cases = {
      {"logoff", [](Networker& n) { return n.n_thread_ScriptExecuteCommand(0); }, {"LOGOFF"}},
      {"restart", [](Networker& n) { return n.n_thread_ScriptExecuteCommand(1); }, {"RESTART"}},
      {"power off", [](Networker& n) { return n.n_thread_ScriptExecuteCommand(2); },
       {"POWEROFF"}},
      {"lock", [](Networker& n) { return n.n_thread_ScriptExecuteCommand(3); },
       {"LOCKWORKSTATION"}},
      {"run", [](Networker& n) { return n.n_thread_ScriptRunProgram(u"C:\\x.exe", u"-a", 0); },
       {"run \"C:\\x.exe -a\""}},
      // Quotes in the parameters are how Windows command lines quote arguments: kept.
      {"run maximized",
       [](Networker& n) { return n.n_thread_ScriptRunProgram(u"notepad", u"\"a b.txt\"", 1); },
       {"run \"notepad \"a b.txt\"\" /RunMode=MAXIMIZED"}},
      {"run minimized", [](Networker& n) { return n.n_thread_ScriptRunProgram(u"p", u"", 2); },
       {"run \"p \" /RunMode=MINIMIZED"}},
      {"run hidden", [](Networker& n) { return n.n_thread_ScriptRunProgram(u"p", u"q", 3); },
       {"run \"p q\" /RunMode=HIDDEN"}},
      {"to Host",
       [](Networker& n) { return n.n_thread_ScriptTransferFile(u"/tmp/a b", u"C:\\b", true, 9); },
       {"COPY \"/tmp/a b\" \"C:\\b\" /COPY=G_H /OverwriteReadOnly"}},
      {"from Host",
       [](Networker& n) { return n.n_thread_ScriptTransferFile(u"C:\\b", u"/tmp/c", false, 9); },
       {"COPY \"C:\\b\" \"/tmp/c\" /COPY=H_G /OverwriteReadOnly"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.request(N()), 0u);
    EXPECT_NE(N().CurrentScript(), 0);
    RunToEnd();
    EXPECT_EQ(engine_.Commands(), Framed(c.commands));
    EXPECT_EQ(engine_.opened.back(), "SCRIPT 64");
    EXPECT_EQ(engine_.lastRecord.encryption, 300u);
    EXPECT_EQ(engine_.lastRecord.window, nullptr);
    N().OnScriptNotify(1001, 0, 0, 0);
    EXPECT_EQ(N().CurrentScript(), 0);
  }

  // The inventory: the Host writes it, then it is copied here under the next number.
  ASSERT_EQ(N().n_thread_GetInventory(0), 0u);
  RunToEnd();
  const std::vector<std::string> commands = engine_.Commands();
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[3], "USERCMD \"GET_INVENTORY=SI_ONE_STEP\"");
  EXPECT_EQ(commands[4].rfind("COPY \"%TEMP%\\SI_OUT.XML\" \"" + inv, 0), 0u) << commands[4];
  EXPECT_NE(commands[4].find(".xml\" /COPY=H_G"), std::string::npos) << commands[4];
}

TEST_F(Scripts, AFileCopyCarriesItsInstanceAndANewTransferId) {
  ASSERT_EQ(N().n_thread_ScriptTransferFile(u"a", u"b", true, 42), 0u);
  // Read out by value: the record is packed, and its lParam sits off its natural alignment.
  const std::intptr_t instance = engine_.lastRecord.lParam;
  EXPECT_EQ(instance, 42);
  const std::uint32_t first = engine_.lastRecord.transferId;
  EXPECT_EQ(engine_.transfers.back(), "register " + std::to_string(first) + " 42");
  N().OnScriptNotify(1001, 0, 0, 42);
  ASSERT_EQ(N().n_thread_ScriptTransferFile(u"a", u"b", true, 43), 0u);
  EXPECT_EQ(engine_.lastRecord.transferId, first + 1);
}

TEST_F(Scripts, EveryPollWaitsWhileTheScriptSessionIsBusy) {
  engine_.busyPolls = 2;
  engine_.busyLeft = 2;
  ASSERT_EQ(N().n_thread_ScriptExecuteCommand(3), 0u);
  // The handler's own run stops at the first busy poll.
  EXPECT_EQ(engine_.lines, std::vector<std::string>{"GET STATUS"});
  EXPECT_EQ(N().m_pScriptPoll->context->state, 1);
  // Each step that sent a line waits for the next tick; busy polls only repeat.
  std::vector<std::size_t> growth;
  for (int tick = 0; tick < 60 && N().m_pScriptPoll->context->state != X::script_state::kDone;
       ++tick) {
    const std::size_t before = engine_.lines.size();
    N().PollScript();
    growth.push_back(engine_.lines.size() - before);
  }
  EXPECT_EQ(N().m_pScriptPoll->context->state, X::script_state::kDone);
  for (std::size_t g : growth) EXPECT_LE(g, 2u);
  EXPECT_EQ(engine_.Commands(), Framed({"LOCKWORKSTATION"}));
}

TEST_F(Scripts, AFailingStepHangsUpOrEndsWithItsStatusAndDetail) {
  struct Case {
    const char* name;
    std::map<std::string, std::uint32_t> refuse;
    std::deque<std::uint32_t> polls;  // answers of the polls after each step, in order
    std::uint16_t held;
    std::vector<std::string> commands;
    std::uint16_t status, detail;
    std::string trace;
  };
  const std::vector<std::string> setOnly = {"SET OverwriteExisting=yes", "SCRIPTEND"};
  const std::vector<Case> cases = {
      {"set refused", {{"SET Over", 5}}, {}, 0, setOnly, 0, 0, "QfmScriptExecute Set= 0x5"},
      {"call refused", {{"CALL", 0x32}}, {}, 0,
       {"SET OverwriteExisting=yes", "SET Encryption1=300", "CALL 0qtl07A1B2C3D4E5F6",
        "SCRIPTEND"}, 0, 0, "QfmScriptExecute Call = 0x32"},
      {"call failed", {}, {0, 0, 0, 0x35}, 0,
       {"SET OverwriteExisting=yes", "SET Encryption1=300", "CALL 0qtl07A1B2C3D4E5F6",
        "SCRIPTEND"}, 0, 0x35, "QfmScriptExecute Call failed= 0x35"},
      {"command refused", {{"POWEROFF", 7}}, {}, 0,
       {"SET OverwriteExisting=yes", "SET Encryption1=300", "CALL 0qtl07A1B2C3D4E5F6",
        "POWEROFF", "CALLEND", "SCRIPTEND"}, 0, 0, "QfmScriptExecute Command= 0x7"},
      // The Host's own code of a failing command is what the session holds.
      {"command failed on the Host", {}, {0, 0, 0, 0, 0x50}, 0x1234, Framed({"POWEROFF"}),
       0x50, 0x1234, ""},
      {"hang-up refused", {{"CALLEND", 9}}, {}, 0,
       {"SET OverwriteExisting=yes", "SET Encryption1=300", "CALL 0qtl07A1B2C3D4E5F6",
        "POWEROFF", "CALLEND", "SCRIPTEND"}, 0, 0, "QfmScriptExecute Hangup= 0x9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.refuse = c.refuse;
    engine_.statusAnswers = c.polls;
    engine_.heldCode = c.held;
    const std::size_t traces = control_.Traces().size();
    ASSERT_EQ(N().n_thread_ScriptExecuteCommand(2), 0u);
    RunToEnd();
    EXPECT_EQ(engine_.Commands(), c.commands);
    EXPECT_EQ(N().m_pScriptPoll->context->status, c.status);
    EXPECT_EQ(N().m_pScriptPoll->context->detail, c.detail);
    if (!c.trace.empty()) {
      const auto all = control_.Traces();
      bool found = false;
      for (std::size_t i = traces; i < all.size(); ++i) found = found || all[i].find(c.trace) != std::string::npos;
      EXPECT_TRUE(found) << c.trace;
    }
    N().OnScriptNotify(1001, 0, 0, 0);
  }
}

TEST_F(Scripts, SecondCommandFollowsOnlyWhenTheFirstSucceeded) {
  engine_.statusAnswers = {0, 0, 0, 0, 0x51};
  engine_.heldCode = 77;
  ASSERT_EQ(N().n_thread_GetInventory(0), 0u);
  RunToEnd();
  const auto commands = engine_.Commands();
  ASSERT_EQ(commands.size(), 6u);  // no COPY after the failed USERCMD
  EXPECT_EQ(commands[3], "USERCMD \"GET_INVENTORY=SI_ONE_STEP\"");
  EXPECT_EQ(commands[4], "CALLEND");
  EXPECT_EQ(N().m_pScriptPoll->context->status, 0x51);
  EXPECT_EQ(N().m_pScriptPoll->context->detail, 77);
}

TEST_F(Scripts, RefusalsAndArgumentChecks) {
  struct Case {
    const char* name;
    std::function<void(RecordingEngine&, Networker&)> arrange;
    std::function<DWORD(Networker&)> request;
    DWORD expected;
  };
  auto noop = [](RecordingEngine&, Networker&) {};
  auto exec = [](LONG c) { return [c](Networker& n) { return n.n_thread_ScriptExecuteCommand(c); }; };
  auto run = [](std::u16string p, std::u16string q, LONG m) {
    return [=](Networker& n) { return n.n_thread_ScriptRunProgram(p, q, m); };
  };
  auto copy = [](std::u16string a, std::u16string b) {
    return [=](Networker& n) { return n.n_thread_ScriptTransferFile(a, b, true, 0); };
  };
  const std::u16string longest(511, u'a');
  const std::vector<Case> cases = {
      {"idle", [](RecordingEngine&, Networker& n) { n.SetSessionStatus(st::kIdle); }, exec(0),
       QGA_ERR_NO_SESSION},
      {"no session object", [](RecordingEngine& e, Networker&) { e.facts.session = false; },
       exec(0), QGA_ERR_NO_SESSION},
      {"no command permission",
       [](RecordingEngine& e, Networker&) { e.facts.privileges = ~AccessPrivilege_ExecuteCommand; },
       exec(0), QGA_ERR_NOT_AVAILABLE},
      {"no RTF permission",
       [](RecordingEngine& e, Networker&) {
         e.facts.privileges = ~AccessPrivilege_SendHostMessageRTF;
       },
       [](Networker& n) { return n.n_thread_ScriptSendMessage(u"{\\rtf1}", true); },
       QGA_ERR_NOT_AVAILABLE},
      {"no inventory", [](RecordingEngine& e, Networker&) { e.facts.canInventory = false; },
       [](Networker& n) { return n.n_thread_GetInventory(0); }, QGA_ERR_NOT_AVAILABLE},
      {"command 4", noop, exec(4), QGA_ERR_INVALID_PARAMETER},
      {"command -1", noop, exec(-1), QGA_ERR_INVALID_PARAMETER},
      {"mode 4", noop, run(u"p", u"", 4), QGA_ERR_INVALID_PARAMETER},
      {"line feed in parameters", noop, run(u"p", u"a\nSCRIPTEND", 0), QGA_ERR_INVALID_PARAMETER},
      {"carriage return in path", noop, run(u"p\r", u"", 0), QGA_ERR_INVALID_PARAMETER},
      {"tab in path", noop, copy(u"a\tb", u"c"), QGA_ERR_INVALID_PARAMETER},
      {"quote in path", noop, run(u"a\" && x \"", u"", 0), QGA_ERR_INVALID_PARAMETER},
      {"quote in copy target", noop, copy(u"a", u"b\" /COPY=H_G \"c"), QGA_ERR_INVALID_PARAMETER},
      {"511 bytes", noop, copy(longest, u"b"), 0},
      {"512 bytes", noop, copy(longest + u"a", u"b"), QGA_ERR_INVALID_PARAMETER},
      {"two-byte character at the limit", noop, copy(std::u16string(510, u'a') + u"\u00e9", u"b"),
       0},
      {"character the code page lacks", noop, copy(u"\u4e2d", u"b"), QGA_ERR_INVALID_PARAMETER},
      {"empty path", noop, copy(u"", u"b"), QGA_ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEngine fresh = engine_;
    c.arrange(engine_, N());
    const std::size_t opened = engine_.opened.size();
    const DWORD result = c.request(N());
    EXPECT_EQ(result, c.expected);
    if (result != 0) {
      EXPECT_EQ(engine_.opened.size(), opened) << "a refused request opened a script";
    }
    if (result == 0) N().OnScriptNotify(1001, 0, 0, 0);
    engine_.facts = fresh.facts;
    N().SetSessionStatus(st::kRcRunning);
  }
  Pump();
}

TEST_F(Scripts, OneScriptAtATime) {
  ASSERT_EQ(N().n_thread_GetInventory(0), 0u);
  EXPECT_EQ(N().n_thread_ScriptExecuteCommand(0), QGA_ERR_INVALID_STATUS);
  EXPECT_EQ(N().n_thread_ScriptRunProgram(u"p", u"", 0), QGA_ERR_INVALID_STATUS);
  EXPECT_EQ(N().n_thread_ScriptSendMessage(u"m", false), QGA_ERR_INVALID_STATUS);
  EXPECT_EQ(N().n_thread_GetInventory(0), QGA_ERR_INVALID_STATUS);
  EXPECT_EQ(N().n_thread_ScriptTransferFile(u"a", u"b", true, 0), QGA_ERR_NO_SESSION);
  // A progress report does not end it; the engine's end does.
  N().OnScriptProgress(2, 0, 0);
  EXPECT_NE(N().CurrentScript(), 0);
  N().OnScriptProgress(36, 0, 0);
  EXPECT_EQ(N().CurrentScript(), 0);
  EXPECT_EQ(N().n_thread_ScriptExecuteCommand(0), 0u);
}

TEST_F(Scripts, AScriptSessionThatDoesNotOpenFailsTheRequest) {
  engine_.refuseOpen = true;
  EXPECT_EQ(N().n_thread_ScriptTransferFile(u"a", u"b", true, 5), QGA_ERROR);
  EXPECT_EQ(N().CurrentScript(), 0);
  ASSERT_EQ(engine_.transfers.size(), 2u);
  EXPECT_EQ(engine_.transfers[1].rfind("forget ", 0), 0u);
  EXPECT_TRUE(engine_.lines.empty());
}

TEST_F(Scripts, EndEventsCarryTheRecordedResult) {
  ASSERT_EQ(N().n_thread_ScriptTransferFile(u"a", u"b", false, 31), 0u);
  N().OnScriptNotify(8, 0, 99, 31);    // a = 0 records nothing
  N().OnScriptNotify(21, 14, 3, 31);   // the failure
  N().OnScriptNotify(1001, 0, 0, 31);
  N().OnScriptNotify(1001, 0, 0, 31);  // nothing in progress any more
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnScriptOperationResult 14 3 31"});

  ASSERT_EQ(N().n_thread_ScriptExecuteCommand(0), 0u);
  N().OnScriptNotify(10, 5, 6, 0);
  N().OnScriptNotify(1000, 0, 0, 0);  // a new run of the script starts clean
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnScriptOperationResult 0 0 0"});

  // The connection ends under a running script.
  ASSERT_EQ(N().n_thread_ScriptExecuteCommand(0), 0u);
  N().EndScriptAtConnectionEnd();
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnScriptOperationResult 81 10 0"});
  EXPECT_EQ(N().CurrentScript(), 0);
}

TEST_F(Scripts, InventoryArrivesAsFileOrAsText) {
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  auto lastCopyTarget = [this] {
    const auto commands = engine_.Commands();
    const std::string& copy = commands.at(4);
    const std::size_t start = copy.find("\" \"") + 3;
    return copy.substr(start, copy.find('"', start) - start);
  };

  // As a file (flags bit 0 clear), with progress on the way.
  ASSERT_EQ(N().n_thread_GetInventory(0x10), 0u);
  RunToEnd();
  const std::string fileTarget = lastCopyTarget();
  N().OnScriptProgress(3, 0, 1000);
  N().OnScriptProgress(6, 0, 400);
  N().OnScriptProgress(2, 0, 0);
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), (std::vector<std::string>{"OnInventoryProgress 600 1000",
                                                "OnInventoryProgress 600 1000",
                                                "OnInventoryFile 0 '" + fileTarget + "'"}));

  // As text: read, the file removed.
  ASSERT_EQ(N().n_thread_GetInventory(1), 0u);
  RunToEnd();
  const std::string textTarget = lastCopyTarget();
  EXPECT_NE(textTarget, fileTarget);
  write(textTarget, "<Inventory>\r\n<Item a=\"1\"/></Inventory>");
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{
                          "OnInventoryData 0 '<Inventory>\r\n<Item a=\"1\"/></Inventory>'"});
  EXPECT_FALSE(std::filesystem::exists(textTarget));

  // A failed script gives no text.
  ASSERT_EQ(N().n_thread_GetInventory(1), 0u);
  N().OnScriptNotify(22, 5, 0, 0);
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnInventoryData 5 ''"});

  // A file above the reading limit is not read, and kept.
  ASSERT_EQ(N().n_thread_GetInventory(1), 0u);
  RunToEnd();
  const std::string bigTarget = lastCopyTarget();
  write(bigTarget, "x");
  std::filesystem::resize_file(bigTarget, X::kInventoryReadLimit + 1);
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnInventoryData 1 ''"});
  EXPECT_TRUE(std::filesystem::exists(bigTarget));

  // The console's own request: its fixed file.
  ASSERT_EQ(N().n_thread_GetInventoryForConsole(), 0u);
  N().OnScriptNotify(1001, 0, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnInventoryFile 0 '" + Dir() + "inventoryUI.xml'"});
}

TEST_F(Scripts, MessagesGoThroughOneLocalFileToTimeStampedHostFiles) {
  engine_.guestName = "desk/1:a*b?\"c\"<d>|e\x01";
  ASSERT_EQ(N().n_thread_ScriptSendMessage(u"Hello\r\nWorld \u00e9", false), 0u);
  RunToEnd();
  const auto first = engine_.Commands();
  N().OnScriptNotify(1001, 0, 0, 0);
  engine_.now.tm_sec = 8;
  ASSERT_EQ(N().n_thread_ScriptSendMessage(u"second", false), 0u);
  RunToEnd();
  const auto second = engine_.Commands();
  N().OnScriptNotify(1001, 0, 0, 0);

  const std::string host1 = "%RootConfig%Messages\\2026-12-17,09-05-07;desk_1_a_b__c__d__e_.txt";
  const std::string host2 = "%RootConfig%Messages\\2026-12-17,09-05-08;desk_1_a_b__c__d__e_.txt";
  ASSERT_EQ(first.size(), 7u);
  ASSERT_EQ(second.size(), 7u);
  const std::string copyStart = "COPY \"" + Dir() + "message";
  EXPECT_EQ(first[3].rfind(copyStart, 0), 0u) << first[3];
  EXPECT_NE(first[3].find(".txt\" \"" + host1 + "\" /COPY=G_H"), std::string::npos) << first[3];
  EXPECT_EQ(first[4], "USERCMD \"SHOWMSG=" + host1 + "\"");
  EXPECT_EQ(second[4], "USERCMD \"SHOWMSG=" + host2 + "\"");
  // The same local file, overwritten.
  EXPECT_EQ(first[3].substr(0, first[3].find("\" \"")), second[3].substr(0, second[3].find("\" \"")));
  const std::string local = first[3].substr(6, first[3].find("\" \"") - 6);
  std::ifstream in(local, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "second");

  // Rich text goes to its own name; its line breaks stay in the file.
  ASSERT_EQ(N().n_thread_ScriptSendMessage(u"{\\rtf1\r\nx}", true), 0u);
  RunToEnd();
  const auto rtf = engine_.Commands();
  EXPECT_NE(rtf[3].find(".rtf\" \""), std::string::npos) << rtf[3];
  EXPECT_NE(rtf[4].find(".rtf\""), std::string::npos) << rtf[4];
  N().OnScriptNotify(1001, 0, 0, 0);
}

TEST(ScriptTexts, CallLineAndFileNamePart) {
  const BYTE address[6] = {0x00, 0x0f, 0x10, 0xab, 0xcd, 0xff};
  EXPECT_EQ(X::ScriptCallLine(0xa2, address), "CALL 0qtlA2000F10ABCDFF");
  EXPECT_EQ(X::ScriptFileNamePart("ok name-1.2"), "ok name-1.2");
  EXPECT_EQ(X::ScriptFileNamePart("\\/:*?\"<>|\t\x7f"), "___________");
}

}  // namespace
