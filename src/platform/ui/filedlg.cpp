// The file open and save dialogs: our own template run through the dialog manager, so that
// tests answer them like any dialog and they look like the program's other dialogs.

#include "platform/ui/filedlg.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/beep.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

// One value per thread. Run clears it at the start, so after FALSE a zero means the user cancelled
// and anything else is the reason for the failure.
thread_local DWORD t_lastError = 0;

// ---- texts ------------------------------------------------------------------------------

struct Texts {
  // kEnglish and kGerman fill these fields by position, so a field added or moved here needs the
  // same change at the same place in both tables.
  const char16_t* openCaption;
  const char16_t* saveCaption;
  const char16_t* lookIn;
  const char16_t* saveIn;
  const char16_t* up;
  const char16_t* fileName;
  const char16_t* fileType;
  const char16_t* open;
  const char16_t* save;
  const char16_t* cancel;
  const char16_t* readOnly;
  const char16_t* nameColumn;
  const char16_t* typeColumn;
  const char16_t* folderType;
  const char16_t* fileTypeText;
  const char16_t* overwrite;     // %1: the name
  const char16_t* fileNotFound;  // %1: the name
  const char16_t* pathNotFound;  // %1: the name
  const char16_t* createPrompt;  // %1: the name
  const char16_t* invalidName;   // %1: the name
};

constexpr Texts kEnglish{
    u"Open",
    u"Save As",
    u"Look &in:",
    u"Save &in:",
    u"&Up",
    u"File &name:",
    u"Files of &type:",
    u"&Open",
    u"&Save",
    u"Cancel",
    u"Open as &read-only",
    u"Name",
    u"Type",
    u"Folder",
    u"File",
    u"%1 already exists.\nDo you want to replace it?",
    u"%1\nFile not found.\nCheck the file name and try again.",
    u"%1\nPath does not exist.\nCheck the path and try again.",
    u"%1\nThis file does not exist.\nDo you want to create it?",
    u"%1\nThe file name is not valid.",
};

constexpr Texts kGerman{
    u"\u00D6ffnen",
    u"Speichern unter",
    u"Suchen &in:",
    u"Speichern &in:",
    u"&Nach oben",
    u"Datei&name:",
    u"Datei&typ:",
    u"\u00D6&ffnen",
    u"&Speichern",
    u"Abbrechen",
    u"&Schreibgesch\u00FCtzt \u00F6ffnen",
    u"Name",
    u"Typ",
    u"Ordner",
    u"Datei",
    u"%1 ist bereits vorhanden.\nM\u00F6chten Sie sie ersetzen?",
    u"%1\nDatei nicht gefunden.\n\u00DCberpr\u00FCfen Sie den Dateinamen, und wiederholen Sie den "
    u"Vorgang.",
    u"%1\nDer Pfad ist nicht vorhanden.\n\u00DCberpr\u00FCfen Sie den Pfad, und wiederholen Sie "
    u"den Vorgang.",
    u"%1\nDiese Datei ist nicht vorhanden.\nM\u00F6chten Sie sie erstellen?",
    u"%1\nDer Dateiname ist ung\u00FCltig.",
};

// Returns a reference to one of the two tables themselves, never a copy: Run compares its address
// with kGerman to choose the matching template.
const Texts& CurrentTexts() { return pgr::ui::detail::TextsByLanguage(kEnglish, kGerman); }

// ---- the template -----------------------------------------------------------------------

inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD kTab = kChild | WS_TABSTOP;

// Item order is both tab order and mnemonic order. A label's mnemonic goes to the next tab stop,
// so the name and type labels stand directly before their edit and combo box. The folder text is
// no tab stop, so the mnemonic of the label before it lands on the Up button. SS_NOPREFIX keeps an
// ampersand in a folder name visible and out of the mnemonic search.
constexpr std::array<ResDialogItem, 12> MakeItems(const Texts& t) {
  return {{
      {kFileDlgFolderLabel, WC_STATICW, t.lookIn, kChild, 0, 7, 9, 50, 9},
      {kFileDlgFolder, WC_STATICW, nullptr, kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN, 0, 60, 7,
       160, 12},
      {kFileDlgUp, WC_BUTTONW, t.up, kTab, 0, 225, 6, 55, 14},
      {kFileDlgList, WC_LISTVIEWW, nullptr,
       kTab | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 7, 25, 273, 110},
      {kFileDlgNameLabel, WC_STATICW, t.fileName, kChild, 0, 7, 144, 50, 9},
      {kFileDlgName, WC_EDITW, nullptr, kTab | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 142, 160, 12},
      {IDOK, WC_BUTTONW, t.open, kTab | BS_DEFPUSHBUTTON, 0, 225, 141, 55, 14},
      {kFileDlgTypeLabel, WC_STATICW, t.fileType, kChild, 0, 7, 162, 50, 9},
      {kFileDlgType, WC_COMBOBOXW, nullptr, kTab | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 60, 160,
       160, 100},
      {IDCANCEL, WC_BUTTONW, t.cancel, kTab, 0, 225, 159, 55, 14},
      {kFileDlgReadOnly, WC_BUTTONW, t.readOnly, kTab | BS_AUTOCHECKBOX, 0, 60, 178, 160, 10},
      // A last, empty label keeps the item count the same for both languages' arrays.
      {-1, WC_STATICW, nullptr, WS_CHILD, 0, 0, 0, 0, 0},
  }};
}

