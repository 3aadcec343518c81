// The parameter pool: parameter sets and key pairs computed ahead, slots and scores, the
// weekly rotation, the cleaner job and the exchange contexts' start and release.

#include "lib/qel/qel_pool.h"

#include <openssl/bn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_testing.h"
#include "platform/sys/sync.h"

namespace {

struct QelPool {
  BYTE ownPrefix[kQelWeeklyPrefixBytes];
  QelJob cleanerJob;
  QelJob wakeJob;
  QelParamSet* sets;
  QelPoolKeyPair* spares;
  HANDLE lock;
  DWORD previousWeek;
  DWORD nextWeek;
  DWORD rotation;
  QelPoolFlags f;
};

QelPool g_pool;
std::atomic<QelPoolClock> g_clock{nullptr};
std::atomic<QelPoolConfigSource> g_config{nullptr};

std::mutex g_runsMutex;
std::condition_variable g_runsGrew;
DWORD g_cleanerRuns = 0;

// Job levels (0 most urgent). A job held at kParkedLevel runs only when a waiter or a
// dependant lends it a level; kFirstUnservedLevel is the most urgent level no worker serves
// on its own, where a search that was not asked for stays until something needs it.
constexpr BYTE kMostUrgentLevel = 0;
constexpr BYTE kParkedLevel = kQelJobLevelCount - 1;              // 64
constexpr BYTE kFirstUnservedLevel = kQelJobLastServedLevel + 1;  // 58
// The cleaner waits for the wake job, which stays held until QelPoolWake cancels it.
constexpr BYTE kCleanerLevel = 15;
constexpr BYTE kWakeLevel = 37;
// An exchange's jobs: the first four in the urgent group, the last step in the background
// one, the spare job further back.
constexpr BYTE kExchangeLevel = 2;
constexpr BYTE kExchangeLastLevel = 18;
constexpr BYTE kExchangeSpareLevel = 48;

struct SlotLevels {
  BYTE check, second, prefix, full, keys;
};
constexpr SlotLevels kLevels[] = {
    {58, 59, 61, 62, 60}, {6, 17, 63, 56, 36},  {7, 16, 27, 47, 31}, {8, 19, 28, 49, 34},
    {9, 20, 29, 50, 35},  {10, 21, 64, 57, 38}, {12, 23, 43, 52, 39}, {13, 24, 44, 53, 40},
    {14, 25, 45, 54, 41}, {15, 26, 46, 55, 42}};
constexpr SlotLevels kOtherSlot1 = {11, 22, 30, 51, 32};

const SlotLevels& LevelsFor(const QelParamSet* set, DWORD slot) {
  const QelPkDescriptor* d = set->descriptor;
  if (slot == 1 && (d->seedLength != 32 || d->matchLength != 24)) return kOtherSlot1;
  return kLevels[std::min<DWORD>(slot, 9)];
}

std::uint64_t Now() {
  if (QelPoolClock clock = g_clock.load()) return clock();
  return std::uint64_t(std::time(nullptr));
}

bool AllZero(const BYTE* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Reads the configuration record; the defaults when it cannot be read.
void ReadConfig(BYTE* record) {
  std::memset(record, 0, 128);
  QelPoolConfigSource source = g_config.load();
  const bool got = source ? source(record) : QelConfigGet(record, 128);
  if (!got) {
    std::memset(record, 0, 128);
    std::memset(record, 0xFF, 32);
  }
}

void Unref(QelParamSet* set) {
  if (set->refs > 0 && --set->refs == 0) QelPoolWake();
}

void HoldJob(QelJob* job, BYTE level) {
  job->prerequisite = job;
  job->level = level;
  QelJobSubmit(job);
}

void SetJobLevel(QelJob* job, BYTE level) {
  if (QelJobState(job) == kQelJobIdle) {
    job->level = level;
  } else {
    QelJobSetLevel(job, level);
  }
}

const char* Hex32(const BYTE* seed, char* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[seed[i] >> 4];
    text[2 * i + 1] = kDigits[seed[i] & 15];
  }
  text[64] = 0;
  return text;
}

DWORD KeyLength(const QelPkDescriptor* d) { return d->areas[0].size * 256; }

bool LiveSibling(const QelParamSet* s, const QelPkDescriptor* d) {
  return s->descriptor == d && !s->aborted;
}

// ---- Slots and scores ------------------------------------------------------------------

struct SlotScore {
  DWORD slot;
  DWORD score;
};

SlotScore ScoreOf(const QelParamSet* set) {
  const BYTE* seed = set->state.seed;
  const DWORD week = KxLoadLe32(seed + 20);
  const QelPoolFlags& f = g_pool.f;
  auto weekSlot = [&](DWORD base) -> DWORD {
    if (week == f.currentWeek) return base;
    if (week == g_pool.previousWeek) return base + 1;
    if (week == g_pool.nextWeek) return base + 2;
    return 9;
  };
  SlotScore r = {0, 0};
  bool matched = false;
  if (std::memcmp(seed, g_pool.ownPrefix, kQelWeeklyPrefixBytes) == 0) {
    matched = true;
    r.slot = weekSlot(2);
    r.score = 30 - r.slot;
  } else if (std::memcmp(seed, kQelFixedPrefix, kQelWeeklyPrefixBytes) == 0) {
    matched = true;
    r.slot = weekSlot(6);
    r.score = 20 - r.slot;
  }
  if (r.slot == 9 || !matched) {
    const BYTE* builtin = set->descriptor->builtinSeed;
    if (builtin && std::memcmp(seed, builtin, kQelSeedBytes) == 0) {
      r.slot = 5;
      r.score = 10;
    } else {
      r.slot = set->slot > 8 ? set->slot : 0;
    }
  }
  if (set->kind != kQelSetRequest && set->kind != kQelSetGroup) r.score = 0;
  if (f.slotLimit >= 5) {
    if (r.slot >= f.slotLimit && r.slot != 5) r.slot = 0;
  } else if (r.slot != 2 && r.slot != 4 && r.slot != 5) {
    r.slot = 0;
  }
  return r;
}

void ApplySlot(QelParamSet* set, const SlotLevels& lv) {
  if (!set->ok || set->aborted) return;
  const QelPoolFlags& f = g_pool.f;
  if (set->kind != kQelSetSearch) {
    set->target = set->inUse ? f.inUseKeys : set->slot ? f.slotKeys : 0;
    if (set->inUse) {
      char hex[65];
      QtlLogPrintf("\nQEL Parameter pool, keylen %u assigned pool slot %u count %u:\n",
                   KeyLength(set->descriptor), set->slot, set->target);
      QtlLogText2(Hex32(set->state.seed, hex), "\n");
    }
    set->checkLevel = lv.check;
    set->secondLevel = lv.second;
    set->thirdLevel = kParkedLevel;
  } else {
    set->target = 0;
    set->checkLevel = lv.check;
    set->secondLevel = kParkedLevel;
    set->thirdLevel = set->forFullSeed ? (f.noFullSeedSearch ? kFirstUnservedLevel : lv.full) : lv.prefix;
  }
  set->keyPairLevel = lv.keys;
  SetJobLevel(&set->checkJob, set->checkLevel);
  SetJobLevel(&set->secondJob, set->secondLevel);
  SetJobLevel(&set->thirdJob, set->thirdLevel);
  if (set->keyPairs) SetJobLevel(&set->keyPairs->job, set->keyPairLevel);
  QelPoolWake();
}

QelParamSet* FindInUse(const QelPkDescriptor* d) {
  for (QelParamSet* s = g_pool.sets; s; s = s->next)
    if (s->descriptor == d && s->inUse && s->ok && !s->aborted && s->kind != kQelSetSearch)
      return s;
  return nullptr;
}

QelParamSet* FindSlotHolder(const QelPkDescriptor* d, DWORD slot, const QelParamSet* other) {
  for (QelParamSet* s = g_pool.sets; s; s = s->next)
    if (s != other && LiveSibling(s, d) && s->kind != kQelSetSearch && s->slot == slot) return s;
  return nullptr;
}

void AssignSlot(QelParamSet* set, bool allowDynamic) {
  for (int guard = 0; set && guard < 64; ++guard) {
    if (!set->ok || set->aborted) return;
    const QelPkDescriptor* d = set->descriptor;
    if (d->seedLength != 32 || d->matchLength != 24) {
      ApplySlot(set, LevelsFor(set, set->slot));
      return;
    }
    SlotScore sc = ScoreOf(set);
    DWORD s = sc.slot;
    QelPoolFlags& f = g_pool.f;
    if (s == 0 && allowDynamic && f.slotLimit > 9) s = 9 + (g_pool.rotation++ % (f.slotLimit - 9));
    QelParamSet* holder = s ? FindSlotHolder(d, s, set) : nullptr;
    QelParamSet* slot1 = FindSlotHolder(d, 1, set);
    QelParamSet* inUse = nullptr;
    for (QelParamSet* t = g_pool.sets; t; t = t->next)
      if (LiveSibling(t, d) && t->kind != kQelSetSearch && t->inUse) {
        inUse = t;
        break;
      }
    if (holder && std::memcmp(holder->state.seed, set->state.seed, kQelSeedPrefixBytes) == 0 &&
        holder->ok && !holder->aborted && holder->level > set->level) {
      s = 0;
      holder = nullptr;
    }
    if (sc.score != 0 && set->kind != kQelSetSearch) {
      bool take = true;
      if (inUse && inUse != set) {
        if (inUse->ok && !inUse->aborted &&
            (inUse->level > set->level ||
             (inUse->kind == kQelSetGroup && set->kind == kQelSetRequest) ||
             (set->level < 2 && !set->fromFile && inUse->fromFile)))
          take = false;
        else if (ScoreOf(inUse).score > sc.score)
          take = false;
      }
      if (take) {
        if (s == 0) {
          s = 1;
          holder = slot1;
        }
        if (inUse && inUse != set) {
          inUse->inUse = 0;
          Unref(inUse);
          ApplySlot(inUse, LevelsFor(inUse, inUse->slot));
        }
        if (!set->inUse) {
          set->inUse = 1;
          ++set->refs;
        }
      }
    }
    QelParamSet* displaced = nullptr;
    if (set->kind == kQelSetSearch || s == 0) {
      // A search runs at its slot's levels without holding the slot.
      if (set->slot) {
        set->slot = 0;
        Unref(set);
      }
    } else {
      if (holder && holder != set) {
        holder->slot = 0;
        Unref(holder);
        ApplySlot(holder, LevelsFor(holder, 0));
        if (holder->ok && !holder->aborted) {
          const SlotScore again = ScoreOf(holder);
          if (again.slot != 0 && again.slot != s) displaced = holder;
        }
      }
      if (set->slot == 0) ++set->refs;
      set->slot = s;
    }
    ApplySlot(set, LevelsFor(set, s));
    set = displaced;
    allowDynamic = false;
  }
}

void ReassignAll() {
  for (QelParamSet* s = g_pool.sets; s; s = s->next) {
    if (!s->ok || s->aborted) continue;
    for (int i = 0; i < kQelSlotTableEntries; ++i)
      if (QelPoolSlotFamily(i) == s->descriptor) {
        AssignSlot(s, false);
        break;
      }
  }
}

void ReleaseKeys(QelParamSet* set) {
  bool changed = false;
  if (set->slot) {
    set->slot = 0;
    set->target = 0;
    Unref(set);
    changed = true;
  }
  if (set->inUse) {
    set->inUse = 0;
    set->target = 0;
    Unref(set);
    changed = true;
  }
  if (changed) ReassignAll();
  for (QelPoolKeyPair* k = set->keyPairs; k; k = k->next) {
    k->consumed = 1;
    QelJobCancel(&k->job);
    k->valid2 = 0;
  }
  QelPoolWake();
}

// ---- Records ---------------------------------------------------------------------------

QelParamSet* NewSet() { return static_cast<QelParamSet*>(std::calloc(1, sizeof(QelParamSet))); }

void FreeSet(QelParamSet* set) {
  if (!set) return;
  QelParamStateClear(&set->state);
  QelWipe(set, sizeof *set);
  std::free(set);
}

QelPoolKeyPair* NewPair() {
  return static_cast<QelPoolKeyPair*>(std::calloc(1, sizeof(QelPoolKeyPair)));
}

void ZeroPair(QelPoolKeyPair* k) {
  QelKeyNumbersClear(&k->numbers);
  std::memset(static_cast<void*>(k), 0, sizeof *k);
}

// The numbers are freed first; the record keeps null number pointers after the wipe, so
// a kept context can be started again.
void WipePair(QelPoolKeyPair* k) {
  QelKeyNumbersClear(&k->numbers);
  QelWipe(k, sizeof *k);
  k->numbers = QelKeyNumbers{};
}

void FreePair(QelPoolKeyPair* k) {
  if (!k) return;
  WipePair(k);
  std::free(k);
}

void CopyState(QelParamState* to, const QelParamState* from) {
  QelParamStateClear(to);
  std::memcpy(to->seed, from->seed, sizeof to->seed);
  std::memcpy(to->workSeed, from->workSeed, sizeof to->workSeed);
  if (from->q) to->q = BN_dup(from->q);
  if (from->p) to->p = BN_dup(from->p);
  if (from->g) to->g = BN_dup(from->g);
  if (from->e) to->e = BN_dup(from->e);
  if (from->mont) {
    to->mont = BN_MONT_CTX_new();
    if (to->mont) BN_MONT_CTX_copy(to->mont, from->mont);
  }
}

void LinkSet(QelParamSet* set) {
  set->next = g_pool.sets;
  g_pool.sets = set;
}

void BarrierStep(QelJob* job);

// The key-pair start: the context counts as a ref of its set.
void KeyPairStart(QelPoolKeyPair* k, QelParamSet* set, BYTE level) {
  ZeroPair(k);
  k->owner = set;
  ++set->refs;
  k->hourStamp = g_pool.f.hourStamp;
  k->level = level;
  k->valid = 1;
  const QelPkDescriptor* d = set->descriptor;
  if (!d->keyPair(d, k)) {
    const WORD error = k->error;
    ZeroPair(k);
    Unref(set);
    k->error = error;
  }
}

// ---- Obtaining a set for a seed --------------------------------------------------------

QelParamSet* Obtain(const QelPkDescriptor* d, QelParamSet** request, QelParamSet** spare,
                    int level) {
  QelParamSet* r = *request;
  const bool hasSeeds = d->seedLength == 32 && d->matchLength == 24;
  if (d->matchLength >= d->seedLength) {
    QtlLogText("\nForcing matchlevel = 1\n");
    level = 1;
  }
  if (level == 1 && d->seedLength && !QelSeedComplete(r->state.seed)) {
    QelPoolWake();
    return nullptr;
  }
  QelParamSet *best = nullptr, *ready = nullptr, *search = nullptr;
  bool bestIsRequest = false;
  for (QelParamSet* s = g_pool.sets; s; s = s->next) {
    if (!LiveSibling(s, d)) continue;
    if (std::memcmp(s->state.seed, r->state.seed, std::min<DWORD>(d->matchLength, 24)) != 0)
      continue;
    if (s->kind == kQelSetRequest) {
      if (!bestIsRequest) {
        best = s;
        bestIsRequest = true;
      }
    } else if (s->kind == kQelSetGroup) {
      if (!ready && s->ok && s->level == 3) ready = s;
      const bool fits = level == 0
                            ? s->ok != 0
                            : std::memcmp(s->state.seed, r->state.seed, kQelSeedBytes) == 0;
      if (!best && fits) best = s;
    } else if (!search) {
      search = s;
    }
  }
  int weekly = 0;
  if (g_pool.f.useWeeklyTable && hasSeeds)
    weekly = QelWeeklyLookup(d->weeklyTable, r->state.seed, level);
  if (weekly == 1 && level == 0) level = 1;

  QelParamSet* answer = nullptr;
  QelParamSet* work = nullptr;  // a request that continues at the group step
  if (best && !best->ok) return best;
  if (hasSeeds && ready) {
    if (level == 0) return ready;
    if (std::memcmp(ready->state.seed, r->state.seed, kQelSeedBytes) != 0 || weekly == 2) {
      r->error = kQelPoolSeedConflict;
      r->ok = 0;
      r->level = 3;
      r->slot = 0;
      r->target = 0;
      r->descriptor = d;
      r->kind = kQelSetGroup;
      LinkSet(r);
      *request = nullptr;
      return r;
    }
  }
  if (best) {
    if (best->kind == kQelSetRequest && level == 1 && hasSeeds) {
      std::memcpy(best->state.seed, r->state.seed, kQelSeedBytes);
      work = best;
    } else {
      answer = best;
    }
  } else {
    const QelPoolFlags& f = g_pool.f;
    if (d->search && !search &&
        (level == 0 || (!f.noFullSeedSearch && (!r->fromFile || !f.noFileSeedSearch) &&
                        (weekly == 0 || !f.noTableSeedSearch)))) {
      QelParamSet* s = *spare;
      *spare = nullptr;
      std::memcpy(s->state.seed, r->state.seed, kQelSeedPrefixBytes);
      s->descriptor = d;
      s->kind = kQelSetSearch;
      s->ok = 1;
      s->forFullSeed = BYTE(level);
      LinkSet(s);
      AssignSlot(s, false);
      // The first two jobs are only barriers behind the search.
      s->checkJob.callback = s->secondJob.callback = [](QelJob*) {};
      s->checkJob.prerequisite = s->secondJob.prerequisite = &s->thirdJob;
      s->checkJob.needStage = s->secondJob.needStage = kQelJobFinished;
      s->checkJob.level = s->checkLevel;
      s->secondJob.level = s->secondLevel;
      if (!d->search(d, s)) {
        s->aborted = 1;
        QelPoolWake();
        return nullptr;
      }
      QelJobSubmit(&s->checkJob);
      QelJobSubmit(&s->secondJob);
      search = s;
    }
    // The request itself becomes a set.
    if (level == 0) {
      std::memset(r->state.seed + kQelSeedPrefixBytes, 0, kQelSeedBytes - kQelSeedPrefixBytes);
      r->fromFile = 0;
    }
    r->descriptor = d;
    r->kind = kQelSetRequest;
    r->level = 0;
    r->ok = 1;
    HoldJob(&r->checkJob, kParkedLevel);
    HoldJob(&r->secondJob, kParkedLevel);
    r->thirdJob.callback = BarrierStep;
    r->thirdJob.level = kParkedLevel;
    r->thirdJob.needStage = kQelJobFinished;
    r->thirdJob.stage = 0;
    if (search) {
      r->related = search;
      ++search->refs;
      r->thirdJob.prerequisite = &search->thirdJob;
    } else {
      r->thirdJob.prerequisite = &r->secondJob;
    }
    QelJobSubmit(&r->thirdJob);
    LinkSet(r);
    *request = nullptr;
    work = r;
  }

  if (work) {
    if (work->kind == kQelSetRequest && work->ok && level == 1) {
      work->kind = kQelSetGroup;
      AssignSlot(work, work->fromFile != 0);
      if (work->related) {
        work->related->forFullSeed = 1;
        AssignSlot(work->related, false);
      }
      work->checkJob.level = work->checkLevel;
      work->secondJob.level = work->secondLevel;
      if (!d->check(d, work)) {
        work->aborted = 1;
        QelJobCancel(&work->checkJob);
        QelJobCancel(&work->secondJob);
        QelJobCancel(&work->thirdJob);
        QelPoolWake();
        return nullptr;
      }
    } else {
      AssignSlot(work, false);
    }
    answer = work;
  } else if (answer) {
    AssignSlot(answer, false);
  }
  if (answer && level == 1 && *request && (*request)->fromFile && !answer->fromFile) {
    answer->fromFile = 1;
    AssignSlot(answer, true);
  }
  return answer;
}

// Third job of a request: behind its search (when it has one), then behind its second
// check; then the request is complete.
void BarrierStep(QelJob* job) {
  QelParamSet* set = reinterpret_cast<QelParamSet*>(reinterpret_cast<BYTE*>(job) -
                                                    offsetof(QelParamSet, thirdJob));
  QelPoolLock();
  if (set->ok && !set->aborted) {
    if (job->prerequisite == nullptr && set->related && job->stage == 0) {
      job->stage = 1;
      job->prerequisite = &set->secondJob;
      job->needStage = kQelJobFinished;
      QelJobSubmit(job);
    } else if (QelJobState(&set->secondJob) == kQelJobIdle) {
      set->level = 3;
    } else {
      job->prerequisite = &set->secondJob;
      job->needStage = kQelJobFinished;
      QelJobSubmit(job);
    }
  }
  QelPoolUnlock();
}

// ---- The cleaner -----------------------------------------------------------------------

void BackgroundInit();

void Cleaner(QelJob*) {
  QtlLogText("\nQEL0 Pool Cleaner has arrived...");
  QelPoolLock();
  if (g_pool.f.loadPending) BackgroundInit();
  HoldJob(&g_pool.wakeJob, kWakeLevel);

  long shortfall = 0;
  DWORD k = 0;
  for (QelParamSet* s = g_pool.sets; s; s = s->next) {
    if (s->refs == 0) s->aborted = 1;
    const DWORD target = s->ok && !s->aborted && (s->slot || s->inUse) ? s->target : 0;
    DWORD counted = 0;
    for (QelPoolKeyPair* p = s->keyPairs; p; p = p->next) {
      if (p->valid && !p->consumed && counted < target) {
        const DWORD age = g_pool.f.hourStamp - p->hourStamp;
        if (age < 12 - ((2 * k) % 8)) {
          ++counted;
        } else {
          p->consumed = 1;
          QelJobCancel(&p->job);
          QtlLogText("Killed an old key...");
        }
        ++k;
      } else {
        p->consumed = 1;
        QelJobCancel(&p->job);
      }
    }
    shortfall += long(target) - long(counted);
    if (s->aborted) {
      QelJobCancel(&s->checkJob);
      QelJobCancel(&s->secondJob);
      QelJobCancel(&s->thirdJob);
    }
  }

  QelPoolKeyPair* kept = nullptr;
  QelJob* busy = nullptr;
  auto keep = [&](QelPoolKeyPair* p) {
    WipePair(p);
    p->next = kept;
    kept = p;
    --shortfall;
  };
  for (QelPoolKeyPair** link = &g_pool.spares; *link;) {
    QelPoolKeyPair* p = *link;
    if (QelJobState(&p->job) != kQelJobIdle) {
      if (!busy) busy = &p->job;
      link = &p->next;
      continue;
    }
    *link = p->next;
    if (p->owner) Unref(p->owner);
    keep(p);
  }
  QelParamSet* dead = nullptr;
  for (QelParamSet** link = &g_pool.sets; *link;) {
    QelParamSet* s = *link;
    for (QelPoolKeyPair** pl = &s->keyPairs; *pl;) {
      QelPoolKeyPair* p = *pl;
      if (!p->consumed) {
        pl = &p->next;
        continue;
      }
      if (QelJobState(&p->job) != kQelJobIdle) {
        if (!busy) busy = &p->job;
        pl = &p->next;
        continue;
      }
      *pl = p->next;
      if (p->owner == s) Unref(s);
      keep(p);
    }
    if (s->refs == 0 && !s->keyPairs && s->aborted) {
      QelJob* jobs[3] = {&s->checkJob, &s->secondJob, &s->thirdJob};
      QelJob* running = nullptr;
      for (QelJob* j : jobs)
        if (QelJobState(j) != kQelJobIdle) running = j;
      if (!running) {
        *link = s->next;
        if (s->related) Unref(s->related);
        s->next = dead;
        dead = s;
        continue;
      }
      if (!busy) busy = running;
    }
    link = &s->next;
  }
  g_pool.cleanerJob.prerequisite = busy ? busy : &g_pool.wakeJob;
  g_pool.cleanerJob.needStage = kQelJobFinished;
  g_pool.cleanerJob.level = kCleanerLevel;
  QelJobSubmit(&g_pool.cleanerJob);
  QelPoolUnlock();

  while (dead) {
    QelParamSet* next = dead->next;
    FreeSet(dead);
    dead = next;
  }
  for (; shortfall < 0 && kept; ++shortfall) {
    QelPoolKeyPair* next = kept->next;
    FreePair(kept);
    kept = next;
  }
  for (; shortfall > 0; --shortfall) {
    QelPoolKeyPair* p = NewPair();
    if (!p) break;
    p->next = kept;
    kept = p;
  }

  QelPoolLock();
  for (QelParamSet* s = g_pool.sets; s && kept; s = s->next) {
    if (!s->ok || s->aborted || !(s->slot || s->inUse) || !s->target) continue;
    bool inTable = false;
    for (int i = 0; i < kQelSlotTableEntries; ++i) inTable |= QelPoolSlotFamily(i) == s->descriptor;
    if (!inTable) continue;
    DWORD ready = 0;
    QelPoolKeyPair** tail = &s->keyPairs;
    for (QelPoolKeyPair* p = s->keyPairs; p; p = p->next) {
      if (p->valid && !p->consumed) ++ready;
      tail = &p->next;
    }
    while (ready < s->target && kept) {
      QelPoolKeyPair* p = kept;
      kept = p->next;
      KeyPairStart(p, s, s->keyPairLevel);
      if (!p->owner) {
        p->next = kept;
        kept = p;
        break;
      }
      p->next = nullptr;
      *tail = p;
      tail = &p->next;
      ++ready;
    }
  }
  if (g_pool.f.loaded && g_pool.f.cacheDirty) QelPoolSave();
  QelPoolUnlock();
  while (kept) {
    QelPoolKeyPair* next = kept->next;
    FreePair(kept);
    kept = next;
  }
  QtlLogText("...QEL0 Pool Cleaned\r\n");
  {
    std::lock_guard<std::mutex> hold(g_runsMutex);
    ++g_cleanerRuns;
  }
  g_runsGrew.notify_all();
}

void LoadFamilies() {
  for (int i = 0; i < kQelSlotTableEntries; ++i)
    if (const QelPkDescriptor* d = QelPoolSlotFamily(i)) QelPoolLoadSeeds(d, nullptr, 0, false);
}

// Runs with the lock held on entry and exit; gives it back while it works.
void BackgroundInit() {
  g_pool.f.loadPending = 0;
  QtlLogText("\nQEL0 Pool Background init...");
  const bool useCache = g_pool.f.useCacheFile;
  QelPoolUnlock();
  QelPoolSetMode(nullptr, 0);
  if (useCache && QelAnyFamilyActive()) QelPoolReadCache();
  LoadFamilies();
  QtlLogText("QEL0 Pool Background init done\n");
  QelPoolLock();
  g_pool.f.loaded = 1;
}

}  // namespace

