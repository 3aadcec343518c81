#pragma once
// The control records a Guest must send for a phonebook entry's display settings and the
// Host's features, worked out on the test Host's side so that a test compares the record
// that came with the one its settings call for, field by field.

#include <cstdint>
#include <string>

#include "guest_rc_records.h"

namespace pgr_testhost::rc {

// The entry's settings that the control records follow (attribute values as the phonebook
// holds them).
struct DisplaySettings {
  bool entry = true;               // false: the Guest has no phonebook entry
  std::string bitmapColors;        // "bc_256", "bc_16", "bc_2"; anything else: true colour
  unsigned pictureQuality = 0;     // "RCPictureQuality"
  std::string compression;         // "cp_auto", "cp_high", "cp_none", "cp_low"
  std::string optimize;            // "graphics_optimize": "gr_opt_never", "gr_opt_onlyhigh"
  std::string optimizeMode;        // "graphics_optimizemode": "gr_opt_full" or not
  bool disableWallpaper = false, disableScreensaver = false, disableAnimation = false,
       disableFullWindowDrag = false, disableActiveDesktop = false, disableVistaAero = false,
       enableDpiOptimization = false;
  std::string graphicsMode;        // "gr_commands" asks for drawing commands
  bool displayHostMouse = false;   // "display_host_mouse_movements"
  bool disableAccBitmaps = false;  // "graphics_disable_acc_bitmaps"
  bool suscon = false;             // startup "suscon": guard the Host
  int areaMethod = 0;              // "RCAreaMethod": 1 rectangle, 2 monitor
  std::uint32_t areaLeft = 0, areaTop = 0, areaRight = 32767, areaBottom = 32767, areaMonitor = 0;
};

struct HostDisplay {
  bool jpeg = false;             // feature list ex3 bit 13
  std::uint32_t hostType = 0;
  std::uint64_t localColours = 1ull << 24;  // the Guest's own display
  bool graphicsModeKnown = false;  // the Host has told the Guest its graphics mode
};

std::uint8_t ExpectedColourCode(const DisplaySettings& s, const HostDisplay& h);
std::uint8_t ExpectedCompressCode(const DisplaySettings& s, const HostDisplay& h);
// The option valid flag and options for the compress code.
void ExpectedOptions(const DisplaySettings& s, std::uint8_t compressCode, std::uint8_t* valid, std::uint32_t* options);

// The full control record of a refresh (format 1), with the viewport the session starts with.
ControlRecord ExpectedRefresh(const DisplaySettings& s, const HostDisplay& h);
// Enable view (format 2): on with or without refresh, or off.
ControlRecord ExpectedEnableView(const DisplaySettings& s, const HostDisplay& h, bool enable, bool refresh);
// Take control or guard (format 3): 1 for on, 2 for off.
ControlRecord ExpectedTakeControl(bool take);
ControlRecord ExpectedGuard(bool on);

}  // namespace pgr_testhost::rc
