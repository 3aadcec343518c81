#pragma once
// The heap sort of tables whose element size is known only at run time.

#include <cstddef>

using QtlCompare = int (*)(const void* a, const void* b, void* context);
// In-place heap sort, ascending by `compare` (> 0 when a belongs after b). Not stable.
void QtlHeapSort(void* base, std::size_t count, std::size_t size, QtlCompare compare,
                 void* context);
