// The engine's typed accessors of the phonebook entry and its copy.

#include "lib/session/phonebook_entry_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string U8(const KxString* text) { return text && text->GetUtf8() ? text->GetUtf8() : "<none>"; }
KxString K(const char* text) { return KxString(text, true); }

// Each row pairs a value the setter must ignore with one it must store. For the day, 32 leaves the
// old value in place and 31 is read back; for the month, 13 is refused while 0 is accepted.
TEST(EnginePhonebookEntry, SettersKeepTheirRanges) {
  KxEnginePhonebookEntry entry;
  struct Case {
    void (KxEnginePhonebookEntry::*set)(std::int32_t);
    std::int32_t (KxEnginePhonebookEntry::*get)() const;
    std::int32_t refused;
    std::int32_t taken;
  } cases[] = {
      {&KxEnginePhonebookEntry::SetDay, &KxEnginePhonebookEntry::GetDay, 32, 31},
      {&KxEnginePhonebookEntry::SetHour, &KxEnginePhonebookEntry::GetHour, 24, 23},
      {&KxEnginePhonebookEntry::SetYear, &KxEnginePhonebookEntry::GetYear, 2004, 2005},
      {&KxEnginePhonebookEntry::SetMonth, &KxEnginePhonebookEntry::GetMonth, 13, 0},
      {&KxEnginePhonebookEntry::SetMinute, &KxEnginePhonebookEntry::GetMinute, -1, 59},
      {&KxEnginePhonebookEntry::SetHundreth, &KxEnginePhonebookEntry::GetHundreth, 100, 99},
      {&KxEnginePhonebookEntry::SetVersionYear, &KxEnginePhonebookEntry::GetVersionYear, 2007, 2030},
      {&KxEnginePhonebookEntry::SetVersionDay, &KxEnginePhonebookEntry::GetVersionDay, 367, 366},
      {&KxEnginePhonebookEntry::SetStartupWidth, &KxEnginePhonebookEntry::GetStartupWidth, -1, 0},
      {&KxEnginePhonebookEntry::SetDuration, &KxEnginePhonebookEntry::GetDuration, INT32_MIN, -1},
  };
  for (const Case& c : cases) {
    // Read before the refused call, because a refusal must keep whatever was there, and that
    // starting value differs from field to field.
    const std::int32_t before = (entry.*c.get)();
    (entry.*c.set)(c.refused);
    // INT32_MIN marks a row with no refused value, as for the duration. The setter is still called
    // with it, but its effect goes unchecked, and the taken value, -1, must then be read back.
    if (c.refused != INT32_MIN) {
      EXPECT_EQ((entry.*c.get)(), before) << c.refused;
    }
    (entry.*c.set)(c.taken);
    EXPECT_EQ((entry.*c.get)(), c.taken);
  }
}

TEST(EnginePhonebookEntry, GettersFallBackOnlyWhenNothingIsDeclared) {
  KxEnginePhonebookEntry entry;
  EXPECT_EQ(entry.GetYear(), 2005) << "the syntax default of an unset number";
  EXPECT_EQ(entry.GetCacheSize(), kx_pb::kCs20480) << "present but unset";
  EXPECT_EQ(entry.GetPreferredEncryption(), kx_pb::kEnVeryHigh);
  EXPECT_EQ(entry.GetWindowMode(), kx_pb::kWmWindow);
  EXPECT_EQ(entry.GetGraphicsOptimizeMode(), kx_pb::kGrOptCustom);
  EXPECT_TRUE(entry.GetDisableScreensaver());
  EXPECT_EQ(U8(entry.GetProfile()), "TCP/IP (TCP)");
  EXPECT_EQ(std::string(entry.GetNimbaraNameType().GetUtf8()), "HST");
  entry.SetCacheSize(kx_pb::kCs1024);
  EXPECT_EQ(entry.GetCacheSize(), kx_pb::kCs1024);
  // The constant belongs to the window modes, so the setter finds no matching choice and the
  // earlier kCs1024 must survive.
  entry.SetCacheSize(kx_pb::kWmFull);  // not a cache size: nothing selected
  EXPECT_EQ(entry.GetCacheSize(), kx_pb::kCs1024);

  // Without the elements the getters give their fallbacks and the setters do nothing.
  KxXmlTagInstance* root = entry.GetRootElement();
  // Once these three elements are gone the same getters answer differently: the year goes from its
  // default 2005 to -1, and the cache size from the selected kCs1024 to -1.
  root->DeleteChild(entry.Element(kx_pb::kCreated));
  root->DeleteChild(entry.Element(kx_pb::kDataTransfer));
  root->DeleteChild(entry.Element(kx_pb::kConnect));
  EXPECT_EQ(entry.GetYear(), -1);
  EXPECT_EQ(entry.GetCacheSize(), -1);
  // The null address read afterwards shows that the setter neither stores the text nor brings the
  // deleted element back.
  entry.SetAddress(K("x"));
  EXPECT_EQ(entry.GetAddress(), nullptr);
}

