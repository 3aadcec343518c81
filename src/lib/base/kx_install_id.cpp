// The installation secret: its state machine, the tag of a context and the registry store
// of its shares.

#include "lib/base/kx_install_id.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "lib/base/base_testing.h"
#include "lib/base/kx_base32.h"
#include "lib/base/kx_module.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/error.h"
#include "platform/sys/registry.h"

namespace {

// The tags that every split and join of the shares pass alike. They only whiten the
// share records; what keeps the shares from other users is the protection letter below,
// so they are fixed values of this program and no setting.
constexpr WORD kShareTag1 = 0x5E31;
constexpr WORD kShareTag2 = 0xA7C4;
// The shares are bound to the current user's data protection: a copy of the user's
// registry alone does not give the secret away.
constexpr char kShareLetter = 'Q';

constexpr DWORD kShareCount = 3;
// Letters the encoder writes for a read share, and room for its terminator.
constexpr DWORD kShareTextRoom = KxBase32TextLength(kKxInstallShareReadBytes) + 1;

struct KxInstallState {
  BYTE shareSlots[kShareCount][kKxInstallShareSlotBytes];
  BYTE shared[kKxInstallSharedBytes];  // secret, creation day, two zero bytes
  DWORD shareLength;
  DWORD state;
  KxInstallStoreRoutine store;
};

KxInstallState g_state{};
OsLock g_lock;
bool g_started = false;
KxInstallStoreRoutine g_testStore = nullptr;
std::atomic<const KxInstallServices*> g_services{nullptr};

class Hold {
 public:
  Hold() { OsLockEnter(&g_lock); }
  ~Hold() { OsLockLeave(&g_lock); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

WORD CreationDay() {
  return static_cast<WORD>(g_state.shared[64] | g_state.shared[65] << 8);
}

void SetCreationDay(WORD day) {
  g_state.shared[64] = static_cast<BYTE>(day);
  g_state.shared[65] = static_cast<BYTE>(day >> 8);
  g_state.shared[66] = 0;
  g_state.shared[67] = 0;
}

std::size_t TextLength(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

WORD Split() {
  const KxInstallServices* services = g_services.load();
  if (!services || !services->split3) return kKxInstallRandomFailed;
  WCHAR* texts = nullptr;
  if (!services->split3(g_state.shared, kKxInstallSharedBytes, kKxInstallSharedBytes, &texts,
                        kShareTag1, kShareTag2, kShareLetter) ||
      !texts) {
    return kKxInstallRandomFailed;
  }
  WORD code = 0;
  DWORD length = 0;
  const WCHAR* text = texts;
  for (DWORD k = 0; k < kShareCount; ++k) {
    const std::size_t letters = TextLength(text);
    BYTE* slot = g_state.shareSlots[k];
    KxWipeBuffer(slot, kKxInstallShareSlotBytes);
    length = KxBase32DecodeW(slot, kKxInstallShareSlotBytes, text);
    if (code == 0 && length == 0) code = kKxInstallRandomFailed;
    if (code == 0 && length >= kKxInstallShareSlotBytes) code = kKxInstallShareTooLong;
    // Room past the share reads as zeros, as a stored share reads back.
    if (length < kKxInstallShareSlotBytes) {
      std::memset(slot + length, 0, kKxInstallShareSlotBytes - length);
    }
    text += letters + 1;
  }
  KxWipeBuffer(texts, static_cast<std::size_t>(text - texts) * sizeof(WCHAR));
  OsHeapFree(texts);
  if (code != 0) return code;
  g_state.shareLength = length;
  g_state.state = 5;
  return 0;
}

WORD NewSecret() {
  const KxInstallServices* services = g_services.load();
  if (!services || !services->randomBytes ||
      !services->randomBytes(g_state.shared, kKxInstallSecretBytes)) {
    return kKxInstallRandomFailed;
  }
  if (g_state.state < 5) SetCreationDay(KxInstallDayNumber());
  return Split();
}

// Both slots as texts, joined into the shared string.
bool Join(const BYTE* slotA, const BYTE* slotB) {
  const KxInstallServices* services = g_services.load();
  if (!services || !services->join2) return false;
  auto* textA = static_cast<WCHAR*>(OsHeapAllocSecure(2 * kShareTextRoom * sizeof(WCHAR)));
  if (!textA) return false;
  WCHAR* textB = textA + kShareTextRoom;
  KxBase32EncodeW(textA, slotA, kKxInstallShareReadBytes);
  KxBase32EncodeW(textB, slotB, kKxInstallShareReadBytes);
  BYTE joined[kKxInstallSharedBytes];
  DWORD length = sizeof joined;
  const bool ok = services->join2(joined, &length, kKxInstallSharedBytes, textA, textB,
                                  kShareTag1, kShareTag2, kShareLetter) &&
                  length >= kKxInstallSharedBytes;
  if (ok) std::memcpy(g_state.shared, joined, kKxInstallSharedBytes);
  KxWipeBuffer(joined, sizeof joined);
  OsHeapFree(textA);
  return ok;
}

WORD Advance() {
  switch (g_state.state) {
    case 0:
    case 1:
    case 2: {
      if (g_state.state == 0 && !g_state.store) return kKxInstallNoStore;
      const DWORD index = g_state.state;
      // A share that cannot be read counts as missing; step 3 sorts it out.
      g_state.store(g_state.shareSlots[index], kKxInstallShareReadBytes, index, 0);
      g_state.shareSlots[index][kKxInstallShareReadBytes] = 0;
      ++g_state.state;
      return 0;
    }
    case 3: {
      int found[2] = {-1, -1};
      int count = 0;
      for (DWORD k = 0; k < kShareCount && count < 2; ++k) {
        if (g_state.shareSlots[k][0] != 0) found[count++] = static_cast<int>(k);
      }
      if (count < 2) {
        QtlLogPrintf("\nCrmId TooFewFound!\n");
        g_state.state = 4;
        return 0;
      }
      if (!Join(g_state.shareSlots[found[0]], g_state.shareSlots[found[1]])) {
        QtlLogPrintf("\nCrmId BadFound!\n");
        g_state.state = 4;
        return kKxInstallBadShares;
      }
      bool oneMissing = false;
      for (DWORD k = 0; k < kShareCount; ++k) oneMissing |= g_state.shareSlots[k][0] == 0;
      if (oneMissing) {
        QtlLogPrintf("\nCrmId Resplit!\n");
        const WORD code = Split();
        QtlLogPrintf("\nCrmId Resplit res=%hu!\n", code);
        return code;
      }
      QtlLogPrintf("\nCrmId AllFound!\n");
      g_state.state = 9;
      return 0;
    }
    case 4:
      return kKxInstallAtRest;
    case 5:
    case 6:
    case 7: {
      const DWORD index = g_state.state - 5;
      const WORD code =
          g_state.store ? g_state.store(g_state.shareSlots[index], g_state.shareLength, index, 1)
                        : kKxInstallNoStore;
      if (code != 0 && !(code == kKxInstallNotFound && index == 0)) return code;
      ++g_state.state;
      return 0;
    }
    case 8:
      g_state.state = 9;
      return 0;
    default:
      return kKxInstallAtRest;
  }
}

// ---- registry store ------------------------------------------------------------------

const WCHAR kShare0Middle[] = {0, u'P', u'e', u'l', u'g', u'a', u'r'};
const WCHAR kProduct[] = u"Pelgar Remote Desktop Guest";
const WCHAR kVendor[] = u"Pelgar";
const WCHAR kSoftware[] = u"SOFTWARE";

struct Name {
  const WCHAR* text;
  USHORT letters;
};

constexpr USHORT Letters(std::size_t n) { return static_cast<USHORT>(n); }

// The keys of each share, one name per level below HKEY_CURRENT_USER\SOFTWARE.
const Name kShare0[] = {{kSoftware, Letters(sizeof kSoftware / sizeof(WCHAR) - 1)},
                        {kShare0Middle, Letters(sizeof kShare0Middle / sizeof(WCHAR))},
                        {kProduct, Letters(sizeof kProduct / sizeof(WCHAR) - 1)}};
const Name kShare1[] = {{kVendor, Letters(sizeof kVendor / sizeof(WCHAR) - 1)}};
const Name kShare2[] = {{kVendor, Letters(sizeof kVendor / sizeof(WCHAR) - 1)},
                        {kProduct, Letters(sizeof kProduct / sizeof(WCHAR) - 1)}};

struct SharePath {
  const Name* names;
  DWORD levels;
};
const SharePath kSharePaths[kShareCount] = {{kShare0, 3}, {kShare1, 1}, {kShare2, 2}};

WORD CodeOfError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_KEY_DELETED:
    case ERROR_BAD_PATHNAME:
      return kKxInstallNotFound;
    case ERROR_INVALID_HANDLE:
      return kKxInstallInvalidHandle;
    case ERROR_INVALID_PARAMETER:
      return kKxInstallBadParameter;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return kKxInstallNotImplemented;
    case ERROR_ABANDONED_WAIT_0:
      return kKxInstallAbandoned;
    default:
      return kKxInstallOther;
  }
}

WORD CodeOfStatus(NTSTATUS status) {
  if (status == STATUS_SUCCESS) return 0;
  if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_KEY_DELETED ||
      status == STATUS_OBJECT_PATH_SYNTAX_BAD || status == NtStatus(0xC000003Au)) {
    return kKxInstallNotFound;
  }
  return CodeOfError(RtlNtStatusToDosError(status));
}

// The value name "CrmId" as the registry functions take it.
const WCHAR kValueName[] = u"CrmId";

}  // namespace

