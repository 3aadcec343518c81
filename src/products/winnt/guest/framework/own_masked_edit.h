#pragma once
// The Guest program's masked edit (the two-factor and text-input dialogs' code fields): the
// class library's masked edit under the program's own class name, with its defaults (the
// window text gives only the characters at mask positions, setting text checks the whole
// text, selection by groups).

#include "platform/ui/afx_maskededit.h"

class CEditMasked : public CMFCMaskedEdit {
  DECLARE_DYNAMIC(CEditMasked)
};
