// Block arenas and block pools (heap kinds 128 + base).
//
// An arena is a heap block used as a chain of pieces. Each piece has a 20-byte header:
//   +0 length (32 bits): bytes to the next piece, 0 for the chain's terminator
//   +4 used (32 bits): bytes in use, header included; 0 for an empty first piece
//   +8 arena index in its pool (0xFF outside a pool), +9..+11 zero
//   +12 owner (64 bits): address of the owner's pointer variable
// then its data and its slack. Pieces start on multiples of 4, so the owner's address is
// read and written bytewise.
//
// A pool is a table of 256 entries (arena address, free bytes) in a block of the base
// kind, whose kind byte carries bit 7 so that OsHeapFree and the piece calls recognise it.
// Arenas and pools have no lock: their owner serialises use.

#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"

namespace {

constexpr std::uint32_t kPieceHeader = static_cast<std::uint32_t>(kKxPieceHeaderBytes);
constexpr std::uint8_t kNoPool = 0xFF;
constexpr std::size_t kPoolEntries = 256;

struct PoolEntry {
  void* arena;
  std::uint32_t freeBytes;
  std::uint32_t zero;
};
static_assert(sizeof(PoolEntry) == 16);
constexpr std::size_t kPoolTableBytes = kPoolEntries * sizeof(PoolEntry);
constexpr auto kFreshArenaFree = static_cast<std::uint32_t>(kKxPoolArenaBytes - 4);

std::uint32_t Length(const std::uint8_t* piece) { return KxLoadLe32(piece); }
void SetLength(std::uint8_t* piece, std::uint32_t length) { KxStoreLe32(piece, length); }
std::uint32_t Used(const std::uint8_t* piece) { return KxLoadLe32(piece + 4); }
void SetUsed(std::uint8_t* piece, std::uint32_t used) { KxStoreLe32(piece + 4, used); }
std::uint8_t Index(const std::uint8_t* piece) { return piece[8]; }
void** Owner(const std::uint8_t* piece) {
  void** owner;
  std::memcpy(&owner, piece + 12, sizeof owner);
  return owner;
}
void SetOwner(std::uint8_t* piece, void** owner) { std::memcpy(piece + 12, &owner, sizeof owner); }

void WritePiece(std::uint8_t* piece, std::uint32_t length, std::uint32_t used, void** owner) {
  SetLength(piece, length);
  SetUsed(piece, used);
  piece[8] = kNoPool;
  piece[9] = piece[10] = piece[11] = 0;
  SetOwner(piece, owner);
}

// A secure block's kind byte may have bit 7 set; pools are never secure.
bool IsPool(const void* arenaOrPool) {
  const std::uint8_t kind = static_cast<const std::uint8_t*>(arenaOrPool)[-4];
  return (kind & 0x80) && (kind & 0x0F) != 9;
}

PoolEntry* Entries(void* pool) { return static_cast<PoolEntry*>(pool); }

std::uint32_t PieceNeed(std::size_t size) {
  return static_cast<std::uint32_t>((size + 3) & ~std::size_t{3}) + kPieceHeader;
}

// First fit without moving anything; the new piece, or null.
std::uint8_t* PlaceFirstFit(std::uint8_t* arena, std::uint32_t need, void** owner) {
  for (std::uint8_t* piece = arena; Length(piece) != 0; piece += Length(piece)) {
    const std::uint32_t used = Used(piece);
    const std::uint32_t slack = Length(piece) - used;
    if (slack < need) continue;
    SetLength(piece, used);
    std::uint8_t* placed = piece + used;  // an empty first piece is replaced
    WritePiece(placed, slack, need, owner);
    *owner = placed + kPieceHeader;
    return placed;
  }
  return nullptr;
}

std::uint64_t TotalSlack(const std::uint8_t* arena) {
  std::uint64_t slack = 0;
  for (const std::uint8_t* piece = arena; Length(piece) != 0; piece += Length(piece)) {
    slack += Length(piece) - Used(piece);
  }
  return slack;
}

// Places a piece, compacting once when the slack is there but scattered. Leaves the
// owner's variable alone on failure.
std::uint8_t* ArenaPlace(std::uint8_t* arena, std::uint32_t need, void** owner) {
  if (std::uint8_t* placed = PlaceFirstFit(arena, need, owner)) return placed;
  if (TotalSlack(arena) < need) return nullptr;
  KxArenaCompact(arena);
  return PlaceFirstFit(arena, need, owner);
}

bool ArenaFree(std::uint8_t* arena, std::uint8_t* data, std::uint32_t* freedUsed) {
  std::uint8_t* const target = data - kPieceHeader;
  std::uint8_t* previous = nullptr;
  for (std::uint8_t* piece = arena; Length(piece) != 0; previous = piece, piece += Length(piece)) {
    if (piece > target) break;
    if (piece != target) continue;
    const std::uint32_t used = Used(piece);
    // An emptied first piece still shows its former owner; freeing it again must not
    // clear a variable that may have moved on to another piece.
    if (used == 0) return false;
    void** owner = Owner(piece);
    if (previous) {
      SetLength(previous, Length(previous) + Length(piece));
    } else {
      SetUsed(piece, 0);
    }
    if (owner) *owner = nullptr;
    *freedUsed = used;
    return true;
  }
  return false;
}

void CompactArena(std::uint8_t* arena) {
  std::uint8_t* write = arena;
  std::uint8_t* last = nullptr;
  std::uint8_t* piece = arena;
  while (Length(piece) != 0) {
    std::uint8_t* const next = piece + Length(piece);
    const std::uint32_t used = Used(piece);
    if (used != 0) {
      if (write != piece) std::memmove(write, piece, used);
      SetLength(write, used);
      if (void** owner = Owner(write)) *owner = write + kPieceHeader;
      last = write;
      write += used;
    }
    piece = next;
  }
  // `piece` is the terminator now: the last piece takes all the slack.
  if (last) {
    SetLength(last, static_cast<std::uint32_t>(piece - last));
  } else {
    SetLength(arena, static_cast<std::uint32_t>(piece - arena));
    SetUsed(arena, 0);
  }
}

}  // namespace

