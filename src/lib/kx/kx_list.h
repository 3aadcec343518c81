#pragma once
// The growable array of pointer-sized elements that both deliverables keep their lists in
// (string pointers, clipboard formats, communication profiles, engine objects). The list
// never owns what its elements point to.
//
// Growth is linear, by growStep (32) elements per full Add, never by doubling: callers
// size their lists for that. Allocation failure is silent (SetCapacity changes nothing,
// Add drops the element) and reads out of range give the empty element, never fail.
//
// The element operations are virtual so that a list of values could copy or release its
// elements; for pointer elements they act on the pointer values only. As in any C++
// class, the base destructor calls the base operations: a list that overrides
// DestroyElements calls RemoveAll in its own destructor.

#include <cstring>
#include <type_traits>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

template <typename T>
class KxList {
  static_assert(std::is_trivially_copyable_v<T>, "elements live in raw program-heap storage");

 public:
  static constexpr DWORD kMaxCapacity = 0x1FFFFFFF;
  static constexpr DWORD kGrowStep = 32;

  // No capacity, but storage of one element, so that "no storage" only ever means that
  // memory ran out.
  KxList() : items_(static_cast<T*>(KxProgramAlloc(sizeof(T)))) {}
  KxList(const KxList&) = delete;
  KxList& operator=(const KxList&) = delete;

  // Moves [from, end) so that its first element lands at `to`; overlapping ranges are
  // safe (front to back when to <= from, back to front otherwise).
  virtual void MoveElements(T* storage, DWORD to, DWORD from, DWORD end) {
    if (to <= from) {
      for (DWORD i = from; i < end; ++i) storage[to + (i - from)] = storage[i];
    } else {
      for (DWORD i = end; i > from; --i) storage[to + (i - 1 - from)] = storage[i - 1];
    }
  }
  virtual void CopyElements(T* destination, const T* source, DWORD n) {
    for (DWORD i = 0; i < n; ++i) destination[i] = source[i];
  }
  virtual void DestroyElements(T*, DWORD) {}
  virtual bool CompareElements(const T& a, const T& b) const { return a == b; }
  virtual void CopyNewElements(T* destination, const T* source, DWORD n) {
    CopyElements(destination, source, n);
  }
  virtual ~KxList() {
    RemoveAll();
    KxProgramRelease(items_);
  }

  INT GetCount() const { return items_ ? static_cast<INT>(count_) : 0; }
  DWORD GetCapacity() const { return capacity_; }
  bool IsChanged() const { return changed_; }

  T GetAt(INT index) const {
    if (!items_ || index < 0 || static_cast<DWORD>(index) >= count_) return emptyElement_;
    return items_[index];
  }

  void Add(T element) {
    if (count_ >= capacity_) SetCapacity(capacity_ + growStep_);
    if (items_ && count_ < capacity_) {
      items_[count_++] = element;
      changed_ = true;
    } else {
      DestroyElements(&element, 1);
    }
  }

  // Also shrinks the storage, as long as the new capacity holds every element.
  void SetCapacity(DWORD n) {
    if (n > kMaxCapacity) n = kMaxCapacity;
    if (!items_ || n < count_) return;
    auto* storage = static_cast<T*>(KxProgramAlloc((n ? n : 1) * sizeof(T)));
    if (!storage) return;
    CopyElements(storage, items_, count_);
    KxProgramRelease(items_);
    items_ = storage;
    capacity_ = n;
  }

  INT Find(T element) const {
    if (!items_) return -1;
    for (DWORD i = 0; i < count_; ++i) {
      if (CompareElements(items_[i], element)) return static_cast<INT>(i);
    }
    return -1;
  }

  // The removed element is not handed to DestroyElements: the caller took it out.
  void RemoveAt(INT index) {
    if (!items_ || index < 0 || static_cast<DWORD>(index) >= count_) return;
    const DWORD oldCount = count_--;
    MoveElements(items_, static_cast<DWORD>(index), static_cast<DWORD>(index) + 1, oldCount);
    changed_ = true;
  }

  // Keeps the storage and capacity.
  void RemoveAll() {
    if (items_) DestroyElements(items_, count_);
    count_ = 0;
    changed_ = true;
  }

 private:
  bool changed_ = true;  // never cleared by the list itself
  DWORD capacity_ = 0;
  DWORD count_ = 0;
  DWORD growStep_ = kGrowStep;
  T* items_;
  T emptyElement_{};
};

extern template class KxList<void*>;
extern template class KxList<KxString*>;
