// Algorithm choices, purpose records, the exchange digest and keys, and the KEYSIGN steps.

#include "lib/qel/qel_derive.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "lib/base/InteropConstants.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_wrap.h"

namespace {

// Returned to a client whose KEYSIGN names a predecessor that another handle has already replaced.
constexpr WORD kErrPredecessorTaken = 628;
// Offset in the root's digests of the 64 bytes behind the first three digest slots;
// QelExchangeDigest clears them.
constexpr DWORD kZeroBlock = 192;
// 53 units are 1696 bytes of shared secret.
constexpr DWORD kMaxSecretUnits = 53;
constexpr DWORD kMaxDerivedBytes = 1984;
// The work buffer is split in two: the first 2048 bytes take the derived keys, and the remaining
// 2048 are scratch space for the strand hash.
constexpr DWORD kDeriveWorkBytes = 4096;
constexpr DWORD kDerivedOutputBytes = 2048;
// Limit on a value alone, without its header unit; 31 units give a transcript of (31 + 1) * 64 =
// 2048 bytes.
constexpr DWORD kOldPeerMaxUnits = 31;
// Prefix, the largest message and the hash's padding room.
constexpr DWORD kMessageAreaBytes = kQelMaxMessageUnits * kQelUnitBytes;
constexpr DWORD kAroundMessageBytes = kQelWorkPrefixBytes + kMessageAreaBytes;

// Both hooks may stay null, and each caller tests for that before the call.
QelPrepareKillRoutine g_prepareKill = nullptr;
QelStreamResetRoutine g_streamReset = nullptr;

DWORD RoundUp32(DWORD n) { return (n + 31) / 32 * 32; }
// Digest sizes in whole 32-byte units: 20 bytes take 1 unit, 64 take 2, and 0 takes none, which is
// how a missing predecessor signature gets no room.
DWORD UnitsFor(DWORD bytes) { return (bytes + 31) / 32; }

// Copied bytewise because the work block is a byte array and the offset carries no promise of
// alignment.
DWORD LoadCount(const BYTE* work, DWORD offset) {
  DWORD v = 0;
  std::memcpy(&v, work + offset, sizeof v);
  return v;
}
void StoreCount(BYTE* work, DWORD offset, DWORD v) { std::memcpy(work + offset, &v, sizeof v); }

BYTE* OutArea(QEL2CHandle* h) { return h->workBlock + kQelWorkOut; }
BYTE* InArea(QEL2CHandle* h) { return h->workBlock + kQelWorkIn; }

// Which of the two confirmation digests belongs to this side and which to the peer.
DWORD OwnConfirm(const QEL2CHandle* h) {
  return h->client ? kQelDigestClientConfirm : kQelDigestServerConfirm;
}
DWORD PeerConfirm(const QEL2CHandle* h) {
  return h->client ? kQelDigestServerConfirm : kQelDigestClientConfirm;
}

bool OldPeer(const QEL2CHandle* root) { return QelIsOldPeer(root->remoteVersion[1]); }

// Flag bit 0 of the family's offer: the client's request flags, the flags a server saw.
bool OfferFlag(const QEL2CHandle* root) {
  return root->client ? (root->requestFlags & 1) != 0 : (root->remoteFlags & 1) != 0;
}

// The first `n` bytes of the HMAC of a 64-byte digest under a prepared context. The value
// lands in the context's key area, which is wiped after it is read.
void Hmac64(const QelHashAlg* h, BYTE* context, const BYTE* digest, BYTE* out, DWORD n) {
  // The room behind the 64 bytes is for the padding that the hash appends to its input in place.
  BYTE data[64 + kQelHashPadRoomMax];
  std::memcpy(data, digest, 64);
  h->hmacFinal(h, context, data, 64);
  std::memcpy(out, context, n);
  QelWipe(context, 64);
  QelWipe(data, sizeof data);
}

// Compares in a time that does not depend on where the bytes differ, so a wrong signature gives no
// hint of how much of it matched.
bool SameBytes(const BYTE* a, const BYTE* b, DWORD n) { return CRYPTO_memcmp(a, b, n) == 0; }

// Prepares one direction of the handle's record keys and installs the material.
WORD InstallRecordKey(QEL2CHandle* h, bool sending, BYTE* material, BYTE suite, WORD failure) {
  QelRecordKey* state = sending ? &h->keyPair->send : &h->keyPair->receive;
  // A direction is keyed once per handle. A second KEYSIGN for the same direction fails here and
  // leaves the installed key as it was.
  if (state->keyed) return failure;
  state->error = 0;
  state->recordUnits = 0;
  state->maxLength = QelPurposeMaxLength(h->purpose);
  const bool ok = sending ? QelRecordKeyInstall(state, material, suite)
                          : QelRecordKeyInstallReceive(state, material, suite);
  if (!ok) {
    // The code is picked up before the state is freed. A sender reports it, or the caller's
    // failure code when it is 0; a receiver reports the caller's code in every case, so the detail
    // stays local.
    const WORD code = state->error ? state->error : state->lastCode;
    QelRecordKeyFree(state);
    state->error = 0;
    return sending ? (code ? code : failure) : failure;
  }
  state->keyHandle = h->handle;
  return 0;
}

// Transcript prefix in front of a KEYSIGN: the exchange digest, then zero without a
// predecessor, the exchange digest again for an old peer, else the given confirmation.
void LayPrefix(BYTE* message, const QEL2CHandle* h, const QEL2CHandle* root,
               const BYTE* confirmation) {
  // The prefix is written in front of the message pointer, so the message must lie in a work area
  // that keeps kQelWorkPrefixBytes free before it.
  BYTE* prefix = message - kQelWorkPrefixBytes;
  std::memcpy(prefix, root->digests + kQelDigestExchange, 64);
  if (!h->predecessor) {
    std::memset(prefix + 64, 0, 64);
  } else if (OldPeer(root)) {
    std::memcpy(prefix + 64, root->digests + kQelDigestExchange, 64);
  } else {
    std::memcpy(prefix + 64, confirmation, 64);
  }
}

void ActivationDigest(QEL2CHandle* root) {
  // Both ends hold the same exchange and confirmation digests once the root's KEYSIGN
  // round is done, so both arrive at the same binding.
  BYTE data[192 + kQelHashPadRoomMax];
  // Hashing works on a copy, since the padding needs room behind the 192 bytes and must not run
  // into the digests that follow them in the root.
  BYTE out[64 + kQelKeySlack];
  std::memcpy(data, root->digests, 192);
  QelPurposeDigest(out, root->algorithmChoice, data, 192);
  std::memcpy(root->digests + kQelDigestSessionBinding, out, 64);
  QelWipe(data, sizeof data);
  QelWipe(out, sizeof out);
}

}  // namespace

