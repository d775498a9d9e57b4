// Shared helpers of the host layer and the idle driver.
//
// Qt has no idle event. The idle driver runs the program's idle handler from a single-shot
// zero timer. The timer is started when work is posted (Kick, from any thread: the queue and
// the call slots call it through the UI wake hook) and after the toolkit delivered input,
// window or timer events (seen by an application-wide event filter), and again only while
// the handler reports that work remains; so nothing runs while the program is idle.
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "uwforms/qt/qthost.h"
#include "uwforms/twindows_calls.h"

namespace vorn::host {

namespace {

int g_depth = 0;

class IdleDriver;
std::mutex g_drivermutex;  // guards g_driver against a kick racing its destruction
IdleDriver* g_driver = nullptr;

class IdleDriver : public QObject {
 public:
  // A child of the application, so that it ends with it.
  IdleDriver() : QObject(qApp) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { run(); });
    qApp->installEventFilter(this);
  }
  ~IdleDriver() override {
    std::lock_guard lock(g_drivermutex);
    if (g_driver == this) g_driver = nullptr;
  }
  void schedule() {
    if (!timer_.isActive()) timer_.start();
  }
  void run() {
    kicked.store(false);
    ++passes;
    bool done = true;
    if (handler) Guard([&] { handler(done); });
    if (!done) schedule();
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == &timer_) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::Timer:
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
      case QEvent::Close:
      case QEvent::Drop:
        schedule();
        break;
      default:
        break;
    }
    return false;
  }

  IdleHandler handler;
  std::atomic<bool> kicked{false};
  unsigned long passes = 0;

 private:
  QTimer timer_;
};

IdleHandler g_handler;

}  // namespace

bool Ready() { return IsUIThread() && QApplication::instance() != nullptr; }

void Guard(const std::function<void()>& fn) {
  ++g_depth;
  try {
    fn();
  } catch (...) {
    try {
      if (auto hook = AfxExceptionHook.load()) {
        hook();
      } else {
        try {
          throw;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "vorn: unhandled exception in a window callback: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "vorn: unhandled exception in a window callback\n");
        }
      }
    } catch (...) {
      std::fprintf(stderr, "vorn: the exception hook raised\n");
    }
  }
  --g_depth;
}

int CallbackDepth() { return g_depth; }

void Release(QObject* object) {
  if (!object) return;
  if (auto* w = qobject_cast<QWidget*>(object)) w->hide();
  if (g_depth > 0)
    object->deleteLater();
  else
    delete object;
}

QString ToQString(const char16_t* text) {
  if (!text) return QString();
  return QString::fromUtf16(text);
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

void SetIdleHandler(IdleHandler handler) {
  g_handler = std::move(handler);
  std::lock_guard lock(g_drivermutex);
  if (g_driver) g_driver->handler = g_handler;
}

void Kick() {
  std::lock_guard lock(g_drivermutex);
  IdleDriver* d = g_driver;
  if (!d || d->kicked.exchange(true)) return;
  QMetaObject::invokeMethod(d, [d] { d->schedule(); }, Qt::QueuedConnection);
}

void StartIdleDriver() {
  if (!Ready()) return;
  std::lock_guard lock(g_drivermutex);
  if (g_driver) return;
  g_driver = new IdleDriver;  // owned by the application (or StopIdleDriver)
  g_driver->handler = g_handler;
  g_driver->schedule();
}

void StopIdleDriver() {
  IdleDriver* d;
  {
    std::lock_guard lock(g_drivermutex);
    d = g_driver;
  }
  delete d;  // clears g_driver
}

unsigned long IdlePasses() {
  std::lock_guard lock(g_drivermutex);
  return g_driver ? g_driver->passes : 0;
}

}  // namespace vorn::host
