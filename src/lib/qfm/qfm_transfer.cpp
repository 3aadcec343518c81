#include "lib/qfm/qfm_transfer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_open_files.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_text.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/sys/error.h"

// ---- the write-behind buffer ----

std::uint32_t QfmWriteBehind::Flush(QfmFileHandle file, QfmToken token) {
  std::size_t at = 0;
  while (at < fill_) {
    const std::uint32_t piece =
        static_cast<std::uint32_t>(std::min<std::size_t>(fill_ - at, kQfmIoPieceMax));
    if (const DWORD r = QfmFileWrite(file, bytes_.data() + at, piece, token)) {
      fill_ = 0;
      return r;
    }
    at += piece;
  }
  fill_ = 0;
  return 0;
}

std::uint32_t QfmWriteBehind::Append(QfmFileHandle file, const std::uint8_t* data,
                                     std::size_t length, QfmToken token) {
  if (fill_ + length >= kBytes) {
    if (const std::uint32_t r = Flush(file, token)) return r;
  }
  if (length >= kBytes) return QfmFileWrite(file, data, static_cast<std::uint32_t>(length), token);
  std::memcpy(bytes_.data() + fill_, data, length);
  fill_ += length;
  return 0;
}

// ---- the read-ahead ----

std::uint32_t QfmReadAhead::Next(QfmFileHandle file, std::size_t most, const std::uint8_t** data,
                                 std::uint32_t* count, QfmToken token) {
  most = std::min(most, kBytes);
  if (fill_ - at_ < most && !ended_ && error_ == 0) {
    std::memmove(bytes_.data(), bytes_.data() + at_, fill_ - at_);
    fill_ -= at_;
    at_ = 0;
    while (fill_ < most && !ended_ && error_ == 0) {
      std::uint32_t got = 0;
      error_ = QfmFileRead(file, bytes_.data() + fill_, static_cast<std::uint32_t>(kBytes - fill_),
                           &got, token);
      if (error_ == 0 && got == 0) ended_ = true;
      fill_ += got;
    }
  }
  const std::size_t length = std::min(most, fill_ - at_);
  *data = bytes_.data() + at_;
  *count = static_cast<std::uint32_t>(length);
  at_ += length;
  return length > 0 ? 0 : error_;
}

void QfmReadAhead::Drop() {
  at_ = fill_ = 0;
  ended_ = false;
  error_ = 0;
}

namespace {

QfmOpenFileTable& Table() { return QfmOpenFiles(); }
std::uintptr_t Owner(const QfmCopyState* copy) { return reinterpret_cast<std::uintptr_t>(copy); }

std::uint32_t RetryWait(const QfmCopyState* copy) { return copy->guestSide ? 1000 : 2000; }

bool IsDiskFull(DWORD error) {
  return error == ERROR_DISK_FULL || error == 39 /* the handle's disk full */;
}

// Names travel in the Host's code page; the executor works in UTF-8.
std::string HeaderName(const QfmRecFileHeader& header) {
  return QfmNameFromHost(std::string_view(header.name, strnlen(header.name, sizeof(header.name))));
}

const QfmDateTime& HeaderLastWrite(const QfmRecFileHeader& h) { return h.written; }
const QfmDateTime& HeaderCreation(const QfmRecFileHeader& h) { return h.created; }
const QfmDateTime& HeaderLastAccess(const QfmRecFileHeader& h) { return h.accessed; }

DWORD DayOf(const QfmDateTime& stamp) {
  QtlDate date;
  date.day = stamp.day;
  date.month = stamp.month;
  date.year = stamp.year;
  return QtlDayNumber(date);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates every folder along `path` up to its last separator (or the whole path).
void CreateFoldersAlong(const std::string& path, bool whole, QfmToken token) {
  std::size_t start = 0;
  if (path.size() >= 3 && path[1] == ':') start = 3;
  else if (!path.empty() && path[0] == '/') start = 1;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i])) QfmCreateFolder(path.substr(0, i), token);
  }
  if (whole && !path.empty() && !IsSeparator(path.back())) QfmCreateFolder(path, token);
}

// Creates the folders of `relative` (parts between "\") one by one beneath `base`, up to
// its last part unless `whole`. A part that stands already must be a folder: a link
// (which a listing shows as a file) or a file there refuses the name with 43, so that no
// folder is ever made outside the base through a link.
DWORD CreateFoldersBeneath(const std::string& base, const std::string& relative, bool whole,
                           QfmToken token, std::uint32_t searchFlags) {
  std::string path = base;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('\\', start);
    if (end == std::string::npos) {
      if (!whole) break;
      end = relative.size();
    }
    path = base + relative.substr(0, end);
    QfmFoundEntry entry;
    QfmSearch* search = nullptr;
    const DWORD found = KXFindFirst(path, &entry, &search, searchFlags, token);
    QfmFindClose(search, token);
    if (found == 0 && !(entry.attributes & kQfmAttrFolder)) return kQfmCodeOpenWrite;
    if (found != 0) QfmCreateFolder(path, token);
    start = end + 1;
  }
  return 0;
}

}  // namespace

// ---- sending ----

void QfmExecCloseSource(QfmCopyState* copy) {
  if (copy->file != kQfmInvalidFile) {
    const QfmToken token = copy->rights.token;
    const DWORD r = QfmFileClose(copy->file, token);
    copy->file = kQfmInvalidFile;
    if (copy->readAhead) copy->readAhead->Drop();
    // Sending a file does not change its last-access stamp.
    QfmFileHandle again = kQfmInvalidFile;
    if (r == 0 && QfmFileOpenShared(copy->filePath, &again, false, token) == 0) {
      QfmFileCloseStamped(again, nullptr, 0, nullptr, nullptr, &copy->found.lastAccess,
                          copy->rights.searchFlags, token);
    }
    QfmExecReport(copy, 7, r ? kQfmCodeSystemError : (copy->stop ? kQfmCodeCancelled : 0), r,
                  std::string());
  }
  if (copy->fileReserved) Table().Release(copy->filePath);
  copy->fileReserved = false;
}

