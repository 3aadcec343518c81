#include "lib/kx/kx_directory_search.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <set>

#include "platform/sys/codepage.h"

namespace {

// The directory server's usual page; servers cap a plain search at about this many
// entries, so every search asks in pages to see the whole domain.
constexpr DWORD kPageSize = 1000;
constexpr ULONGLONG kFileTimeUnitsPerDay = 864000000000ULL;
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;

const std::vector<std::string> kComputerAttributes = {"name", "dNSHostName", "operatingSystem"};

void Report(const char* line) { std::fputs(line, stderr); }

// False for text that is not valid UTF-16 (an unpaired surrogate).
bool ToUtf8(const std::u16string& text, std::string* utf8) {
  return pgr::sys::Utf16ToUtf8String(text, utf8);
}

// Malformed bytes from the server become U+FFFD rather than costing the entry.
std::u16string ToUtf16(const std::string& text) {
  return pgr::sys::Utf8ToUtf16String(text);
}

bool ValidDomain(const std::u16string& domain, std::string* utf8) {
  return ToUtf8(domain, utf8) && IsValidDirectoryDomain(*utf8);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Locates and binds; reports and gives null on failure.
std::unique_ptr<LdapConnection> Connect(const std::u16string& domain) {
  const std::u16string host = LocateDomainController(domain);
  if (host.empty()) {
    Report("Failed to locate DC\n");
    return nullptr;
  }
  std::unique_ptr<LdapConnection> connection = LdapBind(host);
  if (!connection) Report("LDAP bind failed\n");
  return connection;
}

}  // namespace

std::u16string LocateDomainController(const std::u16string& domain) {
  std::string utf8;
  if (!ToUtf8(domain, &utf8)) return {};
  return ToUtf16(LocateDirectoryServer(utf8));
}

std::u16string DomainToBaseDn(const std::u16string& domain) {
  std::u16string labels = domain;
  if (!labels.empty() && labels.back() == u'.') labels.pop_back();
  std::u16string base = u"DC=";
  for (char16_t c : labels) {
    if (c == u'.') {
      base += u",DC=";
    } else {
      base += c;
    }
  }
  return base;
}

bool LdapSetOptions(LdapConnection& connection) { return connection.SetOptions(); }

std::unique_ptr<LdapConnection> LdapBind(const std::u16string& host) {
  std::string hostUtf8;
  if (!ToUtf8(host, &hostUtf8)) return nullptr;
  const LdapDirectorySettings settings = GetLdapDirectorySettings();
  std::unique_ptr<LdapConnection> connection =
      LdapConnection::Open(hostUtf8, settings.serverPort);
  if (!connection || !LdapSetOptions(*connection) || !connection->Bind(settings)) return nullptr;
  return connection;
}

std::string ComputerSearchFilter(const std::u16string& group, INT days, ULONGLONG now) {
  std::string groupUtf8;
  if (!ToUtf8(group, &groupUtf8)) return {};
  std::string filter = "(&(objectCategory=computer)";
  // Bit 2 of userAccountControl marks a disabled account.
  filter += "(!(userAccountControl:1.2.840.113556.1.4.803:=2))";
  if (!groupUtf8.empty()) {
    filter += "(memberOf:1.2.840.113556.1.4.1941:=" + LdapEscapeFilterValue(groupUtf8) + ")";
  }
  if (days > 0) {
    filter += "(lastLogonTimestamp>=" + std::to_string(FileTimeDaysAgo(days, now)) + ")";
  }
  filter += ")";
  return filter;
}

std::u16string GroupNameFromDn(const std::u16string& distinguishedName) {
  std::string dn;
  if (distinguishedName.size() < 3 || !ToUtf8(distinguishedName, &dn) ||
      (dn[0] != 'C' && dn[0] != 'c') || (dn[1] != 'N' && dn[1] != 'n') || dn[2] != '=') {
    return distinguishedName;
  }
  std::string name;
  for (std::size_t i = 3; i < dn.size() && dn[i] != ','; ++i) {
    if (dn[i] != '\\' || i + 1 >= dn.size()) {
      name += dn[i];
      continue;
    }
    const int high = HexDigit(dn[i + 1]);
    const int low = i + 2 < dn.size() ? HexDigit(dn[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      name += dn[++i];
    }
  }
  return ToUtf16(name);
}

ULONGLONG CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return kFileTimeUnixEpoch + static_cast<ULONGLONG>(now.tv_sec) * 10000000ULL +
         static_cast<ULONGLONG>(now.tv_nsec) / 100;
}

ULONGLONG FileTimeDaysAgo(INT days, ULONGLONG now) {
  if (days <= 0) return now;
  const auto span = static_cast<ULONGLONG>(days);
  return span > now / kFileTimeUnitsPerDay ? 0 : now - span * kFileTimeUnitsPerDay;
}

ULONGLONG FileTimeDaysAgo(INT days) { return FileTimeDaysAgo(days, CurrentFileTime()); }

std::vector<DirectoryComputer> SearchDirectoryComputers(const std::u16string& domain,
                                                        const std::u16string& group, INT days) {
  std::string domainUtf8;
  if (!ValidDomain(domain, &domainUtf8)) {
    Report("Invalid domain name\n");
    return {};
  }
  const std::string filter = ComputerSearchFilter(group, days, CurrentFileTime());
  if (filter.empty()) {
    Report("Invalid group name\n");
    return {};
  }
  std::unique_ptr<LdapConnection> connection = Connect(domain);
  if (!connection) return {};

  std::string base;
  ToUtf8(DomainToBaseDn(domain), &base);
  std::vector<LdapEntry> entries;
  if (!connection->Search(base, LdapScope::kSubtree, filter, kComputerAttributes, kPageSize,
                          &entries)) {
    Report("Computer search failed\n");
    return {};
  }
  std::vector<DirectoryComputer> computers;
  computers.reserve(entries.size());
  for (const LdapEntry& entry : entries) {
    DirectoryComputer computer{ToUtf16(entry.FirstValue("name")),
                               ToUtf16(entry.FirstValue("dNSHostName")),
                               ToUtf16(entry.FirstValue("operatingSystem"))};
    if (!computer.name.empty() || !computer.dnsHostName.empty()) {
      computers.push_back(std::move(computer));
    }
  }
  std::stable_sort(computers.begin(), computers.end());
  return computers;
}

std::vector<DirectoryGroup> SearchDirectoryGroups(const std::u16string& domain) {
  std::string domainUtf8;
  if (!ValidDomain(domain, &domainUtf8)) {
    Report("Invalid domain name\n");
    return {};
  }
  std::unique_ptr<LdapConnection> connection = Connect(domain);
  if (!connection) return {};

  std::string base;
  ToUtf8(DomainToBaseDn(domain), &base);
  std::vector<LdapEntry> entries;
  if (!connection->Search(base, LdapScope::kSubtree, "(&(objectCategory=computer)(memberOf=*))",
                          {"memberOf"}, kPageSize, &entries)) {
    Report("Computer search failed\n");
    return {};
  }
  std::set<std::string> groupDns;
  for (const LdapEntry& entry : entries) {
    if (const std::vector<std::string>* values = entry.Values("memberOf")) {
      groupDns.insert(values->begin(), values->end());
    }
  }

  std::vector<DirectoryGroup> groups;
  groups.reserve(groupDns.size());
  std::vector<LdapEntry> found;
  for (const std::string& dn : groupDns) {
    DirectoryGroup group;
    group.distinguishedName = ToUtf16(dn);
    // A group in another domain answers with a referral, which is not chased: it is shown
    // by the name in its distinguished name.
    if (connection->Search(dn, LdapScope::kBase, "(objectCategory=group)", {"cn"}, 0, &found) &&
        !found.empty()) {
      group.displayName = ToUtf16(found.front().FirstValue("cn"));
    }
    if (group.displayName.empty()) group.displayName = GroupNameFromDn(group.distinguishedName);
    groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end());
  return groups;
}

std::vector<std::u16string> SearchDirectoryDomains() {
  const std::string primary = PrimaryDirectoryDomain();
  if (primary.empty()) {
    Report("No primary domain\n");
    return {};
  }
  const std::u16string primaryWide = ToUtf16(primary);
  std::unique_ptr<LdapConnection> connection = Connect(primaryWide);
  if (!connection) return {};

  // The root entry names the configuration partition; a server that does not is taken to
  // keep it below its own domain, as a forest's first domain does.
  std::string configuration;
  std::vector<LdapEntry> root;
  if (connection->Search("", LdapScope::kBase, "(objectClass=*)", {"configurationNamingContext"}, 0,
                         &root) &&
      !root.empty()) {
    configuration = root.front().FirstValue("configurationNamingContext");
  }
  if (configuration.empty()) {
    std::string base;
    ToUtf8(DomainToBaseDn(primaryWide), &base);
    configuration = "CN=Configuration," + base;
  }
  std::vector<LdapEntry> entries;
  if (!connection->Search("CN=Partitions," + configuration, LdapScope::kOneLevel,
                          "(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.803:=2))",
                          {"dnsRoot"}, kPageSize, &entries)) {
    Report("Domain search failed\n");
    return {};
  }
  std::vector<std::string> names = {primary};
  auto known = [&names](const std::string& name) {
    for (const std::string& seen : names) {
      if (seen.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(seen[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return true;
    }
    return false;
  };
  for (const LdapEntry& entry : entries) {
    std::string name = entry.FirstValue("dnsRoot");
    if (!name.empty() && name.back() == '.') name.pop_back();
    // What the directory names must be a domain name before it goes anywhere else.
    if (!IsValidDirectoryDomain(name) || known(name)) continue;
    names.push_back(name);
  }
  std::vector<std::u16string> domains;
  domains.reserve(names.size());
  for (const std::string& name : names) domains.push_back(ToUtf16(name));
  return domains;
}
