#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_sart.h"

namespace {

// Stamps are 16 bits: renumbered well before they wrap, so "older" keeps its meaning.
constexpr WORD kArtStampLimit = 65520;
constexpr WORD kArtRetryStart = 10;

void Renumber(QtlArt& art) {
  std::vector<DWORD> order;
  for (DWORD i = 0; i < art.count; ++i)
    if (art.entries[i].stamp != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) {
    return art.entries[a].stamp < art.entries[b].stamp;
  });
  WORD n = 0;
  for (DWORD i : order) art.entries[i].stamp = ++n;
  art.useCounter = static_cast<WORD>(n + 1);
}

// Entries the driver must keep: the station's line state lives in them.
bool Pinned(const QtlArtEntry& e, BYTE protocol) {
  switch (protocol) {
    case 1:
      return e.lineData != nullptr;
    case 2:
    case 8:
    case 9:
    case 11:
    case 12:
      return e.pinned != 0;
    default:
      return false;
  }
}

bool Empty(const QtlArtEntry& e) { return e.net == 0; }

}  // namespace

bool Q3HlpARTFind(Q0Cb* cb, const QtlAddr& addr, QtlArtEntry** entry, bool matchNet,
                  bool insert) {
  QtlArtEntry* dummy = nullptr;
  if (!entry) entry = &dummy;
  *entry = nullptr;
  QtlArt* art = (cb && cb->lineData) ? static_cast<QtlLineRecord*>(cb->lineData)->art : nullptr;
  if (!art || !art->entries) {
    QtlLogText(" Q3HlpARTFind: no table!");
    return false;
  }
  if (art->sem) Q3HlpSemLock(art->sem);
  if (art->useCounter >= kArtStampLimit) Renumber(*art);
  const WORD now = ++art->useCounter;

  bool matched = false;
  for (DWORD i = 0; i < art->count; ++i) {
    QtlArtEntry& e = art->entries[i];
    if (Empty(e) || std::memcmp(e.node, addr.node, 6) != 0) continue;
    if (matchNet && e.net != addr.net) continue;
    e.stamp = now;
    *entry = &e;
    matched = true;
    break;
  }

  if (!matched && insert) {
    LONG chosen = -1;
    for (DWORD i = 0; i < art->count; ++i) {
      const QtlArtEntry& e = art->entries[i];
      if (Empty(e)) {
        chosen = static_cast<LONG>(i);
        break;
      }
      if (Pinned(e, cb->protocol)) continue;
      if (chosen < 0 || e.stamp < art->entries[chosen].stamp) chosen = static_cast<LONG>(i);
    }
    if (chosen >= 0) {
      QtlArtEntry& e = art->entries[chosen];
      e.stamp = now;
      e.net = addr.net;
      std::memcpy(e.node, addr.node, 6);
      e.pinned = 0;
      e.retry = kArtRetryStart;
      e.word = 0;
      if (Q3HlpGlobals()->sessionConfig) {
        e.area = art->area ? art->area + static_cast<std::size_t>(chosen) * kArtEntryAreaSize
                           : nullptr;
        if (e.area) e.area[0] = 1;
        if (e.link >= 0 && static_cast<DWORD>(e.link) < art->count)
          art->entries[e.link].link = -1;
        e.link = -1;
      }
      *entry = &e;
    }
  }
  if (art->sem) Q3HlpSemUnlock(art->sem);
  return matched;
}
