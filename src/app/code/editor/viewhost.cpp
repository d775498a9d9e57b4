// The editor host's defaults: nothing is shown and nothing goes anywhere.
#include "editor/viewhost.h"

#include "foundation/uihooks.h"

namespace vorn {
namespace {

edhost thedefault;
edhost* installed = nullptr;

}  // namespace

void edhost::postcommand(int32_t, intptr_t) {}
void edhost::updatestatus() {}
void edhost::notifyupdate() {}
int32_t edhost::messagebox(TUIObjectCtrl*, TextArg, const FmtArgs*, uint32_t flags) {
  return MessageBoxDefaultAnswer(flags);
}
int32_t edhost::messagepath(TUIObjectCtrl*, uint16_t, const char16_t*, uint32_t flags) {
  return MessageBoxDefaultAnswer(flags);
}
bool edhost::filedialog(TUIObjectCtrl*, std::u16string&, TextArg, bool) { return false; }
bool edhost::rtllayout() { return false; }

edhost& ehost() { return installed ? *installed : thedefault; }

edhost* edhost_install(edhost* host) {
  edhost* old = installed;
  installed = host;
  return old;
}

}  // namespace vorn