// ---- algorithm choices ------------------------------------------------------------------

const QelAlgChoice QelAlgChoices[32] = {
    {},
    {},
    {&QelPkNoneClient, &QelPkNoneServer, &QelHashSha1, nullptr, {1, 1, 1}, true},
    {&QelPk1024Client, &QelPk1024Server, &QelHashSha256, nullptr, {2, 2, 3}, true},
    {&QelPk1024Client, &QelPk1024Server, &QelHashSha256, &QelCipherAlgs[0], {1, 1, 7}, true},
    {&QelPk1024Client, &QelPk1024Server, &QelHashSha256, &QelCipherAlgs[0], {2, 2, 7}, true},
    {&QelPk1024Client, &QelPk1024Server, &QelHashSha256, &QelCipherAlgs[0], {6, 6, 7}, true},
    {&QelPk2048Client, &QelPk2048Server, &QelHashSha512, &QelCipherAlgs[0], {7, 7, 7}, true},
};

// The mask keeps the index inside the table but folds larger numbers onto real entries: 38 lands
// on entry 6. A caller that can see values above 31 has to test the range itself, as
// QelPurposeDigest does.
const QelAlgChoice& QelAlgChoiceOf(DWORD choice) { return QelAlgChoices[choice & 31]; }

// Maps a protection level to the record suite of the choice. For choice 6, levels 4 and 8 give
// suite 6 and level 12 gives suite 7; for choice 4, levels 4 and 8 give suite 1. Other levels,
// unavailable choices and unavailable suites give -1, which callers must test before indexing
// QelSuite.
int QelAlgChoiceSuite(DWORD choice, DWORD level) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available) return -1;
  BYTE suite = 0;
  switch (level) {
    case 4: suite = entry.suites[0]; break;
    case 8: suite = entry.suites[1]; break;
    case 12: suite = entry.suites[2]; break;
    default: return -1;
  }
  return QelSuite[suite & 15].available ? suite : -1;
}

// 20 for choice 2, 32 for choices 3 to 6 and 64 for choice 7. The 0 for an unavailable choice
// turns the unit checks that use it into no demand at all, so callers need another test for
// availability.
DWORD QelAlgChoiceDigestBytes(DWORD choice) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  return entry.available ? entry.exchangeHash->pub.digestBytes : 0;
}

// ---- purpose records --------------------------------------------------------------------

// The tags are shared with every peer: their values live in the interop constants.
static_assert(kQelPurposeTagBytes == pgr::interop::kPurposeTagBytes);
// An array cannot be initialised from another array, so the eight characters are listed singly
// with a closing 0. A change of the tag length needs this list changed too.
#define PGR_COPY_TAG(t) {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], 0}
const char kQelDispatchTag[kQelPurposeTagBytes + 1] = PGR_COPY_TAG(pgr::interop::kDispatchPurposeTag);
const char kQelSpecificTag[kQelPurposeTagBytes + 1] = PGR_COPY_TAG(pgr::interop::kSpecificPurposeTag);
const char kQelRpcChannelTag[kQelPurposeTagBytes + 1] = PGR_COPY_TAG(pgr::interop::kRpcChannelPurposeTag);
#undef PGR_COPY_TAG

