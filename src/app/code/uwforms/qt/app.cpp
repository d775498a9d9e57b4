// Starting and ending the user-interface layer on a QApplication; the default font and the
// dialog units.
#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "foundation/uthreads.h"
#include "uwforms/osxmenus.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/tdialogs_popstatus.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

namespace {

int g_argc = 0;
char** g_argv = nullptr;
std::unique_ptr<QApplication> g_app;  // the application made here (tests bring their own)
TTerminateCallback g_terminate = nullptr;
bool g_terminated = false;
bool g_havetoolkitfont = false;
QFont g_toolkitfont;  // the toolkit's own default font, kept for fall-back

constexpr uint16_t kStrNoDisplay = 1686;

void wakeUIThread() { host::Kick(); }

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Whether the toolkit's platform finds what it draws on: the X11 platform needs DISPLAY, the
// Wayland one WAYLAND_DISPLAY; without a chosen platform either will do. Platforms that draw
// without a display server (offscreen, VNC, frame buffers) need neither.
bool DisplayAvailable() {
  const char* p = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = p ? p : "";
  if (platform.empty()) return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
  if (platform.rfind("xcb", 0) == 0) return envSet("DISPLAY");
  if (platform.rfind("wayland", 0) == 0) return envSet("WAYLAND_DISPLAY");
  return true;
}

// The idle handler before the main window exists: serves synchronous calls; posted events
// wait for the main window, which takes over the idle handler when its form is made.
void appIdleHelper(bool& done) {
  AfxUISynchronize();
  done = !callsyncready();
}

}  // namespace

namespace host {
void SetAppIdleHandler() { SetIdleHandler(appIdleHelper); }

void TerminateToolkit(int code) {
  g_terminated = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(code);
}
}  // namespace host

void AfxSetAppArgs(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

bool GUI_UpdateDefaults() {
  if (!QApplication::instance()) {
    if (!DisplayAvailable()) {
      // The toolkit would abort the process; one clear line instead, and exit code 1.
      const std::u16string text = loadstrW(kStrNoDisplay);
      std::fprintf(stderr, "%s\n", host::ToQString(text.c_str()).toUtf8().constData());
      return false;
    }
    static char name[] = "vorn";
    static char* fallback[] = {name, nullptr};
    if (!g_argv) {
      g_argc = 1;
      g_argv = fallback;
    }
    g_app = std::make_unique<QApplication>(g_argc, g_argv);
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setQuitOnLastWindowClosed(false);  // the quit event ends the program
  InitFont();
  return true;
}

void InitFont() {
  if (!QApplication::instance()) return;
  if (!g_havetoolkitfont) {
    g_toolkitfont = QApplication::font();
    g_havetoolkitfont = true;
  }
  QFont f = g_toolkitfont;
  if (!dialogfont.empty()) f.setFamily(host::ToQString(dialogfont.c_str()));
  if (dialogfontsize > 0) f.setPointSizeF(dialogfontsize);
  QApplication::setFont(f);
  OSXMenusFix();
}

std::u16string GetDefaultFontFamilyName() {
  if (!dialogfont.empty()) return dialogfont;
  if (g_havetoolkitfont) return host::FromQString(g_toolkitfont.family());
  return std::u16string();
}

double GetDefaultFontSize() {
  if (dialogfontsize > 0) return dialogfontsize;
  if (g_havetoolkitfont && g_toolkitfont.pointSizeF() > 0) return g_toolkitfont.pointSizeF();
  return 14;
}

void GUI_UpdateMetrics(HostObj form) {
  if (GUI_MetricsForced() || !host::Ready()) return;
  QFont f = form ? host::W(form)->font() : QApplication::font();
  QFontMetricsF fm(f);
  int32_t w = fpt2int(float(fm.horizontalAdvance(QStringLiteral("xxxW"))));
  // The height of a line of text as the font lays lines out: texts of n lines are given n line
  // heights, so a unit below the font's line spacing would cut off their last line.
  const qreal text = fm.boundingRect(QStringLiteral("Ply|")).height();
  int32_t h = int32_t(std::ceil(std::max(text, fm.lineSpacing())));
  ComputeDialogUnits(w, h, dialogwidth, dialogheight, uicharwidth, uilineheight);
}

bool UI_FontResize(int32_t delta) {
  if (!host::Ready() || !uimainform || !g_havetoolkitfont) return false;
  QWidget* form = host::W(uimainform);
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return false;
  double s = dialogfontsize != 0 ? double(dialogfontsize) : GetDefaultFontSize();
  double news;
  if (!FontResizeAllowed(s, delta, screen->geometry().height(), news)) return false;
  dialogfontsize = int32_t(std::lround(news));
  uifontsizechanged = true;
  // New forms and controls take the application font; the main form follows it.
  QFont f = QApplication::font();
  f.setPointSizeF(std::fabs(news));
  QApplication::setFont(f);
  form->setFont(f);
  GUI_UpdateMetrics(uimainform);
  return true;
}

void AfxStartApp(TTerminateCallback terminate) {
  g_terminate = terminate;
  g_terminated = false;
  AfxInitializeUICallSync();
  SetSentEventDispatcher(AfxSentEventDispatcher);
  _SetMainThreadID(GetThreadID());
  if (!QApplication::instance()) GUI_UpdateDefaults();
  if (uirtllayout) AfxSetBiDiMode(true);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!AfxMainWindow()) host::SetAppIdleHandler();
  host::StartIdleDriver();
  AfxSetUIWakeHook(wakeUIThread);
  AfxInstallPopStatusDialog();
  AfxInstallMessageBox();
  // The foundation's notifications (AfxNotifyUpdate: menu and toolbar states are due) reach
  // the main window as posted commands.
  SetNotifyCommandHook([](int32_t command) {
    if (AfxGetMainWindow()) AfxPostCommand(command);
  });
}

void AfxRunApp() {
  if (g_terminated || !host::Ready()) return;
  QApplication::exec();
}

void AfxTerminateApp(int32_t exitcode) {
  if (g_terminate) g_terminate(exitcode);
  host::TerminateToolkit(exitcode);
}

bool AfxAppTerminated() { return g_terminated; }

void AfxEndApp() {
  if (!QCoreApplication::instance()) return;
  host::ReleaseDrawCaches();
  if (!g_app) return;  // the caller's application goes on
  host::StopIdleDriver();
  g_toolkitfont = QFont();
  g_havetoolkitfont = false;
  // Forms that no object released any more go with the application, and the deferred
  // releases run before it is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  g_app.reset();
}

void AfxSetBiDiMode(bool on) {
  if (!QCoreApplication::instance()) return;
  QGuiApplication::setLayoutDirection(on ? Qt::RightToLeft : Qt::LeftToRight);
}

}  // namespace vorn
