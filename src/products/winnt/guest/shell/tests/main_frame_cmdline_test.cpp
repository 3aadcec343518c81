// The program's main frame told what to connect to: by its own command line, by a later
// instance's hand-over and by links, with the stand-in engine control; the connect calls
// the queue turns into, the boxes the operator sees, the quick-connect profile choice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"

namespace {

namespace fs = std::filesystem;
using pgr::ui::testing::ModalAnswerer;

std::string CmdNarrow(const KxString& text) { return text.GetUtf8() != nullptr ? text.GetUtf8() : ""; }

struct SeenCall {
  std::string address, profile, entry, script;
  DWORD kinds = 0;
  LONG scriptMode = -1;
  friend bool operator==(const SeenCall&, const SeenCall&) = default;
};

std::ostream& operator<<(std::ostream& out, const SeenCall& c) {
  return out << "{" << c.address << "|" << c.profile << "|" << c.entry << "|" << c.script << "|0x"
             << std::hex << c.kinds << std::dec << "|" << c.scriptMode << "}";
}

class MainFrameCommandLine : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    CMainFrame::SetStartConnectHookForTesting([this](const CMainFrame::StartConnectCall& call) {
      SeenCall seen{CmdNarrow(call.address), CmdNarrow(call.profileName), CmdNarrow(call.entryFile),
                    "", call.kinds, -1};
      if (call.request != nullptr) {
        seen.script = pgr::sys::Utf16ToUtf8String(call.request->scriptPath.GetString());
        seen.scriptMode = call.request->scriptMode;
      }
      calls_.push_back(seen);
    });
    StartFrameOnFrozenClock();
    defaults_ = CMainFrame::GetConnectionPropertiesPath(true);
  }
  void TearDown() override {
    CMainFrame::SetStartConnectHookForTesting(nullptr);
    ProgramFrameTest::TearDown();
  }

  // A later instance's block, sent as that instance sends it.
  LRESULT HandOver(const std::vector<std::u16string>& arguments, ULONG_PTR dataId = 0) {
    auto block = std::make_unique<GuestHandOverBlock>();
    CopyArgumentsToBlock(arguments, block->arguments, nullptr);
    COPYDATASTRUCT copy{dataId, static_cast<DWORD>(sizeof(GuestHandOverBlock)), block.get()};
    return ::SendMessageW(frame_->GetSafeHwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }

  // The hosted-service profiles of the configuration, none of them on the placeholder
  // domain, and these added.
  void SetHostedProfiles(const std::vector<std::pair<std::string, std::string>>& nameAndDomain) {
    KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
    ASSERT_NE(config, nullptr);
    for (std::uint32_t i = 0; i < config->GetProfileCount(); ++i) {
      KxXmlTagInstance* profile = config->GetProfileAt(i);
      if (profile->GetTagId() == kKxGuestTagWebConnect) {
        KxXmlSetTextCreate(profile, kKxGuestWcDomain, KxString(("preset" + std::to_string(i)).c_str(), true));
      }
    }
    for (const auto& [name, domain] : nameAndDomain) {
      KxXmlTagInstance* profile = KxGuestAddProfile(config, KxString(name.c_str(), true), kKxGuestTagWebConnect);
      ASSERT_NE(profile, nullptr);
      KxXmlSetTextCreate(profile, kKxGuestWcDomain, KxString(domain.c_str(), true));
    }
  }

  std::string DomainOf(const char* profileName) {
    KxXmlTagInstance* profile = KxGuestFindProfileByName(frame_->GetGuestConfig(), KxString(profileName, true));
    if (profile == nullptr) return "(none)";
    const KxXmlAttributeString* attribute = profile->FindStringAttribute(kKxGuestWcDomain);
    return attribute != nullptr && attribute->GetText() != nullptr ? CmdNarrow(*attribute->GetText()) : "";
  }

  std::vector<SeenCall> calls_;
  std::string defaults_;
};

