#pragma once
// The seed sources of the random generator: a hardware source, a software source and a
// last fallback of readings of the running system. Each fills a buffer (the generator asks
// for 1024 bytes) and says whether it worked; the generator decides the credit.
//
// The engine was written against the Windows cryptographic providers: a "hardware" search
// (the processor-vendor provider, type 22 PROV_INTEL_SEC, then any provider of types 22
// and 21 PROV_RNG, then software providers whose implementation answers "hardware") and a
// "software" search over the RSA/DSS/DH/SChannel providers. Here the hardware provider is
// the processor's own generator, RDSEED when the processor has it, else RDRAND (found
// through cpuid; a processor with neither leaves the hardware source empty), and the
// software provider is the kernel's generator through getrandom(2), which stands for every
// entry of the software search. Each found source still draws its 32 test bytes before it
// is kept, and the one line naming it keeps the provider-search format.

#include <cstdint>

#include "platform/sys/types.h"

// Finds both sources (once per generator start). Always true: a system without them
// leaves them empty and the generator falls back to the system readings.
bool PrngCspLoad();
// Forgets both sources.
void PrngCspRelease();

// False when the source is missing, `length` exceeds 0x7FFFFFFF, or the draw fails; the
// buffer is then left to the caller, which wipes it.
bool PrngSourceHardware(void* buffer, DWORD length);
bool PrngSourceCsp(void* buffer, DWORD length);
// Readings of the running system (clocks, ids, memory and usage counters), 180 bytes a
// round with every round added onto the last. Always true.
bool PrngSourceSystem(void* buffer, DWORD length);

// One entropy source: fills `length` bytes; false when the source cannot.
using PrngSourceRoutine = bool (*)(void* buffer, DWORD length);
// Whether the last PrngCspLoad kept a hardware or a software source.
bool PrngHasHardwareSource();
bool PrngHasSoftwareSource();
