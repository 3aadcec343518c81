// The next connection's display, input, start-up, transport and hosted-service members as a
// container calls them through the control's face, and the live settings that also go to
// the running connection: what each put stores, what its get reads back, which values are
// dropped, and which record reaches the session driver's apply-properties request.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::Bstr;

using CoreFace = QRavix::ISabrinCore20;
using Command = CQRavixCtrl::Command;

// A control that records what its members hand to the driver instead of sending it.
class SettingsCtrl : public CQRavixCtrl {
 public:
  DWORD CallCommand(const CommandCall& call) override {
    seen.push_back(call);
    return 0;
  }
  // The credential getters need a trusted site.
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
  CoreFace* Core() { return Face().Core(); }
  std::vector<CommandCall> seen;
};

class PlainRavix : public KxAppRavix {
 public:
  ~PlainRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

using LivePuts = pgr::control_test::GuiControlTest<PlainRavix>;

// ---- numbers ----

struct LongMember {
  const char* name;
  std::function<HRESULT(CoreFace*, LONG)> put;
  std::function<HRESULT(CoreFace*, LONG*)> get;
  LONG controlDefault;
  std::vector<LONG> accepted;
  std::vector<LONG> dropped;  // each leaves the value stored before
};

std::vector<LongMember> LongMembers() {
  return {
      {"CompressionLevel",
       [](CoreFace* c, LONG v) { return c->put_CompressionLevel(v); },
       [](CoreFace* c, LONG* v) { return c->get_CompressionLevel(v); },
       0,
       {0, 1, 2, 3},
       {4, 7, -1, -5}},
      {"EncryptionPreferred",
       [](CoreFace* c, LONG v) { return c->put_EncryptionPreferred(v); },
       [](CoreFace* c, LONG* v) { return c->get_EncryptionPreferred(v); },
       6,
       {0, 3, 6},
       {7, -1, -2}},
      {"GraphicsMode",
       [](CoreFace* c, LONG v) { return c->put_GraphicsMode(v); },
       [](CoreFace* c, LONG* v) { return c->get_GraphicsMode(v); },
       0,
       {0, 1, 2},
       {3, -1}},
      {"GraphicsMaxColors",
       [](CoreFace* c, LONG v) { return c->put_GraphicsMaxColors(v); },
       [](CoreFace* c, LONG* v) { return c->get_GraphicsMaxColors(v); },
       0,
       {0, 1, 2, 3},
       {4, -1}},
      {"GraphicsCompression",
       [](CoreFace* c, LONG v) { return c->put_GraphicsCompression(v); },
       [](CoreFace* c, LONG* v) { return c->get_GraphicsCompression(v); },
       2,
       {0, 3},
       {4, -1, 100}},
      {"MouseMode",
       [](CoreFace* c, LONG v) { return c->put_MouseMode(v); },
       [](CoreFace* c, LONG* v) { return c->get_MouseMode(v); },
       1,
       {0, 1, 2},
       {3, -1}},
      // Stored unchecked but for the unset value.
      {"DesktopOptimizeMask",
       [](CoreFace* c, LONG v) { return c->put_DesktopOptimizeMask(v); },
       [](CoreFace* c, LONG* v) { return c->get_DesktopOptimizeMask(v); },
       1,
       {7, 0, 0x3FFFF, -2},
       {-1}},
      {"RcvPortNumber",
       [](CoreFace* c, LONG v) { return c->put_RcvPortNumber(v); },
       [](CoreFace* c, LONG* v) { return c->get_RcvPortNumber(v); },
       0,
       {5405, -1, 0, 70000},
       {}},
      {"CacheSize",
       [](CoreFace* c, LONG v) { return c->put_CacheSize(v); },
       [](CoreFace* c, LONG* v) { return c->get_CacheSize(v); },
       10240,
       {300, 0, -5, 40000},
       {}},
  };
}

TEST(ConnectionSettings, NumbersStartAtTheControlDefaultsAndDropWhatTheEntryCannotHold) {
  for (const LongMember& m : LongMembers()) {
    SCOPED_TRACE(m.name);
    SettingsCtrl control;
    LONG value = -99;
    ASSERT_EQ(m.get(control.Core(), &value), S_OK);
    EXPECT_EQ(value, m.controlDefault);
    for (LONG put : m.accepted) {
      EXPECT_EQ(m.put(control.Core(), put), S_OK);
      ASSERT_EQ(m.get(control.Core(), &value), S_OK);
      EXPECT_EQ(value, put);
      for (LONG bad : m.dropped) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(m.put(control.Core(), bad), S_OK) << "a dropped value is no error";
        ASSERT_EQ(m.get(control.Core(), &value), S_OK);
        EXPECT_EQ(value, put);
      }
    }
    EXPECT_TRUE(control.seen.empty()) << "nothing goes to a driver of a control that is not open";
  }
}

