#include "platform/ui/beep.h"

#include <deque>
#include <mutex>

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace pgr::ui {
namespace {

struct Log {
  std::mutex lock;
  std::deque<UINT> kinds;
};

Log& TheLog() {
  static Log* log = new Log;  // outlives every static destructor that might still beep
  return *log;
}

}  // namespace

std::vector<UINT> BeepLog() {
  Log& log = TheLog();
  std::lock_guard guard(log.lock);
  return {log.kinds.begin(), log.kinds.end()};
}

void ClearBeepLog() {
  Log& log = TheLog();
  std::lock_guard guard(log.lock);
  log.kinds.clear();
}

}  // namespace pgr::ui

BOOL MessageBeep(UINT type) {
  {
    pgr::ui::Log& log = pgr::ui::TheLog();
    std::lock_guard guard(log.lock);
    if (log.kinds.size() >= pgr::ui::kBeepLogLimit) log.kinds.pop_front();
    log.kinds.push_back(type);
  }
  // Qt's platform plugins expect the GUI thread; a worker's beep is played from there.
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) == nullptr) return TRUE;
  if (QThread::currentThread() == app->thread()) {
    QApplication::beep();
  } else {
    QMetaObject::invokeMethod(app, [] { QApplication::beep(); }, Qt::QueuedConnection);
  }
  return TRUE;
}
