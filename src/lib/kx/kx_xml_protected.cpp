#include "lib/kx/kx_xml_protected.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/base/kx_des.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/ini.h"

namespace {

constexpr char kDefaultPad = '*';
constexpr char kDefaultRecordKey[] = "PgRecKey";
constexpr char kDefaultWrapKey[] = "7c3a91e5";
constexpr char kSettingsSection[] = "Guest";
constexpr char kSettingsFile[] = "Pelgar.INI";

constexpr char kHexUpper[] = "0123456789ABCDEF";

std::mutex g_keysLock;
bool g_keysKnown = false;
KxXmlProtectionKeys g_keys;

bool IsPrintable(char c) { return c >= 0x21 && c <= 0x7E; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int HexValueAnyCase(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return HexValue(c);
}

bool ValidPad(char pad) { return IsPrintable(pad); }

bool ValidRecordKey(const char* key) {
  const std::size_t length = strnlen(key, 9);
  if (length < 4 || length > 8) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsPrintable(key[i])) return false;
  }
  return true;
}

bool ValidWrapKey(const char* key) {
  if (strnlen(key, 9) != 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (HexValueAnyCase(key[i]) < 0) return false;
  }
  return true;
}

void LowerHex(char* key) {
  for (; *key; ++key) {
    if (*key >= 'A' && *key <= 'F') *key = static_cast<char>(*key - 'A' + 'a');
  }
}

bool ValidKeys(const KxXmlProtectionKeys& keys) {
  return ValidPad(keys.pad) && ValidRecordKey(keys.recordKey) && ValidWrapKey(keys.wrapKey);
}

// Reads one setting; an empty text when it is missing. The value is key material and
// stays out of every log.
void ReadSetting(const char* key, char* buffer, DWORD size) {
  GetPrivateProfileStringA(kSettingsSection, key, "", buffer, size, kSettingsFile);
}

void Reject(const char* key) {
  QtlLogPrintf("\r\nKxXmlProtectionKeys: [%s] %s is not valid, the default applies",
               kSettingsSection, key);
}

KxXmlProtectionKeys ReadSettings() {
  KxXmlProtectionKeys keys = KxXmlDefaultProtectionKeys();
  char buffer[64];
  ReadSetting("XmlProtectPad", buffer, sizeof buffer);
  if (buffer[0]) {
    if (buffer[1] == 0 && ValidPad(buffer[0])) {
      keys.pad = buffer[0];
    } else {
      Reject("XmlProtectPad");
    }
  }
  ReadSetting("XmlProtectRecordKey", buffer, sizeof buffer);
  if (buffer[0]) {
    if (ValidRecordKey(buffer)) {
      std::memcpy(keys.recordKey, buffer, sizeof keys.recordKey);
    } else {
      Reject("XmlProtectRecordKey");
    }
  }
  ReadSetting("XmlProtectWrapKey", buffer, sizeof buffer);
  if (buffer[0]) {
    if (ValidWrapKey(buffer)) {
      std::memcpy(keys.wrapKey, buffer, sizeof keys.wrapKey);
      LowerHex(keys.wrapKey);
    } else {
      Reject("XmlProtectWrapKey");
    }
  }
  KxWipe(buffer, sizeof buffer);
  return keys;
}

std::uint32_t RecordKeyWord() {
  const KxXmlProtectionKeys keys = KxXmlGetProtectionKeys();
  return KxLoadLe32(reinterpret_cast<const unsigned char*>(keys.recordKey));
}

void WriteHex(char* out, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexUpper[bytes[i] >> 4];
    out[2 * i + 1] = kHexUpper[bytes[i] & 0x0F];
  }
  out[2 * count] = 0;
}

