#pragma once
// The records the control's login events carry: what the Host said about the login it
// asks for. The UI task that raises the event owns its copy.

#include <cstdint>
#include <string>
#include <vector>

#include "products/control/com/sabrel_enums.h"

struct KxConnectionRecord {
  // The flags as the login data's Flags hands them to a container and as the built-in
  // login dialogs read them: one set, so that the engine and the dialogs cannot disagree.
  enum : std::uint32_t {
    // Windows login: the Host accepts no domain.
    kNoDomain = QRavix::LoginMiscFlags_NoDomain,
    // The Host takes a two-factor code with the login (it announced the extension, bit 30
    // of its second extended feature list): the dialog with the code field.
    kTwoFactorEnabled = QRavix::LoginMiscFlags_2FA_Enabled,
    // The Host's two-factor flags are set: the code is digits only.
    kTwoFactorDigitsOnly = QRavix::LoginMiscFlags_2FA_DigitsOnly,
  };
  std::uint32_t flags = 0;
  std::uint32_t messageId = 0;
  std::string messageText;
  std::vector<std::string> arguments;
  std::u16string displayText;
  std::uint32_t hostTimeLow = 0;
  std::uint32_t hostTimeHigh = 0;
  std::uint32_t codeLength2fa = 0;
};

struct KxNacLoginRecord {
  std::string directDomainName;
  std::string directDomainUrl;
  std::uint32_t connectionHostIdLow = 0;
  std::uint32_t connectionHostIdHigh = 0;
  std::string directDomainHostName;
  std::uint8_t sessionBlock[64] = {};
};
