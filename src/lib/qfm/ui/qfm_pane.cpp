// The panes of the file manager window: one request at a time on each pane's comm object
// with the request epoch that keeps stale replies out, the receive processing of every
// record a pane gets, the rows, their order, and navigation between folders.

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_log.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/codepage.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

// Windows whose panes' events may still come: the id the comm objects carry, and the
// window to post to. The transport's threads look here; only the GUI thread changes it.
std::mutex g_windowsLock;
// Keyed by the window's id, not its address, so an event that comes late finds no entry and is
// dropped. QfmPaneConnect puts the window in; QfmPaneClose takes it out once no pane has a comm
// object left.
std::unordered_map<std::uint32_t, HWND> g_windows;

// The low two bits of a comm object's owner argument hold the pane, the bits above them the
// window's id. Window 5, pane 2 travels as (5 << 2) | 2 = 22; 22 >> 2 gives 5 back and 22 & 3
// gives 2.
constexpr std::uint32_t kPaneBits = 2;

// The comm objects' callback. It tells the blocks apart by their address within the object,
// touches no pane state and only posts, so that the work is done by QfmPaneStreamEvent when the
// window gets the message.
void PaneCommOwner(QfmCommObj* comm, QtlDcb* block) {
  int which = 0;
  if (block == &comm->send.dcb) which = 1;
  else if (block == &comm->receive.dcb) which = 2;
  else if (block == &comm->notice.dcb) which = 3;
  if (which == 0) return;
  const auto arg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(comm->ownerArg));
  QtlLogText(" QFM:QFSessP ");
  HWND target = nullptr;
  {
    // Held for the lookup alone; the post below runs without the lock.
    std::lock_guard<std::mutex> hold(g_windowsLock);
    auto it = g_windows.find(arg >> kPaneBits);
    if (it != g_windows.end()) target = it->second;
  }
  if (target == nullptr) return;
  // The block's command and code travel with the event: the window acts on them later.
  const WPARAM w = (static_cast<WPARAM>(block->command) << 8) | QfmCommBlockRc(block);
  // The pane sits in the low word and the block in the high one: pane 2 with its receive block
  // gives 0x00020002.
  PostMessageW(target, kQfmMsgStreamEvent, w, static_cast<LPARAM>((arg & 3u) | (static_cast<unsigned>(which) << 16)));
}

HWND ListOf(const QfmWindow* window, int pane) { return GetDlgItem(window->hwnd, kQfmListIds[pane]); }

// Compares byte by byte. The casts to unsigned char are needed, since std::tolower is undefined
// for a negative char, which a byte above 0x7F may be.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
int CompareNoCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // One name is the start of the other here, and the shorter one comes first: "abc" against "abcd"
  // gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Rows keep their values beside the list: the list holds the texts, the row record the
// values the comparison and the jobs need, by the row's key.
struct RowStore {
  std::unordered_map<LPARAM, QfmRow> rows;
  // Sorting moves the items, so a row is known by this key and not by its index. Keys start again
  // at 1 when ClearRows puts a new store in place, which is possible because the list is emptied
  // with it.
  LPARAM nextKey = 1;
};
// One store for each pane, found by the pane's address, so a pane must stay where it is while it
// has rows. Indexing makes a missing store; QfmPaneClose removes it.
std::unordered_map<const QfmPane*, RowStore>& Stores() {
  static std::unordered_map<const QfmPane*, RowStore> stores;
  return stores;
}

std::string DateText(const QfmDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u", t.month, t.day, t.year, t.hour, t.minute);
  return text;
}

// Each letter has its fixed place, with a dash where the bit is clear: 0x21 gives "R--A". Bits
// other than these four are not shown.
std::string AttributeText(std::uint8_t a) {
  std::string text;
  text += (a & 0x01) ? 'R' : '-';
  text += (a & 0x02) ? 'H' : '-';
  text += (a & 0x04) ? 'S' : '-';
  text += (a & 0x20) ? 'A' : '-';
  return text;
}

std::string SizeText(std::uint64_t size) { return std::to_string(size); }

// The cast only satisfies the structure, which serves reading too; setting a text does not write
// to it. The message is sent, not posted, so a temporary string passed as the text lives long
// enough.
void SetCell(HWND list, int item, int column, const std::u16string& text) {
  LVITEMW cell{};
  cell.iSubItem = column;
  cell.pszText = const_cast<WCHAR*>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
}

// Adds one row at the end of the list and, under the same key, its record in the store. The date
// and the attributes are turned into texts here and not kept in the record.
void AddRow(QfmWindow* window, int p, QfmRow row, const QfmDateTime& written, std::uint8_t attributes) {
  QfmPane& pane = window->panes[p];
  HWND list = ListOf(window, p);
  RowStore& store = Stores()[&pane];
  const LPARAM key = store.nextKey++;
  const std::u16string name = QfmPaneWide(pane, row.name);
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  // rowCount is the next free index, so rows stand in the order they arrive until QfmSortPane
  // runs. That is why QfmListFolder must set it to zero together with emptying the list.
  item.iItem = static_cast<int>(pane.rowCount);
  item.pszText = const_cast<WCHAR*>(name.c_str());
  item.lParam = key;
  item.iImage = QfmFixedImage(row);
  const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  // A refused insert leaves the store and the counts as they were, so no record exists without its
  // item.
  if (at < 0) return;
  SetCell(list, at, 1, QfmPaneWide(pane, row.type));
  SetCell(list, at, 2, row.IsFolder() ? u"" : QfmPaneWide(pane, SizeText(row.size)));
  SetCell(list, at, 3, QfmPaneWide(pane, DateText(written)));
  SetCell(list, at, 4, QfmPaneWide(pane, AttributeText(attributes)));
  // Asked before the move in the next line, which leaves the row's strings unspecified.
  const bool up = row.IsUp();
  store.rows[key] = std::move(row);
  ++pane.rowCount;
  // The way up does not count as a real row. The toolbar is refreshed for the first real one and
  // not again for the rows after it.
  if (!up && ++pane.realRows == 1) QfmUpdateToolbar(window, p, -1);
  // The first row gets the focus mark without being selected. The keyboard focus itself goes to
  // pane 0's list once in the window's life, so later listings do not pull it away from where the
  // user is.
  if (pane.rowCount == 1) {
    if (p == 0 && !window->listFocusedOnce) {
      window->listFocusedOnce = true;
      SetFocus(list);
    }
    LVITEMW state{};
    state.stateMask = LVIS_FOCUSED;
    state.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
}

// The name part of a record's names field: up to its first zero, within the field.
std::string FieldText(const char* field, std::size_t capacity) {
  // The search stops at the field's end, so a field filled to its last byte without a zero gives
  // all its bytes and nothing behind it is read.
  const void* end = std::memchr(field, 0, capacity);
  return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : capacity);
}

// Empties the list before the store, so no item is left whose key has no record. The pane's counts
// are not touched here; QfmListFolder resets them.
void ClearRows(QfmWindow* window, int p) {
  SendMessageW(ListOf(window, p), LVM_DELETEALLITEMS, 0, 0);
  Stores()[&window->panes[p]] = RowStore{};
}

// ---- sorting ----

struct SortContext {
  QfmWindow* window;
  int pane;
};

// Folders come before files in both directions, since d is applied only after that test. With
// column 2 and d = -1, sizes 10 and 20 give -1 * -1 = 1, so the 10 goes below the 20.
int CompareRows(const QfmRow& a, const QfmRow& b, int column, int d) {
  const bool af = a.IsFolder(), bf = b.IsFolder();
  if (!af && bf) return 1;
  if (af && !bf) return -1;
  // The way up heads the folders whatever the order: an "equal" here would make the order
  // depend on where the sort found it.
  if (a.IsUp() != b.IsUp()) return a.IsUp() ? -1 : 1;
  const int names = CompareNoCase(a.name, b.name);
  switch (column) {
    case 0:
      if (af) return d * names;
      return d * (names != 0 ? names : CompareNoCase(a.type, b.type));
    case 1:
      // Folders all have the same type text and show no size, so under these columns they stay in
      // name order and d does not turn them round.
      if (af) return names;
      if (const int t = CompareNoCase(a.type, b.type); t != 0) return d * t;
      return d * names;
    case 2:
      if (af) return names;
      // Compared rather than subtracted: the sizes are 64-bit and unsigned, and a difference would
      // wrap or not fit the int result.
      if (a.size != b.size) return d * (a.size > b.size ? 1 : -1);
      return d * names;
    case 3:
    case 4:
      // Date and attribute texts live in the list only: the name decides between equal ones.
      return d * names;
    default:
      return 0;
  }
}

// The list hands over the items' keys, not their indexes. They are looked up with find, so an
// unknown key adds no empty record and counts as equal.
int SortCompare(LPARAM first, LPARAM second, LPARAM context) {
  const auto* c = reinterpret_cast<const SortContext*>(context);
  const QfmPane& pane = c->window->panes[c->pane];
  RowStore& store = Stores()[&pane];
  auto a = store.rows.find(first), b = store.rows.find(second);
  if (a == store.rows.end() || b == store.rows.end()) return 0;
  return CompareRows(a->second, b->second, pane.sortColumn, pane.direction);
}

// Goes through the rows in the order shown and stops at the first match; without one the selection
// stays as it is. The end of a listing calls it after the sort, so the row is scrolled to at its
// final place.
void SelectRowByName(QfmWindow* window, int p, const std::string& name) {
  const int count = QfmRowCount(window, p);
  for (int i = 0; i < count; ++i) {
    QfmRow row;
    if (!QfmReadRow(window, p, i, &row) || !EqualNoCase(row.name, name)) continue;
    LVITEMW state{};
    // The mask limits the change to these two states; others the item has stay.
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = state.stateMask;
    HWND list = ListOf(window, p);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(i), 0);
    return;
  }
}

// ---- drive lists ----

HWND DriveList(const QfmWindow* window, int p) { return GetDlgItem(window->hwnd, kQfmDriveIds[p]); }
HWND PathCombo(const QfmWindow* window, int p) { return GetDlgItem(window->hwnd, kQfmPathIds[p]); }

// Gives a copy of the key an item carries, and an empty string for an index that does not exist or
// an item without a key.
std::string ComboKey(HWND combo, int index) {
  auto* key = reinterpret_cast<std::string*>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  return key != nullptr && reinterpret_cast<LRESULT>(key) != CB_ERR ? *key : std::string();
}

// The items own their key strings through the item data. They must be deleted while the items
// still exist: resetting the combo forgets the pointers without freeing them.
void EmptyDriveList(QfmWindow* window, int p) {
  HWND combo = DriveList(window, p);
  const int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    delete reinterpret_cast<std::string*>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
}

// The key, such as "C:" or "3:", is kept apart from the shown text so that nobody has to parse the
// text. The string made here belongs to the item until EmptyDriveList deletes it.
void AddDriveItem(QfmWindow* window, int p, const std::string& key, const std::string& text) {
  HWND combo = DriveList(window, p);
  const std::u16string shown = QfmPaneWide(window->panes[p], key + "  " + text);
  const auto at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  // Nothing was allocated yet, so a refused item leaks nothing.
  if (at < 0) return;
  SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(new std::string(key)));
}

