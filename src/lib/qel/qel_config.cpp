#include "lib/qel/qel_config.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_handles.h"

namespace {

// The record is set up at start-up by one thread; the lock only keeps a late reader from
// seeing half a Set.
std::mutex g_mutex;
BYTE g_record[kQelConfigBytes];

std::atomic<int> g_minimum{-1};  // -1: not read yet
std::atomic<QelPoolSetModeHook> g_poolHook{nullptr};
std::atomic<QelTransportPrngRoutine> g_prngRoutine{nullptr};
std::atomic<BYTE> g_prngState{0};

bool Bit(const BYTE* mask, DWORD c) { return (mask[c / 8] >> (c % 8)) & 1; }
void SetBit(BYTE* mask, DWORD c, bool on) {
  if (on) {
    mask[c / 8] = BYTE(mask[c / 8] | (1u << (c % 8)));
  } else {
    mask[c / 8] = BYTE(mask[c / 8] & ~(1u << (c % 8)));
  }
}

LONG HandleCountOf(const BYTE* record) {
  return static_cast<LONG>(KxLoadLe32(record + kQelCfgHandleCount));
}

// Under g_mutex.
void EnsureLocked() {
  if (HandleCountOf(g_record) < 1) QelConfigDefaults(g_record);
}

// The choices the minimum lets through; choices outside the preference order only when
// the minimum lets everything through.
void AllowedMask(BYTE* out) {
  std::memset(out, 0, kQelMaskBytes);
  const int floor = QelAlgPreferenceRank(QelMinAlgChoice());
  const int noneRank = QelAlgPreferenceRank(kQelAlgNone);
  if (floor <= noneRank) {
    std::memset(out, 0xFF, kQelMaskBytes);
    return;
  }
  for (DWORD i = static_cast<DWORD>(floor); i < kQelAlgPreferenceCount; ++i)
    SetBit(out, kQelAlgPreference[i], true);
}

// The handle table's lock lives in the transport's slots; before those exist there is
// no table to tell, and QEL2CInit asks for the flags again when it opens.
void TellHandles(const BYTE* record) {
  if (Q3HlpGlobalsStage() < kQ3HlpStageRecord) return;
  BYTE allowed[kQelMaskBytes];
  AllowedMask(allowed);
  DWORD enabled = 0;
  DWORD available = 0;
  DWORD floor = 0;
  for (DWORD i = 0; i < 4; ++i) {
    enabled |= DWORD(record[kQelCfgEnabledMask + i]) << (8 * i);
    available |= DWORD(record[kQelCfgAvailableMask + i]) << (8 * i);
    floor |= DWORD(allowed[i]) << (8 * i);
  }
  // Choices 0 and 1 decide whether plain calls are taken at all; the minimum only
  // concerns what a key exchange may agree on.
  QelSetServerMasks(enabled & (floor | 3u), available);
  QelUpdateServerFlags();
}

void ApplyDependencyRules(BYTE* enabled, const BYTE* available) {
  auto on = [&](DWORD c) { return Bit(enabled, c); };
  auto avail = [&](DWORD c) { return Bit(available, c); };
  if (on(2)) {
    if (avail(1)) SetBit(enabled, 1, true);
  } else if (avail(2)) {
    SetBit(enabled, 1, false);
  }
  if (on(4) && (on(2) || on(3))) {
    if (avail(14)) SetBit(enabled, 14, true);
  } else if (avail(4)) {
    SetBit(enabled, 14, false);
  }
  if (on(6) && (on(4) || on(5))) {
    if (avail(15)) SetBit(enabled, 15, true);
  } else if (avail(6)) {
    SetBit(enabled, 15, false);
  }
}

// One walk of the preference order over `mask`; -1 when nothing in it is usable.
int Walk(BYTE wanted, const BYTE* mask) {
  int result = -1;
  bool passed = false;
  for (BYTE c : kQelAlgPreference) {
    if (c == wanted) passed = true;
    if (c < kQelAlgChoiceCount && Bit(mask, c) && QelAlgChoiceAvailable(c)) {
      result = c;
      if (passed) break;
    }
  }
  return result;
}

const char* const kChoiceNames[] = {"Compatible",
                                    "No encryption",
                                    "None",
                                    "Integrity",
                                    "Keyboard only",
                                    "Integrity + Kbd",
                                    "High",
                                    "Very High",
                                    "Fast",
                                    "Extra Fast",
                                    "Low integrity",
                                    "Low Keyboard only",
                                    "Low Integrity + Kbd",
                                    "Low",
                                    "Less High Keyboard only",
                                    "Less High",
                                    "NonRepudiation of Kbd",
                                    "NonRepudiation",
                                    "NonRepudiation + Kbd",
                                    "NonRepudiation + High",
                                    "NonRepudiation + Very High"};
const char* const kHashNames[] = {"#15", "#16", "#17", "#18", "#19", "#1A",
                                  "#1B", "#1C", "#1D", "#1E", "#1F"};

}  // namespace

bool QelAlgChoiceAvailable(DWORD choice) { return choice >= 2 && choice <= 7; }