// ---- flags ----

struct FlagMember {
  const char* name;
  std::function<HRESULT(CoreFace*, VARIANT_BOOL)> put;
  std::function<HRESULT(CoreFace*, VARIANT_BOOL*)> get;
  VARIANT_BOOL controlDefault;
  // What a get reads after a put of VARIANT_TRUE, of 1 and of 5.
  VARIANT_BOOL afterTrue, afterOne, afterFive;
};

std::vector<FlagMember> FlagMembers() {
  constexpr VARIANT_BOOL T = VARIANT_TRUE, F = VARIANT_FALSE;
  return {
      // Stored as 1 or 0: every non-zero put reads true.
      {"LockHostKeyboardOnConnect",
       [](CoreFace* c, VARIANT_BOOL v) { return c->put_LockHostKeyboardOnConnect(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_LockHostKeyboardOnConnect(v); }, F, T, T,
       T},
      {"BlankHostScreenOnConnect",
       [](CoreFace* c, VARIANT_BOOL v) { return c->put_BlankHostScreenOnConnect(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_BlankHostScreenOnConnect(v); }, F, T, T, T},
      {"GuardHostOnConnect",
       [](CoreFace* c, VARIANT_BOOL v) { return c->put_GuardHostOnConnect(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_GuardHostOnConnect(v); }, F, T, T, T},
      {"ShowRemoteMouseMovements",
       [](CoreFace* c, VARIANT_BOOL v) { return c->put_ShowRemoteMouseMovements(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_ShowRemoteMouseMovements(v); }, F, T, T, T},
      {"AutoTakeControl", [](CoreFace* c, VARIANT_BOOL v) { return c->put_AutoTakeControl(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_AutoTakeControl(v); }, T, T, T, T},
      // Kept as given.
      {"HttpEncapHttpFlag", [](CoreFace* c, VARIANT_BOOL v) { return c->put_HttpEncapHttpFlag(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_HttpEncapHttpFlag(v); }, T, T, 1, 5},
      {"HttpEncapTcpFlag", [](CoreFace* c, VARIANT_BOOL v) { return c->put_HttpEncapTcpFlag(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_HttpEncapTcpFlag(v); }, F, T, 1, 5},
      {"HttpProxyHttpFlag", [](CoreFace* c, VARIANT_BOOL v) { return c->put_HttpProxyHttpFlag(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_HttpProxyHttpFlag(v); }, T, T, 1, 5},
      {"HttpProxyTcpFlag", [](CoreFace* c, VARIANT_BOOL v) { return c->put_HttpProxyTcpFlag(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_HttpProxyTcpFlag(v); }, F, T, 1, 5},
      {"GraphicsProgressiveQuality",
       [](CoreFace* c, VARIANT_BOOL v) { return c->put_GraphicsProgressiveQuality(v); },
       [](CoreFace* c, VARIANT_BOOL* v) { return c->get_GraphicsProgressiveQuality(v); }, F, T, 1,
       5},
  };
}

TEST(ConnectionSettings, FlagsReadBackByTheirOwnRule) {
  for (const FlagMember& m : FlagMembers()) {
    SCOPED_TRACE(m.name);
    SettingsCtrl control;
    VARIANT_BOOL value = 77;
    ASSERT_EQ(m.get(control.Core(), &value), S_OK);
    EXPECT_EQ(value, m.controlDefault);
    const VARIANT_BOOL expected[] = {m.afterTrue, m.afterOne, m.afterFive};
    const VARIANT_BOOL puts[] = {VARIANT_TRUE, 1, 5};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(m.put(control.Core(), puts[i]), S_OK);
      ASSERT_EQ(m.get(control.Core(), &value), S_OK);
      EXPECT_EQ(value, expected[i]) << "put " << puts[i];
      EXPECT_EQ(m.put(control.Core(), VARIANT_FALSE), S_OK);
      ASSERT_EQ(m.get(control.Core(), &value), S_OK);
      EXPECT_EQ(value, VARIANT_FALSE);
    }
  }
}

TEST(ConnectionSettings, TheStartUpFlagsReadTrueOnlyWhenStoredAsOne) {
  // Another writer of the record may leave a raw VARIANT_TRUE: that does not read as set.
  SettingsCtrl control;
  control.NextConnection().BlankHostScreenOnConnect = -1;
  VARIANT_BOOL value = VARIANT_TRUE;
  ASSERT_EQ(control.Core()->get_BlankHostScreenOnConnect(&value), S_OK);
  EXPECT_EQ(value, VARIANT_FALSE);
  ASSERT_EQ(control.Core()->put_BlankHostScreenOnConnect(VARIANT_TRUE), S_OK);
  EXPECT_EQ(control.NextConnection().BlankHostScreenOnConnect, 1);
}

TEST(ConnectionSettings, TheCombinedHttpFlagsSetBothProfilesAndReadTheHttpOne) {
  SettingsCtrl control;
  CoreFace* core = control.Core();
  ASSERT_EQ(core->put_HttpEncapFlag(VARIANT_TRUE), S_OK);
  ASSERT_EQ(core->put_HttpEncapTcpFlag(VARIANT_FALSE), S_OK);
  VARIANT_BOOL value = 0;
  ASSERT_EQ(core->get_HttpEncapFlag(&value), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE) << "the combined flag reads the HTTP profile's";
  EXPECT_EQ(control.NextConnection().HttpEncapHttpFlag, VARIANT_TRUE);

  ASSERT_EQ(core->put_HttpProxyFlag(VARIANT_FALSE), S_OK);
  EXPECT_EQ(control.NextConnection().HttpProxyHttpFlag, VARIANT_FALSE);
  EXPECT_EQ(control.NextConnection().HttpProxyTcpFlag, VARIANT_FALSE);
  ASSERT_EQ(core->put_HttpProxyFlag(VARIANT_TRUE), S_OK);
  EXPECT_EQ(control.NextConnection().HttpProxyHttpFlag, VARIANT_TRUE);
  EXPECT_EQ(control.NextConnection().HttpProxyTcpFlag, VARIANT_TRUE);
  ASSERT_EQ(core->put_HttpProxyHttpFlag(VARIANT_FALSE), S_OK);
  ASSERT_EQ(core->get_HttpProxyFlag(&value), S_OK);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// ---- texts ----

struct TextMember {
  const char* name;
  std::function<HRESULT(CoreFace*, BSTR)> put;
  std::function<HRESULT(CoreFace*, BSTR*)> get;
  std::u16string controlDefault;  // as read back
  bool nullRefused;
};

std::vector<TextMember> TextMembers() {
#define PGR_TEXT_MEMBER(N, dflt, refused)                                                   \
  TextMember {                                                                              \
#N, [](CoreFace * c,                                                                    \
           BSTR v) { return c->put_##N(v); }, [](CoreFace * c,                              \
                                                 BSTR * v) { return c->get_##N(v); }, dflt, \
                                                                                   refused  \
  }
  return {
      PGR_TEXT_MEMBER(HttpProxyAddress, u"", false),
      PGR_TEXT_MEMBER(NimbaraAddress, QRavix::DefaultNimbaraAddress(), true),
      PGR_TEXT_MEMBER(NimbaraCredentialsAccount, u"", true),
      PGR_TEXT_MEMBER(NimbaraCredentialsPassword, u"", true),
      PGR_TEXT_MEMBER(NimbaraCredentialsDomain, u"", true),
      PGR_TEXT_MEMBER(NimbaraCredentials2FA, u"", true),
      PGR_TEXT_MEMBER(NimbaraProvidedTicket, u"", true),
      PGR_TEXT_MEMBER(NimbaraNameQualifier, u"HST", true),
      PGR_TEXT_MEMBER(NimbaraAuthToken, u"", true),
      PGR_TEXT_MEMBER(NimbaraLinkedCredentialsToken, u"", true),
      PGR_TEXT_MEMBER(NimbaraSessionId, u"", true),
  };
#undef PGR_TEXT_MEMBER
}

std::u16string Take(BSTR text) {
  std::u16string out = text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
  SysFreeString(text);
  return out;
}

TEST(ConnectionSettings, TextsComeBackAsTheyWerePut) {
  std::mt19937 random(2811);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> unit(1, 0xFFFF);
  for (const TextMember& m : TextMembers()) {
    SCOPED_TRACE(m.name);
    SettingsCtrl control;
    BSTR read = nullptr;
    ASSERT_EQ(m.get(control.Core(), &read), S_OK);
    EXPECT_EQ(Take(read), m.controlDefault);
    for (int round = 0; round < 50; ++round) {
      std::u16string text(static_cast<std::size_t>(length(random)), u'\0');
      for (char16_t& c : text) c = static_cast<char16_t>(unit(random));  // NULs excluded
      Bstr put(text);
      ASSERT_EQ(m.put(control.Core(), put.value), S_OK);
      read = nullptr;
      ASSERT_EQ(m.get(control.Core(), &read), S_OK);
      ASSERT_EQ(Take(read), text);
    }
    // A null text: refused by the hosted-service members, stored (read as empty) otherwise.
    Bstr keep(u"kept");
    ASSERT_EQ(m.put(control.Core(), keep.value), S_OK);
    EXPECT_EQ(m.put(control.Core(), nullptr), m.nullRefused ? E_INVALIDARG : S_OK);
    read = nullptr;
    ASSERT_EQ(m.get(control.Core(), &read), S_OK);
    EXPECT_EQ(Take(read), m.nullRefused ? u"kept" : u"");
  }
}

// ---- live settings ----

TEST_F(LivePuts, LivePutsHandTheRunningConnectionOnlyTheirField) {
  struct Case {
    const char* name;
    std::function<HRESULT(CoreFace*)> put;
    std::function<bool(const QRavix::ConnectionProperties&)> carries;
  };
  const std::vector<Case> cases = {
      {"MouseMode=2", [](CoreFace* c) { return c->put_MouseMode(2); },
       [](const QRavix::ConnectionProperties& p) { return p.MouseMode == 2; }},
      {"DesktopOptimizeMask=7", [](CoreFace* c) { return c->put_DesktopOptimizeMask(7); },
       [](const QRavix::ConnectionProperties& p) { return p.DesktopOptimization == 7; }},
      {"ShowRemoteMouseMovements=true",
       [](CoreFace* c) { return c->put_ShowRemoteMouseMovements(VARIANT_TRUE); },
       [](const QRavix::ConnectionProperties& p) { return p.ShowRemoteMouseMovements == 1; }},
      {"AutoTakeControl=false", [](CoreFace* c) { return c->put_AutoTakeControl(VARIANT_FALSE); },
       [](const QRavix::ConnectionProperties& p) { return p.AutoTakeControl == 0; }},
      {"CurrentGraphicsMaxColors=2", [](CoreFace* c) { return c->put_CurrentGraphicsMaxColors(2); },
       [](const QRavix::ConnectionProperties& p) { return p.GraphicsMaxColors == 2; }},
      // Handed on as given: the driver's writer skips what the entry cannot hold.
      {"CurrentCompressionLevel=9", [](CoreFace* c) { return c->put_CurrentCompressionLevel(9); },
       [](const QRavix::ConnectionProperties& p) { return p.CompressionLevel == 9; }},
  };
  SettingsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.seen.clear();
    EXPECT_EQ(c.put(control.Core()), S_OK);
    EXPECT_TRUE(control.seen.empty()) << "not open: nothing goes to the driver";
  }
  OpenControl(control);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.seen.clear();
    EXPECT_EQ(c.put(control.Core()), S_OK);
    ASSERT_EQ(control.seen.size(), 1u);
    const CQRavixCtrl::CommandCall& call = control.seen[0];
    EXPECT_EQ(call.command, Command::Properties);
    EXPECT_EQ(call.values, std::vector<DWORD>{0});
    EXPECT_TRUE(c.carries(call.properties));
    // Nothing else is set in the change: a fresh record's unset values everywhere else.
    QRavix::ConnectionProperties only = call.properties;
    const QRavix::ConnectionProperties fresh;
    only.MouseMode = fresh.MouseMode;
    only.DesktopOptimization = fresh.DesktopOptimization;
    only.ShowRemoteMouseMovements = fresh.ShowRemoteMouseMovements;
    only.AutoTakeControl = fresh.AutoTakeControl;
    only.GraphicsMaxColors = fresh.GraphicsMaxColors;
    only.CompressionLevel = fresh.CompressionLevel;
    std::string a, b;
    only.Dump([&a](const std::string& line) { a += line; });
    fresh.Dump([&b](const std::string& line) { b += line; });
    EXPECT_EQ(a, b);
  }
  // Values that are dropped send nothing either.
  control.seen.clear();
  EXPECT_EQ(control.Core()->put_MouseMode(3), S_OK);
  EXPECT_EQ(control.Core()->put_DesktopOptimizeMask(-1), S_OK);
  EXPECT_EQ(control.Core()->put_CurrentGraphicsMaxColors(4), S_OK);
  EXPECT_EQ(control.Core()->put_CurrentGraphicsMaxColors(-1), S_OK);
  EXPECT_TRUE(control.seen.empty());
  // The running connection's settings leave the next connection's record as it was.
  LONG colours = -9;
  ASSERT_EQ(control.Core()->get_GraphicsMaxColors(&colours), S_OK);
  EXPECT_EQ(colours, 0);
  CloseControl(control);
}

}  // namespace
