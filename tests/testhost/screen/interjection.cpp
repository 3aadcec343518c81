#include "screen/interjection.h"

#include <algorithm>
#include <stdexcept>

namespace pgr_testhost::screen {
namespace {

// The blocks (row * columns + column) whose pixels differ between two framebuffers.
std::vector<int> ChangedBlocks(const Framebuffer& before, const Framebuffer& after, const BlockGeometry& g) {
  std::vector<int> changed;
  for (int row = 0; row < g.rows; ++row) {
    for (int column = 0; column < g.columns; ++column) {
      const int x0 = column * g.blockWidth, y0 = row * g.blockHeight;
      const int x1 = std::min(x0 + g.blockWidth, after.width()), y1 = std::min(y0 + g.blockHeight, after.height());
      bool differs = false;
      for (int y = y0; y < y1 && !differs; ++y)
        for (int x = x0; x < x1 && !differs; ++x) differs = before.Pixel(x, y) != after.Pixel(x, y);
      if (differs) changed.push_back(row * g.columns + column);
    }
  }
  return changed;
}

std::vector<Bytes> Commands(BitmapEncoder& encoder, std::uint8_t code, int mode) {
  if (code == 19) return {encoder.ResetWorkStateB()};
  if (code != 25) throw std::invalid_argument("interjection: code 19 or 25");
  if (mode >= 0) return {GraphicsModeCommand(static_cast<std::uint8_t>(mode))};
  // Back to the bitmap screen (1): the blocks that follow are drawn as before.
  return {GraphicsModeCommand(2), GraphicsModeCommand(1)};
}

}  // namespace

std::vector<std::vector<Bytes>> FramesWithInterjection(BitmapEncoder& encoder, Framebuffer& fb, Scene& scene,
                                                       int* frame, int frames, const Interjection& what) {
  std::vector<std::vector<Bytes>> groups;
  for (int i = 0; i < frames && *frame + 1 < scene.frames(); ++i) {
    const Framebuffer before = fb;
    scene.Draw(fb, ++*frame);
    const std::vector<int> changed = ChangedBlocks(before, fb, encoder.geometry());
    if (!what.inside) {
      groups.push_back(Commands(encoder, what.code, what.mode));
      groups.push_back(encoder.EncodeBlocks(fb, changed, false));
      continue;
    }
    // Half of the frame's blocks, the interjection, the other half: one group, so that the
    // records carry blocks on both sides of it.
    const auto half = changed.begin() + static_cast<std::ptrdiff_t>(changed.size() / 2);
    std::vector<Bytes> group = encoder.EncodeBlocks(fb, std::vector<int>(changed.begin(), half), false);
    for (Bytes& c : Commands(encoder, what.code, what.mode)) group.push_back(std::move(c));
    for (Bytes& c : encoder.EncodeBlocks(fb, std::vector<int>(half, changed.end()), false)) group.push_back(std::move(c));
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace pgr_testhost::screen
