#pragma once
// A connection handler that records every call (name, connection status at the call, and
// the reason of an open error) and then does what the default handler does, so that the
// application's events and reports follow as in the product. The log is shared: the
// application deletes the handler with its connection, the test keeps reading the log.

#include <memory>
#include <string>

#include "lib/session/connection.h"
#include "lib/session/handler_bases.h"
#include "test_app.h"

namespace pgr::session_test {

class RecordingConnectionHandler : public KxHandlerConnection {
 public:
  explicit RecordingConnectionHandler(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  void OnProxyEvent(void* record, KxConnection* connection) override {
    log_->Add("OnProxyEvent");
    KxHandlerConnection::OnProxyEvent(record, connection);
  }
  void OnOpenOk(KxConnection* connection) override {
    log_->Add("OnOpenOk " + std::to_string(connection->GetStatus()));
    KxHandlerConnection::OnOpenOk(connection);
  }
  void OnOpenError(KxConnection* connection, std::uint32_t reason) override {
    log_->Add("OnOpenError " + std::to_string(reason));
    KxHandlerConnection::OnOpenError(connection, reason);
  }
  std::int32_t OnClosed(KxConnection* connection) override {
    log_->Add("OnClosed");
    return KxHandlerConnection::OnClosed(connection);
  }
  std::int32_t OnLost(KxConnection* connection) override {
    log_->Add("OnLost");
    return KxHandlerConnection::OnLost(connection);
  }

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace pgr::session_test
