#pragma once
// The test Host's scene library: drawing primitives over a Framebuffer (fills, gradients,
// 1-pixel checkerboards, noise, text in a built-in bitmap font, windows, a pointer, a
// synthetic photograph) and short scene scripts that draw a screen frame by frame. All of
// it is deterministic: the same seed and frame number give the same pixels on any machine.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/framebuffer.h"

namespace pgr_testhost::screen {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

void FillRect(Framebuffer& fb, Rect r, std::uint32_t rgb);
// From `from` at the left (or top) to `to` at the right (or bottom).
void GradientRect(Framebuffer& fb, Rect r, std::uint32_t from, std::uint32_t to, bool vertical);
void Checkerboard(Framebuffer& fb, Rect r, std::uint32_t a, std::uint32_t b);
void NoiseRect(Framebuffer& fb, Rect r, std::uint64_t seed);

// The built-in font: 8 by 16 cells, strokes on a segment grid, one pattern per byte value.
inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
// The cell's ink as 16 rows of 8 bits, the leftmost pixel in bit 7.
std::array<std::uint8_t, kGlyphHeight> GlyphRows(unsigned char c);
// Draws text from (x, y) (the top left of the first cell), cut to `clip`; paper is drawn
// unless it is kTransparent. Returns the x after the last cell.
inline constexpr std::uint32_t kTransparent = 0xFF000000u;
int DrawText(Framebuffer& fb, int x, int y, std::string_view text, std::uint32_t ink,
             std::uint32_t paper, Rect clip);

// A window: frame, title bar with a gradient and its title, body filled with `body`.
void DrawWindow(Framebuffer& fb, Rect r, std::string_view title, std::uint32_t body);
// The arrow pointer, its tip at (x, y).
void DrawPointer(Framebuffer& fb, int x, int y);

// A picture of w by h 0x00RRGGBB words: 1/f noise under gradients and soft shapes.
struct Picture {
  int w = 0;
  int h = 0;
  std::vector<std::uint32_t> rgb;
};
Picture SyntheticPhoto(int w, int h, std::uint64_t seed);
// Copies the picture's part from (sx, sy) into `to` of the framebuffer.
void Blit(Framebuffer& fb, Rect to, const Picture& picture, int sx, int sy);

// A scene script. Frame 0 draws the opening screen; frame n draws over what frame n - 1
// left, so frames must be drawn in order on one framebuffer.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual std::string name() const = 0;
  virtual int frames() const = 0;
  virtual void Draw(Framebuffer& fb, int frame) = 0;
};

// "desktop" (one frame with every primitive), "typing" (200 frames, a glyph each),
// "scrolling" (150 frames, a 1200 by 900 view moving 16 pixels), "window" (120 frames, a
// 640 by 480 window dragged 8 pixels over a photograph), "photo" (a 1600 by 900 picture
// opened, then 60 frames of panning). Sizes shrink to fit smaller screens. "blink" (40
// frames: a dialog that comes and goes over a photograph, a blinking caret: blocks return
// to what was shown before, for the block cache) is made too but is no replay scene. `frames` of 0
// keeps the script's own count. Throws std::invalid_argument for other names.
std::unique_ptr<Scene> MakeScene(std::string_view name, std::uint64_t seed, int frames = 0);
std::vector<std::string> SceneNames();

}  // namespace pgr_testhost::screen
