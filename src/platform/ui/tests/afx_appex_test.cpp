// The application of a document program: typed profile values in the registry, the
// single-document template made from its string resource, the shell command that makes
// document, frame and view, the document commands on their route, closing, the context
// menus, and the idle counts of the loop.

#include "platform/ui/afx_appex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sys/registry.h"
#include "platform/ui/afx_frameex.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::DismissMenu;
using pgr::ui::testing::ModalAnswerer;

// Serves twice: as the id handed to CSingleDocTemplate and as the id of the string that the
// template splits into its fields.
constexpr UINT kAppexTemplate = 100;
constexpr UINT kAppexEditName = 21043;
constexpr UINT kAppexEditMenu = 121;
// Of the three edit commands only Copy has a handler in this file, in CAppexView. Paste is chosen
// in a menu just to see its id come back.
constexpr UINT kAppexCut = 57635;
constexpr UINT kAppexCopy = 57634;
constexpr UINT kAppexPaste = 57637;

// The first string packs seven fields separated by newlines, and their order is the contract:
// window title, document name, new name, filter name, filter extension, registered type id,
// registered type name. The title string becomes the profile name, because CAppexApp passes no
// name of its own.
constexpr pgr::ui::ResString kAppexStrings[] = {
    {kAppexTemplate,
     u"Pgr Window\nPgrDoc\nPgrNew\nPgr Files (*.rzp)\n.rzp\nPgr.Document\nPgr Document"},
    {AFX_IDS_APP_TITLE, u"Appex Title"},
    {kAppexEditName, u"Edit"},
};
constexpr pgr::ui::ResMenuItem kAppexEditItems[] = {
    {kAppexCut, u"Cu&t"}, {kAppexCopy, u"&Copy"}, {kAppexPaste, u"&Paste"}};
// A bar with a single popup. The context menu manager hands out the popup rather than the bar, so
// position 1 of the menu it returns is Copy.
constexpr pgr::ui::ResMenuItem kAppexEditBar[] = {
    {0, u"Edit", MF_POPUP, kAppexEditItems, std::size(kAppexEditItems)}};
constexpr pgr::ui::ResMenu kAppexMenus[] = {
    {kAppexEditMenu, kAppexEditBar, std::size(kAppexEditBar)}};
constexpr pgr::ui::ResLanguage kAppexLanguages[] = {
    {1033, kAppexStrings, std::size(kAppexStrings), nullptr, 0, nullptr, 0, nullptr, 0, kAppexMenus,
     std::size(kAppexMenus)},
};
constexpr pgr::ui::ResModule kAppexModule{"afx-appex", kAppexLanguages, 1};

// A made-up handle that acts only as a key. Registering the module, selecting it as the resource
// handle and unregistering it must all use this same value.
HINSTANCE AppexInstance() {
  return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x5E51));
}

// What ran, in order, across documents, frames and the application.
std::vector<std::string>& AppexLog() {
  // Built on first use and kept for the whole process, so entries outlive a test unless they are
  // cleared; SetUp does that.
  static std::vector<std::string> log;
  return log;
}

class CAppexDoc : public CDocument {
  DECLARE_DYNCREATE(CAppexDoc)

 public:
  // Counts living documents, those of the derived CAppexPlainDoc included, since its construction
  // runs this class's constructor. Tests read it to see that a document was really destroyed and
  // not just detached.
  static int alive;
  CAppexDoc() { ++alive; }
  ~CAppexDoc() override { --alive; }

  BOOL OnNewDocument() override {
    AppexLog().push_back("doc OnNewDocument");
    return CDocument::OnNewDocument();
  }
  BOOL OnOpenDocument(const WCHAR* path) override {
    AppexLog().push_back("doc OnOpenDocument " + CString(path).ToUtf8());
    // Find answers -1 when the text is absent. For "/tmp/phonebook/bad.rzp" it answers 15, so the
    // open fails without the base being called; the attempt has been logged by then.
    return CString(path).Find(u"bad") < 0 && CDocument::OnOpenDocument(path);
  }

