// Starting other programs: always by argument vector, never through a shell. The runner is
// replaceable so that tests see the argument vector without starting anything.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorn {

struct TSpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up in PATH
  // Run as the user the program acts for: when the process runs as root, the invoking user of
  // pkexec or sudo (refused when none is known); otherwise the process's own user.
  bool asuser = false;
  // Wait for the program's end and return its exit status; otherwise it is detached (adopted
  // by init) and the result only says whether it started.
  bool wait = false;
};

// Results besides an exit status.
constexpr int kSpawnNotStarted = -1;   // fork or exec failed (program missing)
constexpr int kSpawnRefusedRoot = -2;  // asuser while root and no invoking user is known

// The user an elevated run acts for, from the environment: PKEXEC_UID (group from the
// account), else SUDO_UID with SUDO_GID; false when none or root is named.
bool InvokingUserIds(uid_t& uid, gid_t& gid);
// The same, only while the process is root.
bool SpawnInvokingUser(uid_t& uid, gid_t& gid);

// Starts the program: the exit status (0..255, 128 + signal) when waited, 0 when a detached
// program started, or one of the results above.
int SpawnProcess(const TSpawnRequest& request);

// Through the installed runner (SpawnProcess unless a test installed another).
using TSpawnRunner = int (*)(const TSpawnRequest& request);
void SetSpawnRunner(TSpawnRunner runner);  // nil: SpawnProcess
int spawn_run(const TSpawnRequest& request);

// Test seam: whether the process counts as root (nil: geteuid() == 0).
void _SetSpawnRootCheckForTest(bool (*isroot)());
bool spawn_isroot();

}  // namespace vorn