// ---- Public routines ---------------------------------------------------------------------

const QelPkDescriptor* QelPoolSlotFamily(int entry) {
  if (entry == 1) return &QelPk1024Client;
  if (entry == 2) return &QelPk2048Client;
  return nullptr;
}

void QelPoolLock() {
  if (g_pool.lock) WaitForSingleObject(g_pool.lock, INFINITE);
}
void QelPoolUnlock() {
  if (g_pool.lock) SetEvent(g_pool.lock);
}
void QelPoolWake() { QelJobCancel(&g_pool.wakeJob); }

QelPoolFlags* QelPoolFlagsLocked() { return &g_pool.f; }
QelParamSet* QelPoolSetsLocked() { return g_pool.sets; }

DWORD QelWeekNumber(std::uint64_t seconds) {
  if (seconds < 946080000ull || DWORD(seconds) == 0xFFFFFFFFu) return 0;
  const std::uint64_t day = seconds / 86400 + 719528;
  return DWORD(day - ((day + 6) % 7));
}

bool QelFamilyActive(const QelPkDescriptor* d) {
  if (!d) return false;
  BYTE record[128];
  ReadConfig(record);
  const QelPkDescriptor* client = QelPkClientOf(d);
  for (DWORD c = 1; c < 32; ++c) {
    if (!(record[c / 8] >> (c % 8) & 1) || !QelAlgChoiceAvailable(c)) continue;
    const QelPkDescriptor* cd = QelPkDescriptorForChoice(c, true);
    if (cd && cd == client) return true;
  }
  return false;
}

