#include "lib/base/qtl_heap_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

class HeapSorter {
 public:
  HeapSorter(std::uint8_t* base, std::size_t size, QtlCompare compare, void* context)
      : base_(base), size_(size), compare_(compare), context_(context) {}

  void Sort(std::size_t count) {
    for (std::size_t parent = count / 2; parent-- > 0;) SiftDown(parent, count);
    for (std::size_t last = count - 1; last > 0; --last) {
      Swap(0, last);
      SiftDown(0, last);
    }
  }

 private:
  std::uint8_t* At(std::size_t index) const { return base_ + index * size_; }
  bool After(const void* a, const void* b) const { return compare_(a, b, context_) > 0; }

  // Moves the element at `hole` down until no child is larger. Small elements are held
  // aside while the larger children move up into the hole; large ones are exchanged.
  void SiftDown(std::size_t hole, std::size_t count) {
    if (size_ <= kHeldSize) {
      std::uint8_t held[kHeldSize];
      std::memcpy(held, At(hole), size_);
      for (;;) {
        const std::size_t child = LargerChild(hole, count, held);
        if (child == kNone) break;
        std::memcpy(At(hole), At(child), size_);
        hole = child;
      }
      std::memcpy(At(hole), held, size_);
      return;
    }
    for (;;) {
      const std::size_t child = LargerChild(hole, count, At(hole));
      if (child == kNone) break;
      Swap(hole, child);
      hole = child;
    }
  }

  // The child of `parent` that is larger than `value` and than its sibling, or kNone.
  std::size_t LargerChild(std::size_t parent, std::size_t count, const void* value) const {
    const std::size_t left = 2 * parent + 1;
    if (left >= count) return kNone;
    std::size_t best = kNone;
    const void* bestValue = value;
    if (After(At(left), bestValue)) {
      best = left;
      bestValue = At(left);
    }
    const std::size_t right = left + 1;
    if (right < count && After(At(right), bestValue)) best = right;
    return best;
  }

  void Swap(std::size_t a, std::size_t b) {
    std::uint8_t chunk[64];
    std::uint8_t* pa = At(a);
    std::uint8_t* pb = At(b);
    for (std::size_t done = 0; done < size_; done += sizeof chunk) {
      const std::size_t n = std::min(sizeof chunk, size_ - done);
      std::memcpy(chunk, pa + done, n);
      std::memcpy(pa + done, pb + done, n);
      std::memcpy(pb + done, chunk, n);
    }
  }

  static constexpr std::size_t kHeldSize = 128;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::uint8_t* base_;
  std::size_t size_;
  QtlCompare compare_;
  void* context_;
};

}  // namespace

void QtlHeapSort(void* base, std::size_t count, std::size_t size, QtlCompare compare,
                 void* context) {
  if (!base || !compare || size == 0 || count < 2) return;
  HeapSorter(static_cast<std::uint8_t*>(base), size, compare, context).Sort(count);
}