TEST_F(MainFrameCommandLine, AHandOverConnectsWhatItNamesInItsOrder) {
  ASSERT_FALSE(defaults_.empty());
  EXPECT_EQ(HandOver({u"/A:first", u"/SF"}), 0);
  EXPECT_EQ(HandOver({u"zovodudozud://direct/%20/A:second%20/SM"}), 0);
  EXPECT_EQ(HandOver({u"zovodudozud://invitation/inv-1/SC"}), 0);
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"first", "TCP/IP (TCP)", defaults_, "", 2, -1},
                                           {"second", "TCP/IP (TCP)", defaults_, "", 0x8000, -1},
                                           {"inv-1", "Nimbara", defaults_, "", 4, -1}}));
  EXPECT_EQ(frame_->QueuedStartRequests(), 0u);
}

// A frame whose start-up has not come to its end: the test's own, not the fixture's.
class MainFrameCommandLineEarly : public MainFrameCommandLine {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    CMainFrame::SetStartConnectHookForTesting([this](const CMainFrame::StartConnectCall& call) {
      calls_.push_back({CmdNarrow(call.address), CmdNarrow(call.profileName), "", "", call.kinds, -1});
    });
  }
};

TEST_F(MainFrameCommandLineEarly, AHandOverBeforeStartUpEndsWaitsForIt) {
  pgr::sys::SetTickForTest(1000);
  frame_ = new CMainFrame;
  ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
  HandOver({u"/A:early", u"/SC"});
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(frame_->QueuedStartRequests(), 1u);
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::sys::AdvanceTickForTest(CMainFrame::kStartupWaitPeriod);
    pgr::ui::PumpMessages();
    return frame_->IsStartupComplete();
  }));
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"early", "TCP/IP (TCP)", "", "", 4, -1}}));
}

TEST_F(MainFrameCommandLine, AHandOverOfAnotherDataIdOrTooShortIsIgnored) {
  EXPECT_EQ(HandOver({u"/A:host"}, 1), 0);
  GuestHandOverBlock block;
  CopyArgumentsToBlock({u"/A:host"}, block.arguments, nullptr);
  COPYDATASTRUCT copy{0, 6, &block};
  EXPECT_EQ(::SendMessageW(frame_->GetSafeHwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 0);
  COPYDATASTRUCT none{0, 0, nullptr};
  ::SendMessageW(frame_->GetSafeHwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&none));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(MainFrameCommandLine, EntryFilesScriptsAndPatternsBecomeOneCallPerFile) {
  const fs::path folder = shared_ / "pb";
  fs::create_directories(folder);
  for (const char* name : {"one.rzp", "two.rzp", "note.txt"}) std::ofstream(folder / name) << "x";
  const std::string f = folder.string() + "/";
  const struct {
    std::vector<std::u16string> arguments;
    std::vector<SeenCall> calls;
  } cases[] = {
      {{u"/P:" + pgr::sys::Utf8ToUtf16String(f) + u"*.rzp", u"/RS:/s/run.rzs"},
       {{"", "TCP/IP (TCP)", f + "one.rzp", "/s/run.rzs", 16, 2},
        {"", "TCP/IP (TCP)", f + "two.rzp", "/s/run.rzs", 16, 2}}},
      {{u"/P:" + pgr::sys::Utf8ToUtf16String(f) + u"*.none"}, {}},
      {{u"/P:" + pgr::sys::Utf8ToUtf16String(f) + u"one.rzp", u"/ED"},
       {{"", "TCP/IP (TCP)", f + "one.rzp", "", 0x80000, -1}}},
      // A script switch without its file, or replaced by a later session switch, runs none.
      {{u"/A:h", u"/RS:"}, {{"h", "TCP/IP (TCP)", defaults_, "", 16, -1}}},
      {{u"/A:h", u"/RS:/s/x.rzs", u"/SR"}, {{"h", "TCP/IP (TCP)", defaults_, "/s/x.rzs", 1, -1}}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    HandOver(c.arguments);
    std::vector<SeenCall> expected = c.calls;
    // The request carries the script only when the kinds ask to run it.
    for (SeenCall& call : expected) {
      if (call.scriptMode == -1) call.script.clear();
    }
    EXPECT_EQ(calls_, expected) << pgr::sys::Utf16ToUtf8String(c.arguments[0]);
  }
}

TEST_F(MainFrameCommandLine, AWindowClosedDuringAConnectStartsNothingMore) {
  const fs::path folder = shared_ / "many";
  fs::create_directories(folder);
  for (const char* name : {"a.rzp", "b.rzp", "c.rzp"}) std::ofstream(folder / name) << "x";
  // The operator exits while the first connect runs (as in one of its message boxes).
  CMainFrame::SetStartConnectHookForTesting([this](const CMainFrame::StartConnectCall& call) {
    calls_.push_back({"", "", CmdNarrow(call.entryFile), "", call.kinds, -1});
    frame_->SendMessage(WM_COMMAND, 57665, 0);
  });
  HandOver({u"/P:" + pgr::sys::Utf8ToUtf16String(folder.string()) + u"/*.rzp"});
  HandOver({u"/A:later"});
  ASSERT_TRUE(frame_->IsClosing());
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"", "", (folder / "a.rzp").string(), "", 0, -1}}));
}

