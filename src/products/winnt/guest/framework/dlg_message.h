#pragma once
// The send-message editor (template 655): a rich edit in which the operator writes a
// message for a Host. Send saves it twice, as plain text (base path + ".TXT") and as rich
// text (+ ".RTF"), under a new base path "Zuv..." in the folder its owner gives (the
// program's private temporary folder: the files are the user's alone, 0600), and hands the
// base path to the owner: modeless by posting the notify message (wParam the notify value,
// lParam a new[]-made copy of the path the receiver frees, or 0 when the editor closes
// unsent; posted exactly once), modal by ending with IDOK (GetFileName then has the path).
// Links in the text open through the desktop's opener only for https, http and mailto.
//
// Ownership: a modeless editor deletes itself once its window is gone; a modal one lives
// on its owner's stack. Only the GUI thread uses it.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/own_richedit.h"

inline constexpr UINT IDD_MESSAGE = 655;
inline constexpr int IDC_MESSAGE_EDITOR = 4081;

// The editor's commands (its menu and toolbar send them).
inline constexpr UINT ID_MESSAGE_SEND = 32906;
inline constexpr UINT ID_MESSAGE_NEW = 32907;
inline constexpr UINT ID_MESSAGE_OPEN = 32908;
inline constexpr UINT ID_MESSAGE_SAVE_AS = 32910;
inline constexpr UINT ID_MESSAGE_CLOSE = 32912;
inline constexpr UINT ID_MESSAGE_FIND = 32913;
inline constexpr UINT ID_MESSAGE_FIND_NEXT = 32914;
inline constexpr UINT ID_MESSAGE_UNDO = 32915;
inline constexpr UINT ID_MESSAGE_REDO = 32916;
inline constexpr UINT ID_MESSAGE_COPY = 32917;
inline constexpr UINT ID_MESSAGE_CUT = 32918;
inline constexpr UINT ID_MESSAGE_PASTE = 32919;
inline constexpr UINT ID_MESSAGE_BOLD = 32920;
inline constexpr UINT ID_MESSAGE_ITALIC = 32921;
inline constexpr UINT ID_MESSAGE_UNDERLINE = 32922;

// The editor's font between sessions: values "FontName", "FontEffects", "FontHeight" and
// "FontColor" in this section of the program's key.
inline constexpr WCHAR kMessageFontSection[] = u"History\\Send Message";
inline constexpr WCHAR kMessageDefaultFont[] = u"Comic Sans MS";
inline constexpr LONG kMessageDefaultHeight = 220;  // twips

// Texts.
inline constexpr UINT IDS_MESSAGE_SAVE_TEMP_FAILED = 20098;
inline constexpr UINT IDS_MESSAGE_ERROR = 20370;
inline constexpr UINT IDS_MESSAGE_SAVE_FAILED = 20099;
inline constexpr UINT IDS_MESSAGE_CAPTION = 20384;
inline constexpr UINT IDS_MESSAGE_FILTER = 20602;

class CDlgMessage : public CDlgBase {
  DECLARE_DYNAMIC(CDlgMessage)

 public:
  CDlgMessage(CWnd* parent, CWnd* notifyWindow, UINT notifyMessage, WPARAM notifyWParam,
              const CString& fileName, const CString& caption, BOOL readOnly, BOOL modal,
              BOOL richText);
  ~CDlgMessage() override;

  // Where Send puts its files; without one (or when it cannot be written) Send fails with
  // its message and the editor stays open.
  void SetTemporaryFolder(const CString& folder) { m_temporaryFolder = folder; }
  // The file loaded at start; after a send, the base path of the message's files.
  const CString& GetFileName() const { return m_fileName; }
  CRichEditCtrlEx& Editor() { return m_editor; }

  // Whether a link's text may be opened: https, http and mailto links only.
  static bool IsOpenableLink(const CString& text);
  // The name Save as writes: `name` with ".rtf" (filter 2) or ".txt" (any other) appended
  // when it has no "." or more than three characters after its last one.
  static CString SaveAsName(const CString& name, int filterIndex);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter and Escape do nothing: the editor takes Enter as a line break.
  void OnOK() override {}
  void OnCancel() override {}
  void OnClose();
  void OnDestroy();
  void OnSize(UINT type, int cx, int cy);
  void PostNcDestroy() override;
  void OnSend();
  void OnNew();
  void OnOpen();
  void OnSaveAs();
  void OnCloseCommand();
  void OnFind();
  void OnFindNext();
  void OnUndo();
  void OnRedo();
  void OnCopy();
  void OnCut();
  void OnPaste();
  void OnBold();
  void OnItalic();
  void OnUnderline();
  void OnLink(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  // Saves both files under a new base path; false (nothing kept) on any failure.
  bool SaveTemporaryFiles(CString* basePath);
  void LayoutEditor();
  // The open or save dialog over the filters of string 20602, starting in the user's
  // documents folder; the chosen path, or empty.
  CString AskFile(bool save, CString proposed);
  // The remembered font onto the selection; the selection's font into the registry.
  void ApplyRememberedFont();
  void RememberFont();

  CRichEditCtrlEx m_editor;
  bool m_controlsReady = false;
  BOOL m_readOnly;
  BOOL m_modal;
  BOOL m_richText;
  CWnd* m_notifyWindow;
  CString m_fileName;
  CString m_caption;
  WPARAM m_notifyWParam;
  UINT m_notifyMessage;
  CString m_temporaryFolder;
  int m_filterChosen = 2;
};
