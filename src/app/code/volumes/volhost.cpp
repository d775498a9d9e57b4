// The volume services' host: the default answers when no window library is installed.
#include "volumes/volhost.h"

#include "foundation/sysfunc.h"
#include "foundation/uihooks.h"
#include "editor/viewt.h"

namespace vorn {
namespace {

// Gives callers a host that can be called at any time, even before a window library installs its
// own. Calls go through vhost(), which picks the installed host or, while that pointer is null,
// this default object. A derived host overrides what it can serve and inherits the neutral answers
// below for the rest.
volhost defaulthost;
volhost* installed = nullptr;

}  // namespace

void volhost::postcommand(int32_t, intptr_t) {}

intptr_t volhost::sendcommand(int32_t, intptr_t) { return 0; }

void volhost::broadcast(device*, const void*, int32_t, intptr_t) {}

int32_t volhost::messagebox(TWindow*, TextArg, const FmtArgs*, uint32_t flags) {
  return MessageBoxDefaultAnswer(flags);
}

void volhost::menuenable(TMenuControl*, int32_t, bool) {}

// The plain sector view the user chose last (hexadecimal or text).
uint32_t volhost::dataviewtype() { return defviewtype; }

bool volhost::expertmode() { return false; }

// No folder is put in front: the name itself is the path, and a null name gives an empty string.
int volhost::datafilepath(const char16_t* name, char16_t* out, int max) {
  return cstrW(out, name ? name : u"", max);
}

bool volhost::linkvolumedlg(TWindow*, tvollinkmanager&, linkvolumedlgrec&) { return false; }

bool volhost::cmapreportdlg(TWindow*, tvollinkmanager&, cmapreportdlgrec&) { return false; }

int32_t volhost::reconstrdlg(TWindow*, reconstrdlgrec&) { return kDlgCancel; }

bool volhost::rawfilterdlg(TWindow*, TVolServManager&, rawfilter&) { return false; }

// Unlike the dialogs above, the neutral answer here is true, because false would stop the caller's
// operation.
bool volhost::nocacheoperation(TWindow*, device*) { return true; }

int32_t volhost::panelkind(tfilepanel*) { return 0; }

bool volhost::panelcommand(TVolServManager&, TWindow*, tfilepanel*, int32_t, intptr_t) {
  return false;
}

void volhost::closepanels(TVolServManager&, bool) {}

int32_t volhost::layercount(TVolServManager&) { return 0; }

bool volhost::searchpanelexists(TVolServManager&) { return false; }
bool volhost::activateothersearchpanel(TVolServManager&) { return false; }
tfilepanelmodel* volhost::searchtargetpanel(TVolServManager&, tfilepanelmodel* panel) {
  return panel;
}
tfilepanelmodel* volhost::makesearchpanel(TVolServManager&, tfilepanelmodel*) { return nullptr; }

volhost& vhost() { return installed ? *installed : defaulthost; }

// Only the pointer is kept, so the host must outlive its installation. Passing the returned value
// back later restores the earlier state, null included.
volhost* volhost_install(volhost* host) {
  volhost* old = installed;
  installed = host;
  return old;
}

}  // namespace vorn