void KxInstallSetServices(const KxInstallServices* services) { g_services.store(services); }

WORD KxInstallDayNumber() {
  const std::time_t now = std::time(nullptr);
  return static_cast<WORD>(static_cast<std::int64_t>(now) / 86400 - 1368);
}

WORD KxInstallStore(BYTE* slot, DWORD length, DWORD index, DWORD operation) {
  if (!slot || index >= kShareCount || operation > 1) return kKxInstallBadParameter;
  const bool write = operation == 1;
  HKEY software = nullptr;
  // Windows always has HKEY_CURRENT_USER\SOFTWARE; a fresh user hive here may not yet.
  LONG error = write ? RegCreateKeyExW(HKEY_CURRENT_USER, kSoftware, 0, nullptr, 0,
                                       KEY_CREATE_SUB_KEY, nullptr, &software, nullptr)
                     : RegOpenKeyExW(HKEY_CURRENT_USER, kSoftware, 0, KEY_ENUMERATE_SUB_KEYS,
                                     &software);
  if (error != ERROR_SUCCESS) return CodeOfError(static_cast<DWORD>(error));

  // The middle key of share 0 begins with U+0000, which only the counted-name calls reach.
  // Every level is opened or made on its own: the native create makes one level only.
  const SharePath& path = kSharePaths[index];
  HANDLE parent = reinterpret_cast<HANDLE>(software);
  HANDLE key = nullptr;
  WORD code = 0;
  for (DWORD level = 0; level < path.levels && code == 0; ++level) {
    const bool last = level + 1 == path.levels;
    UNICODE_STRING name{static_cast<USHORT>(path.names[level].letters * sizeof(WCHAR)),
                        static_cast<USHORT>(path.names[level].letters * sizeof(WCHAR)),
                        const_cast<WCHAR*>(path.names[level].text)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENIF, parent,
                               nullptr);
    HANDLE opened = nullptr;
    NTSTATUS status;
    if (write) {
      ULONG disposition = 0;
      status = NtCreateKey(&opened, last ? KEY_SET_VALUE : KEY_CREATE_SUB_KEY, &attributes, 0,
                           nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    } else {
      status = NtOpenKey(&opened, last ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS, &attributes);
    }
    // An abandoned wait still gives a key, and the value operation still runs.
    if (status == NtStatus(0x80u)) {
      code = kKxInstallAbandoned;
    } else if (!NT_SUCCESS(status)) {
      code = CodeOfStatus(status);
      opened = nullptr;
    }
    if (parent != reinterpret_cast<HANDLE>(software)) NtClose(parent);
    parent = opened;
    if (last) key = opened;
    if (!opened) break;
    if (code == kKxInstallAbandoned && !last) code = 0;
  }
  if (!key && parent && parent != reinterpret_cast<HANDLE>(software)) NtClose(parent);

  if (key) {
    DWORD valueError;
    if (write) {
      valueError = static_cast<DWORD>(RegSetValueExW(reinterpret_cast<HKEY>(key), kValueName, 0,
                                                      REG_BINARY, slot, length));
    } else {
      DWORD size = length;
      DWORD type = 0;
      valueError = static_cast<DWORD>(
          RegQueryValueExW(reinterpret_cast<HKEY>(key), kValueName, nullptr, &type, slot, &size));
      if (valueError == ERROR_SUCCESS && size < length) std::memset(slot + size, 0, length - size);
    }
    if (valueError != ERROR_SUCCESS || code == 0) code = CodeOfError(valueError);
    NtClose(key);
  }
  if (!write && code != 0) std::memset(slot, 0, length);
  RegCloseKey(software);
  return code;
}

WORD KxInstallIdStep() {
  Hold hold;
  if (!g_started) {
    g_started = true;
    g_state.store = g_testStore ? g_testStore : KxInstallStore;
  }
  return Advance();
}

WORD KxInstallTagCore(BYTE* result, const char* context, WORD* age) {
  if (!result || !context || *context == 0) return kKxInstallBadParameter;
  Hold hold;
  if (!g_started) {
    g_started = true;
    g_state.store = g_testStore ? g_testStore : KxInstallStore;
  }
  const std::size_t length = std::strlen(context);

  // A step that fails without moving on would fail again at once.
  while (g_state.state <= 3) {
    const DWORD before = g_state.state;
    const WORD code = Advance();
    if (code != 0 && g_state.state == before) return code;
  }
  if (g_state.state == 4) {
    const WORD code = NewSecret();
    if (code != 0) return code;
  }

  const KxInstallServices* services = g_services.load();
  alignas(16) BYTE work[kKxInstallHmacContextBytes];
  std::memcpy(work, g_state.shared, kKxInstallSecretBytes);
  WORD code = 0;
  BYTE* block = nullptr;
  if (!services || !services->hmacSetKey || !services->hmacFinal ||
      !services->hmacSetKey(work)) {
    code = kKxInstallRandomFailed;
  } else if (length >= 0xFFFFFF5Full ||
             !(block = static_cast<BYTE*>(OsHeapAlloc1(length + kKxInstallHmacSlack)))) {
    code = kKxInstallNoMemory;
  } else {
    std::memcpy(block, context, length);
    services->hmacFinal(work, block, static_cast<DWORD>(length));
    std::memcpy(result, work, 32);
    if (age) {
      const WORD days = static_cast<WORD>(KxInstallDayNumber() - CreationDay());
      *age = days == 0xFFFF ? 0 : days;
    }
  }
  if (block) {
    KxWipeBuffer(block, length + kKxInstallHmacSlack);
    OsHeapFree(block);
  }
  // Every share of a new or repaired secret is stored before the id leaves: an id handed
  // out while a share is still unwritten would change in the next process.
  while (code == 0 && g_state.state >= 5 && g_state.state <= 8) {
    const WORD step = Advance();
    if (step != 0 && step != kKxInstallAtRest) code = step;
  }
  KxWipeBuffer(work, sizeof work);
  return code;
}

WORD KxInstallTag(BYTE* result, const char* context) {
  if (!result) return kKxInstallBadParameter;
  const WORD code = KxInstallTagCore(result, context, nullptr);
  if (code != 0) KxWipeBuffer(result, 32);
  return code;
}

void KxInstallSetStoreForTest(KxInstallStoreRoutine store) {
  Hold hold;
  g_testStore = store;
  if (g_started) g_state.store = store ? store : KxInstallStore;
}

void KxInstallResetForTest() {
  Hold hold;
  KxWipeBuffer(&g_state, sizeof g_state);
  std::memset(&g_state, 0, sizeof g_state);
  g_started = false;
}

DWORD KxInstallStateForTest() {
  Hold hold;
  return g_state.state;
}
