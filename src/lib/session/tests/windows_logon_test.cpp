// The Windows logon client against a Host-side acceptor that checks passwords on its own
// (the system's GSSAPI NTLM mechanism with a user file), so a fault in our NTLM shows as a
// refused logon.

#include "lib/session/windows_logon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "platform/sys/codepage.h"
#include "support/ntlm_acceptor.h"
#include "support/test_env.h"

namespace {

using pgr::test::NtlmAcceptor;
using pgr::test::NtlmAcceptStep;
using pgr::test::ScopedNtlmUserFile;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kOutputSize = 2048;

class WindowsLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = std::make_unique<ScopedNtlmUserFile>(
        pgr::test::TestHome() / "ntlm_users",
        std::vector<pgr::test::NtlmUser>{{"OFFICE", "alice", "Sesame-1"},
                                         {"OFFICE", "bob", "hunter22"}});
  }

  struct Outcome {
    std::uint32_t first = 0, second = 0;
    bool firstDone = true, secondDone = false;
    NtlmAcceptStep verdict = NtlmAcceptStep::kFailed;
    std::string error;
    std::string peer;
  };

  // The whole exchange: our first token, the Host's challenge, our answer, the verdict.
  Outcome Run(const char16_t* user, const char16_t* password, const char16_t* domain,
              NtlmAcceptor::Mode mode = NtlmAcceptor::Mode::kCheck) {
    Outcome outcome;
    KxWindowsLogon logon;
    NtlmAcceptor acceptor(mode);
    std::uint8_t out[kOutputSize];
    std::uint32_t length = sizeof out;
    outcome.first = logon.Logon(user, password, domain, out, &length, &outcome.firstDone, false);
    if (!WindowsLogonContinues(outcome.first)) return outcome;
    auto challenge = acceptor.Accept(out, length);
    if (challenge.step != NtlmAcceptStep::kContinue) {
      outcome.error = challenge.error;
      return outcome;
    }
    length = sizeof out;
    outcome.second =
        logon.LogonNext(challenge.token.data(), static_cast<std::uint32_t>(challenge.token.size()),
                        out, &length, &outcome.secondDone);
    if (outcome.second != kSecOk) return outcome;
    auto verdict = acceptor.Accept(out, length);
    outcome.verdict = verdict.step;
    outcome.error = verdict.error;
    outcome.peer = acceptor.PeerName();
    return outcome;
  }

  std::unique_ptr<ScopedNtlmUserFile> users_;
};

TEST_F(WindowsLogonTest, RightPasswordIsAcceptedInTwoSteps) {
  const Outcome outcome = Run(u"alice", u"Sesame-1", u"OFFICE");
  EXPECT_EQ(outcome.first, kSecIContinueNeeded);
  EXPECT_FALSE(outcome.firstDone);
  EXPECT_EQ(outcome.second, kSecOk);
  EXPECT_TRUE(outcome.secondDone);
  EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kDone) << outcome.error;
  EXPECT_EQ(outcome.peer, "OFFICE\\alice");
}

TEST_F(WindowsLogonTest, WrongCredentialsAreRefusedByTheHost) {
  const struct {
    const char* what;
    const char16_t* user;
    const char16_t* password;
    const char16_t* domain;
  } cases[] = {
      {"wrong password", u"alice", u"Sesame-2", u"OFFICE"},
      {"password of another user", u"alice", u"hunter22", u"OFFICE"},
      {"password case", u"alice", u"sesame-1", u"OFFICE"},
      {"empty password", u"alice", u"", u"OFFICE"},
      {"unknown user", u"carol", u"Sesame-1", u"OFFICE"},
      {"wrong domain", u"alice", u"Sesame-1", u"HOME"},
      {"user and domain swapped", u"OFFICE", u"Sesame-1", u"alice"},
  };
  // (An empty domain is the acceptor's to judge: this one looks the user up in any domain.)
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.user, c.password, c.domain);
    // Our side cannot tell: both steps go through and only the Host refuses.
    EXPECT_EQ(outcome.second, kSecOk) << c.what;
    EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kFailed) << c.what;
    EXPECT_FALSE(outcome.error.empty()) << c.what;
  }
}

