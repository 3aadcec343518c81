// Registers the basic controls' system classes when the library is loaded, so the first
// CreateWindowExW of a program (or a test creating u"button") finds them with no set-up
// call. The class table is built on first use, so registering from a load-time
// initialiser is safe; the widgets themselves are made only when a window is created.

#include "platform/ui/ctl_common_qt.h"

namespace pgr::ui {

void RegisterControlClasses() {
  for (const SystemClass& c : {ctl::StaticClass(), ctl::ButtonClass(), ctl::EditClass(),
                               ctl::ComboBoxClass(), ctl::ListBoxClass(), ctl::ProgressClass(),
                               ctl::SysLinkClass()}) {
    RegisterSystemClass(c);
  }
}

namespace {
const bool g_registered = [] {
  RegisterControlClasses();
  return true;
}();
}  // namespace

}  // namespace pgr::ui
