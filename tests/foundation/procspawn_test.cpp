// Starting programs: arguments arrive one by one and nothing passes through a shell, a missing
// program is reported, a waited program's exit status comes back, and root without a known
// invoking user starts nothing on a user's behalf.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/procspawn.h"

namespace vorn {
namespace {

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-spawn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    script = dir + "/recorder";
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << dir << "/args.tmp' && mv '" << dir
      << "/args.tmp' '" << dir << "/args'\nexit 3\n";
    s.close();
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }
  void TearDown() override {
    _SetSpawnRootCheckForTest(nullptr);
    unsetenv("PKEXEC_UID");
    unsetenv("SUDO_UID");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string args(int waitms) {
    for (int i = 0; i < waitms / 10; ++i) {
      std::ifstream in(dir + "/args");
      std::stringstream ss;
      ss << in.rdbuf();
      if (!ss.str().empty()) return ss.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::string dir, script;
};

TEST_F(SpawnTest, ArgumentsArriveUnchangedAndTheStatusComesBack) {
  const std::string hostile = "a b;touch " + dir + "/pwned $(touch " + dir + "/pwned2)";
  TSpawnRequest req;
  req.argv = {script, hostile, ""};
  req.wait = true;
  EXPECT_EQ(SpawnProcess(req), 3);
  EXPECT_EQ(args(100), "2|" + hostile + "||");
  EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/pwned2").c_str(), F_OK), 0);

  unlink((dir + "/args").c_str());
  req.wait = false;  // detached: started is all it says
  EXPECT_EQ(SpawnProcess(req), 0);
  EXPECT_EQ(args(5000), "2|" + hostile + "||");
}

TEST_F(SpawnTest, MissingProgramIsNotStarted) {
  for (bool wait : {true, false}) {
    TSpawnRequest req;
    req.argv = {dir + "/no-such-program", "x"};
    req.wait = wait;
    EXPECT_EQ(SpawnProcess(req), kSpawnNotStarted) << wait;
  }
  EXPECT_EQ(SpawnProcess(TSpawnRequest{}), kSpawnNotStarted);
}

TEST_F(SpawnTest, RootWithoutInvokingUserStartsNothingForTheUser) {
  _SetSpawnRootCheckForTest([] { return true; });
  unsetenv("PKEXEC_UID");
  unsetenv("SUDO_UID");
  TSpawnRequest req;
  req.argv = {script, "x"};
  req.asuser = true;
  req.wait = true;
  EXPECT_EQ(SpawnProcess(req), kSpawnRefusedRoot);
  setenv("PKEXEC_UID", "0", 1);  // acting for root is acting as root
  EXPECT_EQ(SpawnProcess(req), kSpawnRefusedRoot);
  EXPECT_EQ(args(50), "");
  uid_t uid;
  gid_t gid;
  setenv("PKEXEC_UID", "12a", 1);
  EXPECT_FALSE(SpawnInvokingUser(uid, gid));
}

// PKEXEC_UID names the user and the account gives the group, each time the variable changes
// within one process (the group is kept per user, not once for all); an unknown user is none.
TEST_F(SpawnTest, InvokingUserFollowsTheVariableFromCallToCall) {
  std::vector<std::pair<uid_t, gid_t>> accounts;
  for (uid_t u = 1; u < 100 && accounts.size() < 3; ++u)
    if (const struct passwd* pw = getpwuid(u)) accounts.push_back({u, pw->pw_gid});
  if (accounts.size() < 2) GTEST_SKIP() << "fewer than two accounts below uid 100";
  for (int round = 0; round < 2; ++round) {
    for (const auto& [u, g] : accounts) {
      setenv("PKEXEC_UID", std::to_string(u).c_str(), 1);
      uid_t uid = 0;
      gid_t gid = 0;
      ASSERT_TRUE(InvokingUserIds(uid, gid)) << u;
      EXPECT_EQ(uid, u);
      EXPECT_EQ(gid, g) << "uid " << u << " round " << round;
    }
  }
  setenv("PKEXEC_UID", "3999999999", 1);
  uid_t uid;
  gid_t gid;
  ASSERT_EQ(getpwuid(3999999999u), nullptr);
  EXPECT_FALSE(InvokingUserIds(uid, gid));
  setenv("PKEXEC_UID", std::to_string(accounts[0].first).c_str(), 1);
  EXPECT_TRUE(InvokingUserIds(uid, gid));
  EXPECT_EQ(gid, accounts[0].second);
}

}  // namespace
}  // namespace vorn
