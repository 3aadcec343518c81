#pragma once
// The installation secret and the persistent ids derived from it.
//
// Every installation keeps one random 64-byte secret for the user on this computer. A
// context text gives a stable id: HMAC-SHA-256 of the context under the secret, so the
// same context always gives the same id here, other contexts give unrelated ids, and the
// ids tell nothing about the secret. The secret (with the day it was made) is kept in the
// current user's registry as three shares of which any two restore it; a lost share is
// rewritten from the other two.
//
// The shares are made and joined by the key-exchange library, which this library must not
// link (it builds on this one). It hands its routines over with KxInstallSetServices when
// its modules start; until then every request that needs them fails.

#include <cstdint>

#include "platform/sys/types.h"

// Results (16-bit): 0 success, else one of these.
inline constexpr WORD kKxInstallOther = 610;
inline constexpr WORD kKxInstallRandomFailed = 611;  // random bytes or share split failed
inline constexpr WORD kKxInstallBadParameter = 613;
inline constexpr WORD kKxInstallNoMemory = 615;
inline constexpr WORD kKxInstallNotImplemented = 618;
inline constexpr WORD kKxInstallAtRest = 622;  // nothing left to do
inline constexpr WORD kKxInstallNoStore = 629;
inline constexpr WORD kKxInstallShareTooLong = 670;
inline constexpr WORD kKxInstallBadShares = 671;  // the shares found restore nothing valid
inline constexpr WORD kKxInstallInvalidHandle = 4408;
inline constexpr WORD kKxInstallAbandoned = 4411;
inline constexpr WORD kKxInstallNotFound = 4421;

// Room for one share in its binary form. Shares bound to the user's data protection carry
// a protected blob and are longer than plain ones (about 550 bytes), so the room is twice
// what plain shares need.
inline constexpr DWORD kKxInstallShareSlotBytes = 1024;
// Bytes read for each share: any share that fits its slot, the rest read as zeros.
inline constexpr DWORD kKxInstallShareReadBytes = kKxInstallShareSlotBytes - 1;
// The shared string: the 64-byte secret, the creation day, two zero bytes.
inline constexpr DWORD kKxInstallSecretBytes = 64;
inline constexpr DWORD kKxInstallSharedBytes = 68;
// Room the HMAC routines need for their work record (the key goes in its first 64 bytes,
// the 32-byte digest comes back there).
inline constexpr DWORD kKxInstallHmacContextBytes = 512;
// Room after the data that the HMAC's final step writes its padding into.
inline constexpr DWORD kKxInstallHmacSlack = 160;

// The routines of the key-exchange library the installation secret uses. The last two
// arguments of split and join are the two tags (the same pair for both) and a protection
// letter (0 none) that binds the shares to the user's data protection.
struct KxInstallServices {
  bool (*randomBytes)(void* buffer, DWORD length);
  // HMAC-SHA-256 with a 64-byte key in the first 64 bytes of `context`.
  bool (*hmacSetKey)(BYTE* context);
  void (*hmacFinal)(BYTE* context, BYTE* data, DWORD length);
  // Three terminated 16-bit texts one after the other in a block the caller frees with
  // OsHeapFree.
  bool (*split3)(const void* secret, DWORD length, DWORD maxLength, WCHAR** texts, WORD tag1,
                 WORD tag2, char letter);
  // `length`: in, the room of `result`; out, the restored length. Texts may carry trailing
  // '0' letters (zero bytes) after their content.
  bool (*join2)(void* result, DWORD* length, DWORD maxLength, const WCHAR* textA,
                const WCHAR* textB, WORD tag1, WORD tag2, char letter);
};

// Hands over the routines (null takes them back). The table must outlive their use.
void KxInstallSetServices(const KxInstallServices* services);

// One share's store: reads (operation 0) or writes (1) `length` bytes of share `index`
// (0..2) from or to `slot`. A read fills the bytes the value does not cover with zeros.
using KxInstallStoreRoutine = WORD (*)(BYTE* slot, DWORD length, DWORD index,
                                       DWORD operation);
// The registry store: value "CrmId" of three keys below HKEY_CURRENT_USER\SOFTWARE.
WORD KxInstallStore(BYTE* slot, DWORD length, DWORD index, DWORD operation);

// One step of the state machine: 0 call again, 622 at rest, anything else a failure. The
// first call sets the store to KxInstallStore.
WORD KxInstallIdStep();
// The 32-byte tag of a context text. A null result or a null or empty context gives 613;
// on every failure the result (when there is one) is 32 bytes of 0x5A.
WORD KxInstallTag(BYTE* result, const char* context);
// As KxInstallTag, without the 0x5A fill; `age` (may be null) receives the secret's age
// in days.
WORD KxInstallTagCore(BYTE* result, const char* context, WORD* age);

// Today's day number: whole days since 30 September 1973 (UTC), in 16 bits.
WORD KxInstallDayNumber();
