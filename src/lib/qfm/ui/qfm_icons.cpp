// The file manager window's file-type icons: five fixed images, the Guest's own icons per
// extension (its icon theme through the MIME database), and icons a Windows Host sends for
// files that carry their own, kept in a cache of 500 slots shared by the three panes.

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QStyle>

#include <atomic>
#include <cctype>
#include <cstring>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

// The highest 16-bit stamp marks the fixed slots. They are passed over when a slot is looked for
// by key, chosen for reuse or renumbered, so ordinary stamps must stay below it.
constexpr std::uint16_t kFixedStamp = 65535;
// The fixed slots are filled first and take the images 0 to 4, the numbers QfmFixedImage returns.
constexpr int kFixedSlots = 5;
// Counts the calls of QfmShellIcons over the whole process, not per window.
std::atomic<int> g_shellLookups{0};

bool EqualNoCaseText(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Makes an icon of exactly size by size pixels, as the image lists need: a theme may offer another
// size, which is then scaled. Gives null when there is no picture. The caller owns the handle.
HICON IconOf(const QIcon& icon, int size) {
  if (icon.isNull()) return nullptr;
  QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return nullptr;
  if (image.width() != size || image.height() != size) image = image.scaled(size, size);
  return pgr::gdi::CreateIconFromImage(image);
}

// The icon theme is asked first, then the widget style. The slot must be 0 to 4, the range of both
// tables.
QIcon FixedIcon(int slot) {
  static const char* const kThemeNames[kFixedSlots] = {"folder", "go-up", "application-x-executable",
                                                       "text-x-generic", "unknown"};
  static const QStyle::StandardPixmap kStandard[kFixedSlots] = {
      QStyle::SP_DirIcon, QStyle::SP_FileDialogToParent, QStyle::SP_DesktopIcon, QStyle::SP_FileIcon,
      QStyle::SP_FileIcon};
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(kThemeNames[slot]));
  if (icon.isNull() && QApplication::style() != nullptr) icon = QApplication::style()->standardIcon(kStandard[slot]);
  return icon;
}

void SetImageLists(QfmWindow* window) {
  for (int p = 0; p < kQfmPaneCount; ++p) {
    HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(window->largeImages));
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(window->smallImages));
  }
}

// Puts a slot's icons into the shared image lists: in the slot's image when it has one.
int StoreImages(QfmWindow* window, QfmIconSlot& slot) {
  // A reused slot keeps its image number, so the lists do not grow when an old icon makes way for
  // a new one.
  if (slot.image >= 0) {
    ImageList_ReplaceIcon(window->largeImages, slot.image, slot.large);
    ImageList_ReplaceIcon(window->smallImages, slot.image, slot.small);
    return slot.image;
  }
  // Here -1 appends. Both lists are always changed together, so the number from the large list
  // serves for the small one too.
  const int large = ImageList_ReplaceIcon(window->largeImages, -1, slot.large);
  ImageList_ReplaceIcon(window->smallImages, -1, slot.small);
  slot.image = large;
  return large;
}

void SetRowImage(QfmWindow* window, int pane, int index, int image) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[pane]);
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = index;
  // The present image is read first, and an unchanged row gets no set message. Repeated refreshes
  // then do not disturb rows that are already right.
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.iImage == image) return;
  item.iImage = image;
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Keys are compared with case, so "*.txt" and "*.TXT" have slots of their own. The pointer leads
// into the window's slot vector and ends with it.
QfmIconSlot* FindKey(QfmWindow* window, const std::string& key) {
  for (QfmIconSlot& slot : window->iconSlots)
    if (slot.used && slot.stamp != kFixedStamp && slot.key == key) return &slot;
  return nullptr;
}

// The 16-colour table of the Host's 4-bit icon pictures.
const QRgb kHostColours[16] = {
    qRgb(0, 0, 0),     qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),   qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),   qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

