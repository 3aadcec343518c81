// The file manager's job start and its small prompts: a copy or move of the selected rows
// runs as a transfer script through the script control, line after line, while the GUI
// thread goes on serving every window; new folder, rename and delete ask for their text
// and send the pane's request.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_log.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/ui/dsl/dsl_window.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace {

DslAskHook g_askHook = nullptr;

// ---- the script lines of one job ----

// A zero node address is this station: the script reaches it by its reserved name.
std::string PeerOf(const char* address) {
  bool local = std::strlen(address) == 18;
  for (int i = 6; local && i < 18; ++i) local = address[i] == '0';
  return local ? std::string(kQfmLocalPeer) : std::string(address);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Waits, serving the GUI thread, until the slot has the result of its last line.
std::uint32_t WaitResult(QfmScriptHandle handle) {
  struct Wait {
    QfmScriptHandle handle;
    std::uint32_t result;
  } wait{handle, kQfmScriptStateBusy};
  auto done = [](void* context) {
    auto* w = static_cast<Wait*>(context);
    w->result = QfmScriptExecute(w->handle, "GET STATUS");
    return w->result != kQfmScriptStateBusy;
  };
  if (done(&wait)) return wait.result;
  int quitCode = 0;
  if (!pgr::ui::RunMessageLoopUntil(done, &wait, nullptr, nullptr, &quitCode)) {
    PostQuitMessage(quitCode);
    return kQfmScriptCancelled;
  }
  return wait.result;
}

// Runs one line once the run is ready for it, and waits for its result.
std::uint32_t RunLine(QfmScriptHandle handle, const std::string& line) {
  QtlLogPrintf("\r\nQFM window job line : %s", line.c_str());
  WaitResult(handle);
  const std::uint32_t accepted = QfmScriptExecute(handle, line.c_str());
  if (accepted != 0) return accepted;
  return WaitResult(handle);
}

struct JobLine {
  std::string source, target;
  bool folder = false;
};

std::string TransferLine(int command, const JobLine& item, bool subfolders) {
  std::string line = command == 4481 ? "MOVE " : "COPY ";
  line += "  " + Quoted(item.source) + " " + Quoted(item.target);
  if (subfolders && item.folder) line += " /S";
  line += " /H";
  return line;
}

// A path of the job's Host side as the script names it: in the drive form; a local pane
// (a second view of the Guest, or a Host pane on the Guest's own engine) speaks POSIX
// paths, which cross into that form here.
std::string HostForm(const QfmPane& pane, const std::string& path) {
  if (!pane.local) return path;
  const bool folder = !path.empty() && path.back() == '/';
  std::string peer;
  if (QfmPathToPeer(QfmLocalDrives(), folder ? path.substr(0, path.size() - 1) : path, &peer) != 0) return path;
  return folder ? peer + "\\" : peer;
}

// The job's lines: one per selected row, the target always the destination's folder (the
// engine names what arrives as its source did).
std::vector<JobLine> SelectedLines(QfmWindow* window, int source, int destination) {
  std::vector<JobLine> lines;
  const QfmPane& from = window->panes[source];
  const QfmPane& to = window->panes[destination];
  const bool hostIsSource = source != 0;
  auto sourceForm = [&](const std::string& path) { return hostIsSource ? HostForm(from, path) : path; };
  auto targetForm = [&](const std::string& path) { return hostIsSource ? path : HostForm(to, path); };
  if (window->jobOpenedFile) {
    lines.push_back({sourceForm(window->jobSource), targetForm(window->jobDestination), false});
    return lines;
  }
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[source]);
  for (int i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
       i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
    QfmRow row;
    if (!QfmReadRow(window, source, i, &row) || row.IsUp()) continue;
    const std::string name = row.IsFolder() || row.type.empty() ? row.name : row.name + "." + row.type;
    if (row.IsFolder()) {
      lines.push_back({sourceForm(from.current + name + from.separator) + "*.*",
                       targetForm(to.current + name + to.separator), true});
    } else {
      lines.push_back({sourceForm(from.current + name), targetForm(to.current), false});
    }
  }
  return lines;
}