 protected:
  void OnNew() { AppexLog().push_back("doc new"); }
  void OnOpen() { AppexLog().push_back("doc open"); }
  void OnSave() { AppexLog().push_back("doc save"); }
  // Ties Save to the modified flag. The same answer that greys a bar's button also makes the frame
  // drop the command while the document is unmodified.
  void OnUpdateSave(CCmdUI* ui) { ui->Enable(IsModified()); }
  DECLARE_MESSAGE_MAP()
};
int CAppexDoc::alive = 0;
IMPLEMENT_DYNCREATE(CAppexDoc, CDocument)
BEGIN_MESSAGE_MAP(CAppexDoc, CDocument)
ON_COMMAND(ID_FILE_NEW, OnNew)
ON_COMMAND(ID_FILE_OPEN, OnOpen)
ON_COMMAND(ID_FILE_SAVE, OnSave)
ON_UPDATE_COMMAND_UI(ID_FILE_SAVE, OnUpdateSave)
END_MESSAGE_MAP()

// A document without commands of its own: New reaches the application.
class CAppexPlainDoc : public CAppexDoc {
  DECLARE_DYNCREATE(CAppexPlainDoc)

 protected:
  // Hands out CDocument's map and so skips the entries of CAppexDoc, while the inherited
  // OnNewDocument override still logs. Without this pair of functions New would stop at
  // CAppexDoc::OnNew.
  static const AFX_MSGMAP* GetThisMessageMap() { return CDocument::GetThisMessageMap(); }
  // The static function above cannot be overridden, so a lookup through a base pointer needs this
  // virtual one to reach it.
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }
};
IMPLEMENT_DYNCREATE(CAppexPlainDoc, CAppexDoc)

class CAppexView : public CView {
  DECLARE_DYNCREATE(CAppexView)

