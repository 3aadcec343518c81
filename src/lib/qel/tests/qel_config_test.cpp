// The key-exchange configuration record, the algorithm choice and the operator's minimum.

#include "lib/qel/qel_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/process_record.h"
#include "support/test_env.h"

namespace {

using qel_test::Bytes;
using qel_test::StartTraceCapture;
using qel_test::Trace;
using Record = std::array<BYTE, kQelConfigBytes>;

Record Current() {
  Record r{};
  EXPECT_TRUE(QelConfigGet(r.data(), kQelConfigBytes));
  return r;
}

void SetBitIn(BYTE* mask, DWORD c, bool on) {
  if (on) {
    mask[c / 8] = BYTE(mask[c / 8] | (1u << (c % 8)));
  } else {
    mask[c / 8] = BYTE(mask[c / 8] & ~(1u << (c % 8)));
  }
}
bool BitIn(const BYTE* mask, DWORD c) { return (mask[c / 8] >> (c % 8)) & 1; }

// The enabled mask holding exactly the given choices.
Record EnabledOnly(std::initializer_list<DWORD> choices) {
  Record r = Current();
  std::memset(r.data() + kQelCfgEnabledMask, 0, kQelMaskBytes);
  for (DWORD c : choices) SetBitIn(r.data() + kQelCfgEnabledMask, c, true);
  return r;
}

std::array<BYTE, kQelMaskBytes> MaskOf(std::initializer_list<DWORD> choices) {
  std::array<BYTE, kQelMaskBytes> m{};
  for (DWORD c : choices) SetBitIn(m.data(), c, true);
  return m;
}

struct PoolCall {
  int calls = 0;
  BYTE seed[32] = {};
  BYTE mode = 0;
};
PoolCall g_pool;
void RecordPool(const BYTE* seed, BYTE mode) {
  ++g_pool.calls;
  std::memcpy(g_pool.seed, seed, 32);
  g_pool.mode = mode;
}

class QelConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QelConfigReset();
    ASSERT_TRUE(QelSetMinAlgChoice(kQelDefaultMinAlgChoice));
    g_pool = {};
    QelConfigSetPoolHook(RecordPool);
  }
  void TearDown() override {
    QelConfigSetPoolHook(nullptr);
    QelConfigReset();
  }
};

// ---- the record ------------------------------------------------------------------------

TEST_F(QelConfigTest, DefaultsEnableEverythingThisBuildCanPerform) {
  const Record r = Current();
  for (DWORD i = 0; i < kQelMaskBytes; ++i) EXPECT_EQ(r[kQelCfgEnabledMask + i], 0xFF) << i;
  EXPECT_EQ(r[kQelCfgAvailableMask], 0xFD);  // choice 0, and 2 to 7
  for (DWORD i = 1; i < kQelMaskBytes; ++i) EXPECT_EQ(r[kQelCfgAvailableMask + i], 0) << i;
  EXPECT_EQ(QelConfigHandleCount(), 160);
  EXPECT_EQ(QelConfigIdleSeconds(), 180);
  EXPECT_EQ(qel_test::Hex(r.data() + 100, 6), "a0000000b400");
  for (DWORD i : {64u, 96u, 97u, 98u, 99u, 106u, 127u}) EXPECT_EQ(r[i], 0) << i;
}

