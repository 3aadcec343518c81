#pragma once
// The Guest program's application object and its single-document trio: the application
// brings the process up (InitInstance), owns the splash window and the copy of the
// command line, makes the main frame through the document template and shuts the process
// down. The document and the view carry no data: the document's file commands import and
// export the guest configuration through the main frame, and the view is an empty client.
// Also: the about box, the tooltip class of every tooltip and the pump long synchronous
// steps keep the window alive with.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_view.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CWndSplashScreen;

// ---- the command line's copy ----------------------------------------------------------------

inline constexpr int kGuestArgumentSlots = 10;
inline constexpr int kGuestArgumentSlotUnits = 255;

// The copied arguments: a count and ten slots of UTF-16 units, each ending in a zero. The
// same bytes travel to the running instance when a second one starts, so the layout is
// fixed: 4 + 10 x 255 x 2 = 5104 bytes, little-endian as the machine is.
struct GuestArgumentBlock {
  std::int32_t count = 0;
  char16_t slots[kGuestArgumentSlots][kGuestArgumentSlotUnits] = {};
};
static_assert(sizeof(GuestArgumentBlock) == 5104, "the hand-over block's layout is fixed");

// The hand-over a second instance sends with WM_COPYDATA (data id 0): a 32-bit zero, then
// the argument block.
struct GuestHandOverBlock {
  std::int32_t reserved = 0;
  GuestArgumentBlock arguments;
};
static_assert(sizeof(GuestHandOverBlock) == 5108, "the hand-over block's layout is fixed");

// Copies the process's arguments 1 to 10 (`arguments` holds them without the program's
// name) into the block and counts them. An argument that does not fit its slot with its
// terminator (longer than 254 units) is left out rather than cut, since a cut path names
// another file; it counts in `*tooLong` and as unknown for the command-line check.
// Arguments after the tenth copied one are ignored.
void CopyArgumentsToBlock(const std::vector<std::u16string>& arguments, GuestArgumentBlock& block,
                          int* tooLong);

// Whether the first copied argument is a program link ("zovodudozud://", any case): the
// start then shows no splash window.
bool FirstArgumentIsLink(const GuestArgumentBlock& block);

// ---- texts and colours ----------------------------------------------------------------------

// The program's version text, major.minor, the build number in parentheses, a build id.
extern const char16_t kGuestVersionText[];
// The version text cut after its last ")" (the whole text when it has none).
CString ShortVersionText(const CString& version);
// The control's "a.b.c.d" as "a.bb (cddd)": b padded to two digits, d to three (empty
// parts give "00" and "000"); 1.2.3.4 -> 1.02 (3004).
CString FormatComponentVersion(const CString& version);
// The dialog background of a visual style command id (30037 to 30041); any other value the
// system's button face.
COLORREF LookBackgroundColor(UINT look);

// Whether the file box list shows its diagnostic message boxes: "Pelgar.ini" (the system's
// INI location), [QUIVEN] "DebugMessageBoxes" non-zero; read once per process.
bool GuestDebugMessageBoxes();

// ---- the application -----------------------------------------------------------------------

class CPgrGuestApp : public CWinAppEx {
  DECLARE_DYNAMIC(CPgrGuestApp)

 public:
  CPgrGuestApp();
  ~CPgrGuestApp() override;

  // The process's arguments without the program's name, UTF-16; given before InitInstance.
  void SetProcessArguments(std::vector<std::u16string> arguments);
  const std::vector<std::u16string>& ProcessArguments() const { return m_processArguments; }

  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL LoadState(CFrameWnd* frame, const WCHAR* section = nullptr) override;
  void PreLoadState() override;

  // Copies the process's arguments (CopyArgumentsToBlock); the parameter is not used.
  void CopyCommandLine(CCommandLineInfo* info);
  static void SetSplashText(const WCHAR* text);
  static void HideSplash();
  void CloseSplash();
  // The registry path of a profile section: "SOFTWARE\<key>\<profile>\<section>\".
  CString GetSectionKey(const WCHAR* section) const;
  CString GetSettingsKey() const { return GetSectionKey(u"Settings"); }
  COLORREF GetLookBackgroundColor() const { return LookBackgroundColor(m_visualStyle); }

