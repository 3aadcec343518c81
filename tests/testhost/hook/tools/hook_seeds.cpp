// Writes the scene compiler's buffers as seed files for the drawing-command fuzz target:
// every buffer of the hook scenes at a small screen, one a file, plus the knob buffers.
//
//   pgr_hook_seeds <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hook/hook_compiler.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace pgr_testhost::hook;
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  int written = 0;
  HookOptions o;
  o.width = 1024;
  o.height = 768;
  for (const char* name : {"desktop", "palette", "typing", "window", "mixes"}) {
    HookOptions so = o;
    if (std::string(name) != "desktop") so.width = 640, so.height = 480;
    const HookScene s = MakeHookScene(name, so, 6);
    // Buffers after the first go behind the scene's initialisation record (its first 31
    // bytes), so that each seed reaches the opcodes it carries.
    int i = 0;
    const Bytes& first = s.frames.front().front();
    const Bytes init(first.begin(), first.begin() + 31);
    for (const auto& frame : s.frames) {
      for (const Bytes& b : frame) {
        if (i >= 80) break;
        Bytes seed = i == 0 ? Bytes() : init;
        seed.insert(seed.end(), b.begin(), b.end());
        std::ofstream(folder / (std::string(name) + "-" + std::to_string(i++) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        ++written;
      }
    }
  }
  std::printf("%d seed files in %s\n", written, folder.c_str());
  return 0;
}
