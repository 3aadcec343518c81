#pragma once
// The engine heap: numbered kinds of blocks behind one free routine. Every block carries
// a 4-byte header before its user pointer whose kind byte tells OsHeapFree which kind's
// free operation to call.
//
// Kinds: 1, 2, 4, 5, 62 run-time blocks (natural alignment, zero-filled); 3 packet buffers
// (aligned to at least 32, 28 spare bytes in front); 8 size-class aligned buffers; 9 the
// secure heap (locked pages, guarded, zeroed on allocation, filled with 'Z' on free);
// 128 + base the block pools.

#include <cstddef>
#include <cstdint>

using OsHeapAllocOp = void* (*)(std::uint8_t kind, std::size_t size);
using OsHeapFreeOp = bool (*)(std::uint8_t kind, void* pointer);
using OsHeapResizeOp = void* (*)(std::uint8_t kind, void* pointer, std::size_t newSize);
using OsHeapSizeOp = std::size_t (*)(std::uint8_t kind, void* pointer);

void* OsHeapAlloc1(std::size_t size);
void* OsHeapAlloc3(std::size_t size);
void* OsHeapAlloc4(std::size_t size);
void* OsHeapAlloc5(std::size_t size);
void* OsHeapAlloc62(std::size_t size);
void* OsHeapAllocKx8(std::size_t size);
void* OsHeapAllocSecure(std::size_t size);
// For a pool kind (128 + base) the size is the number of arenas.
void* OsHeapAllocKind(std::uint8_t kind, std::size_t size);

bool OsHeapFree(void* user);
bool OsHeapFreeAndClear(void** variable);
template <typename T>
bool OsHeapFreeAndClear(T** variable) {
  return OsHeapFreeAndClear(reinterpret_cast<void**>(variable));
}
void OsHeapMarkKind3(void* user);
void* OsHeapRealloc(void* user, std::size_t newSize);

void OsHeapRegisterKind(std::uint8_t kind, std::uint16_t descriptor, OsHeapAllocOp alloc,
                        OsHeapFreeOp free, OsHeapResizeOp resize, OsHeapSizeOp size);
bool OsHeapKindRegistered(std::uint8_t kind);

std::size_t OsHeapNaturalAlign(std::size_t size);
void* OsHeapAllocFromKind(std::uint8_t kind, std::size_t size);
// Return the block header (user pointer - 4), or null.
void* OsHeapAllocAligned(std::uint8_t slotKind, std::uint8_t blockKind, std::size_t size,
                         std::size_t alignment, std::size_t offset);
void* OsHeapReallocAligned(std::uint8_t slotKind, std::uint8_t blockKind, void* header,
                           std::size_t newSize, std::size_t alignment, std::size_t offset);
std::size_t OsHeapBlockSize(void* user);

// The operations behind the kinds, for registering a slot by hand (a test that puts its own
// operations into a slot puts these back): the C run-time heap's for the run-time kinds,
// and the block pools' for slot 16 (kind 128 + base).
void* OsHeapRtAlloc(std::uint8_t kind, std::size_t size);
bool OsHeapRtFree(std::uint8_t kind, void* pointer);
void* OsHeapRtResize(std::uint8_t kind, void* pointer, std::size_t newSize);
std::size_t OsHeapRtSize(std::uint8_t kind, void* pointer);
// Returns the header of the pool's table; the size argument is the number of arenas.
void* KxPoolAlloc(std::uint8_t kind, std::size_t arenas);
bool KxPoolFree(std::uint8_t kind, void* header);
void* KxPoolResize(std::uint8_t kind, void* header, std::size_t newSize);  // always null
std::size_t KxPoolSize(std::uint8_t kind, void* header);

// Arenas and pools of movable pieces. The owner variable always holds the address of its
// piece's data; compaction moves pieces and updates it.
bool KxArenaInit(void* arena, std::size_t size);
bool KxBlockAlloc(void* arenaOrPool, std::size_t size, void** owner);
bool KxBlockFree(void* arenaOrPool, void* data);
std::size_t KxArenaFreeBytes(void* arenaOrPool);
void KxArenaCompact(void* arena);
bool KxPoolBlockAlloc(void* pool, std::size_t size, void** owner);
bool KxPoolBlockFree(void* pool, void* data);

// Pieces carry a 20-byte header before their data (length, used, arena index, the owner's
// address); every pool arena is a base-kind block of this many bytes.
inline constexpr std::size_t kKxPieceHeaderBytes = 20;
inline constexpr std::size_t kKxPoolArenaBytes = 87296;
inline constexpr std::size_t kKxPoolMaxArenas = 255;
inline constexpr std::size_t kKxBlockMaxSize = 65520;
