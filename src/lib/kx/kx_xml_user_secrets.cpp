#include "lib/kx/kx_xml_user_secrets.h"

#include <string>

#include "lib/kx/kx_dpapi_text.h"

namespace {

std::u16string WideOf(const KxString& text) {
  const WCHAR* wide = text.GetWide();
  return wide ? std::u16string(wide) : std::u16string();
}

}  // namespace

bool KxXmlBindSecret(const KxString& value, KxString& bound) {
  bound.Free();
  std::u16string plain = WideOf(value);
  std::u16string text;
  std::u16string error;
  const bool ok = ProtectPasswordText(plain, text, error);
  SecureEmptyCString(plain);
  if (ok) bound.SetWide(text.c_str());
  SecureEmptyCString(text);
  return ok && !bound.IsEmpty();
}

KxXmlSecretRead KxXmlOpenSecret(const KxString& stored, KxString& value) {
  std::u16string text = WideOf(stored);
  if (!IsProtectedPasswordText(text)) {
    SecureEmptyCString(text);
    return KxXmlSecretRead::kPlain;
  }
  std::u16string plain;
  std::u16string error;
  const bool ok = UnprotectPasswordText(text, plain, error);
  SecureEmptyCString(text);
  if (!ok) return KxXmlSecretRead::kCannotOpen;
  value.SetWide(plain.c_str());
  SecureEmptyCString(plain);
  return KxXmlSecretRead::kOpened;
}
