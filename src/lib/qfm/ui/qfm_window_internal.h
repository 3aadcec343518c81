#pragma once
// The file manager window's record and its panes, shared by the window's routine
// (qfm_window.cpp), the panes' requests, replies and listings (qfm_pane.cpp) and the
// support library's job start (dsl/dsl_jobs.cpp). Everything here runs on the GUI thread.

#include <cstdint>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_process.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/ui/qfm_associations.h"
#include "lib/qfm/ui/qfm_window.h"
#include "platform/sys/types.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/ui_types.h"

struct QfmCommObj;
struct QfmWindow;

inline constexpr int kQfmPaneCount = 3;
inline constexpr std::size_t kQfmPathBytes = 260;

// Control ids of dialog 10000, per pane.
inline constexpr int kQfmListIds[kQfmPaneCount] = {4900, 4902, 4904};
inline constexpr int kQfmHeaderIds[kQfmPaneCount] = {4906, 4910, 4914};
inline constexpr int kQfmDriveIds[kQfmPaneCount] = {4907, 4911, 4915};
inline constexpr int kQfmPathIds[kQfmPaneCount] = {4908, 4912, 4916};
inline constexpr int kQfmStatusIds[kQfmPaneCount] = {4909, 4913, 4917};

// The window's private messages.
inline constexpr UINT kQfmMsgStreamEvent = 4801;
inline constexpr UINT kQfmMsgRunEnded = 4809;

// A program started on a file, its worker waiting for its end or the window's stop.
struct QfmProgramRun {
  QfmProgram program;
  QfmStopEvent stop;
  std::atomic<int> state{1};  // 1 started, 2 waiting, 3 ended
  std::thread worker;
  int pane = 0;
  bool hostFile = false;
  std::string hostFolder;  // where the copy goes back to
  std::string localPath;
  struct timespec written {};
  off_t size = 0;
};

// Rows: the name, the type text ("<DIR>" for folders), the size.
struct QfmRow {
  std::string name;
  std::string type;
  std::uint64_t size = 0;
  bool IsFolder() const { return type == "<DIR>"; }
  bool IsUp() const { return name == ".."; }
};

struct QfmPane {
  QfmWindow* window = nullptr;
  int index = 0;
  QfmCommObj* comm = nullptr;
  bool ready = false;    // the streams stand and record 1 went out
  bool busy = false;     // a record is on its way
  bool pending = false;  // the command buffer holds a record not yet sent
  bool local = true;     // bound to the Guest's own engine: names are UTF-8
  // The command buffer: one record in its in-memory form.
  QfmWireRecord command{};
  std::uint16_t epoch = 0, epochAcked = 0, epochSent = 0;
  std::uint32_t selectedCount = 0;
  std::uint64_t selectedBytes = 0;
  std::uint32_t realRows = 0;
  std::uint32_t rowCount = 0;
  bool waitFirstEntry = false;
  bool hostInfoKnown = false;
  std::uint8_t platform = 0;
  std::uint32_t rights = 0;
  std::uint32_t clock = 0;
  char systemDrive = 0;  // 'A'.., 0 none
  std::string knownFolders[10];
  std::string separator = "\\";
  int sortColumn = 0;
  bool autoArrange = true;
  int direction = 1;
  std::string current;  // the folder shown, with its closing separator
  std::string target;   // where the pane is going (a failed listing clears it)
  std::string start;    // the start path until the first navigation failed or ended
  std::string selectAfter;
  bool comboBusy = false;
  bool drivesFilled = false;
  int nextIcon = -1;  // the row whose Host icon was asked for last
  bool iconsComplete = false;
};

inline constexpr int kQfmIconSlots = 500;
// One slot of the icon cache: the key, the use stamp (65535 fixed), the icons and their
// image in the lists' shared image lists.
struct QfmIconSlot {
  bool used = false;
  std::string key;
  std::uint16_t stamp = 0;
  HICON large = nullptr;
  HICON small = nullptr;
  int image = -1;
};

