// The receiver's decision on an announced file: every rule of the target check as a row of
// one table, and what becomes of the target when the file ends.

#include "lib/qfm/qfm_target.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Feeds made-up file headers and target entries to QfmDecideTarget and compares the fields of the
// decision that comes back; the tests themselves open no file. Small builders supply entries that
// match the announced source except in the property a row is about, so the expected code can be
// traced to one difference. A second group checks how a failure while carrying out a plan becomes
// an answer, and which stamp marks a partial. The last test takes the two plans that write a file,
// create-new and replace, and checks what QfmFinishTarget does with each ending.
constexpr QfmDateTime TargetStamp(std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                  std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  // The initialiser is positional and follows the member order of QfmDateTime, which puts day
  // before year and minute before hour. The parameters run from year down to second, so the
  // reordering happens only here and the rows can be read as ordinary dates.
  return QfmDateTime{day, month, year, minute, hour, 0, second};
}

// Serves as both the source's write time and the default target's, so a row that uses it on both
// sides compares equal stamps.
constexpr QfmDateTime kTargetNoon = TargetStamp(2025, 6, 15, 12, 0, 0);

// The defaults equal the source defaults in TargetCase (size 1000, attributes 0x20). A plain
// TargetEntryRow{} therefore counts as identical to the source, which the rows expecting 40 within
// the bias depend on; change one side and the other must follow.
struct TargetEntryRow {
  std::uint64_t size = 1000;
  std::uint8_t attributes = 0x20;
  QfmDateTime lastWrite = kTargetNoon;
};

// Rows fill this by position, so a new member belongs at the end with a default, as the last two
// have; inserted earlier it would shift the values of the existing rows.
struct TargetCase {
  const char* rule;
  std::uint32_t flags;
  QfmDateTime sourceWrite;
  // An empty optional means that the target does not exist.
  std::optional<TargetEntryRow> existing;
  // 0 lets the check go on to the later rules. The rows with 1, 2 and 3 expect 47, unless the
  // request is an existence query, which is answered first.
  std::uint32_t reservation;
  // Largest difference in seconds that still counts as the same time, limit included: with 2, a
  // source stamped 12:00:02 against 12:00:00 is the same, one stamped 12:00:03 is newer.
  std::uint16_t bias;
  std::uint32_t code;
  QfmTargetPlan plan;
  // Expected only where delta is asked for and an existing target is replaced; a missing target
  // with the delta flag has no base to open.
  bool openBase;
  bool clearAttributes;
  bool resumesPartial;
  // Only the row with differing attributes goes past these defaults: it gives 0x21 for the source
  // against 0x20 on the target and so turns 40 into 41.
  std::uint64_t sourceSize = 1000;
  std::uint8_t sourceAttributes = 0x20;
};

// Grants the overwrite permissions but none of the keep bits. Rows combine it with a refusing flag
// to show that the refusal wins, as with keep-hidden, which still gives 46.
constexpr std::uint32_t kOverwriteAll = kQfmFlagOverwrite | kQfmFlagOverwriteReadOnly |
                                        kQfmFlagOverwriteHidden | kQfmFlagOverwriteSystem;
constexpr QfmTargetPlan kAnswer = QfmTargetPlan::kAnswerOnly;
constexpr QfmTargetPlan kExist = QfmTargetPlan::kExistence;
constexpr QfmTargetPlan kNew = QfmTargetPlan::kCreateNew;
constexpr QfmTargetPlan kReplace = QfmTargetPlan::kReplace;

// Replaces the default 0x20 instead of adding to it; size and write time stay those of the source.
TargetEntryRow Attributes(std::uint8_t attributes) {
  TargetEntryRow row;
  row.attributes = attributes;
  return row;
}
// Leaves the attributes at 0x20, so only the time, and the size if given, can differ from the
// source.
TargetEntryRow Written(QfmDateTime stamp, std::uint64_t size = 1000) {
  TargetEntryRow row;
  row.lastWrite = stamp;
  row.size = size;
  return row;
}