namespace {
// The name field starts at byte 32 and is padded with zeros. A null name leaves it all zero, and a
// name that fills or exceeds the field is cut without a terminator.
void PutName(BYTE* out, const char* name) {
  std::memset(out + 32, 0, kQelPurposeNameBytes);
  if (name) std::memcpy(out + 32, name, strnlen(name, kQelPurposeNameBytes));
}
// The tag may end in the middle: 28 bytes hold three whole tags and the first four characters of a
// fourth.
void Repeat(BYTE* out, const char* tag, DWORD bytes) {
  for (DWORD i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(tag[i % kQelPurposeTagBytes]);
}
}  // namespace

// Layout: tag in bytes 0 to 27, a zero, the type in byte 29, the version in bytes 30 and 31 with
// the low byte first, then the name. The record is compared and digested as raw bytes, so both
// ends must build it identically.
void QelPurposeDispatch(BYTE* out, BYTE dispatchType, WORD dispatchVersion, const char* name) {
  Repeat(out, kQelDispatchTag, 28);
  out[28] = 0;
  out[29] = dispatchType;
  KxStoreLe16(out + 30, dispatchVersion);
  PutName(out, name);
}

// Four whole tags fill the first 32 bytes, so type and version have no place here and only the
// name tells two such records apart.
void QelPurposeSpecific(BYTE* out, const char* name) {
  Repeat(out, kQelSpecificTag, 32);
  PutName(out, name);
}

void QelPurposeRpcChannel(BYTE* out) { Repeat(out, kQelRpcChannelTag, kQelPurposeBytes); }

// The whole record has to match, name field included, since the channel's record is nothing but
// repeated tags. A null purpose counts as no match, so QelPurposeMaxLength gives it the stream
// limit.
bool QelPurposeIsRpcChannel(const BYTE* purpose) {
  BYTE expected[kQelPurposeBytes];
  QelPurposeRpcChannel(expected);
  return purpose && std::memcmp(purpose, expected, sizeof expected) == 0;
}

WORD QelPurposeMaxLength(const BYTE* purpose) {
  return QelPurposeIsRpcChannel(purpose) ? kQelRpcChannelMaxLength : kQelRecordStreamMaxLength;
}

// Puts the choice number in byte 0 and the hash from byte 1 on, so equal data under different
// choices gives different digests. `out` needs 64 + kQelKeySlack bytes: choice 7 yields 1 + 64 =
// 65 bytes, of which callers keep the first 64. `data` needs the hash's padding room behind
// `length`.
void QelPurposeDigest(BYTE* out, DWORD choice, BYTE* data, DWORD length) {
  std::memset(out, 0, 64);
  out[0] = static_cast<BYTE>(choice);
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  // Without a usable hash the result is the choice byte followed by 63 zeros. The range test
  // matters because the table lookup has already folded the number to 0 to 31.
  if (!entry.available || choice >= 32) {
    std::memset(out + 64, 0x5A, kQelKeySlack);
    return;
  }
  const QelHashAlg* h = entry.exchangeHash;
  h->hashPadded(h, out + 1, data, length);
  QelFitKeyMaterial(h, out, h->pub.digestBytes + 1, 64);
}

// ---- exchange block ---------------------------------------------------------------------

QelPkExchange* QelExchangeOf(QEL2CHandle* root) {
  if (!root || !root->exchangeBlock) return nullptr;
  // The public-key state lies at the end of the block, behind the wrap and HMAC keys, which lets
  // those be wiped without touching it.
  return reinterpret_cast<QelPkExchange*>(root->exchangeBlock + kQelXExchange);
}

// Frees both wrap keys before wiping, because the wipe would destroy the state that the release
// works on. It stops at the public-key state. Clearing `established` makes later KEYSIGN steps
// under this root fail instead of using zeroed keys. A null root or missing block is a no-op.
void QelReleaseExchangeKeys(QEL2CHandle* root) {
  if (!root || !root->exchangeBlock) return;
  BYTE* block = root->exchangeBlock;
  QelWrapRelease(block + kQelXSendWrap, root->algorithmChoice, false);
  QelWrapRelease(block + kQelXReceiveWrap, root->algorithmChoice, true);
  QelWipe(block, kQelXExchange);
  root->established = 0;
}

// ---- offers -----------------------------------------------------------------------------

WORD QelBuildOffer(QEL2CHandle* h, DWORD clientParam, DWORD* outUnits) {
  if (!h || !h->workBlock) return kQelErrArgument;
  QelPkExchange* ex = QelExchangeOf(h);
  if (!ex || !ex->descriptor) return kQelErrNotEnabled;
  // Of the descriptor's areas, 0 receives the peer's value, 1 holds our own and 2 the shared
  // secret.
  const QelPkArea own = ex->descriptor->areas[1];
  // The extra unit is the header in front of the value.
  if (own.size + 1 > kQelMaxOfferUnits) return kQelErrTooLong;
  BYTE* m = OutArea(h);
  // Only the header needs clearing, as the value copied below covers the rest of the units that
  // are sent.
  std::memset(m, 0, kQelMsgBody);
  KxStoreLe16(m + kQelMsgFormat, kQelFormatWord);
  KxStoreLe32(m + kQelMsgServerHandle, h->client ? h->remoteHandle : h->handle);
  m[kQelMsgChoice] = h->algorithmChoice;
  m[kQelMsgFlags] = h->client ? BYTE(h->requestFlags & 1) : kQelFlagServer;
  m[kQelMsgValueUnits] = static_cast<BYTE>(own.size);
  KxStoreLe32(m + kQelMsgClientHandle, h->client ? h->handle : h->remoteHandle);
  KxStoreLe32(m + kQelMsgParam, h->client ? clientParam : 0);
  KxStoreLe32(m + kQelMsgVersionA, kQelOwnVersionA);
  KxStoreLe32(m + kQelMsgVersionB, kQelOwnVersionB);
  std::memcpy(m + kQelMsgBody, QelPkUnit(ex, own.place), own.size * kQelUnitBytes);
  const DWORD units = own.size + 1;
  // QelExchangeDigest reads this count later to know how much of the message to hash, so it must
  // match what is sent.
  StoreCount(h->workBlock, kQelWorkOutUnits, units);
  if (outUnits) *outUnits = units;
  return 0;
}

// Copies the peer's value into the exchange without computing anything. A message announcing more
// units than the descriptor needs is taken and the surplus ignored; fewer units fail. No message
// length is passed in, so the caller must have made sure that the announced units are present.
WORD QelPlacePeerValue(const QelPkDescriptor* d, QelPkExchange* ex, const BYTE* message) {
  if (!d || !ex) return kQelErrNotEnabled;
  if (!message) return kQelErrArgument;
  const QelPkArea peer = d->areas[0];
  if (peer.size > message[kQelMsgValueUnits]) return kQelErrShort;
  std::memcpy(QelPkUnit(ex, peer.place), message + kQelMsgBody, peer.size * kQelUnitBytes);
  return 0;
}

WORD QelTakePeerValue(QEL2CHandle* h, const BYTE* message) {
  QelPkExchange* ex = QelExchangeOf(h);
  if (!ex || !ex->descriptor) return kQelErrNotEnabled;
  const WORD placed = QelPlacePeerValue(ex->descriptor, ex, message);
  if (placed) return placed;
  // The round can run only after the value is in place. Its failure is reported as a bad peer
  // value.
  if (!QelPkAdvanceRound(ex->descriptor, ex, 0)) return kQelErrPeerValue;
  return 0;
}

// Binds the rejection block, the client's offer and the server's reply into one digest that both
// ends can compute alike. It must run while both messages are still in the work block, and it
// wipes what it no longer needs, so it cannot be repeated for the same exchange.
WORD QelExchangeDigest(QEL2CHandle* root) {
  if (!root || !root->workBlock) return kQelErrArgument;
  BYTE* work = root->workBlock;
  BYTE* out = OutArea(root);
  BYTE* in = InArea(root);
  // The order follows the roles and not the direction, so the client's message comes first on both
  // ends.
  const BYTE* offer = root->client ? out : in;
  const BYTE* reply = root->client ? in : out;
  DWORD offerUnits = LoadCount(work, root->client ? kQelWorkOutUnits : kQelWorkInUnits);
  DWORD replyUnits = LoadCount(work, root->client ? kQelWorkInUnits : kQelWorkOutUnits);
  const bool old = OldPeer(root);
  DWORD skip = 0;
  // For an old peer only the values are hashed. The unit counts then come from the header byte
  // instead of the stored message size, and the header is skipped.
  if (old) {
    offerUnits = offer[kQelMsgValueUnits];
    replyUnits = reply[kQelMsgValueUnits];
    skip = kQelMsgBody;
  }
  // The shorter message is padded with zeros to the length of the longer. With 5 and 4 units, n is
  // 5 and the transcript is (5 + 1) * 64 = 384 bytes: 64 for the first block and 160 for each
  // message. The limit must be tested before the copies, as it keeps them inside the transcript
  // buffer.
  const DWORD n = std::max(offerUnits, replyUnits);
  if (n > (old ? kOldPeerMaxUnits : kQelMaxMessageUnits)) return kQelErrTooBig;

  const DWORD length = (n + 1) * 64;
  static_assert((kQelMaxMessageUnits + 1) * 64 + kQelHashPadRoomMax <= 4608);
  BYTE transcript[4608];
  std::memset(transcript, 0, length);
  std::memcpy(transcript, work + kQelWorkRejection, kQelRejectionBlockBytes);
  std::memcpy(transcript + 64, offer + skip, offerUnits * kQelUnitBytes);
  std::memcpy(transcript + 64 + n * kQelUnitBytes, reply + skip, replyUnits * kQelUnitBytes);
  BYTE digest[64 + kQelKeySlack];
  QelPurposeDigest(digest, root->algorithmChoice, transcript, length);
  std::memcpy(root->digests + kQelDigestExchange, digest, 64);
  // Both confirmation slots start out as the exchange digest; the KEYSIGN steps on the root
  // replace them with real confirmations.
  std::memcpy(root->digests + kQelDigestClientConfirm, digest, 64);
  std::memcpy(root->digests + kQelDigestServerConfirm, digest, 64);
  std::memset(root->digests + kZeroBlock, 0, 64);
  // The wipe reaches past the transcript because hashing wrote its padding there.
  QelWipe(transcript, length + kQelHashPadRoomMax);
  QelWipe(digest, sizeof digest);
  // The reply a server built still has to go out; everything else is spent.
  QelWipe(in, kMessageAreaBytes);
  if (root->client) QelWipe(out, kMessageAreaBytes);
  return 0;
}

// Turns the shared secret into a wrap key and an HMAC key for each direction. It consumes the
// secret, so it works once per exchange. Either all four keys are ready and `established` is set,
// or all are released and it stays 0.
WORD QelDeriveExchangeKeys(QEL2CHandle* root) {
  if (!root || !root->exchangeBlock) return kQelErrArgument;
  const BYTE choice = root->algorithmChoice;
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  QelPkExchange* ex = QelExchangeOf(root);
  if (!entry.available || !ex->descriptor) return kQelErrNotEnabled;
  const QelHashAlg* h = entry.exchangeHash;
  const DWORD d = h->pub.digestBytes;
  const DWORD dLen = RoundUp32(d);
  // The total covers two wrap keys and two HMAC keys. Choice 6 needs 2 * (32 + 32) = 128 bytes,
  // choice 7 needs 2 * (32 + 64) = 192. Choice 2 has no wrap cipher and a 20-byte digest, and both
  // lengths round up to 32, again 128 in all.
  const DWORD cLen = entry.wrapCipher ? 32 : dLen;
  const DWORD total = 2 * (cLen + dLen);
  const QelPkArea secretArea = ex->descriptor->areas[2];
  if (total > kMaxDerivedBytes || secretArea.size > kMaxSecretUnits) return kQelErrTooLong;
  BYTE* secret = QelPkUnit(ex, secretArea.place);
  const DWORD secretBytes = secretArea.size * kQelUnitBytes;
  // The scratch demand depends on the hash and the secret's size, so it is checked against the
  // second half of the buffer before anything is written.
  if (QelStrandWorkBytes(h, total, secretBytes, kQelStrandRoundUp) >
      kDeriveWorkBytes - kDerivedOutputBytes) {
    return kQelErrTooLong;
  }

  BYTE space[kDeriveWorkBytes];
  BYTE* derived = space;
  QelStrandHash(h, nullptr, space + kDerivedOutputBytes, derived, total, secret, secretBytes,
                kQelStrandRoundUp);
  // The shared secret has served its only purpose.
  QelWipe(secret, secretBytes);
  // With choice 7 the keys lie at 0, 32, 64 and 128: both wrap keys first, then both HMAC keys.
  BYTE* wrap1 = derived;
  BYTE* wrap2 = derived + cLen;
  BYTE* hmac1 = derived + 2 * cLen;
  BYTE* hmac2 = hmac1 + dLen;
  // The client sends with the first key of each kind, the server with the second.
  BYTE* sendWrap = root->client ? wrap1 : wrap2;
  BYTE* receiveWrap = root->client ? wrap2 : wrap1;
  BYTE* sendHmac = root->client ? hmac1 : hmac2;
  BYTE* receiveHmac = root->client ? hmac2 : hmac1;

  BYTE* block = root->exchangeBlock;
  // Whatever an earlier derivation left is released first, since setting a new key over it would
  // lose the old state.
  QelWrapRelease(block + kQelXSendWrap, choice, false);
  QelWrapRelease(block + kQelXReceiveWrap, choice, true);
  WORD result = 0;
  if (!QelWrapSetKey(block + kQelXSendWrap, sendWrap, choice) ||
      !QelUnwrapSetKey(block + kQelXReceiveWrap, receiveWrap, choice)) {
    result = kQelErrCipherKey;
  } else {
    // Each HMAC key is hashed into its context first, and hmacSetKey then prepares the context in
    // place from that.
    h->hash(h, block + kQelXSendHmac, sendHmac, dLen);
    h->hash(h, block + kQelXReceiveHmac, receiveHmac, dLen);
    if (!h->hmacSetKey(h, block + kQelXSendHmac) || !h->hmacSetKey(h, block + kQelXReceiveHmac))
      result = kQelErrHmacKey;
  }
  // Reached on success and failure alike, so no derived key stays on the stack.
  QelWipe(space, sizeof space);
  if (result) {
    QelReleaseExchangeKeys(root);
    return result;
  }
  root->established = 1;
  return 0;
}

// Runs the steps that follow once both offers are known. The digest comes first, and keys are
// derived only if it succeeded.
WORD QelFinishOffer(QEL2CHandle* root) {
  if (!root) return kQelErrArgument;
  if (root->killLater) return kQelErrKillPending;
  WORD e = QelExchangeDigest(root);
  if (!e) e = QelDeriveExchangeKeys(root);
  if (!e && g_prepareKill) e = g_prepareKill(root, 3, 0);
  // Tested again because the handle may have been marked for killing while the steps above ran,
  // the hook included.
  if (!e && root->killLater) e = kQelErrKillPending;
  return e;
}

// ---- KEYSIGN ----------------------------------------------------------------------------

WORD QelBuildKeySign(QEL2CHandle* h, DWORD* outUnits) {
  if (!h || !h->workBlock || !h->keyPair) return kQelErrArgument;
  const WORD chain = QelCheckChain(h);
  if (chain) return chain;
  QEL2CHandle* root = h->familyRoot;
  const BYTE choice = root->algorithmChoice;
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available) return kQelErrSignFields;
  const QelHashAlg* hash = entry.exchangeHash;
  const DWORD d = hash->pub.digestBytes;
  const DWORD dU = UnitsFor(d);
  QEL2CHandle* olderRoot = nullptr;
  DWORD pD = 0;
  // Only a root that replaces an older key carries a second signature, made with the older
  // family's HMAC key. It ties the new exchange to the peer of the old one, so the older root must
  // still hold its keys.
  if (h == root && h->predecessor) {
    olderRoot = h->predecessor->familyRoot;
    if (!olderRoot || !olderRoot->established || !olderRoot->exchangeBlock)
      return kQelErrRootMissing;
    pD = QelAlgChoiceDigestBytes(olderRoot->algorithmChoice);
  }
  const DWORD pU = UnitsFor(pD);
  const int suite = QelAlgChoiceSuite(choice, h->sendLevel);
  if (suite < 0) return kQelErrSignFields;
  const DWORD k = QelSuite[suite].keyUnits;
  // Five fixed units, then the signature, the wrapped key and the optional predecessor signature,
  // in that order.
  const DWORD total = 5 + dU + k + pU;
  if (total > kQelMaxKeySignUnits) return kQelErrTooLong;

