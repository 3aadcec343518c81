// Opening files with the Guest's programs: the default application when a file row is
// activated, the ones a row's type lists, and any program; a Host file through a local
// copy in a private folder that goes back to the Host when the program changed it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_process.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "lib/qfm/ui/dsl/dsl_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace {

constexpr UINT_PTR kRunTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;

std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

void Tell(QfmWindow* window, const std::string& text) { QfmMessageText(window, Wide(text), QfmStringText(5460)); }

// The private folder of local copies: the user's alone (0700), no link, owned by the user.
bool CopyFolder(std::string* folder) {
  const std::filesystem::path cache = pgr::sys::ProductFolder(pgr::sys::Folder::Cache);
  if (cache.empty()) return false;
  const std::string path = (cache / "open-with").string();
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  *folder = path + "/";
  return true;
}

bool StatCopy(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid();
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void Worker(QfmProgramRun* run, HWND window) {
  run->state = 2;
  DWORD exitCode = 0;
  // The program's end or the window's stop, whichever comes first.
  QfmLauncher().Wait(&run->program, &run->stop, INFINITE, &exitCode);
  run->state = 3;
  PostMessageW(window, kQfmMsgRunEnded, 0, 0);
}

// A run whose worker has ended: its program is let go (a stopped one runs on).
void Finish(QfmProgramRun* run) {
  if (run->worker.joinable()) run->worker.join();
  QfmLauncher().Release(&run->program);
}

}  // namespace

std::string QfmProductCopyFolder() {
  std::string folder;
  return CopyFolder(&folder) ? folder : std::string();
}

bool QfmRunEntry(QfmWindow* window, int pane, const QfmRow& row, const QfmOpenWithEntry& entry) {
  QfmPane& p = window->panes[pane];
  const std::string name = row.type.empty() ? row.name : row.name + "." + row.type;
  auto run = std::make_unique<QfmProgramRun>();
  run->pane = pane;
  std::string path;
  bool freshCopy = false;
  if (p.local) {
    path = p.current + name;
  } else {
    std::string folder;
    if (!CopyFolder(&folder)) {
      Tell(window, "No private folder for the copies of Host files.");
      return false;
    }
    path = folder + name;
    run->hostFile = true;
    run->hostFolder = p.current;
    run->localPath = path;
    struct stat st {};
    bool fresh = false;
    if (lstat(path.c_str(), &st) == 0) {
      // A copy from before that was changed and could not go back: it is the user's work,
      // opened again as it is, never fetched over.
      Tell(window, "The changed copy of this file that could not be sent back is opened again: " + path);
    } else {
      // Claimed first: made here, by this user, no link followed; the job fills it.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        Tell(window, "The local copy cannot be made: " + path);
        return false;
      }
      close(fd);
      window->jobOpenedFile = true;
      window->jobFromMouse = true;
      window->jobSource = p.current + name;
      window->jobDestination = folder;
      const std::uint32_t result = QfmBeginTransferJob(window, 4480, pane, 0);
      if (result != 0) {
        unlink(path.c_str());
        return false;
      }
      fresh = true;
      chmod(path.c_str(), 0600);
    }
    freshCopy = fresh;
    if (!StatCopy(path, &st)) {
      Tell(window, "The local copy cannot be opened: " + path);
      return false;
    }
    run->written = st.st_mtim;
    run->size = st.st_size;
  }
  std::vector<std::string> arguments;
  if (!QfmExecArguments(entry, path, &arguments)) {
    Tell(window, "Program execution failed.\nCommand : " + entry.command);
    return false;
  }
  const DWORD error = QfmLauncher().Start(arguments, std::string(), &run->program);
  if (error != 0) {
    char line[600];
    std::snprintf(line, sizeof line, "Program execution failed.\nCommand : %s\nSystem Error : (%lu)", entry.command.c_str(),
                  static_cast<unsigned long>(error));
    Tell(window, line);
    // A fresh copy nobody worked on goes again; one kept from before stays.
    if (freshCopy) unlink(path.c_str());
    return false;
  }
  QfmProgramRun* started = run.get();
  started->worker = std::thread(&Worker, started, window->hwnd);
  window->runs.push_back(std::move(run));
  SetTimer(window->hwnd, kRunTimer, 1000, nullptr);
  return true;
}

