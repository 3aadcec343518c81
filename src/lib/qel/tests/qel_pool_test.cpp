// The parameter pool: exchanges through the job graphs, the built-in group in use, seeds
// refused, ageing of key pairs by the pool's clock, the weekly rotation of slots.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;
using qel_test::g_poolConfig;
using qel_test::kWed2026;

// The pool's clock here moves on as a test needs, to age key pairs and turn weeks.
std::atomic<std::uint64_t> g_poolNow{kWed2026};
std::uint64_t MovingPoolClock() { return g_poolNow.load(); }

class QelPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qel_test::StartPoolServices());
    g_poolNow = kWed2026;
    std::memset(g_poolConfig, 0, sizeof g_poolConfig);
    std::memset(g_poolConfig, 0xFF, 32);
    qel_test::SetPoolSources(MovingPoolClock, qel_test::PoolConfigOfTest, qel_test::NoFolder);
    sink = qel_test::StartTraceCapture();
  }
  void TearDown() override {
    if (started) QelPoolTeardown();
    qel_test::StopPoolServices();
    pgr::base::SetTraceSink(sink);
  }
  void Start(BYTE mode = 0) {
    g_poolConfig[96] = mode;
    ASSERT_TRUE(QelPoolInit());
    started = true;
  }

  struct Sides {
    QelPkExchange* a;
    QelPkExchange* b;
  };
  static QelPkExchange* NewExchange() {
    return static_cast<QelPkExchange*>(std::calloc(1, sizeof(QelPkExchange)));
  }
  static void Drop(QelPkExchange* ex) {
    QelPkRelease(ex);
    std::free(ex);
  }
  static DWORD OwnUnits(const QelPkDescriptor* d) { return 1 + d->family->valueBytes / 32; }
  static BYTE* Own(QelPkExchange* ex) { return QelPkUnit(ex, 5); }
  static BYTE* Peer(QelPkExchange* ex, const QelPkDescriptor* d) {
    return QelPkUnit(ex, 5 + OwnUnits(d));
  }

  // A whole exchange between a client and a server context in this process.
  Sides Exchange(const QelPkDescriptor* client, const QelPkDescriptor* server) {
    Sides s = {NewExchange(), NewExchange()};
    const DWORD block = 32 * OwnUnits(client);
    EXPECT_TRUE(QelPkStart(client, s.a));
    QelJobWait(&s.a->jobs[1], kQelJobFinished, 0);
    std::memcpy(Peer(s.b, server), Own(s.a), block);
    EXPECT_TRUE(QelPkStart(server, s.b));
    QelJobWait(&s.b->jobs[1], kQelJobFinished, 0);
    std::memcpy(Peer(s.a, client), Own(s.b), block);
    EXPECT_TRUE(QelPkAdvanceRound(client, s.a, 0));
    EXPECT_TRUE(QelPkAdvanceRound(server, s.b, 0));
    QelJobWait(&s.a->jobs[4], kQelJobFinished, 0);
    QelJobWait(&s.b->jobs[4], kQelJobFinished, 0);
    return s;
  }

  // The pool's set holding `seed`, read under the lock.
  template <class Visit>
  static void ForSets(Visit visit) {
    QelPoolLock();
    for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next) visit(s);
    QelPoolUnlock();
  }
  static int ReadyPairs(const BYTE* seed) {
    int ready = -1;
    ForSets([&](QelParamSet* s) {
      if (std::memcmp(s->state.seed, seed, 32) != 0 || !s->inUse) return;
      ready = 0;
      for (QelPoolKeyPair* p = s->keyPairs; p; p = p->next) ready += p->valid && !p->consumed;
    });
    return ready;
  }

  pgr::base::TraceSink sink = nullptr;
  bool started = false;
};

TEST_F(QelPoolTest, WeekNumbers) {
  struct Case {
    std::uint64_t seconds;
    DWORD week;
  } cases[] = {
      {0, 0},
      {946079999, 0},                // before the first allowed time
      {0xFFFFFFFFull, 0},            // all ones
      {kWed2026, 740328},            // Sunday 2026-12-13
      {1797120000, 740328},          // that Sunday at midnight
      {1797119999, 740321},          // the Saturday before, last second
      {1766880000, 739978},          // Sunday 2025-12-28
  };
  for (const Case& c : cases) EXPECT_EQ(QelWeekNumber(c.seconds), c.week) << c.seconds;
}

