// The logon, two-factor and confirm-access dialogs with their texts.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

std::span<const GroupTables> LogonTables() { return {}; }

}  // namespace guest_res
