// The main frame and the hosted service against the HTTPS fake: the service address rules,
// every log-on road (direct, registration then secret, a refused secret, the two-factor step,
// the operator asked again), the profiles and their names, the Host-list refresh on its
// worker with its replies and its hand-off, and the account test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "platform/net/net_testing.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "products/winnt/guest/web/guest_service.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace main_frame_nimbara_test {

using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;
using pgr::ui::testing::ModalAnswerer;

// ---- address rules ----

TEST(NimbaraServiceUrl, NormalisesAsTheTableSays) {
  // The host is read at run time, so the rows about the default host hold whatever its name is;
  // the other.example rows cover a foreign host.
  const std::u16string host = NimbaraDefaultHost();
  // The rows show four rules. An empty address becomes the default host. The default host is
  // raised from http to https, while an explicit http on another host stays. A missing scheme
  // becomes https. A path of its own, such as /own, is kept, but a known one is swapped for the
  // wanted one, and what follows it is dropped: /cm/ignored/more with cm false gives /tqx.
  struct Case {
    std::u16string in;
    // Chooses the ending given to an address without a path of its own: true gives /cm, false
    // gives /tqx.
    bool cm;
    std::u16string out;
  } cases[] = {
      {u"", true, u"https://" + host + u"/cm"},
      {u"https://" + host, true, u"https://" + host + u"/cm"},
      {u"http://" + host, true, u"https://" + host + u"/cm"},
      {host, false, u"https://" + host + u"/tqx"},
      {u"https://" + host + u"/tqx", true, u"https://" + host + u"/cm"},
      {u"http://" + host + u"/own", true, u"https://" + host + u"/own"},
      {u"http://other.example/path", true, u"http://other.example/path"},
      {u"other.example", true, u"https://other.example/cm"},
      {u"other.example", false, u"https://other.example/tqx"},
      {u"HTTPS://other.example/TQX", true, u"https://other.example/cm"},
      {u"https://other.example/cm/ignored/more", false, u"https://other.example/tqx"},
      // A port stays with its host.
      {u"https://127.0.0.1:8443/cm", true, u"https://127.0.0.1:8443/cm"},
      {u"other.example:444", false, u"https://other.example:444/tqx"},
  };
  for (const Case& c : cases) {
    // Each UTF-16 unit is cut to a char here, which is enough for a label naming the failing row.
    EXPECT_EQ(NormalizeNimbaraServiceUrlText(c.in, c.cm), c.out)
        << std::string(c.in.begin(), c.in.end());
  }
}

// ---- the frame against the fake service ----

KxString NbtText(const std::string& text) { return KxString(text.c_str(), true); }