// Several rows break more than one rule on purpose, to pin the order of the checks. A folder with
// the no-overwrite flag gives 46, not the 43 of a failed create. A target both hidden and
// read-only, with only the read-only permission, gives 38, because the read-only check is already
// satisfied.
const TargetCase kTargetCases[] = {
    // Existence queries reserve nothing and open nothing, whatever the table says.
    {"existence query, missing", kQfmFlagExistenceQuery, kTargetNoon, std::nullopt, 1, 2, 35,
     kExist, false, false, false},
    {"existence query, present", kQfmFlagExistenceQuery | kOverwriteAll, kTargetNoon,
     TargetEntryRow{}, 3, 2, 36, kExist, false, false, false},
    // A path another session holds, or one the table cannot take, is locked.
    {"reserved busy", kOverwriteAll, kTargetNoon, std::nullopt, 1, 2, 47, kAnswer, false, false,
     false},
    {"reserved already held", kOverwriteAll, kTargetNoon, TargetEntryRow{}, 2, 2, 47, kAnswer,
     false, false, false},
    {"table full", 0, kTargetNoon, std::nullopt, 3, 2, 47, kAnswer, false, false, false},
    // A missing target.
    {"missing, path required", kQfmFlagMissingIsError, kTargetNoon, std::nullopt, 0, 2, 34, kAnswer,
     false, false, false},
    {"missing: created new", kQfmFlagDelta, kTargetNoon, std::nullopt, 0, 2, 0, kNew, false, false,
     false},
    // The only-newer rule.
    {"source a day earlier", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 14, 23, 59, 59), TargetEntryRow{}, 0, 2, 40, kAnswer, false, false,
     false},
    {"source a day later", kQfmFlagOnlyNewer | kOverwriteAll, TargetStamp(2025, 6, 16, 0, 0, 0),
     TargetEntryRow{}, 0, 2, 0, kReplace, false, false, false},
    {"the days across midnight are not the same day", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 14, 23, 59, 59), Written(TargetStamp(2025, 6, 15, 0, 0, 1)), 0, 2, 40,
     kAnswer, false, false, false},
    {"leap day before the first of March", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2024, 2, 29, 18, 0, 0), Written(TargetStamp(2024, 3, 1, 6, 0, 0)), 0, 2, 40,
     kAnswer, false, false, false},
    {"within the bias, identical", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 12, 0, 2), TargetEntryRow{}, 0, 2, 40, kAnswer, false, false, false},
    {"within the bias, target later", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 11, 59, 58), TargetEntryRow{}, 0, 2, 40, kAnswer, false, false,
     false},
    {"within the bias, other size", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 12, 0, 1), Written(kTargetNoon, 999), 0, 2, 41, kAnswer, false, false,
     false},
    {"within the bias, other attributes", kQfmFlagOnlyNewer | kOverwriteAll, kTargetNoon,
     TargetEntryRow{}, 0, 2, 41, kAnswer, false, false, false, 1000, 0x21},
    {"target later beyond the bias", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 11, 59, 57), TargetEntryRow{}, 0, 2, 40, kAnswer, false, false,
     false},
    {"source later beyond the bias", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 12, 0, 3), TargetEntryRow{}, 0, 2, 0, kReplace, false, false, false},
    {"bias 0: one second is newer", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 12, 0, 1), TargetEntryRow{}, 0, 0, 0, kReplace, false, false, false},
    {"bias 60: a minute is the same", kQfmFlagOnlyNewer | kOverwriteAll,
     TargetStamp(2025, 6, 15, 12, 1, 0), TargetEntryRow{}, 0, 60, 40, kAnswer, false, false, false},
    {"older source without the rule", kOverwriteAll, TargetStamp(2000, 1, 1, 0, 0, 0),
     TargetEntryRow{}, 0, 2, 0, kReplace, false, false, false},
    // Never-overwrite bits.
    {"no overwrite at all", kQfmFlagNoOverwrite | kOverwriteAll, kTargetNoon, TargetEntryRow{}, 0,
     2, 46, kAnswer, false, false, false},
    {"keep read-only", kQfmFlagKeepReadOnly | kOverwriteAll, kTargetNoon,
     Attributes(kQfmAttrReadOnly), 0, 2, 46, kAnswer, false, false, false},
    {"keep hidden", kQfmFlagKeepHidden | kOverwriteAll, kTargetNoon, Attributes(kQfmAttrHidden), 0,
     2, 46, kAnswer, false, false, false},
    {"keep system", kQfmFlagKeepSystem | kOverwriteAll, kTargetNoon, Attributes(kQfmAttrSystem), 0,
     2, 46, kAnswer, false, false, false},
    {"keep hidden does not keep read-only", kQfmFlagKeepHidden | kQfmFlagOverwrite, kTargetNoon,
     Attributes(kQfmAttrReadOnly), 0, 2, 37, kAnswer, false, false, false},
    // Ask the user, or refuse by attribute.
    {"no overwrite bit: the sender asks", kQfmFlagDelta, kTargetNoon, TargetEntryRow{}, 0, 2, 36,
     kAnswer, false, false, false},
    {"read-only without its bit", kQfmFlagOverwrite, kTargetNoon, Attributes(kQfmAttrReadOnly), 0,
     2, 37, kAnswer, false, false, false},
    {"hidden without its bit", kQfmFlagOverwrite | kQfmFlagOverwriteReadOnly, kTargetNoon,
     Attributes(kQfmAttrHidden | kQfmAttrReadOnly), 0, 2, 38, kAnswer, false, false, false},
    {"system without its bit", kQfmFlagOverwrite | kQfmFlagOverwriteHidden, kTargetNoon,
     Attributes(kQfmAttrSystem | kQfmAttrHidden), 0, 2, 39, kAnswer, false, false, false},
    // Overwrite: always through a temporary renamed over the target.
    {"overwrite a plain target", kQfmFlagOverwrite, kTargetNoon, TargetEntryRow{}, 0, 2, 0,
     kReplace, false, false, false},
    {"overwrite with delta opens the base", kQfmFlagOverwrite | kQfmFlagDelta, kTargetNoon,
     TargetEntryRow{}, 0, 2, 0, kReplace, true, false, false},
    {"overwrite read-only: attributes cleared at the rename", kOverwriteAll, kTargetNoon,
     Attributes(kQfmAttrReadOnly | kQfmAttrSystem), 0, 2, 0, kReplace, false, true, false},
    {"a folder of the name: creating over it fails", kOverwriteAll, kTargetNoon,
     Attributes(kQfmAttrFolder), 0, 2, 43, kAnswer, false, false, false},
    {"a folder of the name, skipped before", kQfmFlagNoOverwrite | kOverwriteAll, kTargetNoon,
     Attributes(kQfmAttrFolder), 0, 2, 46, kAnswer, false, false, false},
    // A partial from an earlier copy is never up to date.
    {"partial older than the source", kQfmFlagOnlyNewer | kQfmFlagOverwrite | kQfmFlagDelta,
     kTargetNoon, Written(kQfmPartialStamp, 4096), 0, 2, 0, kReplace, true, false, true},
    {"partial against a source dated before it", kQfmFlagOnlyNewer | kQfmFlagOverwrite,
     TargetStamp(1979, 12, 31, 23, 0, 0), Written(kQfmPartialStamp, 4096), 0, 2, 0, kReplace, false,
     false, true},
    {"partial still asks without the overwrite bit", kQfmFlagOnlyNewer | kQfmFlagDelta, kTargetNoon,
     Written(kQfmPartialStamp, 4096), 0, 2, 36, kAnswer, false, false, false},
};

