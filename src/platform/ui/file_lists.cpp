/*
 * Turns lists of local paths into the MIME forms other programs read, and puts them on the
 * clipboard or into a drag. FileListMime builds the bytes for both ways out, and MimeOf wraps them
 * in a QMimeData that Qt then owns. On the way in, the clipboard's URLs become a DataObject whose
 * CF_HDROP block PathsOf unpacks, the same step that supplies the paths of an outgoing drag. The
 * one piece of shared state is the replaceable drag runner; while it is empty, DefaultDrag does
 * the work.
 */
#include "platform/ui/file_lists.h"

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "platform/ui/ole_dragdrop_qt.h"

namespace pgr::ui {

namespace {

FilesDragRunner& Runner() {
  static FilesDragRunner runner;
  return runner;
}

QString ToQ(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The caller owns the result. Both users release() it into a Qt call that takes ownership, so it
// must not be deleted afterwards.
std::unique_ptr<QMimeData> MimeOf(const std::vector<FileListMimeItem>& items) {
  auto mime = std::make_unique<QMimeData>();
  for (const FileListMimeItem& item : items) {
    mime->setData(QString::fromStdString(item.type),
                  QByteArray(item.bytes.data(), static_cast<qsizetype>(item.bytes.size())));
  }
  return mime;
}

// Data without a CF_HDROP block gives an empty list, which callers treat as having no files.
std::vector<std::u16string> PathsOf(const DataObject& data) {
  std::vector<std::u16string> paths;
  if (const std::vector<BYTE>* block = data.GetData(CF_HDROP)) {
    ReadDropFilesBlock(block->data(), block->size(), &paths);
  }
  return paths;
}

DROPEFFECT DefaultDrag(const DataObject& data, const std::vector<FileListMimeItem>& offered) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result = DoDragDrop(&data, DROPEFFECT_COPY, &effect);
    return result == DRAGDROP_S_DROP && (effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  // QDrag needs a source widget: the active window, else the one under the cursor. With neither,
  // no drag starts.
  QWidget* source = QApplication::activeWindow();
  if (source == nullptr) source = QApplication::widgetAt(QCursor::pos());
  if (source == nullptr) return DROPEFFECT_NONE;
  // Not deleted here: Qt disposes of the drag object itself once the drag is over.
  auto* drag = new QDrag(source);
  drag->setMimeData(MimeOf(offered).release());
  const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
  return action == Qt::CopyAction ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

}  // namespace

std::vector<FileListMimeItem> FileListMime(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return {};
  std::string uris;
  std::string plain;
  for (const std::u16string& path : paths) {
    const QByteArray url = QUrl::fromLocalFile(ToQ(path)).toEncoded();
    uris.append(url.constData(), static_cast<std::size_t>(url.size()));
    uris += "\r\n";
    if (!plain.empty()) plain += "\n";
    plain += ToQ(path).toStdString();
  }
  // The file managers' own form: the action, then the URLs one a line.
  std::string copied = "copy";
  // Each URL in uris ends with CR LF, so find succeeds on every round and end + 2 is the next
  // URL's start. Two files give "copy", LF, first URL, LF, second URL, with no line end after the
  // last.
  for (std::size_t start = 0; start < uris.size();) {
    const std::size_t end = uris.find("\r\n", start);
    copied += "\n" + uris.substr(start, end - start);
    start = end + 2;
  }
  return {{"text/uri-list", uris}, {"x-special/gnome-copied-files", copied}, {"text/plain", plain}};
}

std::vector<std::u16string> ClipboardFiles() {
  std::vector<std::u16string> paths;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* mime = clipboard != nullptr ? clipboard->mimeData() : nullptr;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  // The drag model's reading of URL lists, so that pastes and drops take the same files.
  const std::unique_ptr<DataObject> data = DataObjectFromMime(*mime);
  if (data != nullptr) paths = PathsOf(*data);
  return paths;
}

bool ClipboardHasFiles() { return !ClipboardFiles().empty(); }

bool SetClipboardFiles(const std::vector<std::u16string>& paths) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr || paths.empty()) return false;
  clipboard->setMimeData(MimeOf(FileListMime(paths)).release());
  return true;
}

DROPEFFECT DragFilesOut(const DataObject& data) {
  const std::vector<std::u16string> paths = PathsOf(data);
  if (paths.empty()) return DROPEFFECT_NONE;
  const std::vector<FileListMimeItem> offered = FileListMime(paths);
  const DROPEFFECT effect = Runner() ? Runner()(data, offered) : DefaultDrag(data, offered);
  // Copies only, whatever a receiver says it did.
  return (effect & (DROPEFFECT_COPY | DROPEFFECT_MOVE)) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

FilesDragRunner SetFilesDragRunner(FilesDragRunner runner) {
  // The moved-from runner is assigned at once, so its unspecified state is never called.
  FilesDragRunner previous = std::move(Runner());
  Runner() = std::move(runner);
  return previous;
}

}  // namespace pgr::ui