struct QfmWindow {
  QfmWindowStart start{};
  HWND hwnd = nullptr;
  std::uint32_t id = 0;  // the stream events' key (the window may be gone when they come)
  int activePane = 0;
  int rightPane = 1;  // 1 or 2
  int viewCommand = 4513;
  int sortPane = 0;
  int layout = 0;  // hotkey layout: 0 system, 1 the file manager's
  HACCEL accelerators = nullptr;
  HMENU menu = nullptr;
  bool listFocusedOnce = false;
  bool closing = false;
  bool unconnected = false;  // the panes make no connection (tests)
  bool ended = false;
  int clientWidth = 0, clientHeight = 0;
  // Job flags read by QfmBeginTransferJob.
  bool jobOpenedFile = false;
  bool jobFromMouse = false;
  bool jobRunning = false;
  POINT dropPoint{};  // where the right button let a drag go, and the pane it came from
  int dragPane = 0;
  std::string jobSource, jobDestination;
  // The delete request in progress (the engine's questions answered with the user's choice).
  std::vector<std::string> deleteQueue;
  std::map<int, bool> commandStates;
  // The icon cache and the image lists all three lists share.
  std::vector<QfmIconSlot> iconSlots;
  std::uint16_t lastStamp = 0;
  HIMAGELIST largeImages = nullptr;
  HIMAGELIST smallImages = nullptr;
  HIMAGELIST toolbarImages = nullptr;
  std::set<std::string> noShellIcon;  // keys the shell was asked for and had no icon
  // The Open With table of the row it was filled for, and the programs started on files.
  std::vector<QfmOpenWithEntry> openWith;
  QfmRow openWithRow;
  int openWithPane = 0;
  std::vector<std::unique_ptr<QfmProgramRun>> runs;  // the toolbar and menu rules' last word per command  // paths still to delete after the current one
  QfmPane panes[kQfmPaneCount];
};

// ---- qfm_pane.cpp ----
// Creates the pane's comm object towards the side's address.
bool QfmPaneConnect(QfmWindow* window, int pane);
void QfmPaneClose(QfmWindow* window, int pane);
// A stream event of the pane (message 4801).
void QfmPaneStreamEvent(QfmWindow* window, int pane, int block, BYTE command, BYTE rc);
// Puts a record into the command buffer and sends it when it can.
void QfmPanePut(QfmWindow* window, int pane, std::uint16_t command, const void* data, std::uint16_t length);
void QfmPaneSend(QfmWindow* window, int pane);
void QfmRequestDrives(QfmWindow* window, int pane);
void QfmListFolder(QfmWindow* window, int pane);
void QfmGoToPath(QfmWindow* window, int pane, const std::string& path, const std::string& selectName);
// Goes to a drive's root in the pane's own form.
void QfmGoToDrive(QfmWindow* window, int pane, char letter);
void QfmOpenRow(QfmWindow* window, int pane, int index);
void QfmGoToParent(QfmWindow* window, int pane);
void QfmSortPane(QfmWindow* window, int pane, bool onlyIfAutoArrange);
void QfmRequestNewFolder(QfmWindow* window, int pane, const std::string& path);
void QfmRequestRename(QfmWindow* window, int pane, const std::string& newPath, const std::string& oldPath);
void QfmRequestDelete(QfmWindow* window, int pane, std::uint32_t request, const std::string& path);
// The receive processing of one decoded record (the fuzz target's entry too).
void QfmProcessRecord(QfmWindow* window, int pane, const QfmWireRecord& record);
bool QfmReadRow(QfmWindow* window, int pane, int index, QfmRow* row);
int QfmRowCount(QfmWindow* window, int pane);
// The pane that shows the other side of a copy from `pane`.
int QfmDestinationPane(const QfmWindow* window, int pane);
// The pane's path of a row: its folder, the name and "." with the type text of a file.
std::string QfmRowPath(const QfmWindow* window, int pane, const QfmRow& row);
// Whether a name a peer listed may be shown: one name, not "." or ".." for a file.
bool QfmNameAcceptable(const char* name, std::size_t capacity, bool folder);
// Texts between the pane's encoding and the window's wide texts.
std::u16string QfmPaneWide(const QfmPane& pane, const std::string& text);
std::string QfmPaneNarrow(const QfmPane& pane, const std::u16string& text);

