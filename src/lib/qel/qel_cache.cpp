// The parameter cache file: reading at the pool's background start, export of the slotted
// sets' seeds, and the whole-file save through a temporary file.

#include "lib/qel/qel_cache.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_testing.h"

// Compared byte for byte at reading; a file that starts with anything else is ignored as a whole.
const BYTE kQelCacheSignature[kQelCacheSignatureBytes] = {
    'K', 'o', 'v', 'r', 'a', ' ', 'Q', 'E', 'L', ' ', 'c', 'o', 'm', 'p', 'u', 't',
    'a', 't', 'i', 'o', 'n', ' ', 'c', 'a', 'c', 'h', 'e', ' ', 'v', 'e', 'r', 's',
    'i', 'o', 'n', ' ', '7', '.', '0', '0', ',', ' ', 'd', 'o', ' ', 'n', 'o', 't',
    ' ', 'e', 'd', 'i', 't', ' ', ' ', ' ', ' ', ' ', ' ', '\r', '\n', 0x1A, '$', 0};

namespace {

std::atomic<QelCachePathSource> g_pathSource{nullptr};
std::atomic<DWORD> g_seedsRead[8];

// The path belongs to the caller, and OpenIn releases it with OsHeapFree, so a replacement source
// must allocate from that heap.
char* PathOf(DWORD folder) {
  if (QelCachePathSource source = g_pathSource.load()) return source(folder, kQelCacheFileName);
  return KxFolderPathA(folder, kQelCacheFileName);
}

// The cache folder may be shared with other users: a name they could foresee would let
// them plant a link there and have the save write through it. So the temporary file is a
// new one under a random name, made only if nothing of that name exists (a link
// included), and readable by its owner alone.
std::FILE* CreateTemporary(const char* path, char* temporaryPath, std::size_t room) {
  // Another name is tried only when the first is taken; other failures give up at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return nullptr;
    const int length = std::snprintf(temporaryPath, room, "%s.%016llx.tmp", path,
                                     static_cast<unsigned long long>(random));
    if (length < 0 || std::size_t(length) >= room) return nullptr;
    const int fd =
        ::open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // The creation mask may only take bits away; the owner still needs to read it back.
    std::FILE* file = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds, so here it still has to be closed
    // and the empty file removed.
    if (!file) {
      ::close(fd);
      ::unlink(temporaryPath);
    }
    return file;
  }
  return nullptr;
}

// Keeps the target path for the later rename, although a write opens a temporary file beside it. A
// path too long for the field counts as not opened.
bool OpenIn(QelCacheFile* cache, DWORD folder, const char* mode) {
  char* path = PathOf(folder);
  if (!path) return false;
  const std::size_t length = std::strlen(path);
  bool opened = false;
  if (length > 0 && length < sizeof cache->path) {
    std::memcpy(cache->path, path, length + 1);
    if (cache->writing) {
      cache->file = CreateTemporary(path, cache->temporaryPath, sizeof cache->temporaryPath);
    } else {
      cache->file = std::fopen(path, mode);
    }
    opened = cache->file != nullptr;
  }
  OsHeapFree(path);
  return opened;
}

// Rounds up to whole 32-byte blocks: 32 bytes take 1, 33 take 2. A length of 0 gives 0, which has
// to be ruled out before dividing by the result.
DWORD BlocksPerSeed(const QelPkDescriptor* d) { return (d->seedLength + 31) / 32; }

}  // namespace

bool QelCacheOpen(QelCacheFile* cache, const char* mode) {
  std::memset(cache, 0, sizeof *cache);
  cache->writing = mode && mode[0] == 'w';
  if (OpenIn(cache, kFolderCommonCache, mode)) return true;
  QtlLogText("\nQEL0 Pool Cache try in user dir...");
  return OpenIn(cache, kFolderUserCache, mode);
}

// After writing, true means that the new file has taken the old one's place. The data is synced
// before the rename, so an interrupted save leaves the previous file standing.
bool QelCacheClose(QelCacheFile* cache, bool discard) {
  if (!cache->file) return false;
  bool ok = true;
  if (cache->writing) {
    ok = std::fflush(cache->file) == 0 && fsync(fileno(cache->file)) == 0;
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(cache->file) == 0 && ok;
    if (ok && !discard) {
      ok = std::rename(cache->temporaryPath, cache->path) == 0;
    } else {
      ok = false;
    }
    if (!ok) std::remove(cache->temporaryPath);
  } else {
    std::fclose(cache->file);
  }
  cache->file = nullptr;
  return ok;
}

// The file holds the signature, a count byte for each slot table entry, and the seeds from block
// 4, byte 128. Counts are in 32-byte blocks, not in seeds.
void QelPoolReadCache() {
  BYTE* buffer = static_cast<BYTE*>(std::malloc(kQelCacheMaxBytes));
  if (!buffer) return;
  QelCacheFile cache;
  if (!QelCacheOpen(&cache, "rb")) {
    std::free(buffer);
    return;
  }
  for (auto& n : g_seedsRead) n = 0;
  const std::size_t got = std::fread(buffer, 1, kQelCacheMaxBytes, cache.file);
  QelCacheClose(&cache, false);
  // After a short file the rest reads as zeros and not as leftover heap bytes.
  std::memset(buffer + got, 0, kQelCacheMaxBytes - got);
  if (std::memcmp(buffer, kQelCacheSignature, kQelCacheSignatureBytes) == 0) {
    QtlLogText("QEL0 Pool has infile...");
    DWORD used = 0;
    for (int i = 0; i < kQelSlotTableEntries; ++i) {
      // Cutting the count to the blocks left also keeps this subtraction from wrapping below zero.
      const DWORD n = std::min<DWORD>(buffer[kQelCacheCountsOffset + i], kQelCacheMaxBlocks - used);
      const QelPkDescriptor* d = QelPoolSlotFamily(i);
      if (n > 0 && d && d->seedLength != 0) {
        g_seedsRead[i] = n / BlocksPerSeed(d);
        QelPoolLoadFile(d, buffer + 32 * (4 + used), n / BlocksPerSeed(d));
      }
      // Advances by the stored count even for a skipped entry, so later ones keep their places: 5
      // blocks at 2 a seed load 2 seeds and move on by 5.
      used += n;
    }
  }
  QelWipe(buffer, kQelCacheMaxBytes);
  std::free(buffer);
}

