/*
 * Turns a path or a bare name into an HICON in two steps: Qt's MIME database gives the type, then
 * the icon theme gives a picture for it. Both public functions end in the same helper, which
 * returns null at whichever step finds nothing.
 */
#include "platform/ui/shell_icons.h"

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>

#include "platform/gdi/gdi_qt.h"

namespace pgr::ui {

namespace {

QString ToQ(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

HICON IconOfType(const QMimeType& type, int size) {
  if (!type.isValid() || size <= 0) return nullptr;
  QIcon icon = QIcon::fromTheme(type.iconName());
  // The generic name covers a whole family of types, so a theme without the exact icon can still
  // answer.
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) return nullptr;
  const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return nullptr;
  // A pixmap may come back smaller than asked; scaling makes the result exactly size x size.
  return pgr::gdi::CreateIconFromImage(image.scaled(size, size));
}

}  // namespace

HICON ShellIconForPath(const std::u16string& path, int size) {
  const QFileInfo info(ToQ(path));
  if (path.empty() || !info.exists()) return nullptr;
  static const QMimeDatabase database;
  if (info.isDir()) return IconOfType(database.mimeTypeForName(QStringLiteral("inode/directory")), size);
  return IconOfType(database.mimeTypeForFile(info), size);
}

HICON ShellIconForName(const std::u16string& name, int size) {
  const QString text = ToQ(name);
  const qsizetype dot = text.lastIndexOf(u'.');
  // "notes." ends at its dot and so counts as having no extension.
  if (dot < 0 || dot + 1 >= text.size()) return nullptr;
  static const QMimeDatabase database;
  const QList<QMimeType> types = database.mimeTypesForFileName(text);
  return types.isEmpty() ? nullptr : IconOfType(types.front(), size);
}

}  // namespace pgr::ui
