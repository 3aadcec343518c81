#pragma once
// Generated printf formats with matching arguments, for tests that hold a short way of
// formatting against the general formatter. The formats mix the conversions the trace
// uses most with the flags, sizes and conversions that the short way leaves to the general
// one, and the values favour the edges (sign bits, size limits, zero).

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/kx_format.h"

namespace pgr::test::format_cases {

enum class Kind { kU32, kU64, kPointer, kText };

struct Argument {
  Kind kind = Kind::kU32;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  const void* pointer = nullptr;
  const char* text = nullptr;
};

struct Case {
  std::string format;
  std::vector<Argument> arguments;
};

// At most this many arguments per format, so that calling with them stays a small set of
// instantiations.
inline constexpr std::size_t kMaxArguments = 3;

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  Case Next() {
    Case c;
    const int pieces = Pick(1, 4);
    for (int k = 0; k < pieces; ++k) {
      if (Pick(0, 2) == 0) {
        c.format += Literal();
      } else {
        Conversion(c);
      }
    }
    // A format that ends inside a conversion.
    if (Pick(0, 15) == 0)
      c.format += OneOf(std::vector<std::string>{"%", "%0", "%-5", "%.3", "%l"});
    return c;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T>
  const T& OneOf(const std::vector<T>& options) {
    return options[static_cast<std::size_t>(Pick(0, static_cast<int>(options.size()) - 1))];
  }

  std::string Literal() {
    static const std::vector<std::string> kParts = {
        "\r\n", "\n", " L=0x", "@", ".", " ", "QTL2OK:", "\xE9t\xE9", "Seq=", "->", "a", "%%"};
    std::string text;
    for (int k = Pick(1, 3); k > 0; --k) text += OneOf(kParts);
    return text;
  }

  std::uint32_t Value32() {
    static const std::vector<std::uint32_t> kEdges = {
        0,      1,      9,      10,         0x7F,       0x80,      0xFF,
        0x100,  0x7FFF, 0x8000, 0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000u,
        0xFFFFFFFFu, 1000, 999999};
    return Pick(0, 1) == 0 ? OneOf(kEdges) : static_cast<std::uint32_t>(random_());
  }
  std::uint64_t Value64() {
    const std::uint64_t high = Pick(0, 2) == 0 ? 0 : Value32();
    return (high << 32) | (Pick(0, 3) == 0 ? 0xFFFFFFFFu : Value32());
  }
  const char* Text() {
    static const std::vector<const char*> kTexts = {
        "", "a", "session", "with\r\nbreak", "\xE9t\xE9", "a much longer text than the widths",
        nullptr};
    return OneOf(kTexts);
  }

  void Conversion(Case& c) {
    std::string directive = "%";
    // Flags: mostly the handled ones.
    static const std::vector<std::string> kFlags = {"", "", "", "0", "-", "-0", "0-", " ", "+",
                                                    "#"};
    directive += OneOf(kFlags);
    bool starWidth = false;
    switch (Pick(0, 6)) {
      case 0: case 1: break;
      case 2: directive += std::to_string(Pick(1, 9)); break;
      case 3: directive += std::to_string(Pick(10, 40)); break;
      case 4: directive += "2"; break;
      case 5: directive += "4"; break;
      default: directive += "*"; starWidth = true; break;
    }
    bool starPrecision = false;
    switch (Pick(0, 7)) {
      case 0: directive += "."; break;
      case 1: directive += "." + std::to_string(Pick(0, 12)); break;
      case 2: directive += ".*"; starPrecision = true; break;
      default: break;
    }
    static const std::vector<std::string> kSizes = {"",    "",    "",   "h",   "hh", "l",
                                                    "ll",  "L",   "q",  "j",   "z",  "t",
                                                    "I",   "I32", "I64", "I16", "I8", "I7",
                                                    "w",   "I0",  "I65"};
    std::string size = OneOf(kSizes);
    static const std::vector<char> kConversions = {'u', 'd', 'i', 'X', 'x', 'p', 'P', 's',
                                                   'D', 'U', 'o', 'b', 'c', 'C', 'n', 'y',
                                                   '%'};
    const char conversion = OneOf(kConversions);
    // Text conversions take only sizes whose text kind the argument can match.
    if (conversion == 's' && size != "" && size != "j" && size != "z" && size != "t" &&
        size != "I" && size != "I0" && size != "I65" && size != "h") {
      size = "";
    }
    if (conversion == 'C' && size == "w") size = "";
    // Arguments the conversion takes, in order; drop it when there is no room left.
    std::vector<Argument> taken;
    if (starWidth) taken.push_back(Small());
    if (starPrecision) taken.push_back(Small());
    Argument value;
    bool takesValue = true;
    switch (conversion) {
      case 'p':
      case 'P':
        value.kind = Kind::kPointer;
        value.pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(Value64()));
        break;
      case 's':
        value.kind = Kind::kText;
        value.text = Text();
        break;
      case 'n':
      case 'y':
      case '%':
        takesValue = false;
        break;
      default: {
        // Characters are always read as 32 bits.
        const bool wide = conversion != 'c' && conversion != 'C' &&
                          (size == "ll" || size == "L" || size == "q" || size == "j" ||
                           size == "I64");
        if (wide) {
          value.kind = Kind::kU64;
          value.u64 = Value64();
        } else {
          value.u32 = Value32();
        }
        break;
      }
    }
    if (takesValue) taken.push_back(value);
    if (c.arguments.size() + taken.size() > kMaxArguments) return;
    c.format += directive + size + conversion;
    c.arguments.insert(c.arguments.end(), taken.begin(), taken.end());
  }

  Argument Small() {
    Argument a;
    a.u32 = static_cast<std::uint32_t>(Pick(-12, 30));
    return a;
  }

  std::mt19937 random_;
};

// Calls `call(format, arguments...)` with the case's arguments as real variadic arguments.
template <typename Call, typename... Done>
auto Apply(const Case& c, Call&& call, Done... done) {
  if constexpr (sizeof...(Done) < kMaxArguments) {
    if (sizeof...(Done) < c.arguments.size()) {
      const Argument& a = c.arguments[sizeof...(Done)];
      switch (a.kind) {
        case Kind::kU32: return Apply(c, call, done..., a.u32);
        case Kind::kU64: return Apply(c, call, done..., a.u64);
        case Kind::kPointer: return Apply(c, call, done..., a.pointer);
        case Kind::kText: return Apply(c, call, done..., a.text);
      }
    }
  }
  return call(c.format.c_str(), done...);
}

// What the general formatter gives, through the code-page buffer printf.
inline std::string General(const char* format, ...) {
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  CpStrVPrintfBounded(buffer, buffer + sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

}  // namespace pgr::test::format_cases
