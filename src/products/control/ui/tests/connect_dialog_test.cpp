// The connect dialog answered as a user would, through the built-in interface's connect
// event: it starts from the control's connection properties, follows the profile with its
// groups, default ports and the remembered custom port, refuses bad addresses, proxies,
// tickets and ports (a number too large for the port never wraps into range) with their
// messages, writes what was typed back on Connect, shows the status shortcut in its hint,
// closes when a session starts, and after a refused start shows 114 and a fresh dialog.

#include "products/control/ui/connect_dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "login_test_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/ui/string_table.h"

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;
using C = FakeBuiltInControl::C;
using N = FakeBuiltInControl::T;

bool ConnectEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool ConnectVisible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
bool ConnectChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void ConnectClick(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A check box clicked: its state turns, then its notice.
void ConnectToggle(HWND dialog, int id) {
  CheckDlgButton(dialog, id, ConnectChecked(dialog, id) ? BST_UNCHECKED : BST_CHECKED);
  ConnectClick(dialog, id);
}

void ConnectPick(HWND dialog, int profile) {
  SendDlgItemMessageW(dialog, IDC_CONNECT_PROFILE, CB_SETCURSEL, static_cast<WPARAM>(profile), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_CONNECT_PROFILE, CBN_SELENDOK),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_CONNECT_PROFILE)));
}

void ConnectPut(HWND dialog, int id, const std::u16string& text) { SetDlgItemTextW(dialog, id, text.c_str()); }

std::u16string ConnectTextOf(std::uint32_t id) {
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  return text;
}

class ConnectDialogTest : public LoginWindowTest {
 protected:
  // Raises the connect event; `act` runs in the dialog (it must end it).
  void RunDialog(const std::function<void(HWND)>& act) {
    answerer_.ExpectDialog(IDD_CONNECT, [&](HWND dialog) {
      dialog_ = dialog;
      act(dialog);
    });
    EventParamRecord param;
    control_.Root().OnConnectWindow(&param);
  }
  // Connect is refused with message `text`, the focus on `focus`; then Cancel.
  void ExpectRefused(HWND dialog, UINT text, int focus) {
    answerer_.ExpectMessageBox(text, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
    ConnectClick(dialog, IDC_CONNECT_CONNECT);
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, focus));
    ConnectClick(dialog, IDC_CONNECT_CANCEL);
  }
  ModalAnswerer answerer_;
  HWND dialog_ = nullptr;
};

TEST_F(ConnectDialogTest, StartsFromThePropertiesAndWritesWhatWasTypedOnConnect) {
  control_.connection[C::HostAddress] = u"host1.example";
  control_.connection[C::GatewayAddress] = u"gw.example";
  control_.connection[C::NameQualifier] = u"ab";
  control_.port = 5600;
  control_.profile = 0;
  control_.nimbara[N::Password] = u"old secret";
  RunDialog([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, IDC_CONNECT_HOST), u"host1.example");
    EXPECT_TRUE(ConnectChecked(dialog, IDC_CONNECT_USE_GATEWAY));
    EXPECT_TRUE(ConnectEnabled(dialog, IDC_CONNECT_GATEWAY));
    EXPECT_EQ(Text(dialog, IDC_CONNECT_GATEWAY), u"gw.example");
    EXPECT_TRUE(ConnectChecked(dialog, IDC_CONNECT_USE_PORT));
    EXPECT_EQ(Text(dialog, IDC_CONNECT_PORT), u"5600");
    EXPECT_FALSE(ConnectEnabled(dialog, IDC_CONNECT_USE_PROXY));
    EXPECT_TRUE(ConnectVisible(dialog, IDC_CONNECT_USE_PORT));
    EXPECT_FALSE(ConnectVisible(dialog, IDC_CONNECT_ACCOUNT));
    // The ticket rows stay outside the cut window, hidden.
    EXPECT_FALSE(ConnectVisible(dialog, IDC_CONNECT_TICKET));
    RECT window{}, separator{};
    GetWindowRect(dialog, &window);
    GetWindowRect(GetDlgItem(dialog, IDC_CONNECT_SEPARATOR), &separator);
    EXPECT_EQ(window.bottom, separator.top);
    EXPECT_EQ(Text(dialog, IDC_CONNECT_PROFILE), u"TCP");
    ConnectPut(dialog, IDC_CONNECT_HOST, u"  host2.example ");
    ConnectPut(dialog, IDC_CONNECT_PORT, u"6000");
    ConnectClick(dialog, IDC_CONNECT_CONNECT);
    // The secrets leave the window before it goes.
    EXPECT_EQ(Text(dialog, IDC_CONNECT_PASSWORD), u"");
  });
  EXPECT_EQ(control_.connection[C::HostAddress], u"  host2.example ");
  EXPECT_EQ(control_.connection[C::GatewayAddress], u"gw.example");
  EXPECT_EQ(control_.connection[C::HttpProxyAddress], u"");
  EXPECT_EQ(control_.connection[C::NameQualifier], u"ab");
  EXPECT_EQ(control_.nimbara[N::Password], u"old secret");
  EXPECT_EQ(control_.port, 6000);
  EXPECT_EQ(control_.profile, 0);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"Open", "BeginSession 1"}));
}

