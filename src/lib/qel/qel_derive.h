#pragma once
// What the key exchange computes. A key family starts with a parameter exchange (OFFER or
// REOFFER and its reply) in which both sides send a public value of the chosen parameter
// family and obtain a shared secret. From the shared secret and a digest of the offers
// each side derives the family's exchange keys: a wrap key and an HMAC key per direction.
// Every key handle of the family is then confirmed by one KEYSIGN each way, which carries
// fresh key material for one record key state, wrapped under the exchange wrap key, bound
// to the handle's purpose record and to the digests of all earlier steps, and signed with
// the exchange HMAC.
//
// Everything here runs under the key-exchange lock ("inside", as in qel_handles.h) on
// records the caller keeps busy. Every step that fails leaves the handle's state as it was
// and answers an error number; work areas that held secrets are overwritten with 0x5A on
// every path.

#include <cstddef>
#include <cstdint>

#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/qel_handles.h"
#include "platform/sys/types.h"

struct QelPkDescriptor;
struct QelPkExchange;

// ---- algorithm choices ------------------------------------------------------------------

struct QelAlgChoice {
  const QelPkDescriptor* clientParam;  // the starting side's parameter family
  const QelPkDescriptor* serverParam;  // the answering side's twin
  const QelHashAlg* exchangeHash;      // every digest and HMAC of the family
  const QelCipherAlg* wrapCipher;      // encrypting descriptor; null: digest keystream
  BYTE suites[3];                      // record suites for stream levels 4, 8 and 12
  bool available;
};
// Indexed by the choice number; only 2 to 7 are available.
extern const QelAlgChoice QelAlgChoices[32];
// The entry for the low five bits of `choice`.
const QelAlgChoice& QelAlgChoiceOf(DWORD choice);
// The suite an available choice prescribes for stream level 4, 8 or 12; -1 otherwise.
int QelAlgChoiceSuite(DWORD choice, DWORD level);
// Digest length D of the choice's exchange hash (0 when unavailable).
DWORD QelAlgChoiceDigestBytes(DWORD choice);

// ---- purpose records --------------------------------------------------------------------

inline constexpr DWORD kQelPurposeBytes = 64;
inline constexpr DWORD kQelPurposeTagBytes = 8;
inline constexpr DWORD kQelPurposeNameBytes = 32;
// The three tags, the same in every engine (the RPC channel's ends in a blank).
extern const char kQelDispatchTag[kQelPurposeTagBytes + 1];
extern const char kQelSpecificTag[kQelPurposeTagBytes + 1];
extern const char kQelRpcChannelTag[kQelPurposeTagBytes + 1];

// Dispatch purpose: the dispatch tag over bytes 0..27, byte 28 zero, the type at 29 and
// the version (little-endian) at 30; the name (at most 32 bytes, zero-filled) from 32.
void QelPurposeDispatch(BYTE* out, BYTE dispatchType, WORD dispatchVersion, const char* name);
// Specific purpose: the specific tag four times, then the name.
void QelPurposeSpecific(BYTE* out, const char* name);
// The RPC channel's purpose: its tag eight times.
void QelPurposeRpcChannel(BYTE* out);
bool QelPurposeIsRpcChannel(const BYTE* purpose);
// Largest payload of the send and receive record keys a purpose gets.
WORD QelPurposeMaxLength(const BYTE* purpose);
inline constexpr WORD kQelRpcChannelMaxLength = 61440;

// out[0] = choice, out[1..D] = exchange hash of `data`, fitted to 64 bytes. An unavailable
// choice leaves out zero but for out[0]. `out` needs kQelKeySlack bytes behind its 64,
// which end as 0x5A; `data` needs the hash's padding room (kQelHashPadRoomMax) behind
// `length`, which is overwritten.
void QelPurposeDigest(BYTE* out, DWORD choice, BYTE* data, DWORD length);

// ---- the exchange block of a family root ------------------------------------------------

