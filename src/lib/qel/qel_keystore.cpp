// The sealed key store.
//
// Layout of the secret (m units of 32 bytes): units 0..2 the record's 96 bytes of key
// material, units 3..m0-1 the record area (the sealed record, then random bytes). The
// record key reads 128 bytes of material from the secret's start; its fourth slot lies over
// the record area's first unit and keys only the keystream cipher, which no record uses, so
// sealing the record over it afterwards is harmless.
//
// Bound form: the first h = m0 / 2 units are each XORed with the unit h places on, and
// units h..m0-1 are replaced by their protected blob; the open undoes both. Neither half
// alone gives the record's keys.

#include "lib/qel/qel_keystore.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "lib/base/os_heap.h"
#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_record.h"

// Head of one secure-heap block that also holds the two areas it points into: `work`, where the
// secret is built and split into shares, and `records`, room for three share records. Sealing runs
// from work to records to texts, opening the other way. Because the pointers lead into the block
// itself, a store cannot be copied or moved.
struct QelKeyStore {
  BYTE cipher[kQelCipherContextBytes];
  // Seed A repeated over 32 bytes while it serves as chaining value; wiped after each cipher run.
  BYTE seedScratch[32];
  std::uint32_t seedA;
  std::uint32_t seedB;
  BYTE suite;
  WORD recordUnits;
  // At least m0. It is larger only when a protected blob takes more units than the plain ones it
  // replaces.
  WORD secretUnits;  // m
  WORD plainUnits;   // m0
  DWORD workUnits;   // 3m + 5
  DWORD shareRecordUnits;
  DWORD totalBytes;
  BYTE* work;
  BYTE* records;
  // Filled only while a record is sealed or opened. QelKeyStoreFree does not release it, so
  // whoever installs it must call QelRecordKeyFree first.
  QelRecordKey recordKey;
};

