// The reconstruction request: "less" and "more" results over the found-block classes, the hint
// percentages, the selection-mode list, the check boxes, the request's choices with a scripted
// dialog (continue after a break, custom fragments, cancel, the full scan of a volume without
// an MFT), and the fragments the volume's own $MFT covers left out of the selected list.
#include <gtest/gtest.h>

#include "ntfs/ntfsmkreq.h"
#include "ntfsmktree_support.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

ntfs_mkrequest request(ntfs_mktree& t, bool hasmft, uint32_t offered = 0) {
  ntfs_mkrequest r;
  r.t = &t;
  t.params.offeredclasses = int32_t(offered);
  if (hasmft) r.choices |= kReqHasMft;
  r.cbenabled = kCbEnabledBase | kCbEnabledShort;
  return r;
}

TEST(NtfsMakeTreeRequest, MoreAndLessResultsStepThroughTheClasses) {
  ntfs_mktree t;
  ntfs_mkrequest r = request(t, true);
  const uint32_t more[] = {0x200, 0x208, 0x228, 0x22C, 0x23C, 0x23E, 0x23E};
  for (uint32_t want : more) {
    ntfs_maketree_request_onselect(r, kReqEvMore);
    EXPECT_EQ(r.classes, want);
    EXPECT_EQ(r.choice, kReqCustom);
    EXPECT_TRUE(r.checkboxes & kCbShifted) << "\"Shifted\" is ticked when it can change";
  }
  struct row {
    uint32_t from, offered, to;
    int32_t choice;
  } rows[] = {
      {0x22C, 0, 0x228, kReqCustom},     // 0x2 and 0x10 not selected: the step for 0x4
      {0x23E, 0, 0x23C, kReqCustom},     // the step for 0x2
      {0x23C, 0, 0x22C, kReqCustom},     // the step for 0x10 (0x2 is not selected)
      {0x208, 0, 0x200, kReqCustom},     // 0x8 and the classes after it
      {0x200, 0, 0, kReqPure},           // nothing left: pure on a volume with records
      {0x22C, 0x208, 0x200, kReqCustom}, // 0x4 and 0x20 are not offered: the step for 0x8
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.from);
    t.params.fragschosen = 1;
    r = request(t, true, c.offered);
    r.classes = c.from;
    r.choice = kReqDefault;
    ntfs_maketree_request_onselect(r, kReqEvLess);
    EXPECT_EQ(r.classes, c.to);
    EXPECT_EQ(r.choice, c.choice);
    EXPECT_EQ(t.params.fragschosen, 0) << "a changed selection drops the chosen fragments";
  }
  // "More" with 0x200 not offered starts at 0x208.
  r = request(t, true, 0x3E);
  ntfs_maketree_request_onselect(r, kReqEvMore);
  EXPECT_EQ(r.classes, 0x208u);
  // Nothing left on a volume without records: the selection stays, the classes are not in use.
  t.params.fragschosen = 1;
  r = request(t, false);
  r.classes = 0x200;
  r.choice = kReqCustom;
  r.classesinuse = 1;
  ntfs_maketree_request_onselect(r, kReqEvLess);
  EXPECT_EQ(r.classes, 0x200u);
  EXPECT_EQ(r.classesinuse, 0);
  EXPECT_EQ(t.params.fragschosen, 1);
  // Pure and default from the list clear the classes.
  r = request(t, true);
  r.classes = 0x22C;
  r.choice = kReqCustom;
  t.params.fragschosen = 1;
  ntfs_maketree_request_onselect(r, kReqEvChoice, kReqPure);
  EXPECT_EQ(r.choice, kReqPure);
  EXPECT_EQ(r.classes, 0u);
  EXPECT_EQ(t.params.fragschosen, 0);
}