 protected:
  // Reached only by way of the frame in these tests, whether the command is sent to it directly or
  // chosen in the context menu.
  void OnCopy() { AppexLog().push_back("view copy"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CAppexView, CView)
BEGIN_MESSAGE_MAP(CAppexView, CView)
ON_COMMAND(kAppexCopy, OnCopy)
END_MESSAGE_MAP()

class CAppexFrame : public CFrameWndEx {
  // Adds no behaviour. The dynamic creation support lets the template make the frame from its
  // runtime class.
  DECLARE_DYNCREATE(CAppexFrame)
};
IMPLEMENT_DYNCREATE(CAppexFrame, CFrameWndEx)

// Refuses its creation, as a frame does that finds another instance running.
class CAppexRefusingFrame : public CFrameWndEx {
  DECLARE_DYNCREATE(CAppexRefusingFrame)

 protected:
  int OnCreate(LPCREATESTRUCT create) {
    // The base runs first, so the refusal comes after its part of the creation is done, and all of
    // that has to be undone again. Its own result is ignored.
    CFrameWndEx::OnCreate(create);
    // An answer of -1 to WM_CREATE makes the window's creation fail and the window is destroyed.
    return -1;
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CAppexRefusingFrame, CFrameWndEx)
BEGIN_MESSAGE_MAP(CAppexRefusingFrame, CFrameWndEx)
ON_WM_CREATE()
END_MESSAGE_MAP()

class CAppexApp : public CWinAppEx {
 public:
  // Without a name the application takes its title string as profile name, so the resource module
  // must be registered before the profile paths are used.
  CAppexApp() : CWinAppEx(nullptr) {}
  // Both hooks only log. Their place in the log shows that the frame's state is loaded before the
  // new document is initialised.
  void PreLoadState() override { AppexLog().push_back("app PreLoadState"); }
  void LoadCustomState() override { AppexLog().push_back("app LoadCustomState"); }
};

class UiAfxAppEx : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    // The log and the document counter belong to the process, not to the fixture, so each test has
    // to start them afresh.
    AppexLog().clear();
    CAppexDoc::alive = 0;
    pgr::ui::RegisterResourceModule(kAppexModule, AppexInstance());
    // Kept for TearDown: the resource handle is global, and later tests in the same process would
    // otherwise look up their resources in this module.
    previousResources_ = AfxGetResourceHandle();
    AfxSetResourceHandle(AppexInstance());
  }
  void TearDown() override {
    NoWindowsTest::TearDown();
    // A closed main window leaves its quit message behind: it must not end a later loop.
    MSG msg;
    // A null window and an empty range take every message of the thread. PeekMessageW reports
    // WM_QUIT like any other message, unlike GetMessageW, so the loop ends only when the queue is
    // empty.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // Put back before the module is unregistered, so that the current handle does not name a
    // module that is gone.
    AfxSetResourceHandle(previousResources_);
    pgr::ui::UnregisterResourceModule(AppexInstance());
  }
  void AddTemplate(CAppexApp& app, const CRuntimeClass* doc, const CRuntimeClass* frame) {
    // The application keeps its templates in smart pointers, so the object made here belongs to it
    // and must not be deleted by the caller.
    app.AddDocTemplate(
        new CSingleDocTemplate(kAppexTemplate, doc, frame, RUNTIME_CLASS(CAppexView)));
  }
  // Starts `app` as a program started without a file: a new `doc` in a new main frame,
  // shown with `show`. What ProcessShellCommand answers.
  BOOL StartWithNewDocument(CAppexApp& app, int show,
                            const CRuntimeClass* doc = RUNTIME_CLASS(CAppexDoc)) {
    // Must be set before the shell command is processed, because the frame is created and shown
    // during that call.
    app.m_nCmdShow = show;
    AddTemplate(app, doc, RUNTIME_CLASS(CAppexFrame));
    // A command line object left as constructed asks for a new document; tests that want something
    // else set m_nShellCommand.
    CCommandLineInfo info;
    return app.ProcessShellCommand(info);
  }
  static CString TextOf(CWnd* wnd) { return wnd->GetWindowTextString(); }

  HINSTANCE previousResources_ = nullptr;
};

TEST_F(UiAfxAppEx, ProfileValuesRoundTripThroughTheRegistryUnderTheirPaths) {
  CAppexApp app;
  // Without a key nothing is kept.
  EXPECT_FALSE(app.WriteProfileInt(u"Settings", u"Unkept", 5));
  EXPECT_EQ(7u, app.GetProfileInt(u"Settings", u"Unkept", 7));
  app.SetRegistryKey(u"PgrAppexTest");
  EXPECT_EQ(CString(u"Appex Title"), app.GetProfileName());  // no name given: the title
  // Workspace paths carry an extra "Workspace" level and end in a backslash. Profile sections sit
  // directly below the application's name instead.
  EXPECT_EQ(CString(u"Software\\PgrAppexTest\\Appex Title\\Workspace\\"), app.GetRegSectionPath());
  EXPECT_EQ(CString(u"Software\\PgrAppexTest\\Appex Title\\Workspace\\DockingManagers\\"),
            app.GetRegSectionPath(u"DockingManagers"));

  ASSERT_TRUE(app.WriteProfileInt(u"Settings", u"ApplicationLook", 30041));
  // A backslash in the section name makes nested keys.
  ASSERT_TRUE(app.WriteProfileString(u"History\\Chat", u"FontName", u"DejaVu Sans"));
  // The zero in the middle and the 255 would expose a store that treats the bytes as text; the
  // length is passed explicitly for the same reason.
  const BYTE blob[] = {1, 2, 0, 255};
  ASSERT_TRUE(app.WriteProfileBinary(u"Settings", u"Blob", blob, sizeof blob));
  // Goes to the workspace path, not to a profile section. The reads further down depend on this
  // difference.
  ASSERT_TRUE(app.WriteInt(u"RibbonMinimized", 1));
  ASSERT_TRUE(app.WriteSectionString(u"Deeper\\Still", u"Name", u"ü-Ω"));
  // Stored by someone else: a big-endian number and an unexpanded string.
  HKEY key = nullptr;
  // The key exists already from the profile writes above, so this opens it. It also pins the path
  // where the section "Settings" must live.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PgrAppexTest\\Appex Title\\Settings", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // Most significant byte first: 0x0409 is 4 * 256 + 9 = 1033, the number expected below. Read in
  // the other byte order it would come out differently.
  const BYTE big[] = {0x00, 0x00, 0x04, 0x09};
  RegSetValueExW(key, u"Language", 0, REG_DWORD_BIG_ENDIAN, big, sizeof big);
  const std::u16string expand = u"%HOME%/x";
  // The size counts bytes and includes the terminator: 8 characters and the null, times 2, are 18
  // bytes.
  RegSetValueExW(key, u"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                 static_cast<DWORD>((expand.size() + 1) * 2));
  // Two digits and the terminator make 6 bytes. The text looks like a number on purpose: the
  // value's type decides, so the reader gets the default and not 12.
  RegSetValueExW(key, u"Wrong", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"12"), 6);
  RegCloseKey(key);

  struct IntCase {
    const char16_t* section;
    const char16_t* entry;
    UINT expected;
  };
  const IntCase ints[] = {
      {u"Settings", u"ApplicationLook", 30041},
      {u"Settings", u"Language", 1033},  // big-endian
      {u"Settings", u"Missing", 42},     // the default
      {u"Settings", u"Wrong", 42},       // a string is no number
      {u"Other", u"ApplicationLook", 42},
  };
  // The default 42 equals none of the stored numbers, so a value that was found cannot be mistaken
  // for one that was not.
  for (const IntCase& c : ints) {
    EXPECT_EQ(c.expected, app.GetProfileInt(c.section, c.entry, 42)) << CString(c.entry).ToUtf8();
  }
  EXPECT_EQ(CString(u"DejaVu Sans"), app.GetProfileString(u"History\\Chat", u"FontName"));
  // The text comes back as stored, with %HOME% left unexpanded.
  EXPECT_EQ(CString(u"%HOME%/x"), app.GetProfileString(u"Settings", u"Path"));
  EXPECT_EQ(CString(u"none"), app.GetProfileString(u"Settings", u"Absent", u"none"));
  std::vector<BYTE> read;
  ASSERT_TRUE(app.GetProfileBinary(u"Settings", u"Blob", read));
  EXPECT_EQ(std::vector<BYTE>(std::begin(blob), std::end(blob)), read);
  // A value stored as a number is not handed out as binary data.
  EXPECT_FALSE(app.GetProfileBinary(u"Settings", u"ApplicationLook", read));
  // The workspace values live below the base, not among the profile sections.
  EXPECT_EQ(1, app.GetInt(u"RibbonMinimized"));
  EXPECT_EQ(9u, app.GetProfileInt(u"", u"RibbonMinimized", 9));
  EXPECT_EQ(CString(u"ü-Ω"), app.GetSectionString(u"Deeper\\Still", u"Name"));
  // Moves the workspace values to another base. The 1 written before is out of reach there, and
  // GetInt falls back to 0.
  app.SetRegistryBase(u"Other");
  EXPECT_EQ(0, app.GetInt(u"RibbonMinimized"));
}

TEST_F(UiAfxAppEx, TheTemplatesStringHoldsItsFieldsInOrder) {
  CAppexApp app;
  AddTemplate(app, RUNTIME_CLASS(CAppexDoc), RUNTIME_CLASS(CAppexFrame));
  // Borrowed from the application's list; valid only while `app` lives.
  CDocTemplate* docTemplate = app.GetDocTemplates().front().get();
  const std::pair<CDocTemplate::DocStringIndex, const char16_t*> fields[] = {
      {CDocTemplate::windowTitle, u"Pgr Window"},
      {CDocTemplate::docName, u"PgrDoc"},
      {CDocTemplate::fileNewName, u"PgrNew"},
      {CDocTemplate::filterName, u"Pgr Files (*.rzp)"},
      {CDocTemplate::filterExt, u".rzp"},
      {CDocTemplate::regFileTypeId, u"Pgr.Document"},
      {CDocTemplate::regFileTypeName, u"Pgr Document"},
  };
  for (const auto& [index, text] : fields) {
    CString field;
    EXPECT_TRUE(docTemplate->GetDocString(field, index)) << index;
    EXPECT_EQ(CString(text), field) << index;
  }
  CSingleDocTemplate bare(4711, RUNTIME_CLASS(CAppexDoc), nullptr, nullptr);
  bare.LoadTemplate();  // no such string
  // Filled beforehand so that the test can tell a field cleared by the failed lookup from one left
  // untouched.
  CString field = u"x";
  EXPECT_FALSE(bare.GetDocString(field, CDocTemplate::docName));
  EXPECT_TRUE(field.IsEmpty());
}

TEST_F(UiAfxAppEx, FileNewMakesTheDocumentItsHiddenFrameAndViewAndCommandsFindTheDocument) {
  CAppexApp app;
  ASSERT_TRUE(StartWithNewDocument(app, SW_HIDE));
  auto* frame = dynamic_cast<CAppexFrame*>(app.m_pMainWnd);
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->IsWindowVisible());
  CView* view = frame->GetActiveView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<int>(AFX_IDW_PANE_FIRST), view->GetDlgCtrlID());
  auto* doc = dynamic_cast<CAppexDoc*>(view->GetDocument());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc, frame->GetActiveDocument());
  EXPECT_EQ(CString(u"PgrDoc"), doc->GetTitle());
  // The template's window title, a separator and the document's title. With no file yet, the
  // document is named after the template's docName field.
  EXPECT_EQ(CString(u"Pgr Window - PgrDoc"), TextOf(frame));
  EXPECT_EQ(
      (std::vector<std::string>{"app PreLoadState", "app LoadCustomState", "doc OnNewDocument"}),
      AppexLog());

  // A bar asking the frame for Save's state hears the document's answer.
  CCmdUIState saveState(ID_FILE_SAVE);
  // TRUE would disable a command that has no handler. Save has one in the document, so what
  // remains is the answer of OnUpdateSave, which follows the modified flag.
  EXPECT_TRUE(saveState.DoUpdate(frame, TRUE));
  EXPECT_FALSE(saveState.m_bEnabled);
  doc->SetModifiedFlag();
  CCmdUIState modifiedState(ID_FILE_SAVE);
  EXPECT_TRUE(modifiedState.DoUpdate(frame, TRUE));
  EXPECT_TRUE(modifiedState.m_bEnabled);
  doc->SetModifiedFlag(FALSE);

  struct Case {
    UINT id;
    // What the frame answers to WM_COMMAND: 1 when the command was taken, even if it was then
    // dropped as disabled, and 0 when nobody on the route knows it.
    LRESULT handled;
    const char* ran;
  };
  // The document's own New and Open come before the application's.
  const Case cases[] = {
      {ID_FILE_NEW, 1, "doc new"}, {ID_FILE_OPEN, 1, "doc open"},
      {ID_FILE_SAVE, 1, nullptr},  // disabled while unmodified: taken and dropped
      {ID_FILE_CLOSE, 0, nullptr}, {kAppexCopy, 1, "view copy"},
  };
  for (const Case& c : cases) {
    AppexLog().clear();
    EXPECT_EQ(c.handled, frame->SendMessage(WM_COMMAND, c.id, 0)) << c.id;
    EXPECT_EQ(c.ran != nullptr ? std::vector<std::string>{c.ran} : std::vector<std::string>{},
              AppexLog())
        << c.id;
  }
  // The same Save that was dropped in the table now runs, as its state handler enables it.
  doc->SetModifiedFlag();
  AppexLog().clear();
  EXPECT_EQ(1, frame->SendMessage(WM_COMMAND, ID_FILE_SAVE, 0));
  EXPECT_EQ((std::vector<std::string>{"doc save"}), AppexLog());
  // Cleared so that the close below meets an unmodified document.
  doc->SetModifiedFlag(FALSE);
  // New and Open were taken by the document's own handlers, so no second document came into being.
  EXPECT_EQ(1, CAppexDoc::alive);

  // Closing the main window closes the document and ends the loop.
  frame->SendMessage(WM_CLOSE);
  // The document is destroyed by now, so `doc` must not be used from here on.
  EXPECT_EQ(0, CAppexDoc::alive);
  EXPECT_EQ(nullptr, app.m_pMainWnd);
  EXPECT_TRUE(pgr::ui::test::ZOrder().empty());
  MSG msg{};
  // The filter admits WM_QUIT alone, and its wParam carries the exit code.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(0u, msg.wParam);
}

