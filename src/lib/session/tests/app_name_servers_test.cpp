// The application's name-server activation: what it refuses, that every search answers
// once (also one that could not start), and that the group is settled only after the last
// answer, with the reports the operator sees. No transport is open, so no search finds
// anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "lib/session/station.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;

class NameServerApp : public TestApp {
 public:
  void OnNameServersActivated(std::uint32_t found) override {
    activations.fetch_add(1);
    lastFound.store(found);
  }
  std::atomic<int> activations{0};
  std::atomic<std::uint32_t> lastFound{~0u};
};

std::vector<std::uint32_t> NameServerEvents(TestApp& app) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t code : app.Events()) {
    if (code >= kx_event::kNameServerFound && code <= kx_event::kNameServersSettled) out.push_back(code);
  }
  return out;
}

bool ClientsDone(const KxApp& app) {
  for (int i = 0; i < 2; ++i) {
    KxQnsClient* client = app.GetNameServerClient(i);
    if (client != nullptr && !client->WaitDone(20000)) return false;
  }
  return true;
}

TEST(AppNameServers, RefusesAMissingEmptyOrTooLongGroup) {
  NameServerApp app;
  struct Case {
    const char* what;
    const WCHAR* group;
  } cases[] = {
      {"no group", nullptr},
      {"empty group", u""},
      {"nine characters", u"GROUP6789"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(app.ActivateNameServers(0, c.group, u"NS1", u"NS2", 0)) << c.what;
    EXPECT_EQ(app.GetPendingNameServers(), 0) << c.what;
    EXPECT_EQ(app.GetNameServerClient(0), nullptr) << c.what;
    EXPECT_EQ(app.GetNameServerClient(1), nullptr) << c.what;
  }
}

// With no server named nothing is searched, and the group is never settled.
TEST(AppNameServers, BothNamesEmptyStartsNothingAndSettlesNothing) {
  NameServerApp app;
  app.StartLoop();
  ASSERT_TRUE(app.ActivateNameServers(0, u"GROUP678", u"", nullptr, 5));
  EXPECT_EQ(app.GetPendingNameServers(), 0);
  EXPECT_EQ(app.GetNameServerClient(0), nullptr);
  EXPECT_EQ(app.GetNameServerClient(1), nullptr);
  ASSERT_TRUE(app.Drain());
  EXPECT_TRUE(NameServerEvents(app).empty());
  EXPECT_EQ(app.activations.load(), 0);
  EXPECT_TRUE(app.Reports().empty());
  // Nothing is pending, so a second activation is taken.
  EXPECT_TRUE(app.ActivateNameServers(0, u"G", nullptr, nullptr, 0));
}

// Both searches answer "not found" (one could not even start: its name is too long for a
// client); the activation settles once, after both, and a second activation is refused
// until then.
TEST(AppNameServers, EverySearchAnswersAndTheLastSettlesTheGroup) {
  NameServerApp app;
  app.Open();
  const std::u16string tooLong(600, u'N');
  ASSERT_TRUE(app.ActivateNameServers(0, u"OFFICE", u"NOSUCHNAMESERVER", tooLong.c_str(), 0));
  ASSERT_NE(app.GetNameServerClient(0), nullptr);
  ASSERT_NE(app.GetNameServerClient(1), nullptr);
  // No loop runs yet: the answers wait in the queue, so both searches are still pending.
  ASSERT_TRUE(ClientsDone(app));
  EXPECT_EQ(app.GetPendingNameServers(), 2);
  EXPECT_FALSE(app.ActivateNameServers(0, u"OTHER", u"NS", nullptr, 0)) << "refused while pending";
  EXPECT_EQ(app.GetNameServerClient(0)->GetState(), KxQnsClient::kNotFound);
  EXPECT_EQ(app.GetNameServerClient(1)->GetState(), KxQnsClient::kNoServerName);

  app.ExecThread();
  ASSERT_TRUE(WaitUntil([&] { return app.activations.load() == 1; }, 20s));
  ASSERT_TRUE(app.Drain());
  EXPECT_EQ(NameServerEvents(app),
            (std::vector<std::uint32_t>{kx_event::kNameServerNotFound, kx_event::kNameServerNotFound,
                                        kx_event::kNameServersSettled}));
  EXPECT_EQ(app.lastFound.load(), 0u);
  EXPECT_EQ(app.GetPendingNameServers(), 0);

  // Each answer is reported as progress with the server's name; then the activation, with
  // the stations found (none).
  std::vector<std::u16string> texts;
  for (const TestApp::Report& report : app.Reports()) {
    EXPECT_EQ(report.kind, 1u);
    texts.push_back(report.text);
  }
  ASSERT_EQ(texts.size(), 3u);
  std::sort(texts.begin(), texts.begin() + 2);
  // Report texts are cut at 255 characters.
  EXPECT_EQ(texts[0].rfind(u"Name server NNNN", 0), 0u);
  EXPECT_EQ(texts[1], u"Name server NOSUCHNAMESERVER not found");
  EXPECT_EQ(texts[2], u"Name server(s) activated:  ");

  // Settled: a new activation replaces the clients.
  EXPECT_TRUE(app.ActivateNameServers(0, u"OTHER", u"", u"NS2", 0));
  EXPECT_EQ(app.GetNameServerClient(0), nullptr);
  ASSERT_NE(app.GetNameServerClient(1), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return app.activations.load() == 2; }, 20s));
}

}  // namespace
}  // namespace pgr::session_test