TEST_F(QelConfigTest, GetCopiesWhatFitsAndZeroesBeyondTheRecord) {
  EXPECT_FALSE(QelConfigGet(nullptr, 128));
  BYTE one = 0x11;
  EXPECT_FALSE(QelConfigGet(&one, 0));
  EXPECT_EQ(one, 0x11);

  const Record r = Current();
  for (WORD length : {1, 100, 128, 200}) {
    SCOPED_TRACE(length);
    std::vector<BYTE> buffer(length + 8, 0xEE);
    ASSERT_TRUE(QelConfigGet(buffer.data(), length));
    const DWORD copied = length < 128 ? length : 128;
    EXPECT_EQ(std::memcmp(buffer.data(), r.data(), copied), 0);
    for (DWORD i = copied; i < length; ++i) ASSERT_EQ(buffer[i], 0) << i;
    for (DWORD i = length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  }
}

TEST_F(QelConfigTest, SetTakesTheCallersFieldsButNeverTheAvailableMask) {
  Record in = Current();
  SetBitIn(in.data() + kQelCfgEnabledMask, 7, false);
  std::memset(in.data() + kQelCfgAvailableMask, 0xFF, kQelMaskBytes);
  for (DWORD i = 0; i < 32; ++i) in[kQelCfgPoolSeed + i] = BYTE(i + 1);
  in[kQelCfgPoolMode] = 3;
  in[kQelCfgFlag] = 1;
  in[kQelCfgRpcServer] = 1;
  in[kQelCfgHandleCount] = 0x34;
  in[kQelCfgHandleCount + 1] = 0x12;
  in[kQelCfgIdleSeconds] = 90;
  ASSERT_TRUE(QelConfigSet(in.data(), kQelConfigBytes));

  const Record out = Current();
  EXPECT_FALSE(BitIn(out.data() + kQelCfgEnabledMask, 7));
  EXPECT_TRUE(BitIn(out.data() + kQelCfgEnabledMask, 6));
  EXPECT_EQ(out[kQelCfgAvailableMask], 0xFD);
  EXPECT_EQ(out[kQelCfgAvailableMask + 1], 0);
  EXPECT_EQ(std::memcmp(out.data() + kQelCfgPoolSeed, in.data() + kQelCfgPoolSeed, 32), 0);
  EXPECT_EQ(QelConfigPoolMode(), 3);
  EXPECT_EQ(out[kQelCfgFlag], 1);
  EXPECT_EQ(QelConfigRpcServer(), 1);
  EXPECT_EQ(QelConfigHandleCount(), 0x1234);
  EXPECT_EQ(QelConfigIdleSeconds(), 90);

  // The pool hears the new seed and mode once per Set.
  EXPECT_EQ(g_pool.calls, 1);
  EXPECT_EQ(std::memcmp(g_pool.seed, in.data() + kQelCfgPoolSeed, 32), 0);
  EXPECT_EQ(g_pool.mode, 3);
}

TEST_F(QelConfigTest, ZeroFieldsKeepWhatTheRecordHad) {
  Record first = Current();
  for (DWORD i = 0; i < 32; ++i) first[kQelCfgPoolSeed + i] = 0xA0;
  first[kQelCfgPoolMode] = 5;
  first[kQelCfgRpcServer] = 1;
  first[kQelCfgHandleCount] = 50;
  first[kQelCfgIdleSeconds] = 77;
  ASSERT_TRUE(QelConfigSet(first.data(), kQelConfigBytes));

  // Zero seed and mode keep theirs; a non-zero count with zero idle seconds keeps those.
  Record second = Current();
  std::memset(second.data() + kQelCfgPoolSeed, 0, 32);
  second[kQelCfgPoolMode] = 0;
  second[kQelCfgHandleCount] = 60;
  second[kQelCfgRpcServer] = 0;
  second[kQelCfgIdleSeconds] = 0;
  ASSERT_TRUE(QelConfigSet(second.data(), kQelConfigBytes));
  Record now = Current();
  EXPECT_EQ(now[kQelCfgPoolSeed + 31], 0xA0);
  EXPECT_EQ(QelConfigPoolMode(), 5);
  EXPECT_EQ(QelConfigHandleCount(), 60);
  EXPECT_EQ(QelConfigRpcServer(), 0);
  EXPECT_EQ(QelConfigIdleSeconds(), 77);
  EXPECT_EQ(g_pool.mode, 5);

  // A 100-byte record has no count: count, server byte and idle seconds stay, while the
  // masks, mode and flag are taken.
  Record shortRecord = Current();
  SetBitIn(shortRecord.data() + kQelCfgEnabledMask, 5, false);
  shortRecord[kQelCfgPoolMode] = 2;
  shortRecord[kQelCfgFlag] = 1;
  shortRecord[kQelCfgRpcServer] = 1;  // beyond the 100 bytes given
  ASSERT_TRUE(QelConfigSet(shortRecord.data(), 100));
  now = Current();
  EXPECT_FALSE(BitIn(now.data() + kQelCfgEnabledMask, 5));
  EXPECT_EQ(QelConfigPoolMode(), 2);
  EXPECT_EQ(now[kQelCfgFlag], 1);
  EXPECT_EQ(QelConfigRpcServer(), 0);
  EXPECT_EQ(QelConfigHandleCount(), 60);
  EXPECT_EQ(QelConfigIdleSeconds(), 77);
}

TEST_F(QelConfigTest, BadRecordsAreRefusedWithTheirReasonAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Record&)> damage;
    WORD length;
    bool nullRecord;
    const char* reason;
  };
  const Case cases[] = {
      {"no record", [](Record&) {}, 128, true, "no record"},
      {"length 0", [](Record&) {}, 0, false, "no record"},
      {"flag 2", [](Record& r) { r[kQelCfgFlag] = 2; }, 128, false, "flag byte 2"},
      {"flag 255", [](Record& r) { r[kQelCfgFlag] = 255; }, 98, false, "flag byte 255"},
      {"server byte 2", [](Record& r) { r[kQelCfgRpcServer] = 2; }, 128, false,
       "RPC server byte 2"},
      {"negative count", [](Record& r) { std::memset(&r[kQelCfgHandleCount], 0xFF, 4); }, 128,
       false, "handle count -1"},
      {"count with high bit",
       [](Record& r) {
         r[kQelCfgHandleCount] = 1;
         r[kQelCfgHandleCount + 3] = 0x80;
       },
       128, false, "handle count -2147483647"},
  };
  const Record before = Current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = before;
    std::memset(r.data() + kQelCfgEnabledMask, 0, 4);  // would change the record if taken
    r[kQelCfgPoolMode] = 7;
    c.damage(r);
    const pgr::base::TraceSink previous = StartTraceCapture();
    EXPECT_EQ(QelConfigCheck(c.nullRecord ? nullptr : r.data(), c.length), kQelErrBadArgument);
    EXPECT_FALSE(QelConfigSet(c.nullRecord ? nullptr : r.data(), c.length));
    pgr::base::SetTraceSink(previous);
    EXPECT_NE(Trace().find(std::string("QELConfigSet refused: ") + c.reason), std::string::npos)
        << Trace();
    EXPECT_EQ(Current(), before);
  }
  EXPECT_EQ(g_pool.calls, 0);
}

