// The quick-connect pane as an operator meets it: typed addresses enter the history
// (newest on top, once, as last typed) unless they are web addresses or dashed digit
// codes; the box is empty after a connect; empty input explains itself and connects
// nothing; the chosen profile and the history come from the settings and go back; the
// session commands act on the typed Host while the address box has the focus; the
// quick-connect properties file switches the plain button for the split button, whose menu
// resets it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "products/winnt/guest/framework/config_text.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/panes/dlg_action_quick_connect.h"
#include "support/ui_screens.h"

namespace {

using guest_test::ChildRect;
using guest_test::Text;
using pgr::ui::WidgetOf;

// The copy runs to the first null character, so a text holding an embedded null would compare as
// its leading part.
std::u16string QuickU16(const CString& text) { return std::u16string(text.GetString()); }
std::u16string QuickU16(const KxString& text) {
  // A null wide pointer counts as empty text. Building a std::u16string from a null pointer is
  // undefined, so the test for null has to come first.
  return text.GetWide() != nullptr ? std::u16string(text.GetWide()) : std::u16string();
}

// What the pane asked of the main frame, and the answers it gets.
class QuickPaneHost : public IActionPaneHost {
 public:
  // One recorded call to Connect. The texts are copies, so a test can compare them after the
  // pane's own strings are gone. The fields are filled by position in Connect, which passes the
  // entry file before the kinds although the parameters arrive in another order.
  struct ConnectCall {
    std::u16string address, displayName, profileName, entryFile;
    DWORD kinds;
    DWORD commandId;
    bool multiple;
  };
  // One recorded call to StartSession or EndSessions, told apart by the text in the first field.
  // Both kinds share one list so that a test can check their order as well as their number.
  struct SessionCall {
    std::string what;  // "start", "end"
    CISabrel* connection;
    DWORD kinds;
    DWORD commandId;
  };
  std::vector<ConnectCall> connects;
  std::vector<SessionCall> sessions;
  std::vector<UINT> messages;
  // The button ShowMessage reports back. The reset test sets it to IDNO and then IDYES to answer
  // the question; ShowSystemError does not use it and returns IDOK.
  int messageAnswer = IDOK;
  // SetUp points both paths into the test's own folder. Neither file is written there, so a test
  // starts without quick-connect properties.
  CString quickFile;
  CString defaultFile;

  bool Connect(const KxString& address, const KxString& displayName, const KxString& profileName,
               DWORD kinds, DWORD commandId, bool multiple, ConnectRequest**,
               const KxString& entryFile, const NimbaraConnectInfo*, bool*) override {
    // The braces fill ConnectCall in its declared order. Adding or moving a field there needs the
    // same change here, and two swapped texts would still compile.
    connects.push_back({QuickU16(address), QuickU16(displayName), QuickU16(profileName), QuickU16(entryFile), kinds,
                        commandId, multiple});
    // Reporting success lets the pane go on to what follows a connect, such as emptying the box
    // and adding to the history. The request and flag pointers are left unwritten.
    return true;
  }
  void StartSession(CISabrel* connection, DWORD kinds, DWORD commandId, ConnectRequest**) override {
    sessions.push_back({"start", connection, kinds, commandId});
  }
  bool EndSessions(CISabrel* connection, DWORD kinds) override {
    // EndSessions receives no command id, so the record holds 0 in its place.
    sessions.push_back({"end", connection, kinds, 0});
    return true;
  }
  CString GetConnectionPropertiesPath(bool defaults) override {
    // The flag picks between the two files. Connect tests compare the entry file they recorded
    // with these paths to see which one the pane asked for.
    return defaults ? defaultFile : quickFile;
  }
  CString GetScriptFolder() override { return CString(); }
  int ShowMessage(UINT textId, UINT, UINT) override {
    messages.push_back(textId);
    return messageAnswer;
  }
  int ShowSystemError(UINT textId, DWORD) override {
    // System errors go into the same list as ordinary messages, so a test sees both in order: a
    // confirmed reset that cannot delete leaves {20002, 20003}.
    messages.push_back(textId);
    return IDOK;
  }
  // From here on come fixed neutral answers that let the class be instantiated; the tests check
  // nothing recorded by them.
  bool IsDeviceHost(CISabrel*) override { return false; }
  bool RegisterRibbonCommand(UINT) override { return true; }
  DWORD GetHostOpenKinds(const KxString&, const KxString&) override { return 0; }
  CWnd* MenuOwner() override { return nullptr; }
  CString GetPhonebookFolder() override { return CString(); }
  bool NewPhonebookFolder() override { return false; }
  bool EditConnectionProperties(UINT, const CString&, const CString&, bool, const CString&,
                                CString&) override {
    // The pane is expected to open the properties sheet without asking the host, so a call that
    // arrives here fails the running test at once instead of being passed over.
    ADD_FAILURE() << "the quick-connect pane opens the sheet itself";
    return false;
  }
};

// A settings document with the default profiles, a hosted-service profile with a domain
// and a UDP one, and the two history attributes when given.
class QuickSettings {
 public:
  // Null leaves the attribute out of the document altogether, which is a different case from
  // storing an empty text. The tests for defaults rely on the difference.
  explicit QuickSettings(const char16_t* storedProfile = nullptr,
                         const char16_t* storedHistory = nullptr) {
    EXPECT_EQ(document_.CreateDefault(), 0u);
    KxXmlTagInstance* hosted =
        KxGuestAddProfile(&document_, KxString(u"Office"), kKxGuestTagWebConnect);
    EXPECT_NE(hosted, nullptr);
    // The domain is what the pane shows in parentheses after the profile's name, giving "Office
    // (acme)" in the profile box and in the connections list.
    if (hosted != nullptr) KxXmlSetTextCreate(hosted, kKxGuestWcDomain, KxString(u"acme"));
    EXPECT_NE(KxGuestAddProfile(&document_, KxString(u"Branch UDP"), kKxGuestTagUdp), nullptr);
    // Under the general tag, 122 holds the chosen profile's name and 123 the history as one text
    // with tabs between the entries. Text() reads the same two ids back after the pane has stored.
    if (storedProfile != nullptr) KxXmlSetTextCreate(General(), 122, KxString(storedProfile));
    if (storedHistory != nullptr) KxXmlSetTextCreate(General(), 123, KxString(storedHistory));
  }
  KxXmlConfig* Document() { return &document_; }
  KxXmlTagInstance* General() {
    // The path leads from the configuration tag down to the general tag; the last argument of the
    // call below is the number of ids in it and must follow the array's length.
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
    return KxXmlConfigEnsurePath(&document_, path, 2);
  }
  std::u16string Text(std::int32_t id) {
    CString text;
    KxXmlGetTextCString(General(), id, text);
    return QuickU16(text);
  }