namespace {

constexpr DWORD kUnit = kQelUnitBytes;
constexpr DWORD kKeyMaterialUnits = 3;
// The shortest and longest first text the bound form's open accepts, in characters.
constexpr std::size_t kBoundTextMin = 463;
// Both limits are whole text sizes: m = 4 gives 461 letters for 9 units plus 2 for the suite, 463;
// m = 1935 gives 198196 + 2.
constexpr std::size_t kBoundTextMax = 198198;

constexpr std::size_t HeaderBytes() { return (sizeof(QelKeyStore) + kUnit - 1) / kUnit * kUnit; }

// The table entry enciphers; the entry right after it is its deciphering counterpart, which
// QelShareRecordOpen uses.
const QelCipherAlg* PrimaryCipher(const QelKeyStore* store) {
  return QelSuite[store->suite & 15].primary;
}

// XORs the seed's four bytes, lowest first, over the unit. It is its own inverse, so sealing and
// opening both use it.
void XorSeed(BYTE* unit, std::uint32_t seed) {
  for (DWORD i = 0; i < kUnit; ++i) unit[i] ^= static_cast<BYTE>(seed >> (8 * (i & 3)));
}

BYTE* Unit(QelKeyStore* store, DWORD index) { return store->work + index * kUnit; }

BYTE* ShareRecord(QelKeyStore* store, DWORD index) {
  return store->records + index * store->shareRecordUnits * kUnit;
}

// Characters up to the terminator, counted no further than `limit`.
std::size_t TextLength(const WCHAR* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  // A result equal to `limit` means no terminator was found in that range; callers pass the
  // maximum plus one so that a text that is too long shows up as such.
  return n;
}

// Draws fresh key material into units 0 to 2, then seals the payload in place from unit 3 on. On
// failure the work area may be half filled, and the caller must discard the store.
bool SealRecord(QelKeyStore* store, const void* data, DWORD length) {
  BYTE* secret = store->work;
  if (!PrngGetBytes(secret, kKeyMaterialUnits * kUnit)) return false;
  QelRecordKey* key = &store->recordKey;
  // The record size follows from the capacity; set as units it also covers capacities
  // below the smallest payload limit a state takes.
  key->recordUnits = store->recordUnits;
  key->maxLength = 0;
  if (!QelRecordKeyInstall(key, secret, store->suite)) {
    QelRecordKeyFree(key);
    return false;
  }
  BYTE* area = Unit(store, kKeyMaterialUnits);
  if (length > 0) std::memcpy(area + kQelRecordHeaderBytes, data, length);
  const DWORD units = QelRecordSeal(key, area, length);
  QelRecordKeyFree(key);
  // Zero units means that the sealing failed.
  if (units == 0 || units > store->recordUnits) return false;
  if (units < store->recordUnits) {
    // Random bytes fill the rest of the record area. No length is stored for them, since the open
    // learns the record's true size from QelRecordPeek.
    return PrngGetBytes(area + units * kUnit, (store->recordUnits - units) * kUnit);
  }
  return true;
}

// Replaces `*store` by a bound store whose secret carries the protected blob.
bool BindToLetter(QelKeyStore** store, DWORD capacity, char letter) {
  QelKeyStore* first = *store;
  const DWORD m0 = first->plainUnits;
  const DWORD h = m0 / 2;
  // With m0 = 9, h is 4: units 0 to 3 take in units 4 to 7, and unit 8 is only protected. The XOR
  // must come before the protection, while the upper units are still plain.
  for (DWORD j = 0; j < h; ++j) {
    BYTE* low = Unit(first, j);
    const BYTE* high = Unit(first, j + h);
    for (DWORD i = 0; i < kUnit; ++i) low[i] ^= high[i];
  }
  BYTE* blob = nullptr;
  DWORD blobLength = 0;
  const WORD code =
      QelProtectMemory(letter, Unit(first, h), (m0 - h) * kUnit, &blob, &blobLength);
  // The lower bound keeps the bound secret at no less than m0 units, the upper one keeps its unit
  // count within a WORD.
  bool ok = code == 0 && blob != nullptr && blobLength >= (m0 - h) * kUnit &&
            blobLength <= (65535 - h) * kUnit;
  QelKeyStore* second = nullptr;
  if (ok) {
    const DWORD bound = h + (blobLength + kUnit - 1) / kUnit;
    // The same capacity and suite give the second store the same m0, and so the same h; the blob
    // only raises m.
    second = QelKeyStoreAlloc(capacity, first->suite, static_cast<WORD>(bound), first->seedA,
                              first->seedB);
    ok = second != nullptr && second->secretUnits == bound;
  }
  if (ok) {
    std::memcpy(second->work, first->work, h * kUnit);
    // The blob's last unit may be partly filled; the rest of it stays zero from the allocation.
    std::memcpy(Unit(second, h), blob, blobLength);
  }
  if (blob) {
    QelWipe(blob, blobLength);
    OsHeapFree(blob);
  }
  // On failure *store still points to the first store, which the caller frees; its lower units are
  // already XORed, so it is of no further use.
  if (!ok) {
    QelKeyStoreFree(second);
    return false;
  }
  QelKeyStoreFree(first);
  *store = second;
  return true;
}

// Runs `cipher` over a record's units, keyed by its trailer with seed A as the chaining
// value; the keyed context and the spread seed are wiped whatever happens.
bool CryptRecord(QelKeyStore* store, const QelCipherAlg* cipher, BYTE* data, BYTE* trailer,
                 DWORD units) {
  // The trailer must be unmasked here, as it is the key itself. Only `units` units are processed,
  // in place, so the trailer is never enciphered.
  bool ok = QelCipherSetKey(cipher, store->cipher, trailer, kQelCipherKeyUnits);
  if (ok) {
    QelFill32(store->seedScratch, store->seedA, sizeof store->seedScratch);
    ok = QelCipherSetIv(cipher, store->cipher, store->seedScratch, sizeof store->seedScratch);
  }
  if (ok) QelCipherCrypt(cipher, store->cipher, data, units);
  QelCipherWipe(cipher, store->cipher);
  QelWipe(store->seedScratch, sizeof store->seedScratch);
  return ok;
}

}  // namespace

