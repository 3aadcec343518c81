#pragma once
// The Guest's view of Active Directory: the enabled computer accounts of a domain, which
// fill its list of Hosts, and the groups that hold computers, for the user to choose from.
//
// Both searches find a domain controller, bind to it with the user's credentials and
// answer with a sorted list. Every failure ends in an empty list and one line on standard
// error; nothing is shown to the user. How the controller is found and how the bind signs
// in follow the directory settings of the platform layer (platform/sys/ldap_directory.h).

#include <compare>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/ldap_directory.h"
#include "platform/sys/types.h"

// A computer account: its name, DNS host name and operating system (the attributes name,
// dNSHostName and operatingSystem). Lists order by name first.
struct DirectoryComputer {
  std::u16string name;
  std::u16string dnsHostName;
  std::u16string operatingSystem;

  friend auto operator<=>(const DirectoryComputer&, const DirectoryComputer&) = default;
};

// A group that holds computers: the name shown for it and its distinguished name.
struct DirectoryGroup {
  std::u16string displayName;
  std::u16string distinguishedName;

  friend auto operator<=>(const DirectoryGroup&, const DirectoryGroup&) = default;
};

// The host name of a domain controller of `domain`; empty when none is found.
std::u16string LocateDomainController(const std::u16string& domain);

// "DC=" and each dot-separated label of the domain, joined with "," (a trailing dot of a
// fully qualified name is dropped).
std::u16string DomainToBaseDn(const std::u16string& domain);

// An LDAP session with `host` on the directory port, set up by LdapSetOptions and bound
// with the user's credentials; null when the bind fails.
std::unique_ptr<LdapConnection> LdapBind(const std::u16string& host);
// Protocol version 3, referrals not chased.
bool LdapSetOptions(LdapConnection& connection);

// The filter of SearchDirectoryComputers (UTF-8): computers, enabled accounts only,
// members of `group` also through nested groups when one is given (escaped, as a group's
// name may hold filter characters such as the parentheses of "Sales (EU)"), and, when
// days > 0, those whose last logon lies at most that many days before `now` (a FILETIME
// count). Empty when `group` is not valid UTF-16.
std::string ComputerSearchFilter(const std::u16string& group, INT days, ULONGLONG now);

// The name shown for a group whose cn cannot be read: the value of a leading "CN=" up to
// the first comma that is not escaped, with its escapes resolved; the whole text when it
// does not begin with "CN=".
std::u16string GroupNameFromDn(const std::u16string& distinguishedName);

// Now, as a FILETIME count (100-nanosecond units since 1601, UTC).
ULONGLONG CurrentFileTime();

// `now` (a FILETIME count) less `days` days; negative days count as 0, and a time before
// 1601 gives 0. Without `now`, the current time.
ULONGLONG FileTimeDaysAgo(INT days, ULONGLONG now);
ULONGLONG FileTimeDaysAgo(INT days);

// The enabled computers of `domain`, optionally only members of the group with the
// distinguished name `group` and only those that logged on within `days` days (0: any).
// Entries with neither a name nor a DNS host name are left out.
std::vector<DirectoryComputer> SearchDirectoryComputers(const std::u16string& domain,
                                                        const std::u16string& group, INT days);

// The groups of `domain` that have computers among their members, each shown by its cn.
std::vector<DirectoryGroup> SearchDirectoryGroups(const std::u16string& domain);

// The DNS names of this computer's domain (first) and of the other domains of its forest:
// the cross-references of the domain's directory under "CN=Partitions" of its
// configuration naming context that stand for domains (systemFlags bit 2) and name one
// (dnsRoot). Each name once (ASCII case ignored), in the directory's order. Empty, with one
// line on standard error, when the domain is unknown or its directory cannot be searched.
std::vector<std::u16string> SearchDirectoryDomains();
