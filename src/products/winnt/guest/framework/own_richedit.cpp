#include "products/winnt/guest/framework/own_richedit.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QSaveFile>
#include <QString>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/beep.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/printer.h"
#include "products/winnt/guest/framework/dlg_text_find.h"

IMPLEMENT_DYNAMIC(CRichEditCtrlEx, CRichEditCtrl)

BEGIN_MESSAGE_MAP(CRichEditCtrlEx, CRichEditCtrl)
  ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

namespace {

// Windows' errors of a failed read or write.
constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorReadFault = 30;

// The last four characters of the name, upper-cased (ASCII is all a suffix test needs).
bool HasSuffix(const CString& name, const char* suffix) {
  const int length = name.GetLength();
  if (length < 4) return false;
  const WCHAR* tail = name.GetString() + length - 4;
  for (int i = 0; i < 4; ++i) {
    WCHAR c = tail[i];
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    if (c != static_cast<WCHAR>(suffix[i])) return false;
  }
  return true;
}

QString PathOf(const CString& name) {
  return QString::fromUtf16(name.GetString(), name.GetLength());
}

DWORD OpenError(const QFileDevice& file, const QString& path) {
  if (file.error() == QFileDevice::OpenError && !QFile::exists(path)) return ERROR_FILE_NOT_FOUND;
  return ERROR_ACCESS_DENIED;
}

DWORD ReadCallback(DWORD_PTR cookie, BYTE* buffer, LONG count, LONG* done) {
  auto* file = reinterpret_cast<QFile*>(cookie);
  const qint64 read = file->read(reinterpret_cast<char*>(buffer), count);
  if (read < 0) {
    *done = 0;
    return kErrorReadFault;
  }
  *done = static_cast<LONG>(read);
  return 0;
}

DWORD WriteCallback(DWORD_PTR cookie, BYTE* buffer, LONG count, LONG* done) {
  auto* file = reinterpret_cast<QSaveFile*>(cookie);
  const qint64 written = file->write(reinterpret_cast<const char*>(buffer), count);
  if (written != count) {
    *done = static_cast<LONG>(std::max<qint64>(written, 0));
    return kErrorWriteFault;
  }
  *done = count;
  return 0;
}

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

}  // namespace

void CRichEditCtrlEx::Setup(bool readOnly, bool richText) {
  m_bReadOnly = readOnly;
  if (readOnly) {
    SetOptions(ECOOP_OR, ECO_READONLY);
    SetReadOnly(TRUE);
  }
  SetEventMask(GetEventMask() | ENM_LINK | ENM_CHANGE);
  SetTextMode(richText ? TM_RICHTEXT : TM_PLAINTEXT);
  SetAutoURLDetect(TRUE);
}

bool CRichEditCtrlEx::LoadFile(const CString& path, DWORD* error) {
  SetError(error, 0);
  if (!path.IsEmpty()) m_strFileName = path;
  if (m_strFileName.IsEmpty()) return false;
  // The file must open before anything in the control changes: a load that cannot start
  // leaves the content and the selection as they were.
  const QString name = PathOf(m_strFileName);
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    SetError(error, OpenError(file, name));
    return false;
  }
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&file), 0, &ReadCallback};
  StreamIn(HasSuffix(m_strFileName, ".RTF") ? SF_RTF : SF_TEXT, stream);
  SetError(error, stream.dwError);
  if (stream.dwError != 0) return false;
  CHARRANGE selection{};
  GetSel(selection);
  SetSel(selection.cpMin, selection.cpMin);
  SetModify(TRUE);
  return true;
}

bool CRichEditCtrlEx::SaveFile(const CString& path, DWORD* error) {
  SetError(error, 0);
  if (!path.IsEmpty()) m_strFileName = path;
  if (m_strFileName.IsEmpty()) return false;
  int format = (GetTextMode() & TM_RICHTEXT) ? SF_RTF : SF_TEXT;
  if (HasSuffix(m_strFileName, ".RTF")) {
    format = SF_RTF;
  } else if (HasSuffix(m_strFileName, ".TXT")) {
    format = SF_TEXT;
  }
  const QString name = PathOf(m_strFileName);
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) {
    SetError(error, OpenError(file, name));
    return false;
  }
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&file), 0, &WriteCallback};
  StreamOut(format, stream);
  if (stream.dwError != 0) {
    file.cancelWriting();
    SetError(error, stream.dwError);
    return false;
  }
  if (!file.commit()) {
    SetError(error, kErrorWriteFault);
    return false;
  }
  return true;
}

bool CRichEditCtrlEx::ShowFindDialog() {
  int direction = m_bSearchDown ? kFindDirectionDown : kFindDirectionUp;
  CDlgTextFind dialog(this, m_strFind, m_bWholeWord, m_bMatchCase, direction);
  const INT_PTR result = dialog.DoModal();
  m_bSearchDown = direction != kFindDirectionUp;
  if (result != IDOK) return false;
  return FindNext();
}

