// A stand-in for libFuzzer's main, so every fuzz target also runs as a short, repeatable
// test in builds without libFuzzer (gcc). It feeds the target a fixed seed corpus, then a
// bounded number of pseudo-random and mutated inputs from a fixed seed; a failing target
// aborts, which fails the test.
//
//   fuzz_<name> [-runs=N] [-seed=S] [file or folder ...]
//
// Files or folders given replay those inputs only (a crash input saved by libFuzzer, say).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

class Random {
 public:
  explicit Random(std::uint64_t seed) : x_(seed ? seed : 1) {}
  std::uint64_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  std::size_t Below(std::size_t n) { return n ? static_cast<std::size_t>(Next() % n) : 0; }

 private:
  std::uint64_t x_;
};

void Run(const Bytes& input) {
  // An exact-size copy: a read past the input is a read past an allocation.
  std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : copy, input.size());
  std::free(copy);
}

Bytes Fresh(Random& random) {
  // Mostly short inputs, now and then one of block size.
  const std::size_t length =
      random.Below(32) == 0 ? random.Below(66000) : random.Below(random.Below(4) ? 64 : 1200);
  Bytes data(length);
  const int style = static_cast<int>(random.Below(4));
  std::uint8_t run = static_cast<std::uint8_t>(random.Next());
  for (std::size_t i = 0; i < length; ++i) {
    switch (style) {
      case 0: data[i] = static_cast<std::uint8_t>(random.Next()); break;
      case 1: data[i] = random.Below(8) ? 0 : static_cast<std::uint8_t>(random.Next()); break;
      case 2:
        if (random.Below(16) == 0) run = static_cast<std::uint8_t>(random.Next());
        data[i] = run;
        break;
      default: data[i] = static_cast<std::uint8_t>("0123456789abcdef"[random.Below(16)]); break;
    }
  }
  return data;
}

void Mutate(Bytes& data, Random& random) {
  static const std::uint8_t kInteresting[] = {0, 1, 2, 3, 4, 0x7F, 0x80, 0xFE, 0xFF, 0x44, 0x47};
  const std::size_t count = 1 + random.Below(4);
  for (std::size_t n = 0; n < count; ++n) {
    switch (random.Below(7)) {
      case 0:
        if (!data.empty()) data[random.Below(data.size())] ^= static_cast<std::uint8_t>(1u << random.Below(8));
        break;
      case 1:
        if (!data.empty()) data[random.Below(data.size())] = kInteresting[random.Below(sizeof kInteresting)];
        break;
      case 2: {
        // One draw a statement: argument order would make runs differ between compilers.
        const std::size_t at = random.Below(data.size() + 1);
        const std::size_t copies = 1 + random.Below(8);
        const auto value = static_cast<std::uint8_t>(random.Next());
        data.insert(data.begin() + static_cast<long>(at), copies, value);
        break;
      }
      case 3:
        if (!data.empty()) {
          const std::size_t at = random.Below(data.size());
          const std::size_t len = 1 + random.Below(std::min<std::size_t>(16, data.size() - at));
          data.erase(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
        }
        break;
      case 4:
        if (!data.empty()) data.resize(random.Below(data.size()));
        break;
      case 5:
        if (data.size() > 4) {
          const std::size_t from = random.Below(data.size() - 4);
          const Bytes piece(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + 4));
          data.insert(data.begin() + static_cast<long>(random.Below(data.size())), piece.begin(), piece.end());
        }
        break;
      default:
        if (!data.empty()) data[random.Below(data.size())] = static_cast<std::uint8_t>(random.Next());
        break;
    }
  }
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds = {{}, {0}, {0xFF}, Bytes(64, 0), Bytes(64, 0xFF), Bytes(3000, 0x41)};
  for (int b = 0; b < 256; b += 5) seeds.push_back({static_cast<std::uint8_t>(b), 0x10, 0x00, 1, 2, 3});
  Bytes ascending(512);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i);
  seeds.push_back(ascending);
  const std::string text = "the block packer packs blocks; the block packer unpacks blocks. ";
  Bytes repeated;
  for (int i = 0; i < 40; ++i) repeated.insert(repeated.end(), text.begin(), text.end());
  seeds.push_back(repeated);
  return seeds;
}

bool ReadFile(const std::filesystem::path& path, Bytes* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  *out = Bytes(std::istreambuf_iterator<char>(file), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long runs = 20000;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  std::vector<std::filesystem::path> replay;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("-runs=", 0) == 0) {
      runs = std::strtol(argument.c_str() + 6, nullptr, 10);
    } else if (argument.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(argument.c_str() + 6, nullptr, 0);
    } else if (!argument.empty() && argument[0] == '-') {
      // libFuzzer options mean nothing here.
    } else {
      replay.emplace_back(argument);
    }
  }

  if (!replay.empty()) {
    std::size_t count = 0;
    for (const auto& path : replay) {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) files.push_back(entry.path());
      } else {
        files.push_back(path);
      }
      for (const auto& file : files) {
        Bytes data;
        if (!ReadFile(file, &data)) {
          std::fprintf(stderr, "cannot read %s\n", file.c_str());
          return 2;
        }
        Run(data);
        ++count;
      }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
  }

  Random random(seed);
  std::vector<Bytes> pool = Seeds();
  for (const Bytes& s : pool) Run(s);
  const std::size_t seedCount = pool.size();
  std::size_t bytes = 0;
  for (long i = 0; i < runs; ++i) {
    Bytes input;
    if (random.Below(4) == 0) {
      input = Fresh(random);
    } else {
      input = pool[random.Below(pool.size())];
      Mutate(input, random);
    }
    Run(input);
    bytes += input.size();
    // Keep a rolling pool of mutated inputs next to the seeds so mutations build up.
    if (input.size() < 70000) {
      if (pool.size() < seedCount + 256) {
        pool.push_back(std::move(input));
      } else {
        pool[seedCount + random.Below(256)] = std::move(input);
      }
    }
  }
  std::printf("%zu seeds and %ld generated inputs (%zu bytes) passed\n", seedCount, runs, bytes);
  return 0;
}
