// Pictures at the caret of a rich edit, as images of its QTextDocument.

#include "platform/ui/richedit_picture.h"

#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include <atomic>

#include "platform/sys/error.h"
#include "platform/sys/message_text.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui {
namespace {

// Where a picture's source file is kept in its format.
constexpr int kPicturePathProperty = QTextFormat::UserProperty + 0x5E1;

bool IsRichEditClass(HWND hwnd) {
  WCHAR name[32] = {};
  if (GetClassNameW(hwnd, name, 32) <= 0) return false;
  const QString cls = QString::fromUtf16(name).toLower();
  return cls == QString::fromUtf16(MSFTEDIT_CLASS).toLower() ||
         cls == QString::fromUtf16(RICHEDIT_CLASSW).toLower();
}

QTextEdit* RichEditOf(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd) || !IsRichEditClass(hwnd)) return nullptr;
  return qobject_cast<QTextEdit*>(WidgetOf(hwnd));
}

// The bitmap of a file: S_OK with `image` set, or the failure status.
HRESULT LoadBitmapFile(const QString& path, QImage* image) {
  QFile file(path);
  if (!file.exists()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!file.open(QIODevice::ReadOnly)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  const QByteArray bytes = file.readAll();
  // "BM" and a header: anything else is no bitmap, whatever Qt could make of it.
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return E_FAIL;
  QImage loaded;
  if (!loaded.loadFromData(bytes, "BMP") || loaded.width() <= 0 || loaded.height() <= 0) return E_FAIL;
  *image = std::move(loaded);
  return S_OK;
}

}  // namespace

HRESULT InsertRichEditPicture(HWND richEdit, const WCHAR* path) {
  QTextEdit* edit = RichEditOf(richEdit);
  if (edit == nullptr || path == nullptr || path[0] == 0) return E_INVALIDARG;
  const QString file = ctl::ToQString(path);
  QImage image;
  if (const HRESULT loaded = LoadBitmapFile(file, &image); loaded != S_OK) return loaded;

  // A name of its own for every picture: two pictures never share a resource.
  static std::atomic<unsigned> next{0};
  const QString name = QStringLiteral("pgr-picture:%1").arg(++next);
  edit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat format;
  format.setName(name);
  format.setWidth(image.width());
  format.setHeight(image.height());
  format.setProperty(kPicturePathProperty, file);
  QTextCursor cursor = edit->textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  // Text typed or appended after the picture keeps the format it would have had.
  const QTextCharFormat around = cursor.charFormat();
  cursor.insertImage(format);
  cursor.setCharFormat(around);
  cursor.endEditBlock();
  edit->setTextCursor(cursor);
  return S_OK;
}

std::vector<RichEditPicture> RichEditPictures(HWND richEdit) {
  std::vector<RichEditPicture> pictures;
  QTextEdit* edit = RichEditOf(richEdit);
  if (edit == nullptr) return pictures;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
      const QTextImageFormat format = fragment.charFormat().toImageFormat();
      const QString text = fragment.text();
      for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QChar::ObjectReplacementCharacter) continue;
        RichEditPicture p;
        p.position = static_cast<LONG>(fragment.position() + i);
        p.width = static_cast<LONG>(format.width());
        p.height = static_cast<LONG>(format.height());
        const QString source = format.property(kPicturePathProperty).toString();
        p.path.assign(reinterpret_cast<const char16_t*>(source.utf16()), static_cast<std::size_t>(source.size()));
        pictures.push_back(std::move(p));
      }
    }
  }
  return pictures;
}

}  // namespace pgr::ui