TEST_F(UiAfxAppEx, NewWithoutTheDocumentsHandlerReusesTheOnlyDocumentAndFrame) {
  CAppexApp app;
  ASSERT_TRUE(StartWithNewDocument(app, SW_SHOW, RUNTIME_CLASS(CAppexPlainDoc)));
  CWnd* frame = app.m_pMainWnd;
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsWindowVisible());  // shown as the program was asked to start
  CDocument* doc = static_cast<CFrameWnd*>(frame)->GetActiveDocument();
  AppexLog().clear();
  // The plain document has no handler for New, so the command travels on to the application, which
  // initialises the existing document again. The state hooks stay out of the log because no new
  // frame is loaded.
  EXPECT_EQ(1, frame->SendMessage(WM_COMMAND, ID_FILE_NEW, 0));
  EXPECT_EQ((std::vector<std::string>{"doc OnNewDocument"}), AppexLog());
  EXPECT_EQ(frame, app.m_pMainWnd);
  EXPECT_EQ(doc, static_cast<CFrameWnd*>(frame)->GetActiveDocument());
  EXPECT_EQ(1, CAppexDoc::alive);
  EXPECT_EQ(1u, pgr::ui::test::ZOrder().size());
  app.ExitInstance();  // the documents go, and their frame with them
  EXPECT_EQ(0, CAppexDoc::alive);
  EXPECT_EQ(nullptr, app.m_pMainWnd);
}

