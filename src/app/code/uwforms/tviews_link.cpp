// Opening a link's address: only http, https and mailto, handed to xdg-open as one argument of
// an argument vector (never through a shell). When the program runs as root on behalf of a user
// (pkexec or sudo), the opener runs as that user.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/_utf8.h"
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

// The user the program acts for when it runs as root: PKEXEC_UID, else SUDO_UID; -1 when none.
long InvokingUid() {
  if (geteuid() != 0) return -1;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    char* end = nullptr;
    errno = 0;
    long uid = std::strtol(v, &end, 10);
    if (errno == 0 && end && *end == 0 && uid > 0) return uid;
  }
  return -1;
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
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  long uid = InvokingUid();
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home, user;
  if (uid > 0) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    gid = pw.pw_gid;
    home = pw.pw_dir ? pw.pw_dir : "";
    user = pw.pw_name ? pw.pw_name : "";
    int ng = 64;
    groups.resize(size_t(ng));
    if (getgrouplist(pw.pw_name, gid, groups.data(), &ng) < 0) {
      groups.resize(size_t(std::max(ng, 1)));
      if (getgrouplist(pw.pw_name, gid, groups.data(), &ng) < 0) ng = 0;
    }
    groups.resize(size_t(std::max(ng, 0)));
  }
  // The environment of the opener: the program's, with HOME and USER of the invoking user.
  std::vector<std::string> envstore;
  for (char** e = environ; e && *e; ++e) {
    std::string v(*e);
    if (uid > 0 && (v.rfind("HOME=", 0) == 0 || v.rfind("USER=", 0) == 0)) continue;
    envstore.push_back(std::move(v));
  }
  if (uid > 0) {
    envstore.push_back("HOME=" + home);
    envstore.push_back("USER=" + user);
  }
  std::vector<char*> envp;
  for (std::string& v : envstore) envp.push_back(v.data());
  envp.push_back(nullptr);
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};

  // Two forks: the opener is adopted by init, the middle child is reaped here at once.
  pid_t mid = fork();
  if (mid < 0) return false;
  if (mid == 0) {
    pid_t child = fork();
    if (child != 0) _exit(child < 0 ? 127 : 0);
    if (uid > 0) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
          setuid(uid_t(uid)) != 0 || getuid() == 0)
        _exit(126);
    }
    execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorn
