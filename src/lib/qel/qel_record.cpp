// Record protection: install keys, seal, peek and open records.

#include "lib/qel/qel_record.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"

namespace {

constexpr WORD kPrimitiveFailed = 611;
constexpr WORD kNotActive = 612;
constexpr WORD kBadArguments = 613;
constexpr WORD kAlreadyKeyed = 614;
constexpr WORD kPlainData = 640;
constexpr WORD kTooLong = 660;
constexpr WORD kExhausted = 661;
constexpr WORD kMismatch = 662;
constexpr WORD kTooManyFailures = 680;

// The key area runs from the HMAC context to the end of the keystream cipher context.
constexpr std::size_t kKeyAreaOffset = offsetof(QelRecordKey, hmac);
constexpr std::size_t kKeyAreaBytes =
    offsetof(QelRecordKey, headerFiller) - offsetof(QelRecordKey, hmac);

// SHA-1 of "abc": the fixed filler of a plain control record, which peers check for.
constexpr BYTE kControlFiller[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                     0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};

const QelSuiteEntry& SuiteOf(BYTE suite) {
  return QelSuite[suite & 15];
}

DWORD PayloadOf(DWORD length) {
  return length == kQelRecordControl ? kQelRecordControlPayload : length;
}

DWORD UnitsFor(DWORD digest, DWORD payload) {
  return (digest + 39 + payload) >> 5;
}

void Refuse(QelRecordKey* state, WORD code) {
  state->lastCode = code;
}

// A failure the state keeps: the first one stays in `error`.
void Record(QelRecordKey* state, WORD code) {
  state->lastCode = code;
  if (state->error == 0) state->error = code;
}

void Stop(QelRecordKey* state, WORD code) {
  Record(state, code);
  state->active = 0;
}

void WipeKeyArea(QelRecordKey* state) {
  QelWipe(reinterpret_cast<BYTE*>(state) + kKeyAreaOffset, kKeyAreaBytes);
}

// The cipher contexts hold OpenSSL contexts only between a successful key set-up and
// their wipe; the suite says which were set up.
void WipeCiphers(QelRecordKey* state, const QelSuiteEntry& suite) {
  if (suite.keystream) QelCipherWipe(suite.keystream, state->keystreamCipher);
  if (suite.header) QelCipherWipe(suite.header, state->headerCipher);
  if (suite.primary) QelCipherWipe(suite.primary, state->primaryCipher);
}

void WipeFillers(QelRecordKey* state) {
  if (!state->fillersStarted) return;
  QelRandomStreamAes256.wipe(state->headerFiller);
  QelRandomStreamAes128.wipe(state->paddingFiller);
  state->fillersStarted = 0;
}

// The chaining values at the state's next sequence number: the header cipher's seed is
// 3 * sequence repeated, the primary cipher's the sequence repeated.
bool SetChaining(QelRecordKey* state, const QelSuiteEntry& suite, bool sending) {
  BYTE seed[32];
  bool ok = true;
  if (suite.header) {
    const QelCipherAlg* alg = sending ? suite.header : suite.header + 1;
    QelFill32(seed, 3 * state->nextSequence, sizeof seed);
    ok = QelCipherSetIv(alg, state->headerCipher, seed, sizeof seed);
  }
  if (ok && suite.primary) {
    const QelCipherAlg* alg = sending ? suite.primary : suite.primary + 1;
    QelFill32(seed, state->nextSequence, sizeof seed);
    ok = QelCipherSetIv(alg, state->primaryCipher, seed, sizeof seed);
  }
  state->restarted = state->nextSequence > 1 ? 1 : 0;
  return ok;
}

bool Install(QelRecordKey* state, BYTE* material, BYTE suiteNumber, bool sending) {
  if (!state) return false;
  if (state->error != 0) return false;
  if (state->keyed) {
    Refuse(state, kAlreadyKeyed);
    return false;
  }
  WipeKeyArea(state);
  const QelSuiteEntry& suite = SuiteOf(suiteNumber);
  if (suiteNumber >= 16 || !suite.available || !material) {
    Record(state, kBadArguments);
    return false;
  }
  const DWORD d = suite.digestBytes;
  if (state->maxLength == 0) {
    const DWORD units = state->recordUnits;
    if (units == 0 || units * 32 < d + 8 + kQelRecordControlPayload ||
        units * 32 - d - 8 > 65534) {
      Record(state, kBadArguments);
      return false;
    }
    state->maxLength = static_cast<WORD>(units * 32 - d - 8);
  } else {
    if (state->recordUnits != 0 || state->maxLength < kQelRecordControlPayload ||
        state->maxLength > 65534) {
      Record(state, kBadArguments);
      return false;
    }
    state->recordUnits = UnitsFor(d, state->maxLength);
  }
  state->error = 0;
  state->lastCode = 0;
  state->failureCount = 0;
  state->active = 0;
  state->keyed = 0;
  state->restarted = 0;
  state->nextSequence = 1;
  state->lastLength = 0;
  state->keyHandle = 0;
  state->nextHandle = 0;
  state->suite = suiteNumber;

  bool ok = true;
  BYTE* slot = material;
  if (suite.integrity) {
    // The HMAC key is the digest of a 32-byte slot, so it has exactly the digest length
    // the HMAC set-up takes.
    std::memcpy(state->keyScratch, slot, 32);
    QelHash(suite.integrity, state->hmac, state->keyScratch, 32);
    QelWipe(state->keyScratch, sizeof state->keyScratch);
    ok = QelHmacSetKey(suite.integrity, state->hmac);
    slot += 32;
  }
  if (ok && suite.primary) {
    ok = QelCipherSetKey(sending ? suite.primary : suite.primary + 1, state->primaryCipher,
                         slot, kQelCipherKeyUnits);
    slot += 32;
  }
  if (ok && suite.header) {
    ok = QelCipherSetKey(sending ? suite.header : suite.header + 1, state->headerCipher, slot,
                         kQelCipherKeyUnits);
    slot += 32;
  }
  if (ok && suite.keystream) {
    ok = QelCipherSetKey(suite.keystream, state->keystreamCipher, slot, kQelCipherKeyUnits);
  }
  if (ok) {
    state->active = 1;
    state->keyed = 1;
    ok = SetChaining(state, suite, sending);
  }
  if (ok && sending && suiteNumber > 1) {
    WipeFillers(state);
    state->fillersStarted = 1;
    ok = QelRandomStreamAes256.start(state->headerFiller) &&
         QelRandomStreamAes128.start(state->paddingFiller);
    if (!ok) WipeFillers(state);
  }
  if (!ok) {
    state->active = 0;
    state->keyed = 0;
    WipeCiphers(state, suite);
    WipeKeyArea(state);
    state->suite = 0;
    Record(state, kPrimitiveFailed);
  }
  return ok;
}

}  // namespace

// Suites 6 and 7 key their ciphers in the hashing mode from 32-byte slots; suites 2 and 3
// take only the HMAC slot.
const QelSuiteEntry QelSuite[16] = {
    {nullptr, nullptr, nullptr, nullptr, 0, 4, true},
    {nullptr, nullptr, nullptr, nullptr, 0, 4, true},
    {nullptr, nullptr, &QelHashSha1, nullptr, 20, 4, true},
    {nullptr, nullptr, &QelHashSha256, nullptr, 32, 4, true},
    {},
    {},
    {&QelCipherAlgs[3], &QelCipherAlgs[3], &QelHashSha1, &QelCipherAlgs[5], 20, 4, true},
    {&QelCipherAlgs[0], &QelCipherAlgs[0], &QelHashSha256, &QelCipherAlgs[2], 32, 4, true},
    {}, {}, {}, {}, {}, {}, {}, {},
};

DWORD QelRecordUnits(BYTE suite, DWORD length) {
  if (length >= 65535) return 2147483647;
  return UnitsFor(SuiteOf(suite).digestBytes, length);
}

QelRecordKey* QelRecordKeyInit(QelRecordKey* state, DWORD units, DWORD maxLength, BYTE suite) {
  if (!state) return nullptr;
  const QelSuiteEntry& entry = SuiteOf(suite);
  const bool plainSuite = suite <= 1 && entry.available && !entry.primary && !entry.header &&
                          !entry.integrity;
  if (units != 0 && maxLength == 0 && units * 32 >= 8 + 4) maxLength = units * 32 - 8;
  else if (maxLength != 0 && units == 0) units = (maxLength + 39) >> 5;
  else maxLength = 0;
  if (!plainSuite || maxLength < 4 || maxLength > 65534) {
    Refuse(state, kBadArguments);
    return nullptr;
  }
  state->nextSequence = 1;
  state->lastLength = 0;
  state->recordUnits = units;
  state->keyHandle = 0;
  state->nextHandle = 0;
  state->error = 0;
  state->maxLength = static_cast<WORD>(maxLength);
  state->failureCount = 0;
  state->suite = suite;
  state->active = 1;
  state->keyed = 1;
  state->restarted = 0;
  state->lastCode = 0;
  return state;
}

bool QelRecordKeyInstall(QelRecordKey* state, BYTE* material, BYTE suite) {
  return Install(state, material, suite, true);
}

bool QelRecordKeyInstallReceive(QelRecordKey* state, BYTE* material, BYTE suite) {
  return Install(state, material, suite, false);
}

DWORD QelRecordSeal(QelRecordKey* state, BYTE* record, DWORD length) {
  if (!state) return 0;
  if (!state->active || !record) {
    Refuse(state, kNotActive);
    return 0;
  }
  const QelSuiteEntry& suite = SuiteOf(state->suite);
  const bool control = length == kQelRecordControl;
  if (!control && state->suite == 0) {
    Refuse(state, kNotActive);
    return 0;
  }
  const DWORD payload = PayloadOf(length);
  if (length > kQelRecordControl || payload > state->maxLength) {
    Refuse(state, kTooLong);
    return 0;
  }
  if (state->nextSequence >= kQelRecordSequenceLimit) {
    Refuse(state, kExhausted);
    return 0;
  }
  const DWORD d = suite.digestBytes;
  const DWORD units = UnitsFor(d, payload);
  const DWORD total = units * kQelRecordUnitBytes;
  const DWORD pad = total - d - payload - kQelRecordHeaderBytes;
  BYTE* padding = record + kQelRecordHeaderBytes + payload;
  KxStoreLe16(record + 6, length);

  if (state->suite > 1) {
    const bool filled = QelRandomStreamAes128.get(state->paddingFiller, padding, pad) &&
                        QelRandomStreamAes256.get(state->headerFiller, record, 6);
    if (!filled) {
      QelWipe(record, total + kQelRecordSlack);
      Stop(state, kPrimitiveFailed);
      return 0;
    }
  } else {
    std::memset(record, 0, 6);
    std::memset(padding, 0, pad);
    if (control && pad == sizeof kControlFiller) {
      std::memcpy(record + 12, kControlFiller, sizeof kControlFiller);
    }
  }

  if (suite.integrity) {
    BYTE* code = record + total - d;
    QelFill32(code, state->nextSequence, d);
    QelHmacFinal(suite.integrity, state->hmac, record, total);
    std::memcpy(code, state->hmac, d);
    QelWipe(record + total, kQelRecordSlack);
    QelWipe(state->hmac, 64);
  }

  if (suite.primary) {
    BYTE* last = record + total - kQelRecordUnitBytes;
    if (units >= 2) {
      // The first unit carries the last one folded in, so that the first unit - the one a
      // receiver deciphers before it knows the record's size - depends on the whole record.
      for (DWORD i = 0; i < kQelRecordUnitBytes; ++i) record[i] ^= last[i];
      KxStoreLe16(record + 6, length);
      QelUnitMix(last);
    }
    QelUnitMix(record);
    if (suite.header) QelCipherCrypt(suite.header, state->headerCipher, record, 1);
    QelCipherCrypt(suite.primary, state->primaryCipher, record, units);
  }
  ++state->nextSequence;
  return units;
}

DWORD QelRecordPeek(QelRecordKey* state, BYTE* firstUnit) {
  if (!state) return 0;
  if (!state->active || !firstUnit) {
    Refuse(state, kNotActive);
    return 0;
  }
  const QelSuiteEntry& suite = SuiteOf(state->suite);
  if (suite.primary) {
    QelCipherCrypt(suite.primary + 1, state->primaryCipher, firstUnit, 1);
    if (suite.header) QelCipherCrypt(suite.header + 1, state->headerCipher, firstUnit, 1);
    QelUnitUnmix(firstUnit);
  }
  const DWORD payload = PayloadOf(KxLoadLe16(firstUnit + 6));
  if (payload > state->maxLength) {
    QelWipe(firstUnit, kQelRecordUnitBytes);
    ++state->failureCount;
    if (state->failureCount > kQelRecordFailureLimit) {
      Stop(state, kTooManyFailures);
    } else {
      Refuse(state, kTooLong);
    }
    return 0;
  }
  return UnitsFor(suite.digestBytes, payload);
}

