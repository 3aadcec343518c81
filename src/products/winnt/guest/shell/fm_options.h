#pragma once
// The file-manager options a connection's control gets from the guest configuration: its
// switches "fm_*" (configuration/fm, attributes 149 to 166) as the bits of the control's
// option properties, and its hot-key and icons modes.

#include <functional>

#include "platform/sys/types.h"

class KxXmlConfigKovraGuest;

struct FileManagerOptionBits {
  LONG confirmationFlags = 0;
  // Without the bits 8 and 16 (compression, encryption), which the control keeps.
  LONG transferFlags = 0;
  LONG layoutFlags = 0;
  bool saveSessionPaths = false;
  LONG keyboardShortcuts = 1;  // 0 when the system's keys are asked for
  LONG iconsMode = 3;          // 1 local and Host, 2 local, 3 otherwise
};

// The transfer bits the control keeps from its current value.
inline constexpr LONG kFileManagerKeptTransferBits = 8 | 16;

// The bits from the switches: `flag` answers a switch's value (attribute number, the
// value used when the configuration lacks it); the modes are the choice value ids of
// "fm_hot_key_mode" and "fm_icons_mode".
FileManagerOptionBits FileManagerOptionsFrom(const std::function<bool(int, bool)>& flag,
                                             int hotKeyMode, int iconsMode);
// The same from the configuration; the defaults of a configuration that lacks a switch
// are the ones the options page shows.
FileManagerOptionBits FileManagerOptionsFromConfig(KxXmlConfigKovraGuest& config);

// The control's new transfer flags: what it keeps of its current ones and the configured.
inline LONG MergeTransferFlags(LONG current, LONG configured) {
  return (current & kFileManagerKeptTransferBits) | (configured & ~kFileManagerKeptTransferBits);
}
