// Administrator check and restart: the pkexec argument vector with the configuration path,
// the message when pkexec cannot start the program, the question's buttons and help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/srcstr.h"
#include "services_fixture.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_uac.h"

namespace vorn::testing {
namespace {

// Checks how the program asks for administrator rights and restarts itself through pkexec, with no
// process started: the tests set fields of mainparams, the root flag and the scripted answers,
// call the UAC functions, then read the recorded boxes and start requests. The configuration path
// is written straight into mainparams, terminator included, so an empty string gives an empty
// path.
class UacTest : public ServicesFixture {
 protected:
  void setIni(const std::u16string& p) {
    std::memcpy(mainparams->inipath, p.c_str(), (p.size() + 1) * sizeof(char16_t));
    mainparams->inilocated = 1;
  }
};

TEST_F(UacTest, RestartCarriesTheConfigurationPathAsOneArgument) {
  // The blank, the semicolon and the $( ) would split or expand in a shell; here they must arrive
  // unchanged inside one argument.
  setIni(u"/home/u/my vorn;$(x).ini");
  const std::vector<std::string> argv = UAC_ElevateArgv();
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], "pkexec");
  EXPECT_EQ(argv[1], dir + "/bin/vornx");
  EXPECT_EQ(argv[2], "-ini/home/u/my vorn;$(x).ini");
  // find gives the first match, so position 1 picks out arguments of the form "-ini..." and a
  // later ".ini" in the path doesn't count. The option must occur exactly once.
  EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                          [](const std::string& a) { return a.find("ini") == 1; }),
            1);

  // An empty "-ini" (no configuration file at all) is passed on as such.
  setIni(u"");
  mainparams->inierror = 1;
  EXPECT_EQ(UAC_ElevateArgv()[2], "-ini");
}

TEST_F(UacTest, RestartWaitsForPkexecAndExplainsAFailure) {
  setIni(u"/home/u/vorn.ini");
  struct Case {
    int result;
    bool message;
  } cases[] = {{0, false}, {1, false}, {126, true}, {127, true}, {kSpawnNotStarted, true}};
  // Exit code 1 is as silent as 0; just 126, 127 and kSpawnNotStarted bring up the box.
  // UAC_Elevate returns true in all five cases.
  for (const Case& c : cases) {
    started.clear();
    shown.clear();
    spawnresult = c.result;
    EXPECT_TRUE(UAC_Elevate());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].wait);
    EXPECT_EQ(started[0].argv[0], "pkexec");
    ASSERT_EQ(shown.size(), c.message ? 1u : 0u) << c.result;
    if (c.message) {
      EXPECT_EQ(shown[0].message, oneLine(loadstrW(1657)));
      // rfind from position 0 tests for a prefix, so more text may follow. The line offers the
      // same command for sudo, with the program and the option each in single quotes.
      EXPECT_EQ(shown[0].valueline.rfind(u"sudo '" + u16(dir) + u"/bin/vornx' '-ini/home/u/vorn.ini'", 0), 0u)
          << std::string(shown[0].valueline.begin(), shown[0].valueline.end());
    }
  }
}

TEST_F(UacTest, QuestionOffersAdminAndExit) {
  // Root or notadmin=1 is enough by itself to go on without a box.
  root = true;
  EXPECT_TRUE(UAC_Continue());
  EXPECT_TRUE(shown.empty());

  root = false;
  mainparams->notadmin = 1;  // "notadmin=1": no question
  EXPECT_TRUE(UAC_Continue());
  EXPECT_TRUE(shown.empty());

  mainparams->notadmin = 0;
  // Set to 1 first, so that the 0 found afterwards must come from the call.
  mainparams->iniwritable = 1;
  answers = {cmNo};  // Exit
  EXPECT_FALSE(UAC_Continue());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(mainparams->iniwritable, 0);  // the configuration file was closed
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, oneLine(loadstrW(1066)));
  EXPECT_EQ(shown[0].helpcontext, 7409);
  ASSERT_GE(shown[0].captions.size(), 2u);
  EXPECT_EQ(shown[0].captions[0], std::u16string(loadstrW(2216)));
  EXPECT_EQ(shown[0].captions[1], std::u16string(loadstrW(2249)));

  // The result is false as for Exit; what differs is the one recorded start. spawnresult is still
  // 0, so no failure box follows.
  answers = {cmYes};  // Admin
  EXPECT_FALSE(UAC_Continue());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv[0], "pkexec");
}

TEST_F(UacTest, QuestionHelpOpensTheRightsPage) {
  const std::string help = makeHelp();
  TDialog d(TRect{0, 0, 10, 5}, TextArg(u"x"), 0);
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.id = cmDialogHelp;
  // The handler is called directly on a dialog that is never shown. It uses up the help command by
  // setting the kind to evNothing.
  UACDlgEventHandler(&d, ev);
  EXPECT_EQ(ev.kind, evNothing);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv[1], help + "/setup.html");

  // The kind has to be set again after the first call cleared it. A command other than help must
  // pass through unchanged, or the dialog's own buttons would stop working.
  ev.kind = evCommand;
  ev.id = cmOK;
  UACDlgEventHandler(&d, ev);
  EXPECT_EQ(ev.kind, evCommand);
}

}  // namespace
}  // namespace vorn::testing
