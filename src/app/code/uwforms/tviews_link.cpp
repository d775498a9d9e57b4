// Opening a link's address: only http, https and mailto, handed to xdg-open as one argument of
// an argument vector (never through a shell). When the program runs as root on behalf of a user
// (pkexec or sudo), the opener runs as that user; as root without one, nothing is opened.
#include <string>

#include "foundation/_utf8.h"
#include "foundation/procspawn.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

namespace {

TUrlLauncher g_launcher = XdgOpenUrl;

bool StartsWithNoCase(const std::u16string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (c != char16_t(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool LinkUrlAllowed(const char16_t* url) {
  if (!url || !*url) return false;
  std::u16string s(url);
  if (s.size() > 4096) return false;
  for (char16_t c : s)
    if (c < 0x20 || c == 0x7F) return false;
  if (StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://"))
    return s.size() > (StartsWithNoCase(s, "http://") ? 7u : 8u);
  return StartsWithNoCase(s, "mailto:") && s.size() > 7;
}

void SetUrlLauncher(TUrlLauncher launcher) { g_launcher = launcher ? launcher : XdgOpenUrl; }

bool OpenUrl(const char16_t* url) {
  if (!LinkUrlAllowed(url)) return false;
  std::u16string s(url);
  std::string u8(s.size() * 3 + 1, '\0');
  int n = wc_to_utf8(s.c_str(), u8.data(), int(s.size()), int(u8.size()) - 1);
  u8.resize(size_t(std::max(0, n)));
  return g_launcher(u8);
}

bool XdgOpenUrl(const std::string& url) {
  TSpawnRequest req;
  req.argv = {"xdg-open", url};
  req.asuser = true;
  return spawn_run(req) == 0;
}

}  // namespace vorn