// ---- qfm_window.cpp ----
// A menu entry's text with its shortcut's name after a tab.
std::u16string QfmMenuItemText(std::uint32_t textId, const QfmShortcut& shortcut);
void QfmCloseWindow(QfmWindow* window);
void QfmUpdateToolbar(QfmWindow* window, int pane, int row);
void QfmShowSelection(QfmWindow* window, int pane);
void QfmMessageText(QfmWindow* window, const std::u16string& text, const std::u16string& caption);
// The engine's string of an id (the window's error texts).
std::u16string QfmStringText(std::uint32_t id);

// ---- qfm_icons.cpp ----
bool QfmHasOwnIcon(const std::string& extension);
int QfmFixedImage(const QfmRow& row);
void QfmMakeIconCaches(QfmWindow* window);
void QfmFreeIconCaches(QfmWindow* window);
QfmIconSlot* QfmIconSlotFor(QfmWindow* window);
void QfmTouchIcon(QfmWindow* window, QfmIconSlot& slot);
void QfmRenumberIcons(QfmWindow* window);
int QfmAddIcon(QfmWindow* window, const std::string& key, HICON large, HICON small);
bool QfmShellIcons(const std::string& key, HICON* large, HICON* small);
int QfmShellLookups();
void QfmDefaultIcons(QfmWindow* window, int pane);
void QfmLocalIcons(QfmWindow* window, int pane);
void QfmAskHostIcon(QfmWindow* window, int pane);
void QfmRefreshIcons(QfmWindow* window, int pane, bool afterListing);
void QfmHostIconArrived(QfmWindow* window, int pane, const QfmWireRecord& record);

// ---- qfm_open_with.cpp ----
// Runs an application on a row's file: a Host file through a local copy in the private
// folder, sent back when the program changed it. False when nothing was started.
bool QfmRunEntry(QfmWindow* window, int pane, const QfmRow& row, const QfmOpenWithEntry& entry);
// An activated file row: its default application, when it has one.
bool QfmOpenFileRow(QfmWindow* window, int pane, const QfmRow& row);
void QfmChooseProgram(QfmWindow* window, int pane, const QfmRow& row);
// Message 4809 and the run timer: the runs that ended go, their changed copies back.
void QfmRunsEnded(QfmWindow* window);
// The close: every run is told to stop; true when none is left (else the close timer
// looks again every 100 ms and QfmCloseTick says when they are gone).
bool QfmStopRuns(QfmWindow* window);
bool QfmCloseTick(QfmWindow* window);
void QfmFreeRuns(QfmWindow* window);
std::string QfmProductCopyFolder();

// ---- dsl/dsl_jobs.cpp ----
// Runs a copy (4480) or move (4481) of the source pane's selected rows (or, with the
// opened-file flag, of the window's single source path) to the destination pane's folder
// through the script control; returns when the job has ended: 0, or the job's end code.
// Both panes list again; a failure shows its error text.
std::uint32_t QfmBeginTransferJob(QfmWindow* window, int command, int sourcePane, int destinationPane);
// The prompts of the new-folder, rename and delete commands.
void DslNewFolderPrompt(QfmWindow* window, int pane);
void DslRenamePrompt(QfmWindow* window, int pane);
void DslDeletePrompt(QfmWindow* window, int pane);
// Asks for one line of text; false when cancelled. Tests answer it through the hook.
bool DslAskText(HWND parent, const std::u16string& caption, const std::u16string& prompt, std::u16string* text);
using DslAskHook = bool (*)(const std::u16string& caption, const std::u16string& prompt, std::u16string* text);
void DslSetAskHook(DslAskHook hook);
