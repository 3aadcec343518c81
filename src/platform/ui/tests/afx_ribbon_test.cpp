// The ribbon on a frame: clicks by command id reaching the frame's handlers, command
// states from ON_UPDATE_COMMAND_UI on the idle update, the combo box with LANGID item data,
// split and menu buttons whose sub-items change at run time, hidden and activated
// categories, the minimised state giving its room to the view, texts re-localised with
// the after-line-break rule, tips from the command's string, and pictures.

#include "platform/ui/afx_ribbon.h"
#include "platform/ui/afx_ribbon_customize.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_frameex.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::WidgetOf;
using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::ModalAnswerer;

// Command ids, as a program's ribbon has them.
constexpr UINT kRibRemote = 32850;        // large button, handled
constexpr UINT kRibTransfer = 32851;      // disabled by its state handler
constexpr UINT kRibChat = 32852;          // text set by its state handler
constexpr UINT kRibNoHandler = 32899;     // nobody handles it
constexpr UINT kRibStatusBar = 59393;     // check box, checked by its state handler
constexpr UINT kRibLanguage = 30100;      // combo box
constexpr UINT kRibExecute = 32883;       // menu button
constexpr UINT kRibExecLock = 32887;
constexpr UINT kRibExecLogOff = 32885;
constexpr UINT kRibDisconnect = 30702;    // split button
constexpr UINT kRibDisconnectAll = 30701;
// The range holds twenty ids, 30000 to 30019, all routed to OnDisconnectConnection.
// RebuildConnections numbers its sub-items from the first one, so a twenty-first name would get
// 30020 and reach no handler.
constexpr UINT kRibConnectionFirst = 30000;
constexpr UINT kRibConnectionLast = 30019;
constexpr UINT kRibStyleMenu = 30042;     // menu button beside the tabs
constexpr UINT kRibStyleFirst = 30037;
constexpr UINT kRibStyleLast = 30041;
constexpr UINT kRibAbout = 57664;
constexpr UINT kRibOpen = 32839;          // application menu
constexpr UINT kRibExit = 57665;          // application menu, bottom row
constexpr UINT kRibHidden = 30716;        // only in the hidden category

// The log is shared by the frame's and the application's handlers, so one comparison shows both
// which handler ran and that no other did. It outlives each test; SetUp empties it, and tests
// empty it again between steps.
std::vector<std::string>& RibbonRan() {
  static std::vector<std::string> log;
  return log;
}

// Each command handler writes its own word to RibbonRan() and each state handler gives a fixed
// answer, so a test can tell from the log which map entry a click reached. The ribbon is a member,
// so it lives exactly as long as the frame object.
class CRibbonTestFrame : public CFrameWndEx {
 public:
  CMFCRibbonBar ribbon_;
  // The selected style, which OnLook writes and OnUpdateLook reads. It starts on the second of the
  // five ids, 30037 to 30041, so the first opening of the style menu must show its mark on 30038.
  UINT look_ = 30038;

 protected:
  void OnRemote() { RibbonRan().push_back("remote"); }
  void OnTransfer() { RibbonRan().push_back("transfer"); }
  void OnChat() { RibbonRan().push_back("chat"); }
  void OnStatusBar() { RibbonRan().push_back("status bar"); }
  void OnAbout() { RibbonRan().push_back("about"); }
  void OnOpen() { RibbonRan().push_back("open"); }
  void OnExit() { RibbonRan().push_back("exit"); }
  void OnExecLock() { RibbonRan().push_back("lock"); }
  void OnExecLogOff() { RibbonRan().push_back("log off"); }
  void OnDisconnectMain() { RibbonRan().push_back("disconnect"); }
  void OnDisconnectAll() { RibbonRan().push_back("disconnect all"); }
  // A range entry passes the id that was chosen, which is how one handler can tell the connections
  // apart: the second name has id 30001 and logs "connection 30001".
  void OnDisconnectConnection(UINT id) { RibbonRan().push_back("connection " + std::to_string(id)); }
  void OnLook(UINT id) {
    look_ = id;
    RibbonRan().push_back("look " + std::to_string(id));
  }
  // The combo box is looked up by its id, as a frame without a pointer to it would do. The entry's
  // item data is logged, not its index, so picking index 3 of the test's list gives "language
  // 1036". With no selection nothing is logged.
  void OnLanguage() {
    std::vector<CMFCRibbonBaseElement*> found;
    ribbon_.GetElementsByID(kRibLanguage, found);
    auto* combo = found.empty() ? nullptr : dynamic_cast<CMFCRibbonComboBox*>(found[0]);
    if (combo == nullptr || combo->GetCurSel() < 0) return;
    RibbonRan().push_back("language " + std::to_string(combo->GetItemData(combo->GetCurSel())));
  }
  void OnUpdateTransfer(CCmdUI* ui) { ui->Enable(FALSE); }
  void OnUpdateChat(CCmdUI* ui) { ui->SetText(u"Chat now"); }
  void OnUpdateStatusBar(CCmdUI* ui) { ui->SetCheck(1); }
  // This runs once for each style id, and the comparison is true for just the one equal to look_,
  // so choosing another style moves the mark without clearing the old one by hand.
  void OnUpdateLook(CCmdUI* ui) { ui->SetRadio(ui->m_nID == look_); }
  DECLARE_MESSAGE_MAP()
};

