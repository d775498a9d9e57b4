// "Construct RAID" on real widgets (offscreen): the defaults, the kinds and their checks on OK,
// members removed and moved, a segment set on every member, the rotation editor, and sets of
// RAID 0 and RAID 5 built from member images of a real FAT image that read back as that image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraiddlg.h"
#include "devices/devraiddlg_ui.h"
#include "devices/devraidmap.h"
#include "devices/devsectsel.h"
#include "devices/devtitle.h"
#include "devtest_support.h"
#include "dlgtest_support.h"
#include "raidstriper.h"
#include "ui_textfit.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/vorndata_images.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::DialogScript;

constexpr uint16_t kStrRotTitle = 3040, kStrDiskSize = 3045;
constexpr int32_t kEntryStripe = 1, kEntryMirror = 2, kEntryRaid5Fwd = 4, kEntryRaid5BwdDyn = 6,
                  kEntryRaid6Fwd = 8, kEntryJbod = 13;

traiddialog* raid(TDialog* d) { return static_cast<traiddialog*>(d); }

void command(TDialog* d, int32_t id, TView* v = nullptr) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = id;
  ev.info = reinterpret_cast<intptr_t>(v);
  d->HandleEvent(ev);
}
// The user's choice in one of the boxes, with the notification it sends.
void choose(TDialog* d, TComboBoxCtrl* box, int32_t entry) {
  box->SetCurSel(entry);
  command(d, cmComboChosen, box);
}
uint32_t boxvalue(TComboBoxCtrl* box) {
  uint32_t v = 0;
  box->GetData(&v);
  return v;
}

// What the boxes showed (titles and texts) and the answers they get; the size box of a
// segment writes its record as the test says.
struct Boxes {
  static inline std::vector<std::u16string> texts;
  static inline std::vector<int32_t> answers;
  static inline int64_t size = 0;  // bytes typed into "Set Disk Size"
  static inline uint32_t all = 0;  // "Apply to all disks"
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    std::u16string t(d->title);
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* s = dynamic_cast<TStaticCtrl*>(d->View(i))) t += u" " + s->text;
    texts.push_back(t);
    if (std::u16string(d->title) == loadstrW(kStrDiskSize)) {
      auto* r = static_cast<uint8_t*>(record);
      const uint32_t unit = tou_bytes;
      std::memcpy(r, &size, 8);
      std::memcpy(r + 8, &unit, 4);
      std::memcpy(r + 12, &all, 4);
    }
    if (answers.empty()) return cmOK;
    const int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  static bool saw(uint16_t id) {
    const std::u16string want = loadstrW(id);
    for (const auto& t : texts)
      if (t.find(want) != std::u16string::npos) return true;
    return false;
  }
};

DialogScript* g_script = nullptr;
std::u16string g_rottext;  // what the rotation editor showed
const char16_t* g_rotanswer = nullptr;
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  if (std::u16string(d->title) == loadstrW(kStrRotTitle)) {
    char16_t* text = *static_cast<char16_t**>(record);
    g_rottext = text;
    if (!g_rotanswer) return cmCancel;
    std::u16string a(g_rotanswer);
    std::memcpy(text, a.c_str(), (a.size() + 1) * sizeof(char16_t));
    return cmOK;
  }
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

class RaidDlgUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    devcfg::devcfg_reset();
    devserv_cleardevimages();
    raiddialogrunner = scriptedrun;
    g_script = &script;
    g_rotanswer = nullptr;
    inputboxrunner = Boxes::run;
    Boxes::texts.clear();
    Boxes::answers.clear();
  }
  void TearDown() override {
    UNIT_RaidDlg_Clear();
    raiddialogrunner = ExecuteDialog;
    inputboxrunner = ExecuteDialog;
    devserv_cleardevimages();
    devcfg::devcfg_reset();
    test::StringsOwnerUi::TearDown();
  }
  bool run(raidparams& r, uint8_t request = 0) {
    int32_t show = -1;
    const bool ok = raiddlg_construct(&owner, r, request, show);
    EXPECT_FALSE(script.timedout);
    if (ok) {
      EXPECT_EQ(show, devcfg::showpartitions ? 1 : 0);
    }
    return ok;
  }
  // A starting set of members of size sectors each, not opened.
  static raidparams start(uint8_t kind, int members, uint64_t size, uint32_t bps = 512) {
    raidparams r;
    raid_initparams(r);
    r.raidtype = kind;
    r.raidbps = bps;
    r.stripe = 65536 / bps;
    for (int i = 0; i < members; i++) {
      raidmember m;
      m.params.bps = bps;
      m.params.lbasize = size;
      m.params.devclass = -1;
      m.size = size;
      r.members.push_back(m);
    }
    raid_updatesize(r, true);
    return r;
  }
  DialogScript script;
};

