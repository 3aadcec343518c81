#pragma once
// Engine objects for the application's tests that write into a log when they are closed or
// deleted, so a test can tell what the application let go and in which order.

#include <string>
#include <vector>

#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/handler_bases.h"
#include "lib/session/webconnect.h"

namespace counted {

class CountedHandler : public KxHandlerConnection {
 public:
  explicit CountedHandler(std::vector<std::string>* log) : log_(log) {}
  ~CountedHandler() override { log_->push_back("handler deleted"); }

 private:
  std::vector<std::string>* log_;
};

class CountedLine : public KxConnectionLineTcp {
 public:
  CountedLine(KxHandlerConnection* handler, std::vector<std::string>* log) : KxConnectionLineTcp(handler), log_(log) {}
  ~CountedLine() override { log_->push_back("line deleted"); }

 private:
  std::vector<std::string>* log_;
};

class CountedGateway : public KxGateway {
 public:
  explicit CountedGateway(std::vector<std::string>* log) : log_(log) {}
  ~CountedGateway() override { log_->push_back("gateway deleted"); }
  DWORD Close() override {
    log_->push_back("gateway closed");
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};

class CountedWebconnect : public KxWebconnect {
 public:
  explicit CountedWebconnect(std::vector<std::string>* log) : log_(log) {}
  ~CountedWebconnect() override { log_->push_back("webconnect deleted"); }
  DWORD Close() override {
    log_->push_back("webconnect closed");
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};

}  // namespace counted
