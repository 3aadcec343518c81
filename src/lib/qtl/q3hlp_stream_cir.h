#pragma once
// The transport's byte ring: bytes or length-prefixed records waiting between threads.
//
// One byte of the storage always stays free, so read == write means empty and never full.
// A position may equal the size after a copy that ends exactly at the end of the storage;
// the next copy treats it as position 0. The ring has no lock of its own: the owner of the
// ring holds its lock around every call, except for the record calls, which take the fixed
// semaphore slot 2 shared by all rings.

#include <cstdint>

inline constexpr std::uint32_t kSemStreamCir = 2;

// Results of Q3HlpStreamCirCmp.
inline constexpr std::uint8_t kStreamCirCmpEqual = 0;
inline constexpr std::uint8_t kStreamCirCmpGreater = 1;  // the caller's byte is greater
inline constexpr std::uint8_t kStreamCirCmpLess = 0xFF;  // also a null data pointer
inline constexpr std::uint8_t kStreamCirCmpShort = 0xFE;  // fewer bytes stored; ring emptied

struct Q3HlpStreamCir {
  std::uint32_t read;
  std::uint32_t write;
  std::uint32_t size;
  std::uint8_t* storage;
};

bool Q3HlpStreamCirAlloc(Q3HlpStreamCir* ring, std::uint32_t size);
void Q3HlpStreamCirDeAlloc(Q3HlpStreamCir* ring);

std::uint32_t Q3HlpStreamCirUsed(const Q3HlpStreamCir* ring);
std::uint32_t Q3HlpStreamCirFree(const Q3HlpStreamCir* ring);
bool Q3HlpStreamCirNotEmpty(const Q3HlpStreamCir* ring);

// All or nothing: a call that cannot move every byte changes nothing.
bool Q3HlpStreamCirWrite(Q3HlpStreamCir* ring, const void* data, std::uint32_t count);
bool Q3HlpStreamCirRead(Q3HlpStreamCir* ring, void* destination, std::uint32_t count);
bool Q3HlpStreamCirPeek(const Q3HlpStreamCir* ring, void* destination, std::uint32_t count);
bool Q3HlpStreamCirSkip(Q3HlpStreamCir* ring, std::uint32_t count);

// Consumes count bytes and compares data with them.
std::uint8_t Q3HlpStreamCirCmp(Q3HlpStreamCir* ring, const void* data, std::uint32_t count);

// Inserts data1 then data2 before the stored byte at storage index `position` (position ==
// write appends). Moves whichever side of the position is shorter; fails before moving
// anything.
bool Q3HlpStreamCirInsert(Q3HlpStreamCir* ring, std::uint32_t position, const void* data1,
                          std::uint32_t count1, const void* data2, std::uint32_t count2);

// Records: a 32-bit length in machine order, then the bytes.
bool Q3HlpStreamCirPutRecord(Q3HlpStreamCir* ring, const void* data, std::uint32_t count);
// Gives the record's length, at most `room` (the rest of a longer record is dropped), or 0
// when no record is there. A length that claims more bytes than are stored means the ring
// is corrupt: it is emptied and 0 is given.
std::uint32_t Q3HlpStreamCirGetRecord(Q3HlpStreamCir* ring, void* destination,
                                      std::uint32_t room);
