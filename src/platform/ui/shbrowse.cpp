// The folder browser: our own template run through the dialog manager, a tree of folders
// filled as branches open, and item-id lists that carry a path.

#include "platform/ui/shbrowse.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/beep.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/taskdlg.h"  // S_FALSE
#include "platform/ui/window.h"

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

// ---- item-id lists ----------------------------------------------------------------------

// One item: its size, a tag telling our lists from others, the path with its terminator;
// then the empty item that ends the list.
constexpr std::array<BYTE, 4> kTag = {'P', 'G', 'R', 'F'};
constexpr size_t kHeader = sizeof(std::uint16_t) + kTag.size();

// Layout: 16-bit size, tag, path with terminator, then a 16-bit zero. For "/a" the item is 6 + 3 *
// 2 = 12 bytes and the block 14. The size field limits a path to 32763 units; an empty or longer
// path gives nullptr, as does a failed allocation. The caller owns the block and frees it with
// CoTaskMemFree or ILFree.
PIDLIST_ABSOLUTE MakeList(const std::u16string& path) {
  const size_t itemSize = kHeader + (path.size() + 1) * sizeof(char16_t);
  if (path.empty() || itemSize > 0xFFFF) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemSize + sizeof(std::uint16_t)));
  if (block == nullptr) return nullptr;
  const auto cb = static_cast<std::uint16_t>(itemSize);
  std::memcpy(block, &cb, sizeof cb);
  std::memcpy(block + sizeof cb, kTag.data(), kTag.size());
  std::memcpy(block + kHeader, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  const std::uint16_t end = 0;
  std::memcpy(block + itemSize, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

// Reads back what MakeList wrote and leaves *path alone on failure. The size is tested before the
// tag, so an empty list, whose size is 0, is refused without reading past its size field.
bool PathOfList(PCIDLIST_ABSOLUTE list, std::u16string* path) {
  if (list == nullptr) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  std::uint16_t cb = 0;
  std::memcpy(&cb, bytes, sizeof cb);
  if (cb < kHeader + sizeof(char16_t) || (cb - kHeader) % sizeof(char16_t) != 0 ||
      std::memcmp(bytes + sizeof cb, kTag.data(), kTag.size()) != 0) {
    return false;
  }
  const size_t units = (cb - kHeader) / sizeof(char16_t);
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), bytes + kHeader, units * sizeof(char16_t));
  // The last unit has to be the terminator. The text is then cut at its first zero, so a zero
  // inside the item ends the path early.
  if (text.back() != u'\0') return false;
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  if (text.empty()) return false;
  *path = std::move(text);
  return true;
}

// ---- texts ------------------------------------------------------------------------------

struct Texts {
  const char16_t* caption;
  const char16_t* newFolderButton;
  const char16_t* ok;
  const char16_t* cancel;
  const char16_t* home;
  const char16_t* fileSystem;
  const char16_t* newFolderName;
  const char16_t* folderError;  // %1: the path, %2: the reason
};

constexpr Texts kEnglish{
    u"Browse For Folder", u"&Make New Folder", u"OK", u"Cancel", u"Home", u"File System", u"New Folder",
    u"The folder %1 cannot be made or renamed.\n%2",
};
constexpr Texts kGerman{
    u"Ordner suchen",
    u"&Neuen Ordner erstellen",
    u"OK",
    u"Abbrechen",
    u"Pers\u00F6nlicher Ordner",
    u"Dateisystem",
    u"Neuer Ordner",
    u"Der Ordner %1 kann nicht erstellt oder umbenannt werden.\n%2",
};

// Returns one of the two tables themselves, not a copy: SHBrowseForFolderW compares the address
// with &kGerman to pick the matching template.
const Texts& CurrentTexts() { return pgr::ui::detail::TextsByLanguage(kEnglish, kGerman); }

// ---- the template -----------------------------------------------------------------------

inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD kTab = kChild | WS_TABSTOP;