// Both sides end with one secret; the client side first takes the built-in group.
class QelPoolExchanges : public QelPoolTest,
                         public ::testing::WithParamInterface<const QelPkDescriptor*> {};

TEST_P(QelPoolExchanges, ClientAndServerAgree) {
  Start();
  const QelPkDescriptor* client = GetParam();
  const QelPkDescriptor* server =
      client == &QelPk1024Client ? &QelPk1024Server : &QelPk2048Server;
  Sides s = Exchange(client, server);
  EXPECT_EQ(s.a->error, 0);
  EXPECT_EQ(s.b->error, 0);
  const DWORD value = client->family->valueBytes;
  Bytes secretA(Peer(s.a, client) + 32, Peer(s.a, client) + 32 + value);
  Bytes secretB(Peer(s.b, server) + 32, Peer(s.b, server) + 32 + value);
  EXPECT_EQ(secretA, secretB);
  EXPECT_NE(secretA, Bytes(value, 0));
  // Both sides use the built-in group, and the client's own block starts with its seed.
  EXPECT_EQ(0, std::memcmp(Own(s.a), client->builtinSeed, 32));
  EXPECT_EQ(0, std::memcmp(Own(s.b), client->builtinSeed, 32));
  Drop(s.a);
  Drop(s.b);

  // The set is in use in slot 5 and complete; the cleaner keeps one pair ready, which
  // the next client exchange takes without computing one.
  ASSERT_TRUE(QelPoolRunCleanerForTest());
  ForSets([&](QelParamSet* set) {
    if (std::memcmp(set->state.seed, client->builtinSeed, 32) != 0) return;
    EXPECT_TRUE(set->inUse);
    EXPECT_EQ(set->slot, 5u);
    EXPECT_EQ(set->level, 3);
    EXPECT_TRUE(set->fromFile);
  });
  EXPECT_EQ(ReadyPairs(client->builtinSeed), 1);
  QelPoolKeyPair* waiting = nullptr;
  ForSets([&](QelParamSet* set) {
    if (set->inUse && set->descriptor == client) waiting = set->keyPairs;
  });
  QelPkExchange* next = NewExchange();
  ASSERT_TRUE(QelPkStart(client, next));
  EXPECT_EQ(next->keyPair, waiting);
  Drop(next);
}

INSTANTIATE_TEST_SUITE_P(Families, QelPoolExchanges,
                         ::testing::Values(&QelPk1024Client, &QelPk2048Client),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param->family->pBits);
                         });

TEST_F(QelPoolTest, ParameterlessSidesDrawTheirFields) {
  Start();
  QelPkExchange* a = NewExchange();
  QelPkExchange* b = NewExchange();
  ASSERT_TRUE(QelPkStart(&QelPkNoneClient, a));
  ASSERT_TRUE(QelPkStart(&QelPkNoneServer, b));
  QelJobWait(&a->jobs[1], kQelJobFinished, 0);
  QelJobWait(&b->jobs[1], kQelJobFinished, 0);
  EXPECT_NE(Bytes(QelPkUnit(a, 5), QelPkUnit(a, 6)), Bytes(32, 0));  // client: first field
  EXPECT_EQ(Bytes(QelPkUnit(a, 6), QelPkUnit(a, 7)), Bytes(32, 0));
  EXPECT_NE(Bytes(QelPkUnit(b, 6), QelPkUnit(b, 7)), Bytes(32, 0));  // server: second field
  EXPECT_TRUE(QelPkAdvanceRound(&QelPkNoneClient, a, 0));
  QelJobWait(&a->jobs[2], kQelJobFinished, 0);
  EXPECT_EQ(a->error, 0);
  EXPECT_FALSE(QelPkAdvanceRound(&QelPkNoneClient, a, 1));  // one round only
  Drop(a);
  Drop(b);
}

