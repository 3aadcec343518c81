#include "lib/qfm/qfm_execute.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_browse.h"
#include "lib/qfm/qfm_delete.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_process.h"
#include "lib/qfm/qfm_transfer.h"
#include "platform/sys/error.h"

// The per-file helpers of qfm_transfer.cpp this file needs.
void QfmExecCloseSource(QfmCopyState* copy);

QfmCopyState::QfmCopyState() = default;

QfmCopyState::~QfmCopyState() { QfmExecSessionEnd(this); }

// ---- output ----

void QfmExecToPeer(QfmCopyState* copy, std::uint16_t command, const void* data,
                   std::uint16_t length, bool flush) {
  if (!copy->ports.toPeer) return;
  copy->ports.toPeer(copy->ports.argument, command, data, length);
  if (flush) copy->ports.toPeer(copy->ports.argument, kQfmCmdFlush, nullptr, 0);
}

void QfmExecToUser(QfmCopyState* copy, std::uint16_t command, const void* data,
                   std::uint16_t length) {
  if (copy->ports.toUser) {
    copy->ports.toUser(copy->ports.argument, command, data, length);
    copy->ports.toUser(copy->ports.argument, kQfmCmdFlush, nullptr, 0);
  } else {
    QfmExecToPeer(copy, command, data, length, true);
  }
}

void QfmExecEnd(QfmCopyState* copy, std::uint16_t command, std::uint32_t code,
                std::uint32_t extended) {
  QfmRecEnd end;
  end.jobId = copy->transaction;
  end.code = code;
  end.extendedCode = extended;
  QfmExecToUser(copy, command, &end, sizeof(end));
}

void QfmExecReport(QfmCopyState* copy, std::uint32_t action, std::uint32_t code,
                   std::uint32_t extended, const std::string& text) {
  if (action == 5) return;  // block sent: not for the user
  // Progress goes to the user at most every 200 ms; other reports always.
  if (action == 6 && code == 0) {
    const std::uint64_t now = QfmExecNow(copy);
    if (!copy->progressDue && now - copy->lastProgress < 200) return;
    copy->progressDue = false;
    copy->lastProgress = now;
  }
  QfmWireRecord record;
  QfmRecReport* report = QfmRecordStart<QfmRecReport>(record, kQfmCmdReport);
  report->jobId = copy->transaction;
  report->action = action;
  report->code = code;
  report->extendedCode = extended;
  // A path names its side, as the log shows it: Guest:"C:\a" or Host:"C:\a".
  if (text.empty()) {
    report->text[0] = 0;
  } else {
    std::snprintf(report->text, sizeof(report->text), "%s:\"%s\"",
                  copy->guestSide ? "Guest" : "Host", text.c_str());
  }
  QfmExecToUser(copy, kQfmCmdReport, report, sizeof(*report));
}

void QfmExecLog(QfmCopyState* copy, const char* format, ...) {
  char line[1200];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  QtlLogText(line);
  if (copy->ports.log) copy->ports.log(copy->ports.argument, line);
}

std::uint64_t QfmExecNow(const QfmCopyState* copy) {
  return copy->ports.now ? copy->ports.now(copy->ports.argument) : 0;
}

std::uint32_t QfmCancelWindow(std::uint32_t roundTrip) {
  if (roundTrip == 0) return 45;
  return std::min<std::uint32_t>(30000 / roundTrip, 45);
}

std::uint32_t QfmExecActionCode(std::uint32_t result) {
  if (result == kQfmApplicationNotSupported) return kQfmCodeNotSupported;
  return result ? kQfmCodeSystemError : 0;
}

// ---- names ----