bool QelAnyFamilyActive() {
  for (int i = 0; i < kQelSlotTableEntries; ++i)
    if (QelFamilyActive(QelPoolSlotFamily(i))) return true;
  return false;
}

bool QelPoolInit() {
  g_pool.cleanerJob = QelJob{};
  g_pool.wakeJob = QelJob{};
  std::memset(g_pool.ownPrefix, 0, sizeof g_pool.ownPrefix);
  g_pool.sets = nullptr;
  g_pool.spares = nullptr;
  g_pool.previousWeek = g_pool.nextWeek = g_pool.rotation = 0;
  g_pool.f = QelPoolFlags{};
  g_pool.lock = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (!g_pool.lock) return false;
  QelPoolLock();
  std::memcpy(g_pool.ownPrefix, kQelFixedPrefix, sizeof g_pool.ownPrefix);
  QelPoolFlags& f = g_pool.f;
  f.slotLimit = 3;
  f.noFullSeedSearch = f.noFileSeedSearch = f.useWeeklyTable = f.noTableSeedSearch = 1;
  f.inUseKeys = 1;
  HoldJob(&g_pool.wakeJob, kWakeLevel);
  g_pool.cleanerJob.callback = Cleaner;
  g_pool.cleanerJob.prerequisite = &g_pool.wakeJob;
  g_pool.cleanerJob.needStage = kQelJobFinished;
  g_pool.cleanerJob.level = kCleanerLevel;
  QelJobSubmit(&g_pool.cleanerJob);
  PrngSetReseedHook(QelPoolRefresh);
  QelConfigSetPoolHook(QelPoolSetMode);
  f.running = 1;
  QelPoolWake();
  QelPoolUnlock();
  QelPoolSetMode(nullptr, 0);
  BYTE record[128];
  ReadConfig(record);
  QelPoolSetMode(record + 64, record[96]);
  QelWipe(record, sizeof record);
  QtlLogText("\r\nQEL0 Pool Init Ok\r\n");
  return true;
}

