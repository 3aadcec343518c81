#include "lib/lines/web_exchange.h"

#include "lib/lines/web_url.h"

#include <atomic>
#include <cctype>
#include <cstdio>

namespace {

std::atomic<KxExchangeTraceHook> g_traceHook{nullptr};

void Trace(const std::string& line) {
  if (KxExchangeTraceHook hook = g_traceHook.load()) hook(line.c_str());
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsFollowed(std::int32_t status) { return status == 301 || status == 303 || status == 307; }

}  // namespace

void KxHttpExchangeSetTraceHook(KxExchangeTraceHook hook) { g_traceHook.store(hook); }

void KxHttpExchange::SetHeader(std::string_view name, std::string_view value) {
  std::string key(TrimBlanks(name));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  headers_[key] = std::string(TrimBlanks(value));
}

bool KxHttpExchange::GetHeader(const std::string& name, std::string* value) const {
  const auto found = headers_.find(name);
  if (found == headers_.end()) return false;
  *value = found->second;
  return true;
}

std::string KxRedirectPath(std::string_view currentPath, std::string_view location) {
  std::string joined = "/";
  std::size_t at = 0;
  std::string_view last;
  bool haveLast = false;
  while (at <= currentPath.size()) {
    std::size_t slash = currentPath.find('/', at);
    if (slash == std::string_view::npos) slash = currentPath.size();
    const std::string_view segment = currentPath.substr(at, slash - at);
    if (!segment.empty()) {
      if (haveLast) {
        joined.append(last);
        joined.push_back('/');
      }
      last = segment;
      haveLast = true;
    }
    at = slash + 1;
  }
  joined.append(location);
  std::string out;
  out.reserve(joined.size());
  for (char c : joined) {
    if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

bool KxHttpExchange::KxHttpRequestLoop(std::string_view scheme, std::string_view host,
                                       std::uint16_t port, std::string_view path,
                                       std::string_view verb, const char* proxyUser,
                                       const char* proxyPassword) {
  redirects_ = 0;
  limitHit_ = false;
  std::string currentPath(path);
  std::string currentVerb(verb);
  const std::string schemeText(scheme);
  const std::string hostText(host);

  for (;;) {
    IKXHttpRequest* request =
        factory_ ? factory_->CreateRequest(&response_, proxyUser, proxyPassword)
                 : new CKXHttpRequest(&response_, proxyUser, proxyPassword);
    response_.Reset();
    if (request) {
      if (timeoutMs_ > 0) request->SetTimeout(timeoutMs_);
      request->SetLimits(limits_);
      for (const auto& [name, value] : headers_) request->SetHeader(name.c_str(), value.c_str());
      if (currentVerb == "POST" && !bodyParts_.empty()) {
        std::string body;
        for (const std::string& part : bodyParts_) body.append(part);
        request->SetBody(body);
      }
    }
    response_.SetStatus(408);
    if (request) {
      request->Send(schemeText.c_str(), hostText.c_str(), port, currentVerb.c_str(),
                    currentPath.c_str());
      delete request;
    }
    bodyParts_.clear();
    headers_.clear();

    // Only the last "set-cookie" of the answer survives in the response, and only its
    // first name=value pair is sent back.
    std::string cookie;
    if (response_.GetHeader("set-cookie", &cookie) &&
        cookie.find("max-age=0") == std::string::npos) {
      SetHeader("cookie", std::string_view(cookie).substr(0, cookie.find(';')));
    }

    const std::int32_t status = response_.GetStatus();
    if (!IsFollowed(status)) return true;
    std::string target;
    // Without a target there is nowhere to go; the caller sees the redirect as it came.
    if (!response_.GetHeader("location", &target)) return true;
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
      // Another host would receive the session cookie; such redirects are not followed.
      response_.SetStatus(404);
      Trace("redirect_absolute " + KxRedactUrlForTrace(target));
      return true;
    }
    if (redirects_ == kMaxRedirects) {
      limitHit_ = true;
      Trace("redirect_limit " + std::to_string(kMaxRedirects) + " " +
            KxRedactUrlForTrace(currentPath));
      return true;
    }
    ++redirects_;
    currentPath = KxRedirectPath(currentPath, target);
    currentVerb = "GET";
    proxyUser = nullptr;
    proxyPassword = nullptr;
    Trace("redirect " + std::to_string(status) + " " + KxRedactUrlForTrace(currentPath));
  }
}