const char* QelAlgChoiceName(DWORD choice) {
  if (choice < 21) return kChoiceNames[choice];
  if (choice < 32) return kHashNames[choice - 21];
  return "Unknown/changing";
}

int QelAlgPreferenceRank(DWORD choice) {
  for (DWORD i = 0; i < kQelAlgPreferenceCount; ++i)
    if (kQelAlgPreference[i] == choice) return static_cast<int>(i);
  return -1;
}

BYTE QelMinAlgChoice() {
  int minimum = g_minimum.load();
  if (minimum >= 0) return static_cast<BYTE>(minimum);
  const WORD read = GetIniFileInt(kQelIniSection, kQelIniMinAlgChoice, kQelDefaultMinAlgChoice);
  minimum = kQelDefaultMinAlgChoice;
  if (read < 256 && QelAlgPreferenceRank(read) >= 0) {
    minimum = read;
  } else {
    QtlLogPrintf("\nQEL MinAlgChoice=%u is no algorithm choice, using %02X %s", unsigned(read),
                 unsigned(minimum), QelAlgChoiceName(static_cast<DWORD>(minimum)));
  }
  int expected = -1;
  g_minimum.compare_exchange_strong(expected, minimum);
  return static_cast<BYTE>(g_minimum.load());
}

bool QelSetMinAlgChoice(BYTE choice) {
  if (QelAlgPreferenceRank(choice) < 0) return false;
  g_minimum.store(choice);
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  TellHandles(g_record);
  return true;
}

bool QelAlgChoiceAllowed(DWORD choice) {
  BYTE allowed[kQelMaskBytes];
  AllowedMask(allowed);
  return choice < 256 && Bit(allowed, choice);
}

void QelConfigDefaults(BYTE* record) {
  if (!record) return;
  std::memset(record, 0, kQelConfigBytes);
  std::memset(record + kQelCfgEnabledMask, 0xFF, kQelMaskBytes);
  BYTE* available = record + kQelCfgAvailableMask;
  SetBit(available, 0, true);
  for (DWORD c = 1; c < kQelAlgChoiceCount; ++c)
    if (QelAlgChoiceAvailable(c)) SetBit(available, c, true);
  const DWORD count = static_cast<DWORD>(kQelDefaultHandleCount);
  for (DWORD i = 0; i < 4; ++i) record[kQelCfgHandleCount + i] = BYTE(count >> (8 * i));
  record[kQelCfgIdleSeconds] = BYTE(kQelDefaultIdleSeconds);
  record[kQelCfgIdleSeconds + 1] = BYTE(kQelDefaultIdleSeconds >> 8);
}

bool QelConfigEnsure() {
  QelMinAlgChoice();
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  TellHandles(g_record);
  return true;
}

void QelConfigReset() {
  std::lock_guard<std::mutex> hold(g_mutex);
  QelConfigDefaults(g_record);
  g_minimum.store(-1);
}

bool QelConfigGet(void* buffer, WORD length) {
  if (!buffer || length == 0) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  BYTE* out = static_cast<BYTE*>(buffer);
  if (length > kQelConfigBytes) {
    std::memset(out + kQelConfigBytes, 0, length - kQelConfigBytes);
    length = kQelConfigBytes;
  }
  std::memcpy(out, g_record, length);
  return true;
}

WORD QelConfigCheck(const void* record, WORD length) {
  if (!record || length == 0) {
    QtlLogText("\nQELConfigSet refused: no record");
    return kQelErrBadArgument;
  }
  BYTE work[kQelConfigBytes] = {};
  std::memcpy(work, record, length < kQelConfigBytes ? length : kQelConfigBytes);
  if (work[kQelCfgFlag] > 1) {
    QtlLogPrintf("\nQELConfigSet refused: flag byte %u", unsigned(work[kQelCfgFlag]));
    return kQelErrBadArgument;
  }
  if (work[kQelCfgRpcServer] > 1) {
    QtlLogPrintf("\nQELConfigSet refused: RPC server byte %u", unsigned(work[kQelCfgRpcServer]));
    return kQelErrBadArgument;
  }
  // A negative count would be taken and then read as "not set up", so the next read
  // would quietly bring back the defaults - every choice enabled again among them.
  const LONG count = HandleCountOf(work);
  if (count < 0) {
    QtlLogPrintf("\nQELConfigSet refused: handle count %ld", static_cast<long>(count));
    return kQelErrBadArgument;
  }
  return 0;
}