  BYTE* m = OutArea(h);
  // Clearing everything from the prefix on makes the confirmation and signature fields zero while
  // the digest is taken; QelValidateKeySign zeroes the same fields before it recomputes the
  // digest.
  std::memset(m - kQelWorkPrefixBytes, 0, kAroundMessageBytes);
  KxStoreLe16(m + kQelMsgFormat, kQelFormatWord);
  KxStoreLe32(m + kQelMsgServerHandle, h->client ? h->remoteHandle : h->handle);
  // The client states both directions, its sending level in the high four bits; the server states
  // only its sending level. Levels 4 and 12 on the client give 0x4C, and the server answers with
  // 0xC0.
  m[kQelMsgChoice] = h->client ? BYTE(h->sendLevel << 4 | (h->receiveLevel & 15))
                               : BYTE(h->sendLevel << 4);
  m[kQelMsgFlags] = BYTE(kQelSignFlagBase | (OfferFlag(root) ? 2 : 0));
  m[kQelMsgValueUnits] = static_cast<BYTE>(k);
  m[kQelMsgDigestUnits] = static_cast<BYTE>(dU);
  m[kQelMsgPredUnits] = static_cast<BYTE>(pU);
  KxStoreLe32(m + kQelMsgClientHandle, h->client ? h->handle : h->remoteHandle);
  if (h->client) {
    // A handle that joins a family names the server's root handle here, which JoinFamily looks up.
    // The next field names the server's handle of the predecessor.
    if (root != h) KxStoreLe32(m + kQelMsgParam, root->remoteHandle);
    if (h->predecessor) KxStoreLe32(m + kQelMsgVersionA, h->predecessor->remoteHandle);
  }
  std::memcpy(m + kQelSignPurpose, h->purpose, kQelPurposeBytes);

