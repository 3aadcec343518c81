// The run-program dialog, the multi-Host status window, the no-Host panel of the hosted-
// service list and the folder picker.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

std::span<const GroupTables> CommonTables() { return {}; }

}  // namespace guest_res