// The title and status texts start empty; Init fills the first and BFFM_SETSTATUSTEXTW the second.
// The tree and the Cancel button both end at x = 220 (7 + 213, 168 + 52), which leaves a margin of
// 7 in the dialog's width of 227.
constexpr std::array<ResDialogItem, 6> MakeItems(const Texts& t) {
  return {{
      {kBrowseTitle, WC_STATICW, nullptr, kChild | SS_NOPREFIX, 0, 7, 7, 213, 18},
      {kBrowseStatus, WC_STATICW, nullptr, kChild | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 0, 7, 27, 213, 9},
      {kBrowseTree, WC_TREEVIEWW, nullptr,
       kTab | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 0, 7, 39, 213, 140},
      {kBrowseNewFolder, WC_BUTTONW, t.newFolderButton, kTab, 0, 7, 186, 90, 14},
      {IDOK, WC_BUTTONW, t.ok, kTab | BS_DEFPUSHBUTTON, 0, 111, 186, 52, 14},
      {IDCANCEL, WC_BUTTONW, t.cancel, kTab, 0, 168, 186, 52, 14},
  }};
}

// Kept at namespace scope because the templates below store only a pointer to the items and their
// count.
constexpr auto kItemsEnglish = MakeItems(kEnglish);
constexpr auto kItemsGerman = MakeItems(kGerman);
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;

const ResDialog kTemplateEnglish{kBrowseFolderTemplateId, kEnglish.caption, kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0,
                                 227, 207, kItemsEnglish.data(), kItemsEnglish.size()};
const ResDialog kTemplateGerman{kBrowseFolderTemplateId, kGerman.caption, kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0,
                                227, 207, kItemsGerman.data(), kItemsGerman.size()};

// ---- paths ------------------------------------------------------------------------------

using pgr::sys::Utf16ToUtf8String;
std::u16string Utf16(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

// Uses stat, which follows symbolic links, so a link to a folder counts as one. An empty path, or
// one that cannot be converted, is no folder.
bool IsFolder(const std::u16string& path) {
  std::string narrow;
  struct stat info {};
  return !path.empty() && pgr::sys::Utf16ToUtf8String(path, &narrow) && ::stat(narrow.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// Absolute, "." and ".." resolved by text, no trailing '/' (but "/" itself).
std::u16string Normal(const std::u16string& path) {
  std::filesystem::path p(Utf16ToUtf8String(path));
  if (!p.is_absolute()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  // Works on the text alone and resolves no links: "/home/x/../y/" becomes "/home/y". Inside and
  // SelectPath compare paths as strings, so they need this single spelling.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Utf16(text);
}

// The root already ends in a slash; without the special case its children would become "//name"
// and no longer match normalised paths.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder == u"/" ? u"/" + name : folder + u"/" + name;
}

std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos || path == u"/" ? path : path.substr(slash + 1);
}

// Whether `path` is `root` or lies inside it.
bool Inside(const std::u16string& path, const std::u16string& root) {
  // Any absolute path lies inside "/". For other roots the unit after the prefix must be a slash,
  // so "/home/ab" is not taken to be inside "/home/a".
  if (root == u"/") return !path.empty() && path.front() == u'/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == u'/');
}

// Lists the folders a branch shows, sorted without regard to case. An unreadable folder gives an
// empty list, and an entry whose type cannot be read is left out without ending the scan.
std::vector<std::u16string> Subfolders(const std::u16string& folder) {
  std::vector<std::u16string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(Utf16ToUtf8String(folder)),
                                         std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::u16string name = Utf16(it->path().filename().string());
    std::error_code typeError;
    // Dot names are hidden. HasSubfolder applies the same filter, and the two must stay alike or
    // expanders would disagree with what a branch lists.
    if (name.empty() || name.front() == u'.' || !it->is_directory(typeError)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    const int order = pgr::sys::WinCompareNoCase(a.data(), a.size(), b.data(), b.size());
    // "Foo" and "foo" can exist side by side here; the plain comparison gives such pairs a fixed
    // order.
    return order != 0 ? order < 0 : a < b;
  });
  return names;
}

// Whether the folder holds a folder the tree would list: decides the expander. Stops at the
// first one; past kScanLimit entries it answers yes rather than read a huge folder whole
// (the branch then learns the truth when it opens).
bool HasSubfolder(const std::u16string& folder) {
  constexpr int kScanLimit = 2000;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(Utf16ToUtf8String(folder)),
                                         std::filesystem::directory_options::skip_permission_denied, ec);
  int seen = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Entries of every kind count, so the 2001st one ends the scan with yes, whatever it is.
    if (++seen > kScanLimit) return true;
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (!name.empty() && name.front() != '.' && it->is_directory(typeError)) return true;
  }
  return false;
}