 private:
  KxXmlConfigKovraGuest document_;
};

// Runs the pane in a real window with QuickPaneHost standing in for the main frame. A test builds
// its settings, calls MakePane, drives the controls as an operator would, and then looks at the
// controls, the settings or the calls gathered in host_. The folder on disk holds the properties
// files the pane may write or delete.
class GuestQuickConnect : public guest_test::PageViewsTest {
 protected:
  GuestQuickConnect() : PageViewsTest(CSize(900, 640)) {}

  void SetUp() override {
    PageViewsTest::SetUp();
    // The counter separates the tests run within one process and the process id separates
    // processes running side by side, so no two of them share a folder and find each other's
    // ConProp.xml.
    static int serial = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr-quick-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
    host_.quickFile = CString((folder_ / "ConProp.xml").u16string().c_str());
    host_.defaultFile = CString((folder_ / "ConPropDefault.xml").u16string().c_str());
    // The host is installed before a test body creates its first pane. The one it replaces is kept
    // so that TearDown can put it back.
    previousHost_ = SetDefaultActionPaneHost(&host_);
  }
  void TearDown() override {
    // The base class cleans up first, while host_ is still installed, so a request made during
    // that cleanup still reaches a live host. After that the earlier host returns, since host_
    // ends with this fixture.
    PageViewsTest::TearDown();
    SetDefaultActionPaneHost(previousHost_);
    // With an error code the removal reports a failure instead of throwing, so a leftover file
    // cannot turn a passing test into a failing one.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Creates the page, loads it and shows it, in that order. A null document skips the loading and
  // leaves the pane as created.
  CDlgActionQuickConnect* MakePane(KxXmlConfig* document) {
    auto* pane = static_cast<CDlgActionQuickConnect*>(
        CreatePageView(new CDlgActionQuickConnect, CDlgActionQuickConnect::IDD));
    EXPECT_NE(pane, nullptr);
    if (pane != nullptr && document != nullptr) pane->LoadFromConfig(document);
    // Both the frame and the page's parent have to be shown: IsWindowVisible is true just when a
    // window and all its ancestors are visible, and the tests on the two properties buttons depend
    // on it. Keyboard focus needs shown windows as well.
    frame_->ShowWindow(SW_SHOW);
    ::ShowWindow(::GetParent(pane->m_hWnd), SW_SHOW);
    return pane;
  }

  static HWND Item(CDlgActionQuickConnect* pane, int id) { return GetDlgItem(pane->m_hWnd, id); }
  // The address box must be an editable combo box; a QComboBox that cannot be edited has no line
  // edit and returns null here.
  static QLineEdit* AddressEdit(CDlgActionQuickConnect* pane) {
    return dynamic_cast<QComboBox*>(WidgetOf(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS)))
        ->lineEdit();
  }
  // Types into the address box as a user does: a click into it, everything selected, typed.
  static void Type(CDlgActionQuickConnect* pane, const char* text) {
    // The click matters as much as the keys, because it gives the box the focus that decides where
    // session commands go. Selecting everything makes the first key replace the old text. An empty
    // text sends no key at all, so whatever the box held stays there.
    QLineEdit* edit = AddressEdit(pane);
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  static void ClickConnect(CDlgActionQuickConnect* pane) {
    QTest::mouseClick(WidgetOf(Item(pane, CDlgActionQuickConnect::IDC_CONNECT)), Qt::LeftButton);
  }
  // Reads the drop-down's entries through window messages, top entry first, which makes index 0
  // the newest address.
  static std::vector<std::u16string> History(CDlgActionQuickConnect* pane) {
    const HWND box = Item(pane, CDlgActionQuickConnect::IDC_ADDRESS);
    std::vector<std::u16string> entries;
    const auto count = SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const auto n = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      // CB_GETLBTEXTLEN does not count the terminating null but CB_GETLBTEXT writes it, hence one
      // character more. For "older" the length is 5, the buffer 6, and the resize below cuts it
      // back to 5 so that comparisons do not see the null.
      std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
      SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
      s.resize(static_cast<std::size_t>(n));
      entries.push_back(s);
    }
    return entries;
  }
  static std::u16string SelectedProfileText(CDlgActionQuickConnect* pane) {
    const HWND box = Item(pane, CDlgActionQuickConnect::IDC_PROFILE);
    return Text(box);
  }
  // The state the pane gives a command (the main frame asks through the pane base).
  struct CommandState {
    bool enabled;
    int check;
  };
  // Calls the pane's update handler directly, as a menu or ribbon would before showing the
  // command, and returns what the handler left in the state object.
  static CommandState StateOf(CDlgActionQuickConnect* pane, UINT command) {
    CCmdUIState state(command);
    // Starting from disabled means an enabled result can come just from the handler itself. A
    // handler that did nothing would otherwise look as if it had enabled the command.
    state.m_bEnabled = FALSE;
    switch (command) {
      case 32850: pane->OnUpdateRemoteDesktop(&state); break;
      case 32851: pane->OnUpdateFileTransfer(&state); break;
      case 32852: pane->OnUpdateChat(&state); break;
      case 32853: pane->OnUpdateRemoteManagement(&state); break;
      case 32880: pane->OnUpdateInventory(&state); break;
      case 32881: pane->OnUpdateSendMessage(&state); break;
      case 32882: pane->OnUpdateRunProgram(&state); break;
      case 32857: pane->OnUpdateResetConnectionProperties(&state); break;
      // Commands without a case of their own, such as 32883 and 32886, share this handler. A new
      // command with its own update handler needs a case above, or the wrong handler is asked.
      default: pane->OnUpdateExecuteCommand(&state); break;
    }
    return {state.m_bEnabled != FALSE, state.m_nCheck};
  }