// Index 2 is shown by the last part of its own path, the others by a fixed name: a path ending in
// "\\Texts\\" shows "Texts". On a "/" side a backslash may be part of a name, so only "/" cuts
// there.
std::string KnownFolderText(const QfmPane& pane, int index, const std::string& path) {
  static const char* const kNames[] = {"Home", "Desktop", nullptr, "Downloads", "Pictures"};
  if (index == 2) {
    std::string p = path;
    if (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    const std::size_t cut = p.find_last_of(pane.separator == "/" ? "/" : "\\/");
    return cut == std::string::npos ? "My Documents" : p.substr(cut + 1);
  }
  return index < 5 ? kNames[index] : "?";
}

// A drive's root as the pane names it: a Host's "X:\\", the Guest's own mount folder with
// its closing "/" (the engine's drive model gives "/" the letter C).
std::string RootOf(const QfmPane& pane, char letter) {
  const std::string drive = std::string(1, letter) + ":\\";
  if (!pane.local) return drive;
  std::string local;
  // When the drive has no local folder, the "X:\\" form is returned even for a local pane, so the
  // result is never empty.
  if (QfmPathToLocal(QfmLocalDrives(), drive, &local) != 0 || local.empty()) return drive;
  return local.back() == '/' ? local : local + "/";
}

// The pane's known-folder path (local panes use POSIX paths) or a drive's root.
void FillDrives(QfmWindow* window, int p, const QfmDriveEntry* entries, int count, const char (*folders)[kQfmFolderSize]) {
  QfmPane& pane = window->panes[p];
  // Both replies that bring drives replace the whole list. The old items go first, with their
  // keys.
  EmptyDriveList(window, p);
  // A reply with drives alone passes null here; the known-folder paths from an earlier reply then
  // stay in the pane.
  if (folders != nullptr) {
    for (int i = 0; i < static_cast<int>(kQfmKnownFolderCount); ++i) {
      // Stored even when empty, so an older path does not survive, but an empty one gets no item.
      // Its key starts with a digit, which no drive letter's key can do; QfmGoToPath tells the two
      // kinds apart by that.
      pane.knownFolders[i] = FieldText(folders[i], kQfmFolderSize);
      if (pane.knownFolders[i].empty()) continue;
      AddDriveItem(window, p, std::to_string(i) + ":", KnownFolderText(pane, i, pane.knownFolders[i]));
    }
  }
  std::string defaultRoot;
  for (int i = 0; i < count; ++i) {
    const QfmDriveEntry& e = entries[i];
    // Drives count from 0 here, so 25 is Z and anything above has no letter.
    if (e.drive > 25) continue;
    const char letter = static_cast<char>('A' + e.drive);
    AddDriveItem(window, p, std::string(1, letter) + ":", FieldText(e.text, sizeof e.text));
    // The first drive is the default until drive 2, which is C, replaces it. With A, C and D, A is
    // taken first, C takes its place and D changes nothing.
    if (e.drive == 2 || defaultRoot.empty()) defaultRoot = RootOf(pane, letter);
  }
  std::string go;
  // The order of choice matters: a folder whose listing has not finished, then the system drive,
  // then what the path box shows if the drives were filled before. The first fill without these
  // goes to known folder 0 or the default root.
  if (!pane.target.empty()) go = pane.target;
  else if (pane.systemDrive != 0) go = RootOf(pane, pane.systemDrive);
  else if (pane.drivesFilled) {
    WCHAR text[kQfmPathBytes] = {};
    GetWindowTextW(PathCombo(window, p), text, static_cast<int>(kQfmPathBytes));
    go = QfmPaneNarrow(pane, text);
  } else {
    go = !pane.knownFolders[0].empty() ? pane.knownFolders[0] : defaultRoot;
  }
  pane.drivesFilled = true;
  // QfmGoToPath does nothing for the folder the pane is already in; clearing it makes the listing
  // happen even when the path is the same.
  pane.current.clear();
  QfmGoToPath(window, p, go, {});
}

// ---- the records ----

void ShowBox(QfmWindow* window, std::uint32_t textId, const char* argument, std::uint32_t number) {
  // The string resource is used as a printf format. Its placeholder must suit the call: a string
  // when an argument is given, an unsigned long when it is null. A text over 599 characters is
  // cut.
  std::u16string format = QfmStringText(textId);
  char narrow[600];
  std::string f(format.begin(), format.end());
  if (argument != nullptr) std::snprintf(narrow, sizeof narrow, f.c_str(), argument);
  else std::snprintf(narrow, sizeof narrow, f.c_str(), static_cast<unsigned long>(number));
  const std::string text(narrow);
  QfmMessageText(window, std::u16string(text.begin(), text.end()), QfmStringText(5460));
}

void OnHostInfo(QfmWindow* window, int p, const QfmWireRecord& record) {
  QfmPane& pane = window->panes[p];
  const auto& info = (*QfmRecordAs<QfmRecSessionStart>(record));
  pane.hostInfoKnown = true;
  pane.platform = info.platform;
  pane.rights = info.capabilities;
  pane.clock = info.clock;
  // Here drives count from 1, unlike the entries of the drive list: 3 gives 'C'. Anything outside
  // 1 to 26 gives 0, which the rest of the code reads as no system drive.
  pane.systemDrive = info.drive >= 1 && info.drive <= 26 ? static_cast<char>('A' + info.drive - 1) : 0;
  // With neither of these two bits the session is of no use to the window: it says so and closes,
  // and the drives are not requested.
  if ((pane.rights & 0x300u) == 0) {
    ShowBox(window, 5226, nullptr, 0);
    QfmCloseWindow(window);
    return;
  }
  QfmRequestDrives(window, p);
}

// A failed listing falls back to a folder that is likely to work; other errors only show their
// text. Both then leave the start folder, if one is still noted.
void OnError(QfmWindow* window, int p, const QfmWireRecord& record) {
  QfmPane& pane = window->panes[p];
  const auto& status = (*QfmRecordAs<QfmRecStatus>(record));
  const bool listing = status.command == kQfmCmdFolders || status.command == kQfmCmdFiles;
  std::string fallback;
  if (listing) {
    HWND combo = DriveList(window, p);
    const int at = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const std::string key = at >= 0 ? ComboKey(combo, at) : std::string();
    if (!pane.knownFolders[0].empty()) fallback = pane.knownFolders[0];
    else if (!key.empty()) fallback = RootOf(pane, key[0]);
    pane.waitFirstEntry = false;
    // Forgotten, or the next filling of the drive list would go back to the folder that just
    // failed.
    pane.target.clear();
    // current still names the folder that failed. When that is the fallback itself, no box is
    // shown.
    if (!EqualNoCase(pane.current, fallback)) {
      const auto code = static_cast<std::int32_t>(status.extendedCode);
      if (code == -1) ShowBox(window, 5463, pane.current.c_str(), 0);
      else if (code == 1245) ShowBox(window, 5464, pane.current.c_str(), 0);
      else ShowBox(window, 5462, nullptr, status.extendedCode);
    }
  } else {
    const char* found = QfmGetErrorText(status.code);
    const std::string text = found != nullptr ? found : "";
    // Code 80 and codes without a text of their own get the general text with the extended code.
    if (status.code == 80 || text.empty()) {
      ShowBox(window, 5462, nullptr, status.extendedCode);
    } else {
      char line[400];
      std::snprintf(line, sizeof line, text.c_str(), static_cast<unsigned long>(status.extendedCode));
      const std::string shown(line);
      QfmMessageText(window, std::u16string(shown.begin(), shown.end()), u"Error");
    }
  }
  // The start folder is noted only until a listing completes. It is cleared before the fallback is
  // tried, so a fallback that fails too cannot start another round.
  if (!pane.start.empty()) {
    pane.start.clear();
    const std::string go = listing && !fallback.empty() ? fallback
                                                         : RootOf(pane, pane.systemDrive != 0 ? pane.systemDrive : 'C');
    if (!EqualNoCase(go, pane.current)) {
      pane.current.clear();
      QfmGoToPath(window, p, go, {});
    }
  }
  // After a failed listing the keyboard goes to the path box, where another folder can be typed.
  if (listing) SetFocus(PathCombo(window, p));
}

// Closing separators do not count: "C:\\a\\b\\" gives "b" and "C:\\" gives "C:". A path of
// separators alone gives an empty string.
std::string LastComponent(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  const std::size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The other pane that shows the same computer's folder, or -1.
int OtherPane(const QfmWindow* window, int p) {
  // With pane 2 on the right, 0 and 2 are partners and pane 1 gets 0. Otherwise pane 1's local
  // flag decides: if set, 0 gets 1 and the others 0; if not, 0 gets 2 and the others -1. The
  // caller still compares the folders before it acts.
  if (window->rightPane == 2) return p == 0 ? 2 : (p == 2 ? 0 : 0);
  const bool remoteIsLocal = window->panes[1].local;
  if (p == 0) return remoteIsLocal ? 1 : 2;
  return remoteIsLocal ? 0 : -1;
}

// A folder changed: the pane, and the other pane when it shows the same folder, list it
// again, so that a new row comes with its real date and a renamed one with its new name.
void ListChangedFolder(QfmWindow* window, int p, const std::string& selectName) {
  QfmPane& pane = window->panes[p];
  // A copy, since current is cleared in the next line and the path is needed for both panes.
  const std::string folder = pane.current;
  pane.current.clear();
  QfmGoToPath(window, p, folder, selectName);
  const int other = OtherPane(window, p);
  if (other >= 0 && EqualNoCase(window->panes[other].current, folder)) {
    // The same step as for the first pane: without it QfmGoToPath would take the folder as already
    // shown and return.
    window->panes[other].current.clear();
    QfmGoToPath(window, other, folder, {});
  }
}

// Record 22 or 24: an error with its code (the extended one when there is one), else the
// folder listed again.
void OnFolderChanged(QfmWindow* window, int p, const QfmWireRecord& record, std::uint32_t errorText) {
  const auto& reply = (*QfmRecordAs<QfmRecReply>(record));
  if (reply.code != 0) {
    ShowBox(window, errorText, nullptr, reply.extendedCode != 0 ? reply.extendedCode : reply.code);
    return;
  }
  // The request noted the name in selectAfter when it was sent; the new listing selects that row
  // when it ends.
  ListChangedFolder(window, p, window->panes[p].selectAfter);
}

}  // namespace

// ---- texts ----

std::u16string QfmPaneWide(const QfmPane& pane, const std::string& text) {
  // Local panes hold their texts as UTF-8, the others in the ANSI code page. The first call only
  // measures, the second converts; the length is passed, so no closing zero is counted. A failed
  // conversion gives an empty text.
  if (text.empty()) return {};
  const UINT page = pane.local ? CP_UTF8 : CP_ACP;
  const int n = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The way back from QfmPaneWide, with the same choice of code page. Characters the ANSI page does
// not have are replaced by its default one, so a round trip need not give the same text.
std::string QfmPaneNarrow(const QfmPane& pane, const std::u16string& text) {
  if (text.empty()) return {};
  const UINT page = pane.local ? CP_UTF8 : CP_ACP;
  const int n = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A shown name is later joined to the pane's folder, so one with a separator would lead to another
// folder and is refused. ".." is let through for folders only, where it is the way up.
bool QfmNameAcceptable(const char* name, std::size_t capacity, bool folder) {
  const void* end = std::memchr(name, 0, capacity);
  const std::size_t length = end != nullptr ? static_cast<const char*>(end) - name : capacity;
  // No terminator within the field: the name is longer than a name may be.
  if (end == nullptr || length == 0) return false;
  const std::string text(name, length);
  if (text.find_first_of("/\\") != std::string::npos) return false;
  if (text == ".") return false;
  if (text == ".." && !folder) return false;
  return true;
}

// ---- the connection ----

bool QfmPaneConnect(QfmWindow* window, int p) {
  QfmPane& pane = window->panes[p];
  {
    // Registered before the comm object exists, since its events look the window up from other
    // threads as soon as they come. The second and third pane write the same entry again.
    std::lock_guard<std::mutex> hold(g_windowsLock);
    g_windows[window->id] = window->hwnd;
  }
  const char* address = p == 1 ? window->start.hostAddress : window->start.localAddress;
  // The Guest's own engine: an address of no node is this station.
  bool local = true;
  // The first six characters are skipped and the twelve behind them must all be '0' for a local
  // pane. An address of any other length counts as local too.
  if (std::strlen(address) == 18) {
    for (int i = 6; i < 18; ++i) local = local && address[i] == '0';
  }
  pane.local = local;
  const char* peer = local ? kQfmLocalPeer : address;
  void* arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>((window->id << kPaneBits) | static_cast<unsigned>(p)));
  // The encryption setting is for pane 1 when it reaches a remote station; every other connection
  // passes 0.
  const DWORD crypto = p == 1 && !local ? window->start.encryption : 0;
  if (!QfmCommCreate(&pane.comm, &PaneCommOwner, peer, 0, crypto, arg, 0)) {
    pane.comm = nullptr;
    return false;
  }
  return true;
}

void QfmPaneClose(QfmWindow* window, int p) {
  QfmPane& pane = window->panes[p];
  // ClearRows has to come before the erase: it indexes the stores and would make a new one for
  // this pane.
  ClearRows(window, p);
  Stores().erase(&pane);
  EmptyDriveList(window, p);
  if (pane.comm != nullptr) {
    QfmCommObj* comm = pane.comm;
    // Cleared before the object is closed, so whatever looks at the pane from here on finds no
    // connection. The object leaves the timeout handling first and is closed after that.
    pane.comm = nullptr;
    CommObjTimeoutRemove(comm);
    QfmCommClose(comm);
  }
  // The panes share one entry in g_windows, so it stays until the last of them is closed.
  bool any = false;
  for (const QfmPane& other : window->panes) any = any || other.comm != nullptr;
  if (!any) {
    std::lock_guard<std::mutex> hold(g_windowsLock);
    g_windows.erase(window->id);
  }
}

// The window's half of PaneCommOwner, and the order in which a connection comes up: remote call,
// call, stream setup, allocation of the send stream, first record. Each step is started by the
// completion of the one before.
void QfmPaneStreamEvent(QfmWindow* window, int p, int block, BYTE command, BYTE rc) {
  QfmPane& pane = window->panes[p];
  QfmCommObj* comm = pane.comm;
  // Posted events may still arrive after the pane was closed or while the window closes; they are
  // ignored.
  if (comm == nullptr || window->closing) return;
  // Any event of the notice block and any code from 1 to 254 ends the whole window, not just the
  // pane. Codes 0 and 255 go on.
  if (block == 3 || (rc >= 1 && rc <= 254)) {
    QtlLogPrintf("\r\nQFM window: pane %d stream event %02X failed Rc=%u ", p, command, rc);
    QfmCloseWindow(window);
    return;
  }
  if (block == 1) {
    if (command == kQtlCmdCallRemoteProc) {
      QfmCommCall(comm);
    } else if (command == kQtlCmdCall) {
      if (QfmCommSetupStreams(comm, false) != 0) QfmCloseWindow(window);
    } else if (command == kQtlCmdStreamAlloc) {
      // The session's first record; the send lock stays taken until it is out.
      pane.busy = true;
      // From here QfmPaneSend may send, but not before the start record is out, because busy is
      // set as well.
      pane.ready = true;
      QfmCommSendStart(comm, kQfmRoleBrowse, 0);
    } else if (command == kQtlCmdSend || command == kQtlCmdStreamSend) {
      // The send is complete, so a request that QfmPanePut left waiting, or one held back behind
      // its epoch record, goes out now.
      pane.busy = false;
      QfmPaneSend(window, p);
    }
    return;
  }
  if (command == kQtlCmdStreamAlloc) {
    QfmCommReceive(comm);
  } else if (command == kQtlCmdReceive) {
    const QfmWireRecord* decoded = QfmCommDecodeReceived(comm);
    if (decoded == nullptr) {
      QtlLogText("\r\nQfm>ProcessReceive()>Length Error ");
    } else {
      // The receive buffer is the comm object's: the record is handled from a copy, so
      // re-arming first cannot change it under the window.
      QfmWireRecord record{};
      // Only the header and the bytes the record really has are copied; the rest of the copy stays
      // zero.
      std::memcpy(&record, decoded, kQfmRecordHeaderSize + decoded->length);
      // Armed here and not again at the end, which the return below sees to. A record of bad
      // length is only logged and takes the other way, so receiving goes on after it.
      QfmCommReceive(comm);
      QfmProcessRecord(window, p, record);
      return;
    }
    QfmCommReceive(comm);
  }
}

// ---- requests ----

void QfmPanePut(QfmWindow* window, int p, std::uint16_t command, const void* data, std::uint16_t length) {
  QfmPane& pane = window->panes[p];
  pane.command = QfmWireRecord{};
  pane.command.command = command;
  pane.command.length = length;
  if (data != nullptr && length > 0) std::memcpy(pane.command.payload, data, length);
  // Marked first and then tried: if the pane is busy or not ready, the request waits and the next
  // completed send picks it up.
  pane.pending = true;
  QfmPaneSend(window, p);
}

void QfmPaneSend(QfmWindow* window, int p) {
  QfmPane& pane = window->panes[p];
  if (pane.comm == nullptr || !pane.ready || pane.busy || !pane.pending) return;
  // After a new listing the epoch goes out alone and the request waits. With epoch 5 and epochSent
  // 4, this call sends 5 and returns with pending still set; when that send completes, QfmPaneSend
  // runs again, finds them equal and sends the request.
  if (pane.epoch != pane.epochSent) {
    pane.epochSent = pane.epoch;
    QfmRecEpoch epoch;
    epoch.epoch = pane.epoch;
    pane.busy = true;
    if (CommObjAddSndBuffer(pane.comm, kQfmCmdEpoch, &epoch, sizeof epoch) != 0 ||
        CommObjAddSndBuffer(pane.comm, kQfmCmdFlush, nullptr, 0) != 0) {
      pane.busy = false;
      return;
    }
    CommObjSendBuffer(pane.comm);
    return;
  }
  // Cleared before the send, so a request put in while this one is on its way sets it again and is
  // not lost.
  pane.pending = false;
  pane.busy = true;
  if (CommObjAddSndBuffer(pane.comm, pane.command.command, pane.command.payload, pane.command.length) != 0 ||
      CommObjAddSndBuffer(pane.comm, kQfmCmdFlush, nullptr, 0) != 0) {
    pane.busy = false;
    return;
  }
  CommObjSendBuffer(pane.comm);
}

void QfmRequestDrives(QfmWindow* window, int p) { QfmPanePut(window, p, kQfmCmdDrivesAndFolders, nullptr, 0); }

namespace {
// Sends the current folder with its closing zero and four more bytes: a path of 10 bytes makes a
// request of 15, one of 255 the largest, 260.
void PutPathRequest(QfmWindow* window, int p, std::uint16_t command) {
  QfmReqPath request;
  const std::string& folder = window->panes[p].current;
  const std::size_t n = std::min(folder.size(), sizeof request.path - 1);
  std::memcpy(request.path, folder.data(), n);
  // The four bytes behind the text are zero, as every byte the request does not use.
  QfmPanePut(window, p, command, &request, static_cast<std::uint16_t>(std::min<std::size_t>(n + 5, 260)));
}
}  // namespace

// Starts a listing from nothing. The folders are requested here, the files when the folders have
// ended, and the sort and the selection follow when the files have ended.
void QfmListFolder(QfmWindow* window, int p) {
  QfmPane& pane = window->panes[p];
  ClearRows(window, p);
  if (!pane.autoArrange) pane.direction = -1;
  pane.rowCount = 0;
  pane.selectedCount = 0;
  pane.selectedBytes = 0;
  pane.realRows = 0;
  // Cleared by the first folder record, even an empty one, or by an error.
  pane.waitFirstEntry = true;
  pane.nextIcon = -1;
  pane.iconsComplete = false;
  QfmShowSelection(window, p);
  QfmUpdateToolbar(window, p, -1);
  // Makes every record still under way from the previous listing stale: QfmProcessRecord drops
  // them until the peer has answered with this number.
  ++pane.epoch;
  // A folder the peer cannot take (more than 255 bytes) is refused here with its reason.
  if (pane.current.size() > 255) {
    pane.waitFirstEntry = false;
    ShowBox(window, 5462, nullptr, 206);
    return;
  }
  PutPathRequest(window, p, kQfmCmdFolders);
}

// The one way into a folder: it gives the path its form, updates both combos and starts the
// listing. It leaves current with a closing separator, which the joining of names relies on,
// unless the path already has its greatest length without one.
void QfmGoToPath(QfmWindow* window, int p, const std::string& given, const std::string& selectName) {
  QfmPane& pane = window->panes[p];
  if (given.empty()) return;
  std::string path = given.substr(0, kQfmPathBytes - 1);
  const char last = path.back();
  if (last != '\\' && last != '/' && path.size() < kQfmPathBytes - 1) {
    // The path's own style decides: "/home" and "C:/a" get "/", "C:\\a" gets a backslash.
    path += (path[0] == '/' || (path.size() > 2 && path[2] == '/')) ? "/" : "\\";
  }
  // The folder already shown is not listed again. Callers that want a fresh listing clear current
  // first.
  if (EqualNoCase(path, pane.current)) return;
  // The side's own form: the Guest's POSIX folders join with "/", a Host's with "\\".
  pane.separator = path.back() == '/' ? "/" : "\\";
  pane.current = path;
  // Kept until the listing ends or fails, so drives that arrive in between do not lead elsewhere.
  pane.target = path;
  pane.selectAfter = selectName;
  // The path combo's history: at most 30 folders, the newest first.
  HWND combo = PathCombo(window, p);
  const std::u16string wide = QfmPaneWide(pane, path);
  int found = -1;
  const int count = std::min(30, static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)));
  for (int i = 0; i < count && found < 0; ++i) {
    WCHAR text[kQfmPathBytes * 2] = {};
    // CB_GETLBTEXT is given no buffer size, so an entry that would not fit with its closing zero
    // is passed over.
    if (SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(std::size(text))) continue;
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    if (EqualNoCase(QfmPaneNarrow(pane, text), path)) found = i;
  }
  // A new folder goes to the top and the thirtieth entry goes away; with fewer entries that delete
  // does nothing. A folder already in the history is selected where it stands.
  if (found < 0) {
    SendMessageW(combo, CB_DELETESTRING, 29, 0);
    SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    found = 0;
  }
  pane.comboBusy = true;
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
  // The drive list follows, except for network paths.
  const bool network = path.size() >= 2 && path[0] == path[1] && (path[0] == '\\' || path[0] == '/');
  if (!network) {
    HWND drives = DriveList(window, p);
    const int n = std::min(36, static_cast<int>(SendMessageW(drives, CB_GETCOUNT, 0, 0)));
    int best = -1;
    std::size_t bestLength = 0;
    for (int i = 0; i < n; ++i) {
      const std::string key = ComboKey(drives, i);
      if (key.empty()) continue;
      if (key[0] >= '0' && key[0] <= '9') {
        const std::string& known = pane.knownFolders[key[0] - '0'];
        // The longest known folder holding the path wins: below "/home/u/Desktop/", that folder
        // beats "/home/u". Drives match only while nothing else has and leave bestLength alone, so
        // a known folder wins over a drive whichever comes first in the list.
        if (!known.empty() && known.size() > bestLength && path.size() >= known.size() &&
            EqualNoCase(path.substr(0, known.size()), known)) {
          best = i;
          bestLength = known.size();
        }
      } else if (pane.local) {
        // The Guest's drives are mount folders: the longest one holding the path is its
        // drive ("/" is C and holds every path).
        const std::string root = RootOf(pane, key[0]);
        if (best < 0 && path.size() >= root.size() && path.compare(0, root.size(), root) == 0) best = i;
      } else if (best < 0 && std::toupper(static_cast<unsigned char>(key[0])) ==
                                 std::toupper(static_cast<unsigned char>(path[0]))) {
        best = i;
      }
    }
    if (best >= 0) SendMessageW(drives, CB_SETCURSEL, static_cast<WPARAM>(best), 0);
  }
  pane.comboBusy = false;
  QfmListFolder(window, p);
}