TEST_F(WindowsLogonTest, UserNameIsTakenWithoutCase) {
  const Outcome outcome = Run(u"ALICE", u"Sesame-1", u"OFFICE");
  EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kDone) << outcome.error;
}

TEST_F(WindowsLogonTest, TheUserFileIsReadAtEachLogon) {
  EXPECT_EQ(Run(u"bob", u"hunter22", u"OFFICE").verdict, NtlmAcceptStep::kDone);
  users_.reset();
  users_ = std::make_unique<ScopedNtlmUserFile>(
      pgr::test::TestHome() / "ntlm_users_2",
      std::vector<pgr::test::NtlmUser>{{"OFFICE", "bob", "changed!"}});
  EXPECT_EQ(Run(u"bob", u"hunter22", u"OFFICE").verdict, NtlmAcceptStep::kFailed);
  EXPECT_EQ(Run(u"bob", u"changed!", u"OFFICE").verdict, NtlmAcceptStep::kDone);
}

TEST_F(WindowsLogonTest, NonAsciiCredentialsAreAccepted) {
  users_.reset();
  users_ = std::make_unique<ScopedNtlmUserFile>(
      pgr::test::TestHome() / "ntlm_users_3",
      std::vector<pgr::test::NtlmUser>{{"OFFICE", "j\xc3\xb6rg", "P\xc3\xa4sswort\xe2\x82\xac"}});
  const Outcome outcome = Run(u"j\u00f6rg", u"P\u00e4sswort\u20ac", u"OFFICE");
  EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kDone) << outcome.error;
}

using pgr::sys::Utf16ToUtf8String;

// Generated users, domains and passwords (any character in passwords, surrogate pairs
// among them; the user file's separators left out) log on, and fail with one character of
// the password changed.
TEST_F(WindowsLogonTest, GeneratedCredentialsLogOnAndOneChangedCharacterFails) {
  std::mt19937 random(5);
  const std::u16string alnum = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  auto pick = [&](std::size_t min, std::size_t max) {
    std::u16string text(min + random() % (max - min + 1), u'a');
    for (auto& c : text) c = alnum[random() % alnum.size()];
    return text;
  };
  for (int round = 0; round < 25; ++round) {
    const std::u16string user = pick(1, 20), domain = pick(1, 15);
    std::u16string password;
    for (std::size_t n = random() % 40; n > 0; --n) {
      switch (random() % 4) {
        case 0: password += alnum[random() % alnum.size()]; break;
        case 1: password += static_cast<char16_t>(0xA0 + random() % 0x160); break;
        case 2: password += static_cast<char16_t>(0x3040 + random() % 0x1000); break;
        default:
          password += static_cast<char16_t>(0xD800 + random() % 0x400);
          password += static_cast<char16_t>(0xDC00 + random() % 0x400);
          break;
      }
    }
    users_.reset();
    users_ = std::make_unique<ScopedNtlmUserFile>(
        pgr::test::TestHome() / "ntlm_users_generated",
        std::vector<pgr::test::NtlmUser>{{Utf16ToUtf8String(domain), Utf16ToUtf8String(user), Utf16ToUtf8String(password)}});
    const Outcome right = Run(user.c_str(), password.c_str(), domain.c_str());
    EXPECT_EQ(right.verdict, NtlmAcceptStep::kDone) << "round " << round << ": " << right.error;
    // Flipping the lowest bit keeps a surrogate a surrogate of the same half.
    std::u16string wrong = password.empty() ? u"x" : password;
    wrong[random() % wrong.size()] ^= 0x01;
    EXPECT_EQ(Run(user.c_str(), wrong.c_str(), domain.c_str()).verdict, NtlmAcceptStep::kFailed)
        << "round " << round;
  }
}

