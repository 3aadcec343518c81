#include "control_expect.h"

#include <algorithm>

namespace pgr_testhost::rc {

std::uint8_t ExpectedColourCode(const DisplaySettings& s, const HostDisplay& h) {
  std::uint8_t code = 255;
  if (s.entry) {
    if (s.bitmapColors == "bc_256")
      code = 3;
    else if (s.bitmapColors == "bc_16")
      code = 2;
    else if (s.bitmapColors == "bc_2")
      code = 1;
    else
      code = h.jpeg && (h.hostType == 2 || h.hostType == 4) && s.pictureQuality <= 20 ? 3 : 4;
  }
  // The Guest's own display caps what it asks for.
  if (h.localColours <= 4)
    code = std::min<std::uint8_t>(code, 1);
  else if (h.localColours <= 16)
    code = std::min<std::uint8_t>(code, 2);
  else if (h.localColours <= 256)
    code = std::min<std::uint8_t>(code, 3);
  if (s.entry && h.jpeg && s.pictureQuality != 0 && s.pictureQuality < 100) code = 4;
  return code;
}

std::uint8_t ExpectedCompressCode(const DisplaySettings& s, const HostDisplay& h) {
  if (!s.entry) return 3;
  if (s.compression == "cp_auto" || s.compression == "cp_high") return h.jpeg && s.pictureQuality >= 1 ? 8 : 3;
  if (s.compression == "cp_none") return 1;
  if (s.compression == "cp_low") return 2;
  return 3;
}

void ExpectedOptions(const DisplaySettings& s, std::uint8_t compressCode, std::uint8_t* valid, std::uint32_t* options) {
  *valid = 1;
  *options = kOptFull;
  if (!s.entry) return;
  if (s.optimize == "gr_opt_never" || (s.optimize == "gr_opt_onlyhigh" && compressCode != 3)) {
    *valid = 0;
    return;
  }
  if (s.optimizeMode == "gr_opt_full") return;
  std::uint32_t o = 0;
  if (s.disableWallpaper) o += 0x2;
  if (s.disableScreensaver) o += 0x4;
  if (s.disableAnimation) o += kOptAnimations;
  if (s.disableFullWindowDrag) o += 0x10;
  if (s.disableActiveDesktop) o += 0x200;
  if (s.disableVistaAero) o += 0x8000;
  if (s.enableDpiOptimization) o += 0x100000;
  *options = o;
}

ControlRecord ExpectedRefresh(const DisplaySettings& s, const HostDisplay& h) {
  ControlRecord r;
  r.colors = ExpectedColourCode(s, h);
  r.initCompress = 1;
  r.compressLevel = ExpectedCompressCode(s, h);
  r.graphicsMode = h.graphicsModeKnown ? 0 : (s.entry && s.graphicsMode == "gr_commands" ? 2 : 1);
  r.refreshView = r.enableView = r.returnPalette = r.returnCursorShape = r.setViewport = 1;
  // The viewport the session starts with: 0, 0, 65535, 65535 as x, y, cx, cy.
  r.viewportLeft = 0, r.viewportRight = 65535, r.viewportTop = 0, r.viewportBottom = 65535;
  ExpectedOptions(s, r.compressLevel, &r.validOpt, &r.opt);
  r.returnMouse = s.entry && s.displayHostMouse ? 2 : 1;
  r.dibChangeEx = s.entry && s.disableAccBitmaps ? 0 : 1;
  r.ext[2] = s.entry && s.suscon ? 1 : 0;
  if (s.entry && s.areaMethod == 1) {
    r.areaKind = 1;
    r.area = {s.areaLeft, s.areaTop, s.areaRight, s.areaBottom};
  } else if (s.entry && s.areaMethod == 2) {
    r.areaKind = 2;
    r.area = {s.areaMonitor, 0, 0, 0};
  } else {
    r.areaKind = 3;  // an area is present, of kind 0
  }
  if (h.jpeg && s.entry && s.pictureQuality > 0) {
    r.jpegRequested = 1;
    r.jpegLevel = r.colors >= 4 ? JpegLevelForQuality(s.pictureQuality) : 0;
  }
  return r;
}

ControlRecord ExpectedEnableView(const DisplaySettings& s, const HostDisplay& h, bool enable, bool refresh) {
  ControlRecord r;
  r.enableView = enable ? 1 : 0;
  r.refreshView = r.resetView = enable && refresh ? 1 : 0;
  if (enable) {
    ExpectedOptions(s, ExpectedCompressCode(s, h), &r.validOpt, &r.opt);
    r.opt &= 0xFFFFu;  // the enable-view record is the short format: options bits 0-15 only
  } else {
    r.validOpt = 0xFF;
    r.opt = 0;
  }
  return r;
}

ControlRecord ExpectedTakeControl(bool take) {
  ControlRecord r;
  r.ext[1] = take ? 1 : 2;
  return r;
}

ControlRecord ExpectedGuard(bool on) {
  ControlRecord r;
  r.ext[2] = on ? 1 : 2;
  return r;
}

}  // namespace pgr_testhost::rc