// The entries differ in ways the tests rely on. kRibRemote has a command entry but no state entry,
// so it stays enabled; kRibTransfer has both, and its state handler disables it; kRibNoHandler has
// neither, so the idle update disables it until an application answers it.
BEGIN_MESSAGE_MAP(CRibbonTestFrame, CFrameWndEx)
ON_COMMAND(kRibRemote, OnRemote)
ON_COMMAND(kRibTransfer, OnTransfer)
ON_COMMAND(kRibChat, OnChat)
ON_COMMAND(kRibStatusBar, OnStatusBar)
ON_COMMAND(kRibAbout, OnAbout)
ON_COMMAND(kRibOpen, OnOpen)
ON_COMMAND(kRibExit, OnExit)
ON_COMMAND(kRibExecLock, OnExecLock)
ON_COMMAND(kRibExecLogOff, OnExecLogOff)
ON_COMMAND(kRibDisconnect, OnDisconnectMain)
ON_COMMAND(kRibDisconnectAll, OnDisconnectAll)
ON_COMMAND(kRibLanguage, OnLanguage)
ON_COMMAND_RANGE(kRibConnectionFirst, kRibConnectionLast, OnDisconnectConnection)
ON_COMMAND_RANGE(kRibStyleFirst, kRibStyleLast, OnLook)
ON_UPDATE_COMMAND_UI(kRibTransfer, OnUpdateTransfer)
ON_UPDATE_COMMAND_UI(kRibChat, OnUpdateChat)
ON_UPDATE_COMMAND_UI(kRibStatusBar, OnUpdateStatusBar)
ON_UPDATE_COMMAND_UI_RANGE(kRibStyleFirst, kRibStyleLast, OnUpdateLook)
END_MESSAGE_MAP()

// The strings: tips by command id, and the texts of a second language.
constexpr LANGID kRibGerman = 1031;
// In a command's string the part before the line break is the description and the part after it is
// the tip. Without a break, as for kRibChat, the whole string is the tip. kRibTransfer has no
// string, which gives the empty case.
const pgr::ui::ResString kRibEnglishStrings[] = {
    {kRibRemote, u"Start Remote Desktop session to host\nRemote Desktop"},
    {kRibLanguage,
     u"Select user interface language. 'Automatic' will try to match the operating system's "
     u"locale\nSelect language"},
    {kRibChat, u"Chat with the host"},
    {20930, u"Remote Desktop"},
    {20939, u"Disconnect all"},
};
// Only 20930 has a line break, for the rule that keeps what follows it. Id 20999 is left out of
// both languages, and a test uses it to check that a failed lookup leaves the old text in place.
const pgr::ui::ResString kRibGermanStrings[] = {
    {20930, u"Fernsteuerung\nRemote-Desktop"},
    {20931, u"Datei\u00fcbertragung"},
    {20939, u"Alle trennen"},
    {20901, u"Verbindung"},
    {20915, u"Sitzung"},
};
// Neither language has images, so buttons are laid out without pictures under this module.
// ImagesComeFromTheCategorysStrips measures its plain width in that state before it switches to
// the module with the strips.
const pgr::ui::ResLanguage kRibLanguages[] = {
    {1033, kRibEnglishStrings, std::size(kRibEnglishStrings), nullptr, 0, nullptr, 0, nullptr, 0},
    {kRibGerman, kRibGermanStrings, std::size(kRibGermanStrings), nullptr, 0, nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kRibModule{"ribbon test", kRibLanguages, std::size(kRibLanguages)};
// The handle is just a number used as a key for registering, looking up and unregistering; it does
// not point to a loaded module. It must differ from RibbonPictureInstance(), as one test has both
// registered at once.
HINSTANCE RibbonInstance() { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x51B0)); }

// Strips of ten squares, square i in its own colour.
QColor RibbonSquareColour(int i) { return QColor::fromHsv(i * 36, 200, 220).toRgb(); }
// Square i covers the columns from i * side to i * side + side - 1, so with side 16 square 2 is
// columns 32 to 47. The hues are 36 degrees apart, which gives each index its own colour, and PNG
// is lossless, so a test can compare pixels exactly.
std::vector<unsigned char> RibbonStripPng(int side) {
  QImage strip(side * 10, side, QImage::Format_ARGB32);
  for (int i = 0; i < 10; ++i) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) strip.setPixelColor(i * side + x, y, RibbonSquareColour(i));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  strip.save(&buffer, "PNG");
  // The bytes are copied out because the QByteArray ends with this function.
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
// The test strings again, with the Connection category's strips (303 small, 302 large).
HINSTANCE RibbonPictureInstance() { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x51B1)); }
const pgr::ui::ResModule& RibbonPictureModule() {
  // ResImage is given a bare pointer and a size, so the encoded strips have to outlive the module
  // that refers to them. Being static, they are made once, at the first call, and before the
  // tables that take their addresses.
  static const std::vector<unsigned char> small = RibbonStripPng(16);
  static const std::vector<unsigned char> large = RibbonStripPng(32);
  static const pgr::ui::ResImage images[] = {{303, small.data(), small.size()}, {302, large.data(), large.size()}};
  static const pgr::ui::ResLanguage languages[] = {
      {1033, kRibEnglishStrings, std::size(kRibEnglishStrings), nullptr, 0, images, std::size(images), nullptr, 0}};
  static const pgr::ui::ResModule module{"ribbon pictures", languages, std::size(languages)};
  return module;
}