void QfmOpenRow(QfmWindow* window, int p, int index) {
  QfmPane& pane = window->panes[p];
  QfmRow row;
  if (!QfmReadRow(window, p, index, &row)) return;
  if (row.IsUp()) {
    QfmGoToParent(window, p);
    return;
  }
  if (row.IsFolder()) {
    // current ends with a separator, so the name is simply put behind it: "C:\\a\\" and "b" give
    // "C:\\a\\b\\".
    QfmGoToPath(window, p, pane.current + row.name + pane.separator, {});
    return;
  }
  QfmOpenFileRow(window, p, row);
}

// Cuts the last part off and asks for it to be selected, so the user sees the folder just left:
// "C:\\a\\b\\" goes to "C:\\a\\" with "b" selected.
void QfmGoToParent(QfmWindow* window, int p) {
  QfmPane& pane = window->panes[p];
  if (pane.current.empty()) return;
  std::string folder = pane.current.substr(0, pane.current.size() - 1);
  const std::size_t cut = folder.find_last_of("\\/");
  // A root has no parent. "C:\\" becomes "C:", which QfmGoToPath completes to the folder already
  // shown, and "/" becomes empty; both end without a new listing.
  if (cut == std::string::npos) {
    QfmGoToPath(window, p, folder, {});
    return;
  }
  const std::string left = folder.substr(cut + 1);
  QfmGoToPath(window, p, folder.substr(0, cut + 1), left);
}

