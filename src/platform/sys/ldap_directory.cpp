#include "platform/sys/ldap_directory.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <resolv.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sys/error.h"

static_assert(LDAP_SUCCESS == kLdapSuccess && LDAP_SIZELIMIT_EXCEEDED == kLdapSizeLimitExceeded &&
              LDAP_NO_SUCH_OBJECT == kLdapNoSuchObject &&
              LDAP_INVALID_CREDENTIALS == kLdapInvalidCredentials);
static_assert(static_cast<int>(LdapScope::kBase) == LDAP_SCOPE_BASE &&
              static_cast<int>(LdapScope::kOneLevel) == LDAP_SCOPE_ONELEVEL &&
              static_cast<int>(LdapScope::kSubtree) == LDAP_SCOPE_SUBTREE);

namespace {

std::mutex settingsLock;
LdapDirectorySettings settings;

void WipeText(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

bool EqualsNoAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The SRV target chosen from a DNS answer, empty when it holds none that names a host.
std::string PickSrvTarget(const unsigned char* answer, int length) {
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return {};
  std::string best;
  int bestPriority = 0x10000;
  int bestWeight = -1;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
    if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in) continue;
    if (ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);
    const int priority = ns_get16(data);
    const int weight = ns_get16(data + 2);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target,
                  sizeof target) < 0) {
      continue;
    }
    // "." says that the service is decidedly not offered at this name.
    if (target[0] == '\0' || std::strcmp(target, ".") == 0) continue;
    if (priority < bestPriority || (priority == bestPriority && weight > bestWeight)) {
      best = target;
      bestPriority = priority;
      bestWeight = weight;
    }
  }
  return best;
}

// The resolver's own tables hold IPv6 servers apart; pointing the first IPv4 slot at the
// chosen server and counting one server makes the resolver ask that one alone.
bool UseNameServer(res_state state, const std::string& address, WORD port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &server.sin_addr) != 1) return false;
  state->nsaddr_list[0] = server;
  state->nscount = 1;
  return true;
}

// Hosts as they may stand in an LDAP URL without escapes: DNS names and IPv4 or IPv6
// addresses.
bool IsPlainHost(std::string_view host) {
  if (host.empty() || host.size() > NS_MAXDNAME) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// GSSAPI's one prompt is the optional authorisation id; left unanswered, the session acts
// as the ticket's own principal.
int AnswerNoPrompts(LDAP*, unsigned, void*, void*) { return LDAP_SUCCESS; }

void CollectEntries(LDAP* session, LDAPMessage* result, std::vector<LdapEntry>* entries) {
  for (LDAPMessage* item = ldap_first_entry(session, result); item;
       item = ldap_next_entry(session, item)) {
    LdapEntry entry;
    if (char* dn = ldap_get_dn(session, item)) {
      entry.dn = dn;
      ldap_memfree(dn);
    }
    BerElement* position = nullptr;
    for (char* name = ldap_first_attribute(session, item, &position); name;
         name = ldap_next_attribute(session, item, position)) {
      LdapAttribute attribute;
      attribute.name = name;
      if (berval** values = ldap_get_values_len(session, item, name)) {
        for (berval** value = values; *value; ++value) {
          attribute.values.emplace_back((*value)->bv_val, (*value)->bv_len);
        }
        ldap_value_free_len(values);
      }
      ldap_memfree(name);
      entry.attributes.push_back(std::move(attribute));
    }
    if (position) ber_free(position, 0);
    entries->push_back(std::move(entry));
  }
}

}  // namespace

void SetLdapDirectorySettings(const LdapDirectorySettings& newSettings) {
  std::lock_guard<std::mutex> hold(settingsLock);
  WipeText(settings.bindPassword);
  settings = newSettings;
}

LdapDirectorySettings GetLdapDirectorySettings() {
  std::lock_guard<std::mutex> hold(settingsLock);
  return settings;
}

bool IsValidDirectoryDomain(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t labelLength = 0;
  for (char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    if (byte <= 0x20 || byte == 0x7F || std::strchr("\\,+\"<>;=#()*/@%", c)) return false;
    if (++labelLength > 63) return false;
  }
  return labelLength > 0;
}

std::string LocateDirectoryServer(std::string_view domain) {
  const LdapDirectorySettings current = GetLdapDirectorySettings();
  if (!current.serverHost.empty()) return current.serverHost;
  if (!IsValidDirectoryDomain(domain)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (domain.back() == '.') domain.remove_suffix(1);
  const std::string query = "_ldap._tcp.dc._msdcs." + std::string(domain);

  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return {};
  }
  std::string host;
  if (current.nameServer.empty() ||
      UseNameServer(&state, current.nameServer, current.nameServerPort)) {
    std::vector<unsigned char> answer(NS_MAXMSG);
    const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                  static_cast<int>(answer.size()));
    if (length > 0) {
      host = PickSrvTarget(answer.data(), std::min(length, static_cast<int>(answer.size())));
    }
  }
  res_nclose(&state);
  if (host.empty()) SetLastError(ERROR_NO_SUCH_DOMAIN);
  return host;
}

std::string PrimaryDirectoryDomain() {
  std::string domain = GetLdapDirectorySettings().primaryDomain;
  if (domain.empty()) {
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) == 0) {
      // The first search-list entry is the "domain" line's name when there is one.
      if (state.dnsrch[0] != nullptr) domain = state.dnsrch[0];
      res_nclose(&state);
    }
  }
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  return IsValidDirectoryDomain(domain) ? domain : std::string();
}