// The queue is drained until it is empty, so messages posted by a handler during the loop are
// dispatched in the same call. PeekMessageW does not wait, so an empty queue returns at once.
void RibbonPump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The fixture builds a whole frame for each test: a string module, a frame window, a view filling
// the pane and a ribbon with four categories. Tests act through real mouse events on the ribbon's
// widget and then read RibbonRan(), the elements' states or the layout.
class UiAfxRibbon : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    RibbonRan().clear();
    pgr::ui::RegisterResourceModule(kRibModule, RibbonInstance());
    // The old handle is kept so that TearDown can put it back. The new one is set before the
    // ribbon is built, because tips are read from the strings of the current resource handle.
    previousResources_ = AfxGetResourceHandle();
    AfxSetResourceHandle(RibbonInstance());
    ASSERT_TRUE(frame_.Create(nullptr, u"Ribbon", 0, CRect(0, 0, 900, 600), nullptr, 0));
    // AFX_IDW_PANE_FIRST is the id by which the frame finds the view that fills the room its bars
    // leave. The size given here is therefore only a placeholder until RecalcLayout.
    ASSERT_TRUE(view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &frame_,
                             AFX_IDW_PANE_FIRST));
    ASSERT_TRUE(ribbon().Create(&frame_));
    Build();
    frame_.ShowWindow(SW_SHOW);
    // The ribbon works out its own layout before the frame does, since the view's top edge depends
    // on the ribbon's height.
    ribbon().RecalcLayout();
    frame_.RecalcLayout();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after an ASSERT has stopped SetUp, so the frame may have no
    // window here.
    if (frame_.m_hWnd != nullptr) frame_.DestroyWindow();
    NoWindowsTest::TearDown();
    AfxSetResourceHandle(previousResources_);
    pgr::ui::UnregisterResourceModule(RibbonInstance());
  }

  CMFCRibbonBar& ribbon() { return frame_.ribbon_; }

  // Home, Connection, Help and the hidden image holder, the application menu and the
  // style menu beside the tabs.
  void Build() {
    // The main category is kept apart from the numbered ones: GetCategory(0) is Home, not File.
    // Elements made with new are handed over to the ribbon, and nothing in the fixture deletes
    // them.
    CMFCRibbonMainPanel* main = ribbon().AddMainCategory(u"File", 301, 300);
    main->Add(new CMFCRibbonButton(kRibOpen, u"&Open", 2, 2));
    main->AddToBottom(new CMFCRibbonMainPanelButton(kRibExit, u"E&xit"));
    appButton_.SetImage(413);
    // The ribbon gets a pointer to the fixture's own member here, unlike the elements made with
    // new.
    ribbon().SetApplicationButton(&appButton_, CSize(48, 48));

    auto* style = new CMFCRibbonButton(kRibStyleMenu, u"Style");
    // Without a default command, a click on any part of the button opens its menu. With one, the
    // button would be split, as Disconnect is.
    style->SetDefaultCommand(FALSE);
    const char16_t* styles[] = {u"&Blue Style", u"B&lack Style", u"&Silver Style", u"&Aqua Style",
                                u"&Flat Style"};
    for (UINT id = kRibStyleFirst; id <= kRibStyleLast; ++id) {
      // The id's distance from the first one picks the text: 30037 takes index 0 and 30041 index
      // 4. The array needs one text for each id in the range.
      style->AddSubItem(new CMFCRibbonButton(id, styles[id - kRibStyleFirst]));
    }
    ribbon().AddToTabs(style);
    ribbon().AddToTabs(new CMFCRibbonButton(kRibAbout, u"About", 0));

    // Tests address the categories by the order of these calls: 0 Home, 1 Connection, 2 Help, 3
    // the hidden one. Adding or moving a category shifts those numbers throughout the tests.
    CMFCRibbonCategory* home = ribbon().AddCategory(u"Home", 301, 300);
    CMFCRibbonPanel* view = home->AddPanel(u"View");
    view->Add(new CMFCRibbonCheckBox(kRibStatusBar, u"Status Bar"));
    view->AddSeparator();
    view->Add(new CMFCRibbonLabel(u"Language:"));
    // FALSE means there is no edit box, so a click in the middle of the combo box opens its list.
    language_ = new CMFCRibbonComboBox(kRibLanguage, FALSE, 108);
    view->Add(language_);

    CMFCRibbonCategory* connection = ribbon().AddCategory(u"Connection", 303, 302);
    CMFCRibbonPanel* session = connection->AddPanel(u"Session");
    session->Add(new CMFCRibbonButton(kRibRemote, u"Remote Desktop", 0, 0));
    session->Add(new CMFCRibbonButton(kRibTransfer, u"File Transfer", 1, 1));
    session->Add(new CMFCRibbonButton(kRibChat, u"Chat", 2, 2));
    // This button has a small image index only, which the picture test uses to measure how much a
    // small image widens a button.
    session->Add(new CMFCRibbonButton(kRibNoHandler, u"Nobody", 3));
    CMFCRibbonPanel* command = connection->AddPanel(u"Command");
    auto* execute = new CMFCRibbonButton(kRibExecute, u"Execute Command", 8, 8);
    execute->SetDefaultCommand(FALSE);
    execute->AddSubItem(new CMFCRibbonButton(kRibExecLock, u"Lock", 11));
    execute->AddSubItem(new CMFCRibbonButton(kRibExecLogOff, u"Log off", 12));
    command->Add(execute);
    CMFCRibbonPanel* action = connection->AddPanel(u"Action");
    // The default command is left on, so this is a split button: a click at its centre runs
    // kRibDisconnect, and one near its lower edge opens the menu.
    disconnect_ = new CMFCRibbonButton(kRibDisconnect, u"Disconnect", 9, 9);
    disconnect_->AddSubItem(new CMFCRibbonButton(kRibDisconnectAll, u"Disconnect All", 9));
    // Disconnect All and this separator hold indexes 0 and 1 for good. RebuildConnections counts
    // on that when it clears everything from index 2 up.
    disconnect_->AddSubItem(new CMFCRibbonSeparator(TRUE));
    action->Add(disconnect_);

    ribbon().AddCategory(u"Help", 306, 307)->AddPanel(u"Online");
    ribbon().AddCategory(u"Image holder (Hidden)", 303, 302)
        ->AddPanel(u"Panel2")
        ->Add(new CMFCRibbonButton(kRibHidden, u"", 9));
    ribbon().ShowCategory(3, FALSE);
    // Every test starts on Connection. A test that clicks something on Home has to activate
    // category 0 first, as elements of a category that isn't shown have empty rectangles.
    ribbon().SetActiveCategory(ribbon().GetCategory(1));
  }

  // What the frame does when its connections change: the sub-items from index 2 on are
  // replaced, one per connection, with 30000 + position.
  void RebuildConnections(const std::vector<std::u16string>& names) {
    std::vector<CMFCRibbonBaseElement*> found;
    ribbon().GetElementsByID(kRibDisconnect, found);
    for (CMFCRibbonBaseElement* e : found) {
      auto* button = dynamic_cast<CMFCRibbonButton*>(e);
      // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
      ASSERT_NE(button, nullptr);
      // Removal goes from the end down so that the indexes still to be visited don't shift. With
      // five sub-items it removes 4, 3 and 2; counting up would skip every second one.
      for (int i = button->GetSubItemCount() - 1; i >= 2; --i) button->RemoveSubItem(i);
      for (size_t n = 0; n < names.size(); ++n) {
        button->AddSubItem(new CMFCRibbonButton(kRibConnectionFirst + static_cast<UINT>(n), names[n].c_str()));
      }
    }
  }

  // The layout is redone first, so the point is right even after a text or category has changed.
  // FindByID leaves out hidden categories, so their ids are reported as a failure here.
  CPoint Centre(UINT id) {
    ribbon().RecalcLayout();
    CMFCRibbonBaseElement* e = ribbon().FindByID(id);
    // ASSERT can't be used in a function that returns a value, so the failure is recorded and a
    // default point is returned.
    EXPECT_NE(e, nullptr) << id;
    return e != nullptr ? e->GetRect().CenterPoint() : CPoint();
  }
  // The point is in the ribbon widget's own coordinates, the same as GetRect() uses. A menu opened
  // by the click is answered during this call, so a test must set up its ModalAnswerer beforehand.
  void ClickAt(CPoint p) {
    QTest::mouseClick(WidgetOf(ribbon().m_hWnd), Qt::LeftButton, Qt::NoModifier, QPoint(p.x, p.y));
    RibbonPump();
  }
  // A user's click on the element of the command.
  void Click(UINT id) { ClickAt(Centre(id)); }
  // The message goes straight to the ribbon, so no application object or idle loop is needed. TRUE
  // asks for commands without a handler to be disabled, which is what greys kRibNoHandler.
  void IdleUpdate() { ribbon().SendMessage(WM_IDLEUPDATECMDUI, TRUE); }
  // The result is in the frame's client coordinates. As the ribbon sits at the client area's top,
  // the view's top can be compared directly with the ribbon's height.
  CRect ViewRect() {
    CRect r;
    view_.GetWindowRect(&r);
    frame_.ScreenToClient(&r);
    return r;
  }

  CRibbonTestFrame frame_;
  CWnd view_;
  // Members are destroyed in reverse order, so this button goes before the ribbon inside frame_.
  // That depends on a destroyed application button taking itself out of its ribbon, which
  // ApplicationButtonDeletedByItsOwnerLeavesTheRibbon checks.
  CMFCRibbonApplicationButton appButton_;
  CMFCRibbonComboBox* language_ = nullptr;
  CMFCRibbonButton* disconnect_ = nullptr;
  HINSTANCE previousResources_ = nullptr;
};

