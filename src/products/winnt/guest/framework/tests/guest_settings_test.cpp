// Where the Guest keeps its per-user values and the addresses its links open.

#include "products/winnt/guest/framework/guest_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/kx/kx_guest_config.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"

namespace {

// Copies the text into a standard string, so that EXPECT_EQ compares characters and prints them on
// failure.
std::u16string Str(const CString& s) { return std::u16string(s.GetString()); }

TEST(GuestSettings, SectionsLieBelowTheProgramsKey) {
  EXPECT_EQ(Str(GuestRegistrySection(u"History\\Run Program")),
            u"Software\\Pelgar\\Pelgar Remote Desktop Guest\\History\\Run Program");
  // Null and empty both give the bare key, with no trailing backslash.
  EXPECT_EQ(Str(GuestRegistrySection(nullptr)), kGuestRegistryKey);
  EXPECT_EQ(Str(GuestRegistrySection(u"")), kGuestRegistryKey);
}

TEST(GuestSettings, LinksAreServicePagesUnlessTheInstallationNamesOthers) {
  // The host comes from the installation data, so the expected addresses hold for whichever host
  // is configured there.
  const std::u16string service =
      u"https://" + pgr::sys::Utf8ToUtf16String(KxGuestGetInstallation().serviceHost);
  struct Case {
    GuestLink link;
    const char16_t* key;
    std::u16string fallback;
  } cases[] = {
      {GuestLink::kNimbaraHosts, u"NimbaraHostsUrl", service + u"/Hosts"},
      {GuestLink::kRunProgramHelp, u"KnowledgeBaseRunProgramUrl", service + u"/kb/run-program"},
  };
  // Each link is read three times: without an entry, with one, and after its removal. The address
  // must follow the INI file on every call, since a value kept from an earlier call would fail the
  // second or third check.
  for (const Case& c : cases) {
    EXPECT_EQ(Str(GuestLinkAddress(c.link)), c.fallback);
    ASSERT_TRUE(WritePrivateProfileStringW(u"Guest", c.key, u"https://intranet.example/page",
                                           u"Pelgar.INI"));
    EXPECT_EQ(Str(GuestLinkAddress(c.link)), u"https://intranet.example/page");
    // A null value deletes the key, which also keeps the entry from reaching later tests.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Guest", c.key, nullptr, u"Pelgar.INI"));
    EXPECT_EQ(Str(GuestLinkAddress(c.link)), c.fallback);
  }
}

}  // namespace