  QuickPaneHost host_;
  IActionPaneHost* previousHost_ = nullptr;
  std::filesystem::path folder_;
};

// ---- the pane's rules as plain functions ---------------------------------------------------

TEST(QuickConnectRules, TheLabelWithoutHintDropsTheParenthesisedPart) {
  struct Case {
    // The label as the resources give it. The second text is the label in use so far, which comes
    // back unchanged when there is no hint to cut.
    const char16_t* withHint;
    const char16_t* previous;
    const char16_t* expected;
  };
  // The cut runs from the first opening parenthesis to the last closing one and takes the space
  // before it along: "A (b) c (d) e:" loses " (b) c (d)" and leaves "A e:". The space after the
  // hint stays, as the French label shows. Nothing is cut when a parenthesis is missing, when the
  // closing one comes first, or when the hint opens the text and would leave no name in front.
  const Case cases[] = {
      {u"Host Name (Host ID, IP Address or computer name):", u"", u"Host Name:"},
      {u"Host-Name (Host-ID, IP-Adresse oder Computername):", u"", u"Host-Name:"},
      {u"Nom d'hôte (ID Host, adresse IP) :", u"", u"Nom d'hôte :"},
      {u"A (b) c (d) e:", u"", u"A e:"},
      {u"(at the start) Host:", u"kept", u"kept"},
      {u"No hint at all:", u"kept", u"kept"},
      {u"Unclosed (hint:", u"kept", u"kept"},
      {u"Closed) before (open:", u"kept", u"kept"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuickU16(QuickConnectLabelWithoutHint(CString(c.withHint), CString(c.previous))),
              c.expected)
        << std::string(QString::fromUtf16(c.withHint).toUtf8());
  }
}

TEST(QuickConnectRules, WebAddressesAndDashedCodesStayOutOfTheHistory) {
  struct Case {
    const char16_t* address;
    bool kept;
  };
  const Case cases[] = {
      {u"host.example", true},    {u"10.0.0.7", true},          {u"https://hosts.example/a", false},
      {u"HTTPS://x", false},      {u"http://x", true},          {u"https:/x", true},
      {u"123-456-789", false},    {u"123-456-78", true},        {u"1234-56-789", true},
      {u"123-456-7890", true},    {u"12a-456-789", true},       {u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuickConnectKeepsInHistory(CString(c.address)), c.kept)
        << std::string(QString::fromUtf16(c.address).toUtf8());
  }
}

TEST(QuickConnectRules, StoredHistorySplitsAtTabsAndJoinsWithoutEmptyEntries) {
  struct Case {
    const char16_t* stored;
    std::vector<std::u16string> entries;
    const char16_t* storedBack;
  };
  // A tab ends an entry, and a rest after the last tab counts just when it is not empty. So
  // "one\t" gives one entry and "\t" gives one empty entry. Joining leaves empty entries out,
  // which is why "one\t\ttwo" splits into three but comes back as "one\ttwo".
  const Case cases[] = {
      {u"", {}, u""},
      {u"one", {u"one"}, u"one"},
      {u"one\ttwo", {u"one", u"two"}, u"one\ttwo"},
      {u"one\t\ttwo", {u"one", u"", u"two"}, u"one\ttwo"},
      {u"one\t", {u"one"}, u"one"},
      {u"\t", {u""}, u""},
      {u"\tone", {u"", u"one"}, u"one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QString::fromUtf16(c.stored).toUtf8()));
    std::vector<std::u16string> got;
    std::vector<CString> split = SplitQuickConnectHistory(CString(c.stored));
    for (const CString& entry : split) got.push_back(QuickU16(entry));
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(QuickU16(JoinQuickConnectHistory(split)), c.storedBack);
  }
}

TEST(QuickConnectRules, AnyHistoryOfNonEmptyEntriesSurvivesJoinAndSplit) {
  // A fixed seed gives the same entries on every run, so a failing round can be repeated. The
  // remainders below are used instead of a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 random(52105);
  // No tab may be added here: it is the separator, and an entry containing one would come back as
  // two.
  const std::u16string alphabet = u"ab.-_:/ 1(é)ü\\";
  for (int round = 0; round < 300; ++round) {
    // Between 0 and 7 entries, so the empty history is covered as well.
    std::vector<CString> entries(random() % 8);
    for (CString& entry : entries) {
      // Lengths run from 1 to 12. An empty entry would be dropped by the join and the round trip
      // could not give the same list back.
      std::u16string text(1 + random() % 12, u'a');
      for (char16_t& ch : text) ch = alphabet[random() % alphabet.size()];
      entry = CString(text.c_str());
    }
    const std::vector<CString> back = SplitQuickConnectHistory(JoinQuickConnectHistory(entries));
    ASSERT_EQ(back, entries) << "round " << round;
  }
}

// ---- the pane ----------------------------------------------------------------------------------

TEST_F(GuestQuickConnect, TheStoredProfileIsChosenElseTheTcpOneAndTheLabelFollowsIt) {
  struct Case {
    const char* what;
    const char16_t* stored;  // null: no attribute
    const char16_t* selected;
    bool labelWithHint;
  };
  // A stored name is matched without regard to case, so "oFFICE" finds "Office". A missing
  // attribute and a name with no profile both fall back to the TCP profile. The hint goes just for
  // the hosted-service profile.
  const Case cases[] = {
      {"no stored profile", nullptr, u"TCP/IP (TCP)", true},
      {"the hosted-service profile, other case", u"oFFICE", u"Office (acme)", false},
      {"the UDP profile", u"Branch UDP", u"Branch UDP", true},
      {"a profile that no longer exists", u"Gone", u"TCP/IP (TCP)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickSettings settings(c.stored);
    CDlgActionQuickConnect* pane = MakePane(settings.Document());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(SelectedProfileText(pane), c.selected);
    const std::u16string label = Text(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS_LABEL));
    EXPECT_EQ(label, c.labelWithHint ? u"Host Name (Host ID, IP Address or computer name):"
                                     : u"Host Name:");
    // The profiles are sorted by their texts, each carrying its profile.
    const HWND box = Item(pane, CDlgActionQuickConnect::IDC_PROFILE);
    // Three is the least that can be there: the TCP profile of the default document and the two
    // added by QuickSettings.
    ASSERT_GE(SendMessageW(box, CB_GETCOUNT, 0, 0), 3);
    for (LRESULT i = 0; i < SendMessageW(box, CB_GETCOUNT, 0, 0); ++i) {
      // The item data is the profile itself. Comparing its display name with the row's text shows
      // that sorting moved text and profile together; if they came apart, a connect would use
      // another profile than the one shown.
      const auto* profile =
          reinterpret_cast<const CComProf*>(SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
      ASSERT_NE(profile, nullptr);
      const auto n = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
      SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
      s.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(s, QuickU16(profile->GetDisplayName()));
    }
  }
}

TEST_F(GuestQuickConnect, ChoosingTheHostedServiceProfileDropsTheLabelsHintAndMarksAChange) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  // Loading selects a profile and fills the history, yet must not count as a change by the
  // operator. Without this check the expectation after the key press would prove nothing.
  ASSERT_FALSE(pane->IsHistoryChanged());
  QComboBox* profiles = dynamic_cast<QComboBox*>(WidgetOf(Item(pane, CDlgActionQuickConnect::IDC_PROFILE)));
  ASSERT_NE(profiles, nullptr);
  // "Office (acme)" lies just above "TCP/IP (TCP)"; "Branch UDP" is the first.
  SetFocus(Item(pane, CDlgActionQuickConnect::IDC_PROFILE));
  // Real key presses are used because setting the selection by message does not notify a combo
  // box's parent, and the label and the change mark both hang on that notification.
  QTest::keyClick(profiles, Qt::Key_Up);
  EXPECT_EQ(SelectedProfileText(pane), u"Office (acme)");
  EXPECT_TRUE(pane->IsHistoryChanged());
  EXPECT_EQ(Text(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS_LABEL)), u"Host Name:");
  QTest::keyClick(profiles, Qt::Key_Home);
  EXPECT_EQ(SelectedProfileText(pane), u"Branch UDP");
  EXPECT_EQ(Text(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS_LABEL)),
            u"Host Name (Host ID, IP Address or computer name):");

