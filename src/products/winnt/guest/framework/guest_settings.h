#pragma once
// Where the Guest program keeps its per-user values and the addresses its links open.
//
// Per-user values live in the registry of the current user under the program's key,
// "Software\Pelgar\" followed by the application title ("Pelgar Remote Desktop Guest"),
// as the application profile keeps them: sections below it hold the histories
// ("History\Run Program"), plain values such as "CloseMultiWindowOnSuccess" sit in it.
//
// Link addresses are installation settings in the [Guest] section of "Pelgar.INI" (the
// configuration folder's INI file), so that a site can point them at its own pages; by
// default they are pages of the installation's hosted service ([Guest] "ServiceHost").

#include "platform/ui/afx_string.h"
#include "platform/sys/types.h"

inline constexpr WCHAR kGuestRegistryKey[] = u"Software\\Pelgar\\Pelgar Remote Desktop Guest";

// kGuestRegistryKey + "\" + section; the program key itself for null or empty.
CString GuestRegistrySection(const WCHAR* section);

// A 32-bit value in the program key itself ("ApplicationLook", "Language", ...); the
// fallback when it is missing or of another type.
DWORD ReadGuestValue(const WCHAR* name, DWORD fallback);
void WriteGuestValue(const WCHAR* name, DWORD value);

enum class GuestLink {
  // "Knowledge base" of the run-program dialog: how to name files, app packages and
  // console commands. [Guest] "KnowledgeBaseRunProgramUrl", default
  // "https://<service host>/kb/run-program".
  kRunProgramHelp,
  // "Log in to Nimbara" of the no-Host panel: the hosted service's Hosts page.
  // [Guest] "NimbaraHostsUrl", default "https://<service host>/Hosts".
  kNimbaraHosts,
};

// The address the setting holds, else the built-in default.
CString GuestLinkAddress(GuestLink link);
