#include "products/winnt/guest/framework/composition_switch.h"

#include <atomic>

#include "lib/base/qtl_trace.h"

namespace {

void NoteNoSwitch() {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  QtlLogText("\r\nEnableCompositionSwitch: no desktop composition switch on this platform, "
             "nothing done");
}

}  // namespace

void EnableCompositionSwitch() { NoteNoSwitch(); }

void DisableDesktopComposition() { NoteNoSwitch(); }
