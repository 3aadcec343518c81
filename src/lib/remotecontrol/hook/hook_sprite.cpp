// The Host's software pointer as a sprite with save-under bitmaps, and gradient fills.

#include <algorithm>

#include "lib/remotecontrol/hook/hook_draw.h"

namespace {

using qddh::Changed;

int Lo(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
int Hi(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }

void DropSaves(QddhDrawState& st) {
  QddhSprite& s = *st.sprites;
  st.sprite.RestoreBitmap();
  st.work.RestoreBitmap();
  for (HBITMAP* b : {&s.save1, &s.save2}) {
    if (*b) DeleteObject(*b);
    *b = nullptr;
  }
  s.s2w = s.s2h = 0;
}

void MakeSaves(QddhDrawState& st) {
  QddhSprite& s = *st.sprites;
  DropSaves(st);
  // A pointer larger than the Host screen is no pointer: no save bitmaps.
  if (s.w <= 0 || s.h <= 0 || s.w > st.host.hostWidth || s.h > st.host.hostHeight) return;
  HDC like = st.host.windowDC ? st.host.windowDC : st.screenDC;
  const bool mono = st.host.hostColors == 2;
  s.s2w = 2 * s.w - 1;
  s.s2h = 2 * s.h;
  s.save1 = mono ? CreateBitmap(s.w, s.h + 1, 1, 1, nullptr) : CreateCompatibleBitmap(like, s.w, s.h + 1);
  s.save2 = mono ? CreateBitmap(s.s2w, s.s2h, 1, 1, nullptr) : CreateCompatibleBitmap(like, s.s2w, s.s2h);
}

// The clip field after a sub-operation's own fields.
bool ReadClip(QddhDrawState& st, QddhReader& in, std::uint16_t flags) {
  QddhSprite& s = *st.sprites;
  const RECT screen = qddh::ScreenRect(st);
  const std::array<std::uint32_t, 2> whole = {0, static_cast<std::uint32_t>(screen.right & 0xFFFF) |
                                                     static_cast<std::uint32_t>(screen.bottom & 0xFFFF) << 16};
  switch ((flags >> 8) & 3) {
    case 0: s.clip = whole; break;
    case 1: s.clip = s.lastClip; break;
    case 2: s.clip = s.prevClip; break;
    default: {
      std::array<std::uint32_t, 2> c{};
      if (!in.U32(c[0]) || !in.U32(c[1])) return false;
      s.prevClip = s.lastClip;
      s.lastClip = c;
      s.clip = c;
      break;
    }
  }
  s.clipApplied = st.drawing;
  if (st.drawing)
    st.screen.SetClip(RECT{Lo(s.clip[0]), Hi(s.clip[0]), Lo(s.clip[1]), Hi(s.clip[1])});
  return true;
}

void CopyToScreen(QddhDrawState& st, HBITMAP bitmap, int x, int y, int w, int h) {
  if (!st.drawing || !bitmap || !st.work.SelectBitmap(bitmap)) return;
  st.screen.SetBackMode(OPAQUE);
  BitBlt(st.screenDC, x, y, w, h, st.workDC, 0, 0, SRCCOPY);
  // The save bitmaps go into the sprite context too: a bitmap sits in one context at a time.
  st.work.RestoreBitmap();
  Changed(st, RECT{x, y, x + w, y + h});
}

struct Union {
  int oldX, oldY, newX, newY, x, y;
};
Union MakeUnion(const QddhSprite& s) {
  Union u{};
  if (s.ddx < 0) u.newX = 0, u.oldX = -s.ddx;
  else u.newX = s.ddx, u.oldX = 0;
  if (s.ddy < 0) u.newY = 0, u.oldY = -s.ddy;
  else u.newY = s.ddy, u.oldY = 0;
  u.x = s.x - u.oldX;
  u.y = s.y - u.oldY;
  return u;
}

bool ReadDelta(QddhSprite& s, QddhReader& in, std::uint16_t flags) {
  if (flags & 0x2000) {
    if (!in.U32(s.delta)) return false;
  }
  s.ddx = Lo(s.delta);
  s.ddy = Hi(s.delta);
  return true;
}

bool Gradient(QddhDrawState& st, QddhReader& in, std::uint16_t flags) {
  QddhSprite& s = *st.sprites;
  switch ((flags >> 8) & 3) {
    case 0: s.rect = qddh::ScreenRect(st); break;
    case 1: break;
    default: {
      std::int16_t l = 0, t = 0, r = 0, b = 0;
      if (!in.I16(l) || !in.I16(t) || !in.I16(r) || !in.I16(b)) return false;
      s.rect = RECT{l, t, r, b};
      break;
    }
  }
  if ((flags & 0x400) && !in.U32(s.param1)) return false;
  if ((flags & 0x800) && !in.U32(s.param2)) return false;
  if (flags & 0x1000) {
    std::uint8_t v = 0;
    if (!in.U8(v)) return false;
    if (v < 2 || v > 16) return false;
    s.vertices.assign(v, {});
    for (int i = 0; i < v; ++i) {
      auto& vx = s.vertices[static_cast<std::size_t>(i)];
      std::uint16_t r = 0, g = 0, b = 0;
      if (i > 0 && !in.U32(vx[0])) return false;
      if (!in.U16(r) || !in.U16(g) || !in.U16(b)) return false;
      vx[1] = r, vx[2] = g, vx[3] = b;
    }
  }
  if (flags & 0x2000) {
    std::uint8_t m = 0;
    if (!in.U8(m)) return false;
    if (m < 2 || m > 32) return false;
    const std::uint8_t* p = nullptr;
    if (!in.Bytes(m, p)) return false;
    s.mesh.assign(p, p + m);
  }
  if (!st.drawing || s.vertices.empty() || s.mesh.empty()) return true;
  const int mode = flags & 0xC000;
  const int ox = Lo(s.param2), oy = Hi(s.param2);
  std::vector<TRIVERTEX> vertices;
  for (const auto& v : s.vertices)
    vertices.push_back(TRIVERTEX{Lo(v[0]) + ox, Hi(v[0]) + oy, static_cast<COLOR16>(v[1]),
                                 static_cast<COLOR16>(v[2]), static_cast<COLOR16>(v[3]), 0});
  RECT box{};
  bool any = false;
  bool allValid = true;
  for (std::uint8_t i : s.mesh) {
    if (i >= vertices.size()) {
      allValid = false;
      continue;
    }
    const LONG x = std::max<LONG>(vertices[i].x, 0), y = std::max<LONG>(vertices[i].y, 0);
    if (!any) box = RECT{x, y, x, y};
    box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
               std::max(box.bottom, y)};
    any = true;
  }
  RECT changed{};
  if (any) IntersectRect(&changed, &box, &s.rect);
  st.screen.SetClip(s.rect);
  MoveToEx(st.screenDC, Lo(s.param1), Hi(s.param1), nullptr);
  if (allValid) {
    const std::size_t m = s.mesh.size();
    if (mode == 0x8000) {
      std::vector<GRADIENT_TRIANGLE> tris;
      for (std::size_t i = 0; i + 2 < m && tris.size() < 10; i += 3)
        tris.push_back(GRADIENT_TRIANGLE{s.mesh[i], s.mesh[i + 1], s.mesh[i + 2]});
      if (!tris.empty())
        GradientFill(st.screenDC, vertices.data(), static_cast<ULONG>(vertices.size()), tris.data(),
                     static_cast<ULONG>(tris.size()), GRADIENT_FILL_TRIANGLE);
    } else {
      std::vector<GRADIENT_RECT> rects;
      for (std::size_t i = 0; i + 1 < m && rects.size() < 16; i += 2)
        rects.push_back(GRADIENT_RECT{s.mesh[i], s.mesh[i + 1]});
      GradientFill(st.screenDC, vertices.data(), static_cast<ULONG>(vertices.size()), rects.data(),
                   static_cast<ULONG>(rects.size()),
                   mode == 0x4000 ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
    }
  }
  st.screen.RemoveClip();
  Changed(st, changed);
  return true;
}

bool OpExtended(QddhDrawState& st, QddhReader& in) {
  QddhSprite& s = *st.sprites;
  std::uint16_t flags = 0;
  if (!in.U16(flags)) return false;
  const int sub = flags & 15;
  switch (sub) {
    case 0: {
      if (flags & 0x1000) {
        std::uint32_t size = 0;
        if (!in.U32(size)) return false;
        s.size = size;
        s.w = Lo(size), s.h = Hi(size);
        MakeSaves(st);
      }
      if (flags & 0x2000) {
        if (!in.U32(s.pos)) return false;
        s.x = Lo(s.pos), s.y = Hi(s.pos);
      }
      if (!ReadClip(st, in, flags)) return false;
      if (s.clipApplied && s.save1 && st.sprite.SelectBitmap(s.save1))
        BitBlt(st.spriteDC, 0, 0, s.w, s.h, st.screenDC, s.x, s.y, SRCCOPY);
      break;
    }
    case 1:
      if (!ReadClip(st, in, flags)) return false;
      CopyToScreen(st, s.save1, s.x, s.y, s.w, s.h);
      break;
    case 2: {
      if (!ReadDelta(s, in, flags) || !ReadClip(st, in, flags)) return false;
      const Union u = MakeUnion(s);
      if (s.clipApplied && s.save2 && st.sprite.SelectBitmap(s.save2))
        BitBlt(st.spriteDC, 0, 0, s.s2w, s.s2h, st.screenDC, u.x, u.y, SRCCOPY);
      break;
    }
    case 3: {
      if (!ReadDelta(s, in, flags) || !ReadClip(st, in, flags)) return false;
      const Union u = MakeUnion(s);
      if (st.drawing && s.save1 && s.save2 && st.sprite.SelectBitmap(s.save2) &&
          st.work.SelectBitmap(s.save1)) {
        // The old background back, the new background saved, then the shape on top.
        BitBlt(st.spriteDC, u.oldX, u.oldY, s.w, s.h, st.workDC, 0, 0, SRCCOPY);
        BitBlt(st.workDC, 0, 0, s.w, s.h, st.spriteDC, u.newX, u.newY, SRCCOPY);
        qddh::CopyCacheEntry(st, 125, st.spriteDC, u.newX, u.newY, s.w, s.h, 0x88);
        qddh::CopyCacheEntry(st, 126, st.spriteDC, u.newX, u.newY, s.w, s.h, 0xEE);
        st.sprite.RestoreBitmap();
        st.work.RestoreBitmap();
        CopyToScreen(st, s.save2, u.x, u.y, s.s2w, s.s2h);
      }
      s.x += s.ddx;
      s.y += s.ddy;
      s.pos = static_cast<std::uint32_t>(s.x & 0xFFFF) | static_cast<std::uint32_t>(s.y & 0xFFFF) << 16;
      break;
    }
    case 4: {
      if (!ReadClip(st, in, flags)) return false;
      const Union u = MakeUnion(s);
      st.sprite.RestoreBitmap();
      CopyToScreen(st, s.save2, u.x, u.y, s.s2w, s.s2h);
      break;
    }
    case 7: return Gradient(st, in, flags);
    default: return false;
  }
  st.sprite.RestoreBitmap();
  st.work.RestoreBitmap();
  if (st.drawing) st.screen.RemoveClip();
  return true;
}

}  // namespace

void QddhRegisterSpriteOpcodes(QddhDrawOps& table) { table[20] = OpExtended; }