void QfmSortPane(QfmWindow* window, int p, bool onlyIfAutoArrange) {
  if (onlyIfAutoArrange && !window->panes[p].autoArrange) return;
  window->sortPane = p;
  // Lives on the stack, which is enough: the sort is done when SendMessageW returns.
  SortContext context{window, p};
  SendMessageW(ListOf(window, p), LVM_SORTITEMS, reinterpret_cast<WPARAM>(&context),
               reinterpret_cast<LPARAM>(&SortCompare));
}

void QfmRequestNewFolder(QfmWindow* window, int p, const std::string& path) {
  QfmReqNewFolder request;
  const std::size_t n = std::min(path.size(), sizeof request.path - 1);
  std::memcpy(request.path, path.data(), n);
  window->panes[p].selectAfter = LastComponent(path);
  // The length takes in one byte behind the text, its closing zero.
  QfmPanePut(window, p, kQfmCmdNewFolder, &request, static_cast<std::uint16_t>(n + 1));
}

void QfmRequestRename(QfmWindow* window, int p, const std::string& newPath, const std::string& oldPath) {
  QfmReqRename request;
  std::memcpy(request.oldPath, oldPath.data(), std::min(oldPath.size(), sizeof request.oldPath - 1));
  std::memcpy(request.newPath, newPath.data(), std::min(newPath.size(), sizeof request.newPath - 1));
  window->panes[p].selectAfter = LastComponent(newPath);
  // Both paths have fixed places in the request, so it is sent whole whatever their lengths.
  QfmPanePut(window, p, kQfmCmdRename, &request, sizeof request);
}