// The templates keep pointers to these arrays, so the arrays need static storage and must be
// defined before them.
constexpr auto kItemsEnglish = MakeItems(kEnglish);
constexpr auto kItemsGerman = MakeItems(kGerman);

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;

// The caption is a placeholder for both uses of the template: Init sets the caller's title or the
// open or save caption, and also relabels the folder line and the OK button.
const ResDialog kTemplateEnglish{kFileDialogTemplateId, kEnglish.openCaption, kDialogStyle, 0,
                                 u"MS Shell Dlg", 8, 0, 0, 287, 195, kItemsEnglish.data(),
                                 kItemsEnglish.size()};
const ResDialog kTemplateGerman{kFileDialogTemplateId, kGerman.openCaption, kDialogStyle, 0,
                                u"MS Shell Dlg", 8, 0, 0, 287, 195, kItemsGerman.data(),
                                kItemsGerman.size()};

// ---- paths ------------------------------------------------------------------------------

using pgr::sys::Utf16ToUtf8String;

std::u16string Utf16(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

// False for an empty path, for text that cannot be converted to UTF-8 and for any failure of stat.
// Links are followed, so a link to a folder counts as a folder and a dangling link as missing.
bool StatPath(const std::u16string& path, struct stat* info) {
  std::string narrow;
  if (path.empty() || !pgr::sys::Utf16ToUtf8String(path, &narrow)) return false;
  return ::stat(narrow.c_str(), info) == 0;
}

bool IsFolder(const std::u16string& path) {
  struct stat info {};
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool Exists(const std::u16string& path) {
  struct stat info {};
  return StatPath(path, &info);
}

// The error_code overload keeps a working directory that has been removed from throwing; the root
// stands in for it.
std::u16string CurrentFolder() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::u16string(u"/") : Utf16(cwd.string());
}

// `name` taken from `folder` unless it starts with '/'; "." and ".." parts resolved by
// text, as the user means them.
std::u16string Resolve(const std::u16string& folder, const std::u16string& name) {
  // An absolute name ignores the folder. With folder "/home/a", the name "../b/" is joined to
  // "/home/a/../b/", normalised to "/home/b/" and cut to "/home/b". The loop below stops at one
  // character so that "/" itself survives. Nothing on disk is consulted, so the result need not
  // exist.
  std::filesystem::path path(Utf16ToUtf8String(name));
  if (!path.is_absolute()) path = std::filesystem::path(Utf16ToUtf8String(folder)) / path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Utf16(text);
}

// "/home/a" gives "/home"; "/home", "/" and a text without a slash all give "/". Going up
// therefore ends at the root and never yields an empty path.
std::u16string ParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return u"/";
  return path.substr(0, slash);
}

// Empty for "/" and for any path ending in a slash; Accept relies on this to refuse a path without
// a file name.
std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool HasWildcard(const std::u16string& text) { return text.find_first_of(u"*?") != std::u16string::npos; }

// ---- filters ----------------------------------------------------------------------------

struct Filter {
  // Shown in the type box. The patterns beside it are separated by semicolons, as
  // MatchesFileFilter expects.
  std::u16string description;
  std::u16string patterns;
};

// Reads pairs of zero-terminated strings until an empty description. "Text\0*.txt\0All\0*.*\0\0"
// gives two filters: after "Text" the pointer moves 5 places to "*.txt", then 6 more to "All". A
// null list gives no filters.
std::vector<Filter> ParseFilters(const WCHAR* list) {
  std::vector<Filter> filters;
  if (list == nullptr) return filters;
  const WCHAR* p = list;
  while (*p != 0) {
    Filter f;
    f.description = p;
    p += f.description.size() + 1;
    f.patterns = p;
    p += f.patterns.size() + 1;
    filters.push_back(std::move(f));
    // For "Text\0\0" the empty pattern string is the list's closing terminator, and the pointer
    // already stands behind it; another round would read past the list. The entry itself is kept
    // and matches no file, so it shows folders alone.
    if (filters.back().patterns.empty()) break;  // a description without patterns ends the list
  }
  return filters;
}