// The Part's edge cases, each from its start properties through what the user does.
struct ConnectEdgeCase {
  const char* name;
  std::function<void(FakeBuiltInControl&)> start;
  std::function<void(HWND)> act;  // checks and leaves the dialog open for Connect
  std::function<void(FakeBuiltInControl&)> written;
};

TEST_F(ConnectDialogTest, EdgeCasesOfProfilesPortsGatewayAndTicket) {
  const ConnectEdgeCase cases[] = {
      {"UDP drops the gateway",
       [](FakeBuiltInControl& c) {
         c.profile = 2;
         c.connection[C::HostAddress] = u"h";
         c.connection[C::GatewayAddress] = u"gw";
       },
       [](HWND d) {
         EXPECT_FALSE(ConnectChecked(d, IDC_CONNECT_USE_GATEWAY));
         EXPECT_FALSE(ConnectEnabled(d, IDC_CONNECT_USE_GATEWAY));
         EXPECT_FALSE(ConnectEnabled(d, IDC_CONNECT_GATEWAY));
       },
       [](FakeBuiltInControl& c) { EXPECT_EQ(c.connection[C::GatewayAddress], u""); }},
      {"HTTP without a port shows 80 and writes 0",
       [](FakeBuiltInControl& c) {
         c.profile = 1;
         c.connection[C::HostAddress] = u"h";
       },
       [](HWND d) {
         EXPECT_FALSE(ConnectChecked(d, IDC_CONNECT_USE_PORT));
         EXPECT_FALSE(ConnectEnabled(d, IDC_CONNECT_PORT));
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"80");
         EXPECT_TRUE(ConnectEnabled(d, IDC_CONNECT_USE_PROXY));
       },
       [](FakeBuiltInControl& c) { EXPECT_EQ(c.port, 0); }},
      {"the custom port is remembered across the check box",
       [](FakeBuiltInControl& c) { c.connection[C::HostAddress] = u"h"; },
       [](HWND d) {
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"1970");
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         EXPECT_TRUE(ConnectEnabled(d, IDC_CONNECT_PORT));
         ConnectPut(d, IDC_CONNECT_PORT, u"5000");
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"1970");
         EXPECT_FALSE(ConnectEnabled(d, IDC_CONNECT_PORT));
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"5000");
       },
       [](FakeBuiltInControl& c) { EXPECT_EQ(c.port, 5000); }},
      {"a profile change forgets the remembered port and shows its default",
       [](FakeBuiltInControl& c) { c.connection[C::HostAddress] = u"h"; },
       [](HWND d) {
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         ConnectPut(d, IDC_CONNECT_PORT, u"5000");
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         ConnectPick(d, 1);
         EXPECT_TRUE(ConnectChecked(d, IDC_CONNECT_USE_PORT));
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"80");
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         ConnectToggle(d, IDC_CONNECT_USE_PORT);
         EXPECT_EQ(Text(d, IDC_CONNECT_PORT), u"80");
       },
       [](FakeBuiltInControl& c) {
         EXPECT_EQ(c.port, 80);
         EXPECT_EQ(c.profile, 1);
       }},
      {"the hosted service shows its rows in the classic rows' place",
       [](FakeBuiltInControl& c) {
         c.connection[C::HostAddress] = u"h";
         c.nimbara[N::Account] = u"me@example";
       },
       [](HWND d) {
         RECT classic{};
         GetWindowRect(GetDlgItem(d, IDC_CONNECT_USE_PORT), &classic);
         ConnectPick(d, 3);
         EXPECT_TRUE(ConnectVisible(d, IDC_CONNECT_ACCOUNT));
         EXPECT_FALSE(ConnectVisible(d, IDC_CONNECT_USE_PORT));
         RECT service{};
         GetWindowRect(GetDlgItem(d, IDC_CONNECT_SERVICE_LABEL), &service);
         EXPECT_EQ(service.top, classic.top);
         EXPECT_EQ(Text(d, IDC_CONNECT_ACCOUNT), u"me@example");
         ConnectPut(d, IDC_CONNECT_PASSWORD, u"typed secret");
         ConnectPut(d, IDC_CONNECT_CODE, u"123456");
       },
       [](FakeBuiltInControl& c) {
         EXPECT_EQ(c.profile, 3);
         EXPECT_EQ(c.nimbara[N::Password], u"typed secret");
         EXPECT_EQ(c.nimbara[N::TwoFactor], u"123456");
       }},
      {"with the ticket box clear no ticket is written",
       [](FakeBuiltInControl& c) { c.connection[C::HostAddress] = u"h"; },
       [](HWND d) { ConnectPut(d, IDC_CONNECT_TICKET, u"T-1"); },
       [](FakeBuiltInControl& c) { EXPECT_EQ(c.connection[C::ProvidedTicket], u""); }},
      {"with a ticket the hosted service needs no address",
       [](FakeBuiltInControl& c) {
         c.profile = 3;
         c.connection[C::ProvidedTicket] = u"T-9";
       },
       [](HWND d) {
         EXPECT_FALSE(ConnectEnabled(d, IDC_CONNECT_HOST));
         EXPECT_TRUE(ConnectEnabled(d, IDC_CONNECT_TICKET));
       },
       [](FakeBuiltInControl& c) { EXPECT_EQ(c.connection[C::ProvidedTicket], u"T-9"); }},
  };
  for (const ConnectEdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    control_.connection.clear();
    control_.nimbara.clear();
    control_.port = 0;
    control_.profile = 0;
    c.start(control_);
    RunDialog([&](HWND dialog) {
      c.act(dialog);
      ConnectClick(dialog, IDC_CONNECT_CONNECT);
    });
    c.written(control_);
  }
}

