// The engine-module bracket of the computer id: the engine's modules are started around
// the computation while no control is open, and left alone while one is (its application
// runs them).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/base/kx_module.h"
#include "lib/qel/qel_modules.h"
#include "lib/qfm/qfm_engine.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

int g_starts = 0;
int g_terms = 0;
bool g_startSucceeds = true;

bool CountingStart() {
  ++g_starts;
  return g_startSucceeds;
}
void CountingTerm() { ++g_terms; }

// The control application without the key exchange's modules.
class BareRavix : public KxAppRavix {
 public:
  ~BareRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

class EngineModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_starts = g_terms = 0;
    g_startSucceeds = true;
    QfmResetForTesting();
  }
  void TearDown() override {
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, nullptr, nullptr);
    QfmResetForTesting();
  }
  // The computation, noting what it saw of the modules.
  std::string Compute(const std::string& input) {
    seenStarts_ = g_starts;
    seenTerms_ = g_terms;
    ++computed_;
    return "id of " + input;
  }
  std::string Run(const std::string& input) {
    std::string out = "stale";
    QRavixModule::Instance().RunWithEngineModules(&out, input,
                                         [&](const std::string& in) { return Compute(in); });
    return out;
  }

  int seenStarts_ = -1;
  int seenTerms_ = -1;
  int computed_ = 0;
};

TEST_F(EngineModulesTest, WithoutAnOpenControlTheModulesRunAroundTheComputation) {
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, CountingStart, CountingTerm);
  EXPECT_EQ(Run("context"), "id of context");
  EXPECT_EQ(seenStarts_, 1);
  EXPECT_EQ(seenTerms_, 0);
  EXPECT_EQ(g_terms, 1);
  // A null out is ignored.
  QRavixModule::Instance().RunWithEngineModules(nullptr, "x", [&](const std::string&) {
    ++computed_;
    return std::string();
  });
  EXPECT_EQ(computed_, 1);
}

TEST_F(EngineModulesTest, ModulesThatDoNotStartGiveNothing) {
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, CountingStart, CountingTerm);
  g_startSucceeds = false;
  EXPECT_EQ(Run("context"), "");
  EXPECT_EQ(computed_, 0);
  EXPECT_EQ(g_terms, 1) << "the failed start cleaned up once";
}

TEST_F(EngineModulesTest, WhileAControlIsOpenTheModulesAreLeftAlone) {
  QRavixModule& module = QRavixModule::Instance();
  module.SetAppFactory([] { return new BareRavix; });
  ASSERT_EQ(module.AddAppRef(), 0u);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, CountingStart, CountingTerm);
  EXPECT_EQ(Run("context"), "id of context");
  EXPECT_EQ(g_starts, 0);
  EXPECT_EQ(g_terms, 0);
}

// Without a computation of its own the bracket works out the computer id: the key
// exchange's modules are started for it and stopped again, and the id stays the same for
// one context. Last in this file: it fills the module table with the real routines.
TEST_F(EngineModulesTest, ByDefaultItIsTheComputerIdOfTheInput) {
  QelRegisterModules();
  std::string first = "stale";
  QRavixModule::Instance().RunWithEngineModules(&first, "https://portal.example/a");
  ASSERT_EQ(first.size(), 52u);
  std::string again, other, none = "stale";
  QRavixModule::Instance().RunWithEngineModules(&again, "https://portal.example/a");
  QRavixModule::Instance().RunWithEngineModules(&other, "https://portal.example/b");
  QRavixModule::Instance().RunWithEngineModules(&none, "");
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first);
  EXPECT_EQ(none, "") << "no context, no id";
}

}  // namespace
