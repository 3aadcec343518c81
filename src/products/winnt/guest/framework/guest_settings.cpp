#include "products/winnt/guest/framework/guest_settings.h"

#include <string>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"

CString GuestRegistrySection(const WCHAR* section) {
  CString key(kGuestRegistryKey);
  if (section && *section) {
    key += u"\\";
    key += section;
  }
  return key;
}

DWORD ReadGuestValue(const WCHAR* name, DWORD fallback) {
  DWORD value = fallback;
  if (!RegReadDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), name, &value, false)) {
    return fallback;
  }
  return value;
}

void WriteGuestValue(const WCHAR* name, DWORD value) {
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), name, value);
}

CString GuestLinkAddress(GuestLink link) {
  const bool help = link == GuestLink::kRunProgramHelp;
  const WCHAR* name = help ? u"KnowledgeBaseRunProgramUrl" : u"NimbaraHostsUrl";
  // The pages live on the installation's hosted service unless the setting says otherwise.
  const std::u16string fallback =
      u"https://" + pgr::sys::Utf8ToUtf16String(KxGuestGetInstallation().serviceHost) +
      (help ? u"/kb/run-program" : u"/Hosts");
  WCHAR buffer[1024] = {};
  GetPrivateProfileStringW(u"Guest", name, fallback.c_str(), buffer, 1024, u"Pelgar.INI");
  return buffer[0] ? CString(buffer) : CString(fallback.c_str());
}
