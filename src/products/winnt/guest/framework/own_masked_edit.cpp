#include "products/winnt/guest/framework/own_masked_edit.h"

IMPLEMENT_DYNAMIC(CEditMasked, CMFCMaskedEdit)