TEST(NtfsMakeTreeRequest, HintPercentages) {
  ntfs_mktree t;
  t.params.fsblocksavail = 1;
  // Default on a volume with records: 0x22C of every class; half of each plus 50.
  ntfs_mkrequest r = request(t, true);
  r.choice = kReqDefault;
  ntfs_maketree_request_prepare(r);
  EXPECT_EQ(r.classes, kClsDefault);
  EXPECT_EQ(r.classesinuse, 1);
  EXPECT_EQ(r.differs, 1);
  EXPECT_EQ(r.pct[0], 70 / 2 + 50);
  EXPECT_EQ(r.pct[1], 22 / 2 + 50);
  EXPECT_EQ(r.pct[2], 52 / 2 + 50);
  for (int p : r.pct) EXPECT_GE(p, 50);
  EXPECT_FALSE(r.choices & kReqFragsChosen);
  // Every offered class, no records: 100 in use; custom sets the fragments bit.
  r = request(t, false, 0x20C);
  r.classes = 0x20C;
  r.choice = kReqCustom;
  ntfs_maketree_request_prepare(r);
  EXPECT_EQ(r.differs, 0);
  EXPECT_EQ(r.pct[0], 100);
  EXPECT_EQ(r.pct[1], (8 + 6 + 4) * 100 / 60);
  EXPECT_TRUE(r.choices & kReqFragsChosen);
  // Without found blocks default takes no classes.
  t.params.fsblocksavail = 0;
  r = request(t, false);
  r.choice = kReqDefault;
  ntfs_maketree_request_prepare(r);
  EXPECT_EQ(r.classes, 0u);
  EXPECT_EQ(r.pct[0], 0);
}

TEST(NtfsMakeTreeRequest, SelectionModeItemsShowTheirOwnModes) {
  // 1711: "exclude deleted", "deleted only", "include deleted".
  const int32_t modes[] = {kSelInUse, kSelNotInUse, kSelAll};
  for (int32_t item = 0; item < 3; item++) {
    EXPECT_EQ(ntfs_selmode_fromitem(item), modes[item]);
    EXPECT_EQ(ntfs_selmode_toitem(modes[item]), item);
  }
}

TEST(NtfsMakeTreeRequest, CheckBoxesAndParameters) {
  ntfs_volscanparams p;
  ntfs_volscanparams_reset(p);
  EXPECT_EQ(ntfs_mkreq_checkboxes(p), kCbNoMerge | kCbIndx);
  p.allindx = 1;
  p.doindx = 0;
  EXPECT_EQ(ntfs_mkreq_checkboxes(p) & (kCbIndx | kCbAllIndx), kCbIndx | kCbAllIndx);
  ntfs_mkreq_applycheckboxes(p, kCbAllIndx | kCbExtraFound | kCbTechRecs);
  EXPECT_EQ(p.nomerge, 0);
  EXPECT_EQ(p.doindx, 1) << "\"max. process INDX'es\" processes them";
  EXPECT_EQ(p.allindx, 1);
  EXPECT_EQ(p.shifted, 0);
  EXPECT_EQ(p.extrafound, 1);
  EXPECT_EQ(p.techrecs, 1);
}

// A dialog that answers from a script and remembers what it was shown.
struct scripteddialog : ntfs_mkrequest_ui {
  struct answer {
    int32_t choice;
    bool ok;
    std::function<void(ntfs_mkrequest&)> edit;
  };
  std::vector<answer> answers;
  std::vector<ntfs_mkrequest> shown;
  std::vector<uint16_t> fifth;
  ntfs_mkrequest_ui* previous;
  scripteddialog() { previous = mkrequestui_install(this); }
  ~scripteddialog() override { mkrequestui_install(previous); }
  int32_t MFTRequestEx(TUIObjectCtrl*, int32_t command, uint16_t title, uint32_t, const uint16_t* texts,
                       int32_t count, ntfs_mkrequest& r, bool& accepted) override {
    EXPECT_EQ(command, kCmReconstructRequest);
    EXPECT_EQ(title, kStrReqTitle);
    EXPECT_EQ(count, kReqChoices);
    shown.push_back(r);
    fifth.push_back(texts[kReqFullScan]);
    if (answers.empty()) return -1;
    answer a = answers.front();
    answers.erase(answers.begin());
    if (a.edit) a.edit(r);
    accepted = a.ok;
    return a.choice;
  }
};

