#pragma once
// A login listener that answers the Host's password request from a thread of its own, as
// the control's session driver does, with the password it was made with; every other
// login kind is refused. It joins its answering threads before it goes.

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"

namespace pgr::e2e {

class PasswordListener : public KxGuiCallback {
 public:
  explicit PasswordListener(std::string password) : password_(std::move(password)) {}
  ~PasswordListener() override { Join(); }

  DWORD OnLoginPassword(KxSessionSingleClient* session, DWORD) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++asked_;
    senders_.emplace_back([session, pw = std::u16string(password_.begin(), password_.end())] {
      session->SendCheckPwCmd(pw.c_str(), nullptr);
    });
    return 0;
  }
  DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD) override { return 1; }
  DWORD OnLoginPelgar(KxSessionSingleClient*, DWORD) override { return 1; }
  DWORD OnLoginWindows(KxSessionSingleClient*, DWORD) override { return 1; }
  DWORD OnLoginLdap(KxSessionSingleClient*, DWORD) override { return 1; }
  DWORD OnLoginRsa(KxSessionSingleClient*, DWORD, DWORD) override { return 1; }
  DWORD OnEnterRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*, DWORD, DWORD,
                          bool) override {
    return 1;
  }

  // How often the Host asked for the password.
  int Asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }
  // Waits for every answer under way.
  void Join() {
    std::vector<std::thread> senders;
    {
      std::lock_guard<std::mutex> hold(lock_);
      senders.swap(senders_);
    }
    for (std::thread& t : senders) t.join();
  }

 private:
  const std::string password_;  // ASCII
  std::mutex lock_;
  int asked_ = 0;
  std::vector<std::thread> senders_;
};

}  // namespace pgr::e2e