bool WildcardMatch(const char16_t* name, const char16_t* pattern) {
  // Iterative '*' matching with one back-track point: linear in practice, never recursive.
  const char16_t* star = nullptr;
  // Where the name is tried again after a mismatch. For "ab.b" against "*b", the star first takes
  // nothing, then "a". The "b" matches, but the pattern ends before the name does, so the star is
  // widened until the last "b" fits.
  const char16_t* resume = nullptr;
  while (*name != 0) {
    if (*pattern == u'*') {
      star = pattern++;
      // A later star replaces the earlier back-track point: what stood before it has matched
      // already and need not be tried again. '?' takes one UTF-16 unit, and letters compare
      // without regard to case.
      resume = name;
    } else if (*pattern != 0 && (*pattern == u'?' || pgr::sys::WinUpper(*pattern) == pgr::sys::WinUpper(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  // Stars left over at the end match nothing, so "abc*" accepts "abc"; any other rest of the
  // pattern means the name was too short.
  return *pattern == 0;
}

// ---- the dialog -------------------------------------------------------------------------

struct Entry {
  std::u16string name;
  bool folder = false;
};

// What one run of the dialog knows. It lives on Run's stack and the window holds just a pointer to
// it, which is valid because the dialog is modal and ends before Run returns.
struct State {
  OPENFILENAMEW* ofn = nullptr;
  bool save = false;
  const Texts* texts = nullptr;
  std::vector<Filter> filters;
  std::u16string folder;
  std::u16string typedFilter;  // a pattern typed into the name box; empty: the type box's
  // Index i is list row i. Fill rebuilds both together, so the rows must not be sorted or removed
  // on their own.
  std::vector<Entry> entries;
  std::u16string chosen;  // the accepted path
  // OPENFILENAMEW counts from 1, so Run subtracts one on the way in and adds it on the way out.
  int filterIndex = 0;    // 0-based
  bool readOnly = false;
};

// Null until WM_INITDIALOG has stored the pointer, which is why the handlers for WM_COMMAND and
// WM_NOTIFY test it.
State* StateOf(HWND dialog) { return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

std::u16string ItemText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(control);
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  GetWindowTextW(control, text.data(), length + 1);
  // The reported length sizes the buffer; the text is then cut at its first terminator, which
  // drops the extra place and any unused rest.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

std::u16string Trimmed(std::u16string text) {
  const size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  const size_t last = text.find_last_not_of(u" \t");
  return text.substr(first, last - first + 1);
}

std::u16string Format(const char16_t* pattern, const std::u16string& name) {
  std::u16string text = pattern;
  // One replacement, made once: a file name that itself contains "%1" is inserted as it is and not
  // expanded again.
  const size_t at = text.find(u"%1");
  if (at != std::u16string::npos) text.replace(at, 2, name);
  return text;
}

int Ask(HWND dialog, UINT textId, const char16_t* pattern, const std::u16string& name, UINT type) {
  const std::u16string text = Format(pattern, name);
  WCHAR title[256]{};
  GetWindowTextW(dialog, title, 256);
  // The id applies to the next message box, so nothing that could show another box may come
  // between this call and MessageBoxW.
  pgr::ui::SetNextMessageBoxTextId(textId);
  return MessageBoxW(dialog, text.c_str(), title, type);
}

void FocusName(HWND dialog) {
  HWND edit = GetDlgItem(dialog, kFileDlgName);
  // With TRUE as the last argument, WM_NEXTDLGCTL takes a control handle. Going through the dialog
  // instead of calling SetFocus lets it keep the default button in step. The whole text is
  // selected so that typing replaces a refused name.
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
  SendMessageW(edit, EM_SETSEL, 0, -1);
}

// A typed pattern wins over the type box, and without either every file is shown. The result
// refers into the state, so the filters and typed pattern must stay unchanged while it is in use.
const std::u16string& ActivePatterns(const State& s) {
  static const std::u16string kAll = u"*";
  if (!s.typedFilter.empty()) return s.typedFilter;
  if (s.filterIndex >= 0 && static_cast<size_t>(s.filterIndex) < s.filters.size()) {
    return s.filters[static_cast<size_t>(s.filterIndex)].patterns;
  }
  return kAll;
}

// Reads the folder again and rebuilds entries, rows, the folder line and the Up button. A folder
// that cannot be opened leaves ec set, so the loop is skipped and the list is simply empty.
void Fill(HWND dialog, State& s) {
  s.entries.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(Utf16ToUtf8String(s.folder)),
                                         std::filesystem::directory_options::skip_permission_denied, ec);
  const std::u16string& patterns = ActivePatterns(s);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::u16string name = Utf16(it->path().filename().string());
    // Names starting with a dot are left out, folders included. They can still be reached by
    // typing them.
    if (name.empty() || name.front() == u'.') continue;
    // A separate error code, so that one entry whose type cannot be read counts as a file and does
    // not end the whole listing through ec.
    std::error_code typeError;
    const bool folder = it->is_directory(typeError);  // follows links, as the user sees them
    // Folders skip the filter; otherwise "*.txt" would hide the way into them.
    if (!folder && !pgr::ui::MatchesFileFilter(name, patterns)) continue;
    s.entries.push_back({name, folder});
  }
  // Folders first, then by name without regard to case. "A.txt" and "a.txt" can both exist and
  // compare equal there, so the exact comparison decides and their order does not depend on the
  // directory's.
  std::sort(s.entries.begin(), s.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    const int order = pgr::sys::WinCompareNoCase(a.name.data(), a.name.size(), b.name.data(), b.name.size());
    return order != 0 ? order < 0 : a.name < b.name;
  });

  HWND list = GetDlgItem(dialog, kFileDlgList);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < s.entries.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = s.entries[i].name.data();
    item.lParam = static_cast<LPARAM>(i);
    // The row the list reports is used for the type column, not i, so the text lands on the item
    // just inserted.
    const auto row = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW type{};
    type.iSubItem = 1;
    type.pszText = const_cast<WCHAR*>(s.entries[i].folder ? s.texts->folderType : s.texts->fileTypeText);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&type));
  }
  SetDlgItemTextW(dialog, kFileDlgFolder, s.folder.c_str());
  EnableWindow(GetDlgItem(dialog, kFileDlgUp), s.folder != u"/");
}

