#include "lib/qfm/qfm_browse.h"

#include <cstring>
#include <iterator>
#include <string>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_session.h"
#include "platform/sys/error.h"

namespace {

constexpr DWORD kQfmErrorNotLoggedOn = 1245;

bool QfmBrowseIsSeparator(char c) { return c == '\\' || c == '/'; }

// A name into a fixed field whole, or the field stays empty: a cut name names another file.
template <std::size_t N>
void QfmBrowseCopyName(char (&field)[N], const char* name) {
  const std::size_t length = strnlen(name, N);
  std::memset(field, 0, N);
  if (length < N) std::memcpy(field, name, length);
}

std::string QfmBrowseWithSeparator(std::string path) {
  if (!path.empty() && !QfmBrowseIsSeparator(path.back())) path += '\\';
  return path;
}

// A name in the browse folder.
std::string QfmBrowseInFolder(const QfmBrowseState& state, const std::string& name) {
  return QfmBrowseWithSeparator(state.browseFolder) + name;
}

// Whether any part of the path is "..": such a path cannot be judged by where it starts.
bool QfmBrowseClimbs(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void QfmBrowseNoReadRight(DWORD request) {
  QtlLogPrintf("\nQFM ERR_SCRIPT_NO_RIGHTS_READ(%i) ", static_cast<int>(request));
}

// The answer of one listing entry; false when its name cannot go to the Host.
bool QfmBuildListingEntry(WORD command, const QfmFoundEntry& found, QfmWireRecord* record) {
  record->command = command;
  std::memset(record->payload, 0, sizeof(QfmAnsFileEntry));
  std::size_t length = 0;
  if (command == kQfmCmdFolders) {
    QfmAnsFolderEntry* a = new (record->payload) QfmAnsFolderEntry{};
    length = QfmEntryNames(found, a->names, sizeof(a->names));
    if (length == 0) return false;
    a->written = found.lastWrite;
    a->attributes = found.attributes;
    length += offsetof(QfmAnsFolderEntry, names);
  } else {
    QfmAnsFileEntry* a = new (record->payload) QfmAnsFileEntry{};
    length = QfmEntryNames(found, a->names, sizeof(a->names));
    if (length == 0) return false;
    a->written = found.lastWrite;
    a->attributes = found.attributes;
    a->size = QfmPair{found.sizeLow, found.sizeHigh};
    length += offsetof(QfmAnsFileEntry, names);
  }
  // The names' last zero goes too.
  record->length = static_cast<WORD>(length + 1);
  return true;
}

bool QfmListingWants(WORD command, const QfmFoundEntry& found) {
  const bool folder = (found.attributes & kQfmAttrFolder) != 0;
  if (command == kQfmCmdFiles) return !folder;
  return folder && std::strcmp(found.longName, ".") != 0;
}

bool QfmServeListing(QfmTransferSession* session, QfmBrowseState* state, WORD command,
                     const QfmReqPath& request, const QfmAnswerSink& sink) {
  // Requests 18 and 19 carry at most 260 bytes of path.
  const std::string path = QfmRequestText(request.path, kQfmFolderSize);
  bool have = false;
  if (state->listing && state->listingCommand == command && state->listingPath == path) {
    have = KXFindNext(state->listing, &state->found, state->searchFlags, state->listingToken) ==
           ERROR_SUCCESS;
  } else {
    // One listing at a time: a new request ends the one before it.
    QfmFindClose(state->listing, state->listingToken);
    state->listing = nullptr;
    const QfmBrowseHooks& hooks = QfmBrowseHooksInUse();
    if (command == kQfmCmdFolders) {
      state->browseFolder = path;
      const std::string line = "&Browse : " + path;
      if (hooks.action) hooks.action(session, line.c_str());
      if (hooks.browseEvent) hooks.browseEvent(session, path.c_str());
    }
    state->listingCommand = command;
    state->listingPath = path;
    state->listingToken = QfmBrowsePathToken(session->rules, path, 0);
    state->found = QfmFoundEntry{};
    state->listingFirstResult =
        KXFindFirst(QfmBrowseWithSeparator(path) + "*.*", &state->found, &state->listing,
                    state->searchFlags, state->listingToken);
    have = state->listingFirstResult == ERROR_SUCCESS;
  }
  while (have) {
    QfmFoundEntry host;
    if (QfmListingWants(command, state->found)) {
      QfmWireRecord record;
      if (QfmFoundEntryToHost(state->found, &host) &&
          QfmBuildListingEntry(command, host, &record)) {
        sink.Send(record, false);
        return true;
      }
      ++state->namesSkipped;
    }
    have = KXFindNext(state->listing, &state->found, state->searchFlags, state->listingToken) ==
           ERROR_SUCCESS;
  }
  QfmFindClose(state->listing, state->listingToken);
  state->listing = nullptr;
  state->listingCommand = 0;
  state->listingPath.clear();
  const DWORD first = state->listingFirstResult;
  if (first == ERROR_SUCCESS || first == ERROR_NO_MORE_FILES || first == ERROR_FILE_NOT_FOUND) {
    sink.Send(command, nullptr, 0, true);
  } else {
    DWORD code = kQfmCodeSystemError;
    if (first == kQfmErrorNotLoggedOn) {
      code = kQfmCodeNoReadRight;
      QfmBrowseNoReadRight(command);
    }
    QfmSendStatus(sink, code, first, command, true);
  }
  return false;
}

// The entry's names are in the Host's code page already.
void QfmFillBrowseEntry(const QfmFoundEntry& found, const std::string& folder,
                        QfmRecBrowseEntry* entry) {
  entry->created = found.creation;
  entry->accessed = found.lastAccess;
  entry->written = found.lastWrite;
  entry->attributes = found.attributes;
  entry->size = QfmPair{found.sizeLow, found.sizeHigh};
  QfmPutHostText(entry->folder, sizeof(entry->folder), folder);
  QfmBrowseCopyName(entry->name, found.longName);
  QfmBrowseCopyName(entry->shortName, found.shortName);
}

// The next entry of the scripts' enumeration whose names can go to the Host, in the Host's
// code page.
DWORD QfmBrowseNextSendable(QfmBrowseState* state, QfmFoundEntry* found, DWORD result) {
  QfmFoundEntry host;
  while (result == ERROR_SUCCESS && !QfmFoundEntryToHost(*found, &host)) {
    ++state->namesSkipped;
    result = KXFindNext(state->scriptSearch, found, state->searchFlags, state->scriptToken);
  }
  if (result == ERROR_SUCCESS) *found = host;
  return result;
}

}  // namespace

bool QfmServeFolders(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                     const QfmAnswerSink& sink) {
  return QfmServeListing(session, state, kQfmCmdFolders, request, sink);
}

bool QfmServeFiles(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                   const QfmAnswerSink& sink) {
  return QfmServeListing(session, state, kQfmCmdFiles, request, sink);
}

void QfmServeIcon(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                  const QfmAnswerSink& sink, QfmWireRecord* area) {
  (void)session;
  const std::string file =
      QfmBrowseInFolder(*state, QfmRequestText(request.path, sizeof(request.path)));
  // Files here carry no icon resources; the peer's pane takes its own icon for the type.
  const DWORD error = ERROR_NOT_SUPPORTED;
  QtlLogPrintf("\n>FCMD_ICON_ err=%d(0x%08X) No %s for \"%s\"", static_cast<int>(error),
               static_cast<unsigned>(error), "Trans", file.c_str());
  QfmWireRecord own;
  QfmWireRecord& record = area ? *area : own;
  record.command = kQfmCmdIcons;
  record.length = 2;
  record.payload[0] = 0;
  record.payload[1] = 0;
  if (!area) sink.Send(record, true);
}

void QfmServeFileInfo(QfmTransferSession* session, QfmBrowseState* state,
                      const QfmReqFileInfo& request, const QfmAnswerSink& sink) {
  std::string name = QfmRequestText(request.path, sizeof(request.path));
  constexpr std::string_view kDir = "<DIR>";
  if (name.size() >= kDir.size() + 1 && name.ends_with(kDir)) name.erase(name.size() - 6);
  const std::string path = QfmBrowseInFolder(*state, name);
  const QfmToken token = QfmBrowsePathToken(session->rules, path, 0);
  QfmWireRecord record;
  QfmAnsFileInfo* answer = QfmRecordStart<QfmAnsFileInfo>(record, kQfmCmdFileInfo);
  if (request.flag != 255) {
    if (state->rights & kQfmRightWrite) {
      const DWORD r = QfmSetAttributes(path, request.flag, token);
      if (r != ERROR_SUCCESS) QtlLogPrintf("\nQFM set attributes '%s' err=%u ", path.c_str(), r);
    }
    answer->attributes = 255;
  } else if (!name.empty() && name.find_first_of("*?") == std::string::npos) {
    // A wildcard would answer for some other file.
    QfmFoundEntry found;
    QfmSearch* search = nullptr;
    const DWORD r = KXFindFirst(path, &found, &search, state->searchFlags, token);
    QfmFindClose(search, token);
    const std::size_t cut = path.find_last_of("\\/");
    QfmFoundEntry host;
    if (r == ERROR_SUCCESS && QfmFoundEntryToHost(found, &host) &&
        QfmPutHostText(answer->folder, sizeof(answer->folder), path.substr(0, cut + 1))) {
      QfmBrowseCopyName(answer->name, host.longName);
      QfmBrowseCopyName(answer->shortName, host.shortName);
      answer->size = QfmPair{found.sizeLow, found.sizeHigh};
      answer->attributes = static_cast<std::uint8_t>(found.attributes & ~kQfmAttrFolder);
      answer->written = found.lastWrite;
      answer->created = found.creation;
      answer->accessed = found.lastAccess;
    } else {
      *answer = QfmAnsFileInfo{};
    }
  }
  sink.Send(record, true);
}

void QfmServeEcho(const QfmRecEpoch& request, const QfmAnswerSink& sink) {
  QfmWireRecord record;
  QfmRecordStart<QfmRecEpoch>(record, kQfmCmdEpoch)->epoch = request.epoch;
  sink.Send(record, true);
}

namespace {

void QfmSendDrivesAndFolders(QfmTransferSession* session, const QfmAnswerSink& sink) {
  QfmWireRecord record;
  QfmAnsDrivesAndFolders* answer =
      QfmRecordStart<QfmAnsDrivesAndFolders>(record, kQfmCmdDrivesAndFolders);
  QfmBuildKnownFolders(answer->folders, session->rules.firstToken);
  const std::size_t count =
      QfmBuildDriveList(answer->entries, std::size(answer->entries), &session->rules);
  answer->count = static_cast<std::uint16_t>(count);
  record.length = QfmDrivesAndFoldersSize(count);
  sink.Send(record, true);
}

}  // namespace

void QfmServeDrives(QfmTransferSession* session, QfmBrowseState* state, const QfmAnswerSink& sink) {
  if (state->peerCapabilities & kQfmPeerKnownFolders) {
    QfmSendDrivesAndFolders(session, sink);
  } else {
    QfmWireRecord record;
    QfmDriveList* answer = QfmRecordStart<QfmDriveList>(record, kQfmCmdDriveList);
    const std::size_t count =
        QfmBuildDriveList(answer->entries, std::size(answer->entries), &session->rules);
    answer->count = static_cast<std::uint16_t>(count);
    record.length = QfmDriveListSize(count);
    sink.Send(record, true);
  }
  QfmShareLogonValue(session, state);
}

void QfmServeDrivesAndFolders(QfmTransferSession* session, QfmBrowseState* state,
                              const QfmAnswerSink& sink) {
  QfmSendDrivesAndFolders(session, sink);
  QfmShareLogonValue(session, state);
}

void QfmServeDriveInfo(QfmTransferSession* session, QfmBrowseState* state,
                       const QfmAnswerSink& sink) {
  QfmWireRecord record;
  QfmAnsDriveInfo* answer = QfmRecordStart<QfmAnsDriveInfo>(record, kQfmCmdDriveInfo);
  const std::size_t count =
      QfmBuildDriveInfo(answer->entries, std::size(answer->entries), &session->rules);
  answer->count = static_cast<std::uint16_t>(count);
  record.length = QfmDriveInfoSize(count);
  sink.Send(record, true);
  QfmShareLogonValue(session, state);
}

void QfmSendStatus(const QfmAnswerSink& sink, DWORD code, DWORD error, DWORD request, bool flush) {
  QfmWireRecord record;
  QfmRecStatus* status = QfmRecordStart<QfmRecStatus>(record, kQfmCmdStatus);
  status->code = code;
  status->extendedCode = error;
  status->command = request;
  status->jobId = 0;
  sink.Send(record, flush);
}

void QfmStatusToPeer(const QfmAnswerSink& sink, DWORD a, DWORD b, DWORD c, DWORD d) {
  QfmWireRecord record;
  QfmRecStatus* status = QfmRecordStart<QfmRecStatus>(record, kQfmCmdStatus);
  status->code = a;
  status->extendedCode = b;
  status->command = c;
  status->jobId = d;
  sink.Send(record, true);
}

int QfmFindTransfer(QfmTransferSession* const* slots, DWORD id) {
  for (int i = 0; i < kQfmExecSlots; ++i) {
    if (slots[i] && slots[i]->jobId == id) return i;
  }
  return -1;
}

void QfmShareLogonValue(QfmTransferSession* session, QfmBrowseState* state) {
  const QfmBrowseHooks& hooks = QfmBrowseHooksInUse();
  if (state->logonValue < 0 && hooks.shareLogonValue)
    hooks.shareLogonValue(session, state->logonValue);
}

void CMExecuteBrowse(QfmTransferSession* session, QfmBrowseState* state,
                     const QfmRecPathRequest& request, const QfmAnswerSink& sink) {
  const std::string path = QfmRequestText(request.path, sizeof(request.path));
  const QfmBrowseHooks& hooks = QfmBrowseHooksInUse();
  QfmWireRecord record;
  record.command = kQfmCmdBrowseAnswer;
  std::memset(record.payload, 0, sizeof(QfmRecBrowseEntry));
  std::uint32_t* words = reinterpret_cast<std::uint32_t*>(record.payload);
  words[0] = request.word1;
  record.length = 16;

  // The file-box rules judge a path by where it starts, so a path that climbs with ".."
  // is left to the read right alone.
  const bool climbs = QfmBrowseClimbs(path);
  const bool allowed = (state->rights & kQfmRightRead) ||
                       (!climbs && hooks.fileBoxRule && hooks.fileBoxRule(path)) ||
                       (!climbs && (state->extendedRights & 0x1) && hooks.fileBoxAllows &&
                        hooks.fileBoxAllows(session, path));
  if (!allowed) {
    QfmBrowseNoReadRight(kQfmCmdBrowse);
    words[2] = kQfmCodeNoReadRight;
    sink.Send(record, true);
    return;
  }

  const DWORD mode = request.word3;
  const DWORD previousMode = QfmErrorModeBegin(session->rules.firstToken);
  DWORD result = ERROR_SUCCESS;
  QfmFoundEntry found;
  bool entry = false;
  switch (mode) {
    case kQfmBrowseFirst: {
      QfmFindClose(state->scriptSearch, state->scriptToken);
      state->scriptSearch = nullptr;
      state->scriptToken = QfmBrowsePathToken(session->rules, path, 14);
      const std::size_t cut = path.find_last_of("\\/");
      state->scriptFolder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
      result =
          KXFindFirst(path, &found, &state->scriptSearch, state->searchFlags, state->scriptToken);
      result = QfmBrowseNextSendable(state, &found, result);
      entry = result == ERROR_SUCCESS;
      break;
    }
    case kQfmBrowseNext:
      if (!state->scriptSearch) {
        result = ERROR_INVALID_HANDLE;
        break;
      }
      result = KXFindNext(state->scriptSearch, &found, state->searchFlags, state->scriptToken);
      result = QfmBrowseNextSendable(state, &found, result);
      entry = result == ERROR_SUCCESS;
      break;
    case kQfmBrowseEnd:
      QfmFindClose(state->scriptSearch, state->scriptToken);
      state->scriptSearch = nullptr;
      break;
    case kQfmBrowseDrives: {
      QfmRecBrowseList* list = new (record.payload) QfmRecBrowseList{};
      list->words[0] = request.word1;
      const std::size_t count =
          QfmBuildDriveList(list->drives.entries, std::size(list->drives.entries), &session->rules);
      list->drives.count = static_cast<std::uint16_t>(count);
      record.length = QfmBrowseListSize(count);
      break;
    }
    default: result = ERROR_INVALID_PARAMETER; break;
  }
  QfmErrorModeEnd(previousMode, session->rules.firstToken);

  if (entry) {
    QfmRecBrowseEntry* answer = new (record.payload) QfmRecBrowseEntry{};
    answer->words[0] = request.word1;
    QfmFillBrowseEntry(found, state->scriptFolder, answer);
    record.length = sizeof(QfmRecBrowseEntry);
  }
  words = reinterpret_cast<std::uint32_t*>(record.payload);
  words[1] = 0;
  words[2] = result == ERROR_SUCCESS ? 0 : kQfmCodeSystemError;
  words[3] = result;
  sink.Send(record, true);
  if (mode == kQfmBrowseDrives) QfmShareLogonValue(session, state);
}

QfmBrowseServed QfmServeBrowseRecord(QfmTransferSession* session, QfmBrowseState* state,
                                     const QfmWireRecord& request, const QfmAnswerSink& sink) {
  switch (request.command) {
    case kQfmCmdEpoch:
    case kQfmCmdDriveList:
    case kQfmCmdFolders:
    case kQfmCmdFiles:
    case kQfmCmdIcons:
    case kQfmCmdFileInfo:
    case kQfmCmdNewFolder:
    case kQfmCmdRename:
    case kQfmCmdFolderSize:
    case kQfmCmdDriveInfo:
    case kQfmCmdDrivesAndFolders:
    case kQfmCmdBrowse: break;
    default: return QfmBrowseServed::kNotBrowse;
  }
  const QfmToken token = session->rules.firstToken;
  const DWORD previousMode = QfmErrorModeBegin(token);
  bool stands = false;
  switch (request.command) {
    case kQfmCmdEpoch: QfmServeEcho(*QfmRecordAs<QfmRecEpoch>(request), sink); break;
    case kQfmCmdDriveList: QfmServeDrives(session, state, sink); break;
    case kQfmCmdFolders:
      stands = QfmServeFolders(session, state, *QfmRecordAs<QfmReqPath>(request), sink);
      break;
    case kQfmCmdFiles:
      stands = QfmServeFiles(session, state, *QfmRecordAs<QfmReqPath>(request), sink);
      break;
    case kQfmCmdIcons: QfmServeIcon(session, state, *QfmRecordAs<QfmReqPath>(request), sink); break;
    case kQfmCmdFileInfo:
      QfmServeFileInfo(session, state, *QfmRecordAs<QfmReqFileInfo>(request), sink);
      break;
    case kQfmCmdNewFolder:
      QfmServeNewFolder(session, state, *QfmRecordAs<QfmReqNewFolder>(request), sink);
      break;
    case kQfmCmdRename:
      QfmServeRename(session, state, *QfmRecordAs<QfmReqRename>(request), sink);
      break;
    case kQfmCmdFolderSize:
      QfmServeFolderSize(session, state, *QfmRecordAs<QfmReqFolderSize>(request), sink);
      break;
    case kQfmCmdDriveInfo: QfmServeDriveInfo(session, state, sink); break;
    case kQfmCmdDrivesAndFolders: QfmServeDrivesAndFolders(session, state, sink); break;
    case kQfmCmdBrowse:
      CMExecuteBrowse(session, state, *QfmRecordAs<QfmRecPathRequest>(request), sink);
      break;
  }
  QfmErrorModeEnd(previousMode, token);
  return stands ? QfmBrowseServed::kStands : QfmBrowseServed::kAnswered;
}