void QelPoolSetMode(const BYTE* ownSeed, BYTE mode) {
  const std::uint64_t now = Now();
  const DWORD week = QelWeekNumber(now);
  const DWORD hours = DWORD(now / 3600);
  if (!g_pool.f.running) return;
  if (week) QtlLogPrintf("\nToday is in week of %lu\n", static_cast<unsigned long>(week));
  BYTE digest[32];
  const bool newPrefix = ownSeed && !AllZero(ownSeed, 32);
  if (newPrefix) {
    BYTE work[32 + kQelHashPadRoomMax];
    std::memcpy(work, ownSeed, 32);
    QelHash(&QelHashSha1, digest, work, 32);
    QelWipe(work, sizeof work);
  }
  QelPoolLock();
  QelPoolFlags& f = g_pool.f;
  if (week) {
    f.currentWeek = week;
    g_pool.previousWeek = week - 7;
    g_pool.nextWeek = week + 7;
    f.hourStamp = hours;
  }
  if (newPrefix) std::memcpy(g_pool.ownPrefix, digest, kQelWeeklyPrefixBytes);
  QelWipe(digest, sizeof digest);
  struct Mode {
    DWORD slotLimit, inUseKeys, slotKeys;
    BYTE noFull, noFile, weekly, noTable, cache;
  };
  static constexpr Mode kModes[] = {{4, 1, 0, 1, 1, 1, 1, 1},     {4, 5, 0, 0, 1, 1, 1, 1},
                                    {10, 5, 3, 0, 1, 1, 1, 1},    {20, 20, 5, 0, 0, 1, 0, 1},
                                    {200, 0, 0, 0, 0, 0, 0, 0},   {200, 0, 0, 0, 0, 1, 0, 0},
                                    {4, 1, 0, 1, 1, 1, 1, 0}};
  if (mode >= 1 && mode <= 7) {
    const Mode& m = kModes[mode - 1];
    f.slotLimit = m.slotLimit;
    f.inUseKeys = m.inUseKeys;
    f.slotKeys = m.slotKeys;
    f.noFullSeedSearch = m.noFull;
    f.noFileSeedSearch = m.noFile;
    f.useWeeklyTable = m.weekly;
    f.noTableSeedSearch = m.noTable;
    f.useCacheFile = m.cache;
    f.loadPending = 1;
  }
  ReassignAll();
  QelPoolUnlock();
  QelPoolWake();
}