// Derives every size from the capacity and suite. If a record takes 10 units, m0 is 13; with no
// larger minimum m is 13 too, the work area has 44 units and each share record 27, so 44 + 81
// units follow the header. The open must arrive at the same m as the seal, or the texts will not
// decode to the expected length.
QelKeyStore* QelKeyStoreAlloc(DWORD capacity, BYTE suite, WORD minimumUnits,
                              std::uint32_t seedA, std::uint32_t seedB) {
  if (capacity > kQelKeyStoreMaxCapacity || suite > 15) return nullptr;
  const QelSuiteEntry& entry = QelSuite[suite];
  // Without a primary cipher the share records would travel unprotected.
  if (!entry.available || entry.keyUnits > 4 || !entry.primary) return nullptr;
  const DWORD recordUnits = QelRecordUnits(suite, capacity);
  const DWORD m0 = recordUnits + kKeyMaterialUnits;
  const DWORD m = m0 > minimumUnits ? m0 : minimumUnits;
  // The unit counts are kept in WORD fields, so a larger m would be cut off.
  if (m > 0xFFFF) return nullptr;
  const DWORD workUnits = 3 * m + 5;
  const DWORD shareRecordUnits = 2 * m + 1;
  const std::size_t total =
      HeaderBytes() + (static_cast<std::size_t>(workUnits) + 3 * shareRecordUnits) * kUnit;
  void* block = OsHeapAllocSecure(total);
  if (!block) return nullptr;
  // Zeroing covers the areas behind the header too, which the constructor below does not touch.
  std::memset(block, 0, total);
  auto* store = new (block) QelKeyStore{};
  BYTE* base = static_cast<BYTE*>(block);
  store->seedA = seedA;
  store->seedB = seedB;
  store->suite = suite;
  store->recordUnits = static_cast<WORD>(recordUnits);
  store->plainUnits = static_cast<WORD>(m0);
  store->secretUnits = static_cast<WORD>(m);
  store->workUnits = workUnits;
  store->shareRecordUnits = shareRecordUnits;
  store->totalBytes = static_cast<DWORD>(total);
  store->work = base + HeaderBytes();
  store->records = store->work + workUnits * kUnit;
  return store;
}

void QelKeyStoreFree(QelKeyStore* store) {
  if (!store) return;
  // Read before the wipe, which overwrites the field along with the rest of the block.
  const DWORD total = store->totalBytes;
  QelWipe(store, total);
  OsHeapFree(store);
}

QelKeyStoreSizes QelKeyStoreGetSizes(const QelKeyStore* store) {
  if (!store) return {};
  return {store->recordUnits, store->plainUnits, store->secretUnits, store->shareRecordUnits};
}

// `units` counts the shares only; the record must have one more unit behind them for the trailer.
// A fresh random key goes there, enciphers the shares, and stays in the record masked with seed B.
bool QelShareRecordSeal(QelKeyStore* store, void* record, DWORD units) {
  if (!store || !record || units == 0) return false;
  BYTE* data = static_cast<BYTE*>(record);
  BYTE* trailer = data + static_cast<std::size_t>(units) * kUnit;
  if (!PrngGetBytes(trailer, kUnit)) {
    QelWipe(trailer, kUnit);
    return false;
  }
  if (!CryptRecord(store, PrimaryCipher(store), data, trailer, units)) return false;
  // Masked only after the encryption, which needs the bare key.
  XorSeed(trailer, store->seedB);
  return true;
}

// Takes the seal's steps in reverse: unmask the key, then decipher. Nothing here checks the
// outcome, so a wrong seed can still return true and leave garbage; detecting that is left to
// opening the sealed record.
bool QelShareRecordOpen(QelKeyStore* store, void* record, DWORD units) {
  if (!store || !record || units == 0) return false;
  BYTE* data = static_cast<BYTE*>(record);
  BYTE* trailer = data + static_cast<std::size_t>(units) * kUnit;
  XorSeed(trailer, store->seedB);
  return CryptRecord(store, PrimaryCipher(store) + 1, data, trailer, units);
}

// Seals the record, binds it if a letter is given, splits the result into shares and writes each
// share record as text. The store is freed on every path once allocated.
bool QelKeyStoreSeal(const void* data, DWORD length, DWORD capacity, WCHAR** texts,
                     std::uint32_t seedA, std::uint32_t seedB, char letter) {
  if (!texts) return false;
  *texts = nullptr;
  if (!data || length > capacity || capacity > kQelKeyStoreMaxCapacity) return false;
  QelKeyStore* store = QelKeyStoreAlloc(capacity, kQelKeyStoreSuite, 1, seedA, seedB);
  if (!store) return false;
  bool ok = SealRecord(store, data, length);
  if (ok && letter != 0) ok = BindToLetter(&store, capacity, letter);
  // Read after the binding, which may have put a larger store in place of the first.
  const DWORD m = store->secretUnits;
  if (ok) ok = QelShareStore(store, store->work, store->records, m);
  WCHAR* buffer = nullptr;
  if (ok) {
    const DWORD c = QelKeyStoreTextChars(m);
    // One block for all three texts, each with its terminator. For m = 13 a text takes 2 suite
    // letters, 1383 record letters and the terminator, 1386 characters.
    buffer = static_cast<WCHAR*>(OsHeapAllocSecure(3ull * c * sizeof(WCHAR)));
    ok = buffer != nullptr;
    for (DWORD k = 0; ok && k < 3; ++k) {
      WCHAR* text = buffer + k * c;
      KxBase32EncodeW(text, &store->suite, 1);
      // The suite byte takes two letters (8 bits at 5 per letter), so the record starts at the
      // third character.
      KxBase32EncodeW(text + 2, ShareRecord(store, k), store->shareRecordUnits * kUnit);
    }
  }
  QelKeyStoreFree(store);
  if (!ok) {
    if (buffer) OsHeapFree(buffer);
    return false;
  }
  *texts = buffer;
  return true;
}