  BYTE* key = m + kQelSignSignature + dU * kQelUnitBytes;
  if (!PrngGetBytes(key, k * kQelUnitBytes)) {
    QelWipe(key, k * kQelUnitBytes);
    return kQelErrNoRandom;
  }
  // The record key has to be installed before the wrap below, which replaces the plain key in the
  // message.
  const WORD installed = InstallRecordKey(h, true, key, static_cast<BYTE>(suite), kQelErrArgument);
  if (installed) {
    QelWipe(key, k * kQelUnitBytes);
    return installed;
  }
  // Our own handle is the wrap's seed; the receiver takes the same number from the header.
  if (!QelWrapUnits(root->exchangeBlock + kQelXSendWrap, key, k, h->handle, choice)) {
    QelWipe(key, k * kQelUnitBytes);
    QelRecordKeyFree(&h->keyPair->send);
    return kQelErrNotEnabled;
  }

  LayPrefix(m, h, root, root->digests + OwnConfirm(h));
  BYTE confirmation[64 + kQelKeySlack];
  // Taken after wrapping, so the digest covers the wrapped key and the receiver can check it
  // before unwrapping anything.
  QelPurposeDigest(confirmation, choice, m - kQelWorkPrefixBytes, (total + 6) * kQelUnitBytes);
  std::memcpy(h->digests + OwnConfirm(h), confirmation, 64);
  std::memcpy(m + kQelSignConfirm, confirmation, 64);
  // The signature covers the 64-byte confirmation, and through it the whole message and its
  // prefix.
  Hmac64(hash, root->exchangeBlock + kQelXSendHmac, confirmation, m + kQelSignSignature, d);
  if (olderRoot) {
    const QelHashAlg* older = QelAlgChoiceOf(olderRoot->algorithmChoice).exchangeHash;
    Hmac64(older, olderRoot->exchangeBlock + kQelXSendHmac, confirmation,
           m + kQelSignSignature + (dU + k) * kQelUnitBytes, pD);
  }
  QelWipe(confirmation, sizeof confirmation);
  // The hash padding behind the digested area is not part of the message.
  std::memset(m + total * kQelUnitBytes, 0, kMessageAreaBytes - total * kQelUnitBytes);
  StoreCount(h->workBlock, kQelWorkOutUnits, total);
  if (outUnits) *outUnits = total;
  return 0;
}

