/*
 * Checks the per-thread last error, the mapping from errno values to Windows error numbers, and
 * the texts for those numbers. The mapping feeds the texts: the last test sends a range of errno
 * values through both and expects a usable message each time.
 */
#include "platform/sys/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Neither value used in this test, so the comparison below proves that the thread stored what it
  // read. A new thread starts at ERROR_SUCCESS, and what it sets must not reach this one.
  DWORD seenByOther = 12345;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, KeeperRestoresTheCallersValue) {
  SetLastError(ERROR_MORE_DATA);
  {
    // Takes the value at construction and puts it back when the inner scope ends, over the one set
    // in between.
    LastErrorKeeper keep;
    SetLastError(ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

struct ErrnoCase {
  int errnum;
  DWORD code;
};

// Several errno values may share a number, as EACCES and EPERM do with 5. Values outside the
// table, negative ones included, fall back to ERROR_UNIDENTIFIED_ERROR and never to success.
TEST(WinErrorFromErrno, MapsToTheNumbersCallersBranchOn) {
  const ErrnoCase cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EROFS, 19},
      {EINVAL, 87},
      {EPIPE, 109},
      {ENOSPC, 112},
      {ENOSYS, 120},
      {ENOTEMPTY, 145},
      {EBUSY, 170},
      {EEXIST, 183},
      {ENAMETOOLONG, 206},
      {ECONNREFUSED, 1225},
      {ETIMEDOUT, 1460},
      {ERANGE, ERROR_INSUFFICIENT_BUFFER},
      {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
      {9999, ERROR_UNIDENTIFIED_ERROR},
      {-1, ERROR_UNIDENTIFIED_ERROR},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(WinErrorFromErrno(c.errnum), c.code) << "errno " << c.errnum;
  }
}

TEST(WinErrorFromErrno, SetLastErrorFromErrnoSetsAndReturnsTheNumber) {
  SetLastError(0);
  EXPECT_EQ(SetLastErrorFromErrno(EEXIST), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(WinErrorText, GivesTheSystemTexts) {
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified."},
      {5, "Access is denied."},
      {87, "The parameter is incorrect."},
      {183, "Cannot create a file when that file already exists."},
      {1287, "Insufficient information exists to identify the cause of failure."},
  };
  for (const auto& c : cases) {
    ASSERT_NE(WinErrorText(c.code), nullptr) << c.code;
    EXPECT_STREQ(WinErrorText(c.code), c.text);
  }
  // An unknown number gives null, so callers must check before using the text.
  EXPECT_EQ(WinErrorText(0xDEAD), nullptr);
}

// Whatever errno a call fails with, the Windows number it turns into has a text to show,
// and no text carries the line end the system's formatter would add.
TEST(WinErrorText, CoversEveryNumberTheErrnoTableGives) {
  for (int e = 0; e < 200; ++e) {
    const DWORD code = WinErrorFromErrno(e);
    const char* text = WinErrorText(code);
    ASSERT_NE(text, nullptr) << "errno " << e << " -> " << code;
    const std::size_t len = std::strlen(text);
    // Must stop the test on an empty text, as len - 1 would wrap around below.
    ASSERT_GT(len, 0u);
    EXPECT_NE(text[len - 1], '\n') << code;
    EXPECT_NE(text[len - 1], '\r') << code;
  }
}

}  // namespace