// Runs the real frame against a local HTTPS fake. A test that logs on first calls Serve, which
// starts the fake and its certificate file, and then Profile, which writes the fake's address into
// the frame's configuration. After the call under test, Asked and Param read back what the fake
// was sent, so a test checks both the result and the road taken to it.
class NimbaraFrame : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, before a frame is started; GoogleTest still runs
    // TearDown afterwards.
    if (!pgr::test::FakeHostedService::Installed())
      GTEST_SKIP() << "python3 or openssl is not installed";
    ProgramFrameTest::SetUp();
    // A fatal assertion inside a helper only leaves that helper. The wrapper passes the failure
    // on, so SetUp does not go on to use a frame that never started.
    ASSERT_NO_FATAL_FAILURE(StartFrameOnFrozenClock());
    ASSERT_NE(frame_->GetGuestConfig(), nullptr);
    // The tests answer errors through ExpectMessageBox, so errors have to appear as message boxes.
    // The switch is not tied to one frame, which is why TearDown turns it back.
    SetNimbaraErrorUsesTaskDialog(false);
  }
  void TearDown() override {
    // Serve pointed the HTTP layer at this fake's certificate file; without the reset a later test
    // in the same process would start with it.
    WinHttpSetTrustedCaFileForTesting("");
    SetNimbaraErrorUsesTaskDialog(true);
    // The frame is null after a skipped SetUp and in the test that deletes the frame itself. That
    // test calls the base TearDown on its own, so it still runs once.
    if (frame_ != nullptr) ProgramFrameTest::TearDown();
  }

  // The standard pages under "/cm/" and `pages` before them.
  void Serve(std::vector<FakePage> pages) {
    // The standard pages go behind the given ones, because pages may overlap. In the two-factor
    // test a request with an authcode fits both log-on pages, and the test counts on the one
    // listed first.
    FakeServiceFixture fixture = pgr::test::StandardServiceFixture("/cm/");
    pages.insert(pages.end(), fixture.pages.begin(), fixture.pages.end());
    fixture.pages = pages;
    ASSERT_TRUE(fake_.Serve(fixture));
    // This must come after fake_.Serve and before the first request, or the client has no
    // certificate file to check the fake's HTTPS certificate against.
    WinHttpSetTrustedCaFileForTesting(fake_.CaFile());
  }
  static FakePage Page(const std::string& name, std::vector<std::pair<std::string, std::string>> params,
                       int status, std::string body, bool cookie = false) {
    // The params are conditions a request must meet to get this page, so an empty list answers any
    // request for the path. With cookie set the reply also hands out the session cookie, which the
    // host-list pages later demand.
    FakePage p;
    p.method = "POST";
    p.path = "/cm/" + name;
    p.params = std::move(params);
    p.status = status;
    p.body = std::move(body);
    p.setCookie = cookie;
    return p;
  }
  // The default profile "Nimbara" set to the fake, with the attributes given.
  KxXmlTagInstance* Profile(const char* user, const char* password, bool save, bool configured,
                            const char* secret = "") {
    // The element belongs to the frame's configuration and is changed in place. Tests keep the
    // pointer to read what a log-on wrote back, and must not free it.
    KxXmlTagInstance* p = KxGuestFindProfileByName(frame_->GetGuestConfig(), KxString(u"Nimbara"));
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a pointer.
    EXPECT_NE(p, nullptr);
    KxXmlSetTextCreate(p, 107, NbtText(fake_.Url("/cm")));
    KxXmlSetTextCreate(p, 108, NbtText(user));
    KxXmlSetTextCreate(p, 109, NbtText(password));
    // This flag picks the road. Without it the log-on is direct, login_type 7. With it the guest
    // logs on by secret, login_type 8, and registers first if attribute 173 holds no secret yet.
    KxXmlSetNumberCreate(p, 110, save ? 1 : 0);
    // Cleared together with an empty user, this leads to the log-on dialog before any request; a
    // successful log-on then sets it to 1.
    KxXmlSetNumberCreate(p, 106, configured ? 1 : 0);
    KxXmlSetTextCreate(p, 173, NbtText(secret));
    return p;
  }
  static std::string TextOf(const KxXmlTagInstance* p, std::int32_t id) {
    KxString out;
    KxXmlGetText(p, id, out);
    return out.GetUtf8();
  }
  // The pages asked, as "name" or "name:login_type", in order.
  // The log-out a client sends when it goes is left out unless asked for.
  std::vector<std::string> Asked(bool withLogout = false) {
    std::vector<std::string> out;
    for (const pgr::test::LoggedRequest& r : fake_.Requests()) {
      // Keeps what follows the last slash and adds the login type if there is one: a request for
      // /cm/s_Login.srf with login_type 7 is listed as "s_Login.srf:7".
      std::string name = r.path.substr(r.path.rfind('/') + 1);
      if (name == "s_Logout.srf" && !withLogout) continue;
      std::string type;
      if (r.RawParam("login_type", &type, true)) name += ":" + type;
      out.push_back(name);
    }
    return out;
  }
  // The index counts the raw request log, log-outs included, so it can differ from a position in
  // Asked. An index past the end gives an empty text, and the comparison fails instead of reading
  // outside the list.
  std::string Param(size_t index, const std::string& name) {
    // One copy serves both the size check and the access, so the two cannot see different logs.
    const auto requests = fake_.Requests();
    std::string value;
    if (index < requests.size()) requests[index].RawParam(name, &value, true);
    return value;
  }
  LONG LogOn(NimbaraConnectInfo* info = nullptr) {
    NimbaraConnectInfo own;
    // The client lives for this one call. Its log-out reaches the fake's log as it goes, which is
    // why Asked drops that page by default.
    GuestServiceClient client(frame_->HttpRequestFactory());
    const LONG result = frame_->LogonNimbara(KxString(u"Nimbara"), info ? info : &own, &client);
    return result;
  }
  // Types into the service's log-on dialog and logs on.
  static ModalAnswerer::Action TypeCredentials(const char16_t* user, const char16_t* password,
                                               bool save) {
    // The action runs later, inside the dialog's modal loop, when TypeCredentials has long
    // returned. It must therefore capture by value; references to the parameters would dangle.
    return [=](HWND dialog) {
      SetDlgItemTextW(dialog, IDC_LOGON_USER, user);
      SetDlgItemTextW(dialog, IDC_LOGON_PASSWORD, password);
      CheckDlgButton(dialog, IDC_LOGON_SAVE_PASSWORD, save ? BST_CHECKED : BST_UNCHECKED);
      // The click comes last because it ends the dialog, and the fields must be filled by then.
      pgr::ui::testing::ClickControl(IDC_LOGON_OK)(dialog);
    };
  }

  pgr::test::FakeHostedService fake_{pgr::test::TestHome() / "nimbara-frame-fake"};
};