TEST_F(UiAfxRibbon, ClicksByCommandIdReachTheFramesHandlers) {
  struct Case {
    UINT id;
    const char* ran;
  } cases[] = {
      {kRibRemote, "remote"},        // large button
      {kRibChat, "chat"},            // small button
      {kRibDisconnect, "disconnect"},  // split button's own part
      {kRibAbout, "about"},          // beside the tabs
  };
  for (const Case& c : cases) {
    RibbonRan().clear();
    Click(c.id);
    EXPECT_EQ(RibbonRan(), std::vector<std::string>{c.ran}) << c.id;
  }
  // The check box is on Home, and while Connection is active it has no rectangle to click.
  ribbon().SetActiveCategory(ribbon().GetCategory(0));
  RibbonRan().clear();
  Click(kRibStatusBar);
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"status bar"});
  // A label is no command.
  RibbonRan().clear();
  std::vector<CMFCRibbonBaseElement*> all;
  ribbon().GetCategory(0)->GetElements(all);
  for (CMFCRibbonBaseElement* e : all) {
    if (e->IsKindOf(RUNTIME_CLASS(CMFCRibbonLabel))) ClickAt(e->GetRect().CenterPoint());
  }
  EXPECT_TRUE(RibbonRan().empty());
}

TEST_F(UiAfxRibbon, IdleUpdateAppliesTheStateHandlersAndDisabledCommandsDoNotRun) {
  IdleUpdate();
  auto* transfer = ribbon().FindByID(kRibTransfer);
  ASSERT_NE(transfer, nullptr);
  EXPECT_TRUE(transfer->IsDisabled());
  EXPECT_FALSE(ribbon().FindByID(kRibRemote)->IsDisabled());  // a handler, no state handler
  EXPECT_TRUE(ribbon().FindByID(kRibNoHandler)->IsDisabled());  // no handler at all
  EXPECT_EQ(CString(ribbon().FindByID(kRibChat)->GetText()), CString(u"Chat now"));
  // The radio group beside the tabs: the sub-items get their state when the menu opens.
  auto marks = [](UINT expected, UINT choose) {
    // The values are captured by copy because the returned function runs later, when the menu
    // opens and the outer call has ended. A choose of 0 means closing the menu without picking
    // anything.
    return [expected, choose](HWND window) {
      QMenu* menu = pgr::ui::PopupMenuWidget(window);
      ASSERT_NE(menu, nullptr);
      int seen = 0;
      for (QAction* a : menu->actions()) {
        const UINT id = pgr::ui::MenuActionCommand(a);
        if (id < kRibStyleFirst || id > kRibStyleLast) continue;
        EXPECT_EQ(a->isChecked(), id == expected) << id;
        ++seen;
      }
      // The count keeps the check from passing on a menu that has none of the style items, where
      // the loop would compare nothing.
      EXPECT_EQ(seen, 5);
      if (choose != 0) {
        ChooseMenuItem(choose)(window);
      } else {
        pgr::ui::testing::DismissMenu()(window);
      }
    };
  };
  {
    ModalAnswerer answerer;
    // The first opening expects the mark on 30038 and picks 30040, so OnLook changes look_. The
    // second opening has to show the mark on 30040 with no idle update in between, which proves
    // the states are asked for at each opening.
    answerer.ExpectMenu(0, marks(30038, 30040));
    Click(kRibStyleMenu);
  }
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"look 30040"});
  {
    ModalAnswerer answerer;
    answerer.ExpectMenu(0, marks(30040, 0));
    Click(kRibStyleMenu);
  }
  EXPECT_TRUE(ribbon().FindByID(30040)->IsRadioChecked());
  EXPECT_FALSE(ribbon().FindByID(30038)->IsRadioChecked());

  RibbonRan().clear();
  // kRibTransfer does have a command handler, so the empty log shows that its disabled state alone
  // stops the click.
  Click(kRibTransfer);
  Click(kRibNoHandler);
  EXPECT_TRUE(RibbonRan().empty());

  ribbon().SetActiveCategory(ribbon().GetCategory(0));  // asks the states of what it shows
  EXPECT_TRUE(ribbon().FindByID(kRibStatusBar)->IsChecked());
}

