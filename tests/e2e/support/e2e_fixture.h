#pragma once
// The fixture of the end-to-end login tests: a Guest (GuestHarness) against a test Host
// started with the test's script, the checks every conversation shares, and the scripts'
// common opening.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest_harness.h"
#include "lib/base/InteropConstants.h"

namespace pgr::e2e {

// The Host's side up to its init info: the dispatch of a Host session in mode 6, the Guest
// init (its name, receive size and the one-time-password bit), the keyed call.
inline std::string Opening(const std::string& initinfo) {
  return "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST recvsize=42000 type=6 build=" +
         std::to_string(pgr::interop::kGuestBuildNumber) + " flagsex=" + std::to_string(kInitFlagsEx) +
         " flagsex2=" + std::to_string(kInitFlagsEx2) +
         "\n"
         "expect crypt keyed=1\n"
         "send initinfo " +
         initinfo + "\n";
}

// The end of a conversation the Guest was cleared in: its disconnect, then the hang-up.
inline const char* kClearedEnd = "expect disconnect\nact hangup\n";

inline std::string RequestsText(const std::vector<SeenRequest>& requests) {
  std::string out;
  for (const SeenRequest& r : requests) {
    out += std::string(RequestName(r.request)) + " reason " + std::to_string(r.reason) + " extra " +
           std::to_string(r.extra) + " status " + std::to_string(r.sessionStatus) +
           (r.answered ? " answered, sent " + std::to_string(r.sent) : " unanswered") + "\n";
  }
  return out;
}

template <typename T>
std::string Join(const std::vector<T>& values) {
  std::string out;
  for (const T& v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

class E2eTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string why;
    const bool clean = g_.EndAll(&why);
    EXPECT_TRUE(clean) << why;
    if (HasFailure()) {
      g_.host().Finish(5000);
      ADD_FAILURE() << "the test Host's transcript:\n"
                    << g_.host().Transcript() << "the Guest's login requests:\n"
                    << RequestsText(g_.desk().Requests()) << "reports: " << Join(g_.ReportNumbers())
                    << "\nsession statuses: " << Join(g_.StatusTrail());
    }
  }

  // Starts the test Host with the script, the Guest's line and its session.
  void Start(const std::string& script) {
    std::string first, error;
    ASSERT_TRUE(g_.StartHost(script, &first)) << first;
    ASSERT_TRUE(g_.OpenLine(&error)) << error;
    ASSERT_EQ(g_.OpenSession(), 0u) << "the call was not placed; reports " << Join(g_.ReportNumbers());
  }

  // Waits for the session to end and to be removed by the application, and for the Host's
  // script to end; the Host's exit code.
  int WaitEnd(int hostMs = 30000) {
    EXPECT_TRUE(g_.WaitSessionGone(25000)) << "the session did not end";
    return g_.host().Finish(hostMs);
  }

  // The session's statuses only grow: opening, called, dispatched, logging in, cleared,
  // closing; and the login's milestones came in the states the session gives them.
  void ExpectStatusOrder() {
    const std::vector<std::int32_t> trail = g_.StatusTrail();
    EXPECT_TRUE(std::is_sorted(trail.begin(), trail.end())) << Join(trail);
    ASSERT_FALSE(trail.empty());
    EXPECT_GE(trail.back(), 1032) << Join(trail);
  }

  bool Traced(const std::string& text) { return g_.trace().Has(text); }

  GuestHarness g_;
};

}  // namespace pgr::e2e