namespace {

// The server's half of the header check for a handle that joins an existing family.
WORD JoinFamily(QEL2CHandle* h, const BYTE* m) {
  h->remoteHandle = KxLoadLe32(m + kQelMsgClientHandle);
  // The client's parameter field names the root by this side's handle number. It has to be a real
  // root with its exchange keys in place.
  QEL2CHandle* root = QEL2CFindHandle(KxLoadLe32(m + kQelMsgParam));
  if (!root || root->familyRoot != root || !root->established) return kQelErrHandle;
  if (root->predecessor && root->predecessor->successor != root &&
      !(root->client && root->state == kQelHandleConfirming)) {
    return kQelHandleNotOpen;
  }
  QEL2CHandle* end = QelChainEnd(root);
  if (!end) return kQelErrRootMissing;
  // The newest key of the chain must still belong to this family; once a newer root has taken
  // over, no handle may join the old one.
  if (end->familyRoot != root) return kQelErrNotEstablished;
  h->familyRoot = root;
  ++root->users;
  h->algorithmChoice = root->algorithmChoice;
  const DWORD older = KxLoadLe32(m + kQelMsgVersionA);
  if (older) {
    QEL2CHandle* p = QEL2CFindHandle(older);
    if (!p) return kQelErrHandle;
    if (p->successor) return kErrPredecessorTaken;
    if (QelChainEnd(p->familyRoot) != end) return kQelErrMismatch;
    // Several handles may wait to replace the same predecessor. The first one activated wins, and
    // QelActivateKey kills the others on this list.
    h->predecessor = p;
    h->siblingLink = p->successorsWaiting;
    p->successorsWaiting = h;
  } else {
    // Without a predecessor the handle becomes an additional member at the chain's end, which is
    // accepted only when the family's offer had flag bit 0 set.
    h->siblingLink = end->members;
    end->members = h;
    if (!OfferFlag(root)) return kQelErrMismatch;
  }
  return 0;
}

}  // namespace