// A typed pattern stays in force from folder to folder; choosing an entry in the type box clears
// it.
void Navigate(HWND dialog, State& s, const std::u16string& folder) {
  s.folder = folder;
  Fill(dialog, s);
}

// -1 when nothing is selected, which EntryAt turns into a null entry.
int SelectedRow(HWND dialog) {
  return static_cast<int>(
      SendDlgItemMessageW(dialog, kFileDlgList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The pointer goes into s.entries and dies with the next Fill. Callers therefore build the new
// path from entry->name before Navigate replaces the list.
const Entry* EntryAt(const State& s, int row) {
  return row >= 0 && static_cast<size_t>(row) < s.entries.size() ? &s.entries[static_cast<size_t>(row)]
                                                                  : nullptr;
}

// Prepares the controls from the caller's structure and works out the starting folder. Columns and
// filters have to be in place before the closing Navigate, which fills the rows by the active
// filter.
void Init(HWND dialog, State& s) {
  const OPENFILENAMEW& ofn = *s.ofn;
  const Texts& t = *s.texts;
  SetWindowTextW(dialog, ofn.lpstrTitle != nullptr && ofn.lpstrTitle[0] != 0 ? ofn.lpstrTitle
                                                                             : (s.save ? t.saveCaption : t.openCaption));
  SetDlgItemTextW(dialog, kFileDlgFolderLabel, s.save ? t.saveIn : t.lookIn);
  SetDlgItemTextW(dialog, IDOK, s.save ? t.save : t.open);

  HWND list = GetDlgItem(dialog, kFileDlgList);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  RECT client{};
  GetClientRect(list, &client);
  const int typeWidth = 90;
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  column.pszText = const_cast<WCHAR*>(t.nameColumn);
  // The name column takes what the type column and 4 spare pixels leave: a client width of 400
  // gives 400 - 90 - 4 = 306. It never goes below 100.
  column.cx = std::max(100, static_cast<int>(client.right - client.left) - typeWidth - 4);
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  column.pszText = const_cast<WCHAR*>(t.typeColumn);
  column.cx = typeWidth;
  column.iSubItem = 1;
  SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));

  HWND type = GetDlgItem(dialog, kFileDlgType);
  for (const Filter& f : s.filters) SendMessageW(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
  if (s.filters.empty()) {
    // An empty type box has no selection, so CB_GETCURSEL reports a negative index and filterIndex
    // keeps its 0.
    EnableWindow(type, FALSE);
  } else {
    SendMessageW(type, CB_SETCURSEL, static_cast<WPARAM>(s.filterIndex), 0);
  }

  const bool showReadOnly = !s.save && !(ofn.Flags & OFN_HIDEREADONLY);
  ShowWindow(GetDlgItem(dialog, kFileDlgReadOnly), showReadOnly ? SW_SHOW : SW_HIDE);
  CheckDlgButton(dialog, kFileDlgReadOnly, (ofn.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);

  // The start: a path in lpstrFile names the folder (and the name); else lpstrInitialDir;
  // else the current folder.
  std::u16string start = ofn.lpstrFile;
  std::u16string name;
  std::u16string folder;
  if (!start.empty()) {
    // A relative path with a slash is taken from the initial folder when one is given, not from
    // the process's working directory.
    const std::u16string base = ofn.lpstrInitialDir != nullptr && ofn.lpstrInitialDir[0] != 0
                                    ? Resolve(CurrentFolder(), ofn.lpstrInitialDir)
                                    : CurrentFolder();
    if (start.find(u'/') != std::u16string::npos) {
      const std::u16string full = Resolve(base, start);
      // "/home/a" opens that folder with an empty name box if it exists as a folder. If it does
      // not, it is split into folder "/home" and name "a".
      if (IsFolder(full)) {
        folder = full;
      } else {
        folder = ParentOf(full);
        name = NameOf(full);
      }
    } else {
      // A bare name such as "b.txt" says nothing about the folder, which stays empty here and is
      // chosen below.
      name = start;
    }
  }
  // A starting folder that does not exist falls back to the initial folder, then to the current
  // one. The name found above is kept.
  if (folder.empty() || !IsFolder(folder)) {
    folder.clear();
    if (ofn.lpstrInitialDir != nullptr && ofn.lpstrInitialDir[0] != 0) {
      const std::u16string initial = Resolve(CurrentFolder(), ofn.lpstrInitialDir);
      if (IsFolder(initial)) folder = initial;
    }
    if (folder.empty()) folder = CurrentFolder();
  }
  // A caller may pass "*.txt" as the file name: it becomes the filter and the name box stays
  // empty. This has to precede Navigate, since Fill reads typedFilter.
  if (HasWildcard(name)) {
    s.typedFilter = name;
  } else {
    SetDlgItemTextW(dialog, kFileDlgName, name.c_str());
  }
  Navigate(dialog, s, folder);
}

// Any dot counts, so "v1.2" and ".profile" are taken to have an extension and get no default one.
bool HasExtension(const std::u16string& name) { return name.find(u'.') != std::u16string::npos; }

// OK: true when the dialog may end with the path in s.chosen.
bool Accept(HWND dialog, State& s) {
  // The order of the tests matters: first input that just moves around (folder rows, patterns,
  // folder paths), then the form of the name, then the default extension, and last the checks on
  // disk. Each refusal returns false and leaves the dialog open; s.chosen is set only after all
  // have passed.
  const Texts& t = *s.texts;
  const OPENFILENAMEW& ofn = *s.ofn;
  // Enter on a folder row opens the folder, whatever the name box holds.
  const Entry* focused = EntryAt(s, SelectedRow(dialog));
  if (focused != nullptr && focused->folder && GetFocus() == GetDlgItem(dialog, kFileDlgList)) {
    Navigate(dialog, s, Resolve(s.folder, focused->name));
    return false;
  }
  const std::u16string typed = Trimmed(ItemText(dialog, kFileDlgName));
  if (typed.empty()) {
    const Entry* entry = EntryAt(s, SelectedRow(dialog));
    if (entry != nullptr && entry->folder) {
      Navigate(dialog, s, Resolve(s.folder, entry->name));
    } else {
      // Nothing typed and no folder selected: there is nothing to open, so the user hears a beep
      // instead of a message.
      MessageBeep(MB_OK);
    }
    return false;
  }
  if (HasWildcard(typed)) {
    s.typedFilter = typed;
    // The pattern has done its work as a filter; left in the box, it would be applied again on the
    // next OK.
    SetDlgItemTextW(dialog, kFileDlgName, u"");
    Fill(dialog, s);
    return false;
  }
  std::u16string path = Resolve(s.folder, typed);
  if (IsFolder(path)) {
    SetDlgItemTextW(dialog, kFileDlgName, u"");
    Navigate(dialog, s, path);
    return false;
  }
  std::u16string name = NameOf(path);
  // Resolve has removed a trailing slash, so the typed text is tested for it. "new/" with no such
  // folder is refused here instead of being taken as a file called "new". An embedded zero would
  // cut the path short in system calls.
  if (typed.back() == u'/' || name.empty() || name == u"." || name == u".." ||
      name.find(u'\0') != std::u16string::npos) {
    // A folder meant by a trailing '/' that does not exist, or no name at all.
    Ask(dialog, kFileDlgMsgPathNotFound, t.pathNotFound, typed, MB_OK | MB_ICONWARNING);
    FocusName(dialog);
    return false;
  }
  // Added before the tests on disk, so they and the questions concern the final name: "report"
  // with default "txt" is checked and returned as "report.txt".
  if (ofn.lpstrDefExt != nullptr && ofn.lpstrDefExt[0] != 0 && !HasExtension(name)) {
    path += u".";
    path += ofn.lpstrDefExt;
    name = NameOf(path);
  }
  std::string narrow;
  // The path must have a UTF-8 form, because the file system calls take narrow strings.
  if (!pgr::sys::Utf16ToUtf8String(path, &narrow)) {
    Ask(dialog, kFileDlgMsgInvalidName, t.invalidName, name, MB_OK | MB_ICONWARNING);
    FocusName(dialog);
    return false;
  }
  const std::u16string folder = ParentOf(path);
  // Opening always needs an existing folder. Saving needs one only when a flag asks for it;
  // without the flag, a path in a missing folder is returned to the caller.
  const bool folderMustExist = !s.save || (ofn.Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
  if (folderMustExist && !IsFolder(folder)) {
    Ask(dialog, kFileDlgMsgPathNotFound, t.pathNotFound, name, MB_OK | MB_ICONWARNING);
    FocusName(dialog);
    return false;
  }
  const bool exists = Exists(path);
  if (!s.save) {
    if (!exists && (ofn.Flags & OFN_FILEMUSTEXIST)) {
      Ask(dialog, kFileDlgMsgFileNotFound, t.fileNotFound, name, MB_OK | MB_ICONWARNING);
      FocusName(dialog);
      return false;
    }
    // Reached with a missing file when OFN_FILEMUSTEXIST is not set, since that flag has returned
    // already: must-exist wins over the offer to create.
    if (!exists && (ofn.Flags & OFN_CREATEPROMPT) &&
        Ask(dialog, kFileDlgMsgCreatePrompt, t.createPrompt, name, MB_YESNO | MB_ICONQUESTION) != IDYES) {
      FocusName(dialog);
      return false;
    }
  } else if (exists && (ofn.Flags & OFN_OVERWRITEPROMPT) &&
             Ask(dialog, kFileDlgMsgOverwrite, t.overwrite, name, MB_YESNO | MB_ICONWARNING) != IDYES) {
    FocusName(dialog);
    return false;
  }
  s.chosen = path;
  s.readOnly = IsDlgButtonChecked(dialog, kFileDlgReadOnly) == BST_CHECKED;
  const LRESULT filter = SendDlgItemMessageW(dialog, kFileDlgType, CB_GETCURSEL, 0, 0);
  // A negative result means no selection, as with an empty type box; the index then stays as it
  // was.
  if (filter >= 0) s.filterIndex = static_cast<int>(filter);
  return true;
}

// Runs on a double-click. A click beside the rows has no entry and does nothing. A file's name
// goes through the name box and Accept, so it meets the same checks and questions as a typed one.
void OnActivate(HWND dialog, State& s, int row) {
  const Entry* entry = EntryAt(s, row);
  if (entry == nullptr) return;
  if (entry->folder) {
    Navigate(dialog, s, Resolve(s.folder, entry->name));
    return;
  }
  SetDlgItemTextW(dialog, kFileDlgName, entry->name.c_str());
  if (Accept(dialog, s)) EndDialog(dialog, IDOK);
}

INT_PTR FileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Stored before Init, because messages its calls send back to this procedure look the state
      // up here.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      Init(dialog, *reinterpret_cast<State*>(lParam));
      FocusName(dialog);
      // FALSE tells the dialog manager that the focus has been set; TRUE would let it move the
      // focus to the first tab stop.
      return FALSE;
    case WM_COMMAND: {
      State* s = StateOf(dialog);
      if (s == nullptr) return FALSE;
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == IDOK) {
        // The dialog ends only when Accept agrees; otherwise it stays open with whatever Accept
        // has changed.
        if (Accept(dialog, *s)) EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id == kFileDlgUp && code == BN_CLICKED) {
        if (s->folder != u"/") Navigate(dialog, *s, ParentOf(s->folder));
        return TRUE;
      }
      if (id == kFileDlgType && code == CBN_SELCHANGE) {
        const LRESULT index = SendDlgItemMessageW(dialog, kFileDlgType, CB_GETCURSEL, 0, 0);
        if (index >= 0) s->filterIndex = static_cast<int>(index);
        // A typed pattern would outrank the type just chosen, so it has to go before the list is
        // filled.
        s->typedFilter.clear();
        Fill(dialog, *s);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      State* s = StateOf(dialog);
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // The sender is checked before lParam is read as a list-view structure, since other controls
      // send smaller ones.
      if (s == nullptr || header == nullptr || header->idFrom != static_cast<UINT_PTR>(kFileDlgList)) return FALSE;
      if (header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Only the change to selected counts, not the old row losing its selection. Folder rows
        // leave the name box alone, so a name typed for saving survives a look through the
        // folders.
        const bool selected = (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED);
        const Entry* entry = EntryAt(*s, change->iItem);
        if (selected && entry != nullptr && !entry->folder) SetDlgItemTextW(dialog, kFileDlgName, entry->name.c_str());
        return TRUE;
      }
      if (header->code == NM_DBLCLK) {
        OnActivate(dialog, *s, reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

BOOL Fail(DWORD error) {
  t_lastError = error;
  return FALSE;
}

// Checks the structure, runs the dialog and writes the results back. FALSE covers both cancel and
// failure; the caller tells them apart by CommDlgExtendedError. On cancel the caller's structure
// is left as it was.
BOOL Run(OPENFILENAMEW* ofn, bool save) {
  t_lastError = 0;
  if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEW)) return Fail(CDERR_STRUCTSIZE);
  if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) return Fail(CDERR_INITIALIZATION);
  // Init reads lpstrFile as a zero-terminated string, so a terminator must lie within its nMaxFile
  // characters.
  if (std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, u'\0') == ofn->lpstrFile + ofn->nMaxFile) {
    return Fail(FNERR_INVALIDFILENAME);
  }
  State state;
  state.ofn = ofn;
  state.save = save;
  state.texts = &CurrentTexts();
  state.filters = ParseFilters(ofn->lpstrFilter);
  // 0 or a number beyond the list selects the first filter.
  if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= state.filters.size()) {
    state.filterIndex = static_cast<int>(ofn->nFilterIndex) - 1;
  }
  const ResDialog& dialogTemplate = state.texts == &kGerman ? kTemplateGerman : kTemplateEnglish;
  const INT_PTR result =
      DialogBoxIndirectParamW(nullptr, &dialogTemplate, ofn->hwndOwner, &FileDialogProc, reinterpret_cast<LPARAM>(&state));
  if (result == -1) return Fail(CDERR_DIALOGFAILURE);
  if (result != IDOK) return FALSE;

  // Multi-selection results end with two terminators; one file is its full path.
  const size_t needed = state.chosen.size() + ((ofn->Flags & OFN_ALLOWMULTISELECT) ? 2 : 1);
  // "/tmp/a.txt" has 10 characters and needs 11 places, or 12 with multi-selection. The second
  // limit exists because the offsets returned below are 16-bit values.
  if (needed > ofn->nMaxFile || needed > 0xFFFF) {
    // As Windows: the size needed in the buffer's first two bytes.
    if (ofn->nMaxFile >= 1) ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(needed, 0xFFFF));
    return Fail(FNERR_BUFFERTOOSMALL);
  }
  std::copy(state.chosen.begin(), state.chosen.end(), ofn->lpstrFile);
  std::fill(ofn->lpstrFile + state.chosen.size(), ofn->lpstrFile + needed, u'\0');
  const std::u16string name = NameOf(state.chosen);
  const size_t nameAt = state.chosen.size() - name.size();
  const size_t dot = name.rfind(u'.');
  // For "/tmp/a.txt" the name starts at 10 - 5 = 5 and the extension at 5 + 1 + 1 = 7, behind the
  // dot. Without a dot the extension offset points at the terminator.
  ofn->nFileOffset = static_cast<WORD>(nameAt);
  ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos ? state.chosen.size() : nameAt + dot + 1);
  if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0) {
    // The title is given whole or not at all: a name that does not fit with its terminator leaves
    // an empty string, never a shortened name.
    if (name.size() < ofn->nMaxFileTitle) {
      std::copy(name.begin(), name.end(), ofn->lpstrFileTitle);
      ofn->lpstrFileTitle[name.size()] = 0;
    } else {
      ofn->lpstrFileTitle[0] = 0;
    }
  }
  if (!state.filters.empty()) ofn->nFilterIndex = static_cast<DWORD>(state.filterIndex + 1);
  const bool showReadOnly = !save && !(ofn->Flags & OFN_HIDEREADONLY);
  // The flag follows the check box only where the user could see it; for saving or a hidden box
  // the caller's flag stays.
  if (showReadOnly) ofn->Flags = state.readOnly ? (ofn->Flags | OFN_READONLY) : (ofn->Flags & ~OFN_READONLY);
  ofn->Flags &= ~OFN_EXTENSIONDIFFERENT;
  if (ofn->lpstrDefExt != nullptr && ofn->lpstrDefExt[0] != 0) {
    const std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
    const std::u16string wanted = ofn->lpstrDefExt;
    // Compared without regard to case, so "A.TXT" agrees with the default "txt". A name without an
    // extension counts as different.
    if (pgr::sys::WinCompareNoCase(ext.data(), ext.size(), wanted.data(), wanted.size()) != 0) {
      ofn->Flags |= OFN_EXTENSIONDIFFERENT;
    }
  }
  return TRUE;
}

}  // namespace