TEST(QfmTargetDecision, EveryRuleOfTheTargetCheck) {
  for (const TargetCase& c : kTargetCases) {
    // Names the row in a failure message; the checks below are non-fatal, so the remaining rows
    // still run.
    SCOPED_TRACE(c.rule);
    QfmTargetInputs inputs;
    inputs.header.flags = c.flags;
    inputs.header.size = c.sourceSize;
    inputs.header.attributes = c.sourceAttributes;
    inputs.header.lastWrite = c.sourceWrite;
    // Declared outside the branch because inputs keeps a pointer to it, which must stay valid
    // until QfmDecideTarget returns. For a missing target the pointer is left as constructed.
    QfmTargetEntry entry;
    if (c.existing) {
      entry.size = c.existing->size;
      entry.attributes = c.existing->attributes;
      entry.lastWrite = c.existing->lastWrite;
      inputs.existing = &entry;
    }
    inputs.reservation = c.reservation;
    inputs.timeStampBias = c.bias;
    const QfmTargetDecision decision = QfmDecideTarget(inputs);
    EXPECT_EQ(decision.code, c.code);
    // Only the folder row, code 43, expects a system error number with its answer; other refusals
    // come from the rules and carry 0.
    EXPECT_EQ(decision.extended, c.code == 43 ? 5u : 0u);
    EXPECT_EQ(decision.plan, c.plan);
    EXPECT_EQ(decision.openBase, c.openBase);
    EXPECT_EQ(decision.clearAttributesAtRename, c.clearAttributes);
    EXPECT_EQ(decision.resumesPartial, c.resumesPartial);
    // Derived instead of being a column: the path stays held only when the file is going to be
    // written, so a refusal or an existence answer must not keep it.
    EXPECT_EQ(decision.holdsPath(), c.code == 0 && c.plan != kExist);
  }
}

