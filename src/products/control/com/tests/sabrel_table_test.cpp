// The member list itself: slots, DISPIDs, names and levels as the Guest program and
// scripts rely on them.

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "products/control/com/sabrel_face.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::SlotOf;

struct SlotRow {
  int entry;
  std::ptrdiff_t core;
  std::ptrdiff_t dispatch;
};
#define SLOT_ROW_(kind, id, N, L, O, F, ...)                   \
  {SabrelEntry::SABREL_NAME_##kind(N), SlotOf(&ISabrinCore20::SABREL_NAME_##kind(N)), \
   SlotOf(&_ISabrel20::SABREL_NAME_##kind(N))},

TEST(SabrelTable, EveryEntrySitsAtItsSlotInBothFaces) {
#if defined(__x86_64__) || defined(__i386__)
  const SlotRow rows[] = {SABREL_MEMBERS(SLOT_ROW_)};
  ASSERT_EQ(std::size(rows), 208u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(SabrelMember(rows[i].entry).name);
    EXPECT_EQ(rows[i].entry, static_cast<int>(i));
    EXPECT_EQ(rows[i].core, 3 + static_cast<int>(i));
    EXPECT_EQ(rows[i].dispatch, 7 + static_cast<int>(i));
  }
#else
  GTEST_SKIP() << "slot offsets are read the Itanium way";
#endif
}

TEST(SabrelTable, SampleSlotsAndDispidsMatchTheContract) {
  struct Sample {
    int entry;
    int coreSlot;
    DISPID id;
    WORD kind;
    const char* name;
  };
  // Slot = 3 + position in the published order (properties one entry per accessor).
  const Sample samples[] = {
      {SabrelEntry::get_CurrentCommProfile, 3, 1, DISPATCH_PROPERTYGET, "CurrentCommProfile"},
      {SabrelEntry::put_CurrentGraphicsMaxColors, 10, 7, DISPATCH_PROPERTYPUT,
       "CurrentGraphicsMaxColors"},
      {SabrelEntry::get_ChatFont, 21, 19, DISPATCH_PROPERTYGET, "ChatFont"},
      {SabrelEntry::put_CompressionLevel, 32, 35, DISPATCH_PROPERTYPUT, "CompressionLevel"},
      {SabrelEntry::get_CompressionLevel, 33, 35, DISPATCH_PROPERTYGET, "CompressionLevel"},
      {SabrelEntry::put_NimbaraSessionId, 92, 204, DISPATCH_PROPERTYPUT, "NimbaraSessionId"},
      {SabrelEntry::Open, 93, 81, DISPATCH_METHOD, "Open"},
      {SabrelEntry::BeginSession, 95, 83, DISPATCH_METHOD, "BeginSession"},
      {SabrelEntry::GetKeyboardShortcut, 122, 103, DISPATCH_METHOD, "GetKeyboardShortcut"},
      {SabrelEntry::SendRcArea, 176, 316, DISPATCH_METHOD, "SendRcArea"},
      {SabrelEntry::ScriptTransferFile, 177, 318, DISPATCH_METHOD, "ScriptTransferFile"},
      {SabrelEntry::CurrentHostVersionRange, 188, 20, DISPATCH_METHOD, "CurrentHostVersionRange"},
      {SabrelEntry::SaveSupportLog, 189, 327, DISPATCH_METHOD, "SaveSupportLog"},
      {SabrelEntry::put_SessionRecordingPaused, 210, 351, DISPATCH_PROPERTYPUT,
       "SessionRecordingPaused"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const SabrelMemberInfo& m = SabrelMember(s.entry);
    EXPECT_EQ(3 + s.entry, s.coreSlot);
    EXPECT_EQ(m.id, s.id);
    EXPECT_EQ(m.kind, s.kind);
    EXPECT_STREQ(m.name, s.name);
    const pgr::com::DispMember* row = SabrelDispatchTable().Find(s.id, s.kind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->tag, s.entry);
  }
}

TEST(SabrelTable, DispatchTableIsSoundAndNamesAndDispidsAreUnique) {
  const pgr::com::DispatchTable& table = SabrelDispatchTable();
  EXPECT_EQ(table.Problem(), "");
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kSabrelEntryCount));

  std::set<std::pair<DISPID, WORD>> seen;
  std::map<DISPID, std::string> nameOf;
  std::map<std::string, DISPID> idOf;
  int row = 0;
  for (const pgr::com::DispMember& m : table) {
    const SabrelMemberInfo& info = SabrelMember(m.tag);
    EXPECT_EQ(m.tag, row++);
    EXPECT_EQ(m.id, info.id);
    EXPECT_EQ(m.kind, info.kind);
    EXPECT_TRUE(seen.insert({m.id, m.kind}).second) << info.name << " twice";
    const auto [byId, newId] = nameOf.emplace(m.id, info.name);
    EXPECT_EQ(byId->second, info.name) << "DISPID " << m.id << " has two names";
    const auto [byName, newName] = idOf.emplace(info.name, m.id);
    EXPECT_EQ(byName->second, m.id) << info.name << " has two DISPIDs";
  }
}

TEST(SabrelTable, LevelsOfTheScriptedHostActionsAndGuardedMembers) {
  const std::pair<int, SafetyLevel> levels[] = {
      {SabrelEntry::ScriptRunProgram, SafetyLevel::TrustedSite},
      {SabrelEntry::ScriptExecuteCommand, SafetyLevel::TrustedSite},
      {SabrelEntry::ScriptSendMessage, SafetyLevel::TrustedSite},
      {SabrelEntry::InvokeRmOperation, SafetyLevel::TrustedSite},
      {SabrelEntry::GetInventory, SafetyLevel::TrustedSite},
      {SabrelEntry::ScriptTransferFile, SafetyLevel::DesktopOnly},
      {SabrelEntry::SaveSupportLog, SafetyLevel::DesktopOnly},
      {SabrelEntry::GenerateRegId, SafetyLevel::DesktopOnly},
      {SabrelEntry::BeginSession, SafetyLevel::WithConfirmation},
      {SabrelEntry::SetCustomString, SafetyLevel::TrustedSite},
      {SabrelEntry::SendCtrlAltDel, SafetyLevel::ActiveConnection},
      {SabrelEntry::get_NimbaraCredentialsPassword, SafetyLevel::TrustedSite},
      {SabrelEntry::put_NimbaraCredentialsPassword, SafetyLevel::None},
      {SabrelEntry::put_SessionRecordingActive, SafetyLevel::TrustedSite},
      {SabrelEntry::get_SessionRecordingActive, SafetyLevel::None},
      {SabrelEntry::PromptElevation, SafetyLevel::None},
      {SabrelEntry::EndSession, SafetyLevel::None},
  };
  for (const auto& [entry, level] : levels) {
    EXPECT_EQ(SabrelMember(entry).level, level) << SabrelMember(entry).name;
  }
}

}  // namespace
}  // namespace QRavix

// The macros end with this file, which a unity build shares with other files.
#undef SLOT_ROW_