// Checks the header against the handle before any cryptography. On a server it also takes over the
// levels and, for a handle that is not a root, links it into the family, so it changes state and
// is not a mere test.
WORD QelCheckKeySign(QEL2CHandle* h, const BYTE* m) {
  if (!h || !m) return kQelErrArgument;
  const BYTE level = m[kQelMsgChoice];
  const BYTE high = level >> 4;
  const BYTE low = level & 15;
  if (h->client) {
    if (KxLoadLe32(m + kQelMsgClientHandle) != h->handle) return kQelErrMismatch;
    if (low != 0) return kQelErrSignFields;
    if (KxLoadLe32(m + kQelMsgParam) != 0 || KxLoadLe32(m + kQelMsgVersionA) != 0)
      return kQelErrUnexpected;
    // A joining client handle learns the server's handle number only from this reply; numbers
    // below 256 are refused.
    if (h->familyRoot != h) {
      const DWORD server = KxLoadLe32(m + kQelMsgServerHandle);
      if (server < 256) return kQelErrHandle;
      h->remoteHandle = server;
    } else if (h->predecessor) {
      QEL2CHandle* older = h->predecessor->familyRoot;
      if (!older || !older->established) return kQelErrRootMissing;
    }
    if (high != h->receiveLevel) return kQelErrSignFields;
  } else {
    if (h->familyRoot == h) {
      if (KxLoadLe32(m + kQelMsgClientHandle) != h->remoteHandle) return kQelErrMismatch;
      if (KxLoadLe32(m + kQelMsgParam) != 0) return kQelErrUnexpected;
      if (h->predecessor) {
        if (KxLoadLe32(m + kQelMsgVersionA) != h->predecessor->handle) return kQelErrMismatch;
        QEL2CHandle* older = h->predecessor->familyRoot;
        if (!older || !older->established) return kQelErrRootMissing;
      } else if (KxLoadLe32(m + kQelMsgVersionA) != 0) {
        return kQelErrUnexpected;
      }
    } else {
      const WORD joined = JoinFamily(h, m);
      if (joined) return joined;
    }
    // The client's receiving level is our sending level and the other way round: 0x4C sets
    // sendLevel to 12 and receiveLevel to 4.
    if (QelAlgChoiceSuite(h->algorithmChoice, low) < 0) return kQelErrSignFields;
    h->sendLevel = low;
    h->receiveLevel = high;
  }
  QEL2CHandle* root = h->familyRoot;
  if (!root) return kQelErrRootMissing;
  const bool old = OldPeer(root);
  // Flag 4 has to be present for a current peer and absent for an old one; either mismatch is
  // refused.
  if (((m[kQelMsgFlags] & 4) != 0) == old) return kQelErrUnexpected;
  const int suite = QelAlgChoiceSuite(root->algorithmChoice, high);
  if (suite < 0) return kQelErrSignFields;
  // The announced sizes are minimums, so a peer may send more units than the suite or digest
  // needs.
  if (m[kQelMsgValueUnits] < QelSuite[suite].keyUnits) return kQelErrSignKeyUnits;
  if (m[kQelMsgDigestUnits] * 32u < QelAlgChoiceDigestBytes(root->algorithmChoice))
    return kQelErrSignDigestUnits;
  if (h == root && h->predecessor && h->predecessor->familyRoot) {
    const DWORD pD = QelAlgChoiceDigestBytes(h->predecessor->familyRoot->algorithmChoice);
    if (m[kQelMsgPredUnits] * 32u < pD) return kQelErrSignDigestUnits;
  }
  return QelCheckChain(h);
}