// Uppercase hexadecimal pairs into bytes; false on any other character.
bool ReadHex(const char* text, std::size_t pairs, unsigned char* bytes) {
  for (std::size_t i = 0; i < pairs; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// The bracket field of the document-type line: the first '[' outside quotes within the
// first 1024 characters, followed by a whole field.
char* FindField(char* text) {
  char quote = 0;
  for (std::size_t i = 0; i < 1024 && text[i]; ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      if (strnlen(text + i + 1, kKxXmlDoctypeFieldChars) < kKxXmlDoctypeFieldChars) {
        return nullptr;
      }
      return text + i + 1;
    }
  }
  return nullptr;
}

std::uint32_t FallbackRandom() {
  // Only when the system's source fails: a generator seeded once from the clock.
  static std::mutex lock;
  static std::uint64_t state = 0;
  std::lock_guard<std::mutex> guard(lock);
  if (state == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
            static_cast<std::uint64_t>(now.tv_nsec) ^ 0x9E3779B97F4A7C15ull;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 16);
}

}  // namespace

KxXmlProtectionKeys KxXmlDefaultProtectionKeys() {
  KxXmlProtectionKeys keys{};
  keys.pad = kDefaultPad;
  std::memcpy(keys.recordKey, kDefaultRecordKey, sizeof kDefaultRecordKey);
  std::memcpy(keys.wrapKey, kDefaultWrapKey, sizeof kDefaultWrapKey);
  return keys;
}

KxXmlProtectionKeys KxXmlGetProtectionKeys() {
  std::lock_guard<std::mutex> guard(g_keysLock);
  if (!g_keysKnown) {
    g_keys = ReadSettings();
    g_keysKnown = true;
  }
  return g_keys;
}

bool KxXmlSetProtectionKeys(const KxXmlProtectionKeys* keys) {
  std::lock_guard<std::mutex> guard(g_keysLock);
  if (!keys) {
    g_keysKnown = false;
    KxWipe(&g_keys, sizeof g_keys);
    return true;
  }
  KxXmlProtectionKeys copy = *keys;
  copy.recordKey[8] = 0;
  copy.wrapKey[8] = 0;
  if (!ValidKeys(copy)) return false;
  LowerHex(copy.wrapKey);
  g_keys = copy;
  g_keysKnown = true;
  return true;
}

void KxXmlMakeKeyText(char keyText[8], const char* documentKey) {
  const char pad = KxXmlGetProtectionKeys().pad;
  const std::size_t length = documentKey ? strnlen(documentKey, 8) : 0;
  for (std::size_t i = 0; i < 8; ++i) keyText[i] = i < length ? documentKey[i] : pad;
}

std::size_t KxXmlDesText(char* output, std::size_t capacity, const char* input,
                         std::ptrdiff_t length, bool encrypt, const char* keyText) {
  if (!output || capacity == 0) return 0;
  output[0] = 0;
  if (!input || !keyText) return 0;
  const std::size_t size = length < 0 ? std::strlen(input) : static_cast<std::size_t>(length);
  const std::size_t whole = size / 8;
  const std::size_t blocks = encrypt ? whole + 1 : whole + (size % 8 ? 1 : 0);

  KxDesSchedule schedule;
  DesKey(&schedule, reinterpret_cast<const std::uint8_t*>(keyText),
         encrypt ? kKxDesEncrypt : kKxDesDecrypt);
  std::size_t written = 0;
  bool complete = true;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (written + 8 + 1 > capacity) {
      complete = false;
      break;
    }
    std::uint8_t block[8] = {};
    const std::size_t take = b < whole ? 8 : size - whole * 8;
    std::memcpy(block, input + b * 8, take);
    DesBlock(&schedule, block, reinterpret_cast<std::uint8_t*>(output + written));
    KxWipe(block, sizeof block);
    written += 8;
  }
  KxWipe(&schedule, sizeof schedule);
  output[written] = 0;
  return complete ? written : 0;
}

std::size_t KxXmlEncodedCapacity(std::size_t length, std::int32_t valueType) {
  const std::size_t des = (length / 8 + 1) * 8;
  switch (valueType) {
    case kKxXmlValuePlain:
      return length + 1;
    case kKxXmlValueDocumentKey:
      return 2 * des + 1;
    case kKxXmlValueRecord:
      return 2 * (8 + des) + 1;
    default:
      return 0;
  }
}

