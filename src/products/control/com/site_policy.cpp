#include "products/control/com/site_policy.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace QRavix {
namespace {

constexpr std::size_t kMaxScheme = 32;
constexpr std::size_t kMaxHost = 256;

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::u16string OwnExecutableName() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path.filename().u16string();
}

}  // namespace

ProcessSafety& ProcessSafety::Instance() {
  static ProcessSafety process(OwnExecutableName());
  return process;
}

ProcessSafety::ProcessSafety(std::u16string executableName)
    : hostedByBrowser_(EqualsAsciiNoCase(executableName, u"iexplore.exe")) {}

std::optional<PageSite> SplitPageUrl(std::u16string_view url) {
  const QUrl parsed(ToQString(url));
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  PageSite site;
  site.scheme = FromQString(parsed.scheme().toLower());
  if (site.scheme.size() > kMaxScheme) return std::nullopt;
  if ((site.scheme == u"http" || site.scheme == u"https") &&
      (!parsed.userName().isEmpty() || !parsed.password().isEmpty())) {
    return std::nullopt;
  }
  const QString host = parsed.host(QUrl::FullyDecoded);
  if (static_cast<std::size_t>(host.size()) > kMaxHost) return std::nullopt;
  site.host = FromQString(host);
  const bool ascii = std::all_of(host.cbegin(), host.cend(),
                                 [](QChar c) { return c.unicode() < 0x80; });
  if (!ascii) {
    const QByteArray ace = QUrl::toAce(host);
    if (!ace.isEmpty() && static_cast<std::size_t>(ace.size()) <= kMaxHost) {
      site.host.assign(ace.begin(), ace.end());
    }
  }
  return site;
}

SitePolicy::SitePolicy(PolicyControl& control, ProcessSafety& process)
    : control_(control), process_(process) {}

bool SitePolicy::IsWebContext() {
  if (process_.SafetyOptionsAsked() || process_.IsHostedByBrowser()) return true;
  PolicySite* site = control_.ClientSite();
  return site == nullptr || !site->IsDesktopContainer();
}

bool SitePolicy::IsTrusted() {
  if (verdict_ < 0) Evaluate();
  return verdict_ == 1;
}

std::u16string SitePolicy::GetPageAddress() {
  if (verdict_ < 0) Evaluate();
  return pageAddress_;
}

bool SitePolicy::Allow(SafetyLevel level) {
  if (level == SafetyLevel::None || !IsWebContext()) return true;
  if (level == SafetyLevel::DesktopOnly) return false;
  if (IsTrusted()) return true;
  if (level == SafetyLevel::TrustedSite) return false;
  if (control_.ConnectionAccepted()) return true;
  if (level == SafetyLevel::ActiveConnection) return false;
  const ConnectionProperties& next = control_.NextConnection();
  return control_.ConfirmConnection(ConfirmationTexts{ConfirmationProfileName(next.CommProfile),
                                                      next.HostAddress.value_or(u""),
                                                      GetPageAddress()});
}

std::u16string ConfirmationProfileName(LONG commProfile) {
  static const char16_t* const kNames[] = {u"TCP", u"HTTP", u"UDP", u"Nimbara"};
  return commProfile >= 0 && commProfile <= 3 ? kNames[commProfile] : u"";
}

void SitePolicy::Evaluate() {
  verdict_ = 0;
  pageAddress_.clear();
  PolicySite* site = control_.ClientSite();
  if (site == nullptr) return;
  std::u16string url;
  LONG zone = kZoneUntrusted;
  if (FAILED(site->GetPageLocation(&url, &zone))) return;
  const auto page = SplitPageUrl(url);
  if (!page) return;
  pageAddress_ = page->Address();

  const auto stored = control_.StoredSiteRules();
  if (!stored) return;
  const SiteRuleList list = ParseSiteRules(RuleTextFromStoredBytes(*stored));
  if (!list.ok) {
    ruleError_ = list.error;
    return;
  }
  verdict_ = RulesTrustPage(list.rules, page->scheme, page->host, zone) ? 1 : 0;
}

HRESULT ObjectSafetyOptions::GetInterfaceSafetyOptions(bool implemented, DWORD* supported,
                                                       DWORD* enabled) {
  process_.NoteSafetyOptionsAsked();
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  if (!implemented) {
    *supported = 0;
    *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = kSupported;
  *enabled = enabled_;
  return S_OK;
}

HRESULT ObjectSafetyOptions::SetInterfaceSafetyOptions(bool implemented, DWORD mask,
                                                       DWORD enabled) {
  process_.NoteSafetyOptionsAsked();
  if (!implemented) return E_NOINTERFACE;
  if ((mask & ~kSupported) != 0) return E_FAIL;
  enabled_ = (enabled_ & ~mask) | (enabled & mask);
  return S_OK;
}

}  // namespace QRavix