// One picture of a Host icon: colour rows from the bottom up, 4 bits a pixel; mask rows
// from the top down, 1 bit a pixel, set where the picture is transparent.
HICON HostPicture(const std::uint8_t* colour, const std::uint8_t* mask, int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  // The size must be a multiple of 8. For 32 pixels a colour row has 16 bytes and a mask row 4, so
  // the picture takes 512 and 128 bytes; its top line is the colour row at byte 496.
  const int colourRow = size / 2, maskRow = size / 8;
  for (int y = 0; y < size; ++y) {
    const std::uint8_t* c = colour + (size - 1 - y) * colourRow;
    const std::uint8_t* m = mask + y * maskRow;
    for (int x = 0; x < size; ++x) {
      // The high half of a byte is the left pixel: 0x9A gives colour 9, then colour 10.
      const int index = (x % 2 == 0) ? (c[x / 2] >> 4) : (c[x / 2] & 0x0F);
      const bool clear = (m[x / 8] & (0x80 >> (x % 8))) != 0;
      image.setPixel(x, y, clear ? qRgba(0, 0, 0, 0) : kHostColours[index]);
    }
  }
  return pgr::gdi::CreateIconFromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

}  // namespace

// Files of these types are not served by one icon per extension, which is why QfmLocalIcons makes
// no shell look-up for them and QfmAskHostIcon asks for them one by one. The extension comes
// without its dot.
bool QfmHasOwnIcon(const std::string& extension) {
  for (const char* own : {"exe", "com", "scr", "ico", "cur", "ani", "lnk"})
    if (EqualNoCaseText(extension, own)) return true;
  return false;
}

// The order of the tests decides: a row that is both the way up and a folder gets the up image.
int QfmFixedImage(const QfmRow& row) {
  if (row.IsUp()) return 1;
  if (row.IsFolder()) return 0;
  if (QfmHasOwnIcon(row.type)) return 2;
  if (EqualNoCaseText(row.type, "doc") || EqualNoCaseText(row.type, "txt")) return 3;
  return 4;
}

// Must run before other icons are added, while the lists are empty, so that the fixed pictures get
// the first numbers. Earlier caches must have been freed, as the assignment forgets their handles.
void QfmMakeIconCaches(QfmWindow* window) {
  window->iconSlots.assign(kQfmIconSlots, QfmIconSlot{});
  window->largeImages = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, kQfmIconSlots, 8);
  window->smallImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, kQfmIconSlots, 8);
  for (int i = 0; i < kFixedSlots; ++i) {
    QfmIconSlot& slot = window->iconSlots[static_cast<std::size_t>(i)];
    const QIcon icon = FixedIcon(i);
    slot.used = true;
    slot.stamp = kFixedStamp;
    slot.large = IconOf(icon, 32);
    slot.small = IconOf(icon, 16);
    StoreImages(window, slot);
  }
  SetImageLists(window);
}

// The slots own their icon handles and the window owns the two lists. Both are cleared here, so a
// second call finds nothing to free.
void QfmFreeIconCaches(QfmWindow* window) {
  for (QfmIconSlot& slot : window->iconSlots) {
    if (slot.large != nullptr) DestroyIcon(slot.large);
    if (slot.small != nullptr) DestroyIcon(slot.small);
  }
  window->iconSlots.clear();
  if (window->largeImages != nullptr) ImageList_Destroy(window->largeImages);
  if (window->smallImages != nullptr) ImageList_Destroy(window->smallImages);
  window->largeImages = window->smallImages = nullptr;
}

// Chooses a slot without changing it: the first unused one, else the one with the lowest stamp,
// which was used longest ago. With stamps 7, 3 and 65535 it is the second. The old icons are still
// in the slot, and QfmAddIcon destroys them.
QfmIconSlot* QfmIconSlotFor(QfmWindow* window) {
  QfmIconSlot* oldest = nullptr;
  for (QfmIconSlot& slot : window->iconSlots) {
    if (!slot.used) return &slot;
    if (slot.stamp != kFixedStamp && (oldest == nullptr || slot.stamp < oldest->stamp)) oldest = &slot;
  }
  return oldest != nullptr ? oldest : &window->iconSlots.back();
}

// Each round takes the lowest stamp above the last one taken and gives it the next number: 10,
// 65534 and 300 become 1, 3 and 2. A new number never exceeds the old stamp, so a slot already
// done is not taken twice. Afterwards lastStamp is the count of slots renumbered.
void QfmRenumberIcons(QfmWindow* window) {
  window->lastStamp = 0;
  std::uint16_t floor = 0;
  bool first = true;
  for (std::size_t n = 0; n < window->iconSlots.size(); ++n) {
    QfmIconSlot* next = nullptr;
    for (QfmIconSlot& slot : window->iconSlots) {
      if (!slot.used || slot.stamp == kFixedStamp) continue;
      if (!first && slot.stamp <= floor) continue;
      if (next == nullptr || slot.stamp < next->stamp) next = &slot;
    }
    if (next == nullptr) return;
    floor = next->stamp;
    first = false;
    next->stamp = ++window->lastStamp;
  }
}