TEST_F(RaidDlgUi, NewDialogDefaults) {
  raidparams r;
  script.then([](TDialog* d) {
    auto* t = raid(d);
    EXPECT_EQ(t->kindbox->GetCurSel(), kEntryStripe);
    EXPECT_EQ(t->kindbox->GetListStr(kEntryStripe), u"RAID 0: Stripe");
    EXPECT_EQ(t->kindbox->GetListStr(kEntryJbod), u"JBOD / Spanned");
    EXPECT_EQ(t->kindbox->count, 14);
    EXPECT_EQ(boxvalue(t->stripebox), 65536u);
    EXPECT_EQ(boxvalue(t->delaybox), 1u);
    EXPECT_EQ(t->list->Range(), 0);
    EXPECT_EQ(t->statustext.rfind(u"Total size: 0", 0), 0u) << std::string(t->statustext.begin(), t->statustext.end());
    EXPECT_TRUE(t->stripebox->ViewEnabled());
    EXPECT_FALSE(t->delaybox->ViewEnabled());  // no delay for a stripe set
    EXPECT_TRUE(test::grab(d, "construct_raid_new.png"));
    // OK without members: more disks are needed; the dialog stays.
    d->EndModal(cmOK);
    EXPECT_TRUE(Boxes::saw(1049));
    EXPECT_TRUE(d->GetModalStateFlag());
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(run(r));

  // Allowed, the automatic calculation is the first choice; every input is off.
  DialogScript again;
  g_script = &again;
  again.then([](TDialog* d) {
    auto* t = raid(d);
    EXPECT_EQ(t->kindbox->GetCurSel(), 0);
    EXPECT_EQ(t->list->columnsNumber(), 4) << "opened again, the member list has its four columns";
    EXPECT_FALSE(t->stripebox->ViewEnabled());
    EXPECT_FALSE(t->readahead->ViewEnabled());
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(run(r, 0x80));
  EXPECT_FALSE(again.timedout);
}

// The checks on OK, each leaving the dialog open until the set is sound.
TEST_F(RaidDlgUi, KindsAndTheChecksOnOk) {
  raidparams r = start(kRaidStripe, 2, 1024, 4096);
  script.then([](TDialog* d) {
    auto* t = raid(d);
    EXPECT_EQ(t->kindbox->GetCurSel(), kEntryStripe);
    EXPECT_EQ(t->list->Range(), 2);
    // 2 KiB stripes on 4,096-byte sectors: size 0, and OK says why.
    choose(d, t->stripebox, 2);
    EXPECT_EQ(t->set.lbasize, 0u);
    EXPECT_EQ(t->statustext.rfind(u"Total size: 0", 0), 0u);
    d->EndModal(cmOK);
    EXPECT_TRUE(Boxes::saw(1047));
    EXPECT_TRUE(d->GetModalStateFlag());
    choose(d, t->stripebox, 7);  // 64 KiB
    EXPECT_EQ(t->set.lbasize, 2048u);
    // RAID 5 of two members is refused; a NULL member makes three.
    Boxes::texts.clear();
    choose(d, t->kindbox, kEntryRaid5Fwd);
    EXPECT_TRUE(t->delaybox->ViewEnabled());
    d->EndModal(cmOK);
    EXPECT_TRUE(Boxes::saw(1049));
    EXPECT_TRUE(d->GetModalStateFlag());
    command(d, traiddialog::cmAddNull);
    EXPECT_EQ(t->list->Range(), 3);
    EXPECT_EQ(t->list->getlvalue(), 2);  // the new member is current
    EXPECT_EQ(t->set.members[2].size, 1024u);  // the common size outside JBOD
    // RAID 6 with four members is kept as a custom table; the box keeps the RAID 6 entry.
    command(d, traiddialog::cmAddNull);
    choose(d, t->kindbox, kEntryRaid6Fwd);
    EXPECT_EQ(t->set.raidtype, kRaidCustom);
    EXPECT_EQ(t->kindbox->GetCurSel(), kEntryRaid6Fwd);
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.raidtype, kRaidCustom);
  ASSERT_EQ(r.members.size(), 4u);
  ASSERT_EQ(r.rot->rows, 4u);
  for (uint32_t row = 0; row < 4; row++)
    for (uint32_t m = 0; m < 4; m++)
      EXPECT_EQ(r.rot->forward[row * 4 + m], raid_dev2data(kRaid6Forward, 4, 1, row, m));
  EXPECT_EQ(r.lbasize, 2048u);
  EXPECT_EQ(r.raidbps, 4096u);
  EXPECT_EQ(r.stripe, 16u);
  raid_doneparams(r);

  // Three members of RAID 0 ask first; Cancel keeps the dialog, OK closes it.
  r = start(kRaidStripe, 3, 1024);
  Boxes::texts.clear();
  Boxes::answers = {cmCancel, cmOK};
  DialogScript three;
  g_script = &three;
  three.then([](TDialog* d) {
    d->EndModal(cmOK);
    EXPECT_TRUE(Boxes::saw(1050));
    EXPECT_TRUE(d->GetModalStateFlag());
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.lbasize, 3072u);
  raid_doneparams(r);

  // A JBOD set of one member closes with stripe 1.
  r = start(kRaidJbod, 1, 700);
  DialogScript jbod;
  g_script = &jbod;
  jbod.then([](TDialog* d) {
    EXPECT_EQ(raid(d)->kindbox->GetCurSel(), kEntryJbod);
    EXPECT_FALSE(raid(d)->stripebox->ViewEnabled());
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.stripe, 1u);
  EXPECT_EQ(r.lbasize, 700u);
}

TEST_F(RaidDlgUi, RemoveMoveAndSegments) {
  raidparams r = start(kRaidJbod, 3, 0);
  for (int i = 0; i < 3; i++) r.members[size_t(i)].size = r.members[size_t(i)].params.lbasize = uint64_t(i + 1) * 100;
  r.descpath = u"/sets/kept.ini";
  raid_updatesize(r, false);
  script.then([](TDialog* d) {
    auto* t = raid(d);
    char16_t at[16];
    t->list->GetSZText(2, kRaidColAt, at, 15);
    EXPECT_EQ(std::u16string(at), u"+300");
    // Moving the last member up exchanges it with its neighbour; it stays current.
    t->list->FocusItem(2, true);
    command(d, traiddialog::cmMoveUp);
    EXPECT_EQ(t->set.members[1].size, 300u);
    EXPECT_EQ(t->set.members[2].size, 200u);
    EXPECT_EQ(t->list->getlvalue(), 1);
    EXPECT_TRUE(t->set.descpath.empty());
    // Every member 500 sectors through "Set Disk Size" (no member is open).
    Boxes::size = 500 * 512;
    Boxes::all = 1;
    command(d, traiddialog::cmSegment);
    EXPECT_TRUE(Boxes::saw(3045));
    for (const raidmember& m : t->set.members) EXPECT_EQ(m.size, 500u);
    EXPECT_EQ(t->set.lbasize, 1500u);
    // Removing the current last member makes the new last current; the only one frees all.
    t->list->FocusItem(2, true);
    command(d, traiddialog::cmRemoveDisk);
    EXPECT_EQ(t->list->getlvalue(), 1);
    command(d, traiddialog::cmRemoveDisk);
    command(d, traiddialog::cmRemoveDisk);
    EXPECT_EQ(t->set.members.capacity(), 0u);
    EXPECT_EQ(t->list->Range(), 0);
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(run(r));
  EXPECT_EQ(r.members.size(), 3u);  // the caller's set is left as it was
}

TEST_F(RaidDlgUi, RotationEditor) {
  raidparams r = start(kRaid5Forward, 3, 1024);
  g_rotanswer = u"0,1,-1\n2,-1,3\r\n-1 4\t5";
  script.then([](TDialog* d) {
    auto* t = raid(d);
    EXPECT_EQ(t->kindbox->GetCurSel(), kEntryRaid5Fwd);
    command(d, traiddialog::cmStriping);
    EXPECT_EQ(g_rottext, u"   -1\t    0\t    1\r\n    2\t   -1\t    3\r\n    4\t    5\t   -1");
    EXPECT_EQ(t->set.raidtype, kRaid5Backward);
    EXPECT_EQ(t->kindbox->GetCurSel(), kEntryRaid5Fwd + 1);
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.raidtype, kRaid5Backward);
  EXPECT_EQ(r.delay, 1u);
}

// Members added as images show their titles whole: the member column takes the room the
// numbers leave, so an image's size and file name fit it.
TEST_F(RaidDlgUi, ImageMembersShowTheirWholeTitles) {
  test::ScratchDir dir;
  test::FakeFileDialogs files;
  files.choices = {{}};
  std::vector<std::u16string> names;
  for (int m = 0; m < 3; m++) {
    const std::string name = "raid-member-" + std::to_string(m) + ".img";
    ASSERT_TRUE(test::writefile(dir.file(name), test::randombytes(2048 * 512, uint32_t(m + 1))));
    files.choices[0].push_back(test::u16(dir.file(name)));
    names.push_back(test::u16(name));
  }
  raidparams r;
  script.then([&](TDialog* d) {
    auto* t = raid(d);
    command(d, traiddialog::cmAddImages);
    ASSERT_EQ(t->set.members.size(), 3u);
    test::pumpFor(30);
    for (int32_t row = 0; row < 3; row++) {
      char16_t cell[256] = {};
      t->list->GetSZText(row, 0, cell, 255);
      EXPECT_NE(std::u16string(cell).find(names[size_t(row)]), std::u16string::npos) << row;
    }
    for (const std::string& c : test::ClippedCells(t->list)) ADD_FAILURE() << c;
    EXPECT_TRUE(test::grab(d, "construct_raid_images.png"));
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(run(r));
}

// The segment of open members is asked in "Select sectors" on the member itself, with "Apply to
// all disks" and the installed partition chooser; starts beyond a device and sizes beyond its
// end are mended per member.
struct Segment {
  static inline int64_t first = 0, number = 0;
  static inline uint32_t all = 0;
  static inline int64_t seensize = 0, seenfirst = -1, seennumber = -1;
  static inline bool sawcheck = false;
  static inline TPartRangeCallback seencallback = nullptr;
  static bool chooser(TUIEventTarget*, device*, int64_t&, int64_t&, uint8_t*) { return false; }
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    auto* s = static_cast<TSelectPSectorsDlg*>(d);
    auto* data = static_cast<sectseldata*>(record);
    seensize = s->dev ? int64_t(s->dev->geometry.lbasize) : -1;
    seenfirst = data->lba[TSelectPSectorsDlg::rowFirst];
    seennumber = data->lba[TSelectPSectorsDlg::rowNumber];
    sawcheck = s->check != nullptr;
    seencallback = s->callback;
    data->lba[TSelectPSectorsDlg::rowFirst] = first;
    data->lba[TSelectPSectorsDlg::rowNumber] = number;
    data->check = all;
    return cmOK;
  }
};

TEST_F(RaidDlgUi, SegmentOfOpenMembers) {
  test::ScratchDir dir;
  test::FakeFileDialogs files;
  files.choices = {{}};
  for (int m = 0; m < 2; m++) {
    const std::string path = dir.file("m" + std::to_string(m) + ".img");
    ASSERT_TRUE(test::writefile(path, test::randombytes(2048 * 512, uint32_t(m + 1))));
    files.choices[0].push_back(test::u16(path));
  }
  const std::string made = dir.file("new.img");
  files.choices.push_back({test::u16(made)});
  files.choices.push_back({test::u16(dir.file("no such folder/new.img"))});
  sectseldialogrunner = Segment::run;
  raiddlg_setpartcallback(Segment::chooser);
  raidparams r;
  script.then([](TDialog* d) {
    auto* t = raid(d);
    command(d, traiddialog::cmAddImages);
    ASSERT_EQ(t->set.members.size(), 2u);
    ASSERT_NE(t->set.members[0].params.heads, 0);
    t->list->FocusItem(0, true);
    struct Step {
      int64_t first, number;
      uint32_t all;
      uint64_t start[2], size[2];
    } const steps[] = {
        {100, 1000, 0, {100, 0}, {1000, 2048}},    // the current member only
        {1500, 1000, 1, {1500, 1500}, {548, 548}},  // every member, cut at the end
        {3000, 100, 1, {0, 0}, {100, 100}},         // beyond the devices: start 0
    };
    for (const Step& st : steps) {
      Segment::first = st.first;
      Segment::number = st.number;
      Segment::all = st.all;
      command(d, traiddialog::cmSegment);
      for (int m = 0; m < 2; m++) {
        EXPECT_EQ(t->set.members[size_t(m)].start, st.start[m]) << st.first << " member " << m;
        EXPECT_EQ(t->set.members[size_t(m)].size, st.size[m]) << st.first << " member " << m;
      }
    }
    EXPECT_EQ(Segment::seensize, 2048);  // the member opened as a device of its own
    EXPECT_EQ(Segment::seenfirst, 1500);  // preset with the member's start and size
    EXPECT_EQ(Segment::seennumber, 548);
    EXPECT_TRUE(Segment::sawcheck);
    EXPECT_EQ(Segment::seencallback, &Segment::chooser);
    // A new image file takes the last member's size; one that cannot be made adds nothing.
    command(d, traiddialog::cmNewImage);
    ASSERT_EQ(t->set.members.size(), 3u);
    EXPECT_EQ(t->set.members[2].size, 100u);
    EXPECT_GE(t->set.members[2].params.handle(), 0);
    EXPECT_EQ(t->list->getlvalue(), 2);
    command(d, traiddialog::cmNewImage);
    EXPECT_EQ(t->set.members.size(), 3u);
    EXPECT_EQ(t->list->Range(), 3);
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(run(r));
  EXPECT_EQ(::access(made.c_str(), F_OK), 0);
  sectseldialogrunner = ExecuteDialog;
  raiddlg_setpartcallback(nullptr);
}

// Sets made from member images of a real FAT image: added as several images at once, kind and
// stripe chosen, and the set opened as a device reads the image again.
TEST_F(RaidDlgUi, SetsOfMemberImagesReadAsTheFlatImage) {
  test::ScratchDir dir;
  const std::string flat = dir.file("flat.img");
  if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkfs.fat is not available";
  const std::string cmd = "mkfs.fat -C -n VORNRAID " + flat + " 3072 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> src = test::readfile(flat);
  ASSERT_EQ(src.size(), 3072u * 1024);

  struct Kind {
    int32_t entry;
    uint32_t kind, members;
    const char* png;
  } const kinds[] = {{kEntryStripe, kRaidStripe, 2, "construct_raid_r0.png"},
                     {kEntryRaid5BwdDyn, kRaid5BackwardDyn, 3, nullptr}};
  for (const Kind& k : kinds) {
    test::StripeLayout layout;
    layout.kind = k.kind;
    layout.members = k.members;
    layout.stripe = 128;  // 64 KiB, the dialog's default
    const auto parts = test::stripe(layout, src);
    test::FakeFileDialogs files;
    std::vector<std::u16string> chosen;
    for (uint32_t m = 0; m < k.members; m++) {
      const std::string path = dir.file("k" + std::to_string(k.kind) + "-m" + std::to_string(m) + ".img");
      ASSERT_TRUE(test::writefile(path, parts[m]));
      chosen.push_back(test::u16(path));
    }
    files.choices = {chosen};
    raidparams r;
    DialogScript s;
    g_script = &s;
    s.then([&](TDialog* d) {
      auto* t = raid(d);
      command(d, traiddialog::cmAddImages);
      ASSERT_EQ(t->list->Range(), int32_t(k.members));
      EXPECT_EQ(t->list->getlvalue(), int32_t(k.members) - 1);  // the last one added
      choose(d, t->kindbox, k.entry);
      if (k.png) {
        EXPECT_TRUE(test::grab(d, k.png));
      }
      AfxPostCommandToWnd(d, cmOK, 0);
    });
    ASSERT_TRUE(run(r));
    EXPECT_FALSE(s.timedout);
    EXPECT_EQ(r.raidtype, k.kind);
    EXPECT_EQ(r.stripe, 128u);
    ASSERT_GE(r.lbasize * 512, src.size());
    devhandle dev(open_device(nullptr, &r));
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> got(src.size());
    ASSERT_EQ(_readdevi(dev.get(), got.data(), got.size(), 0, nullptr, 0, 0), 0);
    EXPECT_TRUE(got == src) << "kind " << k.kind;
    dev.reset();
    close_devraidparams_ex(r);
  }
}

}  // namespace
}  // namespace vorn
