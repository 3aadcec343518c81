#pragma once
// The control's type library SabrinLib20 1.0 (locale 1033, "Sabrel Type Library"), made
// from the same tables the faces are served from: the event dispinterface
// _ISabrinControlCP20 from the event table, the coclass Sabrel20 (creatable, a control;
// ISabrinCore20, _ISabrel20 by default and _ISabrinControlCP20 as its default source), the
// vtable face ISabrinCore20 and the dual face _ISabrel20 from the member list, and the
// script-handler interface _ISabrinEvents from its table. The auxiliary objects and the
// enumerations are not described.
//
// While a library or any of its type information lives, the module is held, as for every
// object the control hands out.

#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"

namespace QRavix {

// A new library with one reference for the caller.
HRESULT CreateSabrelTypeLib(ITypeLib** lib);
// One type of that library by its guid, one reference for the caller;
// TYPE_E_ELEMENTNOTFOUND for a guid it does not describe.
HRESULT SabrelTypeInfo(REFGUID guid, ITypeInfo** info);
// The members of _ISabrinControlCP20: one method per event of the event table, in its
// order, with the event's DISPID, name and argument types.
const pgr::com::DispatchTable& SabrelEventDispatchTable();

}  // namespace QRavix
