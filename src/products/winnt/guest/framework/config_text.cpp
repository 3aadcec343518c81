#include "products/winnt/guest/framework/config_text.h"

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_string.h"

void KxXmlGetTextCString(const KxXmlTagInstance* element, std::int32_t id, CString& out) {
  KxString text;
  KxXmlGetText(element, id, text);
  const WCHAR* wide = text.GetWide();
  out = CString(wide ? wide : u"");
}
