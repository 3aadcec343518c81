// Image lists keep each picture as premultiplied ARGB, transparency already applied, so
// the views and ImageList_Draw share one representation and a mask bitmap is read only
// once, when the picture is added.

#include "platform/ui/imagelist.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QPainter>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"

namespace {

// One list's state. Every picture has the size cx x cy, which drawing and merging rely on, so a
// change of size has to empty the list.
struct ImageList {
  int cx = 16;
  int cy = 16;
  UINT flags = 0;
  int grow = 4;
  COLORREF background = CLR_NONE;
  std::vector<QImage> images;  // ARGB32 premultiplied, cx x cy
  // Maps an overlay number to a picture index, -1 for unset. Entry 0 stays unused because overlay
  // number 0 in a draw style means no overlay.
  int overlays[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // 1..15 used
};

// A place in the handle table. When its list is destroyed the slot stays and keeps its generation,
// so that an old handle can be told from a new one after reuse.
struct Slot {
  std::unique_ptr<ImageList> list;
  std::uint32_t generation = 1;
};

// Index in the low 20 bits, generation in the 11 above: the value fits 31 bits and is
// never 0, so it survives a 32-bit field as the other handles do.
constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0x7FF;

// Growing the table moves the slots but not the lists they own, so a pointer from Get stays valid
// until that list is destroyed.
std::vector<Slot>& Slots() {
  static std::vector<Slot> table;
  return table;
}

// Turns a handle back into its list, or returns nullptr with the error set. For example 0x00200001
// is index 1, table entry 0, with generation 2, the first handle given out.
ImageList* Get(HIMAGELIST handle) {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  const std::uint32_t index = (value & kIndexMask);
  auto& table = Slots();
  // The full-width value is compared as well, because `value` holds just the low 32 bits and would
  // hide stray bits above them on a 64-bit system.
  if (handle == nullptr || index == 0 || index > table.size() ||
      reinterpret_cast<std::uintptr_t>(handle) > 0x7FFFFFFFu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Slot& slot = table[index - 1];
  // Fails for a destroyed list, and for a slot that has since been given to another list, whose
  // generation differs.
  if (!slot.list || (slot.generation & kGenerationMask) != (value >> kIndexBits)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return slot.list.get();
}

// The list, when `index` names one of its pictures; else nullptr with the error set.
ImageList* GetWithImage(HIMAGELIST handle, int index) {
  ImageList* l = Get(handle);
  if (l == nullptr) return nullptr;
  if (index < 0 || index >= static_cast<int>(l->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return l;
}

// The bitmap's picture with every pixel opaque, as the cells are cut from it; a null image
// (with the error set) when `bitmap` is no bitmap.
QImage OpaqueSource(HBITMAP bitmap) {
  const QImage* picture = pgr::gdi::ImageOf(bitmap);
  if (picture == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  return picture->convertToFormat(QImage::Format_RGB32);
}

// Takes ownership and returns a handle, reusing the lowest free slot before growing the table.
// When the table is full it returns nullptr and the list is freed.
HIMAGELIST Store(std::unique_ptr<ImageList> list) {
  auto& table = Slots();
  std::size_t index = 0;
  while (index < table.size() && table[index].list) ++index;
  if (index == table.size()) {
    // The index is stored plus one, so kIndexMask is the largest that fits in its 20 bits.
    if (table.size() >= kIndexMask) return nullptr;
    table.emplace_back();
  }
  Slot& slot = table[index];
  // A new slot goes from 1 to 2, and 2047 wraps to 1. A handle kept through 2047 reuses of its
  // slot would match again.
  slot.generation = (slot.generation % kGenerationMask) + 1;  // 1..2047, never 0
  slot.list = std::move(list);
  const std::uint32_t value = static_cast<std::uint32_t>(index + 1) | (slot.generation << kIndexBits);
  return reinterpret_cast<HIMAGELIST>(static_cast<std::uintptr_t>(value));
}

QImage EmptyCell(const ImageList& l) {
  QImage cell(l.cx, l.cy, QImage::Format_ARGB32_Premultiplied);
  // Cleared because QImage leaves new pixels uninitialised, and Cells skips the ones that are to
  // stay transparent.
  cell.fill(Qt::transparent);
  return cell;
}

// Cuts `image` into cells; `transparent(x, y)` says which pixels of the whole bitmap the
// mask removes (only consulted for lists with ILC_MASK).
template <class Transparent>
std::vector<QImage> Cells(const ImageList& l, const QImage& image, Transparent transparent) {
  std::vector<QImage> cells;
  // Whole cells only: a bitmap 40 wide with cells of 16 gives 2, and the last 8 columns are
  // dropped. One narrower than a cell gives none.
  const int count = l.cx > 0 ? image.width() / l.cx : 0;
  for (int n = 0; n < count; ++n) {
    QImage cell = EmptyCell(l);
    // A bitmap lower than the cell leaves the remaining rows transparent; rows below the cell's
    // height are ignored.
    for (int y = 0; y < l.cy && y < image.height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(cell.scanLine(y));
      for (int x = 0; x < l.cx; ++x) {
        // Column in the whole strip: with cells of 16, x = 3 in cell 1 is column 19.
        const int sx = n * l.cx + x;
        if ((l.flags & ILC_MASK) && transparent(sx, y)) continue;
        // At full alpha the premultiplied and plain values are equal, so the colour can be written
        // as it is.
        out[x] = image.pixel(sx, y) | 0xFF000000u;
      }
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

// Returns the index of the first picture added: two cells appended to a list of three return 3. No
// cells is a failure, -1.
int Append(ImageList& l, std::vector<QImage> cells) {
  if (cells.empty()) return -1;
  const int first = static_cast<int>(l.images.size());
  for (QImage& c : cells) l.images.push_back(std::move(c));
  return first;
}

QImage MaskPicture(const QImage& cell) {
  QImage mask(cell.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < cell.height(); ++y) {
    for (int x = 0; x < cell.width(); ++x) {
      // White marks fully transparent pixels; a pixel with any coverage, even partial, is black.
      mask.setPixel(x, y, qAlpha(cell.pixel(x, y)) == 0 ? 0xFFFFFFFFu : 0xFF000000u);
    }
  }
  return mask;
}

// The picture with `percent` of `blend` mixed into every pixel it covers, the coverage kept.
QImage Blended(const QImage& cell, QColor blend, int percent) {
  QImage out = cell.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int keep = 100 - percent;
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const int a = qAlpha(row[x]);
      if (a == 0) continue;
      // Channels are premultiplied, so the blend colour is first scaled by the pixel's alpha. With
      // c = 100, b = 255, a = 128 and 50 percent, b becomes 128 and the result is (5000 + 6400) /
      // 100 = 114. Neither part exceeds a, so the result stays a valid premultiplied value.
      auto mix = [&](int c, int b) { return (c * keep + b * a / 255 * percent) / 100; };
      row[x] = qRgba(mix(qRed(row[x]), blend.red()), mix(qGreen(row[x]), blend.green()),
                     mix(qBlue(row[x]), blend.blue()), a);
    }
  }
  return out;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || initial < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_unique<ImageList>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  list->grow = grow > 0 ? grow : 1;
  // Reserves memory and nothing more; the new list has a picture count of 0.
  list->images.reserve(static_cast<std::size_t>(initial));
  return Store(std::move(list));
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
  if (Get(handle) == nullptr) return FALSE;
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  // Get has checked the index, so it needs no second check. The generation changes later, when
  // Store reuses the slot; until then the empty pointer makes the old handle fail.
  Slots()[(value & kIndexMask) - 1].list.reset();
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  ImageList* l = Get(handle);
  return l != nullptr ? static_cast<int>(l->images.size()) : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST handle, UINT count) {
  ImageList* l = Get(handle);
  if (l == nullptr) return FALSE;
  // resize is used for cutting only. Growing goes through EmptyCell, since resize would add null
  // images without a size.
  if (count < l->images.size()) l->images.resize(count);
  while (l->images.size() < count) l->images.push_back(EmptyCell(*l));
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  ImageList* l = Get(handle);
  if (l == nullptr || cx == nullptr || cy == nullptr) return FALSE;
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST handle, int cx, int cy) {
  ImageList* l = Get(handle);
  if (l == nullptr || cx <= 0 || cy <= 0) return FALSE;
  l->cx = cx;
  l->cy = cy;
  // The old pictures no longer have the cell's size, so they cannot stay.
  l->images.clear();
  return TRUE;
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  ImageList* l = Get(handle);
  if (l == nullptr) return -1;
  const QImage source = OpaqueSource(image);
  if (source.isNull()) return -1;
  QImage maskImage;
  // A mask is ignored in a list without ILC_MASK. maskImage then stays null and every pixel is
  // kept.
  if (mask != nullptr && (l->flags & ILC_MASK)) {
    const QImage* m = pgr::gdi::ImageOf(mask);
    if (m != nullptr) maskImage = m->convertToFormat(QImage::Format_RGB32);
  }
  // The coordinates are those of the whole strip, so the mask must be laid out like the image,
  // cell for cell.
  return Append(*l, Cells(*l, source, [&](int x, int y) {
                  // A white mask pixel is transparent; no mask keeps every pixel.
                  if (maskImage.isNull() || x >= maskImage.width() || y >= maskImage.height()) {
                    return false;
                  }
                  return (maskImage.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu;
                }));
}

int ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF maskColor) {
  ImageList* l = Get(handle);
  if (l == nullptr) return -1;
  const QImage source = OpaqueSource(image);
  if (source.isNull()) return -1;
  // COLORREF keeps red in the low byte and QRgb keeps it above green and blue, hence the
  // conversion. Alpha is masked off on both sides, and only an exact colour match becomes
  // transparent.
  const QRgb key = pgr::gdi::QColorOf(maskColor).rgb() & 0xFFFFFFu;
  return Append(*l, Cells(*l, source, [&](int x, int y) {
                  return (source.pixel(x, y) & 0xFFFFFFu) == key;
                }));
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  ImageList* l = Get(handle);
  if (l == nullptr) return -1;
  // -1 is allowed here because it means append.
  if (index < -1 || index >= static_cast<int>(l->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const QImage picture = pgr::gdi::IconImage(icon);
  if (picture.isNull()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  QImage cell = EmptyCell(*l);
  {
    // The inner block ends the painter before the cell is copied or moved, as an image must not be
    // reassigned while it is painted on. The icon is stretched to the cell without keeping its
    // proportions.
    QPainter p(&cell);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, l->cx, l->cy), picture);
  }
  if (!(l->flags & ILC_MASK)) {
    // Without a mask every pixel is drawn; what the icon left clear shows black.
    QImage opaque(cell.size(), QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::black);
    QPainter p(&opaque);
    p.drawImage(0, 0, cell);
    // Painting has to end before `opaque` is shared with `cell`.
    p.end();
    cell = opaque;
  }
  if (index == -1) {
    l->images.push_back(std::move(cell));
    return static_cast<int>(l->images.size()) - 1;
  }
  l->images[static_cast<std::size_t>(index)] = std::move(cell);
  return index;
}

BOOL ImageList_Replace(HIMAGELIST handle, int index, HBITMAP image, HBITMAP mask) {
  ImageList* l = GetWithImage(handle, index);
  if (l == nullptr) return FALSE;
  // Built in a scratch list of the same cells, so a bad bitmap leaves the picture as it was.
  const auto saved = l->images;
  // Add appends to the list itself and may add several cells from a wide bitmap. On failure it has
  // appended nothing, so returning at once is enough.
  const int first = ImageList_Add(handle, image, mask);
  if (first < 0) return FALSE;
  QImage cell = l->images[static_cast<std::size_t>(first)];
  // Drops all the cells just appended; only the first one survives, as the copy in `cell`. The
  // saved vector is cheap because QImage shares its pixels until written.
  l->images = saved;
  l->images[static_cast<std::size_t>(index)] = std::move(cell);
  return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST handle, int index) {
  ImageList* l = Get(handle);
  if (l == nullptr) return FALSE;
  if (index == -1) {
    l->images.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(l->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Later pictures move down by one index.
  l->images.erase(l->images.begin() + index);
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color) {
  ImageList* l = Get(handle);
  if (l == nullptr) return CLR_NONE;
  const COLORREF old = l->background;
  l->background = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST handle) {
  ImageList* l = Get(handle);
  return l != nullptr ? l->background : CLR_NONE;
}

// Works on a copy of the picture in a fixed order: overlay, then blend, then background and
// picture on the DC. An overlay is therefore tinted along with the picture and counts as covered
// in the mask.
BOOL ImageList_DrawEx(HIMAGELIST handle, int index, HDC dc, int x, int y, int dx, int dy,
                      COLORREF rgbBk, COLORREF rgbFg, UINT style) {
  ImageList* l = GetWithImage(handle, index);
  if (l == nullptr) return FALSE;
  // QImage copies its pixels on the first write, so painting the overlay below leaves the stored
  // picture unchanged.
  QImage cell = l->images[static_cast<std::size_t>(index)];
  const QRect target(x, y, dx > 0 ? dx : l->cx, dy > 0 ? dy : l->cy);
  // True for an explicit background colour only; CLR_DEFAULT, which stands for the list's own
  // colour, is handled when painting.
  const bool fill = !(style & ILD_TRANSPARENT) && !(style & ILD_MASK) && rgbBk != CLR_NONE &&
                    rgbBk != CLR_DEFAULT;
  const COLORREF background = rgbBk == CLR_DEFAULT ? l->background : rgbBk;
  // The overlay number sits in bits 8 to 11 of the style: 0x300 selects overlay 3.
  const UINT overlay = (style & ILD_OVERLAYMASK) >> 8;
  if (overlay != 0) {
    const int o = l->overlays[overlay];
    // Checked again at each draw, because the list may have shrunk since the overlay was set.
    if (o >= 0 && o < static_cast<int>(l->images.size())) {
      QPainter p(&cell);
      p.drawImage(0, 0, l->images[static_cast<std::size_t>(o)]);
    }
  }
  // Blending keeps each pixel's alpha, so it could not change a mask and is skipped for one. If
  // both blend bits are set, 50 wins.
  if (!(style & ILD_MASK) && (style & (ILD_BLEND25 | ILD_BLEND50))) {
    const COLORREF blend = rgbFg == CLR_DEFAULT || rgbFg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : rgbFg;
    cell = Blended(cell, pgr::gdi::QColorOf(blend), (style & ILD_BLEND50) ? 50 : 25);
  }
  return pgr::gdi::PaintOnDC(dc, [&](QPainter& p) {
           if (style & ILD_MASK) {
             p.drawImage(target, MaskPicture(cell));
             return;
           }
           // The colour fills the whole target first, so it shows through where the picture is
           // transparent.
           if (fill || (rgbBk == CLR_DEFAULT && background != CLR_NONE &&
                        !(style & ILD_TRANSPARENT))) {
             p.fillRect(target, pgr::gdi::QColorOf(background));
           }
           p.drawImage(target, cell);
         })
             ? TRUE
             : FALSE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST handle, int image, int overlay) {
  ImageList* l = GetWithImage(handle, image);
  if (l == nullptr) return FALSE;
  // 0 is refused because DrawEx reads it as no overlay, and 15 is the last entry of the array.
  if (overlay < 1 || overlay > 15) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stores the index, not the picture, so replacing that picture later changes the overlay too.
  l->overlays[overlay] = image;
  return TRUE;
}

HIMAGELIST ImageList_Merge(HIMAGELIST list1, int i1, HIMAGELIST list2, int i2, int dx, int dy) {
  ImageList* a = GetWithImage(list1, i1);
  if (a == nullptr) return nullptr;
  ImageList* b = GetWithImage(list2, i2);
  if (b == nullptr) return nullptr;
  // The cell spans both pictures; a negative offset moves the first one right or down.
  const QRect first(0, 0, a->cx, a->cy);
  const QRect second(dx, dy, b->cx, b->cy);
  // For two 16 x 16 pictures with the second at (-4, 2), the union starts at (-4, 0) and measures
  // 20 x 18. Subtracting its corner puts the first picture at (4, 0) and the second at (0, 2).
  const QRect both = first.united(second);
  auto merged = std::make_unique<ImageList>();
  merged->cx = both.width();
  merged->cy = both.height();
  merged->flags = ILC_COLOR32 | ILC_MASK;
  merged->grow = 1;
  QImage cell = EmptyCell(*merged);
  {
    // The second picture is drawn last and so lies on top. The block ends the painter before the
    // cell is moved into the list.
    QPainter p(&cell);
    p.drawImage(first.topLeft() - both.topLeft(), a->images[static_cast<std::size_t>(i1)]);
    p.drawImage(second.topLeft() - both.topLeft(), b->images[static_cast<std::size_t>(i2)]);
  }
  merged->images.push_back(std::move(cell));
  return Store(std::move(merged));
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT style) {
  return ImageList_DrawEx(handle, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT /*flags*/) {
  ImageList* l = GetWithImage(handle, index);
  if (l == nullptr) return nullptr;
  return pgr::gdi::CreateIconFromImage(l->images[static_cast<std::size_t>(index)]);
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST handle) {
  ImageList* l = Get(handle);
  if (l == nullptr) return nullptr;
  // Copies size, flags, background and overlays along with the pictures. The copy has its own
  // handle, and changes to either list do not reach the other.
  return Store(std::make_unique<ImageList>(*l));
}