TEST_F(QelConfigTest, DependencyRulesClearWhatTheirBaseChoicesNoLongerCover) {
  struct Case {
    std::vector<DWORD> disabled;
    bool bit1, bit14, bit15;
  };
  const Case cases[] = {
      {{}, true, true, true},
      {{2}, false, true, true},        // 3 still carries choice 14
      {{2, 3}, false, false, true},
      {{4}, true, false, true},       // 5 still carries choice 15
      {{4, 5}, true, false, false},
      {{6}, true, true, false},
      {{1, 14, 15}, false, false, false},  // nothing is ever turned on in this build
  };
  for (const Case& c : cases) {
    Record r = Current();
    std::memset(r.data() + kQelCfgEnabledMask, 0xFF, kQelMaskBytes);
    for (DWORD d : c.disabled) SetBitIn(r.data() + kQelCfgEnabledMask, d, false);
    ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
    const Record out = Current();
    SCOPED_TRACE(qel_test::Hex(out.data(), 4));
    EXPECT_EQ(BitIn(out.data(), 1), c.bit1);
    EXPECT_EQ(BitIn(out.data(), 14), c.bit14);
    EXPECT_EQ(BitIn(out.data(), 15), c.bit15);
    EXPECT_TRUE(BitIn(out.data(), 31));  // bits outside the rules are taken as given
  }
}

TEST_F(QelConfigTest, ResetBringsBackTheDefaults) {
  Record r = EnabledOnly({6});
  r[kQelCfgHandleCount] = 9;
  ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
  QelConfigReset();
  ASSERT_TRUE(QelConfigEnsure());
  Record defaults{};
  QelConfigDefaults(defaults.data());
  EXPECT_EQ(Current(), defaults);
}

// ---- choosing --------------------------------------------------------------------------