void ShowJobError(QfmWindow* window, std::uint32_t code) {
  const char* text = QfmGetErrorText(code);
  char line[400];
  std::snprintf(line, sizeof line, "%s (%lu)", text != nullptr ? text : "Error", static_cast<unsigned long>(code));
  const std::string shown(line);
  QfmMessageText(window, std::u16string(shown.begin(), shown.end()), QfmStringText(5460));
}

void ListAgain(QfmWindow* window, int pane) {
  QfmPane& p = window->panes[pane];
  if (p.current.empty()) return;
  const std::string folder = p.current;
  p.current.clear();
  QfmGoToPath(window, pane, folder, {});
}

// ---- the text prompt ----

const pgr::ui::ResDialogItem kAskItems[] = {
    {1000, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 7, 7, 226, 10},
    {1001, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 20, 226, 12},
    {4300, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 107, 40, 60, 14},
    {4301, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 173, 40, 60, 14},
};
const pgr::ui::ResDialog kAskDialogs[] = {
    {10060, u"", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, u"MS Shell Dlg", 8, 0, 0, 240, 61, kAskItems,
     std::size(kAskItems)},
};
const pgr::ui::ResLanguage kAskEnglish[] = {{1033, nullptr, 0, kAskDialogs, std::size(kAskDialogs), nullptr, 0, nullptr, 0}};
const pgr::ui::ResModule kAskModule{"qfm-dsl-prompts", kAskEnglish, std::size(kAskEnglish)};

struct Ask {
  std::u16string caption, prompt, text;
};

std::uint32_t AskProc(HWND dialog, std::uint32_t event, std::uintptr_t first, std::uintptr_t, std::uintptr_t user) {
  auto* ask = reinterpret_cast<Ask*>(user);
  if (event == kDslEventInit) {
    SetWindowTextW(dialog, ask->caption.c_str());
    SetDlgItemTextW(dialog, 1000, ask->prompt.c_str());
    SetDlgItemTextW(dialog, 1001, ask->text.c_str());
    return 0;
  }
  if (event == kDslEventClose) return 0xFFFFFFFFu;
  if (event != kDslEventCommand) return 0;
  const int id = static_cast<int>(first & 0xFFFF);
  if (id == kDslIdOk) {
    WCHAR text[600] = {};
    GetDlgItemTextW(dialog, 1001, text, static_cast<int>(std::size(text)));
    ask->text = text;
    DslEndDialog(dialog, kDslIdOk);
  } else if (id == kDslIdCancel) {
    DslEndDialog(dialog, kDslIdCancel);
  }
  return 0;
}

// A name the user typed is one name of the folder: no separators, not "." or "..".
bool OneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

bool FirstSelected(QfmWindow* window, int pane, QfmRow* row) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[pane]);
  for (int i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
       i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
    if (QfmReadRow(window, pane, i, row) && !row->IsUp()) return true;
  }
  return false;
}

}  // namespace

void DslSetAskHook(DslAskHook hook) { g_askHook = hook; }

bool DslAskText(HWND parent, const std::u16string& caption, const std::u16string& prompt, std::u16string* text) {
  if (g_askHook != nullptr) return g_askHook(caption, prompt, text);
  static HINSTANCE module = pgr::ui::RegisterResourceModule(
      kAskModule, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x51DF0000)));
  Ask ask{caption, prompt, *text};
  const std::intptr_t result =
      DslCreateDialog(module, 10060, 0, parent, &AskProc, 0, reinterpret_cast<std::uintptr_t>(&ask));
  if (result != kDslIdOk) return false;
  *text = ask.text;
  return true;
}