void QelPoolRefresh() {
  if (!g_pool.f.running) return;
  const std::uint64_t now = Now();
  const DWORD week = QelWeekNumber(now);
  if (!week) return;
  QelPoolLock();
  const bool fresh = week == g_pool.f.currentWeek && DWORD(now / 3600) - g_pool.f.hourStamp < 2;
  QelPoolUnlock();
  if (!fresh) QelPoolSetMode(nullptr, 0);
}

QelPoolKeyPair* QelPoolGetKeyPair(const QelPkDescriptor* descriptor, const BYTE* peerSeed,
                                  BYTE level) {
  const QelPkDescriptor* d = QelPkClientOf(descriptor);
  QelPoolKeyPair* fresh = NewPair();
  if (!fresh) return nullptr;
  QelParamSet* request = NewSet();
  QelParamSet* spare = NewSet();
  const bool records = request && spare;
  QelPoolLock();
  QelParamSet* set = nullptr;
  if (!peerSeed || d->seedLength == 0) set = FindInUse(d);
  if ((!set || peerSeed) && records) {
    const BYTE* seed = peerSeed ? peerSeed : d->builtinSeed;
    if (seed) std::memcpy(request->state.seed, seed, kQelSeedBytes);
    request->fromFile = peerSeed ? 0 : 1;
    set = Obtain(d, &request, &spare, 1);
  } else if (peerSeed) {
    set = nullptr;
  }
  QelPoolKeyPair* answer = fresh;
  if (set) {
    for (QelPoolKeyPair** link = &set->keyPairs; *link; link = &(*link)->next) {
      QelPoolKeyPair* p = *link;
      if (p->valid && !p->consumed) {
        *link = p->next;
        p->next = nullptr;
        answer = p;
        break;
      }
    }
    if (answer == fresh) KeyPairStart(fresh, set, level);
  } else {
    ZeroPair(fresh);
    fresh->error = records ? kQelPoolNoSet : kQelPoolNoMemory;
  }
  QelPoolWake();
  QelPoolUnlock();
  if (answer != fresh) FreePair(fresh);
  FreeSet(request);
  FreeSet(spare);
  return answer;
}