// ---- the dialog -------------------------------------------------------------------------

struct Node {
  std::u16string path;
  // Set by Fill once the subfolders have been listed, so a branch is read from disk at most once
  // per dialog.
  bool filled = false;
};

// Lives on SHBrowseForFolderW's stack for the whole modal run; the dialog keeps a pointer to it in
// DWLP_USER. The tree's notifications and the callback's messages all work on this one object.
struct State {
  BROWSEINFOW* info = nullptr;
  const Texts* texts = nullptr;
  // Append-only: an item's lParam is its index here, so removing or reordering entries would
  // attach items to the wrong paths. Growing the vector moves the nodes, so a pointer from NodeOf
  // must not be used after an Insert.
  std::vector<Node> nodes;  // by the item's lParam
  // Follows the tree's current selection and feeds the callback; `chosen` below is set only when
  // the user confirms.
  std::u16string selected;
  // While set, selection changes are recorded but not reported to the callback.
  bool initializing = false;
  HTREEITEM renaming = nullptr;  // the folder just made, while its name is edited
  std::u16string chosen;
  std::u16string chosenName;
};

// Null until WM_INITDIALOG has stored the pointer, so handlers that need the state test for it.
State* StateOf(HWND dialog) { return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

HWND Tree(HWND dialog) { return GetDlgItem(dialog, kBrowseTree); }

// Answers -1 when the tree does not deliver the item, since 0 is a valid index. NodeOf turns that
// into nullptr, so callers can chain the two and test once.
LPARAM ParamOf(HWND tree, HTREEITEM item) {
  TVITEMW tv{};
  tv.mask = TVIF_PARAM | TVIF_HANDLE;
  tv.hItem = item;
  return SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)) ? tv.lParam : -1;
}

const Node* NodeOf(const State& s, LPARAM param) {
  return param >= 0 && static_cast<size_t>(param) < s.nodes.size() ? &s.nodes[static_cast<size_t>(param)] : nullptr;
}

