#pragma once
// The UI texts every login prompt of the control labels itself with, whichever dialog
// shows it.

namespace QRavix::UI::login_texts {

enum : int {
  kTextLogOnTo = 1205,
  kTextLogOn = 1206,
  kTextCancel = 1207,
  kTextPassword = 1208,
  kTextUserName = 1209,
  kTextDomain = 1211,
};

}  // namespace QRavix::UI::login_texts
