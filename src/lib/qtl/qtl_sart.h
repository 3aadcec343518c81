#pragma once
// The session address routing table (one per process): the stations and nets this node
// knows, the routing decisions for received and sent packets, station probing, and the
// small per-line address tables of datagram lines.
//
// Routing results are copies of records, so callers use them after the table's lock is
// released. The engine lock, when held, is always taken before the table's lock.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

struct Q0Cb;

inline constexpr std::size_t kQtlPhysAddrSize = 64;
// Result lists that the transport passes to routing hold this many records.
inline constexpr DWORD kQtlRouteResultCapacity = 20;

// Record flags.
inline constexpr BYTE kSartFlagMark = 0x02;
inline constexpr BYTE kSartFlagLocal = 0x04;      // also "SELF" in queue route records
inline constexpr BYTE kSartFlagPreferred = 0x08;
inline constexpr BYTE kSartFlagBroadcast = 0x10;  // to every peer of the block's line
inline constexpr BYTE kSartFlagResolve = 0x20;    // to the addressed station; driver resolves

// One table slot, and the shape of every routing result and queue route record. Every byte
// is a named field (no padding), so records compare whole with memcmp.
struct QtlSartEntry {
  BYTE net;           // 0 = empty slot
  BYTE sessionCount;
  BYTE node[6];
  BYTE flags;
  BYTE secFlags;
  BYTE lastHeard;     // tick >> 16 when last accepted
  BYTE reserved;
  LONG stamp;         // use counter at last use; -1 without slot. Queued: the packet length
  LONG result;        // result value; queued: the source-net word
  LONG physChain;     // next record of the same physical hash, -1 at the end
  Q0Cb* cb;
  BYTE phys[kQtlPhysAddrSize];
};
static_assert(sizeof(QtlSartEntry) == 96, "route records are compared and queued whole");
inline constexpr DWORD kQtlRouteRecordSize = sizeof(QtlSartEntry);

// ---- the table ----
// Routines that take or give a record pointer (SartFindAddr, SartFindPhys, SartIsOwnAddr,
// SartFreeRecord, SartDropStation, SartListLocalNets, SartListNets) expect the caller to
// hold the table lock (SartLock); the others take it themselves. The lock is not recursive.

bool SartInit(BYTE bits);
void SartTerm();
bool SartInitialized();
bool SartAddQ0Cb(Q0Cb* cb);
// The hash lookup: the matching record (true) or the slot to reuse (false, null when none).
// `hint` is a slot index or -1.
bool SartFindAddr(const QtlAddr& addr, const Q0Cb* filter, LONG hint, QtlSartEntry** found);
bool SartFindAddrRecord(const QtlAddr& addr, const Q0Cb* filter, QtlSartEntry* result);
// `phys` holds kQtlLineAddressSize bytes (the rest of the record's 64 count as zero).
QtlSartEntry* SartFindPhys(const Q0Cb* cb, const BYTE* phys);
QtlSartEntry* SartIsOwnAddr(const QtlAddr& addr);
void SartMoveQ0Cb(Q0Cb* cb, Q0Cb* newCb);
// For a line that goes away: its records (and its slaves') are freed, or re-pointed at
// `replacement` when one is given. Takes the table lock.
void QtlSartDropQ0Cb(Q0Cb* cb, Q0Cb* replacement);
bool SartUpdateStation(const QtlSartEntry* result, BYTE mask);
Q0Cb* SartDropStation(QtlSartEntry* record);
void SartFreeRecord(QtlSartEntry* record, int release);
DWORD SartFindNet(BYTE net, QtlSartEntry* results, DWORD capacity);
DWORD SartListLocalNets(QtlSartEntry* results, DWORD capacity);
DWORD SartListNets(QtlSartEntry* results, DWORD capacity);
void QtlShowPhysAddr(DWORD protocol, const char* message, const BYTE* phys);

// The table lock, for the routing layer and tests (a no-op pair when not initialised).
void SartLock();
void SartUnlock();
// The number of records (2^bits - 1 + probe length) and the probe length; 0 before init.
DWORD SartRecordCount();
DWORD SartProbeLength();
// The record in a slot (no lock), for tests and the upkeep passes; null out of range.
QtlSartEntry* SartRecordAt(DWORD index);
// Per-net index: -1 none, -2 several, else the slot.
LONG SartNetIndex(BYTE net);
// The use counter; tests may set it (qtl_testing.h) to reach the renumbering without
// 4 billion lookups.
DWORD SartUseCounter();