// Makes the slot the newest, and so the last to be reused. Fixed slots keep their mark.
void QfmTouchIcon(QfmWindow* window, QfmIconSlot& slot) {
  if (slot.stamp == kFixedStamp) return;
  slot.stamp = ++window->lastStamp;
  // The stamps start again from 1 in the order they had, before they would wrap.
  if (window->lastStamp >= 65534) QfmRenumberIcons(window);
}

// Takes over both handles: the slot owns them from here on, and the caller must not destroy them.
// The returned number is the image for the row.
int QfmAddIcon(QfmWindow* window, const std::string& key, HICON large, HICON small) {
  QfmIconSlot* slot = QfmIconSlotFor(window);
  HICON oldLarge = slot->large, oldSmall = slot->small;
  slot->used = true;
  slot->key = key;
  slot->large = large;
  slot->small = small;
  // The old stamp is cleared, and QfmTouchIcon gives the new one once the pictures are stored.
  slot->stamp = 0;
  const int image = StoreImages(window, *slot);
  // The replaced icons go only after the image lists have taken the new ones.
  if (oldLarge != nullptr) DestroyIcon(oldLarge);
  if (oldSmall != nullptr) DestroyIcon(oldSmall);
  QfmTouchIcon(window, *slot);
  return image;
}

// A key "*.txt" is looked up as "file.txt"; any other key is taken as a file name. True hands two
// icons to the caller. After false the outputs must not be used, since one may hold a handle
// destroyed here.
bool QfmShellIcons(const std::string& key, HICON* large, HICON* small) {
  g_shellLookups.fetch_add(1);
  const std::string name = key.rfind("*.", 0) == 0 ? "file" + key.substr(1) : key;
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(QString::fromUtf8(name.c_str()), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return false;
  // The type's own icon is preferred; many themes have just the generic one, such as a common
  // picture for all text files.
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) return false;
  *large = IconOf(icon, 32);
  *small = IconOf(icon, 16);
  // Both sizes or none: the two lists share one number, so half a pair could not be stored.
  if (*large == nullptr || *small == nullptr) {
    if (*large != nullptr) DestroyIcon(*large);
    if (*small != nullptr) DestroyIcon(*small);
    return false;
  }
  return true;
}

int QfmShellLookups() { return g_shellLookups.load(); }

void QfmDefaultIcons(QfmWindow* window, int pane) {
  const int count = QfmRowCount(window, pane);
  for (int i = 0; i < count; ++i) {
    QfmRow row;
    if (QfmReadRow(window, pane, i, &row)) SetRowImage(window, pane, i, QfmFixedImage(row));
  }
}

void QfmLocalIcons(QfmWindow* window, int pane) {
  const int count = QfmRowCount(window, pane);
  for (int i = 0; i < count; ++i) {
    QfmRow row;
    if (!QfmReadRow(window, pane, i, &row) || row.IsUp() || row.IsFolder() || row.type.empty()) continue;
    const bool own = QfmHasOwnIcon(row.type);
    const std::string key = own ? window->panes[pane].current + row.name + "." + row.type : "*." + row.type;
    if (QfmIconSlot* slot = FindKey(window, key)) {
      // A row on show makes its icon the newest, so icons no longer met are reused first.
      QfmTouchIcon(window, *slot);
      SetRowImage(window, pane, i, slot->image);
      continue;
    }
    // The extension says nothing about this file's picture, so the row keeps the image it has.
    if (own) continue;
    // One look-up per extension, also when the shell has no icon for it.
    if (window->noShellIcon.count(key) != 0) continue;
    HICON large = nullptr, small = nullptr;
    if (!QfmShellIcons(key, &large, &small)) {
      window->noShellIcon.insert(key);
      continue;
    }
    SetRowImage(window, pane, i, QfmAddIcon(window, key, large, small));
  }
}