// Adds the node first and then the item that refers to it by index. `mayHaveChildren` only draws
// the expander; the children themselves are inserted when Fill runs for the item.
HTREEITEM Insert(HWND tree, State& s, HTREEITEM parent, const std::u16string& path, const std::u16string& label,
                 bool mayHaveChildren = true) {
  s.nodes.push_back({path, false});
  // The item structure wants a writable text pointer, so the label is copied into a local that
  // outlives the SendMessageW call.
  std::u16string text = label;
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  insert.item.pszText = text.data();
  insert.item.lParam = static_cast<LPARAM>(s.nodes.size() - 1);
  insert.item.cChildren = mayHaveChildren ? 1 : 0;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// Walks the tree by relation: the first child by default, the next sibling with TVGN_NEXT, and the
// first root with a null item and TVGN_ROOT.
HTREEITEM Child(HWND tree, HTREEITEM item, UINT code = TVGN_CHILD) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// Loads one level of the tree on demand. Each new child is probed with HasSubfolder for its
// expander, so opening a branch reads that folder and looks into its direct subfolders, but goes
// no deeper.
void Fill(HWND tree, State& s, HTREEITEM item) {
  const LPARAM param = ParamOf(tree, item);
  if (NodeOf(s, param) == nullptr || s.nodes[static_cast<size_t>(param)].filled) return;
  // Marked before anything is inserted, so another call for the same item returns at once and
  // lists nothing twice.
  s.nodes[static_cast<size_t>(param)].filled = true;
  // A copy, not a reference: each Insert below may reallocate `nodes`.
  const std::u16string folder = s.nodes[static_cast<size_t>(param)].path;
  const auto names = Subfolders(folder);
  for (const std::u16string& name : names) {
    const std::u16string path = Join(folder, name);
    Insert(tree, s, item, path, name, HasSubfolder(path));
  }
  // The expander was a promise that did not hold, for instance when HasSubfolder gave up at its
  // limit or the subfolders have gone since. It is taken away.
  if (names.empty()) {
    TVITEMW tv{};
    tv.mask = TVIF_CHILDREN | TVIF_HANDLE;
    tv.hItem = item;
    tv.cChildren = 0;
    SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  }
}

// The child of `item` for `path`, made when the folder exists but is not listed (a hidden
// one the caller names).
HTREEITEM FindChild(HWND tree, State& s, HTREEITEM item, const std::u16string& path) {
  // Has to come first: otherwise a child not listed yet would be inserted here, and a later Fill
  // would list it a second time.
  Fill(tree, s, item);
  for (HTREEITEM c = Child(tree, item); c != nullptr; c = Child(tree, c, TVGN_NEXT)) {
    const Node* n = NodeOf(s, ParamOf(tree, c));
    if (n != nullptr && n->path == path) return c;
  }
  if (!IsFolder(path)) return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_CHILDREN | TVIF_HANDLE;
  tv.hItem = item;
  // Fill may just have removed the expander, as for a folder whose only subfolders are hidden. The
  // parent is about to get a child, so the flag is set again.
  tv.cChildren = 1;
  SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  // Goes to the end of the branch, outside the sorted order.
  return Insert(tree, s, item, path, NameOf(path), HasSubfolder(path));
}

// Opens the branches down to `path` (as far as they exist) and selects the deepest.
HTREEITEM SelectPath(HWND dialog, State& s, const std::u16string& wanted, bool expand) {
  HWND tree = Tree(dialog);
  const std::u16string path = Normal(wanted);
  HTREEITEM best = nullptr;
  size_t bestLength = 0;
  for (HTREEITEM r = Child(tree, nullptr, TVGN_ROOT); r != nullptr; r = Child(tree, r, TVGN_NEXT)) {
    const Node* n = NodeOf(s, ParamOf(tree, r));
    // Several roots can contain the path, and the longest wins: with roots "/home/x" and "/", the
    // path "/home/x/a" opens below "/home/x".
    if (n != nullptr && Inside(path, n->path) && (best == nullptr || n->path.size() > bestLength)) {
      best = r;
      bestLength = n->path.size();
    }
  }
  // Happens when the caller's own root does not contain the path; the selection then stays as it
  // was.
  if (best == nullptr) return nullptr;
  HTREEITEM item = best;
  std::u16string at = NodeOf(s, ParamOf(tree, best))->path;
  // `at` is always a leading part of `path` and grows by one component a turn. From "/home/x"
  // towards "/home/x/a/b", the search starts at 8, finds the slash at 9 and gives "/home/x/a"; the
  // next turn finds no slash and takes the whole path.
  while (at != path) {
    const size_t from = at == u"/" ? 1 : at.size() + 1;
    const size_t slash = path.find(u'/', from);
    const std::u16string next = path.substr(0, slash);
    HTREEITEM child = FindChild(tree, s, item, next);
    // The component does not exist, so the deepest folder reached so far gets selected.
    if (child == nullptr) break;
    // FindChild has already filled this branch, so the Fill that the expand notification triggers
    // returns at once.
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    item = child;
    at = next;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  if (expand) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  return item;
}

int Callback(HWND dialog, const State& s, UINT message, LPARAM lParam) {
  if (s.info->lpfn == nullptr) return 0;
  return s.info->lpfn(dialog, message, lParam, s.info->lParam);
}

// Hands the callback a temporary list that is freed as soon as it returns, so a callback that
// wants to keep it has to copy it. With nothing selected there is no report.
void ReportSelection(HWND dialog, const State& s) {
  if (s.info->lpfn == nullptr || s.selected.empty()) return;
  PIDLIST_ABSOLUTE list = MakeList(s.selected);
  Callback(dialog, s, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
  CoTaskMemFree(list);
}

std::u16string Format(const char16_t* pattern, const std::u16string& one, const std::u16string& two) {
  std::u16string text = pattern;
  size_t at = text.find(u"%1");
  if (at != std::u16string::npos) text.replace(at, 2, one);
  at = text.find(u"%2");
  if (at != std::u16string::npos) text.replace(at, 2, two);
  return text;
}

// The message box borrows the dialog's own caption. When there is no text for the error code, the
// reason stays empty.
void ShowFolderError(HWND dialog, const State& s, const std::u16string& path, DWORD error) {
  WCHAR title[256]{};
  GetWindowTextW(dialog, title, 256);
  const char* reason = WinErrorText(error);
  const std::u16string why = pgr::sys::Utf8ToUtf16String(reason ? reason : "");
  const std::u16string text = Format(s.texts->folderError, path, why);
  pgr::ui::SetNextMessageBoxTextId(kBrowseMsgFolderError);
  MessageBoxW(dialog, text.c_str(), title, MB_OK | MB_ICONERROR);
}

// Creates a folder below the selected one, shows and selects it, then starts editing its label.
// EndRename finishes the job; until then the folder already exists on disk under its default name.
void MakeNewFolder(HWND dialog, State& s) {
  HWND tree = Tree(dialog);
  const HTREEITEM parent =
      reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  const Node* node = NodeOf(s, ParamOf(tree, parent));
  if (node == nullptr) {
    MessageBeep(MB_OK);
    return;
  }
  // Copied because `node` points into `nodes`, which the inserts below can move.
  const std::u16string folder = node->path;
  std::u16string path;
  DWORD error = ERROR_SUCCESS;
  // CreateDirectoryW itself is the test for a free name, with no separate check that could be
  // outdated by the time of creation. The names run "New Folder", "New Folder (2)", up to "(999)";
  // any error other than an existing name ends the attempts at once.
  for (int n = 1; n < 1000; ++n) {
    std::u16string name = s.texts->newFolderName;
    if (n > 1) name += u" (" + Utf16(std::to_string(n)) + u")";
    path = Join(folder, name);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  if (error != ERROR_SUCCESS) {
    ShowFolderError(dialog, s, path, error);
    return;
  }
  // A branch filled already gets the new folder; one not filled yet lists it when it opens.
  const bool filled = s.nodes[static_cast<size_t>(ParamOf(tree, parent))].filled;
  // The new folder is empty, so it gets no expander.
  HTREEITEM item = filled ? Insert(tree, s, parent, path, NameOf(path), false) : nullptr;
  if (filled) {
    TVITEMW tv{};
    tv.mask = TVIF_CHILDREN | TVIF_HANDLE;
    tv.hItem = parent;
    // A filled parent without subfolders has lost its expander; with its first child it needs one
    // again.
    tv.cChildren = 1;
    SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  }
  // For a parent not filled yet, this walk lists the branch and finds the new folder in it.
  item = SelectPath(dialog, s, path, false);
  if (item == nullptr) return;
  // Must be set before TVM_EDITLABELW: the TVN_BEGINLABELEDITW handler refuses to edit any item
  // but this one.
  s.renaming = item;
  SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item));
}

// TRUE keeps the edited label: the folder was renamed (or the name did not change).
BOOL EndRename(HWND dialog, State& s, const NMTVDISPINFOW& info) {
  HWND tree = Tree(dialog);
  const HTREEITEM item = info.item.hItem;
  // Cleared on every outcome, so the label can be edited once only, even if the rename fails.
  s.renaming = nullptr;
  // No text means the edit was cancelled; the folder keeps its default name.
  if (info.item.pszText == nullptr) return FALSE;
  const LPARAM param = ParamOf(tree, item);
  if (NodeOf(s, param) == nullptr) return FALSE;
  const std::u16string name = info.item.pszText;
  const std::u16string old = s.nodes[static_cast<size_t>(param)].path;
  if (name == NameOf(old)) return TRUE;
  // The lower limit of 1 keeps the slash of a top-level folder: "/a" has its last slash at 0 and
  // gives "/", while "/x/a" gives "/x".
  const std::u16string parent = old.substr(0, std::max<size_t>(old.rfind(u'/'), 1));
  const std::u16string renamed = Join(parent, name);
  DWORD error = ERROR_SUCCESS;
  // A slash or a dot name would move the folder elsewhere instead of naming it, so these are
  // refused before the disk is touched.
  if (name.empty() || name == u"." || name == u".." || name.find(u'/') != std::u16string::npos) {
    error = ERROR_INVALID_NAME;
  } else if (!MoveFileExW(old.c_str(), renamed.c_str(), 0)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    ShowFolderError(dialog, s, renamed, error);
    return FALSE;
  }
  // Updated in place, so the item's lParam stays valid and OK returns the new path.
  s.nodes[static_cast<size_t>(param)].path = renamed;
  // The same item stays selected, so the path the callback was last told is corrected by a second
  // report.
  if (s.selected == old) {
    s.selected = renamed;
    ReportSelection(dialog, s);
  }
  return TRUE;
}

void Init(HWND dialog, State& s) {
  const BROWSEINFOW& info = *s.info;
  HWND tree = Tree(dialog);
  SetDlgItemTextW(dialog, kBrowseTitle, info.lpszTitle != nullptr ? info.lpszTitle : u"");
  // The button needs the new dialog style and must not be switched off by BIF_NONEWFOLDERBUTTON.
  // Otherwise it is both hidden and disabled.
  const bool newFolder = (info.ulFlags & BIF_NEWDIALOGSTYLE) && !(info.ulFlags & BIF_NONEWFOLDERBUTTON);
  ShowWindow(GetDlgItem(dialog, kBrowseNewFolder), newFolder ? SW_SHOW : SW_HIDE);
  EnableWindow(GetDlgItem(dialog, kBrowseNewFolder), newFolder);

  std::u16string root;
  // A caller's root replaces the default roots. A null list, or one without our tag, falls through
  // to home and file system.
  if (PathOfList(info.pidlRoot, &root)) {
    root = Normal(root);
    Insert(tree, s, TVI_ROOT, root, root == u"/" ? s.texts->fileSystem : NameOf(root));
  } else {
    WCHAR home[MAX_PATH]{};
    // A home folder of "/" gets no entry of its own, since the file system root below already
    // shows it.
    if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home) == S_OK && IsFolder(home) &&
        Normal(home) != u"/") {
      Insert(tree, s, TVI_ROOT, Normal(home), s.texts->home);
    }
    Insert(tree, s, TVI_ROOT, u"/", s.texts->fileSystem);
  }
  const HTREEITEM first = Child(tree, nullptr, TVGN_ROOT);
  // The first root opens with the dialog; what the callback selects is reported once it
  // returned, after BFFM_INITIALIZED, as the one selection the dialog opened with.
  s.initializing = true;
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(first));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
  // The callback may answer by sending BFFM_SETSELECTIONW or BFFM_SETEXPANDED to the dialog. This
  // works because the roots are inserted and DWLP_USER is set by now.
  Callback(dialog, s, BFFM_INITIALIZED, 0);
  s.initializing = false;
  ReportSelection(dialog, s);
}