TEST_F(QelConfigTest, ChoiceWalksThePreferenceOrder) {
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));  // the order alone decides here
  struct Case {
    const char* name;
    std::vector<DWORD> enabled;
    std::vector<DWORD> peer;  // empty: no peer mask
    BYTE wanted;
    WORD code;
    BYTE result;
  };
  const Case cases[] = {
      {"usable as asked", {2, 3, 4, 5, 6, 7}, {}, 5, 0, 5},
      {"next stronger", {2, 3, 7}, {}, 6, 0, 7},
      {"strongest below", {3}, {}, 6, 0, 3},
      {"any takes strongest", {3, 5, 6}, {}, kQelAlgAny, 0, 6},
      {"compatible takes weakest", {0, 2, 3, 6}, {}, 0, 0, 2},
      {"unavailable wanted", {2, 3, 4}, {}, 9, 0, 4},  // 9 comes after 4 in the order
      {"peer narrows", {2, 3, 4, 5, 6, 7}, {3, 5}, 6, 0, 5},
      {"peer disjoint", {2, 3, 4}, {5, 6, 7}, 6, kQelErrNoChoice, 0},
      {"only plain enabled", {0, 1}, {}, kQelAlgAny, kQelErrNoChoice, 0},
      {"peer offers only plain", {0, 2, 6}, {0}, kQelAlgAny, kQelErrNoChoice, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = EnabledOnly({});
    for (DWORD e : c.enabled) SetBitIn(r.data() + kQelCfgEnabledMask, e, true);
    ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
    auto peer = MaskOf({});
    for (DWORD p : c.peer) SetBitIn(peer.data(), p, true);
    BYTE choice = c.wanted;
    EXPECT_EQ(QelChooseAlg(&choice, c.peer.empty() ? nullptr : peer.data()), c.code);
    EXPECT_EQ(choice, c.result);
  }
  EXPECT_EQ(QelChooseAlg(nullptr, nullptr), kQelErrBadArgument);
}

TEST_F(QelConfigTest, EffectiveMaskLeavesOutPlainAndWhatTheMinimumRefuses) {
  BYTE mask[kQelMaskBytes];
  ASSERT_EQ(QelEffectiveMask(mask), 0);
  EXPECT_EQ(qel_test::Hex(mask, 4), "c0000000");  // 6 and 7
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  ASSERT_EQ(QelEffectiveMask(mask), 0);
  EXPECT_EQ(qel_test::Hex(mask, 4), "fc000000");  // 2 to 7
  Record r = EnabledOnly({0, 3, 6});
  ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
  ASSERT_EQ(QelEffectiveMask(mask), 0);
  EXPECT_EQ(qel_test::Hex(mask, 4), "48000000");
}

// ---- the operator's minimum ------------------------------------------------------------

// A peer (or whoever rewrote its list on the way) offering only weak choices must not get
// them unless the operator allowed them; stronger offers are still taken.
TEST_F(QelConfigTest, MinimumRefusesChoicesWithoutEncryption) {
  struct Case {
    const char* name;
    BYTE minimum;
    std::vector<DWORD> peer;
    BYTE wanted;
    WORD code;
    BYTE result;
    const char* trace;  // empty: nothing about the minimum
  };
  const Case cases[] = {
      {"peer offers only none", kQelAlgKeyboardOnly, {2}, 6, kQelErrBelowMinimum, 0,
       "QEL algCho 02 None below minimum 04 Keyboard only, refused (err=674)"},
      {"peer offers none and integrity", kQelAlgKeyboardOnly, {2, 3}, kQelAlgAny,
       kQelErrBelowMinimum, 0, "QEL algCho 03 Integrity below minimum 04 Keyboard only, refused"},
      {"weak wanted, strong offered", kQelAlgKeyboardOnly, {2, 6}, kQelAlgNone, 0, 6,
       "QEL algCho 02 None below minimum 04 Keyboard only, taking 06 High"},
      {"compatible wanted", kQelAlgKeyboardOnly, {}, 0, 0, 4,
       "QEL algCho 02 None below minimum 04 Keyboard only, taking 04 Keyboard only"},
      {"strong enough", kQelAlgKeyboardOnly, {4, 6}, 6, 0, 6, ""},
      // Unless the operator says otherwise, every stream must be encrypted.
      {"default refuses a partly plain choice", kQelDefaultMinAlgChoice, {4, 5}, 5,
       kQelErrBelowMinimum, 0, "QEL algCho 05 Integrity + Kbd below minimum 06 High, refused"},
      {"default takes high", kQelDefaultMinAlgChoice, {2, 6}, kQelAlgAny, 0, 6, ""},
      {"operator allows none", kQelAlgNone, {2}, 6, 0, 2, ""},
      {"operator allows none, compatible", kQelAlgNone, {}, 0, 0, 2, ""},
      {"operator wants high", kQelAlgHigh, {4, 5}, 5, kQelErrBelowMinimum, 0,
       "below minimum 06 High, refused"},
      {"operator wants high, gets very high", kQelAlgHigh, {5, 7}, 5, 0, 7, "taking 07 Very High"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QelSetMinAlgChoice(c.minimum));
    auto peer = MaskOf({});
    for (DWORD p : c.peer) SetBitIn(peer.data(), p, true);
    BYTE choice = c.wanted;
    const pgr::base::TraceSink previous = StartTraceCapture();
    const WORD code = QelChooseAlg(&choice, c.peer.empty() ? nullptr : peer.data());
    pgr::base::SetTraceSink(previous);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(choice, c.result);
    if (*c.trace) {
      EXPECT_NE(Trace().find(c.trace), std::string::npos) << Trace();
    } else {
      EXPECT_EQ(Trace().find("below minimum"), std::string::npos) << Trace();
    }
  }
}

