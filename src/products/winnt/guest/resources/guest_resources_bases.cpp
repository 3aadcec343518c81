#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

std::span<const GroupTables> BasesTables() { return {}; }

}  // namespace guest_res