// Handles three sources: the dialog manager, the tree's notifications, and the BFFM_ messages that
// the caller's callback sends to steer the dialog.
INT_PTR BrowseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  State* s = StateOf(dialog);
  switch (message) {
    case WM_INITDIALOG:
      // Stored before Init, whose tree messages come back through this procedure as notifications
      // and look the state up. `s` was read before this and is still null here, hence the use of
      // lParam.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      Init(dialog, *reinterpret_cast<State*>(lParam));
      SetFocus(Tree(dialog));
      // FALSE tells the dialog manager that the focus has been set here; TRUE would let it move
      // the focus to its default control.
      return FALSE;
    case BFFM_SETSTATUSTEXTW:
      SetDlgItemTextW(dialog, kBrowseStatus, lParam != 0 ? reinterpret_cast<const WCHAR*>(lParam) : u"");
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
      return TRUE;
    case BFFM_SETOKTEXT:
      SetDlgItemTextW(dialog, IDOK, lParam != 0 ? reinterpret_cast<const WCHAR*>(lParam) : u"");
      return TRUE;
    case BFFM_SETSELECTIONW:
    case BFFM_SETEXPANDED: {
      if (s == nullptr || lParam == 0) return TRUE;
      std::u16string path;
      // A nonzero wParam means that lParam is a path string, zero that it is an item-id list. A
      // list without our tag is ignored.
      if (wParam) {
        path = reinterpret_cast<const WCHAR*>(lParam);
      } else if (!PathOfList(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), &path)) {
        return TRUE;
      }
      // An empty path must not get through: Normal would turn it into the current directory.
      if (!path.empty()) SelectPath(dialog, *s, path, message == BFFM_SETEXPANDED);
      return TRUE;
    }
    case WM_COMMAND: {
      if (s == nullptr) return FALSE;
      const int id = LOWORD(wParam);
      if (id == IDOK) {
        HWND tree = Tree(dialog);
        const HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        const Node* node = NodeOf(*s, ParamOf(tree, item));
        // IDOK can also come from the Enter key, so the button's state is checked here too; a
        // callback may have disabled it with BFFM_ENABLEOK.
        if (node == nullptr || !IsWindowEnabled(GetDlgItem(dialog, IDOK))) {
          MessageBeep(MB_OK);
          return TRUE;
        }
        WCHAR label[MAX_PATH]{};
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_HANDLE;
        tv.hItem = item;
        tv.pszText = label;
        tv.cchTextMax = MAX_PATH;
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        // `node` is still valid, as only a text was read since it was fetched and nothing was
        // inserted.
        s->chosen = node->path;
        s->chosenName = label;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id == kBrowseNewFolder && HIWORD(wParam) == BN_CLICKED) {
        MakeNewFolder(dialog, *s);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (s == nullptr || header == nullptr || header->idFrom != static_cast<UINT_PTR>(kBrowseTree)) return FALSE;
      HWND tree = Tree(dialog);
      switch (header->code) {
        case TVN_ITEMEXPANDINGW: {
          const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
          // Runs before the branch opens, so the children are there when it is drawn. Collapsing
          // needs no work.
          if (nm->action == TVE_EXPAND) Fill(tree, *s, nm->itemNew.hItem);
          // The tree reads its answer from DWLP_MSGRESULT, where FALSE permits the expansion. The
          // TRUE returned below only says that the notification was handled.
          SetWindowLongPtrW(dialog, DWLP_MSGRESULT, FALSE);
          return TRUE;
        }
        case TVN_SELCHANGEDW: {
          const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
          const Node* node = NodeOf(*s, nm->itemNew.lParam);
          // An item without a node clears the selection, and ReportSelection then stays silent.
          s->selected = node != nullptr ? node->path : std::u16string();
          if (!s->initializing) ReportSelection(dialog, *s);
          return TRUE;
        }
        case TVN_BEGINLABELEDITW: {
          // Only the folder just made is named here; the others are the file manager's.
          const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
          // TRUE in the result cancels the edit. With no rename under way `renaming` is null and
          // matches no item.
          SetWindowLongPtrW(dialog, DWLP_MSGRESULT, info->item.hItem == s->renaming ? FALSE : TRUE);
          return TRUE;
        }
        case TVN_ENDLABELEDITW:
          SetWindowLongPtrW(dialog, DWLP_MSGRESULT, EndRename(dialog, *s, *reinterpret_cast<const NMTVDISPINFOW*>(lParam)));
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

// ---- COM for a thread -------------------------------------------------------------------


}  // namespace

// Runs the dialog modally and returns a list the caller must free, or nullptr when the user
// cancels. The choice travels through `state`: BrowseProc fills `chosen` and `chosenName` on OK,
// and the list is built only after the dialog has closed.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  State state;
  state.info = info;
  state.texts = &CurrentTexts();
  const ResDialog& dialogTemplate = state.texts == &kGerman ? kTemplateGerman : kTemplateEnglish;
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, &dialogTemplate, info->hwndOwner, &BrowseProc,
                                                 reinterpret_cast<LPARAM>(&state));
  info->iImage = 0;
  if (result != IDOK || state.chosen.empty()) return nullptr;
  PIDLIST_ABSOLUTE list = MakeList(state.chosen);
  if (list == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (info->pszDisplayName != nullptr) {
    const std::u16string& name = state.chosenName;
    // The caller's buffer is taken to hold MAX_PATH units; a longer label is cut to leave room for
    // the terminator.
    const size_t count = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.begin(), count, info->pszDisplayName);
    info->pszDisplayName[count] = 0;
  }
  return list;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, WCHAR* path) {
  if (path == nullptr) return FALSE;
  // Emptied first, so a failed call leaves an empty string and not old content. The buffer must
  // hold MAX_PATH units; a path that would not fit with its terminator is refused, not cut.
  path[0] = 0;
  std::u16string text;
  if (!PathOfList(list, &text) || text.size() >= MAX_PATH) return FALSE;
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = 0;
  return TRUE;
}

// Stores the path as given, without testing that it exists or normalising it. Init and SelectPath
// normalise what they read from a list.
PIDLIST_ABSOLUTE ILCreateFromPathW(const WCHAR* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  return MakeList(path);
}

// Matches the CoTaskMemAlloc in MakeList, so callers may use either function to free a list.
void ILFree(PIDLIST_ABSOLUTE list) { CoTaskMemFree(list); }

namespace pgr::ui {
int ComInitializeCount() { return pgr::com::ComInitializeCount(); }
}  // namespace pgr::ui
