// The ticket login of the session driver: the control logs in to the hosted service with the
// connection's hosted-service account, has the service issue an access-control ticket for
// the Host being connected, and answers the Host's access-control request with it.

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/kx/kx_string.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/session/app_object.h"
#include "lib/session/client_session.h"
#include "lib/session/webconnect.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace QRavix::X {

namespace {

// The service's status 401 for a login that cannot even be asked: the same code the web
// connect maps such a login to.
constexpr DWORD kNoCredentials = 401;

// The name the service knows this Guest by: the application's own name, else the machine's.
std::u16string DeviceName() {
  std::string name;
  if (KxApp* app = KxApp::GetApp()) name.assign(app->GetMyName(), strnlen(app->GetMyName(), 32));
  if (name.empty()) name = "Sabrel";
  return std::u16string(name.begin(), name.end());
}

const char16_t* OptionalText(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

// Logs the client in with the account, the password as its digest; the service's status.
DWORD LogIn(ServiceClient& client, const std::u16string& address, const std::u16string& account,
            const std::u16string& password, const std::u16string& domain) {
  if (account.empty() || password.empty()) return kNoCredentials;
  const std::u16string device = DeviceName();
  char16_t digest[33] = {};
  DWORD status = ServicePasswordDigest(password.c_str(), digest);
  if (status == 200) {
    status = client.LoginChallenge(device.c_str(), address.c_str(), KxWebconnect::kBuildNumber, account.c_str(),
                                   digest, OptionalText(domain), 3, nullptr, nullptr, nullptr, nullptr);
  }
  KxWipe(digest, sizeof digest);
  return status;
}

// A text of the properties; a null BSTR reads as empty.
std::u16string Field(const OptString& value) { return value.value_or(u""); }

}  // namespace

DWORD Networker::n_thread_ProvideNacTicketAndSendLogin() {
  Trace("\r\nCtrl_%p:QRavix::X::Networker::n_thread_ProvideNacTicketAndSendLogin",
        static_cast<void*>(GetControl()));
  struct Exit {
    Networker& driver;
    ~Exit() {
      driver.Trace("\r\nCtrl_%p:QRavix::X::Networker::n_thread_ProvideNacTicketAndSendLogin}",
                   static_cast<void*>(driver.GetControl()));
    }
  } exit{*this};

  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const std::u16string address = Field(m_Props.NimbaraAddress);
  // Credentials go to the hosted service only over a protected line.
  const LONG check = NimbaraCredentialsCheck(address);
  if (check != 0) return static_cast<DWORD>(check);
  std::u16string password = Field(m_Props.NimbaraCredentialsPassword);

  KxApp* app = KxApp::GetApp();
  ServiceClient client(app != nullptr ? app->GetCsWebSession() : nullptr);
  DWORD outcome = 0;
  const DWORD login = LogIn(client, address, Field(m_Props.NimbaraCredentialsAccount), password,
                            Field(m_Props.NimbaraCredentialsDomain));
  KxWipe(password.data(), password.size() * sizeof(char16_t));
  if (login != 200) {
    outcome = KxWebconnectMapError(login, 4);
    Trace("\r\nCtrl_%p:hosted-service login failed (%lu) ", static_cast<void*>(GetControl()),
          static_cast<unsigned long>(login));
  } else {
    std::int32_t errorcode = -1;
    const DWORD ticket = session->ProvideNacTicket(&client, &errorcode);
    if (ticket != 200 || errorcode != 0) {
      outcome = KxWebconnectMapError(ticket, errorcode);
      // A reply the service calls good but that lacks a ticket is no success either.
      if (outcome == 0) outcome = QGA_ERROR;
      Trace("\r\nCtrl_%p:access-control ticket refused (%lu, %ld) ", static_cast<void*>(GetControl()),
            static_cast<unsigned long>(ticket), static_cast<long>(errorcode));
    } else {
      outcome = session->SendLoginNacAuthSecret() == 0 ? 0 : DWORD{QGA_ERROR};
      if (outcome == 0) ReraiseInfoWindowAfterLogin();
    }
  }
  // The service's session is of no use after this one login, whatever came of it.
  client.Logout();
  return outcome;
}

}  // namespace QRavix::X