void QfmRequestDelete(QfmWindow* window, int p, std::uint32_t word, const std::string& path) {
  QfmReqDelete request;
  request.request = word;
  std::memcpy(request.path, path.data(), std::min(path.size(), sizeof request.path - 1));
  // With bit 0 clear only the four-byte word goes, as in the answer 0xC0. With it set, the path
  // and its zero follow: 20 bytes of path make 4 + 20 + 1 = 25.
  const std::uint16_t length =
      (word & 1u) == 0 ? 4 : static_cast<std::uint16_t>(std::min(path.size(), sizeof request.path - 1) + 5);
  QfmPanePut(window, p, kQfmCmdInteractiveDelete, &request, length);
}

// ---- receive processing ----

void QfmProcessRecord(QfmWindow* window, int p, const QfmWireRecord& record) {
  QfmPane& pane = window->panes[p];
  // While the acknowledged epoch differs from the pane's, only an epoch record gets through. If
  // the pane is at 5 and the peer has answered 4, rows of the old folder are dropped here and
  // cannot mix with the new ones.
  if (pane.epochAcked != pane.epoch && record.command != kQfmCmdEpoch) return;
  if (record.command != kQfmCmdFlush && pane.comm != nullptr) pane.comm->recordsReceived.fetch_add(1);
  switch (record.command) {
    case kQfmCmdSessionStart:
      OnHostInfo(window, p, record);
      return;
    case kQfmCmdStatus:
      OnError(window, p, record);
      return;
    case kQfmCmdFlush:
      return;
    case kQfmCmdEpoch:
      pane.epochAcked = (*QfmRecordAs<QfmRecEpoch>(record)).epoch;
      return;
    case kQfmCmdDriveList: {
      const auto& list = (*QfmRecordAs<QfmAnsDriveList>(record));
      // The count comes with the record and is held to the size of the array, so no entry behind
      // it is read.
      FillDrives(window, p, list.entries, std::min<int>(list.count, static_cast<int>(std::size(list.entries))), nullptr);
      return;
    }
    case kQfmCmdDrivesAndFolders: {
      const auto& list = (*QfmRecordAs<QfmAnsDrivesAndFolders>(record));
      FillDrives(window, p, list.entries, std::min<int>(list.count, static_cast<int>(kQfmDriveInfoMax)), list.folders);
      return;
    }
    case kQfmCmdFolders: {
      if (pane.waitFirstEntry) {
        pane.waitFirstEntry = false;
        QfmUpdateToolbar(window, p, -1);
      }
      // An empty record ends the folders. Asking for the files only now makes every folder row
      // arrive before the first file row.
      if (record.length == 0) {
        PutPathRequest(window, p, kQfmCmdFiles);
        return;
      }
      const auto& entry = (*QfmRecordAs<QfmAnsFolderEntry>(record));
      if (!QfmNameAcceptable(entry.names, sizeof entry.names, true)) {
        QtlLogText("\r\nQFM window: a folder name that is no name is not shown ");
        return;
      }
      QfmRow row;
      row.name = FieldText(entry.names, sizeof entry.names);
      row.type = "<DIR>";
      AddRow(window, p, std::move(row), entry.written, entry.attributes);
      return;
    }
    case kQfmCmdFiles: {
      // An empty record ends the files and with them the listing. The sort comes before the
      // selection, so the row is scrolled to where it stays, and the names noted for this
      // navigation are cleared because it has succeeded.
      if (record.length == 0) {
        if (pane.autoArrange) QfmSortPane(window, p, false);
        if (!pane.selectAfter.empty()) SelectRowByName(window, p, pane.selectAfter);
        pane.selectAfter.clear();
        pane.start.clear();
        pane.target.clear();
        QfmRefreshIcons(window, p, true);
        return;
      }
      const auto& entry = (*QfmRecordAs<QfmAnsFileEntry>(record));
      if (!QfmNameAcceptable(entry.names, sizeof entry.names, false)) {
        QtlLogText("\r\nQFM window: a file name that is no name is not shown ");
        return;
      }
      const std::string full = FieldText(entry.names, sizeof entry.names);
      QfmRow row;
      const std::size_t dot = full.find_last_of('.');
      // The type is what follows the last dot: "a.tar.gz" gives "a.tar" and "gz". A name whose
      // only dot is the first character, such as ".profile", stays whole.
      if (dot == std::string::npos || dot == 0) {
        row.name = full;
      } else {
        row.name = full.substr(0, dot);
        row.type = full.substr(dot + 1);
      }
      row.size = QfmPairValue(entry.size);
      AddRow(window, p, std::move(row), entry.written, entry.attributes);
      return;
    }
    case kQfmCmdIcons:
      QfmHostIconArrived(window, p, record);
      return;
    case kQfmCmdNewFolder:
      OnFolderChanged(window, p, record, 5468);
      return;
    case kQfmCmdRename:
      OnFolderChanged(window, p, record, 5471);
      return;
    case kQfmCmdInteractiveDelete:
    case kQfmCmdDeleteQuestion: {
      const auto& answer = (*QfmRecordAs<QfmAnsDelete>(record));
      // A question record counts as kind 0x20000 whatever it holds; for other answers the kind is
      // in bits 16 to 19.
      const std::uint32_t kind = record.command == kQfmCmdDeleteQuestion ? 0x20000u : (answer.kind & 0xF0000u);
      if (kind == 0x80000u) return;  // progress: the walk goes on
      if (kind == 0x20000u) {
        // The user chose to delete the whole selection in the prompt: every question the
        // walk asks gets that answer.
        QfmRequestDelete(window, p, 0xC0u, {});
        return;
      }
      // An error is shown but does not stop the rest of the queue.
      if (answer.code != 0) ShowBox(window, 5471, nullptr, answer.extendedCode != 0 ? answer.extendedCode : answer.code);
      // The paths are deleted one at a time, each sent when the one before has been answered. The
      // folder is listed again only when the queue is empty.
      if (!window->deleteQueue.empty()) {
        // A copy, since erasing the entry would leave a reference dangling.
        const std::string next = window->deleteQueue.front();
        window->deleteQueue.erase(window->deleteQueue.begin());
        QfmRequestDelete(window, p, 0x1u | 0x2u | 0x1000u | 0x10000u | 0x2000u, next);
        return;
      }
      ListChangedFolder(window, p, {});
      return;
    }
    default:
      QtlLogText("\r\n\r\n!!! UNKNOWN RECEIVE !!!\r\n\r\n");
      return;
  }
}

