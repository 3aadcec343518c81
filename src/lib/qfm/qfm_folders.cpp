#include "lib/qfm/qfm_folders.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_session.h"
#include "platform/sys/error.h"

namespace {

std::atomic<const QfmBrowseHooks*> g_qfmBrowseHooks{nullptr};
const QfmBrowseHooks kQfmNoBrowseHooks{};

// Copies a terminated text into a fixed field; false (and the field empty) when it does
// not fit whole: a cut name would name another file.
bool QfmFoldersPut(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  if (text.size() >= size) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

bool QfmFoldersHasWildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

bool QfmFoldersIsSeparator(char c) { return c == '\\' || c == '/'; }

bool QfmFoldersIsDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// One drive as the walk over A to Z reads it.
struct QfmDriveReading {
  std::uint32_t number = 0;
  std::uint32_t type = 0;
  QfmToken token = 0;
};

std::vector<QfmDriveReading> QfmReadDrives(QfmPathRules* rules) {
  const QfmToken first = rules->firstToken;
  const QfmToken second = rules->secondToken;
  DWORD mask = kQfmDriveMaskKnown;
  std::vector<QfmDriveReading> drives;
  for (std::uint32_t n = 0; n < 26; ++n) {
    std::uint32_t type = QfmDriveType(n, first);
    bool takeSecond = false;
    // A drive the first token does not see (or sees as a network drive) may be one of the
    // second token's: a user's own mapped drives are seen under the user's token alone.
    if ((type == kQfmDriveTypeInvalid || type == kQfmDriveUnknown || type == kQfmDriveNoRoot ||
         type == kQfmDriveRemote) &&
        second != first) {
      const std::uint32_t other = QfmDriveType(n, second);
      if ((other != kQfmDriveTypeInvalid && other != kQfmDriveNoRoot) ||
          type == kQfmDriveTypeInvalid) {
        type = other;
        takeSecond = true;
      }
    }
    if (takeSecond) mask |= 1u << n;
    // A drive no token could read is left out, not listed with a made-up type.
    if (type >= kQfmDriveRemovable && type != kQfmDriveTypeInvalid) {
      drives.push_back({n, type, takeSecond ? second : first});
    }
  }
  rules->driveMask = mask;
  return drives;
}

std::string QfmDriveRoot(std::uint32_t number) {
  return std::string(1, static_cast<char>('A' + number)) + ":\\";
}

// The volume label of fixed and RAM drives (and of network drives without a readable
// connection), in the Host's code page; empty when there is none to show.
std::string QfmDriveLabel(const QfmDriveReading& d) {
  if (d.type != kQfmDriveFixed && d.type != kQfmDriveRam && d.type != kQfmDriveRemote) return {};
  char label[kQfmVolumeNameBytes] = {};
  if (QfmVolumeName(QfmDriveRoot(d.number), label, d.token) != ERROR_SUCCESS) return {};
  std::string ansi;
  if (!QfmNameToHost(label, &ansi)) return {};
  return ansi;
}

// What follows "x:  " in a drive's display text.
std::string QfmDriveName(const QfmDriveReading& d) {
  if (d.type == kQfmDriveRemote) {
    std::string connection;
    std::string ansi;
    if (QfmNetworkName(d.number, &connection, d.token) == ERROR_SUCCESS && !connection.empty() &&
        QfmNameToHost(connection, &ansi)) {
      return ansi;
    }
  }
  return QfmDriveLabel(d);
}

// The walk's level is done: back to its parent folder. True when it was the top level.
bool QfmWalkLeaveLevel(QfmFolderSizeWalk* walk) {
  if (walk->searches.empty()) return true;
  std::string& path = walk->path;
  if (!path.empty()) path.pop_back();  // its separator
  const std::size_t cut = path.find_last_of("\\/");
  path.erase(cut == std::string::npos ? 0 : cut + 1);
  return false;
}

void QfmWalkCount(QfmFolderSizeWalk* walk, const QfmFoundEntry& entry) {
  if (QfmFoldersIsDot(entry.longName) || (entry.attributes & kQfmAttrFolder)) return;
  ++walk->files;
  walk->bytes += (static_cast<std::uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow;
}

void QfmWalkClose(QfmFolderSizeWalk* walk) {
  for (std::size_t i = walk->searches.size(); i-- > 0;) {
    QfmFindClose(walk->searches[i], walk->tokens[i]);
  }
  walk->searches.clear();
  walk->tokens.clear();
  walk->running = false;
  walk->pendingOpen = false;
}

// One step: one entry of the current level, or the level's end. True when the walk is
// through.
bool QfmWalkStep(QfmFolderSizeWalk* walk, const QfmPathRules& rules, std::uint32_t searchFlags) {
  QfmFoundEntry entry;
  if (walk->pendingOpen) {
    walk->pendingOpen = false;
    const QfmToken token = QfmBrowsePathToken(rules, walk->path, 14);
    QfmSearch* search = nullptr;
    if (KXFindFirst(walk->path + "*.*", &entry, &search, searchFlags, token) != ERROR_SUCCESS) {
      // A level that cannot be opened ends; the parent goes on.
      return QfmWalkLeaveLevel(walk);
    }
    walk->searches.push_back(search);
    walk->tokens.push_back(token);
  } else {
    if (KXFindNext(walk->searches.back(), &entry, searchFlags, walk->tokens.back()) !=
        ERROR_SUCCESS) {
      QfmFindClose(walk->searches.back(), walk->tokens.back());
      walk->searches.pop_back();
      walk->tokens.pop_back();
      return QfmWalkLeaveLevel(walk);
    }
  }
  if (QfmFoldersIsDot(entry.longName)) return false;
  if (entry.attributes & kQfmAttrFolder) {
    // Links list as files, so a folder entry is a real folder of this level.
    const std::size_t length = walk->path.size() + std::strlen(entry.longName) + 1;
    if (walk->searches.size() < kQfmWalkDepthMax && length < kQfmPathSize) {
      walk->path += entry.longName;
      walk->path += '\\';
      walk->pendingOpen = true;
    } else {
      QtlLogPrintf("\nQFM folder size: not entered '%s%s' ", walk->path.c_str(), entry.longName);
    }
    return false;
  }
  QfmWalkCount(walk, entry);
  return false;
}

// The request's own entry, counted once the walk below it is through (a file asked for
// counts itself).
void QfmWalkCountName(QfmFolderSizeWalk* walk, const QfmPathRules& rules,
                      std::uint32_t searchFlags) {
  if (walk->name.empty()) return;
  const std::string pattern = walk->folder + walk->name;
  const QfmToken token = QfmBrowsePathToken(rules, pattern, 14);
  QfmFoundEntry entry;
  QfmSearch* search = nullptr;
  if (KXFindFirst(pattern, &entry, &search, searchFlags, token) != ERROR_SUCCESS) return;
  do {
    QfmWalkCount(walk, entry);
  } while (KXFindNext(search, &entry, searchFlags, token) == ERROR_SUCCESS);
  QfmFindClose(search, token);
}

void QfmWalkStart(QfmFolderSizeWalk* walk, std::string path, BYTE flag) {
  // "C:\a\b\" and "C:\a\b" both ask for b; a root asks for its whole drive.
  while (path.size() > 1 && QfmFoldersIsSeparator(path.back()) &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  const std::size_t cut = path.find_last_of("\\/");
  if (path.size() == 3 && path[1] == ':' && QfmFoldersIsSeparator(path[2])) {
    walk->folder = path;
    walk->name.clear();
    walk->path = path;
  } else {
    walk->folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    walk->name = cut == std::string::npos ? path : path.substr(cut + 1);
    walk->path = path + "\\";
  }
  walk->files = 0;
  walk->bytes = 0;
  walk->flag = flag;
  walk->running = true;
  walk->pendingOpen = true;
}

}  // namespace

std::string QfmRequestText(const char* field, std::size_t size) {
  return QfmNameFromHost(std::string_view(field, strnlen(field, size)));
}

bool QfmPutHostText(char* field, std::size_t size, std::string_view utf8) {
  std::string ansi;
  if (!QfmNameToHost(utf8, &ansi)) {
    std::memset(field, 0, size);
    QtlLogPrintf("\nQFM name not in the Host's code page, left out: '%.*s' ",
                 static_cast<int>(utf8.size()), utf8.data());
    return false;
  }
  return QfmFoldersPut(field, size, ansi);
}

void QfmSetBrowseHooks(const QfmBrowseHooks* hooks) { g_qfmBrowseHooks.store(hooks); }

const QfmBrowseHooks& QfmBrowseHooksInUse() {
  const QfmBrowseHooks* hooks = g_qfmBrowseHooks.load();
  return hooks ? *hooks : kQfmNoBrowseHooks;
}

QfmToken QfmBrowsePathToken(const QfmPathRules& rules, std::string_view path, DWORD tests) {
  const QfmBrowseHooks& hooks = QfmBrowseHooksInUse();
  if (hooks.pathToken) return hooks.pathToken(rules, path, tests);
  return rules.firstToken;
}

QfmBrowseState::~QfmBrowseState() { QfmBrowseStateClose(this); }

void QfmBrowseStateClose(QfmBrowseState* state) {
  QfmFindClose(state->listing, state->listingToken);
  state->listing = nullptr;
  state->listingCommand = 0;
  state->listingPath.clear();
  QfmFindClose(state->scriptSearch, state->scriptToken);
  state->scriptSearch = nullptr;
  QfmWalkClose(&state->sizeWalk);
}

// ---- drives and known folders ----------------------------------------------------------

std::string QfmDriveText(char letter, std::string_view name, std::size_t size) {
  std::string text(1,
                   static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter));
  text += ":  ";
  constexpr std::string_view kGap = " ... ";
  const std::size_t room = size > text.size() + 1 ? size - 1 - text.size() : 0;
  if (name.size() <= room) {
    text += name;
  } else if (room > kGap.size()) {
    // The start says which server, the end which share.
    const std::size_t keep = room - kGap.size();
    const std::size_t head = (keep + 1) / 2;
    text += name.substr(0, head);
    text += kGap;
    text += name.substr(name.size() - (keep - head));
  }
  return text;
}

namespace {

// The entries of both drive answers: number, type and display text, then what `fill` adds.
template <typename Entry, typename Fill>
std::size_t QfmFillDrives(Entry* entries, std::size_t capacity, QfmPathRules* rules, Fill fill) {
  std::size_t count = 0;
  for (const QfmDriveReading& d : QfmReadDrives(rules)) {
    if (count == capacity) break;
    Entry& e = entries[count++];
    e = Entry{};
    e.drive = static_cast<std::uint16_t>(d.number);
    e.type = static_cast<std::uint16_t>(d.type);
    QfmFoldersPut(e.text, sizeof(e.text),
                  QfmDriveText(static_cast<char>('A' + d.number), QfmDriveName(d), sizeof(e.text)));
    fill(d, e);
  }
  return count;
}

}  // namespace

std::size_t QfmBuildDriveList(QfmDriveEntry* entries, std::size_t capacity, QfmPathRules* rules) {
  // The flag byte stays 0.
  return QfmFillDrives(entries, capacity, rules, [](const QfmDriveReading&, QfmDriveEntry&) {});
}

std::size_t QfmBuildDriveInfo(QfmDriveInfoEntry* entries, std::size_t capacity,
                              QfmPathRules* rules) {
  return QfmFillDrives(
      entries, capacity, rules, [](const QfmDriveReading& d, QfmDriveInfoEntry& e) {
        const std::string root = QfmDriveRoot(d.number);
        DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
        if (QfmDiskFreeSpace(root, &sectors, &bytesPerSector, &freeClusters, &totalClusters,
                             d.token) == ERROR_SUCCESS) {
          const std::uint64_t cluster = static_cast<std::uint64_t>(sectors) * bytesPerSector;
          const std::uint64_t total = cluster * totalClusters;
          const std::uint64_t free = cluster * freeClusters;
          e.totalBytes = QfmPairOf(total);
          e.freeBytes = QfmPairOf(free);
          e.usedBytes = QfmPairOf(total >= free ? total - free : 0);
        }
        char fsName[kQfmVolumeNameBytes] = {};
        if (QfmFileSystemName(root, fsName, d.token) == ERROR_SUCCESS) {
          QfmPutHostText(e.fileSystem, sizeof(e.fileSystem), fsName);
        }
        QfmFoldersPut(e.volume, sizeof(e.volume), QfmDriveLabel(d));
      });
}

std::string QfmKnownFolderPath(std::uint32_t folder, QfmToken token) {
  std::string path = QfmKnownFolder(folder, token);
  QtlLogPrintf("\nQFM dir %u='%s' ", folder, path.c_str());
  if (path.empty()) return {};
  const bool root = path == "\\" || (path.size() == 3 && path[1] == ':' && path[2] == '\\') ||
                    (path.size() == 2 && path[1] == ':');
  if (root) return {};
  if (path.back() == '\\') path.pop_back();
  // A wildcard would let the look-up find some other entry.
  if (QfmFoldersHasWildcard(path)) return {};
  QfmFoundEntry entry;
  QfmSearch* search = nullptr;
  const DWORD r = KXFindFirst(path, &entry, &search, 0, token);
  QfmFindClose(search, token);
  if (r != ERROR_SUCCESS || !(entry.attributes & kQfmAttrFolder)) {
    QtlLogPrintf("\nQFM dir '%s' - NOT FOUND", path.c_str());
    return {};
  }
  QtlLogPrintf("\nQFM dir exist '%s' ", path.c_str());
  return path;
}

void QfmBuildKnownFolders(char (*folders)[kQfmFolderSize], QfmToken token) {
  for (std::size_t i = 0; i < kQfmKnownFolderCount; ++i) std::memset(folders[i], 0, kQfmFolderSize);
  const std::string home = QfmKnownFolderPath(7, token);
  QtlLogPrintf("\nQFM HOME=    '%s' ", home.c_str());
  const std::string desktop = QfmKnownFolderPath(24, token);
  QtlLogPrintf("\nQFM Desktop= '%s' ", desktop.c_str());
  const std::string documents = QfmKnownFolderPath(8, token);
  QtlLogPrintf("\nQFM Document='%s' ", documents.c_str());
  const std::string downloads = QfmKnownFolderPath(35, token);
  QtlLogPrintf("\nQFM Download='%s' ", downloads.c_str());
  const std::string pictures = QfmKnownFolderPath(36, token);
  QtlLogPrintf("\nQFM Pictures='%s' ", pictures.c_str());

  if (!home.empty()) QfmPutHostText(folders[0], kQfmFolderSize, home);
  if (!desktop.empty() && desktop != home) QfmPutHostText(folders[1], kQfmFolderSize, desktop);
  if (!documents.empty() && documents != home) {
    QfmPutHostText(folders[2], kQfmFolderSize, documents);
  }
  if (!downloads.empty() && downloads != home && downloads != documents) {
    QfmPutHostText(folders[3], kQfmFolderSize, downloads);
  }
  if (!pictures.empty() && pictures != home && pictures != documents) {
    QfmPutHostText(folders[4], kQfmFolderSize, pictures);
  }
}

// ---- requests 22, 24, 25 -------------------------------------------------------------

namespace {

void QfmSendReply(WORD command, DWORD code, DWORD error, const QfmAnswerSink& sink) {
  QfmWireRecord record;
  QfmRecReply* answer = QfmRecordStart<QfmRecReply>(record, command);
  answer->code = code;
  answer->extendedCode = error;
  sink.Send(record, true);
}

}  // namespace

void QfmServeNewFolder(QfmTransferSession* session, QfmBrowseState* state,
                       const QfmReqNewFolder& request, const QfmAnswerSink& sink) {
  if (!(state->rights & kQfmRightWrite)) {
    QfmSendReply(kQfmCmdNewFolder, kQfmCodeNoWriteRight, 0, sink);
    return;
  }
  const std::string path = QfmRequestText(request.path, sizeof(request.path));
  const DWORD r = QfmCreateFolder(path, QfmBrowsePathToken(session->rules, path, 10));
  QfmSendReply(kQfmCmdNewFolder, r == ERROR_SUCCESS ? 0 : kQfmCodeSystemError, r, sink);
}

void QfmServeRename(QfmTransferSession* session, QfmBrowseState* state, const QfmReqRename& request,
                    const QfmAnswerSink& sink) {
  if (!(state->rights & kQfmRightWrite)) {
    QfmSendReply(kQfmCmdRename, kQfmCodeNoWriteRight, 0, sink);
    return;
  }
  const std::string from = QfmRequestText(request.oldPath, sizeof(request.oldPath));
  const std::string to = QfmRequestText(request.newPath, sizeof(request.newPath));
  // QfmFileMove never replaces: a taken name answers 183.
  const DWORD r = QfmFileMove(from, to, QfmBrowsePathToken(session->rules, from, 0));
  QfmSendReply(kQfmCmdRename, r == ERROR_SUCCESS ? 0 : kQfmCodeSystemError, r, sink);
}

void QfmServeFolderSize(QfmTransferSession* session, QfmBrowseState* state,
                        const QfmReqFolderSize& request, const QfmAnswerSink& sink) {
  QfmFolderSizeWalk& walk = state->sizeWalk;
  QfmWireRecord record;
  QfmAnsFolderSize* answer = QfmRecordStart<QfmAnsFolderSize>(record, kQfmCmdFolderSize);
  if (request.flag == 2) {
    answer->state = 2;
  } else {
    const std::string path = QfmRequestText(request.path, sizeof(request.path));
    // A request for another folder starts its own walk: going on with the old one would
    // answer for the wrong folder.
    if (walk.running && path != walk.request) QfmWalkClose(&walk);
    if (!walk.running) {
      QfmWalkStart(&walk, path, request.flag);
      walk.request = path;
    }
    bool done = false;
    // A walk asked for with flag 0 is answered once, when it is through: an answer in the
    // middle would read as the end.
    do {
      done = QfmWalkStep(&walk, session->rules, state->searchFlags);
    } while (!done && walk.flag == 0);
    if (done) {
      QfmWalkCountName(&walk, session->rules, state->searchFlags);
      answer->state = 0;
    } else {
      answer->state = 1;
    }
  }
  answer->files = walk.files;
  answer->bytes = QfmPairOf(walk.bytes);
  if (answer->state != 1) QfmWalkClose(&walk);
  sink.Send(record, true);
}

// ---- listing entries ------------------------------------------------------------------

std::size_t QfmEntryNames(const QfmFoundEntry& found, char* names, std::size_t size) {
  std::memset(names, 0, size);
  const std::size_t length = strnlen(found.longName, sizeof(found.longName));
  if (length == 0 || length + 1 > size) return 0;
  std::memcpy(names, found.longName, length);
  // A Windows Host sends a second name only where the system keeps one of its own.
  const std::size_t second = strnlen(found.shortName, sizeof(found.shortName));
  if (second == 0 || std::strcmp(found.shortName, found.longName) == 0 ||
      length + 1 + second + 1 > size) {
    return length;
  }
  std::memcpy(names + length + 1, found.shortName, second);
  return length + 1 + second;
}

bool QfmIsDocument(std::string_view path, QfmToken token) {
  std::string upper(path);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.find(".EXE") != std::string::npos || upper.find(".COM") != std::string::npos) {
    return false;
  }
  if (path.empty() || QfmFoldersHasWildcard(path)) return false;
  QfmFoundEntry entry;
  QfmSearch* search = nullptr;
  const DWORD r = KXFindFirst(path, &entry, &search, 0, token);
  QfmFindClose(search, token);
  return r == ERROR_SUCCESS;
}

// ---- the wait for a started program ---------------------------------------------------

void QfmProgramWait(std::unique_ptr<QfmProgramWaitRecord> record) {
  QfmProgramLauncher& launcher = QfmLauncher();
  DWORD exitCode = 0;
  const QfmWaitEnd end =
      launcher.Wait(&record->program, record->stop, record->milliseconds, &exitCode);
  // A program still running is let go: it runs on and is reaped when it ends.
  if (end != QfmWaitEnd::kEnded) launcher.Release(&record->program);
  DWORD result = kQfmProgramEnded;
  if (end == QfmWaitEnd::kTimedOut) result = kQfmProgramTimedOut;
  if (end == QfmWaitEnd::kFailed) {
    QtlLogPrintf("\nQFM program wait failed ");
    result = kQfmProgramWaitFailed;
  }
  if (record->notify) {
    record->notify(record->argument, result);
  } else if (end != QfmWaitEnd::kStopped && record->finish) {
    record->finish(record->argument, result);
  }
}

bool QfmProgramWaitStart(std::unique_ptr<QfmProgramWaitRecord> record) {
  try {
    std::thread([r = std::move(record)]() mutable { QfmProgramWait(std::move(r)); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