bool KxArenaInit(void* arenaArg, std::size_t size) {
  if (!arenaArg || size < kPieceHeader + 4 || size > 0xFFFFFFFFu) return false;
  auto* arena = static_cast<std::uint8_t*>(arenaArg);
  WritePiece(arena, static_cast<std::uint32_t>(size - 4), 0, nullptr);
  KxStoreLe32(arena + size - 4, 0);
  return true;
}

bool KxBlockAlloc(void* arenaOrPool, std::size_t size, void** owner) {
  if (!arenaOrPool || !owner) return false;
  if (IsPool(arenaOrPool)) return KxPoolBlockAlloc(arenaOrPool, size, owner);
  if (size <= kKxBlockMaxSize &&
      ArenaPlace(static_cast<std::uint8_t*>(arenaOrPool), PieceNeed(size), owner)) {
    return true;
  }
  *owner = nullptr;
  return false;
}

bool KxBlockFree(void* arenaOrPool, void* data) {
  if (!arenaOrPool || !data) return false;
  if (IsPool(arenaOrPool)) return KxPoolBlockFree(arenaOrPool, data);
  std::uint32_t used;
  return ArenaFree(static_cast<std::uint8_t*>(arenaOrPool), static_cast<std::uint8_t*>(data),
                   &used);
}

std::size_t KxArenaFreeBytes(void* arenaOrPool) {
  if (!arenaOrPool) return 0;
  if (!IsPool(arenaOrPool)) return TotalSlack(static_cast<std::uint8_t*>(arenaOrPool));
  std::size_t total = 0;
  PoolEntry* entries = Entries(arenaOrPool);
  for (std::size_t i = 0; i < kPoolEntries && entries[i].arena; ++i) total += entries[i].freeBytes;
  return total;
}

void KxArenaCompact(void* arenaOrPool) {
  if (!arenaOrPool) return;
  if (!IsPool(arenaOrPool)) {
    CompactArena(static_cast<std::uint8_t*>(arenaOrPool));
    return;
  }
  PoolEntry* entries = Entries(arenaOrPool);
  for (std::size_t i = 0; i < kPoolEntries && entries[i].arena; ++i) {
    CompactArena(static_cast<std::uint8_t*>(entries[i].arena));
  }
}

bool KxPoolBlockAlloc(void* pool, std::size_t size, void** owner) {
  if (!pool || !owner || size == 0 || size > kKxBlockMaxSize) return false;
  const std::uint32_t need = PieceNeed(size);
  PoolEntry* entries = Entries(pool);
  std::size_t best = kPoolEntries;
  for (std::size_t i = 0; i < kPoolEntries && entries[i].arena; ++i) {
    if (best == kPoolEntries || entries[i].freeBytes > entries[best].freeBytes) best = i;
  }
  if (best == kPoolEntries || need >= entries[best].freeBytes) return false;
  std::uint8_t* piece =
      ArenaPlace(static_cast<std::uint8_t*>(entries[best].arena), need, owner);
  if (!piece) return false;
  entries[best].freeBytes -= need;
  piece[8] = static_cast<std::uint8_t>(best);
  return true;
}

bool KxPoolBlockFree(void* pool, void* data) {
  if (!pool || !data) return false;
  const std::uint8_t index = Index(static_cast<std::uint8_t*>(data) - kPieceHeader);
  if (index == kNoPool) return false;
  PoolEntry& entry = Entries(pool)[index];
  if (!entry.arena) return false;
  std::uint32_t used;
  if (!ArenaFree(static_cast<std::uint8_t*>(entry.arena), static_cast<std::uint8_t*>(data), &used)) {
    return false;
  }
  entry.freeBytes += used;
  return true;
}

void* KxPoolAlloc(std::uint8_t kind, std::size_t arenas) {
  const std::uint8_t base = kind & 0x7F;
  if (!(kind & 0x80) || base == 9 || arenas > kKxPoolMaxArenas) return nullptr;
  auto* table = static_cast<std::uint8_t*>(OsHeapAllocFromKind(base, kPoolTableBytes));
  if (!table) return nullptr;
  std::memset(table, 0, kPoolTableBytes);
  table[-4] = base | 0x80;
  PoolEntry* entries = Entries(table);
  for (std::size_t i = 0; i < arenas; ++i) {
    void* arena = OsHeapAllocFromKind(base, kKxPoolArenaBytes);
    if (!arena) {
      for (std::size_t j = 0; j < i; ++j) OsHeapFree(entries[j].arena);
      table[-4] = base;
      OsHeapFree(table);
      return nullptr;
    }
    KxArenaInit(arena, kKxPoolArenaBytes);
    entries[i] = PoolEntry{arena, kFreshArenaFree, 0};
  }
  return table - 4;
}

bool KxPoolFree(std::uint8_t kind, void* header) {
  auto* table = static_cast<std::uint8_t*>(header) + 4;
  table[-4] = kind & 0x7F;
  bool ok = true;
  PoolEntry* entries = Entries(table);
  for (std::size_t i = 0; i < kPoolEntries && entries[i].arena; ++i) {
    ok = OsHeapFreeAndClear(&entries[i].arena) && ok;
  }
  return OsHeapFree(table) && ok;
}

void* KxPoolResize(std::uint8_t, void*, std::size_t) { return nullptr; }

std::size_t KxPoolSize(std::uint8_t, void*) { return kPoolTableBytes; }
