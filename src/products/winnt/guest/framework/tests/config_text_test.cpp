#include "products/winnt/guest/framework/config_text.h"

#include <gtest/gtest.h>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"

namespace {

TEST(GuestConfigTextTest, TextDefaultOrEmpty) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  const std::int32_t path[] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
  KxXmlTagInstance* general = doc.SelectPath(path, 2);
  CString text(u"old");
  KxXmlGetTextCString(general, 122, text);
  EXPECT_EQ(text, CString(u"TCP/IP (TCP)"));
  doc.SetFolderPhonebook(KxString("/home/u/B\xC3\xBC" "cher", true));
  KxXmlGetTextCString(general, 169, text);
  EXPECT_EQ(text, CString(u"/home/u/B\u00fccher"));
  KxXmlGetTextCString(general, 9999, text);
  EXPECT_EQ(text, CString(u""));
  KxXmlGetTextCString(nullptr, 122, text);
  EXPECT_EQ(text, CString(u""));
}

}  // namespace
