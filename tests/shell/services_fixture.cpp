// The recording fakes of the shell's service tests.
#include "services_fixture.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "foundation/dlgstr.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "shell/vornmain_help.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn::testing {

// Replaces the runners that show message boxes and start programs with recorders, so the shell's
// service code runs without a user or a real process. The replacements capture nothing and reach
// their script and their records through static members, which SetUp empties before each test. A
// box is described in shown and takes its result from answers; a start request goes to started and
// yields spawnresult.
std::vector<ShownBox> ServicesFixture::shown;
std::vector<int32_t> ServicesFixture::answers;
std::vector<TSpawnRequest> ServicesFixture::started;
int ServicesFixture::spawnresult = 0;

std::u16string oneLine(std::u16string s) {
  for (char16_t& c : s)
    if (c == u'\n' || c == u'\r') c = u' ';
  return s;
}

namespace {

int32_t recordBox(TUIEventTarget*, TDialog* d, void* record) {
  ShownBox b;
  b.title = d->title;
  b.helpcontext = d->helpcontext;
  for (int32_t i = 0; i < d->ViewCount(); ++i) {
    // The icon's view is passed over, and the first static text that isn't empty wins, so later
    // ones don't overwrite the message.
    if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i));
        t && b.message.empty() && d->View(i) != d->lefticon)
      b.message = t->text;
    if (auto* bt = dynamic_cast<TButtonCtrl*>(d->View(i))) b.captions.push_back(bt->caption);
  }
  // The text is cut at its first NUL; with none, find gives npos and substr keeps the whole.
  if (auto* box = dynamic_cast<TMsgBoxDlg*>(d); box && record)
    b.valueline = box->valuetext.substr(0, box->valuetext.find(u'\0'));
  // Wrapped lines read as the text they came from.
  for (char16_t& c : b.message)
    if (c == u'\n' || c == u'\r') c = u' ';
  ServicesFixture::shown.push_back(b);
  return 0;
}

}  // namespace

void ServicesFixture::SetUp() {
  ShellFixture::SetUp();
  dlgsetloadstr(loadstrex);
  shown.clear();
  answers.clear();
  started.clear();
  spawnresult = 0;
  msgboxrunner = [](TUIEventTarget* o, TDialog* d, void* r) {
    recordBox(o, d, r);
    // Each box uses up one answer: with answers = {cmNo} the first box returns cmNo and the next
    // cmOK.
    if (answers.empty()) return int32_t(cmOK);
    int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  SetSpawnRunner([](const TSpawnRequest& req) {
    started.push_back(req);
    return spawnresult;
  });
  // Reads root at each call, so a test can switch it midway.
  _SetSpawnRootCheckForTest([] { return root; });
  _HelpResetForTest();
}

void ServicesFixture::TearDown() {
  msgboxrunner = ExecuteDialog;
  SetSpawnRunner(nullptr);
  _SetSpawnRootCheckForTest(nullptr);
  _HelpResetForTest();
  ShellFixture::TearDown();
}

std::string ServicesFixture::makeHelp() {
  const std::string help = dir + "/bin/help";
  mkdir(help.c_str(), 0755);
  for (const char* page : {"toc.html", "raids.html", "fullscan.html", "setup.html"})
    spit(help + "/" + page, "<html></html>\n");
  char buf[PATH_MAX];
  // Resolves symbolic links in the scratch path; if that fails, the unresolved path is returned.
  return ::realpath(help.c_str(), buf) ? std::string(buf) : help;
}

}  // namespace vorn::testing
