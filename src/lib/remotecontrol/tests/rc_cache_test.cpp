// The screen cache a remote-control session asks for: the Guest application gives every new
// session the KB of its entry's cache choice (held to, the strict switch), the session
// offers it in its Guest init record, and the Host's init info turns the offer into the
// cache the Host takes up, without losing what was asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/handler_bases.h"
#include "lib/session/host_init_info.h"
#include "lib/session/phonebook_entry_engine.h"
#include "rc_test_app.h"

namespace pgr::rc_test {
namespace {

// What the application gave each session it made, read as the session is announced.
class CacheApp : public KxAppGuest {
 public:
  struct Seen {
    DWORD kb;
    bool strict;
    BYTE mode;
    DWORD offerA;
    DWORD offerB;
  };
  ~CacheApp() override { ClearLists(); }
  void OnSessionCreated(KxSessionSingleClientRc* session, std::int32_t, const KxString*,
                        const KxString*) override {
    seen.push_back({session->GetCacheSizeKb(), session->GetBandwidthSet(), session->GetBandwidthMode(),
                    session->GuestInitFlagA(), session->GuestInitFlagB()});
  }
  std::vector<Seen> seen;
};

struct CacheCase {
  std::int32_t choice;
  DWORD kb;
  DWORD megabytes;  // the init record's first offer
  DWORD quarters;   // its second, in 256 KB
};

const CacheCase kCases[] = {
    {kx_pb::kCsAuto, 20480, 10, 80},   {kx_pb::kCsNone, 0, 0, 0},
    {kx_pb::kCs256, 1024, 1, 4},       {kx_pb::kCs512, 1024, 1, 4},
    {kx_pb::kCs1024, 1024, 1, 4},      {kx_pb::kCs1536, 1536, 1, 6},
    {kx_pb::kCs2048, 2048, 2, 8},      {kx_pb::kCs3072, 3072, 3, 12},
    {kx_pb::kCs4096, 4096, 4, 16},     {kx_pb::kCs6144, 6144, 6, 24},
    {kx_pb::kCs8192, 8192, 8, 32},     {kx_pb::kCs10240, 10240, 10, 40},
    {kx_pb::kCs20480, 20480, 10, 80},  {kx_pb::kCs30720, 30720, 10, 120},
};

TEST(RcSessionCache, EachNewSessionAsksForTheCacheOfItsEntry) {
  CacheApp app;
  KxHandlerConnection lineHandler;
  KxConnectionLineTcp line(&lineHandler);
  for (const CacheCase& c : kCases) {
    // An entry with nothing to call: the session is made and set up, then its open refuses
    // it, so nothing runs or stays listed.
    auto* entry = new KxEnginePhonebookEntry();
    entry->SetCacheSize(c.choice);
    app.seen.clear();
    EXPECT_EQ(app.NewSessionOnConnection(entry, kx_rc_kind::kRemoteControl, &line, 0), 1u);
    ASSERT_EQ(app.seen.size(), 1u) << c.choice;
    const CacheApp::Seen& s = app.seen[0];
    EXPECT_EQ(s.kb, c.kb) << c.choice;
    EXPECT_TRUE(s.strict) << c.choice;
    EXPECT_EQ(s.mode, c.kb != 0 ? 3 : 0) << c.choice;
    EXPECT_EQ(s.offerA, c.megabytes) << c.choice;
    EXPECT_EQ(s.offerB, c.quarters) << c.choice;
    EXPECT_TRUE(app.GetSessions().empty());
  }
}

TEST(RcSessionCache, TheGuestInitRecordCarriesTheOffer) {
  RecordingApp app;
  for (const CacheCase& c : kCases) {
    KxSessionSingleClientRc session;
    session.SetBandwidth(c.kb, true);
    BYTE record[201] = {};
    session.BuildGuestInfo(record);
    EXPECT_EQ(record[91], c.megabytes) << c.kb;
    EXPECT_EQ(record[92], c.quarters) << c.kb;
  }
}

// Runs no tasks: the login step the init info schedules is refused (and given back).
class NoTaskApp : public RecordingApp {
 public:
  DWORD RunTask(KxTask*) override { return 1; }
};

// The handler's init-info step, reachable from the test.
class InitInfoHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  using KxHandlerSessionClientRc::ApplyInitInfo;
};

TEST(RcSessionCache, TheHostsInitInfoTakesTheOfferUpAndKeepsWhatWasAsked) {
  struct Case {
    const char* what;
    DWORD kb;
    std::uint32_t features, ex, ex2;
    std::uint16_t cacheBlocks;
    DWORD bytes;
    BYTE mode;
  };
  constexpr std::uint32_t kEx2Next = 1u << 31, kSizesItself = 1u << 26;
  const Case cases[] = {
      {"the Host takes the MiB offer", 8192, 0, kEx2Next, kSizesItself, 0, 8u << 20, 3},
      {"the Host names its own size", 8192, 0, kEx2Next, kSizesItself, 4, 4u << 20, 3},
      {"above 10,240 KB the offer stays 10 MiB", 30720, 0, kEx2Next, kSizesItself, 0, 10u << 20, 3},
      {"an older Host takes 256 KB units", 3072, 1u << 18, 0, 0, 0, 12u << 18, 1},
      {"an older Host with the second mode", 3072, 1u << 18, 1u << 13, 0, 0, 12u << 18, 2},
      {"nothing asked, nothing taken", 0, 0, kEx2Next, kSizesItself, 0, 0, 0},
      {"a Host without a cache takes nothing", 8192, 0, 0, 0, 0, 0, 0},
  };
  NoTaskApp app;
  for (const Case& c : cases) {
    KxSessionSingleClientRc session;
    InitInfoHandler handler(&session);
    session.SetHandler(&handler);
    session.SetBandwidth(c.kb, true);
    HostInitInfo info;
    info.featureList = c.features;
    info.featureListEx = c.ex;
    info.featureListEx2 = c.ex2;
    info.cacheBlocks = c.cacheBlocks;
    info.buildNumber = 3000000;
    handler.ApplyInitInfo(&session, info, 100);
    EXPECT_EQ(session.GetBandwidth(), c.bytes) << c.what;
    EXPECT_EQ(session.GetBandwidthMode(), c.mode) << c.what;
    EXPECT_EQ(session.GetCacheSizeKb(), c.kb) << c.what;
    session.SetHandler(nullptr);
  }
}

}  // namespace
}  // namespace pgr::rc_test
