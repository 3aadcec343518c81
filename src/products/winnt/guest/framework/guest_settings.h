#pragma once
// Where the Guest program keeps its per-user values and the addresses its links open.
//
// Per-user values live in the registry of the current user under the program's key,
// "Software\Pelgar\" followed by the application title ("Pelgar Remote Desktop Guest"),
// as the application profile keeps them: sections below it hold the histories
// ("History\Run Program"), plain values such as "CloseMultiWindowOnSuccess" sit in it.
//
// Link addresses are installation settings in the [Guest] section of "Pelgar.INI" (the
// configuration folder's INI file), each with a default, so that a site can point them
// at its own pages.

#include "platform/ui/afx_string.h"
#include "platform/sys/types.h"

inline constexpr WCHAR kGuestRegistryKey[] = u"Software\\Pelgar\\Pelgar Remote Desktop Guest";

// kGuestRegistryKey + "\" + section; the program key itself for null or empty.
CString GuestRegistrySection(const WCHAR* section);

enum class GuestLink {
  // "Knowledge base" of the run-program dialog: how to name files, app packages and
  // console commands. [Guest] "KnowledgeBaseRunProgramUrl".
  kRunProgramHelp,
  // "Log in to Nimbara" of the no-Host panel: the hosted service's Hosts page.
  // [Guest] "NimbaraHostsUrl".
  kNimbaraHosts,
};

// The address the setting holds, else the built-in default.
CString GuestLinkAddress(GuestLink link);