namespace {

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\:"); }

void SplitAtLast(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t cut = LastSeparator(path);
  if (cut == std::string::npos) {
    folder->clear();
    *name = path;
  } else {
    *folder = path.substr(0, cut + 1);
    *name = path.substr(cut + 1);
  }
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string Extension(const std::string& name, bool* has) {
  const std::size_t dot = name.find_last_of('.');
  *has = dot != std::string::npos;
  return *has ? name.substr(dot + 1) : std::string();
}

}  // namespace

std::string QfmExecTargetName(const std::string& destinationName, const std::string& sourceName) {
  if (destinationName.empty() || destinationName == "." || destinationName == sourceName ||
      destinationName == "*.*") {
    return sourceName;
  }
  const std::size_t dot = destinationName.find_last_of('.');
  std::string base = dot == std::string::npos ? destinationName : destinationName.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : destinationName.substr(dot + 1);
  const std::size_t sourceDot = sourceName.find_last_of('.');
  if (base == "*")
    base = sourceDot == std::string::npos ? sourceName : sourceName.substr(0, sourceDot);
  if (extension == "*")
    extension = sourceDot == std::string::npos ? "" : sourceName.substr(sourceDot + 1);
  return extension.empty() ? base : base + "." + extension;
}

bool QfmExecPatternTakes(const std::string& pattern, const std::string& name) {
  if (pattern.find('*') == std::string::npos) return true;
  bool patternHas = false;
  const std::string wanted = Extension(pattern, &patternHas);
  if (!patternHas || wanted.find('*') != std::string::npos) return true;
  bool nameHas = false;
  const std::string extension = Extension(name, &nameHas);
  return nameHas && SameNoCase(extension, wanted);
}

// ---- the copy's set-up and the rights check ----

namespace {

void CloseSearches(QfmCopyState* copy) {
  for (int level = copy->depth; level >= 0; --level) {
    if (level < QfmCopyState::kMaxDepth && copy->folders[level]) {
      QfmFindClose(copy->folders[level], copy->rights.token);
      copy->folders[level] = nullptr;
    }
  }
  if (copy->fileSearch) QfmFindClose(copy->fileSearch, copy->rights.token);
  copy->fileSearch = nullptr;
  copy->fileSearchOpened = false;
}

std::string Text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

void SetUpCopy(QfmCopyState* copy, const QfmRecCopy& request) {
  CloseSearches(copy);
  QfmExecCloseSource(copy);
  QfmExecTidyReceive(copy);
  copy->request = request;
  copy->request.source[kQfmNameSize - 1] = 0;
  copy->request.destination[kQfmNameSize - 1] = 0;
  // The request's paths are in the Host's code page, the walk's in UTF-8.
  std::string source = QfmNameFromHost(Text(request.source, kQfmNameSize));
  std::string expanded;
  if (QfmExpandPath(source, &expanded, copy->rights.token) == 0) source = expanded;
  SplitAtLast(source, &copy->sourceFolder, &copy->pattern);
  SplitAtLast(QfmNameFromHost(Text(request.destination, kQfmNameSize)), &copy->destinationFolder,
              &copy->destinationName);
  copy->stop = false;
  copy->depth = -1;
  std::fill(std::begin(copy->removeAtLevel), std::end(copy->removeAtLevel), false);
  copy->state = (request.flags & kQfmCopyPrepare) ? kQfmStatePrepare : kQfmStateWalk;
}

// The rights check of the Guest side; 0 when the copy may go on.
std::uint32_t CheckRights(QfmCopyState* copy, const QfmRecCopy& request) {
  const bool hostSends = request.flags & kQfmCopyHostSends;
  const QfmExecRights& r = copy->rights;
  const std::uint32_t sender = hostSends ? r.peerAccess : r.ownAccess;
  const std::uint32_t receiver = hostSends ? r.ownAccess : r.peerAccess;
  const std::uint32_t receiverExtended = hostSends ? r.ownExtended : r.peerExtended;
  const unsigned sendLocal = hostSends ? 0 : 1;
  const unsigned receiveLocal = 1 - sendLocal;
  if (copy->ports.rightsException && copy->ports.rightsException(copy->ports.argument, request)) {
    return 0;
  }
  if (!(sender & kQfmRightRead)) return kQfmCodeNoReadRight;
  if (!(receiver & kQfmRightWrite)) {
    QfmExecLog(copy,
               "QFM Copy/Clone/Move refused: No Write right: bSndLocal=%u bRcvLocal=%u "
               "RcvRight=%08X Ex=%08X",
               sendLocal, receiveLocal, receiver, receiverExtended);
    return kQfmCodeNoWriteRight;
  }
  if ((request.flags & (kQfmCopyMove | kQfmCopyClonePass)) && !(sender & kQfmRightWrite)) {
    QfmExecLog(copy,
               "QFM Clone/move refused: No Write right: bSndLocal=%u bRcvLocal=%u "
               "RcvRight=%08X Ex=%08X",
               sendLocal, receiveLocal, receiver, receiverExtended);
    return kQfmCodeNoWriteRight;
  }
  return 0;
}

void EndCopy(QfmCopyState* copy, std::uint32_t code, unsigned site) {
  if (code == kQfmCodeCancelled) {
    QfmExecLog(copy, "FCMD_CMD_COPY_END ERR_SCRIPT_CANCEL(%u)", site);
  } else if (code == kQfmCodeFileMissing) {
    QfmExecLog(copy, "FCMD_CMD_COPY_END ERR_SCRIPT_OPEN_FILE_NO_EXIST(%u)", site);
  } else if (code) {
    QfmExecLog(copy, "FCMD_CMD_COPY_END ERR_%u_(%u)", code, site);
  }
  copy->state = kQfmStateIdle;
  QfmExecEnd(copy, kQfmCmdCopyEnd, code, 0);
}

}  // namespace

// ---- the walk ----

bool QfmExecuteStateWalk(QfmCopyState* copy) {
  const QfmToken token = copy->rights.token;
  if (copy->stop) {
    CloseSearches(copy);
    copy->depth = -1;
    EndCopy(copy, kQfmCodeCancelled, 1);
    return false;
  }
  if (copy->depth == -1) {
    copy->subfolder.clear();
    copy->depth = 0;
    copy->filesTaken = 0;
    copy->state = kQfmStateEnumerate;
    return true;
  }
  const std::uint32_t flags = copy->request.flags;
  if (flags & kQfmCopySubfolders) {
    while (copy->depth >= 0) {
      QfmSearch*& search = copy->folders[copy->depth];
      QfmFoundEntry entry;
      DWORD r;
      if (!search) {
        r = KXFindFirst(copy->sourceFolder + copy->subfolder + "*.*", &entry, &search,
                        copy->rights.searchFlags, token);
        if (r != 0) search = nullptr;
      } else {
        r = KXFindNext(search, &entry, copy->rights.searchFlags, token);
      }
      while (r == 0) {
        const std::string name = entry.longName;
        if ((entry.attributes & kQfmAttrFolder) && name != "." && name != "..") break;
        r = KXFindNext(search, &entry, copy->rights.searchFlags, token);
      }
      // Folders deeper than the stack holds are left out.
      if (r == 0 && copy->depth + 1 < QfmCopyState::kMaxDepth) {
        copy->depth += 1;
        copy->folders[copy->depth] = nullptr;
        copy->removeAtLevel[copy->depth] = false;
        copy->subfolder += entry.longName;
        copy->subfolder += "\\";
        copy->filesTaken = 0;
        copy->state = kQfmStateEnumerate;
        return true;
      }
      if (r == 0) continue;  // too deep: look at the next one
      QfmFindClose(search, token);
      search = nullptr;
      // A move removes the emptied source folders; a clone pass those it emptied, never
      // its top folder.
      const bool clone = flags & kQfmCopyClonePass;
      if ((flags & kQfmCopyMove) ||
          (clone && copy->depth > 0 && copy->removeAtLevel[copy->depth])) {
        std::string folder = copy->sourceFolder + copy->subfolder;
        if (!folder.empty() && folder.back() == '\\') folder.pop_back();
        const DWORD removed = QfmRemoveFolder(folder, token);
        if (!clone) {
          QfmExecReport(copy, 10, removed ? kQfmCodeSystemError : 0, removed, folder);
        } else if (removed == 0) {
          QfmExecReport(copy, 10, 0, 0, folder);
        }
        if (removed == 0 && copy->depth > 0) copy->removeAtLevel[copy->depth - 1] = true;
      }
      if (copy->depth > 0) {
        std::string& sub = copy->subfolder;
        sub.pop_back();
        const std::size_t cut = sub.find_last_of('\\');
        sub.erase(cut == std::string::npos ? 0 : cut + 1);
      }
      copy->depth -= 1;
    }
  }
  copy->depth = -1;
  EndCopy(copy, 0, 2);
  return false;
}

bool QfmExecuteStateEnumerate(QfmCopyState* copy) {
  const QfmToken token = copy->rights.token;
  if (copy->stop) {
    if (copy->fileSearch) QfmFindClose(copy->fileSearch, token);
    copy->fileSearch = nullptr;
    copy->fileSearchOpened = false;
    copy->state = kQfmStateWalk;
    return true;
  }
  DWORD r;
  if (!copy->fileSearch && !copy->fileSearchOpened) {
    const std::string pattern = copy->sourceFolder + copy->subfolder + copy->pattern;
    r = KXFindFirst(pattern, &copy->found, &copy->fileSearch, copy->rights.searchFlags, token);
    QfmExecLog(copy, "KXFindFirst(%s) returned %lu", pattern.c_str(),
               static_cast<unsigned long>(r));
    if (r != 0) copy->fileSearch = nullptr;
    copy->fileSearchOpened = true;
  } else if (copy->fileSearch) {
    r = KXFindNext(copy->fileSearch, &copy->found, copy->rights.searchFlags, token);
  } else {
    r = ERROR_NO_MORE_FILES;
  }
  const bool opened = copy->fileSearch != nullptr;
  while (r == 0) {
    const std::string name = copy->found.longName;
    if (name != "." && name != ".." && !(copy->found.attributes & kQfmAttrFolder)) break;
    r = KXFindNext(copy->fileSearch, &copy->found, copy->rights.searchFlags, token);
  }
  if (r == 0) {
    if (!QfmExecPatternTakes(copy->pattern, copy->found.longName)) return true;
    QfmExecCloseSource(copy);  // nothing of the last file stays held
    copy->folderAnnounced = false;
    copy->filePath = copy->sourceFolder + copy->subfolder + copy->found.longName;
    copy->filesTaken += 1;
    copy->fileFlags = copy->request.flags;
    copy->readState = kQfmReadOpen;
    copy->state = kQfmStateSend;
    return true;
  }
  if (!opened && copy->pattern.find('*') == std::string::npos && copy->depth == 0) {
    copy->fileSearchOpened = false;
    copy->depth = -1;
    CloseSearches(copy);
    EndCopy(copy, kQfmCodeFileMissing, 3);
    return false;
  }
  if (copy->fileSearch) QfmFindClose(copy->fileSearch, token);
  copy->fileSearch = nullptr;
  copy->fileSearchOpened = false;
  if (copy->filesTaken == 0 && !(copy->request.flags & kQfmCopyClonePass) &&
      (copy->rights.peerAccess & kQfmRightEmptyFolders)) {
    QfmExecCloseSource(copy);
    copy->readState = kQfmReadEmptyFolder;
    copy->state = kQfmStateSend;
  } else {
    copy->state = kQfmStateWalk;
  }
  return true;
}

// ---- run program ----

namespace {

void RunAnswer(QfmCopyState* copy, std::uint32_t id, std::uint32_t code, std::uint32_t result) {
  QfmRecEnd end;
  end.jobId = id;
  end.code = code;
  end.extendedCode = result;
  QfmExecToUser(copy, kQfmCmdRunResult, &end, sizeof(end));
}

void RunProgram(QfmCopyState* copy, std::uint32_t id, std::uint32_t waitTime,
                const std::string& programText, const std::string& parameterText) {
  if (!(copy->rights.ownExtended & kQfmExRightRunPrograms)) {
    RunAnswer(copy, id, kQfmCodeNoWriteRight, 0);
    return;
  }
  std::string program = programText, parameters = parameterText, expanded;
  if (QfmExpandPath(program, &expanded, copy->rights.token) == 0) program = expanded;
  if (!parameters.empty() && QfmExpandPath(parameters, &expanded, copy->rights.token) == 0) {
    parameters = expanded;
  }
  std::vector<std::string> arguments{program};
  for (std::string& argument : QfmSplitParameters(parameters)) arguments.push_back(argument);

  if (!copy->program) copy->program = std::make_unique<QfmRunWait>();
  QfmRunWait* wait = copy->program.get();
  if (wait->waiter.joinable()) {
    wait->stop.Set();
    wait->waiter.join();
  }
  wait->stop.Reset();
  wait->running = true;
  QfmProgram started;
  QfmProgramLauncher& launcher = QfmLauncher();
  const DWORD r = launcher.Start(arguments, std::string(), &started);
  if (r != 0 || waitTime == 0) {
    if (r == 0) launcher.Release(&started);
    wait->running = false;
    RunAnswer(copy, id, r ? kQfmCodeSystemError : 0, r);
    return;
  }
  auto record = std::make_unique<QfmProgramWaitRecord>();
  record->program = started;
  record->stop = &wait->stop;
  record->milliseconds = waitTime == 1000 ? INFINITE : waitTime * 1000;
  wait->copy = copy;
  wait->id = id;
  record->argument = wait;
  // Ended (0), timed out (16) or not waited for (255); a stop has answered already. A
  // program still running when the wait ran out did not do what was asked in time: that
  // is "Program timeout", not success.
  record->finish = [](void* argument, DWORD result) {
    QfmRunWait* running = static_cast<QfmRunWait*>(argument);
    if (!running->running.exchange(false)) return;
    const std::uint32_t code = result == kQfmProgramWaitFailed ? kQfmCodeSystemError
                               : result == kQfmProgramTimedOut ? kQfmCodeProgramTimeout
                                                                : 0;
    RunAnswer(running->copy, running->id, code, result);
  };
  // The session joins this thread before it goes, so the wait never outlives it.
  wait->waiter = std::thread(
      [waitRecord = std::move(record)]() mutable { QfmProgramWait(std::move(waitRecord)); });
}

std::uint32_t PostAction(QfmCopyState* copy, std::uint32_t kind, const char* text) {
  if (!copy->ports.postAction) return kQfmApplicationNotSupported;
  return copy->ports.postAction(copy->ports.argument, kind, text);
}

void Forward(QfmCopyState* copy, const QfmWireRecord& record) {
  QfmExecToPeer(copy, record.command, record.payload, record.length, true);
}

// The user side as the browse answers' sink.
QfmAnswerSink UserSink(QfmCopyState* copy) {
  QfmAnswerSink sink;
  sink.argument = copy;
  sink.send = [](void* argument, WORD command, const void* data, WORD length, bool) {
    QfmExecToUser(static_cast<QfmCopyState*>(argument), command, data, length);
  };
  return sink;
}

// Whether the record carries at least the layout's bytes.
template <typename Layout>
const Layout* Payload(const QfmWireRecord& record) {
  if (record.length < sizeof(Layout)) return nullptr;
  return QfmRecordAs<Layout>(record);
}

// The record-specific work; false when the state machine shall not see the record.
bool DispatchRecord(QfmTransferSession* session, QfmCopyState* copy, const QfmWireRecord& record) {
  const bool guest = copy->guestSide;
  switch (record.command) {
    case kQfmCmdJobWord:
      if (const auto* word = Payload<QfmRecWord>(record)) copy->transaction = word->value;
      return false;
    case kQfmCmdCopy: {
      const auto* request = Payload<QfmRecCopy>(record);
      if (!request) return false;
      if (guest) {
        if (const std::uint32_t code = CheckRights(copy, *request)) {
          QfmExecLog(copy, "FCMD_CMD_COPY_END ERR_%u_(%u)", code, 0u);
          QfmExecEnd(copy, kQfmCmdCopyEnd, code, 0);
          return false;
        }
        if (request->flags & kQfmCopyHostSends) {
          QfmExecTidyReceive(copy);
          copy->request = *request;
          copy->guestReceives = true;
          std::string name;
          SplitAtLast(QfmNameFromHost(Text(request->destination, kQfmNameSize)),
                      &copy->guestDestination, &name);
          copy->guestBase = copy->guestDestination;
          std::string expanded;
          if (QfmExpandPath(copy->guestBase, &expanded, copy->rights.token) == 0) {
            copy->guestBase = expanded;
          }
          Forward(copy, record);
          return false;
        }
      }
      copy->guestReceives = false;
      SetUpCopy(copy, *request);
      return false;
    }
    case kQfmCmdDecision:
      if (guest && (copy->request.flags & kQfmCopyHostSends)) {
        Forward(copy, record);
        return false;
      }
      return true;
    case kQfmCmdRun:
    case kQfmCmdRunLong:
      if (guest) {
        Forward(copy, record);
      } else if (record.command == kQfmCmdRun) {
        if (const auto* run = Payload<QfmRecRun>(record)) {
          RunProgram(copy, run->jobId, run->word, Text(run->program, kQfmPathSize),
                     Text(run->parameters, kQfmPathSize));
        }
      } else if (const auto* run = Payload<QfmRecRunLong>(record)) {
        // The show word has no meaning for programs without windows here.
        RunProgram(copy, run->jobId, run->word3, Text(run->program, kQfmPathSize),
                   Text(run->parameters, kQfmPathSize));
      }
      return false;
    case kQfmCmdBrowse: {
      const auto* request = Payload<QfmRecPathRequest>(record);
      if (guest && !(request && request->word2 != 0)) {
        Forward(copy, record);
      } else if (copy->browse && request) {
        CMExecuteBrowse(session, copy->browse, *request, UserSink(copy));
      }
      return false;
    }
    case kQfmCmdCancelJob: {
      if (guest) {
        QfmRecTwoWords answer;
        answer.first = copy->transaction;
        answer.second = QfmCancelWindow(
            copy->ports.roundTrip ? copy->ports.roundTrip(copy->ports.argument) : 0);
        QfmExecToUser(copy, kQfmCmdCancelAnswer, &answer, sizeof(answer));
        if (copy->request.flags & kQfmCopyHostSends) {
          Forward(copy, record);
          return false;
        }
      }
      if (copy->state == kQfmStateIdle) {
        QfmRecWord answer;
        answer.value = copy->transaction;
        QfmExecToUser(copy, kQfmCmdWord50, &answer, sizeof(answer));
      }
      if (copy->state >= kQfmStatePrepare && copy->state <= kQfmStateSend) copy->stop = true;
      return true;
    }
    case kQfmCmdWord49:
      if (guest) {
        Forward(copy, record);
      } else {
        if (copy->program) {
          copy->program->running = false;
          copy->program->stop.Set();
        }
        RunAnswer(copy, copy->transaction, kQfmCodeCancelled, 0);
      }
      return false;
    case kQfmCmdDelete:
      if (guest) {
        Forward(copy, record);
      } else if (copy->scheduledDelete) {
        QfmDeleteScheduleRequest(session, copy->scheduledDelete, record.payload, record.length);
      } else {
        QfmExecEnd(copy, kQfmCmdDeleteEnd, kQfmCodeSystemError, ERROR_NOT_SUPPORTED);
      }
      return false;
    case kQfmCmdDeleteCancel:
      if (guest) {
        Forward(copy, record);
      } else if (copy->scheduledDelete) {
        QfmDeleteScheduleCancel(session, copy->scheduledDelete);
      } else {
        QfmExecEnd(copy, kQfmCmdDeleteEnd, kQfmCodeCancelled, 0);
      }
      return false;
    case kQfmCmdPower54:
    case kQfmCmdPower56:
    case kQfmCmdPower58:
    case kQfmCmdPower60: {
      if (guest) {
        Forward(copy, record);
        return false;
      }
      const std::uint32_t kind = kQfmActionLogOff + (record.command - kQfmCmdPower54) / 2;
      const std::uint32_t result = PostAction(copy, kind, "");
      QfmExecEnd(copy, static_cast<std::uint16_t>(record.command + 1), QfmExecActionCode(result),
                 result);
      return false;
    }
    case kQfmCmdUserCommand: {
      if (guest) {
        Forward(copy, record);
        return false;
      }
      const auto* command = Payload<QfmRecTwoWordsPath>(record);
      const std::string text = command ? Text(command->text, kQfmPathSize) : std::string();
      QfmExecLog(copy, "QFM User command : %s", text.c_str());
      const std::uint32_t result = PostAction(copy, kQfmActionUserCommand, text.c_str());
      QfmExecEnd(copy, kQfmCmdUserCommandEnd, result ? kQfmCodeSystemError : 0, result);
      return false;
    }
    case kQfmCmdFileHeader:
    case kQfmCmdCreateFolder:
      QfmExecTidyReceive(copy);
      copy->state = kQfmStateReceive;
      return true;
    default:
      return record.command >= kQfmCmdFileDescription &&
             record.command <= kQfmCmdExtendedHeaderAnswer;
  }
}

bool Step(QfmCopyState* copy, const QfmWireRecord* record) {
  switch (copy->state) {
    case kQfmStatePrepare: copy->state = kQfmStateWalk; return true;
    case kQfmStateWalk: return QfmExecuteStateWalk(copy);
    case kQfmStateEnumerate: return QfmExecuteStateEnumerate(copy);
    case kQfmStateSend: return CMExecuteStateRead(copy, record);
    case kQfmStateReceive: return CMExecuteStateWrite(copy, record);
    default: return false;
  }
}

}  // namespace

void QfmExecDispatch(QfmTransferSession* session, QfmCopyState* copy, const QfmWireRecord* record) {
  const DWORD mode = QfmErrorModeBegin(copy->rights.token);
  bool stepWithRecord = true;
  if (record) stepWithRecord = DispatchRecord(session, copy, *record);
  // A scheduled delete that has ended is reported from the session's own steps.
  if (!record && copy->scheduledDelete) QfmDeleteScheduleReport(session, copy->scheduledDelete);
  const QfmWireRecord* seen = stepWithRecord ? record : nullptr;
  // The record is seen by the first step only.
  while (Step(copy, seen)) seen = nullptr;
  QfmErrorModeEnd(mode, copy->rights.token);
}

bool QfmExecIsForUser(WORD command) {
  switch (command) {
    case kQfmCmdReport:
    case kQfmCmdCopyEnd:
    case kQfmCmdConfirm:
    case kQfmCmdRunResult:
    case kQfmCmdCancelAnswer:
    case kQfmCmdWord50:
    case kQfmCmdDeleteEnd:
    case kQfmCmdPower54Answer:
    case kQfmCmdPower56Answer:
    case kQfmCmdPower58Answer:
    case kQfmCmdPower60Answer:
    case kQfmCmdFileDescription:
    case kQfmCmdUserCommandEnd:
      return true;
    default:
      return false;
  }
}
