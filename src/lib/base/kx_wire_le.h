#pragma once
// The engine's includers name it here; it lives with the platform layer, which needs it too.
#include "platform/sys/wire_le.h"  // IWYU pragma: export
