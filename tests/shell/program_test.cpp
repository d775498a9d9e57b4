// The real program as a process: it ends with exit code 0 and no sanitizer report however the
// user leaves it; its command line and a missing display get a clear answer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "shell_fixture.h"

namespace vorn::testing {
namespace {

// Runs the program as a child process and judges it by its exit code and by what it wrote to its
// two output streams. Each test builds an environment list and arguments, passes them to
// runProgram and checks the RunResult that comes back. The child sees nothing of the tester's own
// environment except the sanitizer options, so a display on the developer's desktop can't change a
// result. A status of -1 also stands for pipes that could not be made.
struct RunResult {
  int status = -1;  // exit code, 128 + signal, -1 when it did not end in time
  std::string out, err;
};

// Runs program with args under env (added to a minimal environment); kills it after
// timeout seconds.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int timeout = 90) {
  RunResult r;
  int outp[2], errp[2];
  // Close-on-exec keeps the pipe ends themselves out of the new program; the copies dup2 makes on
  // 1 and 2 don't inherit the flag and stay open.
  if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return r;
  std::vector<std::string> envs = {"PATH=/usr/bin:/bin"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envs.push_back(std::string(keep) + "=" + v);
  envs.insert(envs.end(), env.begin(), env.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, so a program that can't be started shows up as status 127.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file and each run would
  // last until the deadline.
  close(outp[1]);
  close(errp[1]);
  pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  const auto deadline = time(nullptr) + timeout;
  while (open > 0 && time(nullptr) < deadline) {
    // Waking at least every 500 ms lets the loop check the deadline while the child is silent.
    if (poll(fds, 2, 500) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A stream that closes with nothing left to read may report POLLHUP alone; the read then
      // returns 0 and ends it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (open > 0) return r;
  // A child ended by signal 11 gives 139, for instance.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class ProgramTest : public ShellFixture {
 protected:
  std::vector<std::string> env(const std::string& extra = {}) {
    std::vector<std::string> e = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/cfg",
                                  "QT_QPA_PLATFORM=offscreen"};
    if (!extra.empty()) e.push_back(extra);
    return e;
  }
  std::string ini() {
    spit(dir + "/vorn.ini", "hints=1\nstephints=1\n");
    return "-ini" + dir + "/vorn.ini";
  }
};

class ProgramExitTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProgramExitTest, EndsWithCodeZeroAndNoSanitizerReport) {
  RunResult r = runProgram(VORN_EXIT_PROBE, {ini()},
                           env("VORN_PROBE_EXIT=" + GetParam()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  // UBSan's messages carry this wording and by default leave the exit code alone, so the status
  // check would miss them.
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramExitTest,
                         ::testing::Values("key", "menu", "close", "rights"),
                         [](const auto& info) { return info.param; });

TEST_F(ProgramTest, HelpPrintsTheUsageAndEnds) {
  for (const char* arg : {"--help", "-h"}) {
    RunResult r = runProgram(VORN_PROGRAM, {arg}, env());
    EXPECT_EQ(r.status, 0) << arg << r.err;
    EXPECT_EQ(r.out.rfind("Usage: vorn [-ini<file>]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// Without a display the toolkit would abort the process: one clear line and exit code 1.
TEST_F(ProgramTest, WithoutADisplayOneLineAndExitCodeOne) {
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM, empty: none chosen
  } cases[] = {{""}, {"xcb"}, {"wayland"}};
  for (const Case& c : cases) {
    // Built by hand because env() would choose the offscreen platform, which needs no display.
    std::vector<std::string> e = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/cfg"};
    if (*c.platform) e.push_back(std::string("QT_QPA_PLATFORM=") + c.platform);
    RunResult r = runProgram(VORN_PROGRAM, {ini()}, e);
    EXPECT_EQ(r.status, 1) << c.platform << r.err;
    // Comparing the whole text makes any extra line from the toolkit a failure.
    EXPECT_EQ(r.err, "vorn needs a graphical display (DISPLAY or WAYLAND_DISPLAY)\n") << c.platform;
  }
}

}  // namespace
}  // namespace vorn::testing