TEST_F(WindowsLogonTest, AcceptAnyTakesWhateverTheGuestSends) {
  const Outcome outcome = Run(u"nobody", u"nothing", u"NOWHERE", NtlmAcceptor::Mode::kAcceptAny);
  EXPECT_EQ(outcome.second, kSecOk);
  EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kDone);
  NtlmAcceptor any(NtlmAcceptor::Mode::kAcceptAny);
  const std::uint8_t garbage[3] = {1, 2, 3};
  EXPECT_EQ(any.Accept(garbage, sizeof garbage).step, NtlmAcceptStep::kContinue);
  EXPECT_EQ(any.Accept(nullptr, 0).step, NtlmAcceptStep::kDone);
  EXPECT_EQ(any.Accept(garbage, sizeof garbage).step, NtlmAcceptStep::kFailed);
}

// Bytes changed on the way in either direction make the Host refuse, even where the change
// would otherwise go unnoticed: the answer's integrity code covers all three messages.
TEST_F(WindowsLogonTest, AlteredMessagesAreRefused) {
  enum class Change { kNegotiateFlag, kChallengeName, kAnswerFlags };
  for (Change change : {Change::kNegotiateFlag, Change::kChallengeName, Change::kAnswerFlags}) {
    KxWindowsLogon logon;
    NtlmAcceptor acceptor;
    std::uint8_t out[kOutputSize];
    std::uint32_t length = sizeof out;
    bool done = false;
    ASSERT_EQ(logon.Logon(u"alice", u"Sesame-1", u"OFFICE", out, &length, &done, false),
              kSecIContinueNeeded);
    Bytes negotiate(out, out + length);
    if (change == Change::kNegotiateFlag) negotiate[14] ^= 0x10;  // drop "always sign"
    auto challenge = acceptor.Accept(negotiate.data(), negotiate.size());
    ASSERT_EQ(challenge.step, NtlmAcceptStep::kContinue) << challenge.error;
    Bytes toGuest = challenge.token;
    if (change == Change::kChallengeName) {
      // Alter a byte of the target name: no field we read depends on it.
      const std::size_t offset = toGuest[16] | toGuest[17] << 8;
      ASSERT_GT(toGuest[12], 0);
      toGuest[offset] ^= 0x01;
    }
    length = sizeof out;
    ASSERT_EQ(logon.LogonNext(toGuest.data(), static_cast<std::uint32_t>(toGuest.size()), out,
                              &length, &done),
              kSecOk);
    if (change == Change::kAnswerFlags) out[60] ^= 0x10;  // the answer's sign flag
    EXPECT_EQ(acceptor.Accept(out, length).step, NtlmAcceptStep::kFailed)
        << static_cast<int>(change);
  }
}

TEST(WindowsLogon, CurrentUserIsNotAvailable) {
  KxWindowsLogon logon;
  std::uint8_t out[kOutputSize];
  std::uint32_t length = sizeof out;
  bool done = true;
  EXPECT_EQ(logon.Logon(nullptr, nullptr, nullptr, out, &length, &done, true),
            kWindowsLogonCurrentUserNotAvailable);
  EXPECT_EQ(kWindowsLogonCurrentUserNotAvailable, 0x8009030Eu);  // no credentials
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(done);
  EXPECT_FALSE(logon.HasCredentials());
  EXPECT_FALSE(logon.HasContext());
  ASSERT_NE(logon.Package(), nullptr);
  EXPECT_STREQ(logon.Package()->name, "NTLM");
  // Given texts change nothing, and nothing is left to continue.
  length = sizeof out;
  EXPECT_EQ(logon.Logon(u"alice", u"Sesame-1", u"OFFICE", out, &length, &done, true),
            kWindowsLogonCurrentUserNotAvailable);
  length = sizeof out;
  EXPECT_EQ(logon.LogonNext(out, 48, out, &length, &done), kSecEInvalidHandle);
}

TEST(WindowsLogon, ContinueCodesAreTheOnlyOnesThatContinue) {
  EXPECT_TRUE(WindowsLogonContinues(0x00090312));
  EXPECT_TRUE(WindowsLogonContinues(0x00090314));
  for (std::uint32_t status : {kSecOk, 0x00090313u, kSecEInvalidToken, kSecENoCredentials,
                               kSecEBufferTooSmall, 0xFFFFFFFFu}) {
    EXPECT_FALSE(WindowsLogonContinues(status)) << std::hex << status;
  }
}

