#include "platform/ui/clipboard_mime.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/sys/codepage.h"
#include "platform/sys/wire_le.h"
#include "platform/ui/message.h"

namespace pgr::ui {

namespace {

constexpr char kTextMime[] = "text/plain";
constexpr char kBmpMime[] = "image/bmp";
constexpr char kTiffMime[] = "image/tiff";
constexpr char kWavMime[] = "audio/wav";
constexpr char kHtmlMime[] = "text/html";
constexpr char kRtfMime[] = "text/rtf";
constexpr std::size_t kFileHeader = 14;

bool SameName(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Text of a text format, up to its terminator.
QString TextOf(const ClipboardItem& item) {
  if (item.format == CF_UNICODETEXT) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < item.bytes.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(item.bytes[i] | (item.bytes[i + 1] << 8));
      if (c == 0) break;
      units.push_back(c);
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
  }
  const UINT codePage = item.format == CF_OEMTEXT ? CP_OEMCP : CP_ACP;
  std::size_t n = 0;
  while (n < item.bytes.size() && item.bytes[n] != 0) ++n;
  if (n == 0) return QString();
  const char* text = reinterpret_cast<const char*>(item.bytes.data());
  const int units = MultiByteToWideChar(codePage, 0, text, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return QString();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(codePage, 0, text, static_cast<int>(n), reinterpret_cast<WCHAR*>(wide.data()), units);
  return QString::fromUtf16(wide.data(), units);
}

std::vector<std::uint8_t> Utf16Of(const QString& text) {
  std::vector<std::uint8_t> out;
  out.reserve((static_cast<std::size_t>(text.size()) + 1) * 2);
  for (const QChar c : text) {
    out.push_back(static_cast<std::uint8_t>(c.unicode()));
    out.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> AnsiOf(const QString& text) {
  const auto* wide = reinterpret_cast<const WCHAR*>(text.utf16());
  const int n = static_cast<int>(text.size());
  std::vector<std::uint8_t> out;
  if (n > 0) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      out.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_ACP, 0, wide, n, reinterpret_cast<char*>(out.data()), bytes, nullptr, nullptr);
    }
  }
  out.push_back(0);
  return out;
}

// The BMP file of a DIB: its file header says where the pixels start, behind the info
// header, the colour masks of a 40-byte header with bit fields, and the colour table.
QByteArray BmpOfDib(const std::vector<std::uint8_t>& dib) {
  if (dib.size() < 12) return {};
  const std::uint32_t headerSize = KxLoadLe32(dib.data());
  std::uint64_t table = 0;
  if (headerSize >= 40 && dib.size() >= 40) {
    const unsigned bits = dib[14] | (dib[15] << 8);
    const std::uint32_t compression = KxLoadLe32(dib.data() + 16);
    const std::uint32_t used = KxLoadLe32(dib.data() + 32);
    const std::uint64_t colours = used != 0 ? used : bits <= 8 ? (1u << bits) : 0;
    table = colours * 4;
    if (headerSize == 40 && (compression == 3 || compression == 6)) table += compression == 3 ? 12 : 16;
  } else if (headerSize == 12) {
    const unsigned bits = dib[10] | (dib[11] << 8);
    table = bits <= 8 ? (3u << bits) : 0;
  } else {
    return {};
  }
  const std::uint64_t offset = kFileHeader + static_cast<std::uint64_t>(headerSize) + table;
  const std::uint64_t size = kFileHeader + dib.size();
  if (offset > size || size > 0xFFFFFFFFu) return {};
  QByteArray bmp(static_cast<qsizetype>(kFileHeader), '\0');
  auto* h = reinterpret_cast<std::uint8_t*>(bmp.data());
  h[0] = 'B';
  h[1] = 'M';
  KxStoreLe32(h + 2, static_cast<std::uint32_t>(size));
  KxStoreLe32(h + 10, static_cast<std::uint32_t>(offset));
  bmp.append(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
  return bmp;
}

std::vector<std::uint8_t> DibOfBmp(const QByteArray& bmp) {
  if (bmp.size() < static_cast<qsizetype>(kFileHeader) + 12 || bmp[0] != 'B' || bmp[1] != 'M') return {};
  return std::vector<std::uint8_t>(bmp.begin() + kFileHeader, bmp.end());
}

std::vector<std::uint8_t> BytesOf(const QByteArray& data) { return {data.begin(), data.end()}; }
QByteArray ArrayOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

ClipboardItem Named(const char* name, std::vector<std::uint8_t> bytes) {
  return ClipboardItem{0, name, std::move(bytes)};
}

// Offsets in the HTML format's header: the value behind `key`, -1 when missing.
long HeaderValue(const std::string& text, const char* key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  std::size_t i = at + std::strlen(key);
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 0x7FFFFFFF / 10) {
    value = value * 10 + (text[i++] - '0');
  }
  return value;
}

}  // namespace

std::string ClipboardMimeType(UINT format, const std::string& name) {
  if (!name.empty()) {
    if (SameName(name, kHtmlFormatName)) return kHtmlMime;
    if (SameName(name, kRtfFormatName)) return kRtfMime;
    return {};
  }
  switch (format) {
    case CF_TEXT: case CF_OEMTEXT: case CF_UNICODETEXT: return kTextMime;
    case CF_DIB: return kBmpMime;
    case CF_TIFF: return kTiffMime;
    case CF_WAVE: return kWavMime;
    default: return {};
  }
}

std::string HtmlFormatOfHtml(const std::string& html) {
  // Offsets are written with ten digits, so the header's length is known before them.
  static const char kHeader[] =
      "Version:0.9\r\nStartHTML:%010lu\r\nEndHTML:%010lu\r\nStartFragment:%010lu\r\nEndFragment:%010lu\r\n";
  char probe[200];
  const int headerLength = std::snprintf(probe, sizeof probe, kHeader, 0ul, 0ul, 0ul, 0ul);
  const unsigned long start = static_cast<unsigned long>(headerLength);
  const unsigned long end = start + html.size();
  unsigned long fragmentStart = start, fragmentEnd = end;
  const std::size_t open = html.find("<!--StartFragment-->");
  const std::size_t close = html.find("<!--EndFragment-->");
  if (open != std::string::npos && close != std::string::npos && close >= open + 20) {
    fragmentStart = start + open + 20;
    fragmentEnd = start + close;
  }
  char header[200];
  std::snprintf(header, sizeof header, kHeader, start, end, fragmentStart, fragmentEnd);
  return std::string(header) + html;
}

std::string HtmlOfHtmlFormat(const std::string& format) {
  const long start = HeaderValue(format, "StartHTML:");
  const long end = HeaderValue(format, "EndHTML:");
  if (start >= 0 && end >= start && static_cast<std::size_t>(end) <= format.size()) {
    return format.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }
  const long fragmentStart = HeaderValue(format, "StartFragment:");
  const long fragmentEnd = HeaderValue(format, "EndFragment:");
  if (fragmentStart >= 0 && fragmentEnd >= fragmentStart && static_cast<std::size_t>(fragmentEnd) <= format.size()) {
    return format.substr(static_cast<std::size_t>(fragmentStart), static_cast<std::size_t>(fragmentEnd - fragmentStart));
  }
  return {};
}

std::unique_ptr<QMimeData> MimeDataOfClipboardItems(const std::vector<ClipboardItem>& items,
                                                    std::vector<std::string>* dropped) {
  auto data = std::make_unique<QMimeData>();
  bool text = false;
  for (const ClipboardItem& item : items) {
    const std::string mime = ClipboardMimeType(item.format, item.name);
    if (mime.empty()) {
      if (dropped != nullptr) dropped->push_back(item.name.empty() ? std::to_string(item.format) : item.name);
      continue;
    }
    if (mime == kTextMime) {
      if (!text) data->setText(TextOf(item));
      text = true;
    } else if (mime == kBmpMime) {
      const QByteArray bmp = BmpOfDib(item.bytes);
      if (bmp.isEmpty()) {
        if (dropped != nullptr) dropped->push_back(std::to_string(item.format));
        continue;
      }
      data->setData(kBmpMime, bmp);
    } else if (mime == kHtmlMime) {
      const std::string html =
          HtmlOfHtmlFormat(std::string(item.bytes.begin(), item.bytes.end()));
      if (html.empty()) {
        if (dropped != nullptr) dropped->push_back(item.name);
        continue;
      }
      data->setData(kHtmlMime, QByteArray(html.data(), static_cast<qsizetype>(html.size())));
    } else {
      data->setData(QString::fromLatin1(mime.c_str()), ArrayOf(item.bytes));
    }
  }
  return data;
}

std::vector<ClipboardItem> ClipboardItemsOfMimeData(const QMimeData& data) {
  std::vector<ClipboardItem> items;
  bool text = false, dib = false, tiff = false, wav = false, html = false, rtf = false;
  for (const QString& mime : data.formats()) {
    const QString base = mime.section(';', 0, 0).trimmed().toLower();
    if (base == kTextMime && !text) {
      text = true;
      items.push_back({CF_UNICODETEXT, {}, Utf16Of(data.text())});
    } else if (base == kBmpMime && !dib) {
      std::vector<std::uint8_t> bytes = DibOfBmp(data.data(mime));
      if (bytes.empty()) continue;
      dib = true;
      items.push_back({CF_DIB, {}, std::move(bytes)});
    } else if (base == "application/x-qt-image" && !dib && data.hasImage()) {
      // A picture put as an image object: as Windows would, offered as a DIB.
      const QImage image = qvariant_cast<QImage>(data.imageData());
      QByteArray bmp;
      QBuffer buffer(&bmp);
      buffer.open(QIODevice::WriteOnly);
      if (image.isNull() || !image.save(&buffer, "BMP")) continue;
      std::vector<std::uint8_t> bytes = DibOfBmp(bmp);
      if (bytes.empty()) continue;
      dib = true;
      items.push_back({CF_DIB, {}, std::move(bytes)});
    } else if (base == kTiffMime && !tiff) {
      tiff = true;
      items.push_back({CF_TIFF, {}, BytesOf(data.data(mime))});
    } else if ((base == kWavMime || base == "audio/x-wav") && !wav) {
      wav = true;
      items.push_back({CF_WAVE, {}, BytesOf(data.data(mime))});
    } else if (base == kHtmlMime && !html) {
      html = true;
      const QByteArray bytes = data.data(mime);
      const std::string format = HtmlFormatOfHtml(std::string(bytes.begin(), bytes.end()));
      items.push_back(Named(kHtmlFormatName, std::vector<std::uint8_t>(format.begin(), format.end())));
    } else if ((base == kRtfMime || base == "application/rtf") && !rtf) {
      rtf = true;
      items.push_back(Named(kRtfFormatName, BytesOf(data.data(mime))));
    }
  }
  if (text) items.push_back({CF_TEXT, {}, AnsiOf(data.text())});
  return items;
}

bool ReadClipboardItems(std::vector<ClipboardItem>* items) {
  if (items == nullptr) return false;
  items->clear();
  if (qGuiApp == nullptr) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  const QMimeData* data = clipboard->mimeData();
  if (data != nullptr) *items = ClipboardItemsOfMimeData(*data);
  return true;
}

bool WriteClipboardItems(const std::vector<ClipboardItem>& items, std::vector<std::string>* dropped) {
  if (qGuiApp == nullptr) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  std::unique_ptr<QMimeData> data = MimeDataOfClipboardItems(items, dropped);
  if (data->formats().isEmpty()) {
    clipboard->clear();
  } else {
    clipboard->setMimeData(data.release());
  }
  return true;
}

}  // namespace pgr::ui

namespace {

HWND g_viewerHead = nullptr;
bool g_viewerConnected = false;

}  // namespace

HWND SetClipboardViewer(HWND window) {
  if (!g_viewerConnected && qGuiApp != nullptr && QGuiApplication::clipboard() != nullptr) {
    g_viewerConnected = true;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] {
      if (g_viewerHead != nullptr) SendMessageW(g_viewerHead, WM_DRAWCLIPBOARD, 0, 0);
    });
  }
  HWND next = g_viewerHead;
  g_viewerHead = window;
  return next;
}

BOOL ChangeClipboardChain(HWND remove, HWND next) {
  if (remove == nullptr) return FALSE;
  if (g_viewerHead == remove) {
    g_viewerHead = next;
  } else if (g_viewerHead != nullptr) {
    SendMessageW(g_viewerHead, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(remove), reinterpret_cast<LPARAM>(next));
  }
  return TRUE;
}
