// Internal to the host layer: the handle casts and the helpers shared by the Qt-facing files.
// It names Qt classes only by forward declaration, so the files that include it decide which
// Qt headers they need.
#pragma once

#include <functional>
#include <string>

#include "uwforms/twindows_base.h"

class QObject;
class QWidget;
class QString;
class QTimer;
class QPainter;

namespace vorn::host {

inline QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }
inline HostObj H(QWidget* w) { return reinterpret_cast<HostObj>(w); }
inline QObject* O(HostObj h) { return reinterpret_cast<QObject*>(h); }
inline HostObj HO(QObject* o) { return reinterpret_cast<HostObj>(o); }
inline QTimer* T(HostTimer t) { return reinterpret_cast<QTimer*>(t); }
inline QPainter* P(HostCanvas c) { return reinterpret_cast<QPainter*>(c); }
inline HostCanvas C(QPainter* p) { return reinterpret_cast<HostCanvas>(p); }

// True on the UI thread while the toolkit application exists.
bool Ready();
// Runs a host callback: an exception goes to the exception hook (or standard error when none
// is installed) and never reaches the toolkit.
void Guard(const std::function<void()>& fn);
// Depth of host callbacks running now: objects are released later while it is above 0.
int CallbackDepth();
// Releases a toolkit object now, or after the running callbacks when inside one.
void Release(QObject* object);
// Lets go of the drawing caches that hold toolkit fonts (before the application ends).
void ReleaseDrawCaches();

QString ToQString(const char16_t* text);
std::u16string FromQString(const QString& text);

// Creates the binding of an object's platform object: it connects the flagged notifications.
THostBinding* Bind(TUIObjectCtrl* owner, QWidget* widget);
void Unbind(THostBinding*& binding);

// The idle driver: runs handler(done) from a zero timer, again while done is false; woken by
// Kick (any thread) and by toolkit input, window and timer events.
using IdleHandler = std::function<void(bool& done)>;
void SetIdleHandler(IdleHandler handler);
// Gives the idle driver back to the application: synchronous calls of workers are served
// while no main window exists (before it is made and after it is gone).
void SetAppIdleHandler();
void Kick();
void StartIdleDriver();
void StopIdleDriver();
// Counts idle passes (tests look at it).
unsigned long IdlePasses();

// Calls fn when w takes the focus (replacing the notifier of the same name; null fn removes it).
void SetFocusNotifier(QWidget* w, const QString& name, std::function<void()> fn);
// Keeps child filling its parent widget as the parent is resized (the filter is owned by child).
void KeepFillingParent(QWidget* parentwidget, QWidget* child);
// Shows control's tooltip below a hint balloon of its window that it would otherwise cover (a
// tool button beside the one a step hint points at); the filter is owned by control.
void KeepToolTipClearOfHints(QWidget* control);

// The toolkit key of a key event to a virtual key of the reference numbering; 0 when none.
uint16_t QtKeyToVk(int key, bool keypad);
// A virtual key and modifier bits to a toolkit key sequence value (0 when the key has none).
int VkToQtKeys(uint32_t shortcut);

}  // namespace vorn::host

namespace vorn::host {
// Ends the toolkit application's loop (without the program's terminate callback).
void TerminateToolkit(int code);
}  // namespace vorn::host