bool QelKeyStoreOpen(void* buffer, DWORD* resultLength, DWORD capacity, const WCHAR* text1,
                     const WCHAR* text2, std::uint32_t seedA, std::uint32_t seedB,
                     char letter) {
  if (!resultLength) return false;
  *resultLength = 0;
  if (capacity > kQelKeyStoreMaxCapacity || !buffer || !text1 || !text2) return false;
  const std::size_t length1 = TextLength(text1, kBoundTextMax + 1);
  const std::size_t length2 = TextLength(text2, kBoundTextMax + 1);
  // Two letters are the least that can carry the suite byte.
  if (length1 < 2 || length2 < 2) return false;
  WORD minimum = 0;
  if (letter != 0) {
    if (length1 < kBoundTextMin || length1 > kBoundTextMax) return false;
    // Recovers m from the length, since the blob's size is not stored. Five times the length is
    // 512 * m + 266 plus a rounding rest of at most 4: 266 is 256 bits of trailer and 10 for the
    // suite letters. For 463 characters, 2049 >> 9 gives 4.
    minimum = static_cast<WORD>((5 * length1 - 266) >> 9);
  }
  BYTE suite1 = 0;
  BYTE suite2 = 0;
  if (KxBase32DecodeW(&suite1, 1, text1) != 1 || KxBase32DecodeW(&suite2, 1, text2) != 1 ||
      suite1 != suite2) {
    return false;
  }
  QelKeyStore* store = QelKeyStoreAlloc(capacity, suite1, minimum, seedA, seedB);
  if (!store) return false;
  const DWORD m = store->secretUnits;
  const DWORD recordBytes = store->shareRecordUnits * kUnit;
  BYTE* p = ShareRecord(store, 0);
  BYTE* q = ShareRecord(store, 1);
  // Each text must yield a full share record; a shorter one is refused before any share is
  // combined.
  bool ok = KxBase32DecodeW(p, recordBytes, text1 + 2) == recordBytes &&
            KxBase32DecodeW(q, recordBytes, text2 + 2) == recordBytes;
  ok = ok && QelShareRecover(store, store->work, p, q, m);
  if (ok && letter != 0) {
    const DWORD m0 = store->plainUnits;
    const DWORD h = m0 / 2;
    DWORD plain = 0;
    // The length passed is the blob's rounded up to whole units, zero filling included. The result
    // must come to exactly the m0 - h units that were protected.
    ok = QelUnprotectMemory(letter, Unit(store, h), (m - h) * kUnit, &plain) == 0 &&
         plain / kUnit == m0 - h;
    // Runs after the unprotect, because it needs the plain upper units to cancel them out of the
    // lower ones.
    for (DWORD j = 0; ok && j < h; ++j) {
      BYTE* low = Unit(store, j);
      const BYTE* high = Unit(store, j + h);
      for (DWORD i = 0; i < kUnit; ++i) low[i] ^= high[i];
    }
  }
  QelRecordKey* key = &store->recordKey;
  bool installed = false;
  if (ok) {
    // Must match what SealRecord sets before its install.
    key->recordUnits = store->recordUnits;
    key->maxLength = 0;
    installed = QelRecordKeyInstallReceive(key, store->work, store->suite);
    ok = installed;
  }
  if (ok) {
    BYTE* area = Unit(store, kKeyMaterialUnits);
    const DWORD units = QelRecordPeek(key, area);
    // The size read from the record is checked against the record area before the open works on
    // it.
    ok = units >= 1 && units <= store->recordUnits;
    const int opened = ok ? QelRecordOpen(key, area) : kQelRecordOpenFailed;
    // A negative result is a failure. The caller's buffer is written only after this check, so a
    // failed open leaves it as it was.
    ok = ok && opened >= 0 && static_cast<DWORD>(opened) <= capacity;
    if (ok) {
      std::memcpy(buffer, area + kQelRecordHeaderBytes, static_cast<DWORD>(opened));
      *resultLength = static_cast<DWORD>(opened);
    }
  }
  // Reached on failure too, even when no key was installed; it has to come before the store that
  // holds the key is wiped.
  QelRecordKeyFree(key);
  QelKeyStoreFree(store);
  return ok;
}
