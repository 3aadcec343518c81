#pragma once
// The change-password dialog behind a login dialog's button: it asks for the new password
// twice and hands it to the login dialog, which sends it with its login; it sends nothing
// itself. It hears no UI event and stays open until the user closes it.

#include <string>
#include <string_view>

#include "products/control/ui/secret_pair_dialog.h"

namespace QRavix::UI {

inline constexpr UINT IDD_CHANGE_PASSWORD = 240;
inline constexpr int IDC_PASSWORD_NEW_LABEL = 333;
inline constexpr int IDC_PASSWORD_CONFIRM_LABEL = 334;
inline constexpr int IDC_PASSWORD_OK = 336;
inline constexpr int IDC_PASSWORD_CANCEL = 338;
inline constexpr int IDC_PASSWORD_GROUP = 404;
inline constexpr int IDC_PASSWORD_NEW = 409;
inline constexpr int IDC_PASSWORD_CONFIRM = 410;

class ChangePasswordDialog final : public SecretPairDialog {
 public:
  // Both fields start as `preset` (the login dialog's new password so far).
  ChangePasswordDialog(SubscriberSet* relaySet, std::u16string_view preset);

  const std::u16string& NewPassword() const { return Secret(); }

 private:
  void PrepareEdits() override;
  bool Accept() override;
};

// Runs the dialog modal over the window active now, with `owner` for its messages. On OK
// `newPassword` becomes what was typed; otherwise it stays. The dialog's result.
INT_PTR RunChangePassword(SubscriberSet* relaySet, SubscriberU_Dlg* owner, std::u16string* newPassword);

}  // namespace QRavix::UI