// What Connect refuses, with its message and the control it puts the focus on.
struct ConnectRefusal {
  const char* name;
  LONG profile;
  int check;  // a check box to turn on first, 0 for none
  int field;
  std::u16string typed;
  UINT message;
};

TEST_F(ConnectDialogTest, RefusesBadInputWithItsMessageAndStaysOpen) {
  const ConnectRefusal cases[] = {
      {"blank address", 0, 0, IDC_CONNECT_HOST, u"   ", 2075},
      {"proxy port 0", 1, IDC_CONNECT_USE_PROXY, IDC_CONNECT_PROXY, u"proxy:0", 2075},
      {"proxy with an empty label", 1, IDC_CONNECT_USE_PROXY, IDC_CONNECT_PROXY, u"a..b", 2075},
      {"blank gateway", 0, IDC_CONNECT_USE_GATEWAY, IDC_CONNECT_GATEWAY, u" ", 2075},
      {"empty ticket", 3, IDC_CONNECT_USE_TICKET, IDC_CONNECT_TICKET, u"", 2085},
      {"port 0", 0, IDC_CONNECT_USE_PORT, IDC_CONNECT_PORT, u"0", 2074},
      {"port 70000", 0, IDC_CONNECT_USE_PORT, IDC_CONNECT_PORT, u"70000", 2074},
      // 2^32 + 80 is not port 80.
      {"port past 32 bits", 0, IDC_CONNECT_USE_PORT, IDC_CONNECT_PORT, u"4294967376", 2074},
      {"port with letters", 0, IDC_CONNECT_USE_PORT, IDC_CONNECT_PORT, u"80a", 2074},
  };
  for (const ConnectRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    control_.connection.clear();
    control_.connection[C::HostAddress] = u"h";
    control_.profile = c.profile;
    control_.calls.clear();
    RunDialog([&](HWND dialog) {
      if (c.check != 0) ConnectToggle(dialog, c.check);
      ConnectPut(dialog, c.field, c.typed);
      ExpectRefused(dialog, c.message, c.field);
    });
    EXPECT_TRUE(control_.calls.empty());
  }
}