std::size_t KxXmlEncodeValue(char* output, std::size_t capacity, const char* text,
                             std::int32_t valueType, const char* keyText) {
  if (!output || capacity == 0 || !text) return 0;
  output[0] = 0;
  const std::size_t length = std::strlen(text);
  if (valueType == kKxXmlValuePlain) {
    const std::size_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(output, text, n);
    output[n] = 0;
    return n + 1;
  }
  if (valueType != kKxXmlValueDocumentKey && valueType != kKxXmlValueRecord) return 0;
  if (capacity < KxXmlEncodedCapacity(length, valueType)) return 0;

  const std::size_t desLength = (length / 8 + 1) * 8;
  const std::size_t recordLength = valueType == kKxXmlValueRecord ? 8 + desLength : desLength;
  auto* record = static_cast<unsigned char*>(KxProgramAlloc(recordLength + 1));
  if (!record) return 0;
  unsigned char* cipher = valueType == kKxXmlValueRecord ? record + 8 : record;
  std::size_t result = 0;
  if (KxXmlDesText(reinterpret_cast<char*>(cipher), desLength + 1, text,
                   static_cast<std::ptrdiff_t>(length), true, keyText) == desLength) {
    if (valueType == kKxXmlValueRecord) {
      // The mask only makes equal texts look different from save to save; it carries no
      // secret (its own masked copy travels in the record).
      const std::uint32_t mask = KxXmlRandom();
      KxStoreLe32(record, kKxXmlRecordVersion);
      KxStoreLe32(record + 4, mask ^ RecordKeyWord());
      for (std::size_t i = 0; i < desLength; i += 4) {
        KxStoreLe32(cipher + i, KxLoadLe32(cipher + i) ^ mask);
      }
    }
    WriteHex(output, record, recordLength);
    result = 2 * recordLength + 1;
  }
  KxWipe(record, recordLength + 1);
  KxProgramRelease(record);
  return result;
}

char* KxXmlDecodeValue(char* output, std::size_t capacity, const char* text,
                       std::int32_t valueType, const char* keyText, std::uint32_t* version) {
  if (!output || capacity == 0 || !text || !keyText) return nullptr;
  output[0] = 0;
  const std::size_t length = std::strlen(text);
  std::size_t cipherOffset = 0;
  if (valueType == kKxXmlValueDocumentKey) {
    if (length == 0 || length % 16 != 0) return nullptr;
  } else if (valueType == kKxXmlValuePlain || valueType == kKxXmlValueRecord) {
    if (length < 32 || length % 16 != 0 || std::strncmp(text, "0100", 4) != 0) return nullptr;
    cipherOffset = 8;
  } else {
    return nullptr;
  }
  const std::size_t byteCount = length / 2;
  if (byteCount - cipherOffset + 1 > capacity) return nullptr;
  auto* bytes = static_cast<unsigned char*>(KxProgramAlloc(byteCount));
  if (!bytes) return nullptr;
  char* result = nullptr;
  if (ReadHex(text, byteCount, bytes)) {
    unsigned char* cipher = bytes + cipherOffset;
    const std::size_t cipherLength = byteCount - cipherOffset;
    if (cipherOffset) {
      // The version word reads the same in either byte order (01 00 00 01).
      if (version) *version = KxLoadLe32(bytes);
      const std::uint32_t mask = KxLoadLe32(bytes + 4) ^ RecordKeyWord();
      for (std::size_t i = 0; i < cipherLength; i += 4) {
        KxStoreLe32(cipher + i, KxLoadLe32(cipher + i) ^ mask);
      }
    }
    if (KxXmlDesText(output, capacity, reinterpret_cast<const char*>(cipher),
                     static_cast<std::ptrdiff_t>(cipherLength), false,
                     keyText) == cipherLength) {
      result = output;
    } else {
      KxWipe(output, capacity);
    }
  }
  KxWipe(bytes, byteCount);
  KxProgramRelease(bytes);
  return result;
}