// With no password to be saved, one request with login_type 7 is the whole log-on. The reply is a
// row of name,value pairs parted by colons, and the connect information is filled from it and from
// the session cookie.
TEST_F(NimbaraFrame, ADirectLogOnFillsTheConnectInformation) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200,
              "errorcode,0:quiven,1:domain,ZQB4AGEAbQBwAGwAZQA=", true)});
  KxXmlTagInstance* p = Profile("operator", "pw1", false, true);
  NimbaraConnectInfo info;
  bool onDemand = false;
  // The client is made here and not through LogOn because this test also passes onDemand, which
  // LogOn leaves out.
  GuestServiceClient client(frame_->HttpRequestFactory());
  ASSERT_EQ(frame_->LogonNimbara(KxString(u"Nimbara"), &info, &client, &onDemand), 0);
  EXPECT_EQ(Asked(), std::vector<std::string>{"s_Login.srf:7"});
  EXPECT_STREQ(info.user.GetUtf8(), "operator");
  EXPECT_STREQ(info.domain.GetUtf8(), "example");
  EXPECT_EQ(std::string(info.serviceAddress.GetUtf8()), fake_.Url("/cm"));
  EXPECT_STREQ(info.sessionId.GetUtf8(), "fake0session0cookie");
  EXPECT_TRUE(onDemand);
  // The service's domain is kept in the profile.
  EXPECT_EQ(TextOf(p, kKxGuestWcDomain), "example");
}

// The profile wants the password saved but has no secret, so a registration comes first. The
// log-on page answers only to s3cret, so success proves that the secret from the first reply went
// into the second request.
TEST_F(NimbaraFrame, ASavedPasswordRegistersThisGuestThenLogsOnWithTheSecret) {
  Serve({Page("S_Register_Guest.srf", {}, 200,
              R"({"errorcode":0,"guest_basic_secret":"s3cret","domain":"example"})"),
         Page("s_Login.srf", {{"login_type", "8"}, {"guest_basic_secret", "s3cret"}}, 200,
              "errorcode,0", true)});
  KxXmlTagInstance* p = Profile("operator", "pw1", true, true);
  ASSERT_EQ(LogOn(), 0);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"S_Register_Guest.srf", "s_Login.srf:8"}));
  // The secret must land in the profile, or the next log-on would have to register again.
  EXPECT_EQ(TextOf(p, 173), "s3cret");
}

// The stored secret "old" gets a 401, the guest registers with the password, and "new" is
// accepted. The two log-on pages differ only in the secret they demand, so the third request can
// succeed only with the new one.
TEST_F(NimbaraFrame, ARefusedSecretRegistersAnewOnceInTheSameCall) {
  Serve({Page("s_Login.srf", {{"login_type", "8"}, {"guest_basic_secret", "old"}}, 401,
              "errorcode,0"),
         Page("S_Register_Guest.srf", {}, 200,
              R"({"errorcode":0,"guest_basic_secret":"new","domain":"example"})"),
         Page("s_Login.srf", {{"login_type", "8"}, {"guest_basic_secret", "new"}}, 200,
              "errorcode,0", true)});
  KxXmlTagInstance* p = Profile("operator", "pw1", true, true, "old");
  ASSERT_EQ(LogOn(), 0);
  EXPECT_EQ(Asked(),
            (std::vector<std::string>{"s_Login.srf:8", "S_Register_Guest.srf", "s_Login.srf:8"}));
  // The refused secret must be replaced, or the next log-on would run into the same 401 again.
  EXPECT_EQ(TextOf(p, 173), "new");
}

// The log-on page sets no condition on the secret, so it refuses "old" and "new" alike. The
// sequence has to stop after the second refusal; a loop would register without end.
TEST_F(NimbaraFrame, AFreshSecretRefusedAgainEndsWith401NotAnotherRegistration) {
  Serve({Page("s_Login.srf", {{"login_type", "8"}}, 401, "errorcode,0"),
         Page("S_Register_Guest.srf", {}, 200,
              R"({"errorcode":0,"guest_basic_secret":"new","domain":"example"})")});
  Profile("operator", "pw1", true, true, "old");
  GuestServiceClient client(frame_->HttpRequestFactory());
  KxPasswordString password;
  password.SetWide(u"pw1");
  KxString secret(u"old");
  // The account call returns the raw code. The test calls it and not LogonNimbara because the
  // latter would turn the 401 into an error box and a new try.
  const LONG result = frame_->LogonNimbaraAccount(NbtText(fake_.Url("/cm")), KxString(u"operator"),
                                                  password, true, &client, nullptr, nullptr,
                                                  nullptr, &secret);
  EXPECT_EQ(result, 401);
  EXPECT_EQ(Asked(),
            (std::vector<std::string>{"s_Login.srf:8", "S_Register_Guest.srf", "s_Login.srf:8"}));
}

