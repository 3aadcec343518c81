// A request factory for the web client's tests: its requests record what they were given
// and answer from a script of raw replies; with the script empty a request stays unsent
// (408), as with a transport that could not send.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lib/lines/http_request.h"
#include "lib/lines/web_url.h"

class RecordingFactory : public IKXHttpRequestFactory {
 public:
  struct Sent {
    std::string verb;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string proxyUser;
    bool hasProxyUser = false;
  };

  class Request : public IKXHttpRequest {
   public:
    Request(RecordingFactory* owner, KxHttpResponse* response, const char* proxyUser)
        : owner_(owner), response_(response) {
      sent_.hasProxyUser = proxyUser != nullptr;
      sent_.proxyUser = proxyUser ? proxyUser : "";
    }
    void SetHeader(const char* name, const char* value) override { sent_.headers[name] = value; }
    void SetBody(const std::string& body) override { sent_.body = body; }
    KxHttpResponse* GetResponse() override { return response_; }
    void Send(const char* scheme, const char* host, std::uint16_t port, const char* verb,
              const char* path) override {
      if (owner_->expectFreshResponse) {
        EXPECT_EQ(response_->GetStatus(), 408);
        EXPECT_TRUE(response_->Headers().empty());
        EXPECT_TRUE(response_->GetBody().empty());
      }
      sent_.scheme = scheme;
      sent_.host = host;
      sent_.port = port;
      sent_.verb = verb;
      sent_.path = path;
      owner_->sent.push_back(sent_);
      if (owner_->script.empty()) return;
      KxReplyParts parts;
      ASSERT_TRUE(KxSplitReply(owner_->script.front(), &parts));
      owner_->script.pop_front();
      response_->SetStatus(parts.status);
      for (const auto& [name, value] : parts.headers) response_->AddHeader(name, value);
      response_->AppendBody(parts.body.data(), parts.body.size());
    }

   private:
    RecordingFactory* owner_;
    KxHttpResponse* response_;
    Sent sent_;
  };

  IKXHttpRequest* CreateRequest(KxHttpResponse* response, const char* proxyUser,
                                const char*) override {
    return new Request(this, response, proxyUser);
  }

  void Answer(const std::string& raw) { script.push_back(raw); }

  // Each request checks that it was handed an empty response.
  bool expectFreshResponse = false;
  std::deque<std::string> script;
  std::vector<Sent> sent;
};