bool QelPkStart(const QelPkDescriptor* descriptor, QelPkExchange* ex) {
  // The header only: a server's peer block is placed in the unit area before the start.
  for (QelJob& job : ex->jobs) job = QelJob{};
  ex->keyPair = nullptr;
  ex->descriptor = descriptor;
  ex->error = 0;
  ex->aborted = 0;
  ex->done = 0;
  ex->pending = 1;
  ex->level = kExchangeLevel;
  ex->level5 = kExchangeLastLevel;
  static constexpr BYTE kLevels[kQelPkExchangeJobs] = {
      kExchangeLevel, kExchangeLevel,     kExchangeLevel,
      kExchangeLevel, kExchangeLastLevel, kExchangeSpareLevel};
  for (int i = 0; i < kQelPkExchangeJobs; ++i) {
    ex->jobs[i].stage = 1;
    HoldJob(&ex->jobs[i], kLevels[i]);
  }
  if (descriptor->agree(descriptor, ex)) return true;
  const WORD error = ex->error ? ex->error : kQelPoolAgreeFailed;
  QelPkRelease(ex);
  ex->error = error;
  ex->aborted = 1;
  return false;
}

void QelPkRelease(QelPkExchange* ex) {
  QelPoolLock();
  ex->aborted = 1;
  for (QelJob& job : ex->jobs) QelJobCancel(&job);
  QelPoolUnlock();
  for (int round = 0; round < 2; ++round)
    for (QelJob& job : ex->jobs) QelJobCancelWait(&job);
  QelPoolLock();
  const WORD error = ex->error ? ex->error : kQelPoolReleased;
  QelPoolKeyPair* pair = ex->keyPair;
  const QelPkDescriptor* d = ex->descriptor;
  for (QelJob& job : ex->jobs) job = QelJob{};
  ex->keyPair = nullptr;
  ex->descriptor = d;
  ex->pending = ex->done = 0;
  ex->aborted = 1;
  ex->error = error;
  if (pair) {
    pair->consumed = 1;
    QelJobCancel(&pair->job);
    if (QelJobState(&pair->job) == kQelJobIdle) {
      // Zeroing forgets the owner, so the ref it held goes now.
      if (pair->owner) Unref(pair->owner);
      ZeroPair(pair);
    }
    pair->consumed = 1;
    pair->next = g_pool.spares;
    g_pool.spares = pair;
    QelPoolWake();
  }
  QelPoolUnlock();
}

