#include "lib/rm/json/rm_kept_values.h"

#include "lib/rm/json/rm_json_values.h"

std::u16string RmKeptValueMap::Get(const std::string& name) {
  std::lock_guard guard(lock_);
  return values_[RmUtf8ToWide(name)];
}

void RmKeptValueMap::Set(const std::string& name, std::u16string value) {
  std::lock_guard guard(lock_);
  values_[RmUtf8ToWide(name)] = std::move(value);
}

void RmKeptValueMap::Clear() {
  std::lock_guard guard(lock_);
  values_.clear();
}
