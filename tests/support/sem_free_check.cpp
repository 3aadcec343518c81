#include "support/sem_free_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

// The semaphore service's count. Weak, because programs that test the layers below it do
// not link it; they cannot free a slot either.
std::uint32_t Q3HlpSemBadFrees() __attribute__((weak));

namespace pgr::test {
namespace {

std::uint32_t Count() { return Q3HlpSemBadFrees ? Q3HlpSemBadFrees() : 0; }

// Frees expected by all tests so far, and the count when the running test began.
std::uint32_t g_expectedTotal = 0;
std::uint32_t g_atStart = 0;
unsigned g_expected = 0;
bool g_inTest = false;

class SemFreeListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    g_atStart = Count();
    g_expected = 0;
    g_inTest = true;
  }
  // End events run before the result printer's, so a failure added here is the test's own.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::uint32_t happened = Count() - g_atStart;
    if (happened != g_expected) {
      ADD_FAILURE() << happened << " semaphore slot(s) freed that were not handed out (the trace "
                    << "says \"Trying to free non allocated sem\"), " << g_expected
                    << " expected by the test";
    }
    g_expectedTotal += happened;
    g_inTest = false;
  }
};

}  // namespace

void InstallSemFreeCheck() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SemFreeListener);
}

void ExpectBadSemFrees(unsigned count) {
  if (g_inTest) g_expected += count;
}

int SemFreeCheckStatus(int status) {
  const std::uint32_t outside = Count() - g_expectedTotal;
  if (outside == 0) return status;
  std::fprintf(stderr, "%u semaphore slot(s) freed outside the tests that were not handed out\n",
               static_cast<unsigned>(outside));
  return status != 0 ? status : 1;
}

}  // namespace pgr::test