TEST_F(MainFrameCommandLine, AnUnknownArgumentIsShownThenTheHelp) {
  ModalAnswerer answers;
  answers.ExpectMessageBoxText(u"XY", pgr::ui::testing::ClickResult(IDOK));
  answers.ExpectMessageBoxText(u"", pgr::ui::testing::ClickResult(IDOK));
  answers.ExpectMessageBox(20014, MB_OK, pgr::ui::testing::ClickResult(IDOK),
                           pgr::ui::testing::Times::kAnyNumber);
  // The link's empty argument counts as unknown; its request still goes.
  HandOver({u"-XY", u"/A:a"});
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"a", "TCP/IP (TCP)", defaults_, "", 0, -1}}));
  calls_.clear();
  HandOver({u"zovodudozud://direct/%20/A:b%20%20/SR"});
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"b", "TCP/IP (TCP)", defaults_, "", 1, -1}}));
}

TEST_F(MainFrameCommandLine, HelpIsShownForTheQuestionMarkAndNamesTheRegisteredScheme) {
  ModalAnswerer answers;
  answers.ExpectMessageBox(20014, MB_OK, [](HWND box) {
    const std::u16string text = pgr::ui::MessageBoxText(box);
    EXPECT_NE(text.find(u"    zovodudozud://quickconnect/[domain_name]/[host_name]/[session_type]\r\n"),
              std::u16string::npos);
    EXPECT_NE(text.find(u"    PgrGuest zovodudozud://quickconnect/MyDomain/SERVER_1/SR\r\n"),
              std::u16string::npos);
    // Every link it shows is of the scheme the desktop hands the program.
    const auto count = [&](std::u16string_view what) {
      int n = 0;
      for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(u"://"), 3);
    EXPECT_EQ(count(u"zovodudozud://"), 3);
    pgr::ui::testing::ClickResult(IDOK)(box);
  });
  HandOver({u"/?"});
  EXPECT_TRUE(calls_.empty());
}

TEST_F(MainFrameCommandLine, AQuickConnectLinkTakesItsDomainsProfileOrAdoptsAPlaceholder) {
  SetHostedProfiles({{"Acme", "acme.example"}, {"Spare", "MYDOMAIN"}});
  HandOver({u"zovodudozud://quickconnect/ACME.example/h1/SR"});
  // The placeholder profile takes the link's domain, and keeps it for the next link.
  HandOver({u"zovodudozud://quickconnect/other/h2/SF/Second"});
  HandOver({u"zovodudozud://quickconnect/Other/h3/SC"});
  EXPECT_EQ(calls_, (std::vector<SeenCall>{{"h1", "Acme", defaults_, "", 1, -1},
                                           {"h2", "Spare", defaults_, "", 2, -1},
                                           {"h3", "Spare", defaults_, "", 4, -1}}));
  EXPECT_EQ(DomainOf("Spare"), "other");
  EXPECT_EQ(DomainOf("Acme"), "acme.example");
}