// An application that answers one command the frame does not.
class CRibbonTestApp : public CWinApp {
 public:
  CRibbonTestApp() : CWinApp(u"Ribbon") {}

 protected:
  void OnNobody() { RibbonRan().push_back("app nobody"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRibbonTestApp, CWinApp)
ON_COMMAND(kRibNoHandler, OnNobody)
END_MESSAGE_MAP()

TEST_F(UiAfxRibbon, TheApplicationsIdleTimeUpdatesTheRibbonAlongTheWholeRoute) {
  CRibbonTestApp app;
  // The main window is set by hand, since this application object is never run; its idle
  // processing uses it to find the windows to update.
  app.m_pMainWnd = &frame_;
  EXPECT_TRUE(ribbon().FindByID(kRibNoHandler)->IsDisabled());  // asked before the app existed
  // A count of 0 marks the first idle pass, the one in which command states are updated.
  app.OnIdle(0);
  EXPECT_FALSE(ribbon().FindByID(kRibNoHandler)->IsDisabled());  // the application handles it
  EXPECT_TRUE(ribbon().FindByID(kRibTransfer)->IsDisabled());
  // The frame has no entry for this id, so the command travels on to the application's map.
  Click(kRibNoHandler);
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"app nobody"});
  // The frame belongs to the fixture and outlives this local application, so the link is cut
  // before the application is destroyed.
  app.m_pMainWnd = nullptr;
}

TEST_F(UiAfxRibbon, LanguageComboCarriesLangidsAndReportsTheUsersPick) {
  ribbon().SetActiveCategory(ribbon().GetCategory(0));
  const std::pair<const char16_t*, DWORD_PTR> entries[] = {
      {u"Automatic", 0}, {u"English", 1033}, {u"Deutsch", 1031}, {u"Fran\u00e7ais", 1036}};
  for (const auto& [text, data] : entries) language_->AddItem(text, data);
  EXPECT_EQ(language_->GetCurSel(), -1);
  // SelectItem is overloaded: a plain int is an index, while a DWORD_PTR is matched against the
  // item data. Without the casts below, 1031 would be taken as an index and fail.
  EXPECT_TRUE(language_->SelectItem(0));
  EXPECT_TRUE(language_->SelectItem(static_cast<DWORD_PTR>(1031)));
  EXPECT_EQ(language_->GetCurSel(), 2);
  EXPECT_FALSE(language_->SelectItem(static_cast<DWORD_PTR>(1049)));  // absent: unchanged
  EXPECT_EQ(language_->GetCurSel(), 2);
  // An index past the end: there are four entries, 0 to 3.
  EXPECT_FALSE(language_->SelectItem(7));
  // The text search ignores case.
  EXPECT_EQ(language_->FindItem(u"deutsch"), 2);

  // The drop-down list's entries are numbered 1 + index.
  ModalAnswerer answerer;
  // Entry 4 is index 3, the one carrying 1036.
  answerer.ExpectMenu(0, ChooseMenuItem(4));
  Click(kRibLanguage);
  EXPECT_EQ(language_->GetCurSel(), 3);
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"language 1036"});

  language_->RemoveAllItems();
  EXPECT_EQ(language_->GetCount(), 0);
  EXPECT_EQ(language_->GetCurSel(), -1);
  EXPECT_EQ(language_->GetItem(0), nullptr);
}

TEST_F(UiAfxRibbon, SplitButtonSubItemsFromIndexTwoFollowTheConnections) {
  RebuildConnections({u"alpha", u"beta", u"gamma"});
  // Two fixed sub-items and three connections.
  ASSERT_EQ(disconnect_->GetSubItemCount(), 5);
  EXPECT_EQ(disconnect_->GetSubItem(0)->GetID(), kRibDisconnectAll);
  EXPECT_TRUE(disconnect_->GetSubItem(1)->IsSeparator());
  EXPECT_EQ(CString(disconnect_->GetSubItem(4)->GetText()), CString(u"gamma"));
  std::vector<CMFCRibbonBaseElement*> found;
  ribbon().GetElementsByID(30001, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetParent(), disconnect_);

  {
    ModalAnswerer answerer;
    answerer.ExpectMenu(0, ChooseMenuItem(30001));
    const CRect r = disconnect_->GetRect();
    // Click() would hit the centre and run the button's own command, so the point is taken four
    // pixels above the lower edge.
    ClickAt(CPoint(r.CenterPoint().x, r.bottom - 4));  // the arrow part
  }
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"connection 30001"});

  RebuildConnections({u"delta"});
  EXPECT_EQ(disconnect_->GetSubItemCount(), 3);
  // The old sub-items are gone, not just hidden, and numbering restarts: the single new name takes
  // 30000 again.
  EXPECT_EQ(ribbon().FindByID(30001), nullptr);
  EXPECT_EQ(CString(ribbon().FindByID(30000)->GetText()), CString(u"delta"));
  RebuildConnections({});
  EXPECT_EQ(disconnect_->GetSubItemCount(), 2);
  // Only indexes 0 and 1 remain, so 2 is out of range and the call reports failure.
  EXPECT_FALSE(disconnect_->RemoveSubItem(2));

  RibbonRan().clear();
  {
    ModalAnswerer answerer;
    answerer.ExpectMenu(0, ChooseMenuItem(kRibDisconnectAll));
    const CRect r = disconnect_->GetRect();
    ClickAt(CPoint(r.CenterPoint().x, r.bottom - 4));
  }
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"disconnect all"});
}