int QelRecordOpen(QelRecordKey* state, BYTE* record) {
  if (!state) return kQelRecordOpenFailed;
  if (!state->active || !record) {
    Refuse(state, kNotActive);
    return kQelRecordOpenFailed;
  }
  if (state->nextSequence >= kQelRecordSequenceLimit) {
    Refuse(state, kExhausted);
    return kQelRecordOpenFailed;
  }
  const QelSuiteEntry& suite = SuiteOf(state->suite);
  const WORD length = KxLoadLe16(record + 6);
  const bool control = length == kQelRecordControl;
  if (!control && state->suite == 0) {
    Refuse(state, kPlainData);
    return kQelRecordOpenFailed;
  }
  const DWORD payload = PayloadOf(length);
  if (payload > state->maxLength) {
    Refuse(state, kTooLong);
    return kQelRecordOpenFailed;
  }
  const DWORD d = suite.digestBytes;
  const DWORD units = UnitsFor(d, payload);
  const DWORD total = units * kQelRecordUnitBytes;

  if (suite.primary && units >= 2) {
    BYTE* last = record + total - kQelRecordUnitBytes;
    QelCipherCrypt(suite.primary + 1, state->primaryCipher, record + kQelRecordUnitBytes,
                   units - 1);
    QelUnitUnmix(last);
    for (DWORD i = 0; i < kQelRecordUnitBytes; ++i) record[i] ^= last[i];
    KxStoreLe16(record + 6, length);
  }

  bool match = true;
  if (suite.integrity) {
    BYTE received[64];
    BYTE* code = record + total - d;
    std::memcpy(received, code, d);
    QelFill32(code, state->nextSequence, d);
    QelHmacFinal(suite.integrity, state->hmac, record, total);
    match = CRYPTO_memcmp(received, state->hmac, d) == 0;
    QelWipe(state->hmac, 64);
    QelWipe(received, sizeof received);
  }

  if (!match) {
    QelWipe(record, total + kQelRecordSlack);
    ++state->failureCount;
    if (state->failureCount > kQelRecordFailureLimit) {
      Stop(state, kTooManyFailures);
    } else {
      Record(state, kMismatch);
    }
    return kQelRecordOpenFailed;
  }
  QelWipe(record, kQelRecordHeaderBytes);
  QelWipe(record + kQelRecordHeaderBytes + payload,
          total - kQelRecordHeaderBytes - payload + kQelRecordSlack);
  ++state->nextSequence;
  state->failureCount = static_cast<WORD>(state->failureCount / 2);
  state->lastLength = length;
  return control ? kQelRecordOpenControl : static_cast<int>(length);
}

void QelRecordKeyClear(QelRecordKey* state) {
  if (!state) return;
  // A state stopped by an error may be installed anew once cleared.
  state->error = 0;
  state->lastCode = 0;
  if (!state->keyed) return;
  const BYTE suite = state->suite;
  state->nextSequence = 1;
  state->lastLength = 0;
  state->failureCount = 0;
  state->suite = 0;
  state->active = 0;
  state->keyed = 0;
  if (suite > 1) {
    WipeCiphers(state, SuiteOf(suite));
    WipeKeyArea(state);
  }
}

void QelRecordKeyFree(QelRecordKey* state) {
  if (!state) return;
  WipeFillers(state);
  QelRecordKeyClear(state);
}

namespace {

// Suites for stream levels 4, 8 and 12 by algorithm choice; choices outside 2..7 are not
// available.
struct ChoiceSuites {
  BYTE level4, level8, level12;
};
constexpr ChoiceSuites kChoiceSuites[8] = {
    {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 2, 3}, {1, 1, 7}, {2, 2, 7}, {6, 6, 7}, {7, 7, 7},
};

}  // namespace

BYTE QelSuiteForStream(DWORD choice, DWORD level) {
  if (choice < 2 || choice >= 8) return 0;
  const ChoiceSuites& suites = kChoiceSuites[choice];
  BYTE suite = 0;
  switch (level) {
    case 4:
      suite = suites.level4;
      break;
    case 8:
      suite = suites.level8;
      break;
    case 12:
      suite = suites.level12;
      break;
    default:
      return 0;
  }
  return SuiteOf(suite).available ? suite : 0;
}
