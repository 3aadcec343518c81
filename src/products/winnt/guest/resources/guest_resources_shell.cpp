// The splash picture, the notification-area icon with its frames and its menu.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

std::span<const GroupTables> ShellTables() { return {}; }

}  // namespace guest_res