// ---- rows ----

int QfmRowCount(QfmWindow* window, int p) {
  return static_cast<int>(SendMessageW(ListOf(window, p), LVM_GETITEMCOUNT, 0, 0));
}

// Goes from the index to the item's key and from there to its record. It returns false when either
// is missing, and *row is then unchanged.
bool QfmReadRow(QfmWindow* window, int p, int index, QfmRow* row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageW(ListOf(window, p), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return false;
  RowStore& store = Stores()[&window->panes[p]];
  auto it = store.rows.find(item.lParam);
  if (it == store.rows.end()) return false;
  *row = it->second;
  return true;
}

// Pane 0 works towards whichever pane is on the right, every other pane towards pane 0.
int QfmDestinationPane(const QfmWindow* window, int p) { return p == 0 ? window->rightPane : 0; }

// Joins again what the file record had split at the last dot: "report" and "txt" give "report.txt"
// behind the folder. A folder's type is only a text for the list and is left out.
std::string QfmRowPath(const QfmWindow* window, int p, const QfmRow& row) {
  std::string path = window->panes[p].current + row.name;
  if (!row.IsFolder() && !row.type.empty()) path += "." + row.type;
  return path;
}

void QfmGoToDrive(QfmWindow* window, int p, char letter) { QfmGoToPath(window, p, RootOf(window->panes[p], letter), {}); }