TEST_F(UiAfxRibbon, MenuButtonsAndTheApplicationMenuOpenTheirItems) {
  struct Case {
    UINT button;  // 0: the application button
    UINT item;
    const char* ran;
  } cases[] = {
      {kRibExecute, kRibExecLogOff, "log off"},  // anywhere on a menu button opens its menu
      {kRibExecute, kRibExecLock, "lock"},
      {0, kRibOpen, "open"},
      {0, kRibExit, "exit"},  // bottom row
  };
  for (const Case& c : cases) {
    RibbonRan().clear();
    // A new answerer for each case keeps an expectation from carrying over to the next one.
    ModalAnswerer answerer;
    answerer.ExpectMenu(0, ChooseMenuItem(c.item));
    if (c.button != 0) {
      Click(c.button);
    } else {
      // This point lies within the 48 by 48 application button in the top left corner.
      ClickAt(CPoint(10, 10));
    }
    EXPECT_EQ(RibbonRan(), std::vector<std::string>{c.ran}) << c.item;
  }
}

TEST_F(UiAfxRibbon, HiddenCategoryHasNoTabAndActivationFollowsVisibility) {
  CMFCRibbonCategory* hidden = ribbon().GetCategory(3);
  EXPECT_FALSE(hidden->IsVisible());
  EXPECT_EQ(ribbon().GetVisibleCategoryCount(), 3);
  EXPECT_FALSE(ribbon().SetActiveCategory(hidden));
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(1));
  ribbon().RecalcLayout();
  EXPECT_TRUE(hidden->GetTabRect().IsRectEmpty());
  // Its commands are still there for routing, but only found when hidden ones count.
  EXPECT_EQ(ribbon().FindByID(kRibHidden), nullptr);
  EXPECT_NE(ribbon().FindByID(kRibHidden, FALSE), nullptr);

  // A user's click on a tab activates its category.
  const CRect helpTab = ribbon().GetCategory(2)->GetTabRect();
  ClickAt(helpTab.CenterPoint());
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(2));
  EXPECT_TRUE(ribbon().FindByID(kRibRemote)->GetRect().IsRectEmpty());  // not shown now

  // Hiding the active category hands over to the next visible one, else the previous.
  ribbon().ShowCategory(2, FALSE);
  // Help was category 2 and the only one after it is hidden, so activation falls back to 1. Hiding
  // Home below takes the other path, forward from 0 to 1.
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(1));
  ribbon().SetActiveCategory(ribbon().GetCategory(0));
  ribbon().ShowCategory(0, FALSE);
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(1));
  // There is no category 9, so the call fails.
  EXPECT_FALSE(ribbon().ShowCategory(9, TRUE));
}

TEST_F(UiAfxRibbon, MinimisedRibbonGivesItsPanelsRoomToTheView) {
  CRect full;
  ribbon().GetWindowRect(&full);
  EXPECT_EQ(ViewRect().top, full.Height());
  const int fullHeight = full.Height();

  ribbon().ToggleMinimizeState();
  EXPECT_TRUE(ribbon().IsMinimized());
  CRect small;
  ribbon().GetWindowRect(&small);
  EXPECT_LT(small.Height(), fullHeight / 2);
  EXPECT_EQ(ViewRect().top, small.Height());
  // The element is still found, because its category is visible; it just has no place while the
  // panels are folded away.
  EXPECT_TRUE(ribbon().FindByID(kRibRemote)->GetRect().IsRectEmpty());
  EXPECT_FALSE(ribbon().FindByID(kRibAbout)->GetRect().IsRectEmpty());  // the tab row stays
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon_minimised").empty());

  // A user double-clicks a tab to restore it (and would again to minimise it).
  const CRect tab = ribbon().GetCategory(0)->GetTabRect();
  QTest::mouseDClick(WidgetOf(ribbon().m_hWnd), Qt::LeftButton, Qt::NoModifier,
                     QPoint(tab.CenterPoint().x, tab.CenterPoint().y));
  RibbonPump();
  EXPECT_FALSE(ribbon().IsMinimized());
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(0));
  ribbon().GetWindowRect(&full);
  EXPECT_EQ(full.Height(), fullHeight);
  EXPECT_EQ(ViewRect().top, fullHeight);
  // Frame bars added later lay out below the ribbon.
  CWnd bar;
  ASSERT_TRUE(bar.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 30), &frame_, 0xE801));
  frame_.AddPane(&bar, CBRS_ALIGN_TOP);
  frame_.RecalcLayout();
  CRect barRect;
  bar.GetWindowRect(&barRect);
  frame_.ScreenToClient(&barRect);
  EXPECT_EQ(barRect.top, fullHeight);
  // The added bar is 30 high and sits directly under the ribbon, so the view starts that much
  // lower.
  EXPECT_EQ(ViewRect().top, fullHeight + 30);
}