namespace {

void SendWord(QfmCopyState* copy, std::uint16_t command, std::uint32_t value, bool flush) {
  QfmRecWord word;
  word.value = value;
  QfmExecToPeer(copy, command, &word, sizeof(word), flush);
}

void SendHeaderAnswerToUser(QfmCopyState* copy, const QfmWireRecord& answer) {
  const bool extended = answer.command == kQfmCmdExtendedHeaderAnswer &&
                        (copy->rights.peerCapabilities & kQfmCapabilityExtendedAnswer);
  if (extended) {
    QfmExecToUser(copy, kQfmCmdFileDescription, answer.payload, answer.length);
  } else {
    QfmRecReply reply = *QfmRecordAs<QfmRecReply>(answer);
    reply.first = copy->transaction;
    QfmExecToUser(copy, kQfmCmdConfirm, &reply, sizeof(reply));
  }
  copy->readState = kQfmReadWaitUser;
}

void AskUser(QfmCopyState* copy, std::uint32_t code, std::uint32_t extended) {
  QfmRecReply reply;
  reply.first = copy->transaction;
  reply.code = code;
  reply.extendedCode = extended;
  reply.value = QfmPairOf(copy->fileSize);
  reply.word = copy->fileFlags;
  QfmExecToUser(copy, kQfmCmdConfirm, &reply, sizeof(reply));
  copy->readState = kQfmReadWaitUser;
}

void NextFile(QfmCopyState* copy) {
  QfmExecCloseSource(copy);
  copy->deltaSend.reset();
  copy->state = kQfmStateEnumerate;
}

void DeleteSource(QfmCopyState* copy) {
  const QfmToken token = copy->rights.token;
  QfmSetAttributes(copy->filePath, 0, token);
  const DWORD r = QfmFileDelete(copy->filePath, token);
  QfmExecReport(copy, 9, r ? kQfmCodeSystemError : 0, r, copy->filePath);
  if (r == 0 && copy->depth >= 0 && copy->depth < QfmCopyState::kMaxDepth) {
    copy->removeAtLevel[copy->depth] = true;
  }
}

void StopDelta(QfmCopyState* copy) {
  QfmExecToPeer(copy, kQfmCmdAbortFile, nullptr, 0, true);
  copy->readState = kQfmReadFreeDelta;
  QfmExecCloseSource(copy);
}

void HandleAnswer(QfmCopyState* copy, const QfmWireRecord& record) {
  if (copy->stop || copy->readState != kQfmReadWaitAnswer) return;
  if (record.length < sizeof(QfmRecReply)) return;
  const QfmRecReply& answer = *QfmRecordAs<QfmRecReply>(record);
  const bool clone = copy->request.flags & kQfmCopyClonePass;
  switch (answer.code) {
    case 0:
      if (copy->fileReserved) Table().MarkOpened(copy->filePath);
      copy->pacing = answer.word & kQfmFlagPacing;
      if (answer.word & kQfmFlagDelta) {
        copy->deltaSend = std::make_unique<QfmDeltaSend>(QfmPairValue(answer.value));
        copy->histogram.Clear();
        copy->readState = kQfmReadWaitSignatures;
      } else {
        // Data of an already compressed kind goes without the stream's compression.
        if (copy->ports.compressible) {
          copy->ports.compressible(copy->ports.argument,
                                   !QfmIsCompressedType(copy->filePath.c_str()));
        }
        if (copy->readAhead) copy->readAhead->Drop();
        copy->readState = kQfmReadData;
      }
      return;
    case kQfmCodePathMissing:
      if (copy->fileSearch) QfmFindClose(copy->fileSearch, copy->rights.token);
      copy->fileSearch = nullptr;
      copy->fileSearchOpened = false;
      QfmExecReport(copy, 16, answer.code, answer.extendedCode, copy->filePath);
      QfmExecCloseSource(copy);
      copy->state = kQfmStateWalk;
      return;
    case kQfmCodeFileMissing:
      QfmExecReport(copy, 15, answer.code, answer.extendedCode, copy->filePath);
      QfmExecCloseSource(copy);
      if (clone) DeleteSource(copy);
      copy->state = kQfmStateEnumerate;
      return;
    case kQfmCodeSkippedTimestamp:
    case kQfmCodeSameTimestamp:
    case kQfmCodeSkipping:
      QfmExecReport(copy,
                    answer.code == kQfmCodeSkippedTimestamp ? 13
                    : answer.code == kQfmCodeSameTimestamp  ? 14
                                                            : 17,
                    answer.code, answer.extendedCode, copy->filePath);
      NextFile(copy);
      return;
    case kQfmCodeLocked:
      QfmExecReport(copy, 19, answer.code, answer.extendedCode, copy->filePath);
      QfmExecCloseSource(copy);
      copy->readState = kQfmReadOpen;
      copy->retryAt = QfmExecNow(copy) + RetryWait(copy);
      return;
    default:
      if (answer.code == kQfmCodeFileExists && clone) {
        NextFile(copy);
        return;
      }
      if (copy->fileFlags & kQfmCopyNeverAsk) {
        QfmExecReport(copy, 12, answer.code, answer.extendedCode, copy->filePath);
        NextFile(copy);
        return;
      }
      SendHeaderAnswerToUser(copy, record);
      return;
  }
}

void HandleFileEnd(QfmCopyState* copy, const QfmWireRecord& record) {
  switch (copy->readState) {
    case kQfmReadOpen:
    case kQfmReadWaitAnswer:
    case kQfmReadWaitUser:
    case kQfmReadEmptyFolder: return;  // no file under way: not ours
    default: break;
  }
  if (copy->folderAnnounced) return;
  if (copy->stop) {
    NextFile(copy);
    return;
  }
  const auto* end =
      record.length >= sizeof(QfmRecTwoWords) ? QfmRecordAs<QfmRecTwoWords>(record) : nullptr;
  const std::uint32_t code = end ? end->first : kQfmCodeSystemError;
  if (code == 0) {
    QfmExecCloseSource(copy);
    if (copy->request.flags & kQfmCopyMove) DeleteSource(copy);
    NextFile(copy);
    return;
  }
  QfmExecCloseSource(copy);
  copy->deltaSend.reset();
  if (copy->fileFlags & kQfmCopyNeverAsk) {
    copy->state = kQfmStateEnumerate;
  } else {
    AskUser(copy, code, end ? end->second : 0);
  }
}

void HandleDecision(QfmCopyState* copy, const QfmWireRecord& record) {
  if (copy->readState != kQfmReadWaitUser || record.length < sizeof(QfmRecTwoWords)) return;
  const std::uint32_t decision = QfmRecordAs<QfmRecTwoWords>(record)->second;
  if (decision & kQfmDecisionSkip) {
    QfmExecReport(copy, 17, 0, 0, copy->filePath);
    NextFile(copy);
  } else if (decision & kQfmDecisionRetry) {
    copy->readState = kQfmReadOpen;
  } else if (!(decision & kQfmDecisionNothing)) {
    // A decision says what to do with conflicts; it never turns the copy into another
    // operation (a move, a clone pass, the other direction).
    const std::uint32_t taken = decision & kQfmDecisionBits;
    copy->fileFlags = (copy->fileFlags & 0xFF000FFFu) | taken;
    if (decision & kQfmDecisionAll) {
      copy->request.flags = (copy->request.flags & 0xFF000FFFu) | taken;
    }
    copy->readState = kQfmReadOpen;
  }
}

// The records that reach a sending executor.
void ReadRecord(QfmCopyState* copy, const QfmWireRecord& record) {
  QfmDeltaSend* delta = copy->deltaSend.get();
  switch (record.command) {
    case kQfmCmdDecision: HandleDecision(copy, record); return;
    case kQfmCmdCancelJob:
      copy->stop = true;
      switch (copy->readState) {
        case kQfmReadWaitSignatures:
        case kQfmReadScan:
        case kQfmReadOutput:
        case kQfmReadWaitDeltaEnd:
        case kQfmReadWaitPacing: StopDelta(copy); return;
        case kQfmReadWaitAnswer:
          // The header is out: the receiver may have made the target already, and only
          // this tells it that no data will come, so that it removes the file now rather
          // than when the session ends.
          QfmExecToPeer(copy, kQfmCmdEndOfFileCancelled, nullptr, 0, true);
          NextFile(copy);
          return;
        case kQfmReadOpen:
        case kQfmReadWaitUser:
        case kQfmReadEmptyFolder: NextFile(copy); return;
        default: return;
      }
    case kQfmCmdHeaderAnswer:
    case kQfmCmdExtendedHeaderAnswer: HandleAnswer(copy, record); return;
    case kQfmCmdFileEndAnswer: HandleFileEnd(copy, record); return;
    case kQfmCmdSignatures: {
      if (!delta || record.length < 8) return;
      const QfmRecSignatures& batch = *QfmRecordAs<QfmRecSignatures>(record);
      const std::size_t words =
          std::min<std::size_t>({batch.count, kQfmSignaturesMax, (record.length - 8u) / 4u});
      std::vector<QfmBlockSignature> pairs(words / 2);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = {batch.signatures[2 * i], batch.signatures[2 * i + 1]};
      }
      delta->table.Insert(batch.word, pairs.data(), pairs.size());
      delta->covered = delta->table.covered();
      if (copy->readState != kQfmReadOutput) copy->readState = kQfmReadScan;
      return;
    }
    case kQfmCmdReadSubState: copy->readState = kQfmReadWaitAnswer; return;
    case kQfmCmdUnchangedFile:
      if (!delta) return;
      copy->readState = kQfmReadFreeDelta;
      QfmExecCloseSource(copy);
      return;
    case kQfmCmdResend: {
      if (copy->file == kQfmInvalidFile || !delta) return;
      LONG high = 0;
      QfmFileSeek(copy->file, 0, &high, 0, copy->rights.token);
      if (copy->readAhead) copy->readAhead->Drop();
      copy->histogram.Clear();
      copy->deltaSend.reset();
      copy->readState = kQfmReadData;
      return;
    }
    case kQfmCmdEndOfSignatures:
      if (!delta) return;
      delta->covered = ~0ull;
      if (copy->readState != kQfmReadOutput) copy->readState = kQfmReadScan;
      return;
    case kQfmCmdFolderCreated:
      if (!copy->folderAnnounced) return;
      copy->folderAnnounced = false;
      copy->filesTaken = 1;
      copy->state = kQfmStateEnumerate;
      return;
    case kQfmCmdPacingAck:
      if (copy->readState == kQfmReadWaitPacing) copy->readState = kQfmReadScan;
      return;
    default: return;
  }
}