namespace pgr::ui::detail {
// Sets the calling thread's value directly; the next open or save call on that thread resets it.
void SetCommDlgExtendedError(DWORD error) { t_lastError = error; }
}  // namespace pgr::ui::detail

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return Run(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return Run(ofn, true); }
DWORD CommDlgExtendedError() { return t_lastError; }

namespace pgr::ui {

bool MatchesFileFilter(const std::u16string& name, const std::u16string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(u';', start);
    if (end == std::u16string::npos) end = patterns.size();
    const std::u16string pattern = Trimmed(patterns.substr(start, end - start));
    // "*.*" means every file, including names without a dot such as "Makefile", which a literal
    // match would refuse.
    if (pattern == u"*.*" || pattern == u"*") return true;
    if (!pattern.empty() && WildcardMatch(name.c_str(), pattern.c_str())) return true;
    // After the last pattern end is the text's length, so start passes it and the loop stops.
    // Empty parts, as between two semicolons, match nothing.
    start = end + 1;
  }
  return false;
}

std::u16string FilterPairsFromMfcFilter(const std::u16string& filter) {
  std::u16string pairs = filter;
  // "Text|*.txt||" already ends in two zeros after this step. The loop below adds what is missing
  // for "Text|*.txt" or an empty filter, because ParseFilters depends on the double terminator.
  std::replace(pairs.begin(), pairs.end(), u'|', u'\0');
  while (pairs.size() < 2 || pairs[pairs.size() - 1] != 0 || pairs[pairs.size() - 2] != 0) pairs.push_back(0);
  return pairs;
}

}  // namespace pgr::ui

