#pragma once
// Whether a scripted call on the control may proceed where the control sits. On the desktop
// (a container of our own containment layer) every member is allowed. Anywhere else the
// page driving the control may be anyone's, so each member's wrapper asks for its level:
//
//   DesktopOnly       never from a web context
//   TrustedSite       from a page the site rules trust
//   ActiveConnection  as TrustedSite, or once a connection the user accepted is opening
//   WithConfirmation  as ActiveConnection, or when the local user accepts the prompt
//
// The control supplies what the policy cannot see on its own through PolicyControl and
// PolicySite; the policy keeps the verdict.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_base.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/site_rules.h"

namespace QRavix {

enum class SafetyLevel { None, DesktopOnly, TrustedSite, ActiveConnection, WithConfirmation };

// What the policy needs of the client site the container set.
class PolicySite {
 public:
  virtual ~PolicySite() = default;
  // Whether the site answers the containment layer's desktop-container service. Only a
  // site that does is trusted to be a desktop program rather than a page.
  virtual bool IsDesktopContainer() = 0;
  // The page the control sits in (the browser's location, else the container document's
  // URL) and the security zone the site's security manager maps it to; a failure when the
  // site can say neither.
  virtual HRESULT GetPageLocation(std::u16string* url, LONG* zone) = 0;
};

// The three values the user-confirmation dialog shows: the next connection's profile name
// ("TCP", "HTTP", "UDP", "Nimbara", or empty for another value), its Host address, and the
// page asking.
struct ConfirmationTexts {
  std::u16string profile;
  std::u16string hostAddress;
  std::u16string pageAddress;
  bool operator==(const ConfirmationTexts&) const = default;
};
std::u16string ConfirmationProfileName(LONG commProfile);

// What the policy needs of the control.
class PolicyControl {
 public:
  virtual ~PolicyControl() = default;
  // Null until the container sets a client site.
  virtual PolicySite* ClientSite() = 0;
  // Whether the session driver is Opening or later: the user already accepted a connection.
  virtual bool ConnectionAccepted() = 0;
  // The module's stored (scrambled) rule text, or nothing when the build carries none.
  virtual std::optional<std::vector<std::uint8_t>> StoredSiteRules() = 0;
  // The record of the next connection, which the prompt describes.
  virtual const ConnectionProperties& NextConnection() = 0;
  // Shows the user-confirmation dialog modally over the control's window, in the control's
  // language; true only when the user accepts.
  virtual bool ConfirmConnection(const ConfirmationTexts& texts) = 0;
};

// State kept for the life of the process: once any control was asked about object safety,
// the process is scripted, and every control in it, even one created later in another
// container, applies its levels.
class ProcessSafety {
 public:
  // The process's own state.
  static ProcessSafety& Instance();
  // A separate state (tests), with the executable's file name given.
  explicit ProcessSafety(std::u16string executableName);

  void NoteSafetyOptionsAsked() { asked_.store(true, std::memory_order_relaxed); }
  bool SafetyOptionsAsked() const { return asked_.load(std::memory_order_relaxed); }
  // Whether the process is the system's browser (file name compared case-insensitively).
  bool IsHostedByBrowser() const { return hostedByBrowser_; }

 private:
  std::atomic<bool> asked_{false};
  bool hostedByBrowser_ = false;
};

// A page URL split the way the rules see it. Nothing when the URL does not parse, when an
// http or https URL carries a user name or password (a page can hide its real host behind
// one), or when the scheme or host is too long. A host outside ASCII is converted to its
// ASCII form, so a look-alike Unicode host never matches an ASCII pattern.
struct PageSite {
  std::u16string scheme;
  std::u16string host;
  std::u16string Address() const { return scheme + u"://" + host; }
};
std::optional<PageSite> SplitPageUrl(std::u16string_view url);

class SitePolicy {
 public:
  explicit SitePolicy(PolicyControl& control, ProcessSafety& process = ProcessSafety::Instance());

  bool IsWebContext();
  bool IsHostedByBrowser() const { return process_.IsHostedByBrowser(); }
  // The trust verdict, evaluated on first use and kept for the control's life: a page that
  // navigates does not re-evaluate an existing control.
  bool IsTrusted();
  // "scheme://host" of the page, empty when it could not be found.
  std::u16string GetPageAddress();
  // Why the rule text gave no rules, after an evaluation that read one.
  const std::u16string& RuleError() const { return ruleError_; }

  // Whether a member with this level may run now. Tests stop at the first that allows, so a
  // trusted page or an accepted connection never sees the prompt.
  bool Allow(SafetyLevel level);

  // Called after the module registered itself. Deliberately does nothing: trusting a page
  // for this control must not widen what the whole system trusts, so no rule adds a zone
  // mapping.
  static void RegisterTrustedSites() {}

 private:
  void Evaluate();

  PolicyControl& control_;
  ProcessSafety& process_;
  int verdict_ = -1;  // -1 not yet evaluated, 0 not trusted, 1 trusted
  std::u16string pageAddress_;
  std::u16string ruleError_;
};

// The control's IObjectSafety answers. Either call marks the process as scripted before
// anything else.
class ObjectSafetyOptions {
 public:
  static constexpr DWORD kSafeForUntrustedCaller = 1;
  static constexpr DWORD kSafeForUntrustedData = 2;
  static constexpr DWORD kSupported = kSafeForUntrustedCaller | kSafeForUntrustedData;

  explicit ObjectSafetyOptions(ProcessSafety& process = ProcessSafety::Instance())
      : process_(process) {}

  // `implemented`: whether the control implements the interface asked about.
  HRESULT GetInterfaceSafetyOptions(bool implemented, DWORD* supported, DWORD* enabled);
  HRESULT SetInterfaceSafetyOptions(bool implemented, DWORD mask, DWORD enabled);

 private:
  ProcessSafety& process_;
  DWORD enabled_ = 0;
};

}  // namespace QRavix
