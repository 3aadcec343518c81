// The login dialogs' input checks as a table: which field each login kind refuses, with
// which message, and where the focus goes; the Windows user name's refused characters and
// the directory server's host-name rule at their edges.

#include "products/control/ui/login_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QRavix::UI;

// Each row fills a fresh LoginInput and expects one pair back, a text id and a control to focus,
// with 0 and 0 meaning accepted. As a single refusal is returned, a row with two faults also fixes
// the order of the checks: a directory login with neither user nor server must give 1216 on the
// user edit, not 1219 on the server edit.
TEST(LoginFieldChecks, EachKindRefusesItsMissingOrInvalidFieldWithItsTextAndFocus) {
  // The 63-character limit holds for one label, not for the whole name: label63 plus ".example" is
  // 71 characters and passes, while label64 is refused with or without a dot after it.
  const std::u16string label63(63, u'a');
  const std::u16string label64(64, u'a');
  struct Case {
    const char* why;
    LoginKind kind;
    std::u16string user, guestId, server;
    // When true, the Windows kinds skip the user name altogether, so both an empty name and "a|b"
    // pass, although the same kinds otherwise answer 1216 and 1221.
    bool useCurrent;
    UINT text;
    int focus;
  };
  // Three blanks as server count as given but invalid (1223, not 1219), yet blanks around a good
  // name are accepted. The backslash that a Windows login refuses passes for SecurId.
  const Case cases[] = {
      {"password: nothing is checked", LoginKind::Password, u"", u"", u"", false, 0, 0},
      {"password with code: nothing is checked", LoginKind::PasswordCode, u"", u"", u"", false, 0, 0},
      {"guest id missing", LoginKind::GuestId, u"", u"", u"", false, 1217, IDC_LOGIN_GUEST_ID},
      {"guest id with code missing", LoginKind::GuestIdCode, u"x", u"", u"", false, 1217, IDC_LOGIN_GUEST_ID},
      {"guest id given", LoginKind::GuestId, u"", u"G-17", u"", false, 0, 0},
      {"windows user missing", LoginKind::Windows, u"", u"", u"", false, 1216, IDC_LOGIN_USER},
      {"windows domain\\user", LoginKind::Windows, u"EXAMPLE\\ann", u"", u"", false, 1221, IDC_LOGIN_USER},
      {"windows user@domain", LoginKind::Windows, u"ann@example.test", u"", u"", false, 0, 0},
      {"windows with code: quote", LoginKind::WindowsCode, u"a\"b", u"", u"", false, 1221, IDC_LOGIN_USER},
      {"windows current logon: empty passes", LoginKind::Windows, u"", u"", u"", true, 0, 0},
      {"windows current logon: refused name passes", LoginKind::WindowsCode, u"a|b", u"", u"", true, 0, 0},
      {"directory user missing first", LoginKind::Directory, u"", u"", u"", false, 1216, IDC_LOGIN_USER},
      {"directory server missing", LoginKind::Directory, u"ann", u"", u"", false, 1219, IDC_LOGIN_SERVER},
      {"directory two labels", LoginKind::Directory, u"ann", u"", u"dir.example", false, 0, 0},
      {"directory empty label", LoginKind::Directory, u"ann", u"", u"dir..example", false, 1223, IDC_LOGIN_SERVER},
      {"directory leading dot", LoginKind::Directory, u"ann", u"", u".example", false, 1223, IDC_LOGIN_SERVER},
      {"directory trailing dot", LoginKind::Directory, u"ann", u"", u"example.", false, 1223, IDC_LOGIN_SERVER},
      {"directory 63-character label", LoginKind::Directory, u"ann", u"", label63 + u".example", false, 0, 0},
      {"directory 64-character label", LoginKind::Directory, u"ann", u"", label64 + u".example", false, 1223,
       IDC_LOGIN_SERVER},
      {"directory 63 characters undotted", LoginKind::Directory, u"ann", u"", label63, false, 0, 0},
      {"directory 64 characters undotted", LoginKind::Directory, u"ann", u"", label64, false, 1223, IDC_LOGIN_SERVER},
      {"directory with a port", LoginKind::Directory, u"ann", u"", u"dir.example:389", false, 1223, IDC_LOGIN_SERVER},
      {"directory blanks only", LoginKind::Directory, u"ann", u"", u"   ", false, 1223, IDC_LOGIN_SERVER},
      {"directory blanks around", LoginKind::Directory, u"ann", u"", u" dir.example ", false, 0, 0},
      {"directory beyond Latin-1", LoginKind::Directory, u"ann", u"", u"dir\u0100.example", false, 1223,
       IDC_LOGIN_SERVER},
      {"rsa user missing", LoginKind::SecurId, u"", u"", u"", false, 1216, IDC_LOGIN_USER},
      {"rsa: refused characters are the Windows rule only", LoginKind::SecurId, u"a\\b", u"", u"", false, 0, 0},
      {"access control user missing", LoginKind::AccessControl, u"", u"", u"", false, 1216, IDC_LOGIN_USER},
      {"access control with code user missing", LoginKind::AccessControlCode, u"", u"", u"", false, 1216,
       IDC_LOGIN_USER},
  };
  for (const Case& c : cases) {
    // The EXPECT checks below don't stop the loop, so this label is what tells failing rows apart.
    SCOPED_TRACE(c.why);
    LoginInput input;
    input.userName = c.user;
    input.guestId = c.guestId;
    input.directoryServer = c.server;
    input.useCurrentCredentials = c.useCurrent;
    const LoginRefusal refusal = CheckLoginInput(c.kind, input);
    EXPECT_EQ(refusal.text, c.text);
    EXPECT_EQ(refusal.focus, c.focus);
  }
}

TEST(LoginFieldChecks, TheWindowsUserNameRefusesExactlyItsFourteenCharacters) {
  const std::u16string refused = u"\"();:<>*+=\\|?,";
  int count = 0;
  // Zero is left out. Running past 0xFF catches a check that looks only at the low byte: 0x122
  // would then pass for the quote, 0x22.
  for (char16_t c = 1; c < 0x300; ++c) {
    const bool expected = refused.find(c) != std::u16string::npos;
    EXPECT_EQ(IsRefusedUserNameCharacter(c), expected) << static_cast<int>(c);
    if (IsRefusedUserNameCharacter(c)) ++count;
  }
  // The comparison above can't notice a character missing from both the rule and the list here;
  // the fixed count does.
  EXPECT_EQ(count, 14);
}

}  // namespace