void OpenAndAnnounce(QfmCopyState* copy) {
  const QfmToken token = copy->rights.token;
  copy->histogram.Clear();
  if (copy->retryAt && QfmExecNow(copy) < copy->retryAt) {
    if (copy->ports.wake) copy->ports.wake(copy->ports.argument);  // the wait is a timer's
    return;
  }
  copy->retryAt = 0;
  QfmExecCloseSource(copy);
  const bool clone = copy->fileFlags & kQfmCopyClonePass;
  QfmFoundEntry entry = copy->found;
  if (clone) {
    QfmExecReport(copy, 1, 0, 0, copy->filePath);
  } else {
    const std::uint32_t reserved = Table().Reserve(copy->filePath, kQfmOpenModeFile, Owner(copy));
    if (reserved == kQfmReserveHeld) {
      copy->state = kQfmStateEnumerate;
      return;
    }
    if (reserved != kQfmReserved) {
      QfmExecReport(copy, 1, 0, 0, copy->filePath);
      QfmExecReport(copy, 18, 0, 0, copy->filePath);
      copy->retryAt = QfmExecNow(copy) + RetryWait(copy);
      if (copy->ports.wake) copy->ports.wake(copy->ports.argument);
      return;
    }
    copy->fileReserved = true;
    std::uint32_t code = 0, extended = 0;
    QfmSearch* search = nullptr;
    DWORD r = KXFindFirst(copy->filePath, &entry, &search, copy->rights.searchFlags, token);
    QfmFindClose(search, token);
    const bool hiddenOrSystem = entry.attributes & (kQfmAttrHidden | kQfmAttrSystem);
    if (r == 0 && !(copy->fileFlags & kQfmCopyHiddenToo) && hiddenOrSystem) {
      code = kQfmCodeSkippedAttribute;
    } else if (r == 0 && copy->request.time.year != 0 &&
               DayOf(entry.lastWrite) <= DayOf(copy->request.time)) {
      code = kQfmCodeSkippedDate;
    } else {
      if (r == 0) r = KXFileOpenRead(copy->filePath, &copy->file, false, token);
      if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND) {
        QfmExecCloseSource(copy);
        copy->state = kQfmStateEnumerate;
        return;
      }
      if (r) {
        code = kQfmCodeSystemError;
        extended = r;
      }
    }
    QfmExecReport(copy, 1, 0, 0, copy->filePath);
    copy->fileSize = (static_cast<std::uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow;
    copy->toCome = copy->fileSize;
    QfmExecReport(copy, 3, code, extended, copy->filePath);
    if (code) {
      QfmExecCloseSource(copy);
      if (code == kQfmCodeSkippedDate || code == kQfmCodeSkippedAttribute ||
          (copy->fileFlags & kQfmCopySkipUnreadable)) {
        copy->state = kQfmStateEnumerate;
        return;
      }
      QfmExecLog(
          copy, "%s line %u READ_STATE_OPEN_FILE about to report ERR_SCRIPT_OPEN_FILE_READ Fn='%s'",
          "CMExecuteStateRead", 1u, copy->filePath.c_str());
      AskUser(copy, kQfmCodeOpenRead, extended);
      return;
    }
  }
  copy->fileSize = (static_cast<std::uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow;
  QfmRecFileHeader& header = copy->sentHeader;
  header = QfmRecFileHeader{};
  header.flags = copy->fileFlags | kQfmFlagPacing;
  header.size = QfmPairOf(copy->fileSize);
  header.attributes = entry.attributes;
  header.written = entry.lastWrite;
  header.created = entry.creation;
  header.accessed = entry.lastAccess;
  const std::string target = copy->destinationFolder + copy->subfolder +
                             QfmExecTargetName(copy->destinationName, entry.longName);
  std::string wire;
  const bool named = QfmNameToHost(target, &wire);
  if (!named || wire.size() >= sizeof(header.name)) {
    // Cut to the record's field, or with a character the code page has no place for, it
    // would name another file: the file is not sent.
    const DWORD why = named ? ERROR_FILENAME_EXCED_RANGE : ERROR_NO_UNICODE_TRANSLATION;
    QfmExecCloseSource(copy);
    QfmExecReport(copy, 3, kQfmCodeSystemError, why, copy->filePath);
    if (copy->fileFlags & (kQfmCopyNeverAsk | kQfmCopySkipUnreadable)) {
      QfmExecReport(copy, 12, kQfmCodeSystemError, why, copy->filePath);
      copy->state = kQfmStateEnumerate;
    } else {
      AskUser(copy, kQfmCodeSystemError, why);
    }
    return;
  }
  std::snprintf(header.name, sizeof(header.name), "%s", wire.c_str());
  copy->readState = kQfmReadWaitAnswer;
  QfmExecToPeer(copy, kQfmCmdFileHeader, &header, sizeof(header), true);
}

void SendData(QfmCopyState* copy) {
  const std::size_t backlog = copy->ports.backlog ? copy->ports.backlog(copy->ports.argument) : 0;
  if (backlog >= 512) return;
  bool ended = false;
  if (copy->stop) {
    QfmExecToPeer(copy, kQfmCmdEndOfFileCancelled, nullptr, 0, true);
    ended = true;
  } else {
    if (!copy->readAhead) copy->readAhead = std::make_unique<QfmReadAhead>();
    const std::uint8_t* block = nullptr;
    std::uint32_t count = 0;
    const DWORD r =
        copy->readAhead->Next(copy->file, kQfmDeltaBlock, &block, &count, copy->rights.token);
    if (r == 0 && count > 0) {
      copy->histogram.Add(block, count);
      copy->toCome -= std::min<std::uint64_t>(copy->toCome, count);
      QfmExecToPeer(copy, kQfmCmdData, block, static_cast<std::uint16_t>(count), false);
      return;
    }
    copy->readError = r;
    SendWord(copy, kQfmCmdEndOfFile, copy->histogram.Checksum(), true);
    ended = true;
  }
  if (!ended) return;
  QfmExecCloseSource(copy);
  if (copy->readError == 0 || (copy->fileFlags & kQfmCopySkipUnreadable) || copy->stop) {
    copy->readState = kQfmReadWaitEnd;
  } else {
    QfmExecLog(copy,
               "%s line %u cmd=%02X READ_STATE_READ_DATA about to report ERR_SCRIPT_OPEN_FILE_READ",
               "CMExecuteStateRead", 2u, kQfmCmdEndOfFile);
    AskUser(copy, kQfmCodeOpenRead, copy->readError);
  }
  copy->readError = 0;
}

// Puts out the queued delta events while the send buffer has room.
void DeltaOutput(QfmCopyState* copy) {
  QfmDeltaSend* delta = copy->deltaSend.get();
  while (!delta->events.empty()) {
    const QfmDeltaEvent& event = delta->events.front();
    const std::size_t backlog = copy->ports.backlog ? copy->ports.backlog(copy->ports.argument) : 0;
    if (backlog + 78 + event.literal.size() > 5119) {
      copy->readState = kQfmReadOutput;
      return;
    }
    bool paced = false;
    switch (event.kind) {
      case QfmDeltaKind::kLiteral:
        QfmExecToPeer(copy, kQfmCmdDeltaLiteral, event.literal.data(),
                      static_cast<std::uint16_t>(event.literal.size()), false);
        break;
      case QfmDeltaKind::kBlock: SendWord(copy, kQfmCmdMatchedIndex, event.index, false); break;
      case QfmDeltaKind::kRun: {
        QfmRecTwoWords run;
        run.first = event.count;
        run.second = event.index;
        QfmExecToPeer(copy, kQfmCmdMatchedRun, &run, sizeof(run), false);
        paced = copy->pacing;
        break;
      }
      case QfmDeltaKind::kChecksum:
        SendWord(copy, kQfmCmdRunningChecksum, event.checksum, false);
        break;
      case QfmDeltaKind::kEnd: {
        SendWord(copy, kQfmCmdEndOfDelta, event.checksum, true);
        delta->events.pop_front();
        copy->readState = kQfmReadWaitDeltaEnd;
        return;
      }
    }
    delta->events.pop_front();
    if (paced) {
      // The checksum that follows a run goes out with it.
      if (!delta->events.empty() && delta->events.front().kind == QfmDeltaKind::kChecksum) {
        SendWord(copy, kQfmCmdRunningChecksum, delta->events.front().checksum, false);
        delta->events.pop_front();
      }
      QfmExecToPeer(copy, kQfmCmdFlush, nullptr, 0, false);
      copy->readState = kQfmReadWaitPacing;
      return;
    }
  }
  copy->readState = delta->finished ? kQfmReadWaitDeltaEnd : kQfmReadScan;
}

// Windows scanned in one step at most while matched blocks put nothing out.
constexpr int kQfmScanWindowsPerStep = 128;

void DeltaScan(QfmCopyState* copy) {
  QfmDeltaSend* delta = copy->deltaSend.get();
  std::vector<QfmDeltaEvent> events;
  for (int window = 0; window < kQfmScanWindowsPerStep && events.empty() && !delta->finished;
       ++window) {
    if (!delta->scanner.ReadyToScan(delta->covered)) return;  // the next batch wakes us
    std::uint8_t buffer[kQfmDeltaWindow];
    std::size_t got = 0;
    while (!delta->endOfFile && got < delta->scanner.Room()) {
      std::uint32_t count = 0;
      const DWORD r = QfmFileRead(copy->file, buffer + got,
                                  static_cast<std::uint32_t>(delta->scanner.Room() - got), &count,
                                  copy->rights.token);
      if (r != 0) {
        // A source that cannot be read ends the delta: the receiver keeps its old copy.
        StopDelta(copy);
        return;
      }
      if (count == 0) delta->endOfFile = true;
      got += count;
    }
    delta->scanner.Refill(buffer, got);
    if (!delta->scanner.Scan(&events) && delta->endOfFile) {
      delta->scanner.Finish(&events);
      delta->finished = true;
    }
  }
  for (QfmDeltaEvent& event : events) delta->events.push_back(std::move(event));
  if (delta->events.empty() && !delta->finished && copy->ports.wake) {
    copy->ports.wake(copy->ports.argument);
  }
  DeltaOutput(copy);
}

void AnnounceEmptyFolder(QfmCopyState* copy) {
  QfmRecFileHeader header;
  std::string wire;
  if (!QfmNameToHost(copy->destinationFolder + copy->subfolder, &wire) ||
      wire.size() >= sizeof(header.name)) {
    copy->filesTaken = 1;  // a folder its record cannot name is not announced
    copy->state = kQfmStateEnumerate;
    return;
  }
  header.flags = copy->request.flags | kQfmFlagPacing;
  std::snprintf(header.name, sizeof(header.name), "%s", wire.c_str());
  QfmExecToPeer(copy, kQfmCmdCreateFolder, &header, sizeof(header), true);
  copy->readState = kQfmReadWaitEnd;
  copy->folderAnnounced = true;
}

}  // namespace

