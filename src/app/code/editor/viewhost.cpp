// The editor host's defaults: nothing is shown and nothing goes anywhere.
#include "editor/viewhost.h"

#include <algorithm>
#include <cstring>

#include "foundation/_utf8.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

// Answers the editor's host calls while no other host is installed. ehost picks the installed
// object or this static default, so its callers have no null case to handle.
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
std::u16string edhost::fullpath(const char* path, int max) {
  std::u16string out(size_t(std::max(max, 0)) + 1, 0);
  const int n = utf8_to_wc(path, out.data(), int(std::strlen(path)), max);
  // The clamp turns a negative result into an empty string and cuts off the spare element.
  out.resize(size_t(std::clamp(n, 0, max)));
  return out;
}

edhost& ehost() { return installed ? *installed : thedefault; }

// Ownership stays with the caller, so an installed host must outlive its use here.
edhost* edhost_install(edhost* host) {
  edhost* old = installed;
  installed = host;
  return old;
}

}  // namespace vorn