void QelPoolLoadFile(const QelPkDescriptor* descriptor, const BYTE* seeds, DWORD count) {
  if (count) QelPoolLoadSeeds(descriptor, seeds, count, true);
}

// Needs the pool lock held. Slots count from 1, so slot 3 with two-block seeds goes to byte 2 * 2
// * 32 = 128. A slot without a suitable set stays zero, which QelPoolSave takes as empty.
void QelPoolExport(const QelPkDescriptor* d, BYTE* records, DWORD count) {
  const DWORD blocks = BlocksPerSeed(d);
  std::memset(records, 0, std::size_t(count) * blocks * 32);
  for (QelParamSet* s = QelPoolSetsLocked(); s; s = s->next) {
    if (s->descriptor != d) continue;
    QtlLogPrintf("\nQEL0Pk Pool slot %u exists with error %u ok %u abort %u typ %u\n", s->slot,
                 unsigned(s->error), unsigned(s->ok), unsigned(s->aborted), unsigned(s->kind));
    if (s->slot < 1 || s->slot > count || !s->ok || s->aborted) continue;
    if (!(s->fromFile || (s->related && s->level == 3))) continue;
    std::memcpy(records + std::size_t(s->slot - 1) * blocks * 32, s->state.seed, kQelSeedBytes);
  }
}

// Entered and left with the pool lock held, but lets go of it in between, so the pool may change
// meanwhile. The dirty mark is cleared first, so one set during the save is not lost.
void QelPoolSave() {
  QelPoolFlags* f = QelPoolFlagsLocked();
  f->cacheDirty = 0;
  if (!f->useCacheFile) return;
  QelPoolUnlock();
  const bool active = QelAnyFamilyActive();
  QelPoolLock();
  if (!active) return;
  QtlLogText("\nQEL0PK saving...");
  QelPoolUnlock();
  BYTE* buffer = static_cast<BYTE*>(std::calloc(1, kQelCacheMaxBytes));
  if (!buffer) {
    QelPoolLock();
    return;
  }
  std::memcpy(buffer, kQelCacheSignature, kQelCacheSignatureBytes);
  DWORD used = 0;
  for (int i = 0; i < kQelSlotTableEntries; ++i) {
    const QelPkDescriptor* d = QelPoolSlotFamily(i);
    if (!d) continue;
    const DWORD b = BlocksPerSeed(d);
    // Signed, as the result can fall below zero when the file is nearly full.
    const long room = long(kQelCacheMaxBlocks) - long(b) - long(used);
    if (b == 0 || long(b) > room) continue;
    // The export area starts one record past the packing position, so a record moves down by at
    // least its own length and cannot overwrite one not yet examined. With b = 2 and used = 10 the
    // area starts at block 16, and the first record goes to block 14.
    BYTE* area = buffer + 32 * (4 + used + b);
    std::memset(area, 0, std::size_t(room) * 32);
    QelPoolLock();
    QelPoolExport(d, area, DWORD(room) / b);
    QelPoolUnlock();
    DWORD copied = 0;
    for (DWORD k = 0; k < DWORD(room) / b; ++k) {
      const BYTE* record = area + std::size_t(k) * b * 32;
      bool empty = true;
      for (int j = 0; j < 32; ++j) empty &= record[j] == 0;
      if (empty) continue;
      // The count is stored in one byte: two-block seeds stop at 254 blocks, since 256 would not
      // fit.
      if (copied + b > 255) break;
      std::memmove(buffer + 32 * (4 + used + copied), record, std::size_t(b) * 32);
      copied += b;
    }
    // What the move left behind the copied seeds is not part of the file.
    buffer[kQelCacheCountsOffset + i] = BYTE(copied);
    used += copied;
  }
  // With no seeds to store, the previous file is left as it is.
  if (used > 0) {
    std::memset(buffer + 32 * (4 + used), 0, kQelCacheMaxBytes - 32 * (4 + used));
    QelCacheFile cache;
    if (QelCacheOpen(&cache, "wb")) {
      const std::size_t length = std::size_t(4 + used) * 32;
      const bool whole = std::fwrite(buffer, 1, length, cache.file) == length;
      if (!whole) QtlLogText("\nQEL0PK Saving failed!\n");
      // A short write never replaces the previous file.
      QelCacheClose(&cache, !whole);
      QtlLogText("QEL0PK closed file...");
    }
  }
  std::free(buffer);
  QelPoolLock();
  QtlLogText("QEL0PK save done\n");
}

void QelCacheSetPathSourceForTest(QelCachePathSource source) { g_pathSource.store(source); }

// An entry outside the table gives 0.
DWORD QelCacheSeedsReadForTest(int entry) {
  return entry >= 0 && entry < 8 ? g_seedsRead[entry].load() : 0;
}