// Fragments found by "the dialog": one fragment of 16 records far from the volume's MFT.
struct onefragment : ntfs_fragservices {
  ntfs_fragservices* previous;
  int dialogs = 0;
  onefragment() { previous = fragservices_install(this); }
  ~onefragment() override { fragservices_install(previous); }
  bool execMftsecrunsDialog(TUIObjectCtrl*, tntvolumemanager*, mftsecruns& list, bool,
                            bool) override {
    dialogs++;
    mftsecfrag f;
    f.ofs = 1 << 20;
    f.file = 0;
    f.len = 16;
    f.FILE = 1024;
    f.selected = 1;
    list.runs.push_back(f);
    return true;
  }
};

struct postedscan : volscan {
  volscan* previous;
  int posted = 0;
  int32_t mode = 0, command = 0;
  postedscan() { previous = volscan_install(this); }
  ~postedscan() override { volscan_install(previous); }
  void devscan_post(device*, uint32_t, int32_t m, int64_t, int64_t, const char16_t*,
                    int32_t c) override {
    posted++;
    mode = m;
    command = c;
  }
};

class NtfsMakeTreeRequestImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_F(NtfsMakeTreeRequestImages, ContinueIsProposedAfterABreak) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  r.t.state.processed = 40;
  r.t.params.mode = kReqPure;
  scripteddialog dlg;
  dlg.answers.push_back({kReqContinue, true, {}});
  EXPECT_TRUE(ntfs_maketree_request(nullptr, r.t, false));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].choice, kReqContinue);
  EXPECT_TRUE(dlg.shown[0].choices & kReqCanContinue);
  EXPECT_TRUE(dlg.shown[0].choices & kReqHasMft);
  EXPECT_EQ(dlg.fifth[0], kStrReqChoice[kReqFullScan]);
  EXPECT_EQ(r.t.params.mode, kReqPure) << "continue keeps the mode of the broken run";
  EXPECT_EQ(r.t.state.processed, 40);
  EXPECT_TRUE(r.t.frags.selected.empty());
}

TEST_F(NtfsMakeTreeRequestImages, CustomFragmentsTakeContinueAway) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  r.t.state.processed = 40;
  scripteddialog dlg;
  onefragment frags;
  dlg.answers.push_back({kReqCustom, false, {}});  // the custom button
  dlg.answers.push_back({kReqCustom, true, {}});   // then OK
  EXPECT_TRUE(ntfs_maketree_request(nullptr, r.t, false));
  EXPECT_EQ(frags.dialogs, 1);
  ASSERT_EQ(dlg.shown.size(), 2u);
  EXPECT_TRUE(dlg.shown[0].choices & kReqCanContinue);
  EXPECT_FALSE(dlg.shown[1].choices & kReqCanContinue);
  EXPECT_TRUE(dlg.shown[1].choices & kReqFragsChosen);
  EXPECT_EQ(dlg.shown[1].choice, kReqCustom);
  EXPECT_EQ(r.t.params.fragschosen, 1);
  EXPECT_EQ(r.t.params.mode, kReqCustom);
  EXPECT_EQ(r.m->activefrags, &r.m->frags);
  EXPECT_EQ(r.t.frags.selected, std::vector<int32_t>{0});
}

TEST_F(NtfsMakeTreeRequestImages, CancelRestoresEverything) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  const ntfs_volscanparams before = r.t.params;
  scripteddialog dlg;
  onefragment frags;
  dlg.answers.push_back({kReqCustom, false, {}});
  dlg.answers.push_back({-1, false, [&](ntfs_mkrequest& q) { q.t->params.lowrecno = 77; }});
  EXPECT_FALSE(ntfs_maketree_request(nullptr, r.t, false));
  EXPECT_EQ(r.t.params.lowrecno, before.lowrecno);
  EXPECT_EQ(r.t.params.fragschosen, before.fragschosen);
  EXPECT_EQ(r.m->activefrags, nullptr) << "the list made during the request is dropped";
  EXPECT_TRUE(r.m->frags.runs.empty());
}

