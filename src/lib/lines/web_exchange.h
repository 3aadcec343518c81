#pragma once
// The request exchange of the hosted-service client: one object per logical call that
// collects the form body and the request headers, runs the request, follows relative
// redirects on the same host and turns the answer's "set-cookie" into the "cookie" header
// the caller keeps for its next calls.
//
// The exchange never fails on its own: every outcome is the response's status (408 when
// nothing could be sent, 404 for an absolute redirect, which is not followed, a transport
// code, or the server's status).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/lines/http_request.h"

// Receives the exchange's trace lines (already redacted); none by default.
using KxExchangeTraceHook = void (*)(const char* line);
void KxHttpExchangeSetTraceHook(KxExchangeTraceHook hook);

class KxHttpExchange {
 public:
  // Redirects followed in a row before the exchange gives up: each one costs a round trip
  // and a service that redirects to itself would otherwise hold the caller for ever.
  static constexpr int kMaxRedirects = 10;

  // `factory` is not owned; without one each request is a CKXHttpRequest of its own.
  explicit KxHttpExchange(IKXHttpRequestFactory* factory) : factory_(factory) {}

  void AddBodyPart(std::string_view text) { bodyParts_.emplace_back(text); }
  // Name and value lose their surrounding blanks and the name is lower-cased; a later
  // value replaces an earlier one.
  void SetHeader(std::string_view name, std::string_view value);
  bool GetHeader(const std::string& name, std::string* value) const;
  // The time-out of every request the call makes, redirects included (IKXHttpRequest::
  // SetTimeout); 0, the default, keeps the session's.
  void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds > 0 ? milliseconds : 0; }
  // What each request of the call may take as a whole, redirects included each on its own
  // (IKXHttpRequest::SetLimits); by default the web layer's own.
  void SetLimits(const KxHttpLimits& limits) { limits_ = limits; }
  // The last answer alone: the response is emptied before every request, so a redirect's
  // body, "location" or "set-cookie" never leaks into the answer that follows it.
  KxHttpResponse* GetResponse() { return &response_; }

  // Runs the call; always true. Afterwards the body parts are gone and the headers hold
  // at most the "cookie" taken from the last answer. A body is sent only with "POST".
  bool KxHttpRequestLoop(std::string_view scheme, std::string_view host, std::uint16_t port,
                         std::string_view path, std::string_view verb, const char* proxyUser,
                         const char* proxyPassword);

  int RedirectsFollowed() const { return redirects_; }
  // True when the last call stopped at a redirect because kMaxRedirects were followed;
  // the response then holds that redirect answer as it came.
  bool RedirectLimitHit() const { return limitHit_; }

 private:
  IKXHttpRequestFactory* factory_;
  std::vector<std::string> bodyParts_;
  std::map<std::string, std::string> headers_;
  KxHttpResponse response_;
  int redirects_ = 0;
  bool limitHit_ = false;
  int timeoutMs_ = 0;
  KxHttpLimits limits_;
};

// The path of the redirected request: the directory of `currentPath` (its non-empty
// segments but the last, each followed by "/") after a "/", then `location`, with every
// blank, CR and LF removed.
std::string KxRedirectPath(std::string_view currentPath, std::string_view location);