bool QelPkAdvanceRound(const QelPkDescriptor* descriptor, QelPkExchange* ex, DWORD round) {
  QelPoolLock();
  const bool go = round < descriptor->rounds && !ex->aborted && round + 2 > ex->jobs[0].stage;
  if (go) {
    ex->jobs[0].stage = BYTE(round + 2);
    ex->jobs[0].prerequisite = &ex->jobs[0];
    QelJobSubmit(&ex->jobs[0]);
  }
  QelPoolUnlock();
  return go;
}

void QelCheckDone(const QelPkDescriptor* d, QelParamSet* set, bool result, BYTE level) {
  QelPoolLock();
  if (set->ok && !set->aborted && result) {
    set->level = std::max(set->level, level);
    AssignSlot(set, false);
  } else {
    set->ok = 0;
    char hex[65];
    QtlLogPrintf("\nQEL0PK param fast check %u level=%u ok=%u error=%u:\n", KeyLength(d),
                 unsigned(level), 0u, unsigned(set->error));
    QtlLogText(Hex32(set->state.seed, hex));
    ReleaseKeys(set);
    if (set->related) {
      set->related->forFullSeed = 0;
      AssignSlot(set->related, false);
    }
  }
  QelPoolUnlock();
}

void QelSearchDone(const QelPkDescriptor* d, QelParamSet* s) {
  QelPoolLock();
  const bool success = s->ok && !s->aborted;
  char hex[65];
  if (success) {
    QtlLogPrintf("\nQEL0PK param indep search %u ok. ", KeyLength(d));
  } else {
    QtlLogPrintf("\nQEL0PK param indep search %u ok=%u error=%u:\n", KeyLength(d), 0u,
                 unsigned(s->error));
    QtlLogText(Hex32(s->state.seed, hex));
  }
  s->level = 3;
  QelParamSet* served = nullptr;
  bool requestServed = false;
  for (QelParamSet* t = g_pool.sets; t; t = t->next) {
    if (t == s || !LiveSibling(t, s->descriptor)) continue;
    if (std::memcmp(t->state.seed, s->state.seed, kQelSeedPrefixBytes) != 0) continue;
    if (t->kind == kQelSetRequest) {
      CopyState(&t->state, &s->state);
      t->ok = success;
      t->error = s->error;
      t->level = 3;
      t->kind = kQelSetGroup;
      QelJobCancel(&t->checkJob);
      QelJobCancel(&t->secondJob);
      requestServed = true;
      if (success) served = t;
    } else if (t->kind == kQelSetGroup) {
      if (success && std::memcmp(t->state.seed, s->state.seed, kQelSeedBytes) == 0) {
        t->level = 3;
        served = t;
      } else {
        t->ok = 0;
        t->error = success ? kQelPoolSeedConflict : s->error;
        t->level = 3;
        ReleaseKeys(t);
      }
    }
  }
  if (!requestServed && success) s->kind = kQelSetGroup;
  if (success) {
    QelParamSet* x = served ? served : s;
    AssignSlot(x, true);
    if (!x->fromFile && x->slot) g_pool.f.cacheDirty = 1;
  } else {
    ReleaseKeys(s);
  }
  QelPoolUnlock();
  QelPoolWake();
}