bool CMExecuteStateRead(QfmCopyState* copy, const QfmWireRecord* record) {
  if (record) ReadRecord(copy, *record);
  if (copy->state != kQfmStateSend) return true;
  switch (copy->readState) {
    case kQfmReadOpen: OpenAndAnnounce(copy); break;
    case kQfmReadData: SendData(copy); break;
    case kQfmReadScan: DeltaScan(copy); break;
    case kQfmReadOutput: DeltaOutput(copy); break;
    case kQfmReadFreeDelta:
      copy->deltaSend.reset();
      copy->readState = kQfmReadWaitEnd;
      break;
    case kQfmReadEmptyFolder: AnnounceEmptyFolder(copy); break;
    default: break;
  }
  return copy->state != kQfmStateSend;
}

// ---- receiving ----

namespace {

class QfmDeltaFileIo : public QfmDeltaFiles {
 public:
  explicit QfmDeltaFileIo(QfmCopyState* copy) : copy_(copy) {}
  std::uint32_t ReadBase(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
    LONG high = static_cast<LONG>(offset >> 32);
    if (QfmFileSeek(copy_->base, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, 0,
                    copy_->rights.token) == kQfmFailed) {
      return 25;  // the seek error
    }
    std::size_t got = 0;
    while (got < length) {
      std::uint32_t count = 0;
      if (const DWORD r =
              QfmFileRead(copy_->base, data + got, static_cast<std::uint32_t>(length - got), &count,
                          copy_->rights.token)) {
        return r;
      }
      if (count == 0) return ERROR_HANDLE_EOF;
      got += count;
    }
    return 0;
  }
  std::uint32_t Write(const std::uint8_t* data, std::size_t length) override {
    return QfmFileWrite(copy_->target, data, static_cast<std::uint32_t>(length),
                        copy_->rights.token);
  }

