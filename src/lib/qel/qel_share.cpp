// Two-of-three XOR sharing of a secret: any two of the three stored share records give
// the secret back, one alone tells nothing about it.

#include <openssl/crypto.h>

#include <cstring>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"

namespace {

void XorInto(BYTE* target, const BYTE* source, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) target[i] ^= source[i];
}

bool Same(const BYTE* a, const BYTE* b, std::size_t length) {
  return CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace

bool QelShareSplit(void* shares, DWORD n) {
  // With no units every share equals every other, so no split can ever succeed.
  if (!shares || n == 0) return false;
  const std::size_t third = static_cast<std::size_t>(n) * kQelUnitBytes;
  BYTE* a = static_cast<BYTE*>(shares);
  BYTE* b = a + third;
  BYTE* c = b + third;
  for (;;) {
    if (!PrngGetBytes(b, static_cast<DWORD>(2 * third))) {
      QelWipe(b, 2 * third);
      return false;
    }
    if (Same(b, c, third)) continue;
    XorInto(a, b, third);
    XorInto(a, c, third);
    // Two equal shares would give the secret away to whoever holds the third one.
    if (Same(a, b, third) || Same(a, c, third)) {
      XorInto(a, b, third);
      XorInto(a, c, third);
      continue;
    }
    return true;
  }
}

void QelShareCombine(void* shares, DWORD n) {
  if (!shares) return;
  const std::size_t third = static_cast<std::size_t>(n) * kQelUnitBytes;
  BYTE* a = static_cast<BYTE*>(shares);
  XorInto(a, a + third, third);
  XorInto(a, a + 2 * third, third);
}

bool QelShareStore(QelKeyStore* store, void* shares, void* records, DWORD n) {
  if (!shares || !records || n == 0) return false;
  const std::size_t third = static_cast<std::size_t>(n) * kQelUnitBytes;
  BYTE* area = static_cast<BYTE*>(shares);
  bool ok = QelShareSplit(shares, n);
  if (ok) {
    BYTE* record = static_cast<BYTE*>(records);
    // Pairs (A', B), (B, C), (C, A'): each record holds two neighbouring thirds.
    for (int k = 0; k < 3 && ok; ++k) {
      std::memcpy(record, area + k * third, third);
      std::memcpy(record + third, area + ((k + 1) % 3) * third, third);
      ok = QelShareRecordSeal(store, record, 2 * n);
      record += QelShareRecordBytes(n);
    }
  }
  QelWipe(area, 3 * third);
  return ok;
}

bool QelShareRecover(QelKeyStore* store, void* secret, void* recordP, void* recordQ,
                     DWORD n) {
  if (!secret || !recordP || !recordQ || n == 0) return false;
  const std::size_t third = static_cast<std::size_t>(n) * kQelUnitBytes;
  const std::size_t recordBytes = QelShareRecordBytes(n);
  BYTE* work = static_cast<BYTE*>(secret);
  BYTE* p = static_cast<BYTE*>(recordP);
  BYTE* q = static_cast<BYTE*>(recordQ);

  const bool openedP = QelShareRecordOpen(store, p, 2 * n);
  const bool openedQ = QelShareRecordOpen(store, q, 2 * n);
  bool ok = openedP && openedQ;
  if (ok) {
    std::memcpy(work, p, 2 * third);
    const BYTE* x2 = q;
    const BYTE* y2 = q + third;
    const bool x2New = !Same(x2, work, third) && !Same(x2, work + third, third);
    const bool y2New = !Same(y2, work, third) && !Same(y2, work + third, third);
    // Two copies of one record bring nothing new; two new shares mean the records are
    // not of one split.
    if (x2New != y2New) {
      std::memcpy(work + 2 * third, x2New ? x2 : y2, third);
      QelShareCombine(work, n);
    } else {
      ok = false;
    }
  }
  QelWipe(p, recordBytes);
  QelWipe(q, recordBytes);
  // On failure the first third holds a share, not the secret: it goes as well.
  if (ok) {
    QelWipe(work + third, 2 * third);
  } else {
    QelWipe(work, 3 * third);
  }
  return ok;
}