std::string LdapEscapeFilterValue(std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      const auto byte = static_cast<unsigned char>(c);
      escaped += '\\';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

const std::vector<std::string>* LdapEntry::Values(std::string_view name) const {
  for (const LdapAttribute& attribute : attributes) {
    if (EqualsNoAsciiCase(attribute.name, name)) return &attribute.values;
  }
  return nullptr;
}

std::string LdapEntry::FirstValue(std::string_view name) const {
  const std::vector<std::string>* values = Values(name);
  return values && !values->empty() ? values->front() : std::string();
}

std::unique_ptr<LdapConnection> LdapConnection::Open(std::string_view host, WORD port) {
  if (!IsPlainHost(host)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string url = "ldap://";
  if (host.find(':') != std::string_view::npos) {
    url += '[';
    url += host;
    url += ']';
  } else {
    url += host;
  }
  url += ':';
  url += std::to_string(port);
  LDAP* session = nullptr;
  if (ldap_initialize(&session, url.c_str()) != LDAP_SUCCESS || !session) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return std::unique_ptr<LdapConnection>(new LdapConnection(session));
}

LdapConnection::~LdapConnection() { ldap_unbind_ext_s(session_, nullptr, nullptr); }

bool LdapConnection::Finish(int code) {
  resultCode_ = code;
  return code == LDAP_SUCCESS;
}

std::string LdapConnection::ErrorText() const { return ldap_err2string(resultCode_); }

bool LdapConnection::SetOptions() {
  int version = LDAP_VERSION3;
  int code = ldap_set_option(session_, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (code == LDAP_OPT_SUCCESS) code = ldap_set_option(session_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  return Finish(code);
}

bool LdapConnection::SimpleBind(std::string_view dn, std::string_view password) {
  if (password.empty()) return Finish(LDAP_PARAM_ERROR);
  const std::string name(dn);
  std::string secret(password);
  berval credentials;
  credentials.bv_val = secret.data();
  credentials.bv_len = secret.size();
  const int code = ldap_sasl_bind_s(session_, name.c_str(), LDAP_SASL_SIMPLE, &credentials,
                                    nullptr, nullptr, nullptr);
  WipeText(secret);
  return Finish(code);
}

bool LdapConnection::GssapiBind() {
  return Finish(ldap_sasl_interactive_bind_s(session_, nullptr, "GSSAPI", nullptr, nullptr,
                                             LDAP_SASL_QUIET, AnswerNoPrompts, nullptr));
}

bool LdapConnection::Bind(const LdapDirectorySettings& with) {
  return with.bindDn.empty() ? GssapiBind() : SimpleBind(with.bindDn, with.bindPassword);
}

bool LdapConnection::Search(std::string_view base, LdapScope scope, std::string_view filter,
                            const std::vector<std::string>& attributes, DWORD pageSize,
                            std::vector<LdapEntry>* entries) {
  entries->clear();
  truncated_ = false;
  const std::string baseText(base);
  const std::string filterText(filter);
  std::vector<char*> names;
  for (const std::string& name : attributes) names.push_back(const_cast<char*>(name.c_str()));
  names.push_back(nullptr);

  std::string cookie;
  for (;;) {
    LDAPControl* pageRequest = nullptr;
    LDAPControl* requestControls[2] = {nullptr, nullptr};
    if (pageSize > 0) {
      berval cookieValue;
      cookieValue.bv_val = cookie.data();
      cookieValue.bv_len = cookie.size();
      // Not critical: a server without paging then answers in one piece, as far as its
      // size limit lets it.
      const int code = ldap_create_page_control(
          session_, static_cast<ber_int_t>(pageSize), &cookieValue, 0, &pageRequest);
      if (code != LDAP_SUCCESS) {
        entries->clear();
        return Finish(code);
      }
      requestControls[0] = pageRequest;
    }
    LDAPMessage* result = nullptr;
    int code = ldap_search_ext_s(session_, baseText.c_str(), static_cast<int>(scope),
                                 filterText.c_str(), attributes.empty() ? nullptr : names.data(),
                                 0, pageRequest ? requestControls : nullptr, nullptr, nullptr,
                                 LDAP_NO_LIMIT, &result);
    if (pageRequest) ldap_control_free(pageRequest);
    if (!result) {
      entries->clear();
      return Finish(code != LDAP_SUCCESS ? code : LDAP_OTHER);
    }
    LDAPControl** responseControls = nullptr;
    int resultCode = LDAP_OTHER;
    code = ldap_parse_result(session_, result, &resultCode, nullptr, nullptr, nullptr,
                             &responseControls, 0);
    if (code != LDAP_SUCCESS) resultCode = code;
    if (resultCode == LDAP_SUCCESS || resultCode == LDAP_SIZELIMIT_EXCEEDED) {
      CollectEntries(session_, result, entries);
    }
    ldap_msgfree(result);

    cookie.clear();
    if (resultCode == LDAP_SUCCESS && pageSize > 0 && responseControls) {
      if (LDAPControl* pageResponse =
              ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, responseControls, nullptr)) {
        ber_int_t estimate = 0;
        berval next{0, nullptr};
        if (ldap_parse_pageresponse_control(session_, pageResponse, &estimate, &next) ==
            LDAP_SUCCESS) {
          if (next.bv_val) {
            cookie.assign(next.bv_val, next.bv_len);
            ber_memfree(next.bv_val);
          }
        } else {
          resultCode = LDAP_DECODING_ERROR;
        }
      }
    }
    if (responseControls) ldap_controls_free(responseControls);

    if (resultCode == LDAP_SIZELIMIT_EXCEEDED) {
      truncated_ = true;
      resultCode_ = resultCode;
      return true;
    }
    if (resultCode != LDAP_SUCCESS) {
      entries->clear();
      return Finish(resultCode);
    }
    if (cookie.empty()) return Finish(LDAP_SUCCESS);
  }
}