TEST(ConnectDialogChecks, ProxyTextsAsTheDialogTakesThem) {
  const std::u16string longLabel(64, u'a');
  const struct {
    std::u16string text;
    bool valid;
  } cases[] = {
      {u"proxy:8080", true},        {u"10.0.0.1", true},        {u" proxy.example:3128 ", true},
      {u"user@proxy_1", true},      {u":8080", true},           {u"proxy:0", false},
      {u"proxy:65536", false},      {u"proxy:80x", false},      {u"proxy:", false},
      {u"a..b", false},             {u".host", false},          {u"host.", false},
      {longLabel, false},           {longLabel + u".x", false}, {std::u16string(63, u'a') + u".x", true},
      {u"", false},                 {u"pro xy", false},         {u"\u0100host", false},
      {u"proxy:4294967376", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProxyText(c.text), c.valid) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ConnectDialogChecks, NumbersReadBackAsWrittenAndNeverWrap) {
  std::mt19937 random(20261230);
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    const std::string digits = std::to_string(value);
    std::uint32_t read = 0;
    ASSERT_TRUE(ParseUnsignedText(std::u16string(digits.begin(), digits.end()), &read)) << digits;
    EXPECT_EQ(read, value);
    // One more digit takes any number past 429496729 out of range: refused, not cut.
    const std::string longer = digits + std::to_string(random() % 10);
    const bool fits = std::stoull(longer) <= 0xFFFFFFFFull;
    EXPECT_EQ(ParseUnsignedText(std::u16string(longer.begin(), longer.end()), &read), fits) << longer;
  }
  std::uint32_t read = 7;
  EXPECT_FALSE(ParseUnsignedText(u"", &read));
  EXPECT_FALSE(ParseUnsignedText(u"-1", &read));
  EXPECT_FALSE(ParseUnsignedText(u"99999999999999999999", &read));
  EXPECT_EQ(read, 7u);
  EXPECT_TRUE(ParseUnsignedText(u"4294967295", &read));
  EXPECT_EQ(read, 4294967295u);
}

// Properties the dialog reads come back unchanged from Connect, over generated values,
// but for the gateway, which UDP and the hosted service do not use.
TEST_F(ConnectDialogTest, GeneratedPropertiesRoundTripThroughTheDialog) {
  std::mt19937 random(56);
  const auto word = [&](std::size_t most) {
    std::u16string text;
    const std::size_t length = 1 + random() % most;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'a' + random() % 26);
    return text;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    control_.connection.clear();
    control_.nimbara.clear();
    const LONG profile = static_cast<LONG>(random() % 4);
    const bool ticket = profile == 3 && random() % 2 == 0;
    control_.profile = profile;
    control_.port = random() % 2 == 0 ? 0 : static_cast<LONG>(1 + random() % 65535);
    control_.connection[C::HostAddress] = word(40) + u".example";
    if (random() % 2 == 0) control_.connection[C::HttpProxyAddress] = word(20) + u":" + u"8080";
    if (random() % 2 == 0) control_.connection[C::GatewayAddress] = word(20);
    if (ticket) control_.connection[C::ProvidedTicket] = word(30);
    control_.connection[C::NameQualifier] = word(4);
    control_.nimbara[N::Address] = u"https://" + word(10) + u".example";
    control_.nimbara[N::Account] = word(12);
    control_.nimbara[N::Password] = word(16);
    control_.nimbara[N::TwoFactor] = word(6);
    auto expected = control_.connection;
    const auto expectedNimbara = control_.nimbara;
    const LONG expectedPort = control_.port;
    if (profile >= 2) expected[C::GatewayAddress] = u"";
    RunDialog([&](HWND dialog) { ConnectClick(dialog, IDC_CONNECT_CONNECT); });
    for (const C which : {C::HostAddress, C::HttpProxyAddress, C::GatewayAddress, C::ProvidedTicket, C::NameQualifier}) {
      EXPECT_EQ(control_.connection[which], expected[which]) << static_cast<int>(which);
    }
    for (const auto& [which, text] : expectedNimbara) EXPECT_EQ(control_.nimbara[which], text);
    EXPECT_EQ(control_.port, expectedPort);
    EXPECT_EQ(control_.profile, profile);
  }
}