// Which handles each step keeps: the first step and success keep both until the object
// ends; every failure leaves none.
class WindowsLogonHandles : public WindowsLogonTest {
 protected:
  std::uint8_t out_[kOutputSize];
  std::uint32_t length_ = sizeof out_;
  bool done_ = true;

  Bytes Start(KxWindowsLogon& logon, NtlmAcceptor& acceptor) {
    length_ = sizeof out_;
    EXPECT_EQ(logon.Logon(u"alice", u"Sesame-1", u"OFFICE", out_, &length_, &done_, false),
              kSecIContinueNeeded);
    auto challenge = acceptor.Accept(out_, length_);
    EXPECT_EQ(challenge.step, NtlmAcceptStep::kContinue);
    length_ = sizeof out_;
    return challenge.token;
  }
};

TEST_F(WindowsLogonHandles, StepsKeepOrReleaseTheirHandles) {
  KxWindowsLogon logon;
  EXPECT_EQ(logon.Package(), nullptr);
  EXPECT_EQ(logon.LogonNext(out_, 10, out_, &length_, &done_), kSecEInvalidHandle);
  EXPECT_EQ(length_, 0u);

  NtlmAcceptor acceptor;
  const Bytes challenge = Start(logon, acceptor);
  EXPECT_TRUE(logon.HasCredentials());
  EXPECT_TRUE(logon.HasContext());
  EXPECT_EQ(logon.LogonNext(challenge.data(), static_cast<std::uint32_t>(challenge.size()), out_,
                            &length_, &done_),
            kSecOk);
  EXPECT_TRUE(done_);
  EXPECT_TRUE(logon.HasCredentials());
  EXPECT_TRUE(logon.HasContext());
  // A complete context takes no further token, and the refusal releases it.
  length_ = sizeof out_;
  EXPECT_EQ(logon.LogonNext(challenge.data(), static_cast<std::uint32_t>(challenge.size()), out_,
                            &length_, &done_),
            kSecEOutOfSequence);
  EXPECT_FALSE(done_);
  EXPECT_EQ(length_, 0u);
  EXPECT_FALSE(logon.HasCredentials());
  EXPECT_FALSE(logon.HasContext());
}

TEST_F(WindowsLogonHandles, ANewLogonDropsTheExchangeUnderWay) {
  KxWindowsLogon logon;
  NtlmAcceptor first;
  Start(logon, first);
  NtlmAcceptor second;
  const Bytes challenge = Start(logon, second);
  ASSERT_EQ(logon.LogonNext(challenge.data(), static_cast<std::uint32_t>(challenge.size()), out_,
                            &length_, &done_),
            kSecOk);
  EXPECT_EQ(second.Accept(out_, length_).step, NtlmAcceptStep::kDone);
}

TEST_F(WindowsLogonHandles, SmallOutputFailsAndReleases) {
  {
    KxWindowsLogon logon;
    length_ = 31;  // one short of the first token
    EXPECT_EQ(logon.Logon(u"alice", u"Sesame-1", u"OFFICE", out_, &length_, &done_, false),
              kSecEBufferTooSmall);
    EXPECT_EQ(length_, 0u);
    EXPECT_FALSE(logon.HasCredentials() || logon.HasContext());
    length_ = sizeof out_;
    EXPECT_EQ(logon.Logon(u"alice", u"Sesame-1", u"OFFICE", nullptr, &length_, &done_, false),
              kSecEBufferTooSmall);
  }
  KxWindowsLogon logon;
  NtlmAcceptor acceptor;
  const Bytes challenge = Start(logon, acceptor);
  length_ = 100;
  EXPECT_EQ(logon.LogonNext(challenge.data(), static_cast<std::uint32_t>(challenge.size()), out_,
                            &length_, &done_),
            kSecEBufferTooSmall);
  EXPECT_EQ(length_, 0u);
  EXPECT_FALSE(done_);
  EXPECT_FALSE(logon.HasCredentials() || logon.HasContext());
}