// Without a password there is nothing to register with, so a refused secret ends the call after
// one request. An error code in the body outranks the status: 401 with errorcode,39 gives 39,
// while 401 with errorcode,0 gives 401.
TEST_F(NimbaraFrame, ASecretWithoutPasswordRefusedIs401AndError39StaysItself) {
  Serve({Page("s_Login.srf", {{"login_type", "8"}, {"guest_basic_secret", "gone"}}, 401,
              "errorcode,39"),
         Page("s_Login.srf", {{"login_type", "8"}}, 401, "errorcode,0")});
  GuestServiceClient client(frame_->HttpRequestFactory());
  KxPasswordString none;
  for (const auto& [secretText, want] : {std::pair{u"gone", 39}, std::pair{u"other", 401}}) {
    KxString secret(secretText);
    EXPECT_EQ(frame_->LogonNimbaraAccount(NbtText(fake_.Url("/cm")), KxString(u"operator"), none,
                                          true, &client, nullptr, nullptr, nullptr, &secret),
              want);
  }
  EXPECT_EQ(Asked(), (std::vector<std::string>{"s_Login.srf:8", "s_Login.srf:8"}));
}

// Error 31 arrives with status 200 and opens the code dialog. The same log-on is then sent again
// with the code added as authcode.
TEST_F(NimbaraFrame, TheTwoFactorStepSendsTheCodeCutToSixCharacters) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}, {"authcode", "123456"}}, 200, "errorcode,0",
              true),
         Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,31")});
  Profile("operator", "pw1", false, true);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [](HWND dialog) {
    // Seven characters are typed on purpose: "1234567" has to go out as "123456".
    SetDlgItemTextW(dialog, IDC_TWO_FACTOR_CODE, u"1234567");
    pgr::ui::testing::ClickControl(IDC_LOGON_OK)(dialog);
  });
  ASSERT_EQ(LogOn(), 0);
  // Asserted before Param(1) is read, so that index 1 is known to be the second log-on and not
  // some other request.
  ASSERT_EQ(Asked(), (std::vector<std::string>{"s_Login.srf:7", "s_Login.srf:7"}));
  EXPECT_EQ(Param(1, "authcode"), "123456");
}

// Cancelling is the user's own choice, so the log-on ends with a non-zero result and only the code
// dialog is expected, no error box.
TEST_F(NimbaraFrame, ACancelledTwoFactorStepEndsWithoutAMessage) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,31")});
  Profile("operator", "pw1", false, true);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, ModalAnswerer::EndWith(IDCANCEL));
  EXPECT_NE(LogOn(), 0);
}

// Each error 5 brings a box, and Yes tries again with the same credentials. The third failure
// leads to the log-on dialog instead of a fourth request, and Cancel there ends the log-on: three
// requests, one dialog.
TEST_F(NimbaraFrame, TheThirdFailureAsksForTheCredentialsAgain) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,5")});
  Profile("operator", "pw1", false, true);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(NimbaraErrorToStringId(5, 2), ModalAnswerer::EndWith(IDYES),
                            pgr::ui::testing::Times::kAnyNumber);
  answerer.ExpectDialog(IDD_LOGON_NIMBARA, ModalAnswerer::EndWith(IDCANCEL));
  EXPECT_NE(LogOn(), 0);
  EXPECT_EQ(Asked().size(), 3u);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_LOGON_NIMBARA), 1);
}

// These answers mean that the credentials themselves are refused, so repeating them is pointless.
// The log-on dialog has to come after one request and not after three, as it does with error 5.
TEST_F(NimbaraFrame, Status401Or403OrError3Or52AsksAgainAtOnce) {
  struct Case {
    int status;
    const char* body;
  } cases[] = {{401, "errorcode,0"}, {403, "errorcode,0"}, {200, "errorcode,3"}, {200, "errorcode,52"}};
  for (const Case& c : cases) {
    // Serving anew in each round also has to start a new request log, since each round expects
    // exactly one request.
    Serve({Page("s_Login.srf", {{"login_type", "7"}}, c.status, c.body)});
    Profile("operator", "pw1", false, true);
    // The box is chosen by the status if that is not 200, otherwise by the code in the body.
    // "errorcode," is ten characters long, so body + 10 points at the number: "errorcode,52" gives
    // 52.
    const int code = c.status != 200 ? c.status : std::atoi(c.body + 10);
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(NimbaraErrorToStringId(code, 2), ModalAnswerer::EndWith(IDYES),
                              pgr::ui::testing::Times::kAnyNumber);
    answerer.ExpectDialog(IDD_LOGON_NIMBARA, ModalAnswerer::EndWith(IDCANCEL));
    EXPECT_NE(LogOn(), 0) << c.status << " " << c.body;
    EXPECT_EQ(Asked().size(), 1u) << c.status << " " << c.body;
  }
}

// Yes at this box would send the request again; No has to end the log-on after the first one.
TEST_F(NimbaraFrame, NoAtTheErrorEndsTheLogOn) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,5")});
  Profile("operator", "pw1", false, true);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(NimbaraErrorToStringId(5, 2), ModalAnswerer::EndWith(IDNO));
  EXPECT_NE(LogOn(), 0);
  EXPECT_EQ(Asked().size(), 1u);
}