// Sends at most one request per call. Rows whose icon is already cached are set on the way; the
// first one without stops the walk, and nextIcon stays on it, which is how QfmHostIconArrived
// knows the row an answer is for. When no row is left, nextIcon becomes -1.
void QfmAskHostIcon(QfmWindow* window, int pane) {
  QfmPane& p = window->panes[pane];
  const int count = QfmRowCount(window, pane);
  for (int i = std::max(p.nextIcon, 0); i < count; ++i) {
    QfmRow row;
    if (!QfmReadRow(window, pane, i, &row) || row.IsFolder() || !QfmHasOwnIcon(row.type)) continue;
    const std::string key = row.name + "." + row.type;
    if (QfmIconSlot* slot = FindKey(window, key)) {
      SetRowImage(window, pane, i, slot->image);
      continue;
    }
    p.nextIcon = i;
    QfmReqPath request;
    const std::size_t n = std::min(key.size(), sizeof request.path - 1);
    std::memcpy(request.path, key.data(), n);
    QfmPanePut(window, pane, kQfmCmdIcons, &request, static_cast<std::uint16_t>(std::min<std::size_t>(n + 5, 300)));
    return;
  }
  p.nextIcon = -1;
}

// Modes 1 and 2 use the local icons, and mode 1 also asks the Host when the platform is 3. Any
// other mode puts back the fixed images, except after a listing, when the rows are left as they
// are.
void QfmRefreshIcons(QfmWindow* window, int pane, bool afterListing) {
  QfmPane& p = window->panes[pane];
  p.iconsComplete = true;
  const int mode = QfmProcessOptions().layout[kQfmLayoutIcons];
  if (mode != 1 && mode != 2) {
    if (!afterListing) QfmDefaultIcons(window, pane);
    return;
  }
  QfmLocalIcons(window, pane);
  if (mode == 1 && p.platform == 3) {
    p.iconsComplete = false;
    // A finished walk, at -1, starts again from the first row; one under way goes on from its row.
    p.nextIcon = std::max(p.nextIcon, 0);
    QfmAskHostIcon(window, pane);
  }
}

void QfmHostIconArrived(QfmWindow* window, int pane, const QfmWireRecord& record) {
  QfmPane& p = window->panes[pane];
  const auto& answer = *QfmRecordAs<QfmAnsIcons>(record);
  // 32x32 colour and mask, then 16x16 colour and mask: an answer of any other size is none.
  constexpr std::size_t kBytes = 512 + 128 + 128 + 32;
  const bool carries = answer.size != 0;
  // The four parts come to 800 bytes, so with the 2 bytes counted before them the record must have
  // at least 802. A negative nextIcon means that no row is waiting.
  if (carries && answer.size == kBytes && record.length >= 2 + kBytes && p.nextIcon >= 0) {
    QfmRow row;
    if (QfmReadRow(window, pane, p.nextIcon, &row)) {
      const std::uint8_t* bytes = answer.bytes;
      // The parts follow each other: large colour at 0, large mask at 512, small colour at 640,
      // small mask at 768.
      HICON large = HostPicture(bytes, bytes + 512, 32);
      HICON small = HostPicture(bytes + 640, bytes + 768, 16);
      if (large != nullptr && small != nullptr) {
        SetRowImage(window, pane, p.nextIcon, QfmAddIcon(window, row.name + "." + row.type, large, small));
      } else {
        // QfmAddIcon takes over a full pair; when one picture failed, the other has no owner and
        // is destroyed here.
        if (large != nullptr) DestroyIcon(large);
        if (small != nullptr) DestroyIcon(small);
      }
    }
  } else if (carries) {
    QtlLogText("\r\nQFM window: an icon answer of another size is no icon ");
  }
  // The option is read again because it may have changed since the request. In mode 1 each answer,
  // even an empty one, sets off the next request, and this chain ends when QfmAskHostIcon finds no
  // more rows.
  if (QfmProcessOptions().layout[kQfmLayoutIcons] == 1) {
    // The next one; a key that had no answer is passed over.
    if (p.nextIcon >= 0) ++p.nextIcon;
    QfmAskHostIcon(window, pane);
    if (p.nextIcon < 0) p.iconsComplete = true;
  } else {
    // The mode is no longer 1, so the chain stops and the pane is drawn again by the present mode.
    // Passing false lets the fixed images return.
    p.iconsComplete = true;
    QfmRefreshIcons(window, pane, false);
  }
}
