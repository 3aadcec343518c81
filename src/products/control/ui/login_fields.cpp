#include "products/control/ui/login_fields.h"

#include <iterator>

namespace QRavix::UI {
namespace {

enum : UINT {
  kTextUserNameMissing = 1216,
  kTextGuestIdMissing = 1217,
  kTextServerMissing = 1219,
  kTextUserNameRefused = 1221,
  kTextServerInvalid = 1223,
};

constexpr int kCodeLimit = -1;

constexpr LoginEdit kPasswordEdits[] = {{IDC_LOGIN_PASSWORD, 16}};
constexpr LoginEdit kPasswordCodeEdits[] = {
    {IDC_LOGIN_PASSWORD, 16}, {IDC_LOGIN_CODE, kCodeLimit}, {IDC_LOGIN_MESSAGE, 0}};
constexpr LoginEdit kGuestIdEdits[] = {{IDC_LOGIN_GUEST_ID, 32}, {IDC_LOGIN_PASSWORD, 16}};
constexpr LoginEdit kGuestIdCodeEdits[] = {
    {IDC_LOGIN_GUEST_ID, 32}, {IDC_LOGIN_PASSWORD, 16}, {IDC_LOGIN_CODE, kCodeLimit}, {IDC_LOGIN_MESSAGE, 0}};
constexpr LoginEdit kWindowsEdits[] = {{IDC_LOGIN_USER, 20}, {IDC_LOGIN_DOMAIN, 255}, {IDC_LOGIN_PASSWORD, 64}};
constexpr LoginEdit kWindowsCodeEdits[] = {{IDC_LOGIN_USER, 20},
                                           {IDC_LOGIN_DOMAIN, 255},
                                           {IDC_LOGIN_PASSWORD, 64},
                                           {IDC_LOGIN_CODE, kCodeLimit},
                                           {IDC_LOGIN_MESSAGE, 0}};
constexpr LoginEdit kDirectoryEdits[] = {{IDC_LOGIN_USER, 32}, {IDC_LOGIN_SERVER, 255}, {IDC_LOGIN_PASSWORD, 16}};
constexpr LoginEdit kSecurIdEdits[] = {{IDC_LOGIN_USER, 32}, {IDC_LOGIN_PASSCODE, 16}, {IDC_LOGIN_PASSWORD, 16}};
constexpr LoginEdit kAccessEdits[] = {{IDC_LOGIN_USER, 0}, {IDC_LOGIN_PASSWORD, 0}};
constexpr LoginEdit kAccessCodeEdits[] = {
    {IDC_LOGIN_USER, 0}, {IDC_LOGIN_PASSWORD, 0}, {IDC_LOGIN_CODE, kCodeLimit}, {IDC_LOGIN_MESSAGE, 0}};

#define PGR_LOGIN_EDITS(a) a, std::size(a)
const LoginKindInfo kKinds[] = {
    {LoginKind::Password, 225, 1200, PGR_LOGIN_EDITS(kPasswordEdits), false, false, false, false, IDC_LOGIN_PASSWORD},
    {LoginKind::PasswordCode, 256, 1200, PGR_LOGIN_EDITS(kPasswordCodeEdits), true, false, false, false,
     IDC_LOGIN_PASSWORD},
    {LoginKind::GuestId, 228, 1201, PGR_LOGIN_EDITS(kGuestIdEdits), false, false, true, false, IDC_LOGIN_PASSWORD},
    {LoginKind::GuestIdCode, 258, 1201, PGR_LOGIN_EDITS(kGuestIdCodeEdits), true, false, true, false,
     IDC_LOGIN_PASSWORD},
    {LoginKind::Windows, 231, 1202, PGR_LOGIN_EDITS(kWindowsEdits), false, true, false, false, IDC_LOGIN_USER},
    {LoginKind::WindowsCode, 257, 1202, PGR_LOGIN_EDITS(kWindowsCodeEdits), true, true, false, false, IDC_LOGIN_USER},
    {LoginKind::Directory, 234, 1203, PGR_LOGIN_EDITS(kDirectoryEdits), false, false, false, false, IDC_LOGIN_USER},
    {LoginKind::SecurId, 237, 1204, PGR_LOGIN_EDITS(kSecurIdEdits), false, false, true, false, IDC_LOGIN_USER},
    {LoginKind::AccessControl, 259, 1260, PGR_LOGIN_EDITS(kAccessEdits), false, false, false, true, 0},
    {LoginKind::AccessControlCode, 260, 1260, PGR_LOGIN_EDITS(kAccessCodeEdits), true, false, false, true, 0},
};
#undef PGR_LOGIN_EDITS

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

bool IsLetterOrDigitCharacter(char16_t c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

const LoginKindInfo& LoginKindOf(LoginKind kind) {
  for (const LoginKindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds[0];
}

bool LoginKindHas(const LoginKindInfo& info, int editId) {
  for (std::size_t i = 0; i < info.editCount; ++i) {
    if (info.edits[i].id == editId) return true;
  }
  return false;
}

bool IsRefusedUserNameCharacter(char16_t c) {
  return std::u16string_view(u"\"();:<>*+=\\|?,").find(c) != std::u16string_view::npos;
}

bool IsValidDirectoryServer(std::u16string_view server) {
  while (!server.empty() && IsSpace(server.front())) server.remove_prefix(1);
  while (!server.empty() && IsSpace(server.back())) server.remove_suffix(1);
  if (server.empty()) return false;
  std::size_t label = 0;
  bool dotted = false;
  for (const char16_t c : server) {
    if (c == u'.') {
      if (label == 0) return false;
      label = 0;
      dotted = true;
      continue;
    }
    if (!IsLetterOrDigitCharacter(c) && c != u'-' && c != u'@' && c != u'_') return false;
    ++label;
    if (label > 63) return false;
  }
  // A trailing dot leaves an empty last label.
  if (label == 0) return false;
  return dotted || server.size() < 64;
}

LoginRefusal CheckLoginInput(LoginKind kind, const LoginInput& input) {
  switch (kind) {
    case LoginKind::Password:
    case LoginKind::PasswordCode:
      return {};
    case LoginKind::GuestId:
    case LoginKind::GuestIdCode:
      if (input.guestId.empty()) return {kTextGuestIdMissing, IDC_LOGIN_GUEST_ID};
      return {};
    case LoginKind::Windows:
    case LoginKind::WindowsCode:
      // The current logon needs no name of its own.
      if (input.useCurrentCredentials) return {};
      if (input.userName.empty()) return {kTextUserNameMissing, IDC_LOGIN_USER};
      for (const char16_t c : input.userName) {
        if (IsRefusedUserNameCharacter(c)) return {kTextUserNameRefused, IDC_LOGIN_USER};
      }
      return {};
    case LoginKind::Directory:
      if (input.userName.empty()) return {kTextUserNameMissing, IDC_LOGIN_USER};
      if (input.directoryServer.empty()) return {kTextServerMissing, IDC_LOGIN_SERVER};
      if (!IsValidDirectoryServer(input.directoryServer)) return {kTextServerInvalid, IDC_LOGIN_SERVER};
      return {};
    case LoginKind::SecurId:
    case LoginKind::AccessControl:
    case LoginKind::AccessControlCode:
      if (input.userName.empty()) return {kTextUserNameMissing, IDC_LOGIN_USER};
      return {};
  }
  return {};
}

}  // namespace QRavix::UI