 private:
  QfmCopyState* copy_;
};

// The full name of an announced path, and for the Guest the part beneath its own
// destination. 0, or kQfmCodeOpenWrite for a name that leaves the destination.
DWORD ResolveReceivePath(QfmCopyState* copy, const std::string& name, bool folder,
                         std::string* full, std::string* relative) {
  relative->clear();
  if (!copy->guestSide) {
    // A name whose macros do not expand (too long, circular) is not taken as it stands.
    return QfmExpandPath(name, full, copy->rights.token) == 0 ? 0 : kQfmCodeOpenWrite;
  }
  // The Guest writes only beneath the destination of its own request, and takes the
  // peer's remainder as it stands: never expanded, never climbing out.
  const std::string& destination = copy->guestDestination;
  if (!copy->guestReceives || destination.empty() || name.size() < destination.size() ||
      name.compare(0, destination.size(), destination) != 0) {
    return kQfmCodeOpenWrite;
  }
  *relative = name.substr(destination.size());
  std::vector<std::string> parts;
  if (relative->empty()) {
    if (!folder) return kQfmCodeOpenWrite;
  } else {
    std::string rest = *relative;
    while (folder && !rest.empty() && IsSeparator(rest.back())) rest.pop_back();
    if (!QfmBeneathParts(rest, &parts)) return kQfmCodeOpenWrite;
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  *relative = joined;
  *full = copy->guestBase + joined;
  return 0;
}

void CloseBase(QfmCopyState* copy) {
  if (copy->base != kQfmInvalidFile) QfmFileClose(copy->base, copy->rights.token);
  copy->base = kQfmInvalidFile;
}

void ReleaseTarget(QfmCopyState* copy) {
  if (copy->targetReserved) Table().Release(copy->targetPath);
  copy->targetReserved = false;
}

// Creates the temporary a replacement is written through.
DWORD CreateTemporary(QfmCopyState* copy) {
  return QfmTempFileCreate(copy->targetPath, &copy->tempPath, &copy->target, copy->rights.token);
}

void DiscardTemporary(QfmCopyState* copy) {
  if (copy->target != kQfmInvalidFile) QfmFileClose(copy->target, copy->rights.token);
  copy->target = kQfmInvalidFile;
  if (!copy->tempPath.empty()) QfmFileDelete(copy->tempPath, copy->rights.token);
  copy->tempPath.clear();
}

// A new target bears the partial mark from its creation and again after every write, so
// that even a process that dies mid-file leaves nothing that passes for complete: the
// file is closed with the mark and opened again at its end. 0 or the system error.
DWORD StampPartial(QfmCopyState* copy) {
  if (copy->plan != QfmTargetPlan::kCreateNew || copy->target == kQfmInvalidFile) return 0;
  const QfmToken token = copy->rights.token;
  DWORD r = QfmFileCloseStamped(copy->target, nullptr, 0, &kQfmPartialStamp, nullptr, nullptr,
                                copy->rights.searchFlags, token);
  copy->target = kQfmInvalidFile;
  if (r != 0) return r;
  if (copy->guestSide) {
    r = QfmFileOpenBeneath(copy->guestBase, copy->targetPath.substr(copy->guestBase.size()), false,
                           &copy->target, token);
  } else {
    r = QfmFileOpenShared(copy->targetPath, &copy->target, true, token);
  }
  LONG high = 0;
  if (r == 0 && QfmFileSeek(copy->target, 0, &high, 2, token) == kQfmFailed) r = 25;  // the seek error
  return r;
}

// What becomes of the target as the reception ends; the code that stands afterwards.
std::uint32_t FinishTarget(QfmCopyState* copy, QfmTargetEnd end, std::uint32_t* extended) {
  const QfmToken token = copy->rights.token;
  const QfmRecFileHeader& h = copy->header;
  const QfmTargetFinishAction action = QfmFinishTarget(copy->plan, end, copy->headerFlags);
  std::uint32_t code = 0;
  if (copy->writeBehind && copy->target != kQfmInvalidFile &&
      (action == QfmTargetFinishAction::kStampTarget ||
       action == QfmTargetFinishAction::kRenameOverTarget ||
       action == QfmTargetFinishAction::kKeepPartial)) {
    const std::uint32_t r = copy->writeBehind->Flush(copy->target, token);
    if (r && end == QfmTargetEnd::kComplete) {
      std::uint32_t ignored = 0;
      FinishTarget(copy, QfmTargetEnd::kBrokenOff, &ignored);
      *extended = r;
      return IsDiskFull(r) ? kQfmCodeDiskFull : kQfmCodeSystemError;
    }
  }
  if (copy->writeBehind) copy->writeBehind->Drop();
  CloseBase(copy);
  switch (action) {
    case QfmTargetFinishAction::kStampTarget: {
      const DWORD r = QfmFileCloseStamped(copy->target, copy->targetPath.c_str(), h.attributes,
                                          &HeaderLastWrite(h), &HeaderCreation(h),
                                          &HeaderLastAccess(h), copy->rights.searchFlags, token);
      copy->target = kQfmInvalidFile;
      if (r) {
        code = kQfmCodeSystemError;
        *extended = r;
      }
      break;
    }
    case QfmTargetFinishAction::kRenameOverTarget: {
      DWORD r =
          QfmFileCloseStamped(copy->target, nullptr, 0, &HeaderLastWrite(h), &HeaderCreation(h),
                              &HeaderLastAccess(h), copy->rights.searchFlags, token);
      copy->target = kQfmInvalidFile;
      if (r == 0 && copy->clearAttributesAtRename) r = QfmSetAttributes(copy->targetPath, 0, token);
      if (r == 0) r = QfmTempFileCommit(copy->tempPath, copy->targetPath, true, token);
      if (r == 0) {
        copy->tempPath.clear();
        r = QfmSetAttributes(copy->targetPath, h.attributes, token);
      } else {
        // The old target stays, and so do its attributes.
        if (copy->clearAttributesAtRename) {
          QfmSetAttributes(copy->targetPath, copy->targetEntry.attributes & kQfmSetAttrMask, token);
        }
        DiscardTemporary(copy);
      }
      if (r) {
        code = kQfmCodeSystemError;
        *extended = r;
      }
      break;
    }
    case QfmTargetFinishAction::kKeepPartial:
      QfmFileCloseStamped(copy->target, nullptr, 0, &kQfmPartialStamp, nullptr, nullptr,
                          copy->rights.searchFlags, token);
      copy->target = kQfmInvalidFile;
      break;
    case QfmTargetFinishAction::kDeleteNewTarget:
      if (copy->target != kQfmInvalidFile) QfmFileClose(copy->target, token);
      copy->target = kQfmInvalidFile;
      QfmFileDelete(copy->targetPath, token);
      break;
    case QfmTargetFinishAction::kDeleteTemporary: DiscardTemporary(copy); break;
  }
  ReleaseTarget(copy);
  copy->receiving = false;
  copy->deltaReceive.reset();
  return code;
}

void AnswerFileEnd(QfmCopyState* copy, std::uint32_t code, std::uint32_t extended) {
  copy->progressDue = true;  // the file's last count always goes out
  QfmExecReport(copy, 6, code, static_cast<std::uint32_t>(copy->written), copy->targetPath);
  QfmExecReport(copy, 8, code, extended, copy->targetPath);
  QfmRecTwoWords answer;
  answer.first = code;
  answer.second = extended;
  QfmExecToPeer(copy, kQfmCmdFileEndAnswer, &answer, sizeof(answer), true);
}

void EndReception(QfmCopyState* copy, std::uint32_t code, std::uint32_t extended) {
  std::uint32_t finishExtended = 0;
  const std::uint32_t finished = FinishTarget(
      copy, code ? QfmTargetEnd::kBrokenOff : QfmTargetEnd::kComplete, &finishExtended);
  if (code == 0 && finished) {
    code = finished;
    extended = finishExtended;
  } else if (code == 0) {
    extended = static_cast<std::uint32_t>(copy->written);
  }
  AnswerFileEnd(copy, code, extended);
}

// Sends the next signature batch while any remain and the buffer has room.
void SendSignatures(QfmCopyState* copy) {
  QfmDeltaReceive* delta = copy->deltaReceive.get();
  if (!delta || !delta->signing) return;
  const std::size_t backlog = copy->ports.backlog ? copy->ports.backlog(copy->ports.argument) : 0;
  if (backlog + sizeof(QfmRecSignatures) > kQfmRecordMax + 4096) return;
  if (!delta->batchReady) {
    std::vector<std::uint8_t> data(std::size_t{kQfmDeltaBatchBlocks} * kQfmDeltaBlock);
    QfmDeltaFileIo io(copy);
    DWORD sizeHigh = 0;
    const DWORD low = QfmFileSize(copy->base, &sizeHigh, copy->rights.token);
    const std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | low;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(data.size(), size - std::min(size, delta->signedBytes)));
    if (length == 0 || io.ReadBase(delta->signedBytes, data.data(), length) != 0 ||
        !QfmSignBatch(data.data(), length, &delta->batch)) {
      delta->signing = false;
      QfmExecToPeer(copy, kQfmCmdEndOfSignatures, nullptr, 0, true);
      return;
    }
    delta->signedBytes += length;
    delta->batchReady = true;
  }
  QfmWireRecord record;
  QfmRecSignatures* batch = QfmRecordStart<QfmRecSignatures>(record, kQfmCmdSignatures);
  batch->count = static_cast<std::uint32_t>(2 * delta->batch.pairs.size());
  batch->word = delta->batch.blockSize;
  for (std::size_t i = 0; i < delta->batch.pairs.size(); ++i) {
    batch->signatures[2 * i] = delta->batch.pairs[i].checksum;
    batch->signatures[2 * i + 1] = delta->batch.pairs[i].sample;
  }
  delta->batchReady = false;
  QfmExecToPeer(copy, kQfmCmdSignatures, batch, QfmSignaturesSize(batch->count), true);
}

// Whether delta can be granted; on true the first signature batch is ready.
bool PrepareDelta(QfmCopyState* copy, const QfmTargetDecision& decision) {
  if (!(copy->headerFlags & kQfmFlagDelta) || decision.code != 0 || copy->base == kQfmInvalidFile) {
    return false;
  }
  DWORD sizeHigh = 0;
  const DWORD low = QfmFileSize(copy->base, &sizeHigh, copy->rights.token);
  if (low == kQfmFailed) return false;
  const std::uint64_t baseSize = (static_cast<std::uint64_t>(sizeHigh) << 32) | low;
  const std::uint64_t sourceSize = QfmPairValue(copy->header.size);
  copy->deltaReceive = std::make_unique<QfmDeltaReceive>(baseSize, sourceSize);
  // The first batch decides the grant; it goes out with the next steps.
  QfmDeltaReceive* receive = copy->deltaReceive.get();
  std::vector<std::uint8_t> data(std::size_t{kQfmDeltaBatchBlocks} * kQfmDeltaBlock);
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), baseSize));
  QfmDeltaFileIo io(copy);
  bool described = length > 0 && io.ReadBase(0, data.data(), length) == 0 &&
                   QfmSignBatch(data.data(), length, &receive->batch);
  receive->signedBytes = length;
  receive->batchReady = described;

  QfmDeltaGrantInputs grant;
  grant.asked = true;
  grant.code = decision.code;
  grant.firstBatchBlocks = described ? receive->batch.pairs.size() : 0;
  grant.sourceSize = sourceSize;
  grant.targetSize = baseSize;
  grant.temporaryReady = copy->target != kQfmInvalidFile;
  if (grant.temporaryReady) {
    const std::string& path = copy->targetPath;
    const std::string root = path.size() >= 3 && path[1] == ':' ? path.substr(0, 3) : "C:\\";
    DWORD sectors = 0, bytes = 0, freeClusters = 0, total = 0;
    if (QfmDiskFreeSpace(root, &sectors, &bytes, &freeClusters, &total, copy->rights.token) == 0) {
      grant.temporaryReady = QfmDeltaSpaceSuffices(sourceSize, sectors, bytes, freeClusters);
    }
  }
  if (!QfmGrantDelta(grant)) {
    copy->deltaReceive.reset();
    return false;
  }
  return true;
}