  // The copied command line, as it is handed to the running instance.
  const GuestArgumentBlock& Arguments() const { return m_arguments; }
  int TooLongArguments() const { return m_tooLongArguments; }
  CWndSplashScreen* Splash() const { return m_splash; }
  bool IsSecondInstance() const { return m_secondInstance; }
  void SetSecondInstance(bool second) { m_secondInstance = second; }
  UINT VisualStyle() const { return m_visualStyle; }
  void SetVisualStyle(UINT style) { m_visualStyle = style; }
  BOOL HighColorIcons() const { return m_highColorIcons; }
  void* BackgroundPainter() const { return m_backgroundPainter; }
  void SetBackgroundPainter(void* painter) { m_backgroundPainter = painter; }
  UINT RestartManagerSupport() const { return m_restartSupport; }
  const CString& AppUserModelId() const { return m_appId; }
  // The web pages the support commands open (profile values "SupportUrl" and
  // "KnowledgebaseUrl" of "Settings", with the maker's pages as defaults).
  CString SupportUrl() const;
  CString KnowledgebaseUrl() const;

  // The About box's modal run; tests put their own in its place (null: the real one).
  using AboutHook = void (*)();
  static void SetAboutHookForTesting(AboutHook hook);

 protected:
  void OnAppAbout();
  void OnHelp() {}
  void OnSupport();
  void OnKnowledgebase();
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_visualStyle = 0;
  BOOL m_highColorIcons = TRUE;
  void* m_backgroundPainter = nullptr;
  GuestArgumentBlock m_arguments;
  int m_tooLongArguments = 0;
  CWndSplashScreen* m_splash = nullptr;
  bool m_secondInstance = false;
  UINT m_restartSupport = 0;
  CString m_appId;
  std::vector<std::u16string> m_processArguments;
};

// The application object, null when the process has another kind (tests).
CPgrGuestApp* GetGuestApp();

// Pumps the messages waiting now, then idles the thread until it wants no more; a WM_QUIT
// met on the way is posted again and ends the pumping.
void PumpPendingMessages();

// ---- the document template, the document and the view ----------------------------------

class CPgrDocTemplate : public CSingleDocTemplate {
  DECLARE_DYNAMIC(CPgrDocTemplate)

 public:
  CPgrDocTemplate(UINT resourceId, const CRuntimeClass* documentClass,
                  const CRuntimeClass* frameClass, const CRuntimeClass* viewClass);
  // As the base, but the frame is never made visible here (the start shows it), and the
  // path is given to the document without a document event.
  CDocument* OpenDocumentFile(const WCHAR* path, BOOL makeVisible = TRUE) override;
};

class CPgrGuestDoc : public CDocument {
  DECLARE_DYNCREATE(CPgrGuestDoc)

 public:
  CPgrGuestDoc() = default;

  // The file dialogs of Open and Save; tests put their own in its place (null: the real
  // one). Returns whether a path was chosen.
  using FileDialogHook = bool (*)(bool open, CString& path);
  static void SetFileDialogHookForTesting(FileDialogHook hook);

 protected:
  void OnNewConfiguration();
  void OnOpenConfiguration();
  void OnSaveConfiguration();
  void OnNothing() {}
  DECLARE_MESSAGE_MAP()
};

class CMainAppViewBase : public CView {
  DECLARE_DYNCREATE(CMainAppViewBase)

 public:
  CMainAppViewBase() = default;
  void OnDraw(CDC*) override {}
};

// The tooltip of every tooltip kind: shown above every other window.
class CGuestToolTipFixed : public CWnd {
  DECLARE_DYNCREATE(CGuestToolTipFixed)

 public:
  CGuestToolTipFixed() = default;
  // TTN_SHOW: the tip raised to the top without moving, sizing or activating it.
  BOOL OnShow(NMHDR* notify, LRESULT* result);
};

// ---- the about box ---------------------------------------------------------------------------

inline constexpr UINT IDD_ABOUTBOX = 650;

class CAboutDlg : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CAboutDlg)

 public:
  // The copyright notice, the program's version and the control's version as the main
  // frame read it.
  CAboutDlg();
  void BuildControlRecords() override;
  BOOL OnInitDialog() override;

  const CString& GuestVersion() const { return m_guestVersion; }
  const CString& ComponentVersion() const { return m_componentVersion; }
  const CString& Copyright() const { return m_copyright; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CString m_guestVersion;
  CString m_componentVersion;
  CString m_copyright;
};