// The system error picks the code, 112 giving disk full and 5 giving open-for-write, and is passed
// on unchanged in extended.
TEST(QfmTargetDecision, FailedWorkOnAPlanAnswersDiskFullOrOpenForWrite) {
  const QfmTargetDecision full = QfmTargetOpenFailure(112);
  EXPECT_EQ(full.code, kQfmCodeDiskFull);
  EXPECT_EQ(full.extended, 112u);
  const QfmTargetDecision denied = QfmTargetOpenFailure(5);
  EXPECT_EQ(denied.code, kQfmCodeOpenWrite);
  EXPECT_EQ(denied.extended, 5u);
  // After a failure the decision no longer claims the path, even though the plan that failed did.
  EXPECT_FALSE(denied.holdsPath());
}

TEST(QfmTargetDecision, OnlyTheExactPartialStampMarksAPartial) {
  QfmTargetEntry entry;
  entry.lastWrite = kQfmPartialStamp;
  EXPECT_TRUE(QfmTargetIsPartial(entry));
  // Changing a single field is enough to lose the mark, so the comparison has no tolerance like
  // the time bias.
  entry.lastWrite.second = 2;
  EXPECT_FALSE(QfmTargetIsPartial(entry));
}

struct TargetFinishCase {
  QfmTargetPlan plan;
  // A copy broken off and a session that ended are separate endings, since crash recovery treats
  // them differently for a new target.
  QfmTargetEnd end;
  std::uint32_t flags;
  QfmTargetFinishAction action;
};

TEST(QfmTargetFinish, AnOverwriteKeepsTheOldFileUnlessTheCopyIsComplete) {
  using A = QfmTargetFinishAction;
  using E = QfmTargetEnd;
  // A replace that does not complete loses only its temporary, with or without crash recovery. A
  // new target is kept as a partial in one case: the session ended and the crash recovery flag is
  // set. Broken off with the same flag, it is deleted.
  const TargetFinishCase cases[] = {
      {kReplace, E::kComplete, 0, A::kRenameOverTarget},
      {kReplace, E::kBrokenOff, 0, A::kDeleteTemporary},
      {kReplace, E::kBrokenOff, kQfmFlagCrashRecovery, A::kDeleteTemporary},
      {kReplace, E::kSessionEnded, 0, A::kDeleteTemporary},
      {kReplace, E::kSessionEnded, kQfmFlagCrashRecovery, A::kDeleteTemporary},
      {kNew, E::kComplete, 0, A::kStampTarget},
      {kNew, E::kComplete, kQfmFlagCrashRecovery, A::kStampTarget},
      {kNew, E::kBrokenOff, 0, A::kDeleteNewTarget},
      {kNew, E::kBrokenOff, kQfmFlagCrashRecovery, A::kDeleteNewTarget},
      {kNew, E::kSessionEnded, 0, A::kDeleteNewTarget},
      {kNew, E::kSessionEnded, kQfmFlagCrashRecovery, A::kKeepPartial},
  };
  for (const TargetFinishCase& c : cases) {
    // These cases have no rule text, so plan, ending and flags are printed as numbers; the casts
    // are needed because scoped enums do not convert to integers by themselves.
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.plan) << "/" << static_cast<int>(c.end) << "/" << c.flags);
    EXPECT_EQ(QfmFinishTarget(c.plan, c.end, c.flags), c.action);
  }
}

}  // namespace