TEST_F(MainFrameCommandLine, AQuickConnectLinkForADomainWithoutProfileFailsCleanly) {
  SetHostedProfiles({{"Acme", "acme.example"}});
  const std::uint32_t profiles = frame_->GetGuestConfig()->GetProfileCount();
  ModalAnswerer answers;
  answers.ExpectMessageBox(20015, MB_ICONEXCLAMATION, [](HWND box) {
    EXPECT_NE(pgr::ui::MessageBoxText(box).find(u"domain name: unknown.example."),
              std::u16string::npos);
    pgr::ui::testing::ClickResult(IDOK)(box);
  });
  HandOver({u"zovodudozud://quickconnect/unknown.example/h/SR"});
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(frame_->GetGuestConfig()->GetProfileCount(), profiles);
}

TEST_F(MainFrameCommandLine, ATargetMakesTheWindowStartMinimisedOrHidden) {
  const struct {
    std::vector<std::u16string> arguments;
    int hideWhenMinimized;  // -1: not set
    int show;
  } cases[] = {
      {{u"/A:h"}, -1, SW_HIDE},
      {{u"/A:h"}, 1, SW_HIDE},
      {{u"/A:h"}, 0, SW_MINIMIZE},
      {{u"/P:/x.rzp"}, 0, SW_MINIMIZE},
      {{u"zovodudozud://direct/A:h"}, 0, SW_MINIMIZE},
      {{u"/C:x"}, 0, SW_SHOWNORMAL},
      {{}, 0, SW_SHOWNORMAL},
  };
  KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
  const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
  KxXmlTagInstance* general = KxXmlConfigEnsurePath(config, path, 2);
  ASSERT_NE(general, nullptr);
  for (const auto& c : cases) {
    if (c.hideWhenMinimized >= 0) KxXmlSetNumberCreate(general, 119, c.hideWhenMinimized);
    app_->m_nCmdShow = SW_SHOWNORMAL;
    frame_->ParseCommandLine(c.arguments, true);
    EXPECT_EQ(app_->m_nCmdShow, c.show) << (c.arguments.empty() ? "(none)" : pgr::sys::Utf16ToUtf8String(c.arguments[0]));
  }
  EXPECT_EQ(frame_->QueuedStartRequests(), 0u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(MainFrameCommandLine, WithoutTheSeamTheRequestReachesTheConnectRoad) {
  CMainFrame::SetStartConnectHookForTesting(nullptr);
  ModalAnswerer answers;
  // The road itself looks the profile up, and names the one it cannot find.
  answers.ExpectMessageBox(20013, [](HWND box) {
    EXPECT_NE(pgr::ui::MessageBoxText(box).find(u"No Such Profile"), std::u16string::npos);
    pgr::ui::testing::ClickResult(IDOK)(box);
  });
  HandOver({u"/A:h", u"/C:No Such Profile"});
  EXPECT_EQ(frame_->QueuedStartRequests(), 0u);
}

TEST_F(MainFrameCommandLine, EditControlsKeepTheirKeys) {
  CWnd* edit = new CWnd;
  ASSERT_TRUE(edit->CreateEx(0, u"Edit", u"", WS_CHILD, CRect(0, 0, 50, 20), frame_, 1234));
  MSG message{edit->GetSafeHwnd(), WM_KEYDOWN, 'C', 0, 0, {}};
  EXPECT_FALSE(frame_->PreTranslateMessage(&message));
  message.message = WM_CHAR;
  EXPECT_FALSE(frame_->PreTranslateMessage(&message));
  edit->DestroyWindow();
  delete edit;
}

}  // namespace
