// What the login dialogs leave of a secret in their own strings: overwriting one clears
// its whole buffer, so that neither the tail a shorter value left behind nor what a move
// left in a short string's own buffer survives; taking an edit's text into a field leaves
// neither the field's old value nor the read copy behind.

#include "products/control/ui/login_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "products/control/ui/language_window.h"

namespace {

using QRavix::UI::TakeSecretText;
using QRavix::UI::WipeText;

// Whether every unit of the string's buffer, up to its capacity, is zero.
bool SecretBufferClear(const std::u16string& text) {
  const char16_t* p = text.data();
  for (std::size_t i = 0; i <= text.capacity(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(LoginSecretText, OverwritingClearsTheWholeBuffer) {
  // A long password replaced by a shorter one keeps the old tail past the new end.
  std::u16string shrunk = u"a-password-long-enough-for-the-heap";
  shrunk = u"short";
  WipeText(&shrunk);
  EXPECT_TRUE(shrunk.empty());
  EXPECT_TRUE(SecretBufferClear(shrunk));

  // A PIN short enough for the string's own buffer stays there after a move.
  std::u16string moved = u"739154";
  std::u16string taker = std::move(moved);
  EXPECT_EQ(taker, u"739154");
  WipeText(&moved);
  EXPECT_TRUE(SecretBufferClear(moved));
  WipeText(&taker);
  EXPECT_TRUE(SecretBufferClear(taker));
}

TEST(LoginSecretText, TakingAReadTextLeavesNoOtherCopy) {
  for (const std::u16string& before : {std::u16string(u"old"), std::u16string(u"an older password, on the heap")}) {
    for (const std::u16string& typed : {std::u16string(u"N3w"), std::u16string(u"a new password typed, on the heap")}) {
      SCOPED_TRACE(std::string(typed.begin(), typed.end()));
      std::u16string field = before;
      std::u16string read = typed;
      TakeSecretText(&field, &read);
      EXPECT_EQ(field, typed);
      EXPECT_TRUE(read.empty());
      EXPECT_TRUE(SecretBufferClear(read));
    }
  }
}

TEST(LoginSecretText, AComStringIsTheFieldsTextOrNone) {
  QRavix::UI::LoginComString none;
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_FALSE(none.failed());
  QRavix::UI::LoginComString empty(u"");
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);
  QRavix::UI::LoginComString pin(u"739154");
  ASSERT_NE(pin.get(), nullptr);
  EXPECT_EQ(std::u16string(pin.get(), SysStringLen(pin.get())), u"739154");
}

}  // namespace