TEST_F(QelConfigTest, MinimumComesFromTheIniFile) {
  struct Case {
    const char* text;  // null: no file
    BYTE minimum;
    bool complaint;
  };
  const Case cases[] = {
      {nullptr, kQelDefaultMinAlgChoice, false},
      {"[QEL]\nMinAlgChoice=2\n", kQelAlgNone, false},
      {"[QEL]\nMinAlgChoice=7\n", kQelAlgVeryHigh, false},
      {"[QEL]\nMinAlgChoice=21\n", kQelDefaultMinAlgChoice, true},  // no place in the order
      {"[QEL]\nMinAlgChoice=300\n", kQelDefaultMinAlgChoice, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    const auto path = pgr::test::TestHome() / ("kxmin" + std::to_string(n++) + ".ini");
    if (c.text) pgr::test::WriteFile(path, c.text);
    ASSERT_TRUE(OsIniSetPathA(path.c_str()));
    QelConfigReset();
    const pgr::base::TraceSink previous = StartTraceCapture();
    ASSERT_TRUE(QelConfigEnsure());
    pgr::base::SetTraceSink(previous);
    EXPECT_EQ(QelMinAlgChoice(), c.minimum);
    EXPECT_EQ(Trace().find("is no algorithm choice") != std::string::npos, c.complaint)
        << Trace();
  }
  OsIniSetPathA(nullptr);
  EXPECT_FALSE(QelSetMinAlgChoice(21));
  EXPECT_FALSE(QelSetMinAlgChoice(200));
}

// The handle table decides from the masks it was given whether this side takes key
// exchanges at all; a minimum that leaves nothing must reach it.
TEST_F(QelConfigTest, MinimumReachesTheServersAcceptFlag) {
  pgr::test::ScopedProcessRecord record;
  ASSERT_TRUE(QelConfigEnsure());
  Record r = EnabledOnly({0, 2, 3});
  ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
  EXPECT_EQ(QelServerFlags() & 1u, 0u);
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  EXPECT_EQ(QelServerFlags() & 1u, 1u);
  r = EnabledOnly({0, 6});
  ASSERT_TRUE(QelSetMinAlgChoice(kQelDefaultMinAlgChoice));
  ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
  EXPECT_EQ(QelServerFlags() & 1u, 1u);
  QelConfigReset();
  QelSetServerMasks(0, 0);  // as the table starts in a process that never set them
  QelUpdateServerFlags();
}

TEST_F(QelConfigTest, PrngModeReachesTheTransport) {
  static int seen = -1;
  QelSetTransportPrngRoutine([](BYTE flag) { seen = flag; });
  QtlSetPrngMode(1);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(QelPrngModeState(), 2);
  QtlSetPrngMode(0);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(QelPrngModeState(), 0);
  QelSetTransportPrngRoutine(nullptr);
}

TEST(QelConfigNames, ChoiceNamesForTheTrace) {
  EXPECT_STREQ(QelAlgChoiceName(2), "None");
  EXPECT_STREQ(QelAlgChoiceName(7), "Very High");
  EXPECT_STREQ(QelAlgChoiceName(20), "NonRepudiation + Very High");
  EXPECT_STREQ(QelAlgChoiceName(21), "#15");
  EXPECT_STREQ(QelAlgChoiceName(31), "#1F");
  EXPECT_STREQ(QelAlgChoiceName(32), "Unknown/changing");
  EXPECT_STREQ(QelAlgChoiceName(255), "Unknown/changing");
}

}  // namespace
