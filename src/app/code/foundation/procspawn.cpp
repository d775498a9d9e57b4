// Starting other programs by argument vector, optionally as the invoking user of an elevated
// run. Everything the child needs is prepared before fork: after it only async-signal-safe
// calls run. A close-on-exec pipe tells the parent whether exec succeeded.
#include "foundation/procspawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vorn {

namespace {

TSpawnRunner g_runner = SpawnProcess;
bool (*g_isroot)() = nullptr;

bool number(const char* s, unsigned long& v) {
  if (!s || *s < '0' || *s > '9') return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoul(s, &end, 10);
  return errno == 0 && end && *end == 0 && v < 0xFFFFFFFFul;
}

struct TUserSwitch {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home, user;
};

// The account of uid with its groups; false when the account is unknown.
bool lookupUser(uid_t uid, gid_t gid, TUserSwitch& sw) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  sw.uid = uid;
  sw.gid = gid;
  sw.home = pw.pw_dir ? pw.pw_dir : "";
  sw.user = pw.pw_name ? pw.pw_name : "";
  int ng = 64;
  sw.groups.resize(size_t(ng));
  if (getgrouplist(pw.pw_name, gid, sw.groups.data(), &ng) < 0) {
    sw.groups.resize(size_t(ng > 0 ? ng : 1));
    if (getgrouplist(pw.pw_name, gid, sw.groups.data(), &ng) < 0) ng = 0;
  }
  sw.groups.resize(size_t(ng > 0 ? ng : 0));
  if (sw.groups.empty()) sw.groups.push_back(gid);
  return true;
}

void writeErrno(int fd) {
  int e = errno;
  ssize_t w = ::write(fd, &e, sizeof e);
  (void)w;
}

}  // namespace

bool spawn_isroot() { return g_isroot ? g_isroot() : geteuid() == 0; }
void _SetSpawnRootCheckForTest(bool (*isroot)()) { g_isroot = isroot; }

bool SpawnInvokingUser(uid_t& uid, gid_t& gid) { return spawn_isroot() && InvokingUserIds(uid, gid); }

bool InvokingUserIds(uid_t& uid, gid_t& gid) {
  unsigned long u = 0, g = 0;
  const bool pk = number(std::getenv("PKEXEC_UID"), u);
  if (!pk && !number(std::getenv("SUDO_UID"), u)) return false;
  if (u == 0) return false;  // acting for root is acting as root
  uid = uid_t(u);
  if (!pk && number(std::getenv("SUDO_GID"), g)) {
    gid = gid_t(g);
    return true;
  }
  // The account's group, looked up once per user: a recovery asks for every file it creates,
  // and each lookup reads the account database.
  static std::mutex lock;
  static uid_t lastuid = 0;
  static gid_t lastgid = 0;
  {
    std::lock_guard hold(lock);
    if (lastuid == uid && uid != 0) {
      gid = lastgid;
      return true;
    }
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  gid = pw.pw_gid;
  std::lock_guard hold(lock);
  lastuid = uid;
  lastgid = gid;
  return true;
}

int SpawnProcess(const TSpawnRequest& request) {
  if (request.argv.empty() || request.argv[0].empty()) return kSpawnNotStarted;
  TUserSwitch sw;
  bool drop = false;
  if (request.asuser && spawn_isroot()) {
    uid_t uid;
    gid_t gid;
    if (!SpawnInvokingUser(uid, gid) || !lookupUser(uid, gid, sw)) return kSpawnRefusedRoot;
    drop = true;
  }
  // The environment: the program's own, with the account's HOME, USER and LOGNAME when the
  // child becomes another user.
  std::vector<std::string> envstore;
  for (char** e = environ; e && *e; ++e) {
    std::string v(*e);
    if (drop && (v.rfind("HOME=", 0) == 0 || v.rfind("USER=", 0) == 0 ||
                 v.rfind("LOGNAME=", 0) == 0))
      continue;
    envstore.push_back(std::move(v));
  }
  if (drop) {
    envstore.push_back("HOME=" + sw.home);
    envstore.push_back("USER=" + sw.user);
    envstore.push_back("LOGNAME=" + sw.user);
  }
  std::vector<char*> envp;
  for (std::string& v : envstore) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argstore = request.argv;
  std::vector<char*> argv;
  for (std::string& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return kSpawnNotStarted;
  const bool wait = request.wait;
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return kSpawnNotStarted;
  }
  if (mid == 0) {
    ::close(pipefd[0]);
    if (!wait) {
      // A detached program: the middle child ends at once and the program is adopted by init.
      pid_t child = ::fork();
      if (child < 0) writeErrno(pipefd[1]);
      if (child != 0) _exit(0);
    }
    if (drop && (::setgroups(sw.groups.size(), sw.groups.data()) != 0 ||
                 ::setgid(sw.gid) != 0 || ::setuid(sw.uid) != 0 || ::getuid() == 0 ||
                 ::geteuid() == 0)) {
      writeErrno(pipefd[1]);
      _exit(126);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    writeErrno(pipefd[1]);
    _exit(127);
  }
  ::close(pipefd[1]);
  int err = 0;
  ssize_t got;
  do {
    got = ::read(pipefd[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got > 0) return kSpawnNotStarted;
  if (!wait) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kSpawnNotStarted;
}

void SetSpawnRunner(TSpawnRunner runner) { g_runner = runner ? runner : SpawnProcess; }
int spawn_run(const TSpawnRequest& request) { return g_runner(request); }

}  // namespace vorn
