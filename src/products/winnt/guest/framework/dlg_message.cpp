#include "products/winnt/guest/framework/dlg_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/sys/shell_folders.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/shell.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/ui_messages.h"

namespace {

bool MessageRemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Lower-case ASCII of a scheme's letters.
std::u16string MessageLowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

IMPLEMENT_DYNAMIC(CDlgMessage, CDlgBase)

BEGIN_MESSAGE_MAP(CDlgMessage, CDlgBase)
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_WM_SIZE()
  ON_COMMAND(ID_MESSAGE_SEND, OnSend)
  ON_COMMAND(ID_MESSAGE_NEW, OnNew)
  ON_COMMAND(ID_MESSAGE_OPEN, OnOpen)
  ON_COMMAND(ID_MESSAGE_SAVE_AS, OnSaveAs)
  ON_COMMAND(ID_MESSAGE_CLOSE, OnCloseCommand)
  ON_COMMAND(ID_MESSAGE_FIND, OnFind)
  ON_COMMAND(ID_MESSAGE_FIND_NEXT, OnFindNext)
  ON_COMMAND(ID_MESSAGE_UNDO, OnUndo)
  ON_COMMAND(ID_MESSAGE_REDO, OnRedo)
  ON_COMMAND(ID_MESSAGE_COPY, OnCopy)
  ON_COMMAND(ID_MESSAGE_CUT, OnCut)
  ON_COMMAND(ID_MESSAGE_PASTE, OnPaste)
  ON_COMMAND(ID_MESSAGE_BOLD, OnBold)
  ON_COMMAND(ID_MESSAGE_ITALIC, OnItalic)
  ON_COMMAND(ID_MESSAGE_UNDERLINE, OnUnderline)
  ON_NOTIFY(EN_LINK, IDC_MESSAGE_EDITOR, OnLink)
END_MESSAGE_MAP()

CDlgMessage::CDlgMessage(CWnd* parent, CWnd* notifyWindow, UINT notifyMessage,
                         WPARAM notifyWParam, const CString& fileName, const CString& caption,
                         BOOL readOnly, BOOL modal, BOOL richText)
    : CDlgBase(IDD_MESSAGE, parent),
      m_readOnly(readOnly),
      m_modal(modal),
      m_richText(richText),
      m_notifyWindow(notifyWindow),
      m_fileName(fileName),
      m_caption(caption),
      m_notifyWParam(notifyWParam),
      m_notifyMessage(notifyMessage) {}

CDlgMessage::~CDlgMessage() = default;

bool CDlgMessage::IsOpenableLink(const CString& text) {
  const std::u16string link(text.GetString());
  if (link.empty()) return false;
  // Nothing a desktop opener could read as more than one link.
  for (const char16_t c : link)
    if (c <= u' ' || c == 0x7F) return false;
  const std::size_t colon = link.find(u':');
  if (colon == std::u16string::npos) return false;
  const std::u16string scheme = MessageLowerAscii(link.substr(0, colon));
  if (scheme == u"mailto") return link.size() > colon + 1;
  if (scheme != u"https" && scheme != u"http") return false;
  return link.compare(colon, 3, u"://") == 0 && link.size() > colon + 3;
}

CString CDlgMessage::SaveAsName(const CString& name, int filterIndex) {
  const std::u16string text(name.GetString());
  const std::size_t dot = text.find_last_of(u'.');
  // A dot inside a folder name is no extension.
  const std::size_t slash = text.find_last_of(u'/');
  const bool hasExtension = dot != std::u16string::npos &&
                            (slash == std::u16string::npos || dot > slash) &&
                            text.size() - dot - 1 <= 3;
  if (hasExtension) return name;
  CString named = name;
  named += filterIndex == 2 ? u".rtf" : u".txt";
  return named;
}

void CDlgMessage::ApplyRememberedFont() {
  CHARFORMAT2W current{};
  current.cbSize = sizeof current;
  m_editor.GetSelectionCharFormat(current);
  const CString section = GuestRegistrySection(kMessageFontSection);
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_FACE | CFM_SIZE | CFM_COLOR;
  WCHAR face[LF_FACESIZE] = {};
  if (!RegReadString(HKEY_CURRENT_USER, section, u"FontName", face, sizeof face, false) || face[0] == 0) {
    std::u16string fallback(kMessageDefaultFont);
    fallback.copy(face, LF_FACESIZE - 1);
  }
  std::u16string(face).copy(format.szFaceName, LF_FACESIZE - 1);
  DWORD value = 0;
  format.dwEffects = RegReadDword(HKEY_CURRENT_USER, section, u"FontEffects", &value, false)
                         ? (value & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT))
                         : (current.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT));
  format.yHeight = RegReadDword(HKEY_CURRENT_USER, section, u"FontHeight", &value, false) && value > 0
                       ? static_cast<LONG>(value)
                       : kMessageDefaultHeight;
  format.crTextColor = RegReadDword(HKEY_CURRENT_USER, section, u"FontColor", &value, false)
                           ? static_cast<COLORREF>(value)
                           : current.crTextColor;
  m_editor.SetSelectionCharFormat(format);
}