  // A language switch rebuilds both texts and keeps the choice.
  QTest::keyClick(profiles, Qt::Key_Home);
  // The count bounds the walk, so a missing entry ends the loop and is reported by the assertion
  // after it instead of running for ever.
  for (int i = 0; i < profiles->count() && SelectedProfileText(pane) != u"Office (acme)"; ++i) {
    QTest::keyClick(profiles, Qt::Key_Down);
  }
  ASSERT_EQ(SelectedProfileText(pane), u"Office (acme)");
  // 1031 is German and 1033 English. The switch reaches beyond this pane, so English is set again
  // at the end of the test for those that follow.
  GuestLanguageSwitch(1031, nullptr);
  pane->Localize(CResourceManager::Instance());
  EXPECT_EQ(QuickU16(pane->LabelWithHint()), u"Host-Name (Host-ID, IP-Adresse oder Computername):");
  // The hosted-service profile is still chosen, so the new German label has to lose its hint too;
  // the full text stays available through LabelWithHint.
  EXPECT_EQ(Text(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS_LABEL)), u"Host-Name:");
  GuestLanguageSwitch(1033, nullptr);
}

TEST_F(GuestQuickConnect, TypedAddressesConnectAndEnterTheHistoryAsTheOperatorTypedThem) {
  struct Step {
    const char* typed;
    std::vector<std::u16string> history;  // afterwards
  };
  // The steps run on one pane and build on each other. "HOST.example" matches the earlier
  // "host.example" without regard to case, so the old entry goes and the new spelling takes the
  // top. The last two addresses connect like the others but leave the history as it was.
  const Step steps[] = {
      {"host.example", {u"host.example", u"older"}},
      {"10.0.0.7", {u"10.0.0.7", u"host.example", u"older"}},
      {"HOST.example", {u"HOST.example", u"10.0.0.7", u"older"}},
      {"https://hosts.example/connect", {u"HOST.example", u"10.0.0.7", u"older"}},
      {"123-456-789", {u"HOST.example", u"10.0.0.7", u"older"}},
  };
  QuickSettings settings(nullptr, u"older");
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed);
    // Cleared for every step, so that the size check below means one connect for this click and
    // not a running total.
    host_.connects.clear();
    Type(pane, s.typed);
    ClickConnect(pane);
    ASSERT_EQ(host_.connects.size(), 1u);
    const QuickPaneHost::ConnectCall& call = host_.connects[0];
    // The address is handed over as typed, also when the history does not keep it.
    EXPECT_EQ(call.address, QString(s.typed).toStdU16String());
    EXPECT_EQ(call.displayName, u"");
    EXPECT_EQ(call.profileName, u"TCP/IP (TCP)");
    EXPECT_EQ(call.kinds, 0u) << "the configured default session kind";
    EXPECT_EQ(call.commandId, 0u);
    EXPECT_FALSE(call.multiple);
    EXPECT_EQ(call.entryFile, QuickU16(host_.defaultFile)) << "no quick-connect properties yet";
    EXPECT_EQ(History(pane), s.history);
    EXPECT_EQ(Text(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS)), u"") << "the box is empty";
  }
  EXPECT_TRUE(pane->IsHistoryChanged());
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(GuestQuickConnect, EmptyAddressOrNoProfileExplainsAndConnectsNothing) {
  struct Case {
    const char* what;
    const char* typed;
    bool clearProfile;
    UINT message;
  };
  // The address is looked at before the profile: with both missing, the message is 20089 for the
  // address and 20090 does not follow.
  const Case cases[] = {
      {"nothing typed", "", false, 20089},
      {"no profile chosen", "host.example", true, 20090},
      {"neither", "", true, 20089},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.connects.clear();
    host_.messages.clear();
    QuickSettings settings;
    CDlgActionQuickConnect* pane = MakePane(settings.Document());
    // An index of -1 clears a combo box's selection, a state the loading itself does not leave,
    // since it falls back to the TCP profile.
    if (c.clearProfile) SendMessageW(Item(pane, CDlgActionQuickConnect::IDC_PROFILE), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    Type(pane, c.typed);
    // Called directly instead of through the button, because the return value is part of what is
    // tested.
    EXPECT_FALSE(pane->ConnectTyped(0, 0));
    EXPECT_TRUE(host_.connects.empty());
    EXPECT_EQ(host_.messages, std::vector<UINT>{c.message});
  }
}

TEST_F(GuestQuickConnect, SessionCommandsActOnTheTypedHostWhileTheAddressBoxHasTheFocus) {
  struct Case {
    UINT command;
    DWORD kinds;
  };
  // Pairs each command with the session kinds it must ask for. 32883 and 32886 both ask for 64, so
  // the recorded command id is what tells them apart.
  const Case cases[] = {
      {32850, 1},   {32851, 2},    {32852, 4},    {32853, 0x8000}, {32880, 2048},
      {32881, 1024}, {32882, 32},  {32889, 16},   {32883, 64},     {32886, 64},
  };
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  // Nothing typed: the session commands wait for an address.
  SetFocus(Item(pane, CDlgActionQuickConnect::IDC_ADDRESS));
  EXPECT_TRUE(pane->AddressHasFocus());
  EXPECT_FALSE(StateOf(pane, 32850).enabled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    host_.connects.clear();
    // Typed anew in every round: the connect before it emptied the box, and with an empty box the
    // command would be disabled. The click inside Type also keeps the focus in the box.
    Type(pane, "host.example");
    if (c.command != 32889) {
      const CommandState state = StateOf(pane, c.command);
      EXPECT_TRUE(state.enabled);
      EXPECT_EQ(state.check, 0);
    }
    // A command id in the low word with a zero high word is what a menu choice sends, so this
    // takes the same way through the pane as the real menu.
    SendMessageW(pane->m_hWnd, WM_COMMAND, c.command, 0);
    ASSERT_EQ(host_.connects.size(), 1u);
    EXPECT_EQ(host_.connects[0].kinds, c.kinds);
    EXPECT_EQ(host_.connects[0].commandId, c.command);
    EXPECT_EQ(host_.connects[0].address, u"host.example");
  }
  // Leaving the box is heard too.
  SetFocus(Item(pane, CDlgActionQuickConnect::IDC_PROFILE));
  EXPECT_FALSE(pane->AddressHasFocus());
}

TEST_F(GuestQuickConnect, TheHistoryAndTheProfileGoBackToTheSettings) {
  // The stored text has an empty entry in the middle and a tab at the end. The first is loaded as
  // an empty row, the second adds nothing, so the box starts with three rows.
  QuickSettings settings(u"Branch UDP", u"b\t\ta\t");
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  EXPECT_EQ(History(pane), (std::vector<std::u16string>{u"b", u"", u"a"}));
  Type(pane, "c");
  ClickConnect(pane);
  ASSERT_TRUE(pane->IsHistoryChanged());
  pane->StoreToConfig(settings.Document());
  // Storing also clears the change mark, so a second look finds nothing left to save.
  EXPECT_FALSE(pane->IsHistoryChanged());
  EXPECT_EQ(settings.Text(123), u"c\tb\ta") << "the empty entry is dropped";
  // The profile goes back under its plain name, the form in which it was stored and in which the
  // next loading looks it up.
  EXPECT_EQ(settings.Text(122), u"Branch UDP");

  // Read back by a new pane, as at the next start.
  CDlgActionQuickConnect* again = MakePane(settings.Document());
  EXPECT_EQ(History(again), (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_EQ(SelectedProfileText(again), u"Branch UDP");
}

TEST_F(GuestQuickConnect, ThePropertiesFileBringsTheSplitButtonWhoseMenuResetsIt) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  // Both buttons exist from the start in the same place and differ in visibility alone. Whether
  // the properties file exists decides which is shown and whether the reset command is enabled.
  const HWND plain = Item(pane, CDlgActionQuickConnect::IDC_PROPERTIES);
  const HWND split = Item(pane, CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT);
  EXPECT_TRUE(IsWindowVisible(plain));
  EXPECT_FALSE(IsWindowVisible(split));
  EXPECT_EQ(ChildRect(pane->m_hWnd, CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT),
            ChildRect(pane->m_hWnd, CDlgActionQuickConnect::IDC_PROPERTIES))
      << "the split button takes the plain one's place";
  EXPECT_FALSE(StateOf(pane, 32857).enabled);

  // Edited on the sheet, which shows the quick-connect properties alone (no Connection
  // page): the file exists from then on.
  {
    pgr::ui::testing::ModalAnswerer answerer;
    std::u16string caption;
    // The answer must be set up before the click, since the click opens a modal sheet and does not
    // return until that sheet is closed. The caption is taken inside because the window is gone
    // afterwards.
    answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [&](HWND sheet) {
      caption = Text(sheet);
      QTest::mouseClick(WidgetOf(GetDlgItem(sheet, IDOK)), Qt::LeftButton);
    });
    QTest::mouseClick(WidgetOf(plain), Qt::LeftButton);
    // Checks that the sheet really came up once; the caption alone would be left empty if it had
    // not.
    EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_CONPROP_ACTIONS), 1);
    EXPECT_EQ(caption, u"Connection properties");
  }
  // Pressing OK without editing anything is enough to create the file.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "ConProp.xml"));
  EXPECT_TRUE(pane->PropertiesFileExists());
  EXPECT_FALSE(IsWindowVisible(plain));
  EXPECT_TRUE(IsWindowVisible(split));
  EXPECT_TRUE(StateOf(pane, 32857).enabled);

  // Connects use the quick-connect file now.
  Type(pane, "host.example");
  ClickConnect(pane);
  ASSERT_EQ(host_.connects.size(), 1u);
  EXPECT_EQ(host_.connects[0].entryFile, QuickU16(host_.quickFile));

  // The arrow's menu resets it; No keeps the file, Yes deletes it.
  QWidget* splitWidget = WidgetOf(split);
  // Opens the split button's menu and picks the reset command. The menu is modal like the sheet,
  // so its answer too is registered before the click.
  const auto openMenu = [&] {
    pgr::ui::testing::ModalAnswerer answerer;
    answerer.ExpectMenu(CDlgActionQuickConnect::kPropertiesMenu,
                        pgr::ui::testing::ChooseMenuItem(32857));
    // Five pixels from the right edge, half way down, lies on the arrow part; a click further left
    // would press the button itself.
    QTest::mouseClick(splitWidget, Qt::LeftButton, {},
                      QPoint(splitWidget->width() - 5, splitWidget->height() / 2));
    // Handles messages still waiting, so the checks after this see the result of the choice.
    pgr::ui::PumpMessages();
  };
  // With No as the answer the question 20002 is asked, the file remains and the split button
  // stays.
  host_.messageAnswer = IDNO;
  openMenu();
  EXPECT_EQ(host_.messages, std::vector<UINT>{20002});
  EXPECT_TRUE(std::filesystem::exists(folder_ / "ConProp.xml"));
  EXPECT_TRUE(IsWindowVisible(split));

  host_.messageAnswer = IDYES;
  host_.messages.clear();
  openMenu();
  EXPECT_EQ(host_.messages, std::vector<UINT>{20002});
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ConProp.xml"));
  EXPECT_FALSE(pane->PropertiesFileExists());
  EXPECT_TRUE(IsWindowVisible(plain));
  EXPECT_FALSE(IsWindowVisible(split));

  // A reset that cannot delete says so.
  host_.messages.clear();
  // The file was deleted just before and the answer is still Yes, so this deletion has nothing to
  // delete and fails. The question comes first and the error 20003 after it.
  pane->ResetConnectionProperties();
  EXPECT_EQ(host_.messages, (std::vector<UINT>{20002, 20003}));
}

