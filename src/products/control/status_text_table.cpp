#include "products/control/status_text_table.h"

#include "products/control/ui/string_table.h"

KxStatusTextTable::KxStatusTextTable() {
  for (const QRavix::UI::MessageText& m : QRavix::UI::StatusMessages()) {
    numbers_.insert_or_assign(m.english, m.number);
  }
  for (const QRavix::UI::MessageText& m : QRavix::UI::EngineOwnStatusMessages()) {
    numbers_.insert_or_assign(m.english, m.number);
  }
}

bool KxStatusTextTable::Lookup(const WCHAR* text, std::uint32_t* number) const {
  std::uint32_t found = 0;
  if (text != nullptr) {
    const auto it = numbers_.find(std::u16string(text));
    if (it != numbers_.end()) found = it->second;
  }
  if (number != nullptr) *number = found;
  return found != 0;
}

std::uint32_t KxStatusTextTable::Lookup(const WCHAR* text) const {
  std::uint32_t number = 0;
  Lookup(text, &number);
  return number;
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
