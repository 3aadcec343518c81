#include "lib/kx/kx_list.h"

// The instances both deliverables use most, compiled once here.
template class KxList<void*>;
template class KxList<KxString*>;
