#include "products/control/status_text_table.h"

#include "products/control/ui/string_table.h"

KxStatusTextTable::KxStatusTextTable() {
  for (const QRavix::UI::MessageText& m : QRavix::UI::StatusMessages()) {
    numbers_.emplace(m.english, m.number);
  }
}

std::uint32_t KxStatusTextTable::Lookup(const WCHAR* text) const {
  if (text == nullptr) return 0;
  const auto found = numbers_.find(std::u16string(text));
  return found != numbers_.end() ? found->second : 0;
}

void KxStatusTextTable::SetThreadNumber(std::uint32_t number) {
  std::lock_guard guard(lock_);
  perThread_[std::this_thread::get_id()] = number;
}

std::uint32_t KxStatusTextTable::TakeThreadNumber() {
  std::lock_guard guard(lock_);
  const auto found = perThread_.find(std::this_thread::get_id());
  if (found == perThread_.end()) return 0;
  const std::uint32_t number = found->second;
  perThread_.erase(found);
  return number;
}

bool KxStatusTextTable::HasThreadNumber() const {
  std::lock_guard guard(lock_);
  return perThread_.count(std::this_thread::get_id()) != 0;
}