void CDlgMessage::RememberFont() {
  if (m_editor.GetSafeHwnd() == nullptr) return;
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  m_editor.GetSelectionCharFormat(format);
  const CString section = GuestRegistrySection(kMessageFontSection);
  RegWriteString(HKEY_CURRENT_USER, section, u"FontName", format.szFaceName);
  RegWriteDword(HKEY_CURRENT_USER, section, u"FontEffects",
                format.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT));
  RegWriteDword(HKEY_CURRENT_USER, section, u"FontHeight", static_cast<DWORD>(format.yHeight));
  RegWriteDword(HKEY_CURRENT_USER, section, u"FontColor", static_cast<DWORD>(format.crTextColor));
}

void CDlgMessage::DoDataExchange(CDataExchange* dx) {
  CDlgBase::DoDataExchange(dx);
  DDX_Control(dx, IDC_MESSAGE_EDITOR, m_editor);
  m_controlsReady = true;
}

BOOL CDlgMessage::OnInitDialog() {
  CDlgBase::OnInitDialog();
  SetWindowText(m_caption);
  m_editor.Setup(m_readOnly != FALSE, m_richText != FALSE);
  if (!m_fileName.IsEmpty()) m_editor.LoadFile(m_fileName, nullptr);
  LayoutEditor();
  m_editor.SetFocus();
  ApplyRememberedFont();
  return FALSE;
}

void CDlgMessage::LayoutEditor() {
  if (!m_controlsReady || m_editor.GetSafeHwnd() == nullptr) return;
  CRect client;
  GetClientRect(&client);
  m_editor.MoveWindow(client.left, client.top, client.Width(), client.Height());
}

void CDlgMessage::OnSize(UINT, int, int) { LayoutEditor(); }

bool CDlgMessage::SaveTemporaryFiles(CString* basePath) {
  if (m_temporaryFolder.IsEmpty()) return false;
  std::string pattern = m_temporaryFolder.ToUtf8();
  if (pattern.back() != '/') pattern += '/';
  pattern += "ZuvXXXXXX";
  // The base file itself reserves the name; mkstemp makes it 0600.
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return false;
  ::close(descriptor);
  const CString base(pattern.c_str());
  bool saved = true;
  for (const char16_t* extension : {u".TXT", u".RTF"}) {
    CString path = base;
    path += extension;
    if (!m_editor.SaveFile(path, nullptr) || ::chmod(path.ToUtf8().c_str(), 0600) != 0) {
      saved = false;
      break;
    }
  }
  if (!saved) {
    for (const char16_t* extension : {u".TXT", u".RTF"}) {
      CString path = base;
      path += extension;
      MessageRemoveFile(path.ToUtf8());
    }
    MessageRemoveFile(pattern);
    return false;
  }
  *basePath = base;
  return true;
}