inline constexpr DWORD kQelXSendWrap = 0;
inline constexpr DWORD kQelXSendHmac = 1024;
inline constexpr DWORD kQelXReceiveWrap = 8192;
inline constexpr DWORD kQelXReceiveHmac = 9216;
inline constexpr DWORD kQelXExchange = 16384;
// The exchange context of a family root (null without an exchange block).
QelPkExchange* QelExchangeOf(QEL2CHandle* root);
// Releases the wrap ciphers' OpenSSL contexts and overwrites the derived keys (everything
// below the exchange context) with 0x5A; the root is no longer established. Inside. Must
// run before an exchange block of an established root is freed.
void QelReleaseExchangeKeys(QEL2CHandle* root);

// ---- offers -----------------------------------------------------------------------------

// Builds OFFER (client) or its reply (server) in the work block's outgoing area from the
// exchange context's own public value: 0 with the units (value units + 1) in *outUnits and
// in the work block; 618 without a parameter descriptor, 613 without a work block.
WORD QelBuildOffer(QEL2CHandle* handle, DWORD clientParam, DWORD* outUnits);
// Places the peer's public value of `message` (from offset 32) in the exchange context:
// 644 when the descriptor's value units exceed the message's byte 10. A server does this
// before it starts its exchange context (the start reads the client's seed from it).
WORD QelPlacePeerValue(const QelPkDescriptor* descriptor, QelPkExchange* exchange,
                       const BYTE* message);
// Places it and lets the parameter code compute the shared secret: 618 without a
// parameter descriptor, 644 as above, 557 when the computation cannot go on.
WORD QelTakePeerValue(QEL2CHandle* handle, const BYTE* message);
// The exchange digest from the two offers in the work block (the client's offer and the
// server's reply, with the rejection block in front); 660 when they are too long. The
// received offer is overwritten afterwards, and the client's own offer too (the server's
// reply still has to go out).
WORD QelExchangeDigest(QEL2CHandle* root);
// The exchange keys from the shared secret: 670, 561, 562. Marks the root established.
WORD QelDeriveExchangeKeys(QEL2CHandle* root);
// Digest, keys, and the prepared key-kill message (through the hook below); 617 when a
// kill became pending meanwhile.
WORD QelFinishOffer(QEL2CHandle* root);

// ---- KEYSIGN ----------------------------------------------------------------------------

inline constexpr DWORD kQelSignPurpose = 32;
inline constexpr DWORD kQelSignConfirm = 96;
inline constexpr DWORD kQelSignSignature = 160;
inline constexpr BYTE kQelSignFlagBase = 4;
inline constexpr DWORD kQelSignKeyUnits = 4;

// Builds the own KEYSIGN in the work block's outgoing area (units in *outUnits and the
// work block) and installs the handle's sending record key.
WORD QelBuildKeySign(QEL2CHandle* handle, DWORD* outUnits);
// Checks a received KEYSIGN's header (and, on a server, joins a new member to its family).
WORD QelCheckKeySign(QEL2CHandle* handle, const BYTE* message);
// Checks digests and signatures, unwraps the key material and installs the receiving
// record key. `message` is the received copy (in the work block's incoming area, with the
// prefix room in front and the spare room behind), which ends overwritten.
WORD QelValidateKeySign(QEL2CHandle* handle, BYTE* message, DWORD units);
// Makes a confirmed handle active (state 5), replacing its predecessor on its streams.
WORD QelActivateKey(QEL2CHandle* handle);

// ---- hooks (null: not called) -----------------------------------------------------------

// Prepares the handle's key-kill message (options, cause); set by the key kill.
using QelPrepareKillRoutine = WORD (*)(QEL2CHandle* handle, WORD options, WORD cause);
void QelSetPrepareKillRoutine(QelPrepareKillRoutine routine);
// The transport core's stream record-size reset, called on activation.
void QelSetActivationStreamReset(QelStreamResetRoutine routine);
