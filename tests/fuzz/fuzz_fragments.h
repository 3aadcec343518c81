#pragma once
// Inputs that reach deep into a parser from random bytes: a byte below the table's size
// stands for that fragment of the format, any other byte for itself.

#include <cstddef>
#include <cstdint>
#include <string>

template <std::size_t N>
std::string ExpandFragments(const char* const (&fragments)[N], const std::uint8_t* data,
                            std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < N) {
      text.append(fragments[data[i]]);
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  return text;
}