TEST_F(UiAfxAppEx, TheMainFrameShowsItselfWithTheApplicationsShowCommand) {
  struct Case {
    int command;
    bool visible;
    bool iconic;
  };
  const Case cases[] = {
      {SW_HIDE, false, false},
      {SW_MINIMIZE, true, true},
      {SW_SHOWNORMAL, true, false},
  };
  for (const Case& c : cases) {
    // A fresh application for every show command. ExitInstance at the end of the round takes its
    // document and frame away before the next one starts.
    CAppexApp app;
    ASSERT_TRUE(StartWithNewDocument(app, c.command));
    ASSERT_NE(app.m_pMainWnd, nullptr);
    EXPECT_EQ(c.visible, app.m_pMainWnd->IsWindowVisible() != FALSE) << c.command;
    // A minimised window still counts as visible, hence both flags are true for SW_MINIMIZE.
    EXPECT_EQ(c.iconic, IsIconic(app.m_pMainWnd->m_hWnd) != FALSE) << c.command;
    app.ExitInstance();
  }
}

TEST_F(UiAfxAppEx, OpeningAFileNamesTheDocumentAfterItAndAFailureLeavesNothing) {
  struct Case {
    const char16_t* path;
    bool opens;
    const char16_t* title;
  };
  const Case cases[] = {
      {u"/tmp/phonebook/Entry.rzp", true, u"Pgr Window - Entry.rzp"},
      {u"/tmp/phonebook/bad.rzp", false, nullptr},
  };
  for (const Case& c : cases) {
    CAppexApp app;
    app.m_nCmdShow = SW_HIDE;
    AddTemplate(app, RUNTIME_CLASS(CAppexDoc), RUNTIME_CLASS(CAppexFrame));
    CCommandLineInfo info;
    info.m_nShellCommand = CCommandLineInfo::FileOpen;
    info.m_strFileName = c.path;
    // Nothing here creates a file at either path; the outcomes differ because CAppexDoc refuses
    // names containing "bad".
    EXPECT_EQ(c.opens, app.ProcessShellCommand(info) != FALSE) << CString(c.path).ToUtf8();
    if (c.opens) {
      ASSERT_NE(app.m_pMainWnd, nullptr);
      EXPECT_EQ(CString(c.title), TextOf(app.m_pMainWnd));
      // The document keeps the full path, while its title is just the last part, "Entry.rzp".
      EXPECT_EQ(CString(c.path),
                static_cast<CFrameWnd*>(app.m_pMainWnd)->GetActiveDocument()->GetPathName());
    } else {
      EXPECT_EQ(nullptr, app.m_pMainWnd);
      EXPECT_EQ(0, CAppexDoc::alive);
      EXPECT_TRUE(pgr::ui::test::ZOrder().empty());
      // The template survives the failure, but the document it made for the attempt must be off
      // its list.
      EXPECT_TRUE(app.GetDocTemplates().front()->GetDocuments().empty());
    }
    app.ExitInstance();
    pgr::ui::test::DestroyTopLevelWindows();
  }
}