TEST(EnginePhonebookEntry, TheAreaIsWrittenWholeOrNotAtAll) {
  KxEnginePhonebookEntry entry;
  std::uint16_t method;
  std::int32_t left, top, right, bottom, monitor;
  EXPECT_TRUE(entry.GetRemoteControlArea(method, left, top, right, bottom, monitor));
  EXPECT_EQ(entry.SetRemoteControlArea(1, 10, 20, 30, 40, 2), 0);
  // Method 3 is refused with -1. The zeros passed with it must not reach any field, so the read
  // below still gives method 1 and 10, 20, 30, 40, 2.
  EXPECT_EQ(entry.SetRemoteControlArea(3, 0, 0, 0, 0, 0), -1);
  ASSERT_TRUE(entry.GetRemoteControlArea(method, left, top, right, bottom, monitor));
  EXPECT_EQ(method, 1);
  EXPECT_EQ(std::vector<std::int32_t>({left, top, right, bottom, monitor}),
            std::vector<std::int32_t>({10, 20, 30, 40, 2}));
  KxXmlTagInstance* element = entry.Element(kx_pb::kStartup);
  // Takes away just the method attribute and leaves the other numbers of the area in place. The
  // removed attribute is handed to the caller, who deletes it, and the loop stops there because
  // removal shifts the indexes.
  for (std::uint32_t i = 0; i < element->NumberAttributeCount(); ++i) {
    if (element->GetNumberAttributeAt(i)->GetAttributeId() == kx_pb::kRcAreaMethod) {
      delete element->RemoveNumberAttributeAt(i);
      break;
    }
  }
  // With one attribute missing the getter returns false but still fills its outputs with defaults:
  // right is 32767, not the stored 30, and monitor is 0, not 2. A caller has to look at the result
  // to tell these from a stored area.
  EXPECT_FALSE(entry.GetRemoteControlArea(method, left, top, right, bottom, monitor));
  EXPECT_EQ(right, 32767);
  EXPECT_EQ(monitor, 0);
}

// Generated entries: the copy carries every value the copy is meant to carry and resets
// the rest to defaults.
TEST(EnginePhonebookEntry, CopiesCarryTheSessionValues) {
  // The fixed seed makes each run generate the same 50 entries, so a failing round can be
  // repeated.
  std::mt19937 random(8161);
  for (int round = 0; round < 50; ++round) {
    KxEnginePhonebookEntry source;
    const std::string address = "host-" + std::to_string(random());
    source.SetAddress(K(address.c_str()));
    source.SetDescription(K("desc"));
    source.SetPassword(K("pw"));
    source.SetGwPassword(K("gw"));
    // The remainder keeps the day within 0 to 31, which the setter accepts.
    source.SetDay(random() % 32);
    source.SetStartupWidth(random() % 5000);
    source.SetWindowMode(1 + random() % 4);
    source.SetKeyboardLocked(random() & 1);
    source.SetCacheSize(kx_pb::kCs256 + random() % 10);
    source.SetPreferredEncryption(kx_pb::kEnCompatible + random() % 7);
    source.SetFit(kx_pb::kFitWindowToHost + random() % 3);
    source.SetEnableDpiOptimization(random() & 1);
    source.SetPictureQuality(random() % 100);
    source.SetRemoteControlArea(2, 1, 2, 3, 4, 5);
    // The cast lets the upper half of the generator's range arrive as negative numbers, so the
    // copy is tried with both signs.
    source.SetSpare(static_cast<std::int32_t>(random()));

    const KxEnginePhonebookEntry copy(source);
    EXPECT_EQ(U8(copy.GetAddress()), address);
    EXPECT_EQ(U8(copy.GetDescription()), "desc");
    EXPECT_EQ(U8(copy.GetPassword()), "pw");
    EXPECT_EQ(U8(copy.GetGwPassword()), "gw");
    // From here numbers are compared with what the source reports, not with what was generated, so
    // the check concerns the copy alone and holds even if a setter had turned a value down.
    EXPECT_EQ(copy.GetDay(), source.GetDay());
    EXPECT_EQ(copy.GetStartupWidth(), source.GetStartupWidth());
    EXPECT_EQ(copy.GetWindowMode(), source.GetWindowMode());
    EXPECT_EQ(copy.GetKeyboardLocked(), source.GetKeyboardLocked());
    EXPECT_EQ(copy.GetCacheSize(), source.GetCacheSize());
    EXPECT_EQ(copy.GetPreferredEncryption(), source.GetPreferredEncryption());
    EXPECT_EQ(copy.GetFit(), source.GetFit());
    EXPECT_EQ(copy.GetEnableDpiOptimization(), source.GetEnableDpiOptimization());
    EXPECT_EQ(copy.GetSpare(), source.GetSpare());
    EXPECT_EQ(copy.GetPictureQuality(), 50) << "not carried";
    std::uint16_t method;
    std::int32_t left, top, right, bottom, monitor;
    copy.GetRemoteControlArea(method, left, top, right, bottom, monitor);
    EXPECT_EQ(method, 0) << "not carried";
  }
}

}  // namespace