// ---- CFileDialog ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, const WCHAR* defaultExt, const WCHAR* fileName, DWORD flags,
                         const WCHAR* filter, CWnd* parent, DWORD /*size*/, BOOL /*vistaStyle*/)
    : CDialog(kFileDialogTemplateId, parent), m_bOpenFileDialog(openFileDialog) {
  // m_ofn points into this object's own buffers and strings. Code that later changes defaultExt_
  // or filter_ has to set the matching pointer again, as the string may move its text.
  m_ofn.lStructSize = sizeof(m_ofn);
  m_ofn.lpstrFile = fileBuffer_;
  m_ofn.nMaxFile = MAX_PATH;
  m_ofn.lpstrFileTitle = titleBuffer_;
  m_ofn.nMaxFileTitle = MAX_PATH;
  m_ofn.Flags = flags | OFN_EXPLORER;
  if (defaultExt != nullptr) {
    defaultExt_ = defaultExt;
    m_ofn.lpstrDefExt = defaultExt_.c_str();
  }
  if (fileName != nullptr) {
    const std::u16string name = fileName;
    // Longer names are cut to MAX_PATH - 1 characters, which leaves the last place untouched for
    // the terminator.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), MAX_PATH - 1), fileBuffer_);
  }
  if (filter != nullptr) {
    filter_ = pgr::ui::FilterPairsFromMfcFilter(filter);
    m_ofn.lpstrFilter = filter_.c_str();
  }
}

