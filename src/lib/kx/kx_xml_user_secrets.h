#pragma once
// Secret attribute values bound to the user: what a document that asks for it
// (KxXmlConfig::SetUserBoundSecrets) writes in place of a secret text, and how its reader
// turns that back. The stored text is the data-protection password text of
// kx_dpapi_text.h ("ENCRYPTED:DPAPI2:..."), which only the user who saved it can open; the
// document's protected form (kx_xml_protected.h) then goes around it as around any secret
// value. A secret read without the marker (written by a program that only obscured it, or
// by hand) is the value itself, and the next save binds it.
//
// Nothing here traces or reports a value, plain or bound.

#include "lib/kx/kx_string.h"

// The bound text of a non-empty value. False (bound emptied) when the data-protection
// service fails; the value must then not be written at all.
bool KxXmlBindSecret(const KxString& value, KxString& bound);

enum class KxXmlSecretRead {
  kPlain,       // no marker: the text is the value
  kOpened,      // a bound text, opened into the value
  kCannotOpen,  // a bound text this user cannot open: kept as it is (value left empty)
};

// What a stored secret text holds; for kOpened the value receives it.
KxXmlSecretRead KxXmlOpenSecret(const KxString& stored, KxString& value);