// A server given a seed the pool must not use answers with an error, never a group.
TEST_F(QelPoolTest, ServerRefusesConflictingAndIncompleteSeeds) {
  Start();
  Sides s = Exchange(&QelPk1024Client, &QelPk1024Server);  // the built-in group now complete
  ASSERT_EQ(s.a->error, 0);
  Drop(s.a);
  Drop(s.b);
  struct Case {
    const char* name;
    int byte;  // which counter byte changes; -1 all counters zero
    bool started;  // false: the start itself must fail
    WORD error;
  } cases[] = {{"other gCounter", 30, true, kQelPoolSeedConflict},
               {"other qAttempt", 24, true, kQelPoolSeedConflict},
               {"incomplete", -1, false, kQelPoolNoSet}};
  for (const Case& c : cases) {
    QelPkExchange* ex = NewExchange();
    BYTE* peer = Peer(ex, &QelPk1024Server);
    std::memcpy(peer, QelPk1024Client.builtinSeed, 32);
    if (c.byte < 0) {
      std::memset(peer + 24, 0, 8);
    } else {
      peer[c.byte] ^= 1;
    }
    // A refused seed may already have failed its key pair when the start looks at it;
    // either way the exchange ends with the refusal.
    const bool didStart = QelPkStart(&QelPk1024Server, ex);
    if (!c.started) {
      EXPECT_FALSE(didStart) << c.name;
    }
    if (didStart) {
      QelJobWait(&ex->jobs[1], kQelJobFinished, 0);
    }
    EXPECT_EQ(ex->error, c.error) << c.name;
    Drop(ex);
  }
}

// Key pairs die by age; the pool's clock decides, and the first one examined lives 12 h.
TEST_F(QelPoolTest, OldKeyPairsAreReplaced) {
  struct Case {
    std::uint64_t hours;
    bool killed;
  } cases[] = {{11, false}, {13, true}};
  Start();
  Sides s = Exchange(&QelPk1024Client, &QelPk1024Server);
  Drop(s.a);
  Drop(s.b);
  std::uint64_t base = kWed2026;
  for (const Case& c : cases) {
    ASSERT_TRUE(QelPoolRunCleanerForTest());
    ASSERT_EQ(ReadyPairs(QelPk1024Client.builtinSeed), 1);
    QelPoolKeyPair* before = nullptr;
    ForSets([&](QelParamSet* set) {
      if (set->inUse && set->descriptor == &QelPk1024Client) before = set->keyPairs;
    });
    qel_test::StartTraceCapture();
    g_poolNow = base + c.hours * 3600;
    QelPoolRefresh();
    ASSERT_TRUE(QelPoolRunCleanerForTest());
    EXPECT_EQ(qel_test::Trace().find("Killed an old key...") != std::string::npos, c.killed)
        << c.hours;
    EXPECT_EQ(ReadyPairs(QelPk1024Client.builtinSeed), 1) << c.hours;
    if (!c.killed) {
      QelPoolKeyPair* after = nullptr;
      ForSets([&](QelParamSet* set) {
        if (set->inUse && set->descriptor == &QelPk1024Client) after = set->keyPairs;
      });
      EXPECT_EQ(before, after);
    } else {
      base = g_poolNow;
    }
  }
}

// Mode 7 loads the weekly groups; a new week moves them along the slots, and with fewer
// than five slots last week's group loses its slot.
TEST_F(QelPoolTest, NewWeekMovesTheWeeklyGroups) {
  g_poolConfig[0] = 0x78;  // choices 3 to 6: the 1024-bit family only
  std::memset(g_poolConfig + 1, 0, 31);
  Start(7);
  ASSERT_TRUE(QelPoolRunCleanerForTest());
  const DWORD week = QelWeekNumber(kWed2026);
  auto slotOf = [&](DWORD w) {
    DWORD slot = 99;
    ForSets([&](QelParamSet* s) {
      if (s->descriptor == &QelPk1024Client && s->kind == kQelSetGroup &&
          std::memcmp(s->state.seed, kQelFixedPrefix, 20) == 0 &&
          KxLoadLe32(s->state.seed + 20) == w)
        slot = s->slot;
    });
    return slot;
  };
  EXPECT_EQ(slotOf(week), 2u);
  const DWORD lastWeek = slotOf(week - 7);  // without a slot nothing holds it: gone
  EXPECT_TRUE(lastWeek == 0 || lastWeek == 99) << lastWeek;
  EXPECT_EQ(slotOf(week + 7), 4u);
  bool any2048 = false;
  ForSets([&](QelParamSet* s) { any2048 |= s->descriptor == &QelPk2048Client; });
  EXPECT_FALSE(any2048);  // an inactive family loads nothing

  g_poolNow = kWed2026 + 7 * 86400;
  QelPoolRefresh();
  EXPECT_EQ(slotOf(week), 0u);      // last week's: slot 3, not kept below five slots
  EXPECT_EQ(slotOf(week + 7), 2u);  // this week's
}

}  // namespace
