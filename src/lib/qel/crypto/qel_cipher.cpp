// AES modes of the key exchange over OpenSSL's EVP interface, and the random streams.
//
// The key schedules live in OpenSSL cipher contexts, not in the caller's bytes: each
// schedule area of a cipher context holds a tagged pointer to one EVP context. The tag's
// check word includes the area's own address, so stale or foreign bytes (a fresh buffer, a
// byte copy of a keyed context) are never taken for a live schedule and never freed.

#include "lib/qel/crypto/qel_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "lib/base/kx_module.h"
#include "lib/qel/crypto/qel_prng.h"

namespace {

constexpr std::uint64_t kSlotTag = 0x51454C4145534B31ULL;
constexpr DWORD kAesBlock = 16;

struct EvpSlot {
  std::uint64_t tag;
  EVP_CIPHER_CTX* evp;
  std::uint64_t check;
};

// Behind the slot of a mode context: the chaining value the OpenSSL context holds after our
// last run, so that the next run on from there need not set it again (setting it goes
// through OpenSSL's parameter machinery, a noticeable cost per record). Only ever compared
// with the caller's chaining value, so a stale copy costs one set-up, never a wrong result.
struct EvpChaining {
  BYTE value[16];
  std::uint64_t valid;  // kChainingValid, bound to the area like the slot's check word
};
constexpr std::uint64_t kChainingValid = 0x43484149'4E564C44ULL;

std::uint64_t SlotCheck(const BYTE* area, const EVP_CIPHER_CTX* evp) {
  return kSlotTag ^ reinterpret_cast<std::uintptr_t>(evp) ^ reinterpret_cast<std::uintptr_t>(area);
}

EVP_CIPHER_CTX* SlotGet(const BYTE* area) {
  EvpSlot slot;
  std::memcpy(&slot, area, sizeof slot);
  if (slot.tag != kSlotTag || slot.evp == nullptr || slot.check != SlotCheck(area, slot.evp))
    return nullptr;
  return slot.evp;
}

void SlotPut(BYTE* area, EVP_CIPHER_CTX* evp) {
  const EvpSlot slot{kSlotTag, evp, SlotCheck(area, evp)};
  std::memcpy(area, &slot, sizeof slot);
}

BYTE* ChainingArea(BYTE* area) { return area + sizeof(EvpSlot); }

std::uint64_t ChainingMark(const BYTE* area) {
  return kChainingValid ^ reinterpret_cast<std::uintptr_t>(area);
}

// True when the OpenSSL context of `area` already runs on from `iv`.
bool ChainingHeld(BYTE* area, const BYTE* iv) {
  EvpChaining held;
  std::memcpy(&held, ChainingArea(area), sizeof held);
  return held.valid == ChainingMark(area) && std::memcmp(held.value, iv, sizeof held.value) == 0;
}

void ChainingNote(BYTE* area, const BYTE* iv, bool valid) {
  EvpChaining held{};
  std::memcpy(held.value, iv, sizeof held.value);
  held.valid = valid ? ChainingMark(area) : 0;
  std::memcpy(ChainingArea(area), &held, sizeof held);
}

// Frees the OpenSSL context (which clears its schedule) and leaves 0x5A in the header.
void SlotRelease(BYTE* area) {
  if (EVP_CIPHER_CTX* evp = SlotGet(area)) EVP_CIPHER_CTX_free(evp);
  KxWipeBuffer(area, sizeof(EvpSlot) + sizeof(EvpChaining));
}

void ReleaseAll(BYTE* context) {
  SlotRelease(context + kQelCipherKeyOffset);
  SlotRelease(context + kQelCipherIvKeyOffset);
}

const EVP_CIPHER* PickCipher(DWORD keyBytes, int kind) {
  // kind: 0 ECB, 1 CBC, 2 OFB.
  if (keyBytes == 32) return kind == 0 ? EVP_aes_256_ecb() : kind == 1 ? EVP_aes_256_cbc() : EVP_aes_256_ofb();
  if (keyBytes == 16) return kind == 0 ? EVP_aes_128_ecb() : kind == 1 ? EVP_aes_128_cbc() : EVP_aes_128_ofb();
  return nullptr;
}

bool SetupSlot(BYTE* area, DWORD keyBytes, int kind, int encrypt, const BYTE* key) {
  const EVP_CIPHER* cipher = PickCipher(keyBytes, kind);
  if (cipher == nullptr) return false;
  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  if (evp == nullptr) return false;
  static constexpr BYTE kZeroIv[kAesBlock] = {};
  if (EVP_CipherInit_ex(evp, cipher, nullptr, key, kind == 0 ? nullptr : kZeroIv, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(evp, 0) != 1) {
    EVP_CIPHER_CTX_free(evp);
    return false;
  }
  SlotPut(area, evp);
  ChainingNote(area, kZeroIv, false);
  return true;
}

bool KeySetupCbcEnc(const QelCipherAlg* alg, BYTE* context, const BYTE* key) {
  return SetupSlot(context + kQelCipherKeyOffset, alg->keyBytes, 1, 1, key);
}
bool KeySetupCbcDec(const QelCipherAlg* alg, BYTE* context, const BYTE* key) {
  return SetupSlot(context + kQelCipherKeyOffset, alg->keyBytes, 1, 0, key);
}
bool KeySetupOfb(const QelCipherAlg* alg, BYTE* context, const BYTE* key) {
  return SetupSlot(context + kQelCipherKeyOffset, alg->keyBytes, 2, 1, key);
}
bool IvKeySetup(const QelCipherAlg* alg, BYTE* context, const BYTE* key) {
  return SetupSlot(context + kQelCipherIvKeyOffset, alg->keyBytes, 0, 1, key);
}

void IvWhiten(const QelCipherAlg*, BYTE* context) {
  EVP_CIPHER_CTX* evp = SlotGet(context + kQelCipherIvKeyOffset);
  if (evp == nullptr) return;
  int produced = 0;
  EVP_EncryptUpdate(evp, context, &produced, context, kAesBlock);
}

// Runs the mode context over `bytes` in place from the chaining value, in pieces that fit
// OpenSSL's int lengths. False (data left to the caller's handling) without a key. The
// caller notes the chaining value it keeps afterwards (ChainingNote), which for every mode
// here is also where OpenSSL's context stands.
bool RunMode(BYTE* context, BYTE* data, std::size_t bytes) {
  BYTE* area = context + kQelCipherKeyOffset;
  EVP_CIPHER_CTX* evp = SlotGet(area);
  if (evp == nullptr) return false;
  if (!ChainingHeld(area, context) &&
      EVP_CipherInit_ex(evp, nullptr, nullptr, nullptr, context, -1) != 1)
    return false;
  ChainingNote(area, context, false);
  constexpr std::size_t kPiece = 1u << 20;
  while (bytes != 0) {
    const std::size_t n = std::min(bytes, kPiece);
    int produced = 0;
    if (EVP_CipherUpdate(evp, data, &produced, data, static_cast<int>(n)) != 1) return false;
    data += n;
    bytes -= n;
  }
  return true;
}

// After a run: the chaining value just stored at the context's start is OpenSSL's too.
void RunDone(BYTE* context) { ChainingNote(context + kQelCipherKeyOffset, context, true); }

// Without a key no mode may leave the caller's bytes as they were (they may be plain text
// about to be sent): they are overwritten instead.
void CryptFailed(BYTE* data, std::size_t bytes) { KxWipeBuffer(data, bytes); }

// CBC and OFB run on from the last block they produced (CBC decryption: the last block it
// took in), which is what both OpenSSL's context and ours keep as the chaining value.
bool CbcEncrypt(BYTE* context, BYTE* data, DWORD units) {
  const std::size_t bytes = std::size_t(units) * kQelCipherUnitBytes;
  if (bytes == 0) return true;
  if (!RunMode(context, data, bytes)) return CryptFailed(data, bytes), false;
  std::memcpy(context, data + bytes - kAesBlock, kAesBlock);
  RunDone(context);
  return true;
}

bool CbcDecrypt(BYTE* context, BYTE* data, DWORD units) {
  const std::size_t bytes = std::size_t(units) * kQelCipherUnitBytes;
  if (bytes == 0) return true;
  BYTE next[kAesBlock];
  std::memcpy(next, data + bytes - kAesBlock, kAesBlock);
  if (!RunMode(context, data, bytes)) return CryptFailed(data, bytes), false;
  std::memcpy(context, next, kAesBlock);
  RunDone(context);
  return true;
}

// The key stream itself: OFB over zeros is the chaining value encrypted again and again.
bool OfbStream(BYTE* context, BYTE* data, DWORD units) {
  const std::size_t bytes = std::size_t(units) * kQelCipherUnitBytes;
  if (bytes == 0) return true;
  std::memset(data, 0, bytes);
  if (!RunMode(context, data, bytes)) return CryptFailed(data, bytes), false;
  std::memcpy(context, data + bytes - kAesBlock, kAesBlock);
  RunDone(context);
  return true;
}

void CryptCbcEnc(const QelCipherAlg*, BYTE* context, BYTE* data, DWORD units) {
  CbcEncrypt(context, data, units);
}
void CryptCbcDec(const QelCipherAlg*, BYTE* context, BYTE* data, DWORD units) {
  CbcDecrypt(context, data, units);
}
void CryptOfb(const QelCipherAlg*, BYTE* context, BYTE* data, DWORD units) {
  OfbStream(context, data, units);
}

}  // namespace

bool QelCipherSetKey(const QelCipherAlg* alg, BYTE* context, BYTE* material, int mode) {
  // Mode -1 hashes inside the context, over the schedule areas: let go of them first.
  ReleaseAll(context);
  alignas(8) BYTE digest[kQelHashStateBytes];
  const BYTE* key = nullptr;
  bool ok = true;
  if (mode == kQelCipherKeyRaw) {
    key = material;
  } else if (mode == kQelCipherKeyUnits) {
    const DWORD length = alg->keyUnits * 32;
    std::memcpy(context, material, length);
    alg->hash->hashPadded(alg->hash, digest, context, length);
    key = digest;
  } else if (mode >= 0) {
    alg->hash->hashPadded(alg->hash, digest, material, static_cast<DWORD>(mode));
    key = digest;
  } else {
    ok = false;
  }
  KxWipeBuffer(context, kQelCipherContextBytes);
  if (ok) {
    ok = alg->keySetup(alg, context, key);
    if (ok && !alg->separateIvKey) ok = alg->ivKeySetup(alg, context, key);
  }
  KxWipeBuffer(digest, sizeof digest);
  if (!ok) {
    ReleaseAll(context);
    KxWipeBuffer(context, kQelCipherContextBytes);
  }
  return ok;
}

bool QelCipherSetIv(const QelCipherAlg* alg, BYTE* context, const BYTE* material, DWORD) {
  BYTE* iv = context + kQelCipherIvOffset;
  if (alg->ivBytes <= 8) {
    std::memcpy(iv, material + 24, 8);
    std::memset(iv + 8, 0, 8);
  } else if (alg->ivBytes <= 16) {
    std::memcpy(iv, material + 16, 16);
    std::memset(iv + 16, 0, 16);
  } else {
    std::memcpy(iv, material, 32);
    std::memset(iv + 32, 0, 32);
  }
  alg->ivWhiten(alg, context);
  return SlotGet(context + kQelCipherIvKeyOffset) != nullptr;
}

void QelCipherSaveIv(const QelCipherAlg*, BYTE* context) {
  std::memcpy(context + kQelCipherSavedIvOffset, context + kQelCipherIvOffset, 64);
}

void QelCipherRestoreIv(const QelCipherAlg*, BYTE* context) {
  std::memcpy(context + kQelCipherIvOffset, context + kQelCipherSavedIvOffset, 64);
}

void QelCipherWipe(const QelCipherAlg*, BYTE* context) {
  ReleaseAll(context);
  KxWipeBuffer(context, kQelCipherContextBytes);
}

void QelCipherCrypt(const QelCipherAlg* alg, BYTE* context, BYTE* data, DWORD units) {
  alg->crypt(alg, context, data, units);
}

const QelCipherAlg QelCipherAlgs[6] = {
    {32, 1, 16, 0, CryptCbcEnc, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha256, KeySetupCbcEnc, IvKeySetup, IvWhiten},
    {32, 1, 16, 0, CryptCbcDec, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha256, KeySetupCbcDec, IvKeySetup, IvWhiten},
    {32, 1, 16, 0, CryptOfb, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha256, KeySetupOfb, IvKeySetup, IvWhiten},
    {16, 1, 16, 0, CryptCbcEnc, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha1, KeySetupCbcEnc, IvKeySetup, IvWhiten},
    {16, 1, 16, 0, CryptCbcDec, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha1, KeySetupCbcDec, IvKeySetup, IvWhiten},
    {16, 1, 16, 0, CryptOfb, QelCipherSetKey, QelCipherWipe, QelCipherSetIv, QelCipherSaveIv,
     QelCipherRestoreIv, &QelHashSha1, KeySetupOfb, IvKeySetup, IvWhiten},
};

// ---- Random streams ----------------------------------------------------------------------

namespace {

constexpr DWORD kStreamCipherOffset = 1024;

struct StreamKind {
  DWORD bufferBytes;        // 960 / 992
  DWORD positionOffset;     // 960 / 992
  DWORD refillsOffset;      // 964 / 996
  bool mixes;               // the AES-256 stream mixes its words after each refill
  const QelCipherAlg* alg;  // its OFB descriptor
  bool (*start)(BYTE* stream);
};

constexpr DWORD kMixOffset = 992;

DWORD LoadU32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreU32(BYTE* p, DWORD v) { std::memcpy(p, &v, sizeof v); }

bool StreamGet(const StreamKind& kind, BYTE* stream, void* buffer, DWORD length) {
  BYTE* out = static_cast<BYTE*>(buffer);
  BYTE* context = stream + kStreamCipherOffset;
  bool ok = true;
  DWORD position = LoadU32(stream + kind.positionOffset);
  if (position > kind.bufferBytes) position = kind.bufferBytes;
  while (kind.bufferBytes - position < length) {
    const DWORD rest = kind.bufferBytes - position;
    std::memcpy(out, stream + position, rest);
    KxWipeBuffer(stream + position, rest);
    out += rest;
    length -= rest;
    for (;;) {
      if (!OfbStream(context, stream, kind.bufferBytes / kQelCipherUnitBytes)) ok = false;
      position = 0;
      if (kind.mixes) {
        for (DWORD i = 0; i < kind.bufferBytes / 4; ++i) {
          const DWORD word = LoadU32(stream + 4 * i);
          StoreU32(stream + 4 * i, word * 0x2001u + LoadU32(stream + kMixOffset + 4 * (i % 8)));
        }
      }
      DWORD refills = LoadU32(stream + kind.refillsOffset) - 1;
      StoreU32(stream + kind.refillsOffset, refills);
      if (refills != 0) break;
      // The key has served its turn: the buffer it just made is never handed out.
      kind.alg->wipe(kind.alg, context);
      if (!kind.start(stream)) ok = false;
    }
  }
  std::memcpy(out, stream + position, length);
  KxWipeBuffer(stream + position, length);
  StoreU32(stream + kind.positionOffset, position + length);
  return ok;
}

}  // namespace

bool QelRandomStreamAes256Start(BYTE* stream) {
  BYTE* context = stream + kStreamCipherOffset;
  bool ok = PrngGetBytes(stream, 81);
  std::memcpy(stream + kMixOffset, stream, 32);
  std::memmove(stream, stream + 32, 32);
  if (!QelCipherSetKey(&QelCipherAes256Ofb, context, stream, kQelCipherKeyUnits)) ok = false;
  std::memmove(stream + 16, stream + 64, 16);
  if (!QelCipherSetIv(&QelCipherAes256Ofb, context, stream, 32)) ok = false;
  StoreU32(stream + 960, 960);
  StoreU32(stream + 964, DWORD(stream[80]) + 128);
  KxWipeBuffer(stream, 960);
  return ok;
}

bool QelRandomStreamAes128Start(BYTE* stream) {
  BYTE* context = stream + kStreamCipherOffset;
  bool ok = PrngGetBytes(stream + 32, 49);
  std::memcpy(stream, stream + 32, 32);
  if (!QelCipherSetKey(&QelCipherAes128Ofb, context, stream, kQelCipherKeyUnits)) ok = false;
  std::memmove(stream + 16, stream + 64, 16);
  if (!QelCipherSetIv(&QelCipherAes128Ofb, context, stream, 32)) ok = false;
  StoreU32(stream + 992, 992);
  StoreU32(stream + 996, (DWORD(stream[80]) + 128) * 16);
  KxWipeBuffer(stream, 992);
  return ok;
}

namespace {
const StreamKind kStream256{960, 960, 964, true, &QelCipherAes256Ofb, QelRandomStreamAes256Start};
const StreamKind kStream128{992, 992, 996, false, &QelCipherAes128Ofb, QelRandomStreamAes128Start};
}  // namespace

bool QelRandomStreamAes256Get(BYTE* stream, void* buffer, DWORD length) {
  return StreamGet(kStream256, stream, buffer, length);
}

bool QelRandomStreamAes128Get(BYTE* stream, void* buffer, DWORD length) {
  return StreamGet(kStream128, stream, buffer, length);
}

void QelRandomStreamAes256Wipe(BYTE* stream) {
  QelCipherWipe(&QelCipherAes256Ofb, stream + kStreamCipherOffset);
  KxWipeBuffer(stream, kQelRandomStreamBytes);
}

void QelRandomStreamAes128Wipe(BYTE* stream) {
  QelCipherWipe(&QelCipherAes128Ofb, stream + kStreamCipherOffset);
  KxWipeBuffer(stream, kQelRandomStreamBytes);
}

const QelRandomStreamTable QelRandomStreamAes256 = {
    QelRandomStreamAes256Get, QelRandomStreamAes256Start, QelRandomStreamAes256Wipe};
const QelRandomStreamTable QelRandomStreamAes128 = {
    QelRandomStreamAes128Get, QelRandomStreamAes128Start, QelRandomStreamAes128Wipe};