bool CRichEditCtrlEx::FindNext() {
  if (m_strFind.IsEmpty()) return ShowFindDialog();
  CHARRANGE selection{};
  GetSel(selection);
  const bool fromSelection = selection.cpMin >= 0 && selection.cpMin != m_lLastFind;
  LONG start = fromSelection ? selection.cpMin : m_lLastFind;
  // Step past what is selected (the previous match) or past the last match. A bare caret
  // is searched from where it stands, so that a match right at the caret (the start of
  // the text on the first search) is found.
  const bool caretOnly = fromSelection && selection.cpMin == selection.cpMax;
  if (!caretOnly) start = m_bSearchDown ? start + 1 : std::max<LONG>(0, start - 1);
  start = std::max<LONG>(0, start);

  FINDTEXTEXW find{};
  find.chrg.cpMin = start;
  find.chrg.cpMax = -1;
  find.lpstrText = m_strFind.GetString();
  DWORD flags = 0;
  if (m_bSearchDown) flags |= FR_DOWN;
  if (m_bWholeWord) flags |= FR_WHOLEWORD;
  if (m_bMatchCase) flags |= FR_MATCHCASE;
  const auto found = static_cast<LONG>(FindText(flags, &find));
  if (found < 0) {
    MessageBeep(MB_OK);
    m_lLastFind = -1;
    return false;
  }
  SetSel(find.chrgText.cpMin, find.chrgText.cpMax);
  m_lLastFind = find.chrgText.cpMin + 1;
  return true;
}

void CRichEditCtrlEx::ToggleSelectionEffect(DWORD mask, DWORD effect) {
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  GetSelectionCharFormat(format);
  const DWORD current = format.dwEffects;
  format.dwMask = mask;
  format.dwEffects = (current & effect) ? (current & ~effect) : (current | effect);
  SetSelectionCharFormat(format);
}

int CRichEditCtrlEx::GetSelectionEffect(DWORD mask, DWORD effect) const {
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  GetSelectionCharFormat(format);
  if ((format.dwMask & mask) != mask) return -1;
  return (format.dwEffects & effect) ? 1 : 0;
}

bool CRichEditCtrlEx::ChooseSelectionFont() {
  CHARFORMAT2W current{};
  current.cbSize = sizeof(current);
  GetSelectionCharFormat(current);
  CFontDialog dialog(current, CF_SCREENFONTS | CF_EFFECTS, nullptr, this);
  if (dialog.DoModal() != IDOK) return false;
  CHARFORMAT2W chosen{};
  chosen.cbSize = sizeof(chosen);
  chosen.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE |
                  CFM_STRIKEOUT;
  const CString face = dialog.GetFaceName();
  const size_t faceLength = std::min<size_t>(face.GetLength(), LF_FACESIZE - 1);
  std::copy_n(face.GetString(), faceLength, chosen.szFaceName);
  chosen.szFaceName[faceLength] = 0;
  // Tenths of a point times 2 are twips.
  chosen.yHeight = dialog.GetSize() * 2;
  chosen.crTextColor = dialog.GetColor();
  if (dialog.IsBold()) {
    chosen.dwEffects |= CFE_BOLD;
    chosen.wWeight = FW_BOLD;
  }
  if (dialog.IsItalic()) chosen.dwEffects |= CFE_ITALIC;
  if (dialog.IsUnderline()) chosen.dwEffects |= CFE_UNDERLINE;
  if (dialog.IsStrikeOut()) chosen.dwEffects |= CFE_STRIKEOUT;
  SetSelectionCharFormat(chosen);
  return true;
}

bool CRichEditCtrlEx::Print(HDC printerDC) {
  const int dpiX = GetDeviceCaps(printerDC, LOGPIXELSX);
  const int dpiY = GetDeviceCaps(printerDC, LOGPIXELSY);
  if (dpiX <= 0 || dpiY <= 0) return false;
  const int pageWidth = MulDiv(GetDeviceCaps(printerDC, HORZRES), 1440, dpiX);
  const int pageHeight = MulDiv(GetDeviceCaps(printerDC, VERTRES), 1440, dpiY);

  FORMATRANGE range{};
  range.hdc = printerDC;
  range.hdcTarget = printerDC;
  range.rcPage = {0, 0, pageWidth, pageHeight};
  range.rc = {kPrintMargin, kPrintMargin, pageWidth - kPrintMargin, pageHeight - kPrintMargin};
  range.chrg = {0, -1};

  DOCINFOW document{};
  document.cbSize = sizeof(document);
  document.lpszDocName = m_strFileName.IsEmpty() ? kUntitledDocument : m_strFileName.GetString();
  if (StartDocW(printerDC, &document) <= 0) return false;

  // Positions of the control's own (a paragraph end counts once), as FormatRange returns.
  const auto length = static_cast<LONG>(GetTextLengthEx(GTL_DEFAULT, 1200));
  bool ok = true;
  do {
    if (StartPage(printerDC) <= 0) {
      ok = false;
      break;
    }
    const auto next = static_cast<LONG>(FormatRange(&range, FALSE));
    RECT band = {MulDiv(range.rc.left, dpiX, 1440), MulDiv(range.rc.top, dpiY, 1440),
                 MulDiv(range.rc.right, dpiX, 1440), MulDiv(range.rc.bottom, dpiY, 1440)};
    DisplayBand(&band);
    if (EndPage(printerDC) <= 0) {
      ok = false;
      break;
    }
    if (next <= range.chrg.cpMin) break;
    range.chrg.cpMin = next;
  } while (range.chrg.cpMin < length);
  FormatRange(nullptr, FALSE);
  if (!ok) {
    AbortDoc(printerDC);
    return false;
  }
  return EndDoc(printerDC) > 0;
}

void CRichEditCtrlEx::OnKillFocus(CWnd* newWnd) {
  GetSel(m_keptSelection);
  CRichEditCtrl::OnKillFocus(newWnd);
}