TEST_F(WindowsLogonHandles, BadCredentialsFailAtTheFirstStep) {
  const std::u16string tooLong(600, u'a');
  const struct {
    const char* what;
    const char16_t* user;
    const char16_t* password;
    const char16_t* domain;
  } cases[] = {
      {"no user", nullptr, u"pw", u"D"},
      {"empty user", u"", u"pw", u"D"},
      {"no password", u"alice", nullptr, u"D"},
      {"user too long", tooLong.c_str(), u"pw", u"D"},
      {"domain too long", u"alice", u"pw", tooLong.c_str()},
      {"password too long", u"alice", tooLong.c_str(), u"D"},
  };
  for (const auto& c : cases) {
    KxWindowsLogon logon;
    length_ = sizeof out_;
    EXPECT_EQ(logon.Logon(c.user, c.password, c.domain, out_, &length_, &done_, false),
              kSecEUnknownCredentials)
        << c.what;
    EXPECT_EQ(length_, 0u) << c.what;
    EXPECT_FALSE(logon.HasCredentials() || logon.HasContext()) << c.what;
  }
}

// The Host's challenge, cut or altered in the places a reader trips over, fails the step
// with the invalid-token code and leaves nothing behind; no answer goes out.
TEST_F(WindowsLogonHandles, BrokenChallengesFailCleanly) {
  NtlmAcceptor acceptor;
  KxWindowsLogon probe;
  const Bytes real = Start(probe, acceptor);
  ASSERT_GE(real.size(), 56u);
  std::vector<std::pair<std::string, Bytes>> cases;
  for (std::size_t cut = 0; cut < real.size(); ++cut) {
    cases.emplace_back("cut at " + std::to_string(cut), Bytes(real.begin(), real.begin() + cut));
  }
  auto edit = [&](const char* what, std::size_t at, std::uint8_t value) {
    Bytes copy = real;
    copy[at] = value;
    cases.emplace_back(what, copy);
  };
  edit("signature", 0, 'X');
  edit("type", 8, 3);
  edit("name offset", 19, 0x80);
  edit("info offset", 47, 0x80);
  edit("info length", 41, 0xFF);
  edit("no Unicode", 20, static_cast<std::uint8_t>(real[20] & ~1));
  {
    // The end pair's length made non-zero.
    Bytes copy = real;
    const std::size_t infoEnd = (real[44] | real[45] << 8) + (real[40] | real[41] << 8);
    copy[infoEnd - 2] = 1;
    cases.emplace_back("end pair", copy);
  }
  for (const auto& [what, token] : cases) {
    KxWindowsLogon logon;
    NtlmAcceptor host;
    Start(logon, host);
    length_ = sizeof out_;
    done_ = true;
    EXPECT_EQ(logon.LogonNext(token.empty() ? nullptr : token.data(),
                              static_cast<std::uint32_t>(token.size()), out_, &length_, &done_),
              kSecEInvalidToken)
        << what;
    EXPECT_EQ(length_, 0u) << what;
    EXPECT_FALSE(done_) << what;
    EXPECT_FALSE(logon.HasCredentials() || logon.HasContext()) << what;
  }
}

std::mutex gTraceMutex;
std::string gTrace;
void Collect(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(gTraceMutex);
  gTrace.append(text, length);
}

TEST_F(WindowsLogonTest, TracesShowNamesOnlyByLength) {
  gTrace.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(Collect);
  const Outcome outcome = Run(u"alice", u"Sesame-1", u"OFFICE");
  KxWindowsLogon current;
  std::uint8_t out[64];
  std::uint32_t length = sizeof out;
  bool done = false;
  current.Logon(u"alice", u"Sesame-1", u"OFFICE", out, &length, &done, true);
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(outcome.verdict, NtlmAcceptStep::kDone);
  std::string trace;
  {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    trace = gTrace;
  }
  EXPECT_NE(trace.find("user(5 chars) domain(6 chars)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("usedefault"), std::string::npos) << trace;
  for (const char* secret : {"alice", "ALICE", "Sesame", "OFFICE"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in " << trace;
  }
}

}  // namespace