// Without a user a request would be pointless, so the dialog comes first. Its save box is ticked,
// so the typed password is used to register, and the profile keeps the user name and the secret.
TEST_F(NimbaraFrame, AProfileWithoutUserAsksAtOnceAndKeepsWhatWasTyped) {
  Serve({Page("S_Register_Guest.srf", {}, 200,
              R"({"errorcode":0,"guest_basic_secret":"typed-secret","domain":"example"})"),
         Page("s_Login.srf", {{"login_type", "8"}}, 200, "errorcode,0", true)});
  KxXmlTagInstance* p = Profile("", "", false, false);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_LOGON_NIMBARA, TypeCredentials(u"typed", u"typed-pw", true));
  ASSERT_EQ(LogOn(), 0);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"S_Register_Guest.srf", "s_Login.srf:8"}));
  EXPECT_EQ(TextOf(p, 108), "typed");
  EXPECT_EQ(KxXmlGetNumber(p, 106), 1);
  EXPECT_EQ(TextOf(p, 173), "typed-secret");
  EXPECT_EQ(TextOf(p, 109), "") << "the password itself is never stored";
}

// No service is started and no client passed: the unknown name alone has to end the call, with a
// box.
TEST_F(NimbaraFrame, AMissingProfileIsReported) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20324, ModalAnswerer::EndWith(IDOK));
  NimbaraConnectInfo info;
  EXPECT_NE(frame_->LogonNimbara(KxString(u"No such"), &info, nullptr), 0);
}

// The return value does not simply mean that the credentials were accepted. A refusal gives false,
// but an empty address gives true after its own box, as success does.
TEST_F(NimbaraFrame, TheAccountTestShowsItsOutcome) {
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,5")});
  KxPasswordString bad;
  bad.SetWide(u"bad");
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(NimbaraErrorToStringId(5, 2), ModalAnswerer::EndWith(IDOK));
  EXPECT_FALSE(frame_->TestNimbaraAccount(NbtText(fake_.Url("/cm")), KxString(u"operator"), bad));
  // No address: the box that asks for one.
  answerer.ExpectMessageBox(20323, ModalAnswerer::EndWith(IDOK));
  EXPECT_TRUE(frame_->TestNimbaraAccount(KxString(), KxString(u"operator"), bad));
  // Accepted credentials: the notice says so.
  Serve({Page("s_Login.srf", {{"login_type", "7"}}, 200, "errorcode,0", true)});
  answerer.ExpectMessageBox(22605, ModalAnswerer::EndWith(IDOK));
  // The same password now succeeds because the fake answers by page and does not look at the
  // password.
  EXPECT_TRUE(frame_->TestNimbaraAccount(NbtText(fake_.Url("/cm")), KxString(u"operator"), bad));
}

// With a 200 the notice depends on whether credentials are tested, 22603 or 22605. A failure has
// one pair of notices for the service, 22604 and 22606, and another for the connection server,
// 22607 and 22608.
TEST_F(NimbaraFrame, TheAddressTestNamesItsOutcomeAndTheAddress) {
  KxPasswordString password;
  password.SetWide(u"pw1");
  struct Case {
    bool credentials;
    bool connectionServer;
    int status;  // the service's answer to the check
    UINT notice;
  } cases[] = {
      {false, false, 200, 22603}, {true, false, 200, 22605}, {false, false, 404, 22604},
      {true, false, 403, 22606},  {false, true, 404, 22607}, {true, true, 403, 22608},
  };
  for (const Case& c : cases) {
    // Both pages carry the status of the row, so the outcome is the same whichever of them the
    // check asks for.
    FakePage authenticate;
    authenticate.method = "GET";
    authenticate.path = "/cm/S_Authenticate.srf";
    authenticate.status = c.status;
    authenticate.body = "errorcode,0";
    FakePage challenge = Page("s_Login.srf", {{"login_type", "4"}}, c.status, "errorcode,0");
    // The log-on with login_type 4 is answered with a challenge, which the service sends in
    // headers and not in the body.
    challenge.headers = {{"challenge", "c0ffee42"}, {"chapid", "7"}};
    Serve({authenticate, challenge});
    const KxString address = NbtText(fake_.Url("/cm"));
    // A new answerer for each row keeps its count of answered boxes from running on into the next
    // row.
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(c.notice, ModalAnswerer::EndWith(IDOK));
    frame_->TestNimbaraLogon(c.credentials, c.connectionServer, address, KxString(u"operator"),
                             password, KxString());
    EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, c.notice), 1) << c.notice;
  }
  // With no address the box 23006 has to come up instead of any of the outcomes above.
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(23006, ModalAnswerer::EndWith(IDOK));
  frame_->TestNimbaraLogon(false, false, KxString(), KxString(), password, KxString());
}

// ---- profiles ----

