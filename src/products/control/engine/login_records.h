#pragma once
// The records the control's login events carry: what the Host said about the login it
// asks for. The UI task that raises the event owns its copy.

#include <cstdint>
#include <string>
#include <vector>

struct KxConnectionRecord {
  enum : std::uint32_t {
    kNoDomain = 1,        // Windows login: the Host accepts no domain
    kFeatureBit30 = 2,    // bit 30 of the Host's second extended feature list
    kTwoFactor = 4,       // the Host asks for a two-factor code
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