TEST_F(UiAfxAppEx, AFrameThatRefusesItsCreationFailsTheStartAndLeavesNothing) {
  CAppexApp app;
  AddTemplate(app, RUNTIME_CLASS(CAppexDoc), RUNTIME_CLASS(CAppexRefusingFrame));
  CCommandLineInfo info;
  EXPECT_FALSE(app.ProcessShellCommand(info));
  EXPECT_EQ(nullptr, app.m_pMainWnd);
  EXPECT_EQ(0, CAppexDoc::alive);
  EXPECT_TRUE(app.GetDocTemplates().front()->GetDocuments().empty());
  EXPECT_TRUE(pgr::ui::test::ZOrder().empty());
  CCommandLineInfo nothing;
  // Asks for neither document nor window, so it succeeds even after the failed start.
  nothing.m_nShellCommand = CCommandLineInfo::FileNothing;
  EXPECT_TRUE(app.ProcessShellCommand(nothing));
}

TEST_F(UiAfxAppEx, ContextMenusAreShownByIdAndTheirChoiceIsRoutedThroughTheFrame) {
  CAppexApp app;
  ASSERT_TRUE(StartWithNewDocument(app, SW_SHOW));
  EXPECT_EQ(nullptr, app.GetContextMenuManager());
  ASSERT_TRUE(app.InitContextMenuManager());
  CContextMenuManager* menus = app.GetContextMenuManager();
  ASSERT_NE(menus, nullptr);
  // No menu resource has this id, so nothing is added under the name.
  EXPECT_FALSE(menus->AddMenu(u"None", 4711));
  ASSERT_TRUE(menus->AddMenu(kAppexEditName, kAppexEditMenu));
  const HMENU edit = menus->GetMenuById(kAppexEditMenu);
  ASSERT_NE(edit, nullptr);
  UINT id = 0;
  // The lookup by name works because AddMenu took the name from the string resource; it also
  // reports the menu's id.
  EXPECT_EQ(edit, menus->GetMenuByName(u"Edit", &id));
  EXPECT_EQ(kAppexEditMenu, id);
  EXPECT_EQ(kAppexCopy, GetMenuItemID(edit, 1));

  // Chosen over the view: the command goes to the frame, which hands it to the view.
  CView* view = static_cast<CFrameWnd*>(app.m_pMainWnd)->GetActiveView();
  AppexLog().clear();
  {
    // Has to be in place before the menu opens, since a popup menu runs its own modal loop and
    // would otherwise wait for a user. Each block gives one menu its own answerer.
    ModalAnswerer answerer;
    answerer.ExpectMenu(kAppexEditMenu, ChooseMenuItem(kAppexCopy));
    EXPECT_TRUE(menus->ShowPopupMenu(kAppexEditMenu, 100, 100, view));
  }
  // Lets a command that was posted rather than sent reach the frame before the log is read.
  pgr::ui::PumpMessages();
  EXPECT_EQ((std::vector<std::string>{"view copy"}), AppexLog());
  {
    ModalAnswerer answerer;
    answerer.ExpectMenu(kAppexEditMenu, ChooseMenuItem(kAppexPaste));
    // TrackPopupMenu answers the chosen id, which makes Paste usable here although nothing handles
    // it. A dismissed menu answers 0, as the next block expects.
    EXPECT_EQ(kAppexPaste, menus->TrackPopupMenu(edit, 100, 100, view));
  }
  {
    ModalAnswerer answerer;
    answerer.ExpectMenu(kAppexEditMenu, DismissMenu());
    EXPECT_EQ(0u, menus->TrackPopupMenu(edit, 100, 100, view));
  }
  EXPECT_FALSE(menus->ShowPopupMenu(4711, 100, 100, view));
  app.ExitInstance();
}