void ReceiveHeader(QfmCopyState* copy, const QfmWireRecord& record) {
  copy->header = QfmRecFileHeader{};
  std::memcpy(&copy->header, record.payload,
              std::min<std::size_t>(record.length, sizeof(copy->header)));
  copy->header.name[sizeof(copy->header.name) - 1] = 0;
  copy->headerFlags = copy->header.flags;
  copy->pacing = copy->headerFlags & kQfmFlagPacing;
  copy->histogram.Clear();
  copy->written = 0;
  copy->progressDue = true;
  const std::string name = HeaderName(copy->header);
  QfmExecLog(copy, "before subst : %s", name.c_str());

  if (!copy->writeBehind) copy->writeBehind = std::make_unique<QfmWriteBehind>();
  std::string relative;
  QfmTargetDecision decision;
  if (ResolveReceivePath(copy, name, false, &copy->targetPath, &relative) != 0) {
    copy->targetPath.clear();
    decision = QfmTargetOpenFailure(ERROR_ACCESS_DENIED);
    QfmExecLog(copy, "QFM refused the name '%s'", name.c_str());
  } else {
    QfmExecLog(copy, "after subst : %s", copy->targetPath.c_str());
    QfmExecReport(copy, 2, 0, 0, copy->targetPath);
    decision = QfmExecCheckTarget(copy);
  }
  QfmExecReport(copy, 4, decision.code, decision.extended, copy->targetPath);

  const bool granted = PrepareDelta(copy, decision);
  if (!granted) CloseBase(copy);
  copy->receiving = decision.code == 0 && decision.plan != QfmTargetPlan::kExistence;
  if (copy->receiving) Table().MarkOpened(copy->targetPath);
  if (granted) copy->histogram.Clear();

  DWORD sizeHigh = 0;
  std::uint64_t targetSize = 0;
  if (granted) {
    const DWORD low = QfmFileSize(copy->base, &sizeHigh, copy->rights.token);
    targetSize = (static_cast<std::uint64_t>(sizeHigh) << 32) | low;
  }
  const std::uint32_t flags =
      (copy->headerFlags & ~kQfmFlagDelta) | kQfmFlagPacing | (granted ? kQfmFlagDelta : 0);
  if (copy->rights.peerCapabilities & kQfmCapabilityExtendedAnswer) {
    QfmRecFileDescription answer;
    answer.word1 = copy->transaction;
    answer.word2 = decision.code;
    answer.word3 = decision.extended;
    answer.size = QfmPairOf(targetSize);
    answer.word4 = flags;
    answer.flag = granted ? 1 : 0;
    const QfmFoundEntry& target = copy->targetEntry;
    answer.written = target.lastWrite;
    answer.created = target.creation;
    answer.accessed = target.lastAccess;
    answer.attributes = target.attributes;
    answer.value = QfmPairOf((static_cast<std::uint64_t>(target.sizeHigh) << 32) | target.sizeLow);
    QfmExecToPeer(copy, kQfmCmdExtendedHeaderAnswer, &answer, sizeof(answer), true);
  } else {
    QfmRecReply answer;
    answer.first = copy->transaction;
    answer.code = decision.code;
    answer.extendedCode = decision.extended;
    answer.value = QfmPairOf(targetSize);
    answer.word = flags;
    answer.flag = granted ? 1 : 0;
    QfmExecToPeer(copy, kQfmCmdHeaderAnswer, &answer, sizeof(answer), true);
  }
}