void CDlgMessage::OnSend() {
  if (m_editor.GetTextLength() <= 0) return;
  CString base;
  if (!SaveTemporaryFiles(&base)) {
    UiMessageBox(m_hWnd, IDS_MESSAGE_SAVE_TEMP_FAILED, IDS_MESSAGE_ERROR, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  m_fileName = base;
  if (m_notifyWindow != nullptr && m_notifyMessage != 0) {
    const std::u16string path(base.GetString());
    std::unique_ptr<WCHAR[]> copy(new (std::nothrow) WCHAR[path.size() + 1]);
    const UINT message = m_notifyMessage;
    m_notifyMessage = 0;  // closing must not tell again
    if (copy) {
      std::memcpy(copy.get(), path.c_str(), (path.size() + 1) * sizeof(WCHAR));
      if (::PostMessageW(m_notifyWindow->GetSafeHwnd(), message, m_notifyWParam,
                         reinterpret_cast<LPARAM>(copy.get()))) {
        copy.release();  // the receiver's now
      }
    }
  }
  if (m_modal) {
    EndDialog(IDOK);
  } else {
    DestroyWindow();
  }
}

void CDlgMessage::OnNew() {
  m_editor.SetSel(0, -1);
  m_editor.Clear();
}

CString CDlgMessage::AskFile(bool save, CString proposed) {
  std::u16string filter(LoadUiString(IDS_MESSAGE_FILTER).GetString());
  for (char16_t& c : filter)
    if (c == u'|') c = u'\0';
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  WCHAR documents[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents);
  WCHAR file[300] = {};
  const std::u16string name(proposed.GetString());
  name.copy(file, std::size(file) - 1);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 2;
  ofn.lpstrFile = file;
  ofn.nMaxFile = static_cast<DWORD>(std::size(file));
  ofn.lpstrInitialDir = documents;
  ofn.Flags = 0x1810;  // the program's flags: file and path must exist
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  m_filterChosen = static_cast<int>(ofn.nFilterIndex);
  return chosen ? CString(file) : CString();
}

void CDlgMessage::OnOpen() {
  const CString path = AskFile(false, CString());
  if (!path.IsEmpty()) m_editor.LoadFile(path, nullptr);
}

void CDlgMessage::OnSaveAs() {
  const CString chosen = AskFile(true, m_caption);
  if (chosen.IsEmpty()) return;
  const CString path = SaveAsName(chosen, m_filterChosen);
  if (!m_editor.SaveFile(path, nullptr)) {
    UiMessageBox(m_hWnd, IDS_MESSAGE_SAVE_FAILED, IDS_MESSAGE_CAPTION, MB_OK | MB_ICONEXCLAMATION);
  }
}

void CDlgMessage::OnCloseCommand() {
  if (m_modal) {
    EndDialog(IDCANCEL);
  } else {
    DestroyWindow();
  }
}

void CDlgMessage::OnClose() { OnCloseCommand(); }

void CDlgMessage::OnDestroy() {
  RememberFont();
  if (m_notifyWindow != nullptr && m_notifyMessage != 0) {
    const UINT message = m_notifyMessage;
    m_notifyMessage = 0;
    ::PostMessageW(m_notifyWindow->GetSafeHwnd(), message, m_notifyWParam, 0);
  }
  CDlgBase::OnDestroy();
}

void CDlgMessage::PostNcDestroy() {
  CDlgBase::PostNcDestroy();
  if (!m_modal) delete this;
}

void CDlgMessage::OnFind() { m_editor.ShowFindDialog(); }
void CDlgMessage::OnFindNext() { m_editor.FindNext(); }
void CDlgMessage::OnUndo() { m_editor.Undo(); }
void CDlgMessage::OnRedo() { m_editor.SendMessage(EM_REDO); }
void CDlgMessage::OnCopy() { m_editor.Copy(); }
void CDlgMessage::OnCut() { m_editor.Cut(); }
void CDlgMessage::OnPaste() { m_editor.Paste(); }
void CDlgMessage::OnBold() { m_editor.ToggleSelectionEffect(CFM_BOLD, CFE_BOLD); }
void CDlgMessage::OnItalic() { m_editor.ToggleSelectionEffect(CFM_ITALIC, CFE_ITALIC); }
void CDlgMessage::OnUnderline() { m_editor.ToggleSelectionEffect(CFM_UNDERLINE, CFE_UNDERLINE); }

void CDlgMessage::OnLink(NMHDR* header, LRESULT* result) {
  *result = 0;
  const auto* link = reinterpret_cast<const ENLINK*>(header);
  if (link->msg != WM_LBUTTONUP) return;
  CString text;
  m_editor.GetTextRange(link->chrg.cpMin, link->chrg.cpMax, text);
  // A loaded file can carry any link; only web and mail links reach the desktop's opener.
  if (!IsOpenableLink(text)) return;
  ::ShellExecuteW(m_hWnd, u"open", text.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
}
