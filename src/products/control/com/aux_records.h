#pragma once
// The records the control's small COM objects read and write, and the link through which
// the setting objects reach the parts of their control.
//
// A container may keep a setting object (skins, shortcuts, file-manager options) after the
// control is gone, and the records behind it die with the control. So such an object holds
// no pointer into the control of its own: it holds an AuxControlLink, shared with the
// control, which the control detaches first thing when it is destroyed. From then on the
// object answers E_UNEXPECTED and touches nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sys/types.h"
#include "lib/skins/skin_settings.h"

namespace QRavix {

// The font of chat messages as the UI events and the chat requests carry it.
struct ChatFontRecord {
  std::int16_t height = 0;     // < 0: character height in display pixels; else points
  std::uint16_t weight = 0;    // 400 normal, 700 bold
  std::uint8_t charset = 0;
  std::uint8_t effects = 0;    // bit 0 italic, bit 1 strike-out
  std::uint8_t underline = 0;  // non-zero: underlined
  std::uint32_t fgColor = 0;   // 0x00BBGGRR
  std::uint32_t bgColor = 0;   // 0x00BBGGRR
  char faceName[32] = {};      // terminated, local code page (UTF-8 here), at most 31 bytes
};

// One keyboard-shortcut entry of the built-in user interface. Key -1: disabled.
struct ShortcutRecord {
  std::uint8_t alt = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  LONG key = 0;
  bool operator==(const ShortcutRecord&) const = default;
};

// The shortcut table of the built-in user interface as the shortcut objects use it. It
// has its own lock; indices outside its range are ignored by Get and Set.
class ShortcutTableLink {
 public:
  virtual void Get(int index, ShortcutRecord* record) = 0;
  virtual void Set(int index, const ShortcutRecord& record) = 0;
  virtual bool IsKnownKey(LONG key) = 0;

 protected:
  ~ShortcutTableLink() = default;
};

// The control's skin set-up, as the skin support object reads and writes it.
using SkinSettingsRecord = KxSkinSettings;

// The file manager's options are the engine's one record of the process (QfmOptions,
// lib/qfm/qfm_options.h); the options object reads and writes it there.

// What the setting objects may reach of their control, while it lives. The control makes
// one, fills in its parts, hands it to the objects it creates and calls Detach before any
// of those parts goes. All on the control's thread.
class AuxControlLink {
 public:
  static std::shared_ptr<AuxControlLink> Create() { return std::make_shared<AuxControlLink>(); }

  // The control's skin set-up.
  SkinSettingsRecord* skin = nullptr;
  // The session driver's start paths for the file manager window.
  std::u16string* startPathLocal = nullptr;
  std::u16string* startPathRemote = nullptr;
  // The built-in user interface's shortcut table.
  ShortcutTableLink* shortcuts = nullptr;
  // The control's opened flag.
  std::function<bool()> isOpen;

  // The control is going: every part above is forgotten and never reached again.
  void Detach() {
    attached_ = false;
    skin = nullptr;
    startPathLocal = nullptr;
    startPathRemote = nullptr;
    shortcuts = nullptr;
    isOpen = nullptr;
  }
  bool attached() const { return attached_; }

 private:
  bool attached_ = true;
};
using AuxControlLinkPtr = std::shared_ptr<AuxControlLink>;

}  // namespace QRavix