void ReceiveFolder(QfmCopyState* copy, const QfmWireRecord& record) {
  copy->header = QfmRecFileHeader{};
  std::memcpy(&copy->header, record.payload,
              std::min<std::size_t>(record.length, sizeof(copy->header)));
  copy->header.name[sizeof(copy->header.name) - 1] = 0;
  std::string full, relative;
  copy->state = kQfmStateIdle;
  const std::string name = HeaderName(copy->header);
  if (ResolveReceivePath(copy, name, true, &full, &relative) != 0) {
    QfmExecLog(copy, "QFM refused the folder name '%s'", name.c_str());
    QfmExecReport(copy, 21, kQfmCodeOpenWrite, ERROR_ACCESS_DENIED, name);
  } else {
    DWORD made = 0;
    if (copy->guestSide) {
      // The own destination may be made along its whole path; beneath it, part by part.
      CreateFoldersAlong(copy->guestBase, true, copy->rights.token);
      made = CreateFoldersBeneath(copy->guestBase, relative, true, copy->rights.token,
                                  copy->rights.searchFlags);
    } else {
      CreateFoldersAlong(full, true, copy->rights.token);
    }
    QfmExecReport(copy, 21, made ? kQfmCodeOpenWrite : 0, made ? ERROR_ACCESS_DENIED : 0, full);
  }
  QfmRecTwoWords answer;
  answer.first = copy->transaction;
  QfmExecToPeer(copy, kQfmCmdFolderCreated, &answer, sizeof(answer), true);
}

// Ends the delta: the sender restarts the file as plain data into a new temporary.
void RestartPlain(QfmCopyState* copy, bool failed, std::uint32_t error) {
  if (failed) QfmExecReport(copy, 6, kQfmCodeSystemError, error, copy->targetPath);
  copy->deltaReceive.reset();
  copy->histogram.Clear();
  copy->written = 0;
  DiscardTemporary(copy);
  CloseBase(copy);
  if (const DWORD r = CreateTemporary(copy)) {
    EndReception(copy, IsDiskFull(r) ? kQfmCodeDiskFull : kQfmCodeOpenWrite, r);
    return;
  }
  QfmExecToPeer(copy, kQfmCmdResend, nullptr, 0, true);
}

void ReceiveDelta(QfmCopyState* copy, const QfmWireRecord& record) {
  QfmDeltaReceive* delta = copy->deltaReceive.get();
  if (!copy->receiving || !delta) return;
  QfmDeltaEvent event;
  switch (record.command) {
    case kQfmCmdDeltaLiteral:
      event.kind = QfmDeltaKind::kLiteral;
      event.literal.assign(record.payload, record.payload + record.length);
      break;
    case kQfmCmdMatchedIndex:
      if (record.length < 4) return;
      event.kind = QfmDeltaKind::kBlock;
      event.index = QfmRecordAs<QfmRecWord>(record)->value;
      break;
    case kQfmCmdMatchedRun:
      if (record.length < 8) return;
      event.kind = QfmDeltaKind::kRun;
      event.count = QfmRecordAs<QfmRecTwoWords>(record)->first;
      event.index = QfmRecordAs<QfmRecTwoWords>(record)->second;
      break;
    case kQfmCmdRunningChecksum:
    case kQfmCmdEndOfDelta:
      if (record.length < 4) return;
      event.kind =
          record.command == kQfmCmdEndOfDelta ? QfmDeltaKind::kEnd : QfmDeltaKind::kChecksum;
      event.checksum = QfmRecordAs<QfmRecWord>(record)->value;
      break;
    default: return;
  }
  QfmDeltaFileIo io(copy);
  const QfmDeltaResult result = delta->rebuilder.Apply(event, &io);
  copy->written = delta->rebuilder.written();
  switch (result) {
    case QfmDeltaResult::kContinue:
      if (event.kind == QfmDeltaKind::kRun && copy->pacing) {
        QfmExecToPeer(copy, kQfmCmdPacingAck, nullptr, 0, true);
      }
      QfmExecReport(copy, 6, 0, static_cast<std::uint32_t>(copy->written), copy->targetPath);
      return;
    case QfmDeltaResult::kComplete:
    case QfmDeltaResult::kUnchanged: {
      std::uint32_t extended = 0, code = 0;
      if (result == QfmDeltaResult::kComplete) {
        code = FinishTarget(copy, QfmTargetEnd::kComplete, &extended);
      } else {
        // The target stays as it is, stamps and all.
        copy->written = QfmPairValue(copy->header.size);
        DiscardTemporary(copy);
        CloseBase(copy);
        ReleaseTarget(copy);
        copy->receiving = false;
        copy->deltaReceive.reset();
      }
      copy->progressDue = true;
      QfmExecReport(copy, 6, 0, static_cast<std::uint32_t>(copy->written), copy->targetPath);
      QfmExecReport(copy, 8, code, extended, copy->targetPath);
      if (code) {
        // The rename failed: the sender sends the file again as plain data.
        AnswerFileEnd(copy, code, extended);
        return;
      }
      QfmExecToPeer(copy, kQfmCmdUnchangedFile, nullptr, 0, false);
      QfmRecTwoWords answer;
      QfmExecToPeer(copy, kQfmCmdFileEndAnswer, &answer, sizeof(answer), true);
      return;
    }
    case QfmDeltaResult::kRestartPlain: RestartPlain(copy, false, 0); return;
    case QfmDeltaResult::kFailed: RestartPlain(copy, true, delta->rebuilder.error()); return;
    case QfmDeltaResult::kIgnored: return;
  }
}

}  // namespace

