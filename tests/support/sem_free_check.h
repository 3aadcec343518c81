#pragma once
// Freeing a semaphore slot that is not handed out (twice, never, or after the table's last
// close) is a fault of the code under test even when nothing else goes wrong, so the test
// mains make it a failure: of the test during which it happened, or of the program when it
// happened outside any test.

namespace pgr::test {

// Installs the check; called by the test mains after InitGoogleTest.
void InstallSemFreeCheck();

// The running test provokes `count` such frees on purpose: it fails unless exactly that
// many happen while it runs.
void ExpectBadSemFrees(unsigned count);

// After RUN_ALL_TESTS: `status`, or 1 when frees outside the tests went unexpected.
int SemFreeCheckStatus(int status);

}  // namespace pgr::test