bool QelConfigSet(const void* record, WORD length) {
  if (QelConfigCheck(record, length) != 0) return false;
  BYTE work[kQelConfigBytes] = {};
  std::memcpy(work, record, length < kQelConfigBytes ? length : kQelConfigBytes);
  BYTE seed[32];
  BYTE mode;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    EnsureLocked();
    ApplyDependencyRules(work + kQelCfgEnabledMask, g_record + kQelCfgAvailableMask);

    bool seedGiven = false;
    for (DWORD i = 0; i < 32; ++i) seedGiven = seedGiven || work[kQelCfgPoolSeed + i] != 0;
    if (seedGiven) std::memcpy(g_record + kQelCfgPoolSeed, work + kQelCfgPoolSeed, 32);
    if (work[kQelCfgPoolMode] != 0) g_record[kQelCfgPoolMode] = work[kQelCfgPoolMode];
    std::memcpy(g_record + kQelCfgEnabledMask, work + kQelCfgEnabledMask, kQelMaskBytes);
    g_record[kQelCfgFlag] = work[kQelCfgFlag];
    if (HandleCountOf(work) != 0) {
      std::memcpy(g_record + kQelCfgHandleCount, work + kQelCfgHandleCount, 4);
      g_record[kQelCfgRpcServer] = work[kQelCfgRpcServer];
      if (work[kQelCfgIdleSeconds] != 0 || work[kQelCfgIdleSeconds + 1] != 0) {
        g_record[kQelCfgIdleSeconds] = work[kQelCfgIdleSeconds];
        g_record[kQelCfgIdleSeconds + 1] = work[kQelCfgIdleSeconds + 1];
      }
    }
    std::memcpy(seed, g_record + kQelCfgPoolSeed, 32);
    mode = g_record[kQelCfgPoolMode];
    TellHandles(g_record);
  }
  // The pool takes its own lock; calling it with ours held would order the two.
  if (QelPoolSetModeHook hook = g_poolHook.load()) hook(seed, mode);
  return true;
}

WORD QelEffectiveMask(BYTE* out) {
  if (!out) return kQelErrBadArgument;
  BYTE allowed[kQelMaskBytes];
  AllowedMask(allowed);
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  for (DWORD i = 0; i < kQelMaskBytes; ++i)
    out[i] = g_record[kQelCfgEnabledMask + i] & g_record[kQelCfgAvailableMask + i] & allowed[i];
  out[0] &= BYTE(~1u);
  return 0;
}

WORD QelChooseAlg(BYTE* choice, const BYTE* peerMask) {
  if (!choice) return kQelErrBadArgument;
  BYTE mask[kQelMaskBytes];
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    EnsureLocked();
    for (DWORD i = 0; i < kQelMaskBytes; ++i)
      mask[i] = g_record[kQelCfgEnabledMask + i] & g_record[kQelCfgAvailableMask + i];
  }
  if (peerMask)
    for (DWORD i = 0; i < kQelMaskBytes; ++i) mask[i] &= peerMask[i];
  mask[0] &= BYTE(~1u);

  const BYTE wanted = *choice;
  const int plain = Walk(wanted, mask);
  if (plain < 0) {
    *choice = 0;
    return kQelErrNoChoice;
  }
  if (QelAlgChoiceAllowed(static_cast<DWORD>(plain))) {
    *choice = static_cast<BYTE>(plain);
    return 0;
  }
  BYTE allowed[kQelMaskBytes];
  AllowedMask(allowed);
  for (DWORD i = 0; i < kQelMaskBytes; ++i) mask[i] &= allowed[i];
  const int strong = Walk(wanted, mask);
  const BYTE minimum = QelMinAlgChoice();
  if (strong < 0) {
    QtlLogPrintf("\nQEL algCho %02X %s below minimum %02X %s, refused (err=%u)", unsigned(plain),
                 QelAlgChoiceName(static_cast<DWORD>(plain)), unsigned(minimum),
                 QelAlgChoiceName(minimum), unsigned(kQelErrBelowMinimum));
    *choice = 0;
    return kQelErrBelowMinimum;
  }
  QtlLogPrintf("\nQEL algCho %02X %s below minimum %02X %s, taking %02X %s", unsigned(plain),
               QelAlgChoiceName(static_cast<DWORD>(plain)), unsigned(minimum),
               QelAlgChoiceName(minimum), unsigned(strong),
               QelAlgChoiceName(static_cast<DWORD>(strong)));
  *choice = static_cast<BYTE>(strong);
  return 0;
}

LONG QelConfigHandleCount() {
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  return HandleCountOf(g_record);
}

WORD QelConfigIdleSeconds() {
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  const WORD idle = WORD(g_record[kQelCfgIdleSeconds] | (g_record[kQelCfgIdleSeconds + 1] << 8));
  return idle != 0 ? idle : kQelDefaultIdleSeconds;
}

BYTE QelConfigRpcServer() {
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  return g_record[kQelCfgRpcServer];
}

BYTE QelConfigPoolMode() {
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  return g_record[kQelCfgPoolMode];
}

void QelConfigPoolSeed(BYTE* out32) {
  if (!out32) return;
  std::lock_guard<std::mutex> hold(g_mutex);
  EnsureLocked();
  std::memcpy(out32, g_record + kQelCfgPoolSeed, 32);
}

void QtlSetPrngMode(BYTE flag) {
  BYTE state = g_prngState.load();
  if (!(state & 1)) g_prngState.store(BYTE(flag * 2));
  if (QelTransportPrngRoutine routine = g_prngRoutine.load()) routine(flag);
}

BYTE QelPrngModeState() { return g_prngState.load(); }

void QelConfigSetPoolHook(QelPoolSetModeHook hook) { g_poolHook.store(hook); }

void QelSetTransportPrngRoutine(QelTransportPrngRoutine routine) { g_prngRoutine.store(routine); }