TEST_F(ConnectDialogTest, TheHintNamesTheStatusShortcutOrWarnsWhenItIsDisabled) {
  control_.connection[C::HostAddress] = u"h";
  HICON information = nullptr, warning = nullptr;
  ASSERT_TRUE(StringTable::Instance().LoadSystemIcon(32516, &information));
  ASSERT_TRUE(StringTable::Instance().LoadSystemIcon(32515, &warning));
  RunDialog([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, IDC_CONNECT_HINT), u"When connected, press Alt-Ctrl-End in remote control window to disconnect.");
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dialog, IDC_CONNECT_HINT_ICON), GWLP_USERDATA),
              reinterpret_cast<LONG_PTR>(information));
    QRavix::ShortcutRecord disabled = ShortcutTable::Default(1);
    disabled.key = -1;
    control_.shortcuts.Set(1, disabled);
    // The properties sheet may change it: the hint follows when it closes.
    answerer_.ExpectDialog(205, pgr::ui::testing::PressEscape(), Times::kAnyNumber);
    ConnectClick(dialog, IDC_CONNECT_PROPERTIES);
    EXPECT_EQ(Text(dialog, IDC_CONNECT_HINT), ConnectTextOf(120));
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dialog, IDC_CONNECT_HINT_ICON), GWLP_USERDATA),
              reinterpret_cast<LONG_PTR>(warning));
    const std::u16string english = ConnectTextOf(120);
    StringTable::Instance().NotifyLanguage(1031);
    EXPECT_EQ(Text(dialog, IDC_CONNECT_HINT), ConnectTextOf(120));
    EXPECT_NE(ConnectTextOf(120), english);
    StringTable::Instance().NotifyLanguage(1033);
    ConnectClick(dialog, IDC_CONNECT_CANCEL);
  });
  control_.shortcuts.Set(1, ShortcutTable::Default(1));
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ConnectDialogTest, ASessionLeavingIdleClosesItAsCancelled) {
  control_.connection[C::HostAddress] = u"h";
  RunDialog([&](HWND dialog) {
    control_.Second().OnSessionChanged(1, 0);
    EXPECT_TRUE(IsWindowVisible(dialog));
    control_.Second().OnSessionChanged(0, 1);
  });
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ConnectDialogTest, ARefusedStartShows114AndAFreshDialog) {
  control_.connection[C::HostAddress] = u"h";
  control_.beginResults = {4102};
  int shown = 0;
  answerer_.ExpectMessageBox(114, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  answerer_.ExpectDialog(
      IDD_CONNECT,
      [&](HWND dialog) {
        // The second dialog is a new one, started from the properties again.
        EXPECT_EQ(Text(dialog, IDC_CONNECT_HOST), u"h");
        if (shown++ == 0) {
          ConnectPut(dialog, IDC_CONNECT_HOST, u"h");
          ConnectClick(dialog, IDC_CONNECT_CONNECT);
        } else {
          ConnectClick(dialog, IDC_CONNECT_CANCEL);
        }
      },
      Times::kAnyNumber);
  EventParamRecord param;
  control_.Root().OnConnectWindow(&param);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"Open", "BeginSession 1"}));
}

TEST_F(ConnectDialogTest, AHandledEventShowsNoDialog) {
  EventParamRecord param;
  param.Handled = 1;
  control_.Root().OnConnectWindow(&param);
  EXPECT_TRUE(control_.calls.empty());
}

}  // namespace
