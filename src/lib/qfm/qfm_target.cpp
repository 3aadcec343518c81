#include "lib/qfm/qfm_target.h"

#include "lib/qtl/qtl_q1.h"
#include "platform/sys/error.h"

namespace {

DWORD StampDay(const QfmDateTime& stamp) {
  QtlDate date;
  date.day = stamp.day;
  date.month = stamp.month;
  date.year = stamp.year;
  return QtlDayNumber(date);
}

std::int32_t StampSeconds(const QfmDateTime& stamp) {
  return (stamp.hour * 60 + stamp.minute) * 60 + stamp.second;
}

QfmTargetDecision Answer(std::uint32_t code) {
  QfmTargetDecision decision;
  decision.code = code;
  return decision;
}

// The only-newer rule: 0 when the source is newer, else the answer code.
std::uint32_t OlderOrSameCode(const QfmTargetHeader& header, const QfmTargetEntry& target,
                              std::uint16_t bias) {
  const DWORD sourceDay = StampDay(header.lastWrite);
  const DWORD targetDay = StampDay(target.lastWrite);
  if (sourceDay < targetDay) return kQfmCodeSkippedTimestamp;
  if (sourceDay > targetDay) return 0;
  const std::int32_t later = StampSeconds(header.lastWrite) - StampSeconds(target.lastWrite);
  if (later > bias) return 0;
  if (later < -static_cast<std::int32_t>(bias)) return kQfmCodeSkippedTimestamp;
  const bool differs = header.size != target.size || header.attributes != target.attributes;
  return differs ? kQfmCodeSameTimestamp : kQfmCodeSkippedTimestamp;
}

}  // namespace

bool QfmTargetIsPartial(const QfmTargetEntry& entry) {
  const QfmDateTime& stamp = entry.lastWrite;
  const QfmDateTime& mark = kQfmPartialStamp;
  return stamp.day == mark.day && stamp.month == mark.month && stamp.year == mark.year &&
         stamp.hour == mark.hour && stamp.minute == mark.minute && stamp.second == mark.second;
}

QfmTargetDecision QfmDecideTarget(const QfmTargetInputs& inputs) {
  const QfmTargetHeader& header = inputs.header;
  const std::uint32_t flags = header.flags;

  if (flags & kQfmFlagExistenceQuery) {
    QfmTargetDecision decision = Answer(inputs.existing ? kQfmCodeFileExists : kQfmCodeFileMissing);
    decision.plan = QfmTargetPlan::kExistence;
    return decision;
  }
  if (inputs.reservation != 0) return Answer(kQfmCodeLocked);

  if (!inputs.existing) {
    if (flags & kQfmFlagMissingIsError) return Answer(kQfmCodePathMissing);
    QfmTargetDecision decision;
    decision.plan = QfmTargetPlan::kCreateNew;
    return decision;
  }

  const QfmTargetEntry& target = *inputs.existing;
  const std::uint8_t attributes = target.attributes;
  const bool readOnly = attributes & kQfmAttrReadOnly;
  const bool hidden = attributes & kQfmAttrHidden;
  const bool system = attributes & kQfmAttrSystem;
  const bool partial = QfmTargetIsPartial(target);

  // A partial's stamp says nothing about its content: it is never skipped as up to date.
  if ((flags & kQfmFlagOnlyNewer) && !partial) {
    if (const std::uint32_t code = OlderOrSameCode(header, target, inputs.timeStampBias)) {
      return Answer(code);
    }
  }

  if ((flags & kQfmFlagNoOverwrite) || (readOnly && (flags & kQfmFlagKeepReadOnly)) ||
      (hidden && (flags & kQfmFlagKeepHidden)) || (system && (flags & kQfmFlagKeepSystem))) {
    return Answer(kQfmCodeSkipping);
  }

  if (!(flags & kQfmFlagOverwrite)) return Answer(kQfmCodeFileExists);
  if (readOnly && !(flags & kQfmFlagOverwriteReadOnly)) return Answer(kQfmCodeReadOnly);
  if (hidden && !(flags & kQfmFlagOverwriteHidden)) return Answer(kQfmCodeHidden);
  if (system && !(flags & kQfmFlagOverwriteSystem)) return Answer(kQfmCodeSystem);

  // Nothing can be renamed over a folder.
  if (attributes & kQfmAttrFolder) return QfmTargetOpenFailure(ERROR_ACCESS_DENIED);

  QfmTargetDecision decision;
  decision.plan = QfmTargetPlan::kReplace;
  decision.openBase = (flags & kQfmFlagDelta) != 0;
  decision.clearAttributesAtRename = readOnly || hidden || system;
  decision.resumesPartial = partial;
  return decision;
}

QfmTargetDecision QfmTargetOpenFailure(std::uint32_t systemError) {
  QfmTargetDecision decision =
      Answer(systemError == ERROR_DISK_FULL ? kQfmCodeDiskFull : kQfmCodeOpenWrite);
  decision.extended = systemError;
  return decision;
}

QfmTargetFinishAction QfmFinishTarget(QfmTargetPlan plan, QfmTargetEnd end, std::uint32_t flags) {
  if (plan == QfmTargetPlan::kReplace) {
    return end == QfmTargetEnd::kComplete ? QfmTargetFinishAction::kRenameOverTarget
                                          : QfmTargetFinishAction::kDeleteTemporary;
  }
  switch (end) {
    case QfmTargetEnd::kComplete: return QfmTargetFinishAction::kStampTarget;
    case QfmTargetEnd::kSessionEnded:
      if (flags & kQfmFlagCrashRecovery) return QfmTargetFinishAction::kKeepPartial;
      return QfmTargetFinishAction::kDeleteNewTarget;
    case QfmTargetEnd::kBrokenOff: break;
  }
  return QfmTargetFinishAction::kDeleteNewTarget;
}