std::uint32_t KxXmlDocumentChecksum(const char* text) {
  if (!text) return 0;
  const char* declarationEnd = KxXmlTagEnd(text);
  if (!declarationEnd) return 0;
  const char* doctypeEnd = KxXmlTagEnd(declarationEnd + 1);
  if (!doctypeEnd) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(doctypeEnd + 1);
  std::uint32_t sum = 0;
  while (p[0] && p[1] && p[2] && p[3]) {
    sum ^= KxLoadLe32(p);
    p += 4;
  }
  return sum ? sum : kKxXmlZeroChecksum;
}

DWORD KxXmlSignDocument(char* text) {
  const std::uint32_t checksum = KxXmlDocumentChecksum(text);
  if (checksum == 0) return 0x10001;
  char* field = FindField(text);
  if (!field) return 0x10001;
  const unsigned c = KxXmlRandom() % 16;
  field[0] = kHexUpper[c];
  for (int i = 0; i < 8; ++i) {
    field[1 + c + i] = kHexUpper[(checksum >> (28 - 4 * i)) & 0x0F];
  }
  return 0;
}

void KxXmlMakeDocumentKey(char key[9]) {
  // Two groups of 15 random bits, as "%4.4x" each: the first digit of a group is 0 to 7.
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (int group = 0; group < 2; ++group) {
    const std::uint32_t value = KxXmlRandom() % 0x8000;
    for (int i = 0; i < 4; ++i) key[group * 4 + i] = kHexLower[(value >> (12 - 4 * i)) & 0x0F];
  }
  key[8] = 0;
}

bool KxXmlMakeDoctypeField(char field[kKxXmlDoctypeFieldChars + 1], const char* documentKey) {
  for (std::size_t i = 0; i < kKxXmlDoctypeFieldChars; ++i) {
    field[i] = kHexUpper[KxXmlRandom() % 16];
  }
  field[kKxXmlDoctypeFieldChars] = 0;
  if (!documentKey || strnlen(documentKey, 8) < 8) return true;
  const KxXmlProtectionKeys keys = KxXmlGetProtectionKeys();
  // Eight bytes encrypt to two blocks (the second only padding); the first wraps the key.
  char wrapped[17];
  const bool ok = KxXmlDesText(wrapped, sizeof wrapped, documentKey, 8, true, keys.wrapKey) == 16;
  if (ok) {
    const unsigned k = KxXmlRandom() % 16;
    field[32] = kHexUpper[k];
    char hex[17];
    WriteHex(hex, reinterpret_cast<const unsigned char*>(wrapped), 8);
    std::memcpy(field + 33 + k, hex, 16);
  }
  KxWipe(wrapped, sizeof wrapped);
  return ok;
}

bool KxXmlCheckDoctype(std::int32_t valueType, const char* field, const char* documentText,
                       char documentKey[9]) {
  if (valueType != kKxXmlValueDocumentKey || !field || !documentKey) return false;
  documentKey[0] = 0;
  if (strnlen(field, kKxXmlDoctypeFieldChars) < kKxXmlDoctypeFieldChars) return false;
  for (std::size_t i = 0; i < kKxXmlDoctypeFieldChars; ++i) {
    if (HexValue(field[i]) < 0) return false;
  }
  if (documentText) {
    const int c = HexValue(field[0]);
    std::uint32_t stored = 0;
    for (int i = 0; i < 8; ++i) stored = stored << 4 | static_cast<std::uint32_t>(HexValue(field[1 + c + i]));
    if (stored != KxXmlDocumentChecksum(documentText)) return false;
  }
  const int k = HexValue(field[32]);
  unsigned char wrapped[8];
  if (!ReadHex(field + 33 + k, 8, wrapped)) return false;
  const KxXmlProtectionKeys keys = KxXmlGetProtectionKeys();
  char key[9];
  const bool ok = KxXmlDesText(key, sizeof key, reinterpret_cast<const char*>(wrapped), 8,
                               false, keys.wrapKey) == 8;
  if (ok) {
    std::memcpy(documentKey, key, 8);
    documentKey[8] = 0;
  }
  KxWipe(key, sizeof key);
  return ok;
}

std::uint32_t KxXmlRandom() {
  std::uint32_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  return FallbackRandom();
}
