// The random generator's threads run until somebody stops them. A test program whose last
// test left them running would end with them still drawing and tracing while the process's
// statics (the captured trace among them) are destroyed: a crash at exit after every test
// passed. So the generator stops after the last test of every program.

#include <gtest/gtest.h>

#include "lib/qel/crypto/qel_prng.h"

namespace {

class StopGeneratorAfterLastTest : public ::testing::Environment {
 public:
  void TearDown() override { PrngStop(); }
};

[[maybe_unused]] ::testing::Environment* const g_stopGenerator =
    ::testing::AddGlobalTestEnvironment(new StopGeneratorAfterLastTest);

}  // namespace
