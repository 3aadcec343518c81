#include "products/winnt/guest/framework/guest_settings.h"

#include "platform/sys/ini.h"

CString GuestRegistrySection(const WCHAR* section) {
  CString key(kGuestRegistryKey);
  if (section && *section) {
    key += u"\\";
    key += section;
  }
  return key;
}

CString GuestLinkAddress(GuestLink link) {
  const WCHAR* name = u"NimbaraHostsUrl";
  const WCHAR* fallback = u"https://nimbara.example/Hosts";
  if (link == GuestLink::kRunProgramHelp) {
    name = u"KnowledgeBaseRunProgramUrl";
    fallback = u"https://nimbara.example/kb/run-program";
  }
  WCHAR buffer[1024] = {};
  GetPrivateProfileStringW(u"Guest", name, fallback, buffer, 1024, u"Pelgar.INI");
  return buffer[0] ? CString(buffer) : CString(fallback);
}