TEST_F(GuestQuickConnect, ACancelledSheetChangesNothing) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [](HWND sheet) {
    QTest::mouseClick(WidgetOf(GetDlgItem(sheet, IDCANCEL)), Qt::LeftButton);
  });
  pane->EditConnectionProperties();
  // Without this count the checks below would also pass if no sheet had opened at all.
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_CONPROP_ACTIONS), 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ConProp.xml"));
  EXPECT_FALSE(pane->PropertiesFileExists());
  EXPECT_TRUE(IsWindowVisible(Item(pane, CDlgActionQuickConnect::IDC_PROPERTIES)));
}

// Connections are keys to the pane: any distinct pointers serve.
CISabrel* FakeConnection(int n) {
  // Static storage keeps the addresses fixed for the whole run, so the same number names the same
  // connection again. The number must lie between 0 and 7. The pointers are compared and passed
  // on; nothing here reads through them.
  static char keys[8];
  return reinterpret_cast<CISabrel*>(&keys[n]);
}

// One row of the connections list as the operator sees it. The last field says whether the row has
// any picture; tests that care which one use ImageOf.
struct ShownRow {
  std::u16string sessions, host, profile;
  bool picture;
  // Needed to compare whole vectors of rows in one expectation.
  bool operator==(const ShownRow&) const = default;
};