TEST_F(NimbaraFrame, NewProfilesTakeTheFirstFreeName) {
  // The default configuration already holds "Nimbara" without a number, so numbering starts at 1.
  KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
  ASSERT_NE(KxGuestFindProfileByName(config, KxString(u"Nimbara")), nullptr);
  KxString name;
  ASSERT_TRUE(frame_->CreateNimbaraProfile(name, KxString()));
  EXPECT_STREQ(name.GetUtf8(), "Nimbara1");
  name = KxString();
  ASSERT_TRUE(frame_->CreateNimbaraProfile(name, KxString(u"dom")));
  EXPECT_STREQ(name.GetUtf8(), "Nimbara2");
  EXPECT_EQ(TextOf(KxGuestFindProfileByName(config, name), kKxGuestWcDomain), "dom");
  // The numbers 1 and 2 are taken above. The names end at Nimbara99, so with the unnumbered
  // profile a hundred exist after this loop.
  for (int i = 3; i <= 99; ++i) {
    KxString next;
    ASSERT_TRUE(frame_->CreateNimbaraProfile(next, KxString()));
    EXPECT_EQ(std::string(next.GetUtf8()), "Nimbara" + std::to_string(i));
  }
  KxString full;
  // With all numbers in use the call fails and leaves the name empty, so a caller cannot take it
  // for a new profile.
  EXPECT_FALSE(frame_->CreateNimbaraProfile(full, KxString()));
  EXPECT_TRUE(full.IsEmpty());
  // A freed name is the next one given.
  ASSERT_TRUE(frame_->DeleteNimbaraProfile(KxString(u"Nimbara1"), false));
  // The search starts from the lowest number each time and does not count on from the highest:
  // once Nimbara1 is deleted, that name comes back.
  ASSERT_TRUE(frame_->CreateNimbaraProfile(full, KxString()));
  EXPECT_STREQ(full.GetUtf8(), "Nimbara1");
}

// An unknown name changes nothing and returns false. Forgetting clears the password and the secret
// but keeps the user. Renaming edits the element in place, so the pointer taken at the start still
// shows the new name.
TEST_F(NimbaraFrame, RenameAndForgetWorkOnTheNamedProfileOnly) {
  KxXmlTagInstance* p = Profile("operator", "pw1", true, true, "sec");
  EXPECT_FALSE(frame_->RenameNimbaraProfile(KxString(u"Absent"), KxString(u"X"), false));
  frame_->ForgetNimbaraCredentials(KxString(u"Nimbara"));
  EXPECT_EQ(TextOf(p, 109), "");
  EXPECT_EQ(TextOf(p, 173), "");
  EXPECT_EQ(TextOf(p, 108), "operator");
  ASSERT_TRUE(frame_->RenameNimbaraProfile(KxString(u"Nimbara"), KxString(u"Office"), false));
  EXPECT_EQ(TextOf(p, kKxGuestProfileName), "Office");
}

// ---- the Host list ----

// A window that takes 0xA05 and keeps the reply.
struct NbtReplyWindow {
  // Static because the window procedure has no object to work on. The window owns this reply: a
  // test that deletes it must also set it to null, or the next message or the destructor would
  // delete it a second time.
  static inline NimbaraHostListReply* last = nullptr;
  static inline int count = 0;
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgNimbaraHostList) {
      // A reply nobody collected is freed before the new one takes its place. Ownership of the new
      // one comes with the message's lParam.
      delete last;
      last = reinterpret_cast<NimbaraHostListReply*>(lParam);
      ++count;
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  NbtReplyWindow() {
    // A window class can be registered only once per process under a given name, so the static
    // runs this for the first instance and later ones reuse the class.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = u"NbtReplyWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // The window is never shown; it exists to have a handle that messages can be sent to.
    hwnd = CreateWindowExW(0, u"NbtReplyWindow", u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                           nullptr, nullptr, nullptr);
    // The reply and the count are shared by all instances, so a new window starts the count again
    // for the whole test.
    last = nullptr;
    count = 0;
  }
  ~NbtReplyWindow() {
    // A test may have destroyed the window already to play a pane that went away.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    delete last;
    last = nullptr;
  }
  // Replies reach the window procedure only while this thread handles its messages, so the wait
  // has to pump. The number is the total since the last reset: a test that does not reset the
  // count waits for 2 at its second reply. After 20 seconds the wait gives up and returns false.
  bool WaitFor(int n) {
    return pgr::test::WaitUntil([&] {
      pgr::ui::PumpMessages();
      return count >= n;
    }, std::chrono::seconds(20));
  }
  HWND hwnd = nullptr;
};

// The body comes from WriteHostList, so the fake sends what the product itself writes. The map
// keys count up from 0, which keeps the hosts in the order of the names.
std::string NbtHostList(const std::vector<std::u16string>& names) {
  std::map<int, GuestServiceHost> hosts;
  int i = 0;
  for (const std::u16string& name : names) {
    GuestServiceHost h;
    h.host_name = name;
    h.display_name = u"user of " + name;
    h.info = uR"({"dev-type":"laptop","os-fam":"Linux","os-name":"Debian"})";
    hosts[i++] = h;
  }
  std::string out;
  // Each UTF-16 unit is cut to one byte, so the names passed in must be ASCII.
  for (char16_t c : WriteHostList(hosts, 0)) out += static_cast<char>(c);
  return out;
}