std::uint32_t QfmBeginTransferJob(QfmWindow* window, int command, int source, int destination) {
  if (window == nullptr || window->jobRunning || (command != 4480 && command != 4481)) return kQfmScriptBusy;
  const std::vector<JobLine> items = SelectedLines(window, source, destination);
  if (items.empty()) return 0;
  const QfmOptions& options = QfmProcessOptions();
  window->jobRunning = true;
  QfmScriptNotify record;
  record.encryption = window->start.encryption;
  const QfmScriptHandle handle = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record);
  std::uint32_t result = handle != 0 ? 0 : kQfmScriptNoRoom;
  // The Host's side of the job: pane 1's peer; a job between two local panes calls the
  // Guest's own engine.
  const bool hostInvolved = source == 1 || destination == 1;
  const std::string peer = PeerOf(hostInvolved ? window->start.hostAddress : window->start.localAddress);
  char encryption[48];
  std::snprintf(encryption, sizeof encryption, "%lu", static_cast<unsigned long>(hostInvolved ? window->start.encryption : 0));
  auto yesNo = [](bool on) { return std::string(on ? "Yes" : "No"); };
  std::vector<std::string> lines = {
      "SET OnComError=Exit",
      "SET OnError=Exit",
      std::string("SET Encryption1=") + encryption,
      std::string("SET Encryption2=") + encryption,
      "CONNECT " + peer,
      "SET Delta=" + yesNo(options.transfer[kQfmTransferDelta] != 0),
      "SET OverwriteExisting=" + yesNo(options.confirmation[1] == 0),
      "SET OverwriteReadOnly=" + yesNo(options.confirmation[2] == 0),
      "SET OverwriteHidden=" + yesNo(options.confirmation[3] == 0),
      "SET OverwriteSystem=" + yesNo(options.confirmation[4] == 0),
      std::string("SET Copy=") + (source == 1 ? "H_G" : "G_H"),
  };
  for (const JobLine& item : items)
    lines.push_back(TransferLine(command, item, options.transfer[kQfmTransferIncludeSubfolders] != 0));
  lines.push_back("CONNECTEND");
  for (std::size_t i = 0; result == 0 && i < lines.size(); ++i) result = RunLine(handle, lines[i]);
  if (handle != 0) QfmScriptExecute(handle, "SCRIPTEND");
  window->jobRunning = false;
  window->jobOpenedFile = false;
  window->jobFromMouse = false;
  if (result != 0) ShowJobError(window, result);
  ListAgain(window, source);
  ListAgain(window, destination);
  return result;
}

void DslNewFolderPrompt(QfmWindow* window, int pane) {
  std::u16string text;
  if (!DslAskText(window->hwnd, u"New Folder", u"Name of the new folder:", &text)) return;
  const std::string name = QfmPaneNarrow(window->panes[pane], text);
  if (!OneName(name)) {
    QfmMessageText(window, u"A folder name is one name, without \\ or /.", QfmStringText(5460));
    return;
  }
  QfmRequestNewFolder(window, pane, window->panes[pane].current + name);
}

void DslRenamePrompt(QfmWindow* window, int pane) {
  QfmRow row;
  if (!FirstSelected(window, pane, &row)) return;
  const std::string old = row.IsFolder() || row.type.empty() ? row.name : row.name + "." + row.type;
  std::u16string text = QfmPaneWide(window->panes[pane], old);
  if (!DslAskText(window->hwnd, u"Rename", u"New name:", &text)) return;
  const std::string name = QfmPaneNarrow(window->panes[pane], text);
  if (!OneName(name)) {
    QfmMessageText(window, u"A name is one name, without \\ or /.", QfmStringText(5460));
    return;
  }
  const std::string& folder = window->panes[pane].current;
  QfmRequestRename(window, pane, folder + name, folder + old);
}

void DslDeletePrompt(QfmWindow* window, int pane) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[pane]);
  std::vector<std::string> paths;
  for (int i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
       i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
    QfmRow row;
    if (!QfmReadRow(window, pane, i, &row) || row.IsUp()) continue;
    // A folder goes with everything below it: the walk starts at its "*.*".
    const std::string path = QfmRowPath(window, pane, row);
    paths.push_back(row.IsFolder() ? HostForm(window->panes[pane], path + window->panes[pane].separator) + "*.*"
                                   : HostForm(window->panes[pane], path));
  }
  if (paths.empty()) return;
  // The prompt shows what goes; OK deletes it with everything below.
  std::u16string shown = QfmPaneWide(window->panes[pane], paths.front());
  if (paths.size() > 1) shown += u" ...";
  const std::u16string question = u"Delete these " + QfmPaneWide(window->panes[pane], std::to_string(paths.size())) +
                                  u" item(s) with all they hold?";
  if (!DslAskText(window->hwnd, u"Delete", question, &shown)) return;
  window->deleteQueue.assign(paths.begin() + 1, paths.end());
  QfmRequestDelete(window, pane, 0x1u | 0x2u | 0x1000u | 0x10000u | 0x2000u, paths.front());
}