INT_PTR CFileDialog::DoModal() {
  // An owner already set in m_ofn takes precedence over the parent window given to the
  // constructor.
  if (m_ofn.hwndOwner == nullptr && m_pParentWnd != nullptr) m_ofn.hwndOwner = m_pParentWnd->GetSafeHwnd();
  const BOOL chosen = m_bOpenFileDialog ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  // A failure also comes back as IDCANCEL; a nonzero CommDlgExtendedError tells it from a real
  // cancel.
  return chosen ? IDOK : IDCANCEL;
}

// This and the getters below read the buffer afresh on each call, so before DoModal they describe
// the name given at construction.
CString CFileDialog::GetPathName() const {
  return m_ofn.lpstrFile != nullptr ? CString(m_ofn.lpstrFile) : CString();
}

CString CFileDialog::GetFileName() const {
  return CString(NameOf(m_ofn.lpstrFile != nullptr ? std::u16string(m_ofn.lpstrFile) : std::u16string()));
}

CString CFileDialog::GetFileExt() const {
  const std::u16string name = NameOf(m_ofn.lpstrFile != nullptr ? std::u16string(m_ofn.lpstrFile) : std::u16string());
  const size_t dot = name.rfind(u'.');
  // The last dot decides: "a.tar.gz" has the extension "gz" here and the title "a.tar" in
  // GetFileTitle.
  return dot == std::u16string::npos ? CString() : CString(name.substr(dot + 1));
}

CString CFileDialog::GetFileTitle() const {
  const std::u16string name = NameOf(m_ofn.lpstrFile != nullptr ? std::u16string(m_ofn.lpstrFile) : std::u16string());
  const size_t dot = name.rfind(u'.');
  return CString(dot == std::u16string::npos ? name : name.substr(0, dot));
}

CString CFileDialog::GetFolderPath() const {
  const std::u16string path = m_ofn.lpstrFile != nullptr ? std::u16string(m_ofn.lpstrFile) : std::u16string();
  // A bare name has no folder to report; ParentOf would answer "/" for it.
  if (path.find(u'/') == std::u16string::npos) return CString();
  return CString(ParentOf(path));
}
