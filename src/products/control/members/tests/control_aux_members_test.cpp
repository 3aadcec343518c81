// The clipboard, script, inventory and remote-management members through the control's
// face: what each hands the session driver, the open test and the site levels in front of
// them, and the clipboard settings they keep.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::Strings;

using Aux = CQRavixCtrl::AuxRequest;
using QRavix::SafetyLevel;

struct SeenAux {
  Aux request;
  std::vector<LONG> values;
  std::vector<std::u16string> texts;
  bool hasId;
  bool operator==(const SeenAux&) const = default;
};

class AuxCtrl final : public CQRavixCtrl {
 public:
  DWORD CallAuxDriver(const AuxCall& call) override {
    seen.push_back({call.request, call.values, call.texts, call.requestId != nullptr});
    if (call.requestId != nullptr) *call.requestId = 77;
    return answer;
  }
  bool AllowSafetyLevel(SafetyLevel level) override { return allowed.count(level) != 0; }
  bool IsOpenedFlag() override { return opened; }
  QRavix::ISabrinCore20* Core() { return Face().Core(); }

  std::vector<SeenAux> seen;
  DWORD answer = 5;
  bool opened = true;
  std::set<SafetyLevel> allowed = {SafetyLevel::DesktopOnly, SafetyLevel::TrustedSite,
                                   SafetyLevel::ActiveConnection,
                                   SafetyLevel::WithConfirmation};
};

struct MemberCase {
  const char* name;
  SafetyLevel level;
  std::function<HRESULT(QRavix::ISabrinCore20*, Strings&, LONG*)> call;
  SeenAux expected;
};

std::vector<MemberCase> Cases() {
  return {
      {"message", SafetyLevel::TrustedSite,
       [](auto* c, Strings& s, LONG* r) { return c->ScriptSendMessage(s(u"hi"), VARIANT_TRUE, r); },
       {Aux::SendMessage, {1}, {u"hi"}, false}},
      {"message, any non-zero is rich text", SafetyLevel::TrustedSite,
       [](auto* c, Strings& s, LONG* r) { return c->ScriptSendMessage(s(u"x"), 5, r); },
       {Aux::SendMessage, {1}, {u"x"}, false}},
      {"message, null text", SafetyLevel::TrustedSite,
       [](auto* c, Strings& s, LONG* r) { return c->ScriptSendMessage(s(nullptr), 0, r); },
       {Aux::SendMessage, {0}, {u""}, false}},
      {"program", SafetyLevel::TrustedSite,
       [](auto* c, Strings& s, LONG* r) { return c->ScriptRunProgram(s(u"p"), s(u"\"q\""), 7, r); },
       {Aux::RunProgram, {7}, {u"p", u"\"q\""}, false}},
      {"command", SafetyLevel::TrustedSite,
       [](auto* c, Strings&, LONG* r) { return c->ScriptExecuteCommand(9, r); },
       {Aux::ExecuteCommand, {9}, {}, false}},
      {"file copy", SafetyLevel::DesktopOnly,
       [](auto* c, Strings& s, LONG* r) {
         return c->ScriptTransferFile(s(u"a"), s(u"b"), VARIANT_TRUE, 31, r);
       },
       {Aux::TransferFile, {1, 0, 0, 31}, {u"a", u"b"}, false}},
      {"inventory, low 27 bits", SafetyLevel::TrustedSite,
       [](auto* c, Strings&, LONG* r) { return c->GetInventory(-1, r); },
       {Aux::Inventory, {0x7FFFFFF}, {}, false}},
      {"clipboard send", SafetyLevel::ActiveConnection,
       [](auto* c, Strings&, LONG* r) { return c->ClipboardSend(r); },
       {Aux::ClipboardSend, {}, {}, false}},
      {"clipboard receive", SafetyLevel::ActiveConnection,
       [](auto* c, Strings&, LONG* r) { return c->ClipboardReceive(r); },
       {Aux::ClipboardReceive, {}, {}, false}},
      {"clipboard cancel", SafetyLevel::ActiveConnection,
       [](auto* c, Strings&, LONG* r) { return c->ClipboardCancel(r); },
       {Aux::ClipboardCancel, {}, {}, false}},
  };
}