std::vector<ShownRow> RowsOf(CDlgActionQuickConnect* pane) {
  std::vector<ShownRow> rows;
  CListCtrl& list = pane->List();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    LVITEMW item{};
    // Just the image is asked for here; the three column texts are fetched separately below. A
    // negative image index means the row has no picture.
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    list.GetItem(&item);
    rows.push_back({QuickU16(list.GetItemText(row, 0)), QuickU16(list.GetItemText(row, 1)),
                    QuickU16(list.GetItemText(row, 2)), item.iImage >= 0});
  }
  return rows;
}

// Gives the row's picture index, so tests can tell whether two sets of kinds share a picture.
// Negative means none.
int ImageOf(CDlgActionQuickConnect* pane, int row) {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  pane->List().GetItem(&item);
  return item.iImage;
}

TEST_F(GuestQuickConnect, CurrentConnectionsListEveryOpenConnectionWhileItIsOpen) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  struct Step {
    const char* what;
    std::function<void(CDlgActionQuickConnect*)> act;
    std::vector<ShownRow> rows;
  };
  // The steps share one pane, and each lists the complete rows expected after it. Rows keep the
  // order in which their connections opened, and closing with a null connection removes all of
  // them.
  const Step steps[] = {
      {"a typed Host opens: its address stands for its name, no picture until kinds come",
       [](CDlgActionQuickConnect* p) {
         // The second text is the address and the third the name. With the name empty, the address
         // fills the host column.
         p->OnConnectionOpened(FakeConnection(1), KxString(u"10.0.0.7"), KxString(),
                               KxString(u"TCP/IP (TCP)"));
       },
       {{u"", u"10.0.0.7", u"TCP/IP (TCP)", false}}},
      {"a named Host over the hosted service shows the profile's text",
       [](CDlgActionQuickConnect* p) {
         // "Office" matches a known profile, so its display text with the domain appears instead
         // of the bare name.
         p->OnConnectionOpened(FakeConnection(2), KxString(u"office-pc"), KxString(u"Front desk"),
                               KxString(u"Office"));
       },
       {{u"", u"10.0.0.7", u"TCP/IP (TCP)", false}, {u"", u"Front desk", u"Office (acme)", false}}},
      {"a profile name that matches only without case is shown as it is",
       [](CDlgActionQuickConnect* p) {
         // The match here is exact, unlike the one for the stored profile: "office" is not taken
         // for "Office", and the name is shown as it came.
         p->OnConnectionOpened(FakeConnection(3), KxString(u"lab"), KxString(), KxString(u"office"));
       },
       {{u"", u"10.0.0.7", u"TCP/IP (TCP)", false},
        {u"", u"Front desk", u"Office (acme)", false},
        {u"", u"lab", u"office", false}}},
      {"open kinds bring the picture",
       [](CDlgActionQuickConnect* p) { p->SetItemOpenKinds(FakeConnection(1), 1 | 2); },
       {{u"", u"10.0.0.7", u"TCP/IP (TCP)", true},
        {u"", u"Front desk", u"Office (acme)", false},
        {u"", u"lab", u"office", false}}},
      {"a closed connection's row goes",
       [](CDlgActionQuickConnect* p) { p->OnConnectionClosed(FakeConnection(2)); },
       {{u"", u"10.0.0.7", u"TCP/IP (TCP)", true}, {u"", u"lab", u"office", false}}},
      {"closing all empties the list",
       [](CDlgActionQuickConnect* p) { p->OnConnectionClosed(nullptr); },
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(pane);
    EXPECT_EQ(RowsOf(pane), step.rows);
  }
}

