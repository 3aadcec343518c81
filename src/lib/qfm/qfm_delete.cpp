// Deleting files and folder trees: the interactive delete, the worker of the scheduled
// delete and the walk they share.

#include "lib/qfm/qfm_delete.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/qfm_text.h"
#include "platform/sys/error.h"

namespace {

constexpr std::uint32_t kQfmDeleteWorkerStack = 8192;
constexpr auto kQfmDeleteCancelPoll = std::chrono::milliseconds(100);

bool QfmDeleteIsSeparator(char c) { return c == '\\' || c == '/'; }

bool QfmDeleteIsDots(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

std::uint32_t QfmDeleteWord(const BYTE* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A path of a record: at most `size` - 1 bytes of `available`, cut at its first zero,
// from the Host's code page.
std::string QfmDeleteText(const BYTE* at, std::size_t available, std::size_t size) {
  return QfmRequestText(reinterpret_cast<const char*>(at),
                        available < size - 1 ? available : size - 1);
}

DWORD QfmDeleteTransaction(const QfmTransferSession* session) {
  return session ? session->jobId : 0;
}

QfmToken QfmDeleteToken(const QfmDeletePort& port, std::string_view path) {
  return port.pathToken ? port.pathToken(port.argument, path) : port.defaultToken;
}

// An answer goes out with its flush, so that its batch leaves at once.
void QfmDeleteSend(const QfmDeletePort& port, const QfmWireRecord& record) {
  port.sink.Send(record, true);
}

void QfmDeleteAnswer(const QfmDeletePort& port, DWORD kind, DWORD code, DWORD extendedCode,
                     std::string_view path) {
  QfmWireRecord record;
  QfmAnsDelete* answer = QfmRecordStart<QfmAnsDelete>(record, kQfmCmdInteractiveDelete);
  answer->kind = kind;
  answer->code = code;
  answer->extendedCode = extendedCode;
  QfmPutHostText(answer->path, sizeof answer->path, path);
  QfmDeleteSend(port, record);
}

// Record 27: the question with the file's details.
void QfmDeleteAskWithDetails(const QfmDeletePort& port, DWORD code, DWORD extendedCode,
                             std::string_view path, const QfmFoundEntry& entry) {
  QfmWireRecord record;
  QfmAnsDeleteQuestion* q = QfmRecordStart<QfmAnsDeleteQuestion>(record, kQfmCmdDeleteQuestion);
  q->kind = kQfmDeleteQuestion;
  q->code = code;
  q->extendedCode = extendedCode;
  q->created = entry.creation;
  q->accessed = entry.lastAccess;
  q->written = entry.lastWrite;
  q->attributes = entry.attributes;
  q->size.low = entry.sizeLow;
  q->size.high = entry.sizeHigh;
  QfmPutHostText(q->path, sizeof q->path, path);
  QfmDeleteSend(port, record);
}

void QfmDeleteAction(const QfmDeletePort& port, const char* format, const std::string& path) {
  char text[kQfmDeletePathBytes + 32];
  std::snprintf(text, sizeof text, format, "Deleted", path.c_str());
  QtlLogText(text);
  if (port.postAction) port.postAction(port.argument, text);
}

// A listing that failed for another reason than finding nothing leaves what it would have
// shown in place.
bool QfmDeleteFoundNothing(DWORD result) {
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ||
         result == ERROR_PATH_NOT_FOUND || result == ERROR_NO_MORE_FILES;
}

// Where a path's folder part ends: after its last "\", "/" or ":".
std::size_t QfmDeleteFolderEnd(std::string_view path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (QfmDeleteIsSeparator(path[i]) || path[i] == ':') cut = i + 1;
  }
  return cut;
}

// Splits the request's path into the folder part (with its separator) and the pattern.
void QfmDeleteSplit(QfmDeleteJob* job) {
  const std::size_t cut = QfmDeleteFolderEnd(job->path);
  job->folder = job->path.substr(0, cut);
  job->pattern = job->path.substr(cut);
  if (job->folder.size() >= kQfmDeletePathBytes) job->folder.resize(kQfmDeletePathBytes - 1);
  if (job->pattern.size() >= kQfmDeletePathBytes) job->pattern.resize(kQfmDeletePathBytes - 1);
}

// True when a part on the way to the folder is there but is no folder: a link, which the
// file-system layer would follow on the way.
bool QfmDeletePassesLink(const QfmDeletePort& port, std::string_view folder) {
  for (std::size_t i = 1; i < folder.size(); ++i) {
    if (!QfmDeleteIsSeparator(folder[i])) continue;
    const std::string_view part = folder.substr(0, i);
    if (part.back() == ':' || QfmDeleteIsSeparator(part.back())) continue;
    std::uint8_t attributes = 0;
    if (QfmGetAttributes(part, &attributes, QfmDeleteToken(port, part)) != ERROR_SUCCESS) {
      return false;  // not there: the walk finds nothing below it either
    }
    if (!(attributes & kQfmAttrFolder)) return true;
  }
  return false;
}

// The write right, or a path the session opens without it (the file box, the inventory
// files). Such a path must lead where the session's test looked: not through a link.
bool QfmDeleteAllowed(const QfmDeletePort& port, std::string_view path) {
  if (port.accessRights & kQfmRightWrite) return true;
  if (!port.pathOpen || !port.pathOpen(port.argument, path)) return false;
  if (QfmDeletePassesLink(port, path.substr(0, QfmDeleteFolderEnd(path)))) {
    QtlLogPrintf("QFM delete: %s passes a link", std::string(path).c_str());
    return false;
  }
  return true;
}

void QfmDeleteCloseFiles(QfmDeleteJob* job) {
  if (job->fileSearch) QfmFindClose(job->fileSearch, job->fileToken);
  job->fileSearch = nullptr;
  job->fileToken = 0;
}

void QfmDeleteCloseFolders(QfmDeleteJob* job) {
  for (int i = 0; i < kQfmDeleteLevels; ++i) {
    if (job->folders[i]) QfmFindClose(job->folders[i], job->folderTokens[i]);
    job->folders[i] = nullptr;
    job->folderTokens[i] = 0;
  }
}

// The folder part without its last component ("C:\a\b\" -> "C:\a\").
void QfmDeleteFolderUp(std::string* folder) {
  if (!folder->empty() && QfmDeleteIsSeparator(folder->back())) folder->pop_back();
  std::size_t keep = 0;
  for (std::size_t i = 0; i < folder->size(); ++i) {
    if (QfmDeleteIsSeparator((*folder)[i]) || (*folder)[i] == ':') keep = i + 1;
  }
  folder->resize(keep);
}

}  // namespace

// ---- the job record ----------------------------------------------------------------------

QfmDeleteJob::~QfmDeleteJob() {
  QfmDeleteCloseFiles(this);
  QfmDeleteCloseFolders(this);
}

void QfmDeleteJobReset(QfmDeleteJob* job) {
  QfmDeleteCloseFiles(job);
  QfmDeleteCloseFolders(job);
  job->entry = QfmFoundEntry{};
  job->folderEntry = QfmFoundEntry{};
  job->flags = 0;
  job->path.clear();
  job->walkState = kQfmDeleteWaiting;
  job->somethingStayed = false;
  job->depth = 0;
  job->pattern.clear();
  job->folder.clear();
  job->work.clear();
  job->work2.clear();
}

// ---- the walk ------------------------------------------------------------------------------

void QfmDeleteFile(QfmTransferSession* /*session*/, const QfmDeletePort& port,
                   std::string_view path, DWORD* code, DWORD* extendedCode) {
  *code = 0;
  *extendedCode = 0;
  const QfmToken token = QfmDeleteToken(port, path);
  // A read-only file cannot be deleted; a failure here shows in the delete itself.
  QfmSetAttributes(path, 0, token);
  const DWORD r = QfmFileDelete(path, token);
  if (r != ERROR_SUCCESS) {
    QtlLogPrintf("QFM delete: %s failed err=%lu", std::string(path).c_str(),
                 static_cast<unsigned long>(r));
    *code = kQfmCodeSystemError;
    *extendedCode = r;
    return;
  }
  QfmDeleteAction(port, "%s : %s", std::string(path));
}

void QfmDeleteCheckFile(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job,
                        DWORD* code, DWORD* extendedCode) {
  *code = 0;
  *extendedCode = 0;
  const BYTE attributes = job->entry.attributes;
  bool question = true;
  if (!(job->flags & kQfmDeleteFilesUnasked)) {
    *code = kQfmCodeFileExists;
  } else if ((attributes & kQfmAttrReadOnly) && !(job->flags & kQfmDeleteReadOnlyFiles)) {
    *code = kQfmCodeReadOnly;
  } else if ((attributes & kQfmAttrHidden) && !(job->flags & kQfmDeleteHiddenFiles)) {
    *code = kQfmCodeHidden;
  } else if ((attributes & kQfmAttrSystem) && !(job->flags & kQfmDeleteSystemFiles)) {
    *code = kQfmCodeSystem;
  } else {
    question = false;
    QfmDeleteFile(session, port, job->work, code, extendedCode);
  }
  if (!job->suppressQuestions || *code == 0) return;
  if (question || (job->flags & kQfmDeleteGoOnFailure)) {
    QtlLogPrintf("QFM delete: %s stays code=%lu err=%lu", job->work.c_str(),
                 static_cast<unsigned long>(*code), static_cast<unsigned long>(*extendedCode));
    *code = 0;
    *extendedCode = 0;
  }
}

void QfmDeleteFiles(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job,
                    DWORD* code, DWORD* extendedCode) {
  *code = 0;
  *extendedCode = 0;
  DWORD r;
  if (!job->fileSearch) {
    const std::string pattern = job->base + job->folder + job->pattern;
    job->fileToken = QfmDeleteToken(port, pattern);
    r = KXFindFirst(pattern, &job->entry, &job->fileSearch, port.searchFlags, job->fileToken);
    QtlLogPrintf("KXFindFirst(%s) returned %lu", pattern.c_str(), static_cast<unsigned long>(r));
    if (r != ERROR_SUCCESS) {
      job->fileSearch = nullptr;
      if (!QfmDeleteFoundNothing(r)) job->somethingStayed = true;
      return;
    }
  } else {
    r = KXFindNext(job->fileSearch, &job->entry, port.searchFlags, job->fileToken);
  }
  for (; r == ERROR_SUCCESS;
       r = KXFindNext(job->fileSearch, &job->entry, port.searchFlags, job->fileToken)) {
    if (job->cancel && job->cancel->load()) return;
    if (QfmDeleteIsDots(job->entry.longName) || (job->entry.attributes & kQfmAttrFolder)) {
      continue;
    }
    const std::size_t nameLength = std::strlen(job->entry.longName);
    if (job->base.size() + job->folder.size() + nameLength >= kQfmDeletePathBytes) {
      QtlLogPrintf("QFM delete: name too long in %s", job->folder.c_str());
      job->somethingStayed = true;
      continue;
    }
    job->work = job->base + job->folder + job->entry.longName;
    QfmDeleteCheckFile(session, port, job, code, extendedCode);
    if (*code != 0) return;  // the listing stays open for the answer
  }
  if (!QfmDeleteFoundNothing(r)) {
    QtlLogPrintf("QFM delete: listing of %s%s ended err=%lu", job->folder.c_str(),
                 job->pattern.c_str(), static_cast<unsigned long>(r));
    job->somethingStayed = true;
  }
  QfmDeleteCloseFiles(job);
}

int QfmDeleteNextFolder(QfmTransferSession* /*session*/, const QfmDeletePort& port,
                        QfmDeleteJob* job) {
  while (job->depth >= 0) {
    const int level = job->depth;
    DWORD r;
    if (!job->folders[level]) {
      const std::string pattern = job->base + job->folder + "*.*";
      job->folderTokens[level] = QfmDeleteToken(port, pattern);
      r = KXFindFirst(pattern, &job->folderEntry, &job->folders[level], port.searchFlags,
                      job->folderTokens[level]);
      if (r != ERROR_SUCCESS) job->folders[level] = nullptr;
    } else {
      r = KXFindNext(job->folders[level], &job->folderEntry, port.searchFlags,
                     job->folderTokens[level]);
    }
    for (; r == ERROR_SUCCESS; r = KXFindNext(job->folders[level], &job->folderEntry,
                                              port.searchFlags, job->folderTokens[level])) {
      if (!(job->folderEntry.attributes & kQfmAttrFolder) ||
          QfmDeleteIsDots(job->folderEntry.longName)) {
        continue;
      }
      const std::size_t grown =
          job->base.size() + job->folder.size() + std::strlen(job->folderEntry.longName) + 1;
      if (level + 1 >= kQfmDeleteLevels || grown >= kQfmDeletePathBytes) {
        // Not entered: it stays, and so do the folders above it.
        QtlLogPrintf("QFM delete: %s%s not entered (depth %d)", job->folder.c_str(),
                     job->folderEntry.longName, level + 1);
        job->somethingStayed = true;
        continue;
      }
      job->folder += job->folderEntry.longName;
      job->folder += '\\';
      job->depth = level + 1;
      job->folders[job->depth] = nullptr;
      return 0;
    }
    if (!QfmDeleteFoundNothing(r)) {
      QtlLogPrintf("QFM delete: folders of %s ended err=%lu", job->folder.c_str(),
                   static_cast<unsigned long>(r));
      job->somethingStayed = true;
    }
    if (job->folders[level]) QfmFindClose(job->folders[level], job->folderTokens[level]);
    job->folders[level] = nullptr;
    job->folderTokens[level] = 0;

    job->work2 = job->base + job->folder;
    if (!job->work2.empty() && QfmDeleteIsSeparator(job->work2.back())) job->work2.pop_back();
    const DWORD removed = QfmRemoveFolder(job->work2, QfmDeleteToken(port, job->work2));
    if (removed == ERROR_SUCCESS) {
      QfmDeleteAction(port, "%s : %s\\", job->work2);
    } else {
      QtlLogPrintf("QFM delete: folder %s stays err=%lu", job->work2.c_str(),
                   static_cast<unsigned long>(removed));
      job->somethingStayed = true;
    }
    QfmDeleteFolderUp(&job->folder);
    job->depth = level - 1;
  }
  return 1;
}

bool QfmFolderHasEntries(QfmTransferSession* /*session*/, const QfmDeletePort& port,
                         QfmDeleteJob* job) {
  const std::string pattern = job->base + job->folder + job->pattern;
  const QfmToken token = QfmDeleteToken(port, pattern);
  QfmSearch* search = nullptr;
  DWORD r = KXFindFirst(pattern, &job->folderEntry, &search, port.searchFlags, token);
  bool found = false;
  for (; r == ERROR_SUCCESS; r = KXFindNext(search, &job->folderEntry, port.searchFlags, token)) {
    if (!QfmDeleteIsDots(job->folderEntry.longName)) {
      found = true;
      break;
    }
  }
  QfmFindClose(search, token);
  return found;
}

// ---- the interactive delete ----------------------------------------------------------------

namespace {

void QfmDeleteInteractiveReset(QfmInteractiveDelete* del) {
  QfmDeleteJobReset(&del->job);
  del->folderQuestion = false;
  del->questionPending = false;
  del->filesSkipped = false;
  del->allFolders = false;
}

void QfmDeleteFinish(QfmInteractiveDelete* del) {
  // A folder that stayed is still in the pane's list: the pane keeps its entry.
  const bool kept = del->filesSkipped || del->job.somethingStayed;
  QtlLogPrintf("QFM delete finished: %s skipped=%u stayed=%u", del->job.path.c_str(),
               del->filesSkipped ? 1u : 0u, del->job.somethingStayed ? 1u : 0u);
  QfmDeleteAnswer(del->port, kept ? kQfmDeleteDoneKept : kQfmDeleteDone, 0, 0, "");
  QfmDeleteInteractiveReset(del);
}

// Waits for the answer to a question about the current file.
void QfmDeleteAskFile(QfmInteractiveDelete* del, DWORD code, DWORD extendedCode, bool details) {
  QfmDeleteJob& job = del->job;
  job.walkState = kQfmDeleteWaiting;
  del->folderQuestion = false;
  del->questionPending = true;
  if (details) {
    QfmDeleteAskWithDetails(del->port, code, extendedCode, job.work, job.entry);
  } else {
    QfmDeleteAnswer(del->port, kQfmDeleteQuestion, code, extendedCode, job.work);
  }
}

// Runs the walk until it has sent one answer; true when it goes on without an answer from
// the user side.
bool QfmDeleteRun(QfmTransferSession* session, QfmInteractiveDelete* del, DWORD answer) {
  QfmDeleteJob& job = del->job;
  const QfmDeletePort& port = del->port;
  for (;;) {
    switch (job.walkState) {
      case kQfmDeleteStart:
        QfmDeleteSplit(&job);
        if (job.flags & kQfmDeleteSubfolders) {
          job.walkState = kQfmDeleteFolderCheck;
          QfmDeleteAnswer(port, kQfmDeleteProgress, 0, 0, job.base + job.folder + job.pattern);
          return true;
        }
        job.walkState = kQfmDeleteFilesState;
        break;
      case kQfmDeleteFolderCheck:
        if (!(job.flags & kQfmDeleteNoFolderQuestions) && !del->allFolders &&
            QfmFolderHasEntries(session, port, &job)) {
          job.walkState = kQfmDeleteWaiting;
          del->folderQuestion = true;
          del->questionPending = true;
          QfmDeleteAnswer(port, kQfmDeleteQuestion, kQfmDeleteCodeFolderNotEmpty, 0,
                          job.base + job.folder);
          return false;
        }
        job.walkState = kQfmDeleteFilesState;
        break;
      case kQfmDeleteFolderAnswer:
        if (answer & kQfmDeleteAnswerAll) {
          // All: this folder's own files too, and no folder questions from here on.
          job.walkState = kQfmDeleteFilesState;
          del->allFolders = true;
        } else if (answer & kQfmDeleteAnswerFlags) {
          job.walkState = kQfmDeleteFolderCheck;
        } else {
          // 0x40, or an answer that names none of the folder choices.
          job.walkState = kQfmDeleteFilesState;
        }
        break;
      case kQfmDeleteNextFolderState:
        if (QfmDeleteNextFolder(session, port, &job) == 1) {
          QfmDeleteFinish(del);
          return false;
        }
        job.walkState = kQfmDeleteFolderCheck;
        QfmDeleteAnswer(port, kQfmDeleteProgress, 0, 0, job.base + job.folder);
        return true;
      case kQfmDeleteFilesState: {
        DWORD code = 0, extendedCode = 0;
        QfmDeleteFiles(session, port, &job, &code, &extendedCode);
        if (code != 0) {
          const bool details = (port.peerCapabilities & kQfmDeletePeerTakesDetails) &&
                               code != kQfmDeleteCodeFolderNotEmpty;
          QfmDeleteAskFile(del, code, extendedCode, details);
          return false;
        }
        if (!(job.flags & kQfmDeleteSubfolders)) {
          QfmDeleteFinish(del);
          return false;
        }
        job.walkState = kQfmDeleteNextFolderState;
        break;
      }
      case kQfmDeleteFileAnswer: {
        DWORD code = 0, extendedCode = 0;
        if (answer & kQfmDeleteAnswerAll) {
          del->filesSkipped = true;
        } else if (answer & kQfmDeleteAnswerYes) {
          QfmDeleteFile(session, port, job.work, &code, &extendedCode);
        } else {
          QfmDeleteCheckFile(session, port, &job, &code, &extendedCode);
        }
        if (code != 0) {
          // Still waiting on this file: the user side may retry, skip or cancel.
          QfmDeleteAskFile(del, code, extendedCode, false);
          return false;
        }
        job.walkState = kQfmDeleteFilesState;
        break;
      }
      default: return false;  // waiting for an answer, or nothing to do
    }
  }
}

}  // namespace

bool QfmDeleteStep(QfmTransferSession* session, QfmInteractiveDelete* del, const BYTE* payload,
                   std::size_t length) {
  QfmDeleteJob& job = del->job;
  const QfmDeletePort& port = del->port;
  DWORD answer = 0;
  if (payload) {
    if (length < 4) {
      QtlLogPrintf("QFM delete: request of %u bytes ignored", static_cast<unsigned>(length));
      return job.walkState != kQfmDeleteWaiting;
    }
    const DWORD word = QfmDeleteWord(payload);
    const bool isNew = (word & kQfmDeleteNewRequest) != 0;
    const std::string path =
        isNew ? QfmDeleteText(payload + 4, length - 4, kQfmNameSize) : std::string();
    // An answer or a cancel carries no path: it is judged by the walk's own.
    const std::string& judged = isNew ? path : job.path;
    if (!QfmDeleteAllowed(port, judged)) {
      QtlLogPrintf("QFM delete refused: no write right: %s", judged.c_str());
      QfmDeleteInteractiveReset(del);
      QfmDeleteAnswer(port, kQfmDeleteRefused, kQfmCodeNoWriteRight, 0, judged);
      return false;
    }
    if (isNew) {
      QfmDeleteInteractiveReset(del);
      job.flags = word;
      job.path = path;
      job.walkState = kQfmDeleteStart;
      QtlLogPrintf("QFM delete: %s flags=0x%08X", path.c_str(), static_cast<unsigned>(word));
    } else if (word & kQfmDeleteCancelRequest) {
      QfmDeleteInteractiveReset(del);
      QfmDeleteAnswer(port, kQfmDeleteCancelled, 0, 0, "");
      return false;
    } else if (word & kQfmDeleteAnswerBits) {
      if (!del->questionPending) {
        // Nothing was asked: an answer must never delete what nobody confirmed.
        QtlLogPrintf("QFM delete: answer 0x%08X without a question ignored",
                     static_cast<unsigned>(word));
        return job.walkState != kQfmDeleteWaiting;
      }
      del->questionPending = false;
      if (word & kQfmDeleteAnswerFlags) job.flags = (job.flags & ~kQfmDeleteFlagBits) | word;
      job.walkState = del->folderQuestion ? kQfmDeleteFolderAnswer : kQfmDeleteFileAnswer;
      answer = word;
    } else {
      QtlLogPrintf("QFM delete: request 0x%08X ignored", static_cast<unsigned>(word));
      return job.walkState != kQfmDeleteWaiting;
    }
  }
  return QfmDeleteRun(session, del, answer);
}

// ---- the scheduled delete ------------------------------------------------------------------

namespace {

void QfmDeleteSendEnd(QfmTransferSession* session, const QfmDeletePort& port, DWORD code,
                      DWORD extendedCode) {
  QfmWireRecord record;
  QfmRecEnd* end = QfmRecordStart<QfmRecEnd>(record, kQfmCmdDeleteEnd);
  end->jobId = QfmDeleteTransaction(session);
  end->code = code;
  end->extendedCode = extendedCode;
  QfmDeleteSend(port, record);
}

// Waits until no worker of the schedule runs: woken by the worker's end, looking again
// every 100 ms.
void QfmDeleteWaitForWorker(QfmScheduledDelete* schedule) {
  std::unique_lock lock(schedule->endLock);
  while (schedule->workerRunning.load()) {
    schedule->ended.wait_for(lock, kQfmDeleteCancelPoll);
  }
}

}  // namespace

DWORD QfmDeleteSchedule(QfmScheduledDelete* schedule) {
  QtlLogPrintf("QFM delete schedule: exec=%p running=%u threadRunning=%u finished=%u dir=%s",
               static_cast<void*>(schedule->session),
               static_cast<unsigned>(schedule->running.load()),
               schedule->workerRunning.load() ? 1u : 0u, schedule->finished.load() ? 1u : 0u,
               schedule->path.c_str());
  // One worker per schedule: a second one would walk over the first one's record.
  if (schedule->running.load() != 0) return ERROR_BUSY;
  QfmDeleteWaitForWorker(schedule);  // a reported worker may still be on its last lines
  schedule->finished = false;
  schedule->cancel = false;
  schedule->code = 0;
  schedule->extendedCode = 0;
  schedule->running = 1;
  schedule->workerRunning = true;
  if (QfmStartThread(QfmDeleteWorker, kQfmDeleteWorkerStack, schedule, 0) == -1) {
    QtlLogText("QFM delete schedule: the worker did not start");
    schedule->running = 0;
    std::lock_guard lock(schedule->endLock);
    schedule->workerRunning = false;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

void QfmDeleteWorker(void* argument) {
  auto* schedule = static_cast<QfmScheduledDelete*>(argument);
  const QfmDeletePort& port = schedule->port;
  QfmTransferSession* session = schedule->session;
  QtlLogPrintf("QFM delete worker start: exec=%p dir=%s flags=0x%08X", static_cast<void*>(session),
               schedule->path.c_str(), static_cast<unsigned>(schedule->flags));
  DWORD code = 0, extendedCode = 0;
  auto* job = new (std::nothrow) QfmDeleteJob;
  if (!job) {
    code = kQfmDeleteCodeMemory;
  } else {
    job->suppressQuestions = true;
    job->path = schedule->path;
    job->flags = schedule->flags;
    job->walkState = kQfmDeleteStart;
    job->cancel = &schedule->cancel;
    bool finished = false;
    while (!finished && !schedule->cancel.load()) {
      QtlLogPrintf("QFM delete worker state: exec=%p state=%d finished=%u cancel=%u dir=%s",
                   static_cast<void*>(session), job->walkState, finished ? 1u : 0u,
                   schedule->cancel.load() ? 1u : 0u, job->path.c_str());
      switch (job->walkState) {
        case kQfmDeleteStart:
          QfmDeleteSplit(job);
          job->walkState = kQfmDeleteFilesState;
          break;
        case kQfmDeleteFolderCheck: job->walkState = kQfmDeleteFilesState; break;
        case kQfmDeleteNextFolderState:
          if (QfmDeleteNextFolder(session, port, job) == 1) {
            finished = true;
          } else {
            job->walkState = kQfmDeleteFolderCheck;
          }
          break;
        case kQfmDeleteFilesState: {
          DWORD c = 0, e = 0;
          QfmDeleteFiles(session, port, job, &c, &e);
          if (c != 0) {
            code = c;
            extendedCode = e;
            finished = true;
          } else if (job->flags & kQfmDeleteSubfolders) {
            job->walkState = kQfmDeleteNextFolderState;
          } else {
            finished = true;
          }
          break;
        }
        default: finished = true; break;
      }
      if (schedule->turnHook) schedule->turnHook(schedule->turnArgument, job->walkState);
    }
    QtlLogPrintf("QFM delete worker enumeration ended: exec=%p state=%d finished=%u cancel=%u",
                 static_cast<void*>(session), job->walkState, finished ? 1u : 0u,
                 schedule->cancel.load() ? 1u : 0u);
    // The end code stays what the walk gave; what could not go is only traced.
    if (job->somethingStayed) {
      QtlLogPrintf("QFM delete worker: something stayed below %s", job->path.c_str());
    }
    delete job;
  }
  schedule->code = code;
  schedule->extendedCode = extendedCode;
  const bool cancelled = schedule->cancel.load();
  QtlLogPrintf("QFM delete worker finished: exec=%p ret=%u cancel=%u hwnd=%p ftrans=%p",
               static_cast<void*>(session), static_cast<unsigned>(code), cancelled ? 1u : 0u,
               schedule->notifyArgument, static_cast<void*>(schedule));
  schedule->finished = true;
  if (!cancelled) {
    if (schedule->notify) {
      schedule->notify(schedule->notifyArgument, code);
    } else if (port.wake) {
      port.wake(port.argument);
    }
  }
  // The last touch of the schedule: whoever waits for the end may free it right after.
  std::lock_guard lock(schedule->endLock);
  schedule->workerRunning = false;
  schedule->ended.notify_all();
}

void QfmDeleteScheduleRequest(QfmTransferSession* session, QfmScheduledDelete* schedule,
                              const BYTE* payload, std::size_t length) {
  if (length < 8) {
    QtlLogPrintf("QFM delete schedule: request of %u bytes", static_cast<unsigned>(length));
    QfmDeleteSendEnd(session, schedule->port, kQfmCodeSystemError, ERROR_INVALID_PARAMETER);
    return;
  }
  if (schedule->running.load() != 0) {
    QfmDeleteSendEnd(session, schedule->port, kQfmCodeSystemError, ERROR_BUSY);
    return;
  }
  // A reported worker may still be on its last lines: the request is not written under it.
  QfmDeleteWaitForWorker(schedule);
  const std::string path = QfmDeleteText(payload + 8, length - 8, kQfmPathSize);
  schedule->flags = QfmDeleteWord(payload + 4);
  if (schedule->port.expand) {
    schedule->port.expand(schedule->port.argument, path, &schedule->path);
  } else {
    const DWORD expanded =
        QfmExpandPath(path, &schedule->path, QfmDeleteToken(schedule->port, path));
    if (expanded != ERROR_SUCCESS) {
      QtlLogPrintf("QFM delete schedule: %s not expanded err=%lu", path.c_str(),
                   static_cast<unsigned long>(expanded));
      QfmDeleteSendEnd(session, schedule->port, kQfmCodeSystemError, expanded);
      return;
    }
  }
  if (schedule->path.size() >= kQfmDeletePathBytes) {
    schedule->path.resize(kQfmDeletePathBytes - 1);
  }
  // The same rights as the interactive delete: a peer may not have a worker delete what
  // it could not delete itself.
  if (!QfmDeleteAllowed(schedule->port, schedule->path)) {
    QtlLogPrintf("QFM delete schedule refused: no write right: %s", schedule->path.c_str());
    QfmDeleteSendEnd(session, schedule->port, kQfmCodeNoWriteRight, 0);
    return;
  }
  schedule->session = session;
  const DWORD reason = QfmDeleteSchedule(schedule);
  if (reason != ERROR_SUCCESS)
    QfmDeleteSendEnd(session, schedule->port, kQfmCodeSystemError, reason);
}

void QfmDeleteScheduleStop(QfmScheduledDelete* schedule) {
  schedule->cancel = true;
  QfmDeleteWaitForWorker(schedule);
}

void QfmDeleteScheduleCancel(QfmTransferSession* session, QfmScheduledDelete* schedule) {
  QfmDeleteScheduleStop(schedule);
  // The cancel is the answer: the worker's own end is not reported after it.
  schedule->running = 0;
  schedule->finished = false;
  QfmDeleteSendEnd(session, schedule->port, kQfmDeleteCodeCancelled, 0);
}

bool QfmDeleteScheduleReport(QfmTransferSession* session, QfmScheduledDelete* schedule) {
  if (schedule->running.load() == 0 || !schedule->finished.load()) return false;
  QfmDeleteSendEnd(session, schedule->port, schedule->code, schedule->extendedCode);
  schedule->running = 0;
  schedule->finished = false;
  return true;
}
