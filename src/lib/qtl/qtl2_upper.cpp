#include "lib/qtl/qtl2_upper.h"

namespace {
// Every entry null: the engine checks each before calling, so a process without the upper
// layers runs the connection engine alone.
QtlUpperHooks g_hooks;
}  // namespace

QtlUpperHooks* QtlUpper() { return &g_hooks; }