// ---- shared with the routing layer; the caller holds the table lock ----

// The keys and mixing tables are drawn on the first received packet; until then every
// address hashes to slot 0. Drawing re-places the records made before.
bool SartKeysDrawn();
void SartDrawKeys();
// The next use-counter value (renumbers every stamp when the counter runs out).
LONG SartNextStamp();
void SartSetNetIndex(BYTE net, LONG value);
// The record after the last one, for a source that must not enter the table.
QtlSartEntry* SartScratchRecord();
// The slot of a table record, -1 for anything else.
LONG SartIndexOf(const QtlSartEntry* record);
// Gives a record another block and/or physical address (`phys`: kQtlLineAddressSize bytes,
// null keeps the address) and keeps the physical-address chains right.
void SartRepoint(QtlSartEntry* record, Q0Cb* cb, const BYTE* phys);

// Station probing: one command block with its request buffer per probe block.
inline constexpr DWORD kSartProbeBufferSize = 128;
struct QtlSartProbe {
  QtlDcb dcb;  // first: the completion finds its probe block from the command block
  BYTE buffer[kSartProbeBufferSize];
  QtlSartEntry station;  // copy of the probed record
  LONG index;            // its slot
  LONG lastIndex;        // the slot this block probed last; the next walk starts after it
  BYTE inUse;
  BYTE kind;
  DWORD generation;      // raised whenever the block is given back
};
// As many as the probe length; null out of range or before init.
QtlSartProbe* SartProbeAt(DWORD index);

// ---- routing ----

// Packet kinds: kQtlKind* of qtl_q0.h. `physSource` (kQtlLineAddressSize bytes) and `source`
// may be null. Returns the number of results, 0 = drop.
DWORD SartRouteReceived(Q0Cb* cb, const BYTE* physSource, const QtlAddr* source,
                        const QtlAddr& dest, WORD kind, DWORD length, QtlSartEntry* results,
                        DWORD capacity);
DWORD SartRouteSend(const QtlAddr& dest, QtlSartEntry* results, DWORD capacity);
bool SartFindARemoteStation(const Q0Cb* cb, QtlAddr* addr);
// The remote station a line block (typically a slave of an accepting line) talks to: the
// 6-byte node of the first remote record routed over that very block, on its net. False
// while no packet of the station has been routed over the block yet.
inline constexpr DWORD kQtlStationSize = 6;
bool QtlFindRemoteStation(const Q0Cb* cb, BYTE* station);
void SartProbeStations();

// ---- a datagram line's address routing table ----

inline constexpr DWORD kArtEntryAreaSize = 512;
inline constexpr DWORD kArtMaxAddresses = 8;

struct QtlArtEntry {
  BYTE net = 0;
  BYTE node[6] = {};
  BYTE pinned = 0;
  WORD stamp = 0;
  WORD retry = 0;  // 10 when entered
  DWORD word = 0;
  // IPv4 address (4 bytes) and port (2 bytes, network order), then up to 7 further IPv4
  // addresses of the same station; a zero address ends the list.
  BYTE phys[6 + 4 * (kArtMaxAddresses - 1)] = {};
  BYTE* area = nullptr;  // this entry's 512-byte slot of the table's area, when it has one
  LONG link = -1;        // another entry this one is tied to (the driver's), -1 none
  void* lineData = nullptr;  // owned by the driver
};

struct QtlArt {
  DWORD sem = 0;  // the table's lock (a semaphore slot)
  WORD useCounter = 0;
  WORD count = 0;
  BYTE* area = nullptr;  // count * 512 bytes, or null
  QtlArtEntry* entries = nullptr;
};

// Looks an address up in the line's table (the line's lineData starts with QtlLineRecord);
// true only for a match. With `insert`, a miss takes a slot and `*entry` names it (null when
// every candidate was pinned).
bool Q3HlpARTFind(Q0Cb* cb, const QtlAddr& addr, QtlArtEntry** entry, bool matchNet,
                  bool insert);