QfmTargetDecision QfmExecCheckTarget(QfmCopyState* copy) {
  const QfmToken token = copy->rights.token;
  const std::string& path = copy->targetPath;
  QfmTargetInputs inputs;
  const QfmRecFileHeader& h = copy->header;
  inputs.header.flags = copy->headerFlags;
  inputs.header.size = QfmPairValue(h.size);
  inputs.header.attributes = h.attributes;
  inputs.header.lastWrite = HeaderLastWrite(h);
  inputs.header.creation = HeaderCreation(h);
  inputs.header.lastAccess = HeaderLastAccess(h);
  inputs.timeStampBias = copy->timeStampBias;
  copy->plan = QfmTargetPlan::kAnswerOnly;

  // A wildcard in the name would make the lookup find another file.
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  if (leaf.empty() || leaf.find_first_of("*?") != std::string::npos) {
    return QfmTargetOpenFailure(ERROR_INVALID_NAME);
  }
  const bool existence = copy->headerFlags & kQfmFlagExistenceQuery;
  if (!existence) {
    inputs.reservation = Table().Reserve(path, kQfmOpenModeFile, Owner(copy));
    copy->targetReserved = inputs.reservation == kQfmReserved;
  }
  QfmFoundEntry entry;
  QfmSearch* search = nullptr;
  QfmTargetEntry existing;
  copy->targetEntry = QfmFoundEntry{};
  if (KXFindFirst(path, &entry, &search, copy->rights.searchFlags, token) == 0) {
    copy->targetEntry = entry;
    existing.size = (static_cast<std::uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow;
    existing.attributes = entry.attributes;
    existing.lastWrite = entry.lastWrite;
    inputs.existing = &existing;
  }
  QfmFindClose(search, token);

  QfmTargetDecision decision = QfmDecideTarget(inputs);
  if (decision.code != 0 || decision.plan == QfmTargetPlan::kExistence) {
    if (decision.code == kQfmCodeFileMissing) {
      QfmExecLog(copy, "ERR_SCRIPT_OPEN_FILE_NO_EXIST(%i)", 4);
    }
    ReleaseTarget(copy);
    return decision;
  }
  copy->plan = decision.plan;
  copy->clearAttributesAtRename = decision.clearAttributesAtRename;
  DWORD r = 0;
  if (decision.plan == QfmTargetPlan::kCreateNew) {
    if (copy->guestSide) {
      CreateFoldersAlong(copy->guestBase, true, token);
      // Folders beneath the destination one part at a time, then the file without links.
      const std::string relative = path.substr(copy->guestBase.size());
      r = CreateFoldersBeneath(copy->guestBase, relative, false, token, copy->rights.searchFlags);
      if (r == 0) r = QfmFileOpenBeneath(copy->guestBase, relative, true, &copy->target, token);
      if (r == kQfmCodeOpenWrite) r = ERROR_ACCESS_DENIED;
    } else {
      CreateFoldersAlong(path, false, token);
      r = QfmFileCreate(path, &copy->target, token);
    }
  } else {
    if (copy->guestSide) {
      // The existing target must be a regular file reached without links.
      QfmFileHandle check = kQfmInvalidFile;
      const DWORD checked = QfmFileOpenBeneath(copy->guestBase, path.substr(copy->guestBase.size()),
                                               false, &check, token);
      if (check != kQfmInvalidFile) QfmFileClose(check, token);
      if (checked == kQfmCodeOpenWrite) r = ERROR_ACCESS_DENIED;
    }
    if (r == 0 && decision.openBase) r = KXFileOpenRead(path, &copy->base, false, token);
    if (r == 0) r = CreateTemporary(copy);
  }
  if (r == 0) r = StampPartial(copy);
  if (r != 0) {
    CloseBase(copy);
    if (copy->target != kQfmInvalidFile) QfmFileClose(copy->target, token);
    // A new target that could not be marked does not stay behind.
    if (decision.plan == QfmTargetPlan::kCreateNew) QfmFileDelete(path, token);
    copy->target = kQfmInvalidFile;
    copy->tempPath.clear();
    ReleaseTarget(copy);
    copy->plan = QfmTargetPlan::kAnswerOnly;
    return QfmTargetOpenFailure(r);
  }
  return decision;
}

void QfmExecTidyReceive(QfmCopyState* copy) {
  if (copy->receiving) {
    // A reception that did not end: what stands in the target's place stays whole.
    std::uint32_t extended = 0;
    FinishTarget(copy, QfmTargetEnd::kBrokenOff, &extended);
  }
  CloseBase(copy);
  ReleaseTarget(copy);
}

bool CMExecuteStateWrite(QfmCopyState* copy, const QfmWireRecord* record) {
  if (record) {
    switch (record->command) {
      case kQfmCmdFileHeader: ReceiveHeader(copy, *record); break;
      case kQfmCmdCreateFolder: ReceiveFolder(copy, *record); break;
      case kQfmCmdData: {
        if (!copy->receiving || copy->deltaReceive || record->length == 0) break;
        DWORD r = 0;
        if (copy->writeBehind->WouldWrite(record->length)) {
          r = copy->writeBehind->Flush(copy->target, copy->rights.token);
          if (r == 0) r = StampPartial(copy);
        }
        if (r == 0) {
          r = copy->writeBehind->Append(copy->target, record->payload, record->length,
                                        copy->rights.token);
        }
        if (r) {
          EndReception(copy, IsDiskFull(r) ? kQfmCodeDiskFull : kQfmCodeSystemError, r);
          break;
        }
        copy->histogram.Add(record->payload, record->length);
        copy->written += record->length;
        QfmExecReport(copy, 6, 0, static_cast<std::uint32_t>(copy->written), copy->targetPath);
        break;
      }
      case kQfmCmdEndOfFile: {
        if (!copy->receiving || copy->deltaReceive) break;
        const std::uint32_t sum = record->length >= 4 ? QfmRecordAs<QfmRecWord>(*record)->value : 0;
        if (record->length < 4 || sum != copy->histogram.Checksum()) {
          EndReception(copy, kQfmCodeChecksum, kQfmCodeChecksum);
        } else {
          EndReception(copy, 0, 0);
        }
        break;
      }
      case kQfmCmdEndOfFileCancelled:
        if (copy->receiving) EndReception(copy, kQfmCodeCancelled, 0);
        break;
      case kQfmCmdAbortFile:
        if (!copy->receiving) break;
        {
          std::uint32_t extended = 0;
          FinishTarget(copy, QfmTargetEnd::kBrokenOff, &extended);
        }
        QfmExecReport(copy, 20, 0, 0, copy->targetPath);
        QfmExecReport(copy, 8, 0, 0, copy->targetPath);
        {
          QfmRecTwoWords answer;
          QfmExecToPeer(copy, kQfmCmdFileEndAnswer, &answer, sizeof(answer), true);
        }
        break;
      default: ReceiveDelta(copy, *record); break;
    }
  }
  if (copy->receiving) SendSignatures(copy);
  return false;
}

void QfmExecSessionEnd(QfmCopyState* copy) {
  copy->program.reset();  // nobody is left to tell the program's end
  if (copy->receiving) {
    std::uint32_t extended = 0;
    FinishTarget(copy, QfmTargetEnd::kSessionEnded, &extended);
  }
  CloseBase(copy);
  ReleaseTarget(copy);
  QfmExecCloseSource(copy);
  for (int level = 0; level < QfmCopyState::kMaxDepth; ++level) {
    if (copy->folders[level]) QfmFindClose(copy->folders[level], copy->rights.token);
    copy->folders[level] = nullptr;
  }
  if (copy->fileSearch) QfmFindClose(copy->fileSearch, copy->rights.token);
  copy->fileSearch = nullptr;
  copy->state = kQfmStateIdle;
}
