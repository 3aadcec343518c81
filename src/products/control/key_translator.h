#pragma once
// Key translation for the Host: one key of the control window becomes either the scan-code
// bytes a PC keyboard sends (scan code set 1 with the E0/E1 prefixes and the fake shifts of
// the enhanced keyboard) or the characters the key makes under the operator's layout, with
// virtual keys for keys that make none.
//
// Everything here reads the key record only; the character cache belongs to the session
// driver, which runs the translation on the engine's exec thread one key at a time.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"
#include "products/control/hook_key_record.h"

// What the translation and the driver's input requests send through: the remote-control
// session's input senders (each 0 when queued, 1 when refused) and its status.
class KxInputSink {
 public:
  virtual ~KxInputSink() = default;
  // The session's own status (9: cleared to go).
  virtual std::int32_t Status() = 0;
  virtual DWORD SendKeys(const BYTE* bytes, DWORD count) = 0;
  virtual DWORD SendUnicode(DWORD code, DWORD flags, DWORD kind) = 0;
  virtual DWORD SendMouseEvent(DWORD message, int x, int y, DWORD keys) = 0;
};

// The characters of a key's last key down, sent again with its key up: a signed count
// (negative for a dead key) and up to seven UTF-16 units.
struct KxKeyCacheEntry {
  std::int16_t count = 0;
  char16_t units[7] = {};
};
// Indexed by extended bit x 256 + virtual key.
using KxKeyCache = std::array<KxKeyCacheEntry, 512>;

class KxKeyTranslator {
 public:
  explicit KxKeyTranslator(const HookKeyRecord* record) : record_(record) {}

  // The modifiers in the layout of the PC BIOS keyboard status byte: 0x80 Insert, 0x40
  // Caps Lock, 0x20 Num Lock, 0x10 Scroll Lock (toggled), 0x08 Alt, 0x04 Ctrl, 0x02 left
  // Shift, 0x01 right Shift (down).
  BYTE ModifierBits() const;
  // The characters of the key under the record's layout and keyboard state: their count
  // (negative for a dead key). Ctrl with a letter gives the letter; the context bit of
  // `flags` is cleared under Ctrl and set under Alt. The packet key 231 carries its one
  // character in the upper half of `flags`.
  int ToCharacters(UINT virtualKey, DWORD& flags, WCHAR* out, int room) const;
  static bool IsWindowsKey(UINT virtualKey) { return virtualKey == 91 || virtualKey == 92; }
  // True when the key goes as a virtual key in the character form; Shift keys become 16,
  // and under Shift the arrows and F1 to F12 become the codes the Host reads as their
  // shifted forms.
  bool ClassifyKey(UINT& virtualKey, DWORD flags) const;
  // The key's number in the enhanced keyboard's numbering (171 to 179 for keys a PC
  // keyboard sends differently).
  static BYTE KeyNumberFromScanCode(BYTE scanCode, DWORD flags);
  // Print Screen under Alt or Ctrl/Shift, Pause under Ctrl, keypad "/" under both Shifts.
  BYTE OverrideKeyNumber(BYTE keyNumber) const;
  // The gray cursor block with the fake shifts of Num Lock and Shift; 0 when plain.
  int GrayKeySequence(BYTE keyNumber, bool make, BYTE* out) const;
  // The make or break bytes of a key number (at most 8; 0 for none).
  static int KeySequence(BYTE keyNumber, bool make, BYTE* out);

 private:
  bool Down(UINT vk) const { return (record_->keyboardState[vk & 0xFF] & 0x80) != 0; }
  bool Toggled(UINT vk) const { return (record_->keyboardState[vk & 0xFF] & 0x01) != 0; }

  const HookKeyRecord* record_;
};

// The translation of one key after the driver's state checks: 0 when the key went or made
// no bytes in the scan-code form, 1 when nothing was sent (a Windows key from a window
// message, a key without characters), otherwise the last send's result. `count` and
// `units` (seven) are the key's cache entry (KxKeyCacheIndex), which the character form
// fills on key down and sends on key up.
DWORD KxTranslateKey(KxInputSink& sink, std::int16_t& count, char16_t* units, UINT virtualKey, DWORD flags,
                     bool unicodeMode, const HookKeyRecord& record);
// The cache entry of a key: extended bit x 256 + virtual key.
inline std::size_t KxKeyCacheIndex(UINT virtualKey, DWORD flags) {
  return ((flags & kKeyFlagExtended) ? 256u : 0u) + (virtualKey & 0xFFu);
}
inline DWORD KxTranslateKey(KxInputSink& sink, KxKeyCache& cache, UINT virtualKey, DWORD flags, bool unicodeMode,
                            const HookKeyRecord& record) {
  KxKeyCacheEntry& e = cache[KxKeyCacheIndex(virtualKey, flags)];
  return KxTranslateKey(sink, e.count, e.units, virtualKey, flags, unicodeMode, record);
}
