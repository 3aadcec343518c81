#pragma once
// The window layer's carrier of COM calls to the apartment: the GUI thread is the COM
// apartment's thread, and a call from another thread (pgr::com::CallInApartment) travels
// as a cross-thread send to a message-only window of the GUI thread. So the GUI thread
// serves such calls wherever it serves sends (its message loops and every platform/sys
// wait), while posted messages and UI tasks queued meanwhile stay queued, in posting
// order, until its wait ends.
//
// The host is installed when this library loads; the window exists from the GUI thread's
// first apartment-threaded CoInitializeEx until its last CoUninitialize.

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// The message-only window that carries the calls, or null while the apartment is closed.
PGR_UI_API HWND ApartmentCallWindow();

}  // namespace pgr::ui