TEST_F(NtfsMakeTreeRequestImages, PureDropsTheFragmentsAndAutomaticDoesNotAsk) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  r.m->setloadingenabled(true);  // the volume's own tree so far
  {
    scripteddialog dlg;
    EXPECT_TRUE(ntfs_maketree_request(nullptr, r.t, true));
    EXPECT_TRUE(dlg.shown.empty()) << "pure is taken without asking";
    EXPECT_EQ(r.t.params.mode, kReqPure);
  }
  r.m->setloadingenabled(false);
  onefragment frags;
  {
    scripteddialog dlg;
    dlg.answers.push_back({kReqCustom, false, {}});
    dlg.answers.push_back({kReqCustom, true, {}});
    ASSERT_TRUE(ntfs_maketree_request(nullptr, r.t, false));
    ASSERT_EQ(r.t.frags.selected.size(), 1u);
  }
  scripteddialog dlg;  // pure picked from the list, as the dialog's handler does it
  dlg.answers.push_back({kReqPure, true, [](ntfs_mkrequest& q) {
                           ntfs_maketree_request_onselect(q, kReqEvChoice, kReqPure);
                         }});
  EXPECT_TRUE(ntfs_maketree_request(nullptr, r.t, false));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].choice, kReqCustom);
  EXPECT_EQ(r.t.params.mode, kReqPure);
  EXPECT_EQ(r.m->activefrags, nullptr);
  EXPECT_TRUE(r.m->frags.runs.empty());
  EXPECT_TRUE(r.t.frags.selected.empty());
}

TEST_F(NtfsMakeTreeRequestImages, NoMftAndNoScanResultsRunsTheFullScanUnasked) {
  // The boot sector says where the MFT is; nothing is there.
  std::vector<uint8_t> img = test::readfile(dir + "/ntfs-512.img");
  const initparams p = test::bootparams(img);
  std::fill_n(img.begin() + ptrdiff_t(p.mftcluster * p.clustersize), 64 * p.mftrecsize, 0);
  std::fill_n(img.begin() + ptrdiff_t(p.mirrcluster * p.clustersize), 4 * p.mftrecsize, 0);
  test::rebuilt r(test::memorydevice(std::move(img)));
  ASSERT_TRUE(r.m);
  postedscan scan;
  scripteddialog dlg;
  EXPECT_FALSE(ntfs_maketree_request(nullptr, r.t, false));
  EXPECT_TRUE(dlg.shown.empty());
  EXPECT_EQ(scan.posted, 1);
  EXPECT_EQ(scan.mode, 5 | 2);
  EXPECT_EQ(scan.command, 0);
}

// A device scan that completed the partition and found fragments of the volume.
struct scannedfragments : volscan, ntfs_fragservices {
  volscan* previousscan;
  ntfs_fragservices* previousfrag;
  char module = 0;
  mftsecruns found;
  scannedfragments() {
    previousscan = volscan_install(this);
    previousfrag = fragservices_install(this);
    mftsecfrag f;
    f.ofs = 1 << 20;
    f.file = 40;
    f.len = 8;
    f.FILE = 1024;
    f.selected = 1;
    found.runs.push_back(f);
  }
  ~scannedfragments() override {
    volscan_install(previousscan);
    fragservices_install(previousfrag);
  }
  tdevscan_module* dev_getscanmodule(device*, int32_t kind) override {
    return kind == 1 ? reinterpret_cast<tdevscan_module*>(&module) : nullptr;
  }
  bool devscan_rangecompleted(device*, uint32_t, int64_t, int64_t) override { return true; }
  int32_t devscan_getclustypstartindx(device*, int64_t, int64_t, int64_t) override { return 0; }
  mftsecruns* scanfrags(device*, tdevscan_module* m) override { return m ? &found : nullptr; }
};