// The refresh logs on within the call and fetches the list on a worker, which sends the reply to
// pane_. The pane takes it as soon as messages are pumped, and the frame stays busy until the
// reply is deleted.
class NimbaraRefresh : public NimbaraFrame {
 protected:
  FakePage List(int status, std::string body, std::string etag = "") {
    FakePage p;
    p.method = "GET";
    p.path = "/cm/S_List_Connection_Hosts.srf";
    // The list is given only to a request that carries the session cookie, so a list that arrives
    // also shows that the worker used the session from the log-on.
    p.needCookie = true;
    p.status = status;
    p.body = std::move(body);
    if (!etag.empty()) p.headers = {{"ETag", etag}};
    return p;
  }
  void ServeList(std::vector<FakePage> lists) {
    // The log-on page goes in front, as a refresh without valid connect information logs on first.
    // It sets the cookie the list pages need.
    lists.insert(lists.begin(), Page("s_Login.srf", {{"login_type", "7"}}, 200,
                                     "errorcode,0:domain,ZQB4AGEAbQBwAGwAZQA=", true));
    Serve(lists);
    // Comes after Serve, because the profile takes its address from the running fake.
    Profile("operator", "pw1", false, true);
  }
  NbtReplyWindow pane_;
};

TEST_F(NimbaraRefresh, AListArrivesAtThePaneAndFreeingItEndsTheRefresh) {
  ServeList({List(200, NbtHostList({u"alpha", u"beta"}), "\"v1\"")});
  NimbaraConnectInfo info;
  // The last argument, true here, comes back as firstList in the reply.
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, true));
  // Nothing has been pumped yet, so the log-on and the connect information were complete when the
  // call returned; only the list is left to the worker.
  EXPECT_STREQ(info.user.GetUtf8(), "operator");
  // While busy, a second refresh is refused without touching the state.
  EXPECT_TRUE(frame_->IsHostListBusy());
  EXPECT_FALSE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                              false, true));
  ASSERT_TRUE(pane_.WaitFor(1));
  NimbaraHostListReply* reply = NbtReplyWindow::last;
  EXPECT_EQ(reply->httpStatus, 200);
  EXPECT_TRUE(reply->firstList);
  ASSERT_EQ(reply->hosts.size(), 2u);
  EXPECT_STREQ(reply->hosts[0]->hostName.GetUtf8(), "alpha");
  EXPECT_STREQ(reply->hosts[1]->displayName.GetUtf8(), "user of beta");
  EXPECT_TRUE(frame_->IsHostListBusy()) << "until the pane has taken the reply";
  // The deletion is what ends the busy state. The reply is the same object as
  // NbtReplyWindow::last, so the static has to be cleared with it.
  delete reply;
  NbtReplyWindow::last = nullptr;
  EXPECT_FALSE(frame_->IsHostListBusy());
}

// The fifth argument says whether the pane keeps its old list. If it does, an unchanged list comes
// back as 304 without hosts; if not, the frame has to supply the hosts again.
TEST_F(NimbaraRefresh, AnUnchangedListIs304WhenThePaneKeepsItsList) {
  FakePage unchanged = List(304, "", "\"v1\"");
  unchanged.headers = {{"ETag", "\"v1\""}};
  ServeList({List(200, NbtHostList({u"alpha"}), "\"v1\"")});
  NimbaraConnectInfo info;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             true, false));
  ASSERT_TRUE(pane_.WaitFor(1));
  // Marks the connect information as usable, so the next refresh goes straight to the list instead
  // of logging on again.
  info.valid = 1;
  // The second request finds the list unchanged.
  FakeServiceFixture fixture = pgr::test::StandardServiceFixture("/cm/");
  fixture.pages.insert(fixture.pages.begin(), unchanged);
  // Only the pages are swapped; the fake, its address and the profile stay as they are, so the
  // session from the first refresh can go on.
  fake_.SetFixture(fixture);
  // The reply has to go before the next refresh, which would be refused while the frame is busy.
  delete NbtReplyWindow::last;
  NbtReplyWindow::last = nullptr;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             true, false));
  // The count is not reset in this test, so the second reply is number 2.
  ASSERT_TRUE(pane_.WaitFor(2));
  EXPECT_EQ(NbtReplyWindow::last->httpStatus, 304);
  EXPECT_TRUE(NbtReplyWindow::last->hosts.empty());
  delete NbtReplyWindow::last;
  NbtReplyWindow::last = nullptr;
  // The same answer to a caller that does not keep its list gives the whole list again.
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  ASSERT_TRUE(pane_.WaitFor(3));
  // The service still answers 304. The frame keeps the last list and turns that answer into a 200
  // with its one host.
  EXPECT_EQ(NbtReplyWindow::last->httpStatus, 200);
  EXPECT_EQ(NbtReplyWindow::last->hosts.size(), 1u);
}