// Verifies the signatures, then the confirmation digest, and only then unwraps and installs the
// receive key. The message is altered on the way and wiped on every path past the argument check,
// along with its prefix, so the caller cannot use it again.
WORD QelValidateKeySign(QEL2CHandle* h, BYTE* m, DWORD units) {
  if (!h || !m || !h->keyPair) return kQelErrArgument;
  WORD result = 0;
  QEL2CHandle* root = h->familyRoot;
  const DWORD k = m[kQelMsgValueUnits];
  const DWORD dU = m[kQelMsgDigestUnits];
  const DWORD pU = m[kQelMsgPredUnits];
  const DWORD afterSignature = m[kQelMsgSignExtraUnits];
  const DWORD beforeKey = m[kQelMsgExtraUnits];
  // Announced filler units count too, so the key's offset moves with them. With dU 2, one filler
  // unit of each kind, k 2 and pU 0 the total is 5 + 2 + 2 + 0 + 1 + 1 = 11.
  const DWORD total = 5 + dU + k + pU + afterSignature + beforeKey;
  const DWORD keyOffset = kQelSignSignature + (dU + afterSignature + beforeKey) * kQelUnitBytes;
  const DWORD predOffset = keyOffset + k * kQelUnitBytes;
  const BYTE choice = root ? root->algorithmChoice : 0;
  const QelHashAlg* hash = QelAlgChoiceOf(choice).exchangeHash;
  const DWORD d = QelAlgChoiceDigestBytes(choice);
  BYTE received[64];
  BYTE confirmation[64 + kQelKeySlack];
  std::memset(received, 0, sizeof received);
  std::memset(confirmation, 0, sizeof confirmation);

  // The real length must cover the announced total and stay within the maximum. Every offset
  // computed above depends on this test before it is used.
  if (units < total) {
    result = kQelErrShort;
  } else if (units > kQelMaxKeySignUnits) {
    result = kQelErrTooLong;
  } else if (!root || !root->exchangeBlock) {
    result = kQelErrRootMissing;
  } else if (!root->established) {
    result = kQelErrNotEstablished;
  }
  if (!result) {
    std::memcpy(received, m + kQelSignConfirm, 64);
    std::memcpy(h->digests + PeerConfirm(h), received, 64);
    BYTE sign[64];
    if (h == root && h->predecessor) {
      QEL2CHandle* older = h->predecessor->familyRoot;
      if (!older || !older->exchangeBlock) {
        result = kQelErrRootMissing;
      } else if (!older->established) {
        result = kQelErrNotEstablished;
      } else if (const DWORD pD = QelAlgChoiceDigestBytes(older->algorithmChoice); pD) {
        if (pU * 32 < pD) {
          result = kQelErrShort;
        } else {
          // The predecessor signature is checked with the older root's receive key, the
          // counterpart of the send key used by the builder.
          Hmac64(QelAlgChoiceOf(older->algorithmChoice).exchangeHash,
                 older->exchangeBlock + kQelXReceiveHmac, received, sign, pD);
          if (!SameBytes(sign, m + predOffset, pD)) result = kQelErrSignature;
        }
      }
    }
    if (!result && hash) {
      if (dU * 32 < d) {
        result = kQelErrShort;
      } else {
        Hmac64(hash, root->exchangeBlock + kQelXReceiveHmac, received, sign, d);
        if (!SameBytes(sign, m + kQelSignSignature, d)) result = kQelErrSignature;
      }
    }
    QelWipe(sign, sizeof sign);
  }
  if (!result) {
    LayPrefix(m, h, root, root->digests + PeerConfirm(h));
    // The digest was made while these fields were still zero, so they are cleared before it is
    // recomputed. Their received contents are no longer needed: the confirmation was copied and
    // the signatures are checked.
    std::memset(m + kQelSignConfirm, 0, 64);
    std::memset(m + kQelSignSignature, 0, (dU + afterSignature) * kQelUnitBytes);
    std::memset(m + predOffset, 0, pU * kQelUnitBytes);
    // The digested area runs past the message's end. With units equal to total two units are
    // cleared, with one unit more only one.
    if (units < total + 2) std::memset(m + units * 32, 0, (total + 2 - units) * kQelUnitBytes);
    QelPurposeDigest(confirmation, choice, m - kQelWorkPrefixBytes,
                     (total + 6) * kQelUnitBytes);
    if (!SameBytes(confirmation, received, 64)) {
      QtlLogPrintf("\nValidateKeySignBad on %u ", h->client ? 1u : 0u);
      result = kQelErrConfirmDigest;
    }
  }
  if (!result) {
    // The seed is the sender's handle: the server's on a client, the client's on a server.
    const DWORD seed = KxLoadLe32(m + (h->client ? kQelMsgServerHandle : kQelMsgClientHandle));
    if (!QelUnwrapUnits(root->exchangeBlock + kQelXReceiveWrap, m + keyOffset, k, seed, choice))
      result = kQelErrUnwrap;
  }
  int suite = -1;
  if (!result) {
    suite = QelAlgChoiceSuite(choice, h->receiveLevel);
    if (suite < 0) result = kQelErrSignFields;
  }
  if (!result)
    result = InstallRecordKey(h, false, m + keyOffset, static_cast<BYTE>(suite), kQelErrReceiveKey);
  QelWipe(m - kQelWorkPrefixBytes, kAroundMessageBytes + kQelWorkSpareBytes);
  QelWipe(received, sizeof received);
  QelWipe(confirmation, sizeof confirmation);
  return result;
}

// Makes the handle the current key. With a predecessor it takes over everything bound to the old
// key; a root without one computes the session binding instead.
WORD QelActivateKey(QEL2CHandle* h) {
  if (!h) return kQelErrArgument;
  const WORD chain = QelCheckChain(h);
  if (chain) return chain;
  QEL2CHandle* pred = h->predecessor;
  if (pred) {
    if (pred->keyPair) {
      // Both directions of the old key now point to its replacement.
      pred->keyPair->send.nextHandle = h->handle;
      pred->keyPair->receive.nextHandle = h->handle;
    }
    pred->successor = h;
    // The binding counts are moved, not copied, so each is held by just one of the two handles.
    h->sendBound = pred->sendBound;
    h->receiveBound = pred->receiveBound;
    pred->sendBound = 0;
    pred->receiveBound = 0;
    h->busyMarks = static_cast<WORD>(h->busyMarks + pred->busyMarks);
    pred->busyMarks = 0;
    // The old key's members are appended behind any that the new handle already has, so neither
    // list is lost.
    if (pred->members) {
      QEL2CHandle** tail = &h->members;
      while (*tail) tail = &(*tail)->siblingLink;
      *tail = pred->members;
      pred->members = nullptr;
    }
    QEL2CHandle* waiting = pred->successorsWaiting;
    // The list is detached before the walk, and the next link is read before each kill, because
    // the killed handle is freed. The new handle may be on the list itself; it is only unlinked.
    pred->successorsWaiting = nullptr;
    while (waiting) {
      QEL2CHandle* next = waiting->siblingLink;
      waiting->siblingLink = nullptr;
      if (waiting != h) QelKillAndFree(waiting, kQelKillAll);
      waiting = next;
    }
    // Comes after the counts and lists have been moved, so the old key is judged by what it still
    // holds.
    QelRefreshIdle(pred);
  } else if (h->familyRoot == h) {
    ActivationDigest(h);
  }
  h->state = kQelHandleActive;
  if (g_streamReset) g_streamReset();
  return 0;
}

void QelSetPrepareKillRoutine(QelPrepareKillRoutine routine) { g_prepareKill = routine; }
void QelSetActivationStreamReset(QelStreamResetRoutine routine) { g_streamReset = routine; }