// A program's state hook: the stored divider layout is dropped before the base restores
// the rest, so it is never restored.
class CAppexStateApp : public CAppexApp {
 public:
  // Not owned; kept to compare it with the main window after the start.
  CFrameWnd* loadedFrame = nullptr;
  BOOL LoadState(CFrameWnd* frame, const WCHAR* section) override {
    loadedFrame = frame;
    HKEY key = nullptr;
    const CString path = GetRegSectionPath(u"DockingManagers\\DockingManager-147");
    // Drops the trailing backslash that GetRegSectionPath puts on every path, so the key is opened
    // as "...\DockingManager-147".
    const std::u16string name(path.GetString(), static_cast<size_t>(path.GetLength() - 1));
    // On a first start the key may not exist; then there is nothing to drop and the base restores
    // as usual.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, u"DockingPaneAndPaneDividers");
      RegCloseKey(key);
    }
    return CAppexApp::LoadState(frame, section);
  }
};

TEST_F(UiAfxAppEx, TheFramesLoadGivesTheStateHookItsTurnWithTheNewFrame) {
  CAppexStateApp app;
  app.SetRegistryKey(u"PgrAppexState");
  const BYTE layout[] = {1, 2, 3};
  // Written before the start, because LoadState runs while StartWithNewDocument creates the frame.
  ASSERT_TRUE(app.WriteSectionBinary(u"DockingManagers\\DockingManager-147",
                                     u"DockingPaneAndPaneDividers", layout, sizeof layout));
  // A neighbour in the same key: its survival shows that the hook removes one value and not the
  // whole key.
  ASSERT_TRUE(app.WriteSectionInt(u"DockingManagers\\DockingManager-147", u"Other", 5));
  ASSERT_TRUE(StartWithNewDocument(app, SW_HIDE));
  EXPECT_EQ(app.m_pMainWnd, app.loadedFrame);
  EXPECT_EQ(
      (std::vector<std::string>{"app PreLoadState", "app LoadCustomState", "doc OnNewDocument"}),
      AppexLog());
  std::vector<BYTE> left;
  EXPECT_FALSE(app.GetSectionBinary(u"DockingManagers\\DockingManager-147",
                                    u"DockingPaneAndPaneDividers", left));
  EXPECT_EQ(5, app.GetSectionInt(u"DockingManagers\\DockingManager-147", u"Other"));
  app.ExitInstance();
}

