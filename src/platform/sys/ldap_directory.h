#pragma once
// The directory service: finding a directory server (domain controller) of a domain and
// searching it over LDAP. The server comes from the domain's DNS SRV records
// "_ldap._tcp.dc._msdcs.<domain>", as domain members find their controllers, or from the
// settings; the client is OpenLDAP's.
//
// Texts are UTF-8, as LDAP carries them. The LDAP calls report LDAP result codes, as the
// system's LDAP client does; the locator reports through the last error.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/types.h"

// Where the directory is and how to sign in to it. The defaults find the server through
// the system's resolver and sign in with the user's Kerberos ticket (SASL GSSAPI), the
// counterpart of a Negotiate bind with the logon credentials.
struct LdapDirectorySettings {
  // Names the directory server outright (host name or address); no DNS look-up is made.
  std::string serverHost;
  WORD serverPort = 389;
  // With a bind DN, a simple bind with this DN and password takes the place of GSSAPI.
  std::string bindDn;
  std::string bindPassword;
  // An IPv4 address to ask for the SRV records in place of the resolver's name servers
  // (a domain's own DNS server is not always the machine's).
  std::string nameServer;
  WORD nameServerPort = 53;
  // The domain this computer belongs to; empty takes the system resolver's own domain
  // (its "domain" or first "search" entry).
  std::string primaryDomain;
};

// The process-wide settings; safe to call from any thread. Setting them wipes the password
// that was held before.
PGR_SYS_API void SetLdapDirectorySettings(const LdapDirectorySettings& settings);
PGR_SYS_API LdapDirectorySettings GetLdapDirectorySettings();

// The host name of a directory server of `domain` (a DNS domain name, one trailing dot
// allowed): the settings' server when they name one, else the target of the domain's SRV
// records with the lowest priority and, among those, the highest weight (the first such
// record on a tie), without the trailing dot. Empty on failure, with the last error
// ERROR_INVALID_PARAMETER for a malformed domain name and ERROR_NO_SUCH_DOMAIN when no
// server is found.
PGR_SYS_API std::string LocateDirectoryServer(std::string_view domain);

// The domain this computer belongs to, without a trailing dot: the settings' primary
// domain, else the resolver's default domain. Empty when neither names a valid domain.
PGR_SYS_API std::string PrimaryDirectoryDomain();

// Whether `domain` is a name the locator takes: dot-separated labels of 1 to 63 bytes, 253
// at most in all, without spaces, control characters or the characters that DNS
// presentation, distinguished names or LDAP filters give a meaning ("\\", ",", "+", "\"",
// "<", ">", ";", "=", "#", "(", ")", "*", "/", "@", "%"). Non-ASCII letters pass.
PGR_SYS_API bool IsValidDirectoryDomain(std::string_view domain);

// `value` made safe to stand as an assertion value in an LDAP search filter (RFC 4515):
// "*", "(", ")", "\\" and NUL become "\2a", "\28", "\29", "\5c" and "\00".
PGR_SYS_API std::string LdapEscapeFilterValue(std::string_view value);

enum class LdapScope { kBase = 0, kOneLevel = 1, kSubtree = 2 };

struct LdapAttribute {
  std::string name;  // as the server named it
  std::vector<std::string> values;
};

struct PGR_SYS_API LdapEntry {
  std::string dn;
  std::vector<LdapAttribute> attributes;

  // The values of an attribute (names compare without ASCII case); null when the entry
  // does not have it.
  const std::vector<std::string>* Values(std::string_view name) const;
  // Its first value, empty when it has none.
  std::string FirstValue(std::string_view name) const;
};

// LDAP result codes the callers look at (the protocol's own numbers).
inline constexpr int kLdapSuccess = 0;
inline constexpr int kLdapSizeLimitExceeded = 4;
inline constexpr int kLdapNoSuchObject = 32;
inline constexpr int kLdapInvalidCredentials = 49;

struct ldap;  // OpenLDAP's session

class PGR_SYS_API LdapConnection {
 public:
  // A session with host:port (a bare IPv6 address is bracketed). Nothing goes over the
  // network before the bind. Null for a host name that cannot stand in an LDAP URL, with
  // the last error ERROR_INVALID_PARAMETER.
  static std::unique_ptr<LdapConnection> Open(std::string_view host, WORD port);
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  // Protocol version 3 and referrals not chased: a referral would be followed with
  // credentials meant for this server.
  bool SetOptions();

  // A simple bind. An empty password is refused here: the protocol would take it as an
  // unauthenticated bind, which servers answer with an anonymous session.
  bool SimpleBind(std::string_view dn, std::string_view password);
  // A SASL GSSAPI bind with the user's Kerberos credentials.
  bool GssapiBind();
  // SimpleBind when the settings name a bind DN, GssapiBind otherwise.
  bool Bind(const LdapDirectorySettings& settings);

  // Searches and fills `entries` (emptied first). A page size above 0 asks for the
  // results in pages of that many entries (the simple paged results control) and gathers
  // every page. No attributes asks for all user attributes. True on success, and also
  // when the server's size limit cut the results short: then Truncated() is true and
  // `entries` holds what came. On failure `entries` is empty and ResultCode() tells why.
  bool Search(std::string_view base, LdapScope scope, std::string_view filter,
              const std::vector<std::string>& attributes, DWORD pageSize,
              std::vector<LdapEntry>* entries);

  // The LDAP result code of the last operation (negative codes are the client's own) and
  // its text.
  int ResultCode() const { return resultCode_; }
  std::string ErrorText() const;
  bool Truncated() const { return truncated_; }

 private:
  explicit LdapConnection(struct ldap* session) : session_(session) {}
  bool Finish(int code);

  struct ldap* session_;
  int resultCode_ = 0;
  bool truncated_ = false;
};