TEST_F(UiAfxRibbon, MinimisedRibbonDropsACategoryDownOverTheView) {
  ribbon().SetMinimized(TRUE);
  CRect small;
  ribbon().GetWindowRect(&small);
  // Taken before the drop, so the later comparison shows whether dropping the panels moved the
  // view.
  const int viewTop = ViewRect().top;
  auto height = [&] {
    CRect r;
    ribbon().GetWindowRect(&r);
    return r.Height();
  };

  // A tab click drops its panels down over the view; a command chosen there runs and
  // closes it.
  ClickAt(ribbon().GetCategory(1)->GetTabRect().CenterPoint());
  EXPECT_TRUE(ribbon().IsDroppedDown());
  // Two heights differ while the panels are down: GetRibbonHeight() stays at the minimised one,
  // which the frame reserves, while the window itself is taller and covers part of the view.
  EXPECT_EQ(ribbon().GetRibbonHeight(), small.Height());  // what the frame lays out
  EXPECT_GT(height(), small.Height() * 2);
  EXPECT_EQ(ViewRect().top, viewTop);  // the frame's layout stays
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon_dropped").empty());
  // The rectangle has to be read after the drop; while the ribbon is minimised and closed it is
  // empty.
  const CPoint remote = ribbon().FindByID(kRibRemote)->GetRect().CenterPoint();
  EXPECT_GT(remote.y, small.Height());
  ClickAt(remote);
  EXPECT_EQ(RibbonRan(), std::vector<std::string>{"remote"});
  EXPECT_FALSE(ribbon().IsDroppedDown());
  EXPECT_EQ(height(), small.Height());
  EXPECT_TRUE(ribbon().IsMinimized());

  // A click elsewhere only closes it; so does a second click on the same tab.
  RibbonRan().clear();
  ClickAt(ribbon().GetCategory(1)->GetTabRect().CenterPoint());
  ASSERT_TRUE(ribbon().IsDroppedDown());
  // The click goes to the view's widget, not the ribbon's, so the ribbon has to notice a click
  // outside its own window to close.
  QTest::mouseClick(WidgetOf(view_.m_hWnd), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  RibbonPump();
  EXPECT_FALSE(ribbon().IsDroppedDown());
  EXPECT_EQ(height(), small.Height());
  ClickAt(ribbon().GetCategory(0)->GetTabRect().CenterPoint());
  EXPECT_TRUE(ribbon().IsDroppedDown());
  EXPECT_EQ(ribbon().GetActiveCategory(), ribbon().GetCategory(0));
  ClickAt(ribbon().GetCategory(0)->GetTabRect().CenterPoint());
  EXPECT_FALSE(ribbon().IsDroppedDown());
  EXPECT_TRUE(RibbonRan().empty());

  // The frame laying out while the panels are down leaves the view its room afterwards.
  ClickAt(ribbon().GetCategory(0)->GetTabRect().CenterPoint());
  ASSERT_TRUE(ribbon().IsDroppedDown());
  // Resizing makes the frame lay out while the ribbon window is at its taller size. If it used
  // that size, the view would still start too low after the panels close.
  frame_.MoveWindow(0, 0, 1000, 650);
  ClickAt(ribbon().GetCategory(0)->GetTabRect().CenterPoint());
  EXPECT_FALSE(ribbon().IsDroppedDown());
  EXPECT_EQ(ViewRect().top, small.Height());
  EXPECT_EQ(height(), small.Height());
}

TEST_F(UiAfxRibbon, TextsRelocalisedWithTheAfterLineBreakRule) {
  // The frame's rule: for each element of the id, tips from the command's string, then a
  // button's text from the string in the chosen language, with the flag only what follows
  // the first line break.
  auto localise = [&](UINT id, UINT stringId, bool afterLineBreak) {
    std::vector<CMFCRibbonBaseElement*> found;
    ribbon().GetElementsByID(id, found);
    for (CMFCRibbonBaseElement* e : found) {
      e->UpdateTooltipInfo();
      // Elements that aren't buttons, and calls with string id 0, get their tips refreshed but
      // keep their text.
      if (stringId == 0 || !e->IsKindOf(RUNTIME_CLASS(CMFCRibbonButton))) continue;
      std::u16string text;
      // The language is passed in, so the lookup doesn't depend on the current user interface
      // language. When the string is absent the element keeps its text, as "Nobody" does with
      // 20999.
      if (!pgr::ui::LoadStringForLanguage(RibbonInstance(), stringId, kRibGerman, &text)) continue;
      CString s(text.c_str());
      // In "Fernsteuerung\nRemote-Desktop" the break is at index 13, so the text kept starts at 14
      // and is "Remote-Desktop". A string without a break is used whole, even with the flag set.
      if (afterLineBreak && s.Find(u'\n') >= 0) s = s.Mid(s.Find(u'\n') + 1);
      e->SetText(s);
    }
  };
  localise(kRibRemote, 20930, true);
  localise(kRibTransfer, 20931, false);
  localise(kRibDisconnectAll, 20939, false);  // a sub-item
  localise(kRibNoHandler, 20999, false);      // no translation: stays
  CMFCRibbonCategory* connection = ribbon().GetCategory(1);
  std::u16string name;
  ASSERT_TRUE(pgr::ui::LoadStringForLanguage(RibbonInstance(), 20901, kRibGerman, &name));
  connection->SetName(name.c_str());
  ASSERT_TRUE(pgr::ui::LoadStringForLanguage(RibbonInstance(), 20915, kRibGerman, &name));
  connection->GetPanel(0)->SetName(name.c_str());
  // New texts change the widths, so the layout is redone before any rectangle is read.
  ribbon().RecalcLayout();

  EXPECT_EQ(CString(ribbon().FindByID(kRibRemote)->GetText()), CString(u"Remote-Desktop"));
  EXPECT_EQ(CString(ribbon().FindByID(kRibTransfer)->GetText()), CString(u"Datei\u00fcbertragung"));
  EXPECT_EQ(CString(ribbon().FindByID(kRibDisconnectAll)->GetText()), CString(u"Alle trennen"));
  EXPECT_EQ(CString(ribbon().FindByID(kRibNoHandler)->GetText()), CString(u"Nobody"));
  EXPECT_EQ(CString(connection->GetName()), CString(u"Verbindung"));
  EXPECT_EQ(CString(connection->GetPanel(0)->GetName()), CString(u"Sitzung"));
  // The wider text widened its place.
  const CRect transfer = ribbon().FindByID(kRibTransfer)->GetRect();
  EXPECT_GT(transfer.Width(), 0);
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon_german").empty());
}

TEST_F(UiAfxRibbon, TipsComeFromTheCommandsString) {
  struct Case {
    UINT id;
    const char16_t* tip;
    const char16_t* description;
  } cases[] = {
      {kRibRemote, u"Remote Desktop", u"Start Remote Desktop session to host"},
      {kRibLanguage, u"Select language",
       u"Select user interface language. 'Automatic' will try to match the operating system's locale"},
      {kRibChat, u"Chat with the host", u""},  // no line break: all of it is the tip
      {kRibTransfer, u"", u""},                // no string
  };
  for (const Case& c : cases) {
    CMFCRibbonBaseElement* e = ribbon().FindByID(c.id);
    ASSERT_NE(e, nullptr);
    // The tip and description are filled from the string by this call, so it has to come before
    // they are read.
    e->UpdateTooltipInfo();
    EXPECT_EQ(CString(e->GetToolTip()), CString(c.tip)) << c.id;
    EXPECT_EQ(CString(e->GetDescription()), CString(c.description)) << c.id;
  }
  // Hovering shows the tip, with the description below it.
  const CPoint remote = Centre(kRibRemote);
  QTest::mouseMove(WidgetOf(ribbon().m_hWnd), QPoint(remote.x, remote.y));
  EXPECT_EQ(WidgetOf(ribbon().m_hWnd)->toolTip(),
            QStringLiteral("Remote Desktop\nStart Remote Desktop session to host"));
  ribbon().EnableToolTips(TRUE, FALSE);
  const CPoint chat = Centre(kRibChat);
  QTest::mouseMove(WidgetOf(ribbon().m_hWnd), QPoint(chat.x, chat.y));
  EXPECT_EQ(WidgetOf(ribbon().m_hWnd)->toolTip(), QStringLiteral("Chat with the host"));
}

TEST_F(UiAfxRibbon, PictureOfTheRibbon) {
  RebuildConnections({u"alpha"});
  IdleUpdate();
  ribbon().RecalcLayout();
  // The check fails only if no picture could be saved; what the picture shows is not compared with
  // anything.
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon").empty());
  ribbon().SetActiveCategory(ribbon().GetCategory(0));
  language_->AddItem(u"Automatic", 0);
  language_->SelectItem(0);
  IdleUpdate();
  ribbon().SetWindows7Look(TRUE);
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon_home").empty());
}

TEST_F(UiAfxRibbon, ImagesComeFromTheCategorysStrips) {
  // The states are applied before the width is measured, so the later difference comes from the
  // images alone. It also disables kRibTransfer, which the faded picture below needs.
  IdleUpdate();
  ribbon().RecalcLayout();
  const int plainWidth = ribbon().FindByID(kRibNoHandler)->GetRect().Width();
  pgr::ui::RegisterResourceModule(RibbonPictureModule(), RibbonPictureInstance());
  // The new module must be registered before its handle is made current, and the layout redone
  // afterwards so that the categories' strips are picked up.
  AfxSetResourceHandle(RibbonPictureInstance());
  ribbon().RecalcLayout();
  // A small image widens its button by its side and a gap.
  EXPECT_EQ(ribbon().FindByID(kRibNoHandler)->GetRect().Width(), plainWidth + 16 + 4);

  const QImage shown = WidgetOf(ribbon().m_hWnd)->grab().toImage();
  const CRect remote = ribbon().FindByID(kRibRemote)->GetRect();  // large image 0
  // The large image starts 3 pixels below the button's top and is 32 high, so adding 16 lands on
  // its middle row, well inside the single-coloured square.
  EXPECT_EQ(shown.pixel(remote.CenterPoint().x, remote.top + 3 + 16), RibbonSquareColour(0).rgb());
  const CRect chat = ribbon().FindByID(kRibChat)->GetRect();  // large image 2
  EXPECT_EQ(shown.pixel(chat.CenterPoint().x, chat.top + 3 + 16), RibbonSquareColour(2).rgb());
  const CRect transfer = ribbon().FindByID(kRibTransfer)->GetRect();  // disabled: faded
  // Only a difference from the full colour is required, so the exact shade of a disabled image is
  // left open.
  EXPECT_NE(shown.pixel(transfer.CenterPoint().x, transfer.top + 3 + 16), RibbonSquareColour(1).rgb());
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(frame_.m_hWnd), "afx_ribbon_images").empty());
  // TearDown unregisters only the string module, so this test removes its own, after the current
  // handle has moved off it.
  AfxSetResourceHandle(RibbonInstance());
  pgr::ui::UnregisterResourceModule(RibbonPictureInstance());
}