TEST_F(NtfsMakeTreeRequestImages, ScanFragmentsProposeTheDefault) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  reconstrparams params;
  ntfs_initreconstructparams(r.t, params);
  EXPECT_EQ(params.module, nullptr) << "no scan, no module";
  EXPECT_EQ(params.param1, 512);

  scannedfragments scan;
  ntfs_initreconstructparams(r.t, params);
  EXPECT_NE(params.module, nullptr);
  EXPECT_EQ(params.context, &scan.found);
  EXPECT_EQ(params.blocks, &r.m->fsblocks);

  scripteddialog dlg;
  dlg.answers.push_back({kReqDefault, true, {}});
  EXPECT_TRUE(ntfs_maketree_request(nullptr, r.t, false));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].choice, kReqDefault);
  EXPECT_TRUE(dlg.shown[0].choices & kReqFoundBlocks);
  EXPECT_TRUE(dlg.shown[0].checkboxes & kCbShifted);
  EXPECT_EQ(dlg.fifth[0], kStrReqFullScanDone);
  EXPECT_EQ(r.t.params.fsblocksavail, 1);
  EXPECT_EQ(r.t.params.fragschosen, 1);
  EXPECT_EQ(r.m->activefrags, &scan.found) << "the scan's list is the volume's";
  EXPECT_EQ(r.t.frags.selected, std::vector<int32_t>{0});
  EXPECT_EQ(r.t.params.wantedclasses, int32_t(kCbExtraFound))
      << "nothing asked and nothing wanted: the short runs' class";
}

TEST_F(NtfsMakeTreeRequestImages, FragmentsInsideTheOwnMftAreNotSelected) {
  test::rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  const initparams p = test::bootparams(test::readfile(dir + "/ntfs-512.img"));
  mftsecruns& list = r.m->frags;
  mftsecfrag own;  // records 16 to 31 where the volume's $MFT keeps them
  own.ofs = p.mftcluster * p.clustersize + 16 * p.mftrecsize;
  own.file = 16;
  own.len = 16;
  own.FILE = p.mftrecsize;
  own.selected = 1;
  mftsecfrag shifted = own;  // the same records one record further on: not the $MFT's
  shifted.ofs += p.mftrecsize;
  mftsecfrag far = own;
  far.ofs = 1 << 20;
  list.runs = {far, own, shifted};
  ntfs_mktree_frags(r.t).list = &list;
  volume_update_mftsortruns(r.t);
  EXPECT_EQ(r.t.frags.selected, (std::vector<int32_t>{2, 0})) << "sorted by disk position";
  for (const mftsecfrag& f : list.runs) EXPECT_EQ(f.selected, 1) << "the selection is kept";

  // The $MFT's data grows over a selected fragment: only the range given counts.
  std::vector<int32_t> sel = {0, 1, 2, -1, 7};
  const int64_t recperclus = p.clustersize / p.mftrecsize;
  volmftruns_removemftdataruns(*r.m->vol(), &list, sel, 0, 16 / std::max<int64_t>(recperclus, 1));
  EXPECT_EQ(sel, (std::vector<int32_t>{0, 1, 2})) << "records 16 on lie past the range";
  volmftruns_removemftdataruns(*r.m->vol(), &list, sel, 0, 0);
  EXPECT_EQ(sel, (std::vector<int32_t>{0, 2}));
  for (const mftsecfrag& f : list.runs) EXPECT_EQ(f.selected, 1);

  std::vector<uint8_t> mask;
  list.runs[1].selected = 0;
  getcurrbitmask(mask, list);
  EXPECT_EQ(mask, std::vector<uint8_t>{0x5});
  for (mftsecfrag& f : list.runs) f.selected = 0;
  applybitmask(mask, list);
  EXPECT_EQ(list.runs[0].selected + list.runs[1].selected * 2 + list.runs[2].selected * 4, 5);
}

}  // namespace
}  // namespace vorn