TEST_F(GuestQuickConnect, EachSetOfOpenKindsHasAPictureOfItsOwn) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  pane->OnConnectionOpened(FakeConnection(1), KxString(u"10.0.0.7"), KxString(),
                           KxString(u"TCP/IP (TCP)"));
  std::vector<int> seen;
  // Single kinds, a combination, and kind 1 with the top bit added. The last differs from the
  // first in that bit alone, so it shows that the bit is part of what selects the picture. The
  // braces give all values one type, as the list requires.
  for (const DWORD kinds : {DWORD{1}, DWORD{2}, DWORD{4}, DWORD{8}, DWORD{0x8000}, DWORD{1 | 2 | 4},
                            DWORD{1} | 0x80000000u}) {
    SCOPED_TRACE(kinds);
    pane->SetItemOpenKinds(FakeConnection(1), kinds);
    const int image = ImageOf(pane, 0);
    EXPECT_GE(image, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), image), 0) << "another set's picture";
    seen.push_back(image);
  }
  // The same kinds again take the picture made before.
  pane->SetItemOpenKinds(FakeConnection(1), 2);
  // Kind 2 was the second set in the loop, hence index 1. Getting the same index shows that
  // pictures are reused and do not pile up with each change.
  EXPECT_EQ(ImageOf(pane, 0), seen[1]);
}

TEST_F(GuestQuickConnect, SessionCommandsActOnTheChosenConnectionUnlessTheAddressBoxHasTheFocus) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  pane->OnConnectionOpened(FakeConnection(1), KxString(u"10.0.0.7"), KxString(),
                           KxString(u"TCP/IP (TCP)"));
  pane->SetItemOpenKinds(FakeConnection(1), 1);
  // The text stays in the box while the list takes the focus, so the checks below show that the
  // focus decides the target and not whether an address has been typed.
  Type(pane, "host.example");

  // The operator picks the connection in the list.
  ::SetFocus(pane->List().m_hWnd);
  // The focused state is set along with the selected one because the pane looks for its target
  // through FocusedRow.
  pane->List().SetItemState(0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  ASSERT_EQ(pane->FocusedRow(), 0);
  ASSERT_FALSE(pane->AddressHasFocus());
  const CommandState desktop = StateOf(pane, 32850);
  EXPECT_TRUE(desktop.enabled);
  EXPECT_EQ(desktop.check, 1) << "remote desktop is open on it";
  EXPECT_EQ(StateOf(pane, 32851).check, 0);
  // Kind 1 is open on this connection, so 32850 ends it; kind 2 is not, so 32851 starts it. The
  // same message thus works as a switch, and the check mark tells the operator which way it will
  // go.
  SendMessageW(pane->m_hWnd, WM_COMMAND, 32850, 0);
  SendMessageW(pane->m_hWnd, WM_COMMAND, 32851, 0);
  ASSERT_EQ(host_.sessions.size(), 2u);
  EXPECT_EQ(host_.sessions[0].what, "end") << "the open kind's command ends it";
  EXPECT_EQ(host_.sessions[0].connection, FakeConnection(1));
  EXPECT_EQ(host_.sessions[0].kinds, 1u);
  EXPECT_EQ(host_.sessions[1].what, "start");
  EXPECT_EQ(host_.sessions[1].kinds, 2u);
  EXPECT_EQ(host_.sessions[1].commandId, 32851u);
  EXPECT_TRUE(host_.connects.empty());

  // Back in the address box, the same commands go to the typed Host.
  host_.sessions.clear();
  Type(pane, "host.example");
  ASSERT_TRUE(pane->AddressHasFocus());
  // Remote desktop is still open on the listed connection, but with the focus in the address box
  // the command speaks of the typed Host, which has nothing open, so the mark is gone.
  EXPECT_EQ(StateOf(pane, 32850).check, 0);
  EXPECT_TRUE(StateOf(pane, 32850).enabled);
  SendMessageW(pane->m_hWnd, WM_COMMAND, 32850, 0);
  EXPECT_TRUE(host_.sessions.empty());
  ASSERT_EQ(host_.connects.size(), 1u);
  EXPECT_EQ(host_.connects[0].address, u"host.example");
  EXPECT_EQ(host_.connects[0].kinds, 1u);
}

