#pragma once
// Settings texts for the program's windows: a document's text attribute as the window
// layer's string.

#include <cstdint>

#include "platform/ui/afx_string.h"

class KxXmlTagInstance;

// The attribute's text (set, else its default); an empty string when the element or the
// attribute is missing.
void KxXmlGetTextCString(const KxXmlTagInstance* element, std::int32_t id, CString& out);