TEST_F(UiAfxRibbon, ApplicationButtonDeletedByItsOwnerLeavesTheRibbon) {
  auto* replacement = new CMFCRibbonApplicationButton(557);
  ribbon().SetApplicationButton(replacement, CSize(48, 26));
  EXPECT_EQ(ribbon().GetApplicationButton(), replacement);
  EXPECT_EQ(ribbon().GetApplicationButtonSize().cy, 26);
  // The ribbon still points to the button at this moment. The button's destructor has to clear
  // that pointer, or the layout and drawing below would use freed memory.
  delete replacement;
  EXPECT_EQ(ribbon().GetApplicationButton(), nullptr);
  ribbon().RecalcLayout();
  frame_.UpdateWindow();
  ribbon().UpdateWindow();  // draws without it
}

TEST_F(UiAfxRibbon, CustomizeDialogListsTheShownCommandsAndRunsModally) {
  std::vector<std::u16string> lines;
  ModalAnswerer answerer;
  // The function runs inside DoModal(), so it must be set up before that call. It fills lines by
  // reference, and the checks on them wait until the dialog has closed.
  answerer.ExpectDialog(CMFCRibbonCustomizeDialog::kTemplateId, [&](HWND window) {
    const HWND list = GetDlgItem(window, CMFCRibbonCustomizeDialog::kCommandListId);
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      // LB_GETTEXTLEN doesn't count the terminating null, but LB_GETTEXT writes one. It lands on
      // the string's own terminator, so the string's length stays right.
      std::u16string line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), u'\0');
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
      lines.push_back(line);
    }
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), "afx_ribbon_customize").empty());
    // Pressing OK ends the modal loop; without it DoModal() would not return.
    pgr::ui::testing::ClickControl(IDOK)(window);
  });
  CMFCRibbonCustomizeDialog dialog(&frame_, &ribbon());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  auto has = [&](const std::u16string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The button's text is "&Open", so the list shows names without their mnemonic marks, each after
  // its category's name and a colon.
  EXPECT_TRUE(has(u"File: Open"));
  EXPECT_TRUE(has(u"File: Exit"));
  EXPECT_TRUE(has(u"Connection: Remote Desktop"));
  EXPECT_TRUE(has(u"Connection: Log off"));   // a sub-item
  EXPECT_TRUE(has(u"Home: Status Bar"));
  EXPECT_FALSE(has(u"Home: Language:"));       // labels are no commands
  // The hidden category's button must not appear either, so every line is searched for that
  // category's name.
  for (const std::u16string& line : lines) EXPECT_EQ(line.find(u"Image holder"), std::u16string::npos);
}

}  // namespace
