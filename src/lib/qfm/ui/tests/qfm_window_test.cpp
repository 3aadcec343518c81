// The file manager window's least form: no window is made, and the reason says so (so the
// driver reports a failure rather than wait for a window); no message is taken from the
// thread's loop; the language set is the one in effect.

#include "lib/qfm/ui/qfm_window.h"

#include <gtest/gtest.h>

#include "platform/sys/error.h"

namespace {

TEST(QfmFileManagerWindow, NoWindowYetAndTheReasonSaysWhy) {
  QfmWindowStart start;
  EXPECT_EQ(start.flags[0], 1);
  EXPECT_EQ(start.flags[1], 1);
  SetLastError(0);
  EXPECT_EQ(QfmCreateFileManagerWindow(&start), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(QfmCreateFileManagerWindow(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  MSG message{};
  message.message = 0x0100;  // a key down goes on to the window's own handling
  EXPECT_FALSE(DslPreTranslateMessage(&message));
  EXPECT_FALSE(DslPreTranslateMessage(nullptr));
}

TEST(QfmFileManagerWindow, TheLanguageSetIsTheOneInEffect) {
  const DWORD before = QfmGetFileManagerLanguage();
  QfmSetFileManagerLanguage(1031);
  EXPECT_EQ(QfmGetFileManagerLanguage(), 1031u);
  QfmSetFileManagerLanguage(before);
  EXPECT_EQ(QfmGetFileManagerLanguage(), before);
}

}  // namespace