bool QelPoolLoadSeeds(const QelPkDescriptor* d, const BYTE* seeds, DWORD count, bool fromFile) {
  const DWORD total = count + 7;
  struct Record {
    QelParamSet* set;
    QelParamSet* spare;
  };
  Record* records = static_cast<Record*>(std::calloc(total, sizeof(Record)));
  if (!records) return false;
  for (DWORD i = 0; i < total; ++i) {
    records[i].set = NewSet();
    records[i].spare = NewSet();
  }
  const bool active = QelFamilyActive(d);
  QelPoolLock();
  auto usable = [&](DWORD i) { return records[i].set && records[i].spare; };
  if (active && d->builtinSeed && usable(0)) {
    std::memcpy(records[0].set->state.seed, d->builtinSeed, kQelSeedBytes);
    records[0].set->fromFile = 1;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (!usable(i + 1)) continue;
    std::memcpy(records[i + 1].set->state.seed, seeds + kQelSeedBytes * i,
                fromFile ? kQelSeedBytes : kQelSeedPrefixBytes);
    records[i + 1].set->fromFile = fromFile;
    records[i + 1].set->slot = i;
  }
  if (active && d->matchLength == 24) {
    const DWORD weeks[3] = {g_pool.f.currentWeek, g_pool.previousWeek, g_pool.nextWeek};
    for (int w = 0; w < 3; ++w) {
      if (usable(count + 1 + w)) {
        BYTE* seed = records[count + 1 + w].set->state.seed;
        std::memcpy(seed, g_pool.ownPrefix, kQelWeeklyPrefixBytes);
        KxStoreLe32(seed + 20, weeks[w]);
      }
      if (usable(count + 4 + w)) {
        BYTE* seed = records[count + 4 + w].set->state.seed;
        std::memcpy(seed, kQelFixedPrefix, kQelWeeklyPrefixBytes);
        KxStoreLe32(seed + 20, weeks[w]);
      }
    }
  }
  bool offered = false;
  for (DWORD i = 0; i < total; ++i) {
    QelParamSet* r = records[i].set;
    if (!usable(i) || AllZero(r->state.seed, kQelSeedPrefixBytes)) continue;
    if (r->fromFile && !QelSeedComplete(r->state.seed)) continue;
    const int level = r->fromFile ? 1 : 0;
    r->slot = 0;
    Obtain(d, &records[i].set, &records[i].spare, level);
    offered = true;
  }
  QelPoolUnlock();
  QelPoolWake();
  for (DWORD i = 0; i < total; ++i) {
    FreeSet(records[i].set);
    FreeSet(records[i].spare);
  }
  QelWipe(records, total * sizeof(Record));
  std::free(records);
  return offered;
}

void QelPoolTeardown() {
  QtlLogText("\r\nQEL0 Pool teardown start...");
  if (!g_pool.lock) return;
  PrngSetReseedHook(nullptr);
  QelConfigSetPoolHook(nullptr);
  if (g_pool.f.running) {
    g_pool.f.running = 0;
    QelPoolLock();
    g_pool.f.inUseKeys = g_pool.f.slotKeys = 0;
    QelJob* busy = &g_pool.cleanerJob;
    while (busy) {
      QelPoolUnlock();
      QelJobCancelWait(busy);
      QelPoolLock();
      busy = nullptr;
      auto note = [&](QelJob* job) {
        QelJobCancel(job);
        if (!busy && QelJobState(job) != kQelJobIdle) busy = job;
      };
      for (QelPoolKeyPair* p = g_pool.spares; p; p = p->next) {
        p->consumed = 1;
        note(&p->job);
      }
      for (QelParamSet* s = g_pool.sets; s; s = s->next) {
        s->aborted = 1;
        for (QelPoolKeyPair* p = s->keyPairs; p; p = p->next) {
          p->consumed = 1;
          note(&p->job);
        }
        note(&s->checkJob);
        note(&s->secondJob);
        note(&s->thirdJob);
      }
    }
    while (QelPoolKeyPair* p = g_pool.spares) {
      g_pool.spares = p->next;
      FreePair(p);
    }
    while (QelParamSet* s = g_pool.sets) {
      g_pool.sets = s->next;
      while (QelPoolKeyPair* p = s->keyPairs) {
        s->keyPairs = p->next;
        FreePair(p);
      }
      FreeSet(s);
    }
    QelPoolUnlock();
  }
  QelJobCancelWait(&g_pool.wakeJob);
  CloseHandle(g_pool.lock);
  g_pool.lock = nullptr;
}

void QelPoolSetClockForTest(QelPoolClock clock) { g_clock.store(clock); }
void QelPoolSetConfigSource(QelPoolConfigSource source) { g_config.store(source); }

DWORD QelPoolCleanerRunsForTest() {
  std::lock_guard<std::mutex> hold(g_runsMutex);
  return g_cleanerRuns;
}

bool QelPoolRunCleanerForTest() {
  if (!g_pool.f.running) return false;
  DWORD start;
  {
    std::lock_guard<std::mutex> hold(g_runsMutex);
    start = g_cleanerRuns;
  }
  // A run that began before the call may have missed what the test just did: wait for
  // two runs to be sure one began afterwards.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (DWORD want = start + 1; want <= start + 2; ++want) {
    for (;;) {
      QelPoolWake();
      QelJobSetLevel(&g_pool.cleanerJob, kMostUrgentLevel);
      std::unique_lock<std::mutex> hold(g_runsMutex);
      if (g_runsGrew.wait_for(hold, std::chrono::milliseconds(50),
                              [&] { return g_cleanerRuns >= want; }))
        break;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
  return true;
}
