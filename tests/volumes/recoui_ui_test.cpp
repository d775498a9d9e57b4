// The recovery's questions on real dialogs (offscreen): what the option request offers and
// answers, and that the events table and the sector-list dialog give the record back as the
// user left it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_queue.h"
#include "volumes/recoctx.h"
#include "volumes/recoui_ui.h"

namespace vorn {
namespace {

// Answers each box: the test's routine sees the dialog and gives the closing command.
struct Answer {
  static inline std::function<int32_t(TDialog*)> with;
  static int32_t run(TUIEventTarget*, TDialog* d, void*) { return with ? with(d) : cmCancel; }
};

std::vector<TCluster*> clusters(TDialog* d) {
  std::vector<TCluster*> v;
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* c = dynamic_cast<TCluster*>(d->View(i))) v.push_back(c);
  return v;
}

class RecoUi : public ::testing::Test {
 protected:
  void SetUp() override { inputboxrunner = Answer::run; }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    Answer::with = nullptr;
  }
  trecoui ui;
};

TEST_F(RecoUi, OptionRequestAnswersTheChosenOptionOrItsButtons) {
  recooptionrec rec;
  rec.title = u"Error reading";
  rec.text = u"docs/100%.txt";
  rec.options = {u"Retry", u"Skip", u"Skip all"};
  rec.enabled = {1, 1, 0};
  rec.preselected = 1;
  rec.actionbutton = 1;
  // OK gives the option the record holds: the preselected one unless the user picked another.
  bool hasoptions = false;
  Answer::with = [&](TDialog* d) {
    hasoptions = !clusters(d).empty();
    return int32_t(cmYes);
  };
  EXPECT_EQ(ui.optionrequest(rec), 1);
  EXPECT_TRUE(hasoptions);
  rec.preselected = -1;
  EXPECT_EQ(ui.optionrequest(rec), kRecoOptClosed);
  Answer::with = [](TDialog*) { return int32_t(cmNo); };
  EXPECT_EQ(ui.optionrequest(rec), kRecoOptAction);
  Answer::with = [](TDialog*) { return int32_t(cmCancel); };
  EXPECT_EQ(ui.optionrequest(rec), kRecoOptClosed);
  // Two further buttons leave no room for "Action...": they answer by their index.
  rec.buttons = {u"Event Handler...", u"Device I/O parameters..."};
  Answer::with = [](TDialog*) { return int32_t(cmOK); };
  EXPECT_EQ(ui.optionrequest(rec), kRecoOptButton + 1);
}

TEST_F(RecoUi, EventsTableGivesBackTheRowsAndLimits) {
  recoeventsdlgrec rec;
  rec.title = u"Event Handler";
  rec.groupheader[0] = u"Events 1";
  rec.groupheader[1] = u"Events 2";
  for (int g = 0; g < 2; g++) {
    for (int r = 0; r < 3; r++)
      rec.rows[g].push_back({u"Row:", {u"Request", u"Skip", u"Rename"}, (r + g) % 3});
    rec.limitlabel[g] = u"Max:";
    rec.limit[g] = 16 + g;
  }
  Answer::with = [](TDialog*) { return int32_t(cmOK); };
  ASSERT_TRUE(ui.eventsdlg(rec));
  for (int g = 0; g < 2; g++) {
    for (int r = 0; r < 3; r++) EXPECT_EQ(rec.rows[g][size_t(r)].chosen, (r + g) % 3);
    EXPECT_EQ(rec.limit[g], 16 + g);
  }
  Answer::with = [](TDialog*) { return int32_t(cmCancel); };
  EXPECT_FALSE(ui.eventsdlg(rec));
}

TEST_F(RecoUi, SectorListDialogKeepsTheOptionsAcrossTheRangesButton) {
  recosectorlistrec rec;
  rec.title = u"List sectors to file";
  rec.text = u"Create a list of sectors occupied by files";
  rec.rangestext = u"Specified ranges only: -";
  cstrW(rec.path, u"/tmp/filelist.txt", 255);
  rec.paths = 1;
  rec.inlineruns = 1;
  rec.bytes = 1;
  Answer::with = [](TDialog*) { return int32_t(7); };
  EXPECT_EQ(ui.sectorlistdlg(nullptr, rec), 7);
  EXPECT_TRUE(rec.paths);
  EXPECT_FALSE(rec.virtualruns);
  EXPECT_TRUE(rec.inlineruns);
  EXPECT_TRUE(rec.bytes);
  EXPECT_EQ(rec.filehandle, -1);
  Answer::with = [](TDialog*) { return int32_t(cmCancel); };
  EXPECT_EQ(ui.sectorlistdlg(nullptr, rec), cmCancel);
}

}  // namespace
}  // namespace vorn
