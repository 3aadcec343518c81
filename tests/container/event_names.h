#pragma once
// The control's events by name, as its source interface lists them, for sabrel_container's
// output and its --handled argument.

#include <string_view>

#include "products/control/com/script_events.h"

namespace pgr::testcontainer {

// Null for a DISPID that is no event.
inline const char* EventName(DISPID id) {
#define PGR_CONTAINER_EVENT_NAME_(M, dispid, name) \
  if (id == (dispid)) return #name;
  QRAVIX_SCRIPT_EVENT_LIST(PGR_CONTAINER_EVENT_NAME_, 0)
#undef PGR_CONTAINER_EVENT_NAME_
  return nullptr;
}

// DISPID_UNKNOWN for a name that is no event.
inline DISPID EventIdOf(std::string_view text) {
#define PGR_CONTAINER_EVENT_ID_(M, dispid, name) \
  if (text == #name) return (dispid);
  QRAVIX_SCRIPT_EVENT_LIST(PGR_CONTAINER_EVENT_ID_, 0)
#undef PGR_CONTAINER_EVENT_ID_
  return DISPID_UNKNOWN;
}

}  // namespace pgr::testcontainer