void QfmRunsEnded(QfmWindow* window) {
  if (window->jobRunning) return;
  for (auto it = window->runs.begin(); it != window->runs.end();) {
    QfmProgramRun* run = it->get();
    if (run->state.load() != 3) {
      ++it;
      continue;
    }
    Finish(run);
    std::unique_ptr<QfmProgramRun> done = std::move(*it);
    it = window->runs.erase(it);
    if (!done->hostFile) continue;
    struct stat st {};
    if (!StatCopy(done->localPath, &st)) continue;
    const bool changed = !SameTime(st.st_mtim, done->written) || st.st_size != done->size;
    if (!changed) {
      unlink(done->localPath.c_str());
      continue;
    }
    std::uint32_t result = 1;
    if (!window->closing) {
      window->jobOpenedFile = true;
      window->jobFromMouse = true;
      window->jobSource = done->localPath;
      window->jobDestination = done->hostFolder;
      result = QfmBeginTransferJob(window, 4480, 0, done->pane);
    }
    // Only a copy the Host has goes: a changed one that did not reach it is the user's.
    if (result == 0) {
      unlink(done->localPath.c_str());
    } else {
      Tell(window, "The changed file could not be sent back to the Host. It is kept at " + done->localPath);
    }
    // The walk goes on at the next message: the job served the loop meanwhile.
    break;
  }
  if (window->runs.empty()) KillTimer(window->hwnd, kRunTimer);
}

bool QfmStopRuns(QfmWindow* window) {
  if (window->runs.empty()) return true;
  for (auto& run : window->runs) run->stop.Set();
  // Their ends are looked at every 100 ms, without holding the loop.
  SetTimer(window->hwnd, kCloseTimer, 100, nullptr);
  return false;
}

bool QfmCloseTick(QfmWindow* window) {
  QfmRunsEnded(window);
  if (!window->runs.empty()) return false;
  KillTimer(window->hwnd, kCloseTimer);
  return true;
}

void QfmFreeRuns(QfmWindow* window) {
  for (auto& run : window->runs) {
    run->stop.Set();
    Finish(run.get());
  }
  window->runs.clear();
}

bool QfmOpenFileRow(QfmWindow* window, int pane, const QfmRow& row) {
  window->openWith = QfmFillOpenWith(row.type);
  window->openWithRow = row;
  window->openWithPane = pane;
  for (std::size_t i = 0; i < window->openWith.size(); ++i) {
    const QfmOpenWithEntry& e = window->openWith[i];
    if ((e.flags & kQfmOpenWithOpen) != 0 || (e.flags & kQfmOpenWithList) != 0)
      return QfmRunEntry(window, pane, row, e);
  }
  return false;
}

// ---- Choose Program (dialog 10016) ----

namespace {

const pgr::ui::ResDialogItem kChooseItems[] = {
    {1001, u"ListBox", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0, 7, 7, 186, 120},
    {4300, u"Button", u"Ok", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 7, 133, 58, 14},
    {4301, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 71, 133, 58, 14},
    {4306, u"Button", u"Other...", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 0, 135, 133, 58, 14},
};
const pgr::ui::ResDialog kChooseDialogs[] = {
    {10016, u"Open With", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, u"MS Shell Dlg", 8, 0, 0, 200, 154,
     kChooseItems, std::size(kChooseItems)},
};
const pgr::ui::ResLanguage kChooseEnglish[] = {{1033, nullptr, 0, kChooseDialogs, std::size(kChooseDialogs), nullptr, 0, nullptr, 0}};
const pgr::ui::ResModule kChooseModule{"qfm-open-with", kChooseEnglish, std::size(kChooseEnglish)};

struct Choice {
  std::vector<QfmOpenWithEntry>* table;
  int chosen = -1;
};

std::uint32_t ChooseProc(HWND dialog, std::uint32_t event, std::uintptr_t first, std::uintptr_t, std::uintptr_t user) {
  auto* choice = reinterpret_cast<Choice*>(user);
  if (event == kDslEventInit) {
    for (const QfmOpenWithEntry& e : *choice->table) {
      const std::u16string name = Wide(e.name);
      SendDlgItemMessageW(dialog, 1001, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    return 0;
  }
  if (event == kDslEventClose) return 0xFFFFFFFFu;
  if (event == kDslEventNotify && (first & 0xFFFF) == 1001 && ((first >> 16) & 0xFFFF) == LBN_DBLCLK) {
    choice->chosen = static_cast<int>(SendDlgItemMessageW(dialog, 1001, LB_GETCURSEL, 0, 0));
    DslEndDialog(dialog, kDslIdOk);
    return 0;
  }
  if (event != kDslEventCommand) return 0;
  const int id = static_cast<int>(first & 0xFFFF);
  if (id == kDslIdOk) choice->chosen = static_cast<int>(SendDlgItemMessageW(dialog, 1001, LB_GETCURSEL, 0, 0));
  if (id == kDslIdOk || id == kDslIdCancel) DslEndDialog(dialog, id);
  return 0;
}

}  // namespace

void QfmChooseProgram(QfmWindow* window, int pane, const QfmRow& row) {
  static HINSTANCE module = pgr::ui::RegisterResourceModule(
      kChooseModule, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x51E00000)));
  window->openWith = QfmListPrograms();
  Choice choice{&window->openWith};
  DslCreateDialog(module, 10016, 0, window->hwnd, &ChooseProc, 0, reinterpret_cast<std::uintptr_t>(&choice));
  if (choice.chosen < 0 || choice.chosen >= static_cast<int>(window->openWith.size())) return;
  QfmRunEntry(window, pane, row, window->openWith[static_cast<std::size_t>(choice.chosen)]);
}