// A refused list marks the session as spent. The mark outweighs the caller's own view of its
// connect information, or the same dead session would be used again and again.
TEST_F(NimbaraRefresh, A401Or403ReplyMakesTheNextRefreshLogOnFirst) {
  for (int status : {401, 403}) {
    ServeList({List(status, "errorcode," + std::to_string(status))});
    NimbaraConnectInfo info;
    ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                               false, false));
    ASSERT_TRUE(pane_.WaitFor(1));
    EXPECT_EQ(NbtReplyWindow::last->httpStatus, status);
    EXPECT_TRUE(frame_->HostListState().mustLogOn.load());
    delete NbtReplyWindow::last;
    NbtReplyWindow::last = nullptr;
    // Without this reset the next WaitFor(1) would return at once, because the first reply has
    // already been counted.
    NbtReplyWindow::count = 0;
    // The log starts again here, so its first entry belongs to the second refresh.
    fake_.ClearRequests();
    // The caller's valid connect information is not enough now: the frame logs on again.
    info.valid = 1;
    ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                               false, false));
    ASSERT_TRUE(pane_.WaitFor(1));
    const std::vector<std::string> asked = Asked();
    // front() on an empty vector is undefined, so an empty log must stop the test here.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "s_Login.srf:7") << status;
    delete NbtReplyWindow::last;
    NbtReplyWindow::last = nullptr;
    NbtReplyWindow::count = 0;
  }
}

// If the pane is gone, nobody can delete the reply. The frame has to do it, or it would stay busy
// and refuse each later refresh.
TEST_F(NimbaraRefresh, AReplyWhosePaneWentClearsBusyAndIsFreed) {
  ServeList({List(200, NbtHostList({u"alpha"}), "\"v1\"")});
  NimbaraConnectInfo info;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  DestroyWindow(pane_.hwnd);
  // Waits for the worker to end. Without it the busy check could run while the request is still
  // under way.
  frame_->HostListState().Join();
  pgr::ui::PumpMessages();
  EXPECT_FALSE(frame_->IsHostListBusy());
  EXPECT_EQ(NbtReplyWindow::count, 0);
  // And a new refresh may start.
  NbtReplyWindow second;
  // The second window's destructor runs before that of pane_ and sets the shared reply to null, so
  // the reply is not freed twice.
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(second.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  ASSERT_TRUE(second.WaitFor(1));
}

// The worker still needs the session for its list, so the log-out must wait and come as the last
// request.
TEST_F(NimbaraRefresh, ALogOffWhileBusyIsLeftToTheWorker) {
  ServeList({List(200, NbtHostList({u"alpha"}), "\"v1\"")});
  NimbaraConnectInfo info;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  // The frame is certainly busy at this point: no message has been pumped since the refresh, so
  // the pane cannot have freed the reply.
  frame_->LogOffNimbaraSession();
  ASSERT_TRUE(pane_.WaitFor(1));
  // The log-out may go out after the reply has reached the pane, so the log is read only when the
  // worker has ended.
  frame_->HostListState().Join();
  const std::vector<std::string> asked = Asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(Asked(true).back(), "s_Logout.srf");
}

// With the reply freed no worker needs the session, so the log-out is sent within the call. The
// request log is checked right after it, without any waiting.
TEST_F(NimbaraRefresh, ALogOffWhenIdleLogsTheSessionOutAtOnce) {
  ServeList({List(200, NbtHostList({u"alpha"}), "\"v1\"")});
  NimbaraConnectInfo info;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  ASSERT_TRUE(pane_.WaitFor(1));
  delete NbtReplyWindow::last;
  NbtReplyWindow::last = nullptr;
  fake_.ClearRequests();
  frame_->LogOffNimbaraSession();
  EXPECT_EQ(Asked(true), std::vector<std::string>{"s_Logout.srf"});
  EXPECT_FALSE(frame_->HostListState().connectInfo.valid);
}

// The worker's reply goes to the pane, not to the frame, so it must still arrive and be readable
// after the frame is deleted. Deleting it then ends a busy state that must not live inside the
// frame.
TEST_F(NimbaraRefresh, TheFrameMayGoWhileTheWorkerRuns) {
  ServeList({List(200, NbtHostList({u"alpha"}), "\"v1\"")});
  NimbaraConnectInfo info;
  ASSERT_TRUE(frame_->RefreshNimbaraHostList(pane_.hwnd, KxString(u"Nimbara"), &info, false,
                                             false, false));
  frame_->DestroyWindow();
  delete frame_;  // joins the worker
  // Keeps the fixture's TearDown away from the deleted frame; the base TearDown is called below
  // instead.
  frame_ = nullptr;
  ASSERT_TRUE(pane_.WaitFor(1));
  EXPECT_EQ(NbtReplyWindow::last->hosts.size(), 1u);
  delete NbtReplyWindow::last;  // the state outlives the frame for its reply
  NbtReplyWindow::last = nullptr;
  ProgramFrameTest::TearDown();
}

}  // namespace main_frame_nimbara_test
