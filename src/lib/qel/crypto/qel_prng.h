#pragma once
// The engine's one source of random bytes: a process-wide generator (OpenSSL's) that is
// seeded from the entropy sources before anybody may draw from it, reseeded in the
// background for as long as it runs, and wiped when it stops.
//
// Entropy is accounted in units of 1/65536 byte (16.16 fixed point), capped at 1023 bytes.
// Draws never wait for entropy: the account only steers how soon the background thread
// reseeds.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Module start: true when already started or starting, or when the start-up thread took
// over (seeding continues on that thread; draws block until it ends). False after a
// failed step, with everything undone.
bool PrngInit();
// Module stop: returns when the start-up thread has ended and all state is wiped.
void PrngStop();
// Fills `length` bytes; false before start, after stop, after a failed start-up, or after
// ten failed chunks in a row. A length of 0 succeeds without touching anything.
bool PrngGetBytes(void* buffer, DWORD length);
// Lowers the account by bytes another component drew from the generator directly.
void PrngDebit(DWORD length);
// The account while running; 0xFFFFFFFF while not in service (before start, after a failed
// start-up, after stop). A call during seeding waits for it to end.
DWORD PrngGetCredit();
// One reseed: the hardware source first (then `source` with a 32nd of `credit`), else
// `source` with `credit`, else the system readings with a quarter of it.
bool PrngReseed(int source, DWORD credit);
// Feeds at least 1023 bytes into the generator and credits the account (0 = two bits per
// input byte). The buffer is only read: its owner wipes it (the reseeds wipe their seed
// buffer before and after every use).
bool PrngSeed(const void* buffer, DWORD length, DWORD credit);
// Fills with 0x5A: the wipe every holder of secret or random bytes uses.
void QelWipe(void* buffer, std::size_t length);

// The sources PrngReseed accepts (the hardware source is always tried first).
enum : int {
  kPrngSourceHardware = 0,
  kPrngSourceSoftware = 1,
  kPrngSourceSystem = 2,
};

// The routine the background thread calls at the head of every round (the parameter
// pool's refresh); null removes it.
using PrngReseedHook = void (*)();
void PrngSetReseedHook(PrngReseedHook hook);

// Start and stop progress (0 stopped, 10 running); for diagnostics and tests.
DWORD PrngStep();

// Registers the start and stop pairs of the per-thread math frames, the job scheduler and
// the generator in the engine's module table.
void QelCryptoRegisterModules();
