// The phonebook's CSV export and import dialogs, their result list and the connection-
// properties sheet they open.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

std::span<const GroupTables> PhonebookTables() { return {}; }

}  // namespace guest_res