TEST_F(GuestQuickConnect, PicturesWithCurrentConnectionsInEnglishAndGerman) {
  struct Language {
    LANGID id;
    const char* name;
    const char16_t* connectText;
    const char16_t* sessionsTitle;
  };
  const Language languages[] = {{1033, "en", u"&Connect", u"Sessions"},
                                {1031, "de", u"&Verbinden", u"Sitzungen"}};
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    // Switched before the pane is created, so the texts come from creating the pane; the test on
    // the label covers switching while a pane is open.
    GuestLanguageSwitch(language.id, nullptr);
    QuickSettings settings(nullptr, u"10.0.0.7\toffice-pc");
    CDlgActionQuickConnect* pane = MakePane(settings.Document());
    ::MoveWindow(pane->m_hWnd, 0, 0, 760, 420, TRUE);
    pane->OnConnectionOpened(FakeConnection(1), KxString(u"10.0.0.7"), KxString(),
                             KxString(u"TCP/IP (TCP)"));
    pane->OnConnectionOpened(FakeConnection(2), KxString(u"office-pc"), KxString(u"Front desk"),
                             KxString(u"Office"));
    pane->OnConnectionOpened(FakeConnection(3), KxString(u"lab-7"), KxString(), KxString(u"Branch UDP"));
    // Three different sets of kinds, so the saved screens show three different pictures in the
    // list.
    pane->SetItemOpenKinds(FakeConnection(1), 1 | 0x80000000u);
    pane->SetItemOpenKinds(FakeConnection(2), 2 | 4);
    pane->SetItemOpenKinds(FakeConnection(3), 0x8000 | 1 | 2);
    Type(pane, "host.example");
    EXPECT_EQ(Text(Item(pane, CDlgActionQuickConnect::IDC_CONNECT)), language.connectText);
    // The header fills a buffer supplied by the caller, and the size in characters goes with it.
    // Item 0 is the sessions column.
    HDITEMW title{};
    WCHAR buffer[64] = {};
    title.mask = HDI_TEXT;
    title.pszText = buffer;
    title.cchTextMax = 64;
    ASSERT_TRUE(::SendMessageW(pane->List().GetHeaderCtrl(), HDM_GETITEMW, 0,
                               reinterpret_cast<LPARAM>(&title)));
    EXPECT_EQ(std::u16string(buffer), language.sessionsTitle);
    for (int row = 0; row < 3; ++row) EXPECT_GE(ImageOf(pane, row), 0) << row;
    // The language is part of the name, so the second screen does not overwrite the first.
    pgr::test::SaveScreen(WidgetOf(pane->m_hWnd),
                          std::string("guest_quick_connect_") + language.name);
  }
  GuestLanguageSwitch(1033, nullptr);
}

TEST_F(GuestQuickConnect, TheBoxesShareTheWidthAndTheListFillsItsFrame) {
  QuickSettings settings;
  CDlgActionQuickConnect* pane = MakePane(settings.Document());
  // Two sizes are used so that fixed positions cannot pass: the layout has to follow the window
  // when it grows.
  for (const CSize size : {CSize(700, 500), CSize(1000, 600)}) {
    SCOPED_TRACE(size.cx);
    ::MoveWindow(pane->m_hWnd, 0, 0, size.cx, size.cy, TRUE);
    const HWND dialog = pane->m_hWnd;
    const CRect top = ChildRect(dialog, CDlgActionQuickConnect::IDC_CONNECT_FRAME);
    const CRect address = ChildRect(dialog, CDlgActionQuickConnect::IDC_ADDRESS);
    const CRect profile = ChildRect(dialog, CDlgActionQuickConnect::IDC_PROFILE);
    const CRect lower = ChildRect(dialog, CDlgActionQuickConnect::IDC_CONNECTIONS_FRAME);
    const CRect list = ChildRect(dialog, CDlgActionQuickConnect::IDC_CONNECTIONS);
    EXPECT_LT(top.right, size.cx);
    // Together with the line above, this allows a right margin of 1 to 39 pixels: at a width of
    // 700 the frame must end between 661 and 699.
    EXPECT_GT(top.right, size.cx - 40);
    // One pixel of difference is accepted, since an odd width cannot be split into two equal
    // halves.
    EXPECT_NEAR(address.Width(), profile.Width(), 1);
    EXPECT_GT(profile.left, address.right);
    EXPECT_LT(profile.right, top.right);
    EXPECT_EQ(ChildRect(dialog, CDlgActionQuickConnect::IDC_ADDRESS_LABEL).left, address.left);
    EXPECT_EQ(ChildRect(dialog, CDlgActionQuickConnect::IDC_PROFILE_LABEL).left, profile.left);
    EXPECT_GT(lower.top, top.bottom);
    EXPECT_EQ(lower.left, top.left);
    EXPECT_EQ(lower.right, top.right);
    EXPECT_GT(lower.bottom, size.cy - 40);
    // The list must lie strictly inside its frame on all four sides; touching the border would
    // already fail.
    EXPECT_GT(list.left, lower.left);
    EXPECT_LT(list.right, lower.right);
    EXPECT_GT(list.top, lower.top);
    EXPECT_LT(list.bottom, lower.bottom);
  }
}

}  // namespace