TEST(AuxMembers, EachMemberHandsItsArgumentsOnAndAnswersTheDriversResult) {
  for (const MemberCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    AuxCtrl control;
    Strings s;
    LONG result = -1;
    EXPECT_EQ(c.call(control.Core(), s, &result), S_OK);
    EXPECT_EQ(result, 5);
    ASSERT_EQ(control.seen.size(), 1u);
    EXPECT_TRUE(control.seen[0] == c.expected);
  }
}

TEST(AuxMembers, NotOpenOrRefusedByTheSiteNothingReachesTheDriver) {
  for (const MemberCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      AuxCtrl control;
      control.opened = false;
      Strings s;
      LONG result = -1;
      EXPECT_EQ(c.call(control.Core(), s, &result), S_OK);
      EXPECT_EQ(result, QRavix::QGA_ERR_NOT_OPENED);
      EXPECT_TRUE(control.seen.empty());
    }
    // Only the member's own level is refused: the others keep their levels.
    for (SafetyLevel refused : {SafetyLevel::DesktopOnly, SafetyLevel::TrustedSite,
                                SafetyLevel::ActiveConnection}) {
      AuxCtrl control;
      control.allowed.erase(refused);
      Strings s;
      LONG result = -1;
      EXPECT_EQ(c.call(control.Core(), s, &result), S_OK);
      if (refused == c.level) {
        EXPECT_EQ(result, QRavix::QGA_ERR_NOT_SAFE);
        EXPECT_TRUE(control.seen.empty());
      } else {
        EXPECT_EQ(result, 5);
      }
    }
  }
}

TEST(AuxMembers, RemoteManagementNeedsNoOpenControlAndWritesTheRequestId) {
  AuxCtrl control;
  control.opened = false;
  Strings s;
  LONG id = 0;
  EXPECT_EQ(control.Core()->InvokeRmOperation(15000, 5, s(u"{}"), &id), S_OK);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(control.Core()->InvokeRmOperation(15001, 201, s(u"{}"), nullptr), S_OK);
  ASSERT_EQ(control.seen.size(), 2u);
  EXPECT_TRUE(control.seen[0] == (SeenAux{Aux::InvokeRm, {15000, 5}, {u"{}"}, true}));
  EXPECT_TRUE(control.seen[1] == (SeenAux{Aux::InvokeRm, {15001, 201}, {u"{}"}, false}));
}

TEST(AuxMembers, ClipboardSettings) {
  AuxCtrl control;
  LONG value = 0;
  EXPECT_EQ(control.Core()->get_ClipboardMaxSize(&value), S_OK);
  EXPECT_EQ(value, 300000);
  EXPECT_EQ(control.Core()->put_ClipboardMaxSize(1000), S_OK);
  EXPECT_EQ(control.Core()->put_ClipboardMaxSize(2000), S_OK);
  EXPECT_EQ(control.Core()->get_ClipboardMaxSize(&value), S_OK);
  EXPECT_EQ(value, 2000);
  // Once negative, the limit stays.
  EXPECT_EQ(control.Core()->put_ClipboardMaxSize(-1), S_OK);
  EXPECT_EQ(control.Core()->put_ClipboardMaxSize(500000), S_OK);
  EXPECT_EQ(control.Core()->get_ClipboardMaxSize(&value), S_OK);
  EXPECT_EQ(value, -1);

  EXPECT_EQ(control.Core()->put_ClipboardMode(1), S_OK);
  EXPECT_EQ(control.Core()->get_ClipboardMode(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(control.Core()->put_ClipboardMode(3), S_OK);  // out of range: ignored
  EXPECT_EQ(control.Core()->get_ClipboardMode(&value), S_OK);
  EXPECT_EQ(value, 1);
}

}  // namespace