// The loop's idle time: counts rise from 0 until OnIdle says no more, and start again
// after every message.
class CAppexIdleApp : public CWinAppEx {
 public:
  std::vector<LONG> counts;
  HWND poke = nullptr;
  BOOL OnIdle(LONG count) override {
    counts.push_back(count);
    // The base decides whether more idle work is due. It is asked first, since the steps below
    // belong only to the end of an idle period.
    const BOOL more = CWinAppEx::OnIdle(count);
    if (!more) {
      // The second idle period ends the loop; the first is ended by a message.
      if (counts.size() > 2) {
        PostQuitMessage(6);
      } else {
        PostMessageW(poke, WM_NULL, 0, 0);
      }
    }
    return more;
  }
};

TEST_F(UiAfxAppEx, TheLoopCallsOnIdleWithRisingCountsUntilItSaysNoMore) {
  CAppexIdleApp app;
  CWnd target;
  ASSERT_TRUE(target.CreateEx(0, nullptr, u"poke", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
  // Needed before Run, as the first idle period already posts to this window.
  app.poke = target.m_hWnd;
  EXPECT_EQ(6, app.Run());
  EXPECT_EQ((std::vector<LONG>{0, 1, 0, 1}), app.counts);
}

TEST_F(UiAfxAppEx, PumpMessageDispatchesOneMessageAndReportsTheQuit) {
  CAppexApp app;
  CWnd target;
  ASSERT_TRUE(
      target.CreateEx(0, nullptr, u"pumped", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
  pgr::ui::testing::MessageRecorder seen(target.m_hWnd, {WM_APP});
  PostMessageW(target.m_hWnd, WM_APP, 1, 0);
  PostMessageW(target.m_hWnd, WM_APP, 2, 0);
  PostQuitMessage(9);
  // Takes a single message per call: the recorder has seen one WM_APP after this and two after the
  // next.
  EXPECT_TRUE(app.PumpMessage());
  EXPECT_EQ(1, seen.Count(WM_APP));
  EXPECT_TRUE(app.PumpMessage());
  EXPECT_EQ(2, seen.Count(WM_APP));
  // FALSE stands for WM_QUIT. Its code is remembered, and ExitInstance hands it out as the
  // program's result.
  EXPECT_FALSE(app.PumpMessage());
  EXPECT_EQ(9, app.ExitInstance());
}

}  // namespace
