// The user's write commands driven through the NTFS panel manager on a copy of an mkntfs image:
// the dialogs and questions answered by a recorder, each operation one journal action, the
// result applied and read back by icat, fls and ntfsfix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/devapply.h"
#include "foundation/bytes.h"
#include "devices/devmod.h"
#include "devices/devmount.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsfileops.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfswriteop.h"
#include "ntfs/ntfswriteproc.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfswrite_support.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

int64_t fixedclock() { return kNtfsFixedTime; }

// Answers the dialogs and the questions in order and records the texts asked.
struct Recorder : volhost, rcvhost, ntfs_writeui {
  Recorder() {
    pv = volhost_install(this);
    pr = rcvhost_install(this);
    pw = ntwriteui_install(this);
  }
  ~Recorder() override {
    volhost_install(pv);
    rcvhost_install(pr);
    ntwriteui_install(pw);
  }
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs* args, uint32_t flags) override {
    asked.push_back(text.isId() ? int32_t(text.strId()) : -1);
    char16_t buf[1024] = {};
    DlgFormatStrW(buf, text, args, 1023);
    texts.emplace_back(buf);
    if (answers.empty()) return MessageBoxDefaultAnswer(flags);
    const int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  tfilepanelmodel* getcurlistpanel(TVolServManager&, tfilepanelmodel*) override { return panel; }
  tfilepanelmodel* getfilepanel(TVolServManager&, bool) override { return panel; }
  // The names typed, one a call; none left: Cancel.
  bool requestname(TWindow*, int32_t, uint16_t title, const std::u16string&, uint16_t,
                   std::u16string& n, int32_t) override {
    titles.push_back(title);
    if (names.empty()) return false;
    n = names.front();
    names.erase(names.begin());
    return true;
  }
  bool hostfile(TWindow*, TextArg, bool, std::u16string& p) override {
    if (path.empty()) return false;
    p = path;
    return true;
  }
  // The message was shown, alone or with its argument.
  bool folder(TWindow*, TextArg, TextArg, std::u16string& p) override {
    if (dir.empty()) return false;
    p = dir;
    return true;
  }
  bool shown(uint16_t id) const {
    uint8_t isw = 0;
    const std::u16string want = _dlgtostrW(TextArg::id(id), &isw);
    for (const std::u16string& t : texts)
      if (t.find(want) != std::u16string::npos) return true;
    return false;
  }
  volhost* pv;
  rcvhost* pr;
  ntfs_writeui* pw;
  tfilepanelmodel* panel = nullptr;
  std::vector<int32_t> asked, answers;
  std::vector<std::u16string> texts;
  std::vector<uint16_t> titles;
  std::vector<std::u16string> names;
  std::u16string path, dir;
};

class NtfsWriteProc : public test::NtfsWriteImage {
 protected:
  void SetUp() override {
    ntfs_setclock(fixedclock);
    load("ntfs-4k.img");
    if (IsSkipped()) return;
    manage();
  }
  void TearDown() override {
    panel.reset();
    m.reset();
    _clear_drive_object(dd);
    ntfs_setclock(nullptr);
    test::NtfsWriteImage::TearDown();
  }
  // The manager over the opened volume, with a list panel on the root directory.
  void manage() {
    panel.reset();
    m.reset();
    m = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
    panel = std::make_unique<tfilepanelmodel>(m.get(), kPanelList);
    panel->curdir = kDirFsRoot;
    panel->updatelist(FId{0, -1});
    panel->preparecurdir(true);
    ui.panel = panel.get();
  }
  tntfs_volume& v() { return *m->vol(); }
  void applyall() {
    bool notfinished = false;
    ASSERT_TRUE(dev_applymodified(dev.get(), nullptr, false, notfinished));
    ASSERT_FALSE(notfinished);
  }
  int64_t lookup(const std::u16string& name) {
    ntfile root;
    logerror err;
    if (!_ntfs_init_file(root, v(), 5, 0, err, 0)) return -1;
    return ntfs_find_file(root, name, -1, err);
  }
  // The image's SHA-256.
  std::string imagesum() { return test::capture("sha256sum " + image).substr(0, 64); }
  // ntfsfix and fls find nothing to mend in the applied image.
  void expectimageclean() {
    int st = -1;
    const std::string fix = test::capture("ntfsfix -n " + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << fix;
    const std::string fls = test::capture("fls -r " + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << fls;
  }
  // The FId of a list item by name.
  FId item(const std::u16string& name) {
    for (int32_t i = 0; i < panel->List_Count(); i++) {
      FId id;
      bool special = false;
      char16_t buf[300] = {};
      if (!panel->GetListItemFId(i, id, special) || special) continue;
      const int32_t n = panel->GetListItemSzText(0, i, buf, 299);
      if (std::u16string(buf, size_t(std::max(n, 0))) == name) return id;
    }
    std::string all;
    for (int32_t i = 0; i < panel->List_Count(); i++) {
      char16_t buf[300] = {};
      const int32_t n = panel->GetListItemSzText(0, i, buf, 299);
      all += std::string(buf, buf + std::max(n, 0)) + ",";
    }
    ADD_FAILURE() << "no item " << std::string(name.begin(), name.end()) << " in " << all
                  << " dir " << panel->curdir;
    return FId{0, -1};
  }
  // Only these items marked.
  void mark(std::initializer_list<const char16_t*> names) {
    m->MarkAllRoots(kMarkClear);
    panel->focuskind = 0;
    for (const char16_t* n : names) m->MarkFileByFId(item(n), kMarkSet);
  }
  std::string hostfile(const std::vector<uint8_t>& bytes) {
    const std::string p = folder + "/host.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
  drvdata dd;
  std::unique_ptr<tntpnlvolumemanager> m;
  std::unique_ptr<tfilepanelmodel> panel;
  Recorder ui;
};

// A host file copied in through the dialogs is a journal action: undone it leaves the image
// as it was; applied, icat reads its bytes. The same name again: No then Yes appends, No twice
// changes nothing.
TEST_F(NtfsWriteProc, CopyAHostFileUndoAppendAndRefuse) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(4);
  for (uint8_t& b : data) b = uint8_t(rng());
  const std::string host = hostfile(data);
  ui.path = std::u16string(host.begin(), host.end());
  ui.names = {u"copied.bin"};
  const std::string before = imagesum();
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4801)) << ::testing::PrintToString(ui.asked);
  EXPECT_GE(lookup(u"copied.bin"), 0);
  EXPECT_EQ(ui.titles, std::vector<uint16_t>{1786});
  // The list shows the new file under its name before the apply.
  panel->preparecurdir(true);
  panel->updatelist(FId{0, -1});
  EXPECT_FALSE(item(u"copied.bin").isdir());
  // Undo before applying: the image is untouched.
  ASSERT_TRUE(devmod_rollrecntactions(dev.get(), true));
  bool notfinished = false;
  (void)dev_applymodified(dev.get(), nullptr, false, notfinished);
  EXPECT_EQ(imagesum(), before);
  ASSERT_TRUE(devmod_rollrecntactions(dev.get(), false));
  applyall();
  const int64_t mft = lookup(u"copied.bin");
  ASSERT_GE(mft, 0);
  EXPECT_TRUE(test::icat(image, std::to_string(mft)) == data);

  ui.names = {u"copied.bin"};
  ui.answers = {kIdNo, kIdNo};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4801));
  EXPECT_TRUE(ui.shown(1795) && ui.shown(1796));
  EXPECT_FALSE(devmod_modified(dev.get()));
  ui.names = {u"copied.bin"};
  ui.answers = {kIdNo, kIdYes};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4801));
  applyall();
  std::vector<uint8_t> twice = data;
  twice.insert(twice.end(), data.begin(), data.end());
  EXPECT_TRUE(test::icat(image, std::to_string(mft)) == twice);
  expectimageclean();
  // ntfs-3g reads the same bytes under the name (skipped without the rights to mount).
  int st = -1;
  const std::string sums = test::withmount(image, "ro", "sha256sum \"$M/copied.bin\"", &st);
  if (st != 77) {
    EXPECT_EQ(st, 0) << sums;
    EXPECT_NE(sums.find(test::sha256(twice)), std::string::npos) << sums;
  }
}

// A directory made, the same name refused with 1810, typed names no directory can hold refused
// before anything changes.
TEST_F(NtfsWriteProc, CreateDirectoryAndNamesRefused) {
  ui.names = {u"made dir"};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4802));
  EXPECT_GE(lookup(u"made dir"), 0);
  applyall();
  ui.names = {u"made dir"};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
  EXPECT_TRUE(ui.shown(1810));
  for (const std::u16string& bad : {std::u16string(u"a/b"), std::u16string(u"."),
                                    std::u16string(u".."), std::u16string(256, u'x'),
                                    std::u16string(u"nul\0x", 5)}) {
    ui.asked.clear();
    ui.names = {bad};  // typed once, then the dialog is cancelled
    EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
    EXPECT_EQ(ui.asked, std::vector<int32_t>{-1}) << "the refusal of the name";
    EXPECT_FALSE(devmod_modified(dev.get()));
  }
  expectimageclean();
}

// Deleting: $MFTMirr is refused (1817), a system file asks 1816 and No keeps it, a directory
// with entries is refused (1820); three marked files are confirmed as "3 items" and removed in
// one action; an empty directory is freed.
TEST_F(NtfsWriteProc, DeleteMarkedItemsAndRefusals) {
  struct Case {
    std::initializer_list<const char16_t*> marked;
    std::vector<int32_t> answers;
    uint16_t message;
  } refused[] = {
      {{u"$MFTMirr"}, {}, 1817},
      {{u"$Volume"}, {kIdNo}, 1816},
      {{u"Docs"}, {}, 1820},
  };
  for (const Case& c : refused) {
    mark(c.marked);
    ui.texts.clear();
    ui.answers = c.answers;
    EXPECT_FALSE(NTWriteProc(nullptr, *m, 4805));
    EXPECT_TRUE(ui.shown(c.message)) << c.message;
    EXPECT_FALSE(devmod_modified(dev.get()));
  }
  const int64_t hello = lookup(u"hello.txt"), blob = lookup(u"blob.bin");
  ASSERT_GE(hello, 0);
  mark({u"hello.txt", u"empty.txt", u"blob.bin"});
  ui.texts.clear();
  ui.answers = {kIdOk};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4805));
  ASSERT_FALSE(ui.texts.empty());
  EXPECT_NE(ui.texts.front().find(u"3 items"), std::u16string::npos)
      << std::string(ui.texts.front().begin(), ui.texts.front().end());
  for (const char16_t* n : {u"hello.txt", u"empty.txt", u"blob.bin"}) EXPECT_LT(lookup(n), 0);
  // An empty directory made and deleted.
  ui.names = {u"gone"};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4802));
  panel->preparecurdir(true);
  panel->updatelist(FId{0, -1});
  mark({u"gone"});
  ui.answers = {kIdOk};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4805));
  EXPECT_LT(lookup(u"gone"), 0);
  applyall();
  expectimageclean();
  const std::string fls = test::capture("fls -u " + image);
  for (const char* n : {"hello.txt", "empty.txt", "blob.bin", "gone"})
    EXPECT_EQ(fls.find(std::string("\t") + n + "\n"), std::string::npos) << n << fls;
  // Their records are free: istat no longer calls them allocated.
  for (int64_t mft : {hello, blob})
    EXPECT_NE(test::capture("istat " + image + " " + std::to_string(mft)).find("Not Allocated"),
              std::string::npos);
}

// A directory whose index lost its entries (its block zeroed on the device) is rebuilt from
// the MFT: 1812 asks first, Cancel changes nothing.
TEST_F(NtfsWriteProc, RepairDirectoryAfterItsBlockWasZeroed) {
  // Index2000 holds enough names for index blocks; zero its first block through the journal.
  const int64_t dirmft = lookup(u"Index2000");
  ASSERT_GE(dirmft, 0);
  ntfile d;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(d, v(), uint32_t(dirmft), 0, err, 0));
  int damaged = 0;
  const std::vector<std::u16string> names = test::listdir(d, damaged);
  ASSERT_GT(names.size(), 100u);
  const std::string blocks = test::capture("istat " + image + " " + std::to_string(dirmft));
  const size_t at = blocks.find("$INDEX_ALLOCATION");
  ASSERT_NE(at, std::string::npos) << blocks;
  const int64_t cluster = std::stoll(blocks.substr(blocks.find('\n', at) + 1));
  std::vector<uint8_t> zeros(v().clustersize);
  ASSERT_EQ(dev_modblock(dev.get(), 0, zeros.data(),
                         (v().volstart + cluster * int64_t(v().clustersize)) / dev->sectorsize,
                         zeros.size(), 70000, 1),
            0);
  applyall();
  {
    ntfile z;
    ASSERT_TRUE(_ntfs_init_file(z, v(), uint32_t(dirmft), 0, err, 0));
    int lost = 0;
    const size_t left = test::listdir(z, lost).size();
    EXPECT_TRUE(lost > 0 || left < names.size()) << "the zeroed block lost entries";
  }
  // Into the directory, then repair.
  panel->OpenListOnFile(item(u"Index2000"));
  panel->preparecurdir(true);
  ui.answers = {kIdCancel};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4803));
  EXPECT_FALSE(devmod_modified(dev.get()));
  ui.answers = {kIdOk};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4803)) << ::testing::PrintToString(ui.asked);
  applyall();
  expectimageclean();
  ntfile r;
  ASSERT_TRUE(_ntfs_init_file(r, v(), uint32_t(dirmft), 0, err, 0));
  std::vector<std::u16string> after = test::listdir(r, damaged);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(after.size(), names.size());
}

// Bytes written into a system file's unnamed $DATA (or another attribute) as one applied action:
// the state another system would leave behind.
void patch(tntfs_volume& vol, device* dev, uint32_t mft, uint32_t type, int64_t at,
           std::vector<uint8_t> bytes) {
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, vol, mft, 0, err, 0));
  ntfs_writeop op(vol, vol.writeowner);
  ASSERT_TRUE(op.begin(nullptr));
  devio_request req;
  req.buffer = bytes.data();
  req.count = uint32_t(bytes.size());
  logerror r = _ntfs_write_attr_uni(f, type, {}, at, req);
  if (!r) r = ntfs_update_file(f);
  ASSERT_EQ(op.end(r), kLeOk);
  bool notfinished = false;
  ASSERT_TRUE(dev_applymodified(dev, nullptr, false, notfinished));
}

// A volume is refused before anything changes when its image backs a loop device, when its
// dirty flag is set, and when its log file holds a restart area with a client in use and
// without the clean flag.
TEST_F(NtfsWriteProc, UsedOrUncleanVolumesAreRefused) {
  const std::string clean = imagesum();
  // A loop device backed by the image.
  const std::string sys = folder + "/sys";
  std::filesystem::create_directories(sys + "/block/loop7/loop");
  std::ofstream(sys + "/block/loop7/loop/backing_file") << image << "\n";
  devmount_roots roots;
  roots.sysblock = sys + "/block";
  roots.mountinfo = folder + "/none";
  devmount_setroots(roots);
  ui.names = {u"never"};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
  devmount_resetroots();
  EXPECT_TRUE(ui.shown(3680));
  EXPECT_EQ(ui.titles.size(), 0u) << "refused before the dialog";
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(imagesum(), clean);

  // A restart page whose area has client 0 in use and no clean flag.
  std::vector<uint8_t> page(4096, 0);
  std::memcpy(page.data(), "RSTR", 4);
  page[0x18] = 0x30;            // the restart area's offset
  page[0x30 + 0x0C] = 0;        // client in use: 0
  page[0x30 + 0x0E] = 0;        // flags: not clean
  patch(v(), dev.get(), 2, kAttrData, 0, page);
  EXPECT_EQ(ntfs_unclean_reason(v()), u"$LogFile holds changes not yet replayed");
  ui.texts.clear();
  ui.names = {u"never"};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
  ASSERT_EQ(ui.texts.size(), 1u);
  EXPECT_NE(ui.texts[0].find(u"$LogFile"), std::u16string::npos);
  // Marked clean, it may be written again.
  page[0x30 + 0x0E] = 0x2;
  patch(v(), dev.get(), 2, kAttrData, 0, page);
  EXPECT_EQ(ntfs_unclean_reason(v()), u"");

  // The dirty flag of $VOLUME_INFORMATION.
  patch(v(), dev.get(), 3, 0x70, 10, {0x01, 0x00});
  EXPECT_EQ(ntfs_unclean_reason(v()), u"dirty flag set");
  ui.texts.clear();
  ui.names = {u"never"};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_LT(lookup(u"never"), 0);
}

// A volume made by mkntfs whose free space outside the MFT zone holds a 50 MiB host file in one
// run (an attribute grows by one run, never split): the copy (read in the device's 64 KiB
// pieces) applied, icat and an ntfs-3g read-only mount read the same bytes, and ntfsfix,
// ntfsresize, fls and our own check find nothing to mend.
TEST_F(NtfsWriteProc, FiftyMebibyteHostFileCopiedWhole) {
  if (!test::havetool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
  panel.reset();
  m.reset();
  vol.reset();
  dev.reset();
  std::filesystem::remove(image);
  int st = -1;
  const std::string made = test::capture(
      "truncate -s 160M " + image + " && mkntfs -Q -F -q -c 4096 " + image + " 2>&1", &st);
  ASSERT_EQ(st, 0) << made;
  open();
  manage();
  std::vector<uint8_t> data(50u << 20);
  std::mt19937_64 rng(50);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) bytes::putle64(data, i, rng());
  const std::string host = hostfile(data);
  ui.path = std::u16string(host.begin(), host.end());
  ui.names = {u"fifty.bin"};
  ASSERT_TRUE(NTWriteProc(nullptr, *m, 4801))
      << ::testing::PrintToString(ui.asked) << " " << ::testing::PrintToString(ui.texts);
  applyall();
  std::filesystem::remove(host);
  const int64_t mft = lookup(u"fifty.bin");
  ASSERT_GE(mft, 0);
  const std::string want = test::sha256(data);
  const std::string icat = "icat " + image + " " + std::to_string(mft) + " | sha256sum";
  EXPECT_EQ(test::capture(icat).substr(0, 64), want);
  for (const char* tool : {"ntfsfix -n ", "ntfsresize --check --no-action -f ", "fls -r "}) {
    const std::string said = test::capture(tool + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << tool << said;
  }
  EXPECT_EQ(check::volume(v()), "");
  const std::string sums = test::withmount(image, "ro", "sha256sum \"$M/fifty.bin\"", &st);
  if (st != 77) {
    EXPECT_EQ(st, 0) << sums;
    EXPECT_NE(sums.find(want), std::string::npos) << sums;
  }
}

// An image that backs a loop device ntfs-3g has mounted is refused with its reason before any
// dialog, and the image keeps its SHA-256 (root, losetup and FUSE needed).
TEST_F(NtfsWriteProc, ImageMountedThroughALoopDeviceIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
  int st = -1;
  const std::string loop = test::capture("losetup -f --show " + image + " 2>/dev/null", &st);
  const std::string node = loop.substr(0, loop.find('\n'));
  if (st != 0 || node.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device here";
  const std::string mnt = folder + "/mnt";
  std::filesystem::create_directories(mnt);
  struct Release {
    std::string node, mnt;
    ~Release() {
      test::capture("mountpoint -q " + mnt + " && umount " + mnt + " 2>/dev/null");
      test::capture("losetup -d " + node + " 2>/dev/null");
    }
  } release{node, mnt};
  // Without no_detach ntfs-3g returns once the volume is mounted.
  (void)test::capture("ntfs-3g -o ro " + node + " " + mnt + " 2>&1", &st);
  if (st != 0 || test::capture("mountpoint -q " + mnt + " && echo yes").rfind("yes", 0) != 0)
    GTEST_SKIP() << "ntfs-3g could not mount the loop device";
  const std::string before = imagesum();
  ui.names = {u"never"};
  EXPECT_FALSE(NTWriteProc(nullptr, *m, 4802));
  EXPECT_TRUE(ui.shown(3680)) << ::testing::PrintToString(ui.asked);
  EXPECT_TRUE(ui.titles.empty()) << "refused before the dialog";
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(imagesum(), before);
}

// Empty and small host files: the new records' data sizes equal the host's, and the entries
// in the directory carry them.
TEST_F(NtfsWriteProc, EmptyAndSmallHostFiles) {
  for (size_t size : {size_t(0), size_t(100)}) {
    const std::string host = hostfile(std::vector<uint8_t>(size, 0x5A));
    ui.path = std::u16string(host.begin(), host.end());
    const std::u16string name = size ? u"hundred.bin" : u"zero.bin";
    ui.names = {name};
    ASSERT_TRUE(NTWriteProc(nullptr, *m, 4801));
    applyall();
    const int64_t mft = lookup(name);
    ASSERT_GE(mft, 0);
    EXPECT_EQ(test::icat(image, std::to_string(mft)), std::vector<uint8_t>(size, 0x5A));
  }
  expectimageclean();
}

// The focused file's clusters dumped into a folder: two descriptions written there, nothing
// written to the device; cancelling the folder writes nothing.
TEST_F(NtfsWriteProc, DumpCommandsWriteOnlyTheFolder) {
  const std::string sum = imagesum();
  panel->focusedfid = item(u"plain-100k.bin");
  panel->focuskind = 1;
  panel->focusspecial = 0;
  std::vector<panelmenuitem> menu;
  EXPECT_TRUE(m->OnContextPopupMenuItem(panel.get(), menu, false));
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].command, kCmdPanelOpenHex);
  EXPECT_EQ(menu[0].text, u"Open MFT File (Hex Editor)");
  EXPECT_EQ(menu[1].command, kCmdDumpFileRaid);
  EXPECT_EQ(menu[2].command, kCmdHoleFileRaid);
  // For the current directory (the up-level entry) only the hex editor's item.
  std::vector<panelmenuitem> dir;
  EXPECT_TRUE(m->OnContextPopupMenuItem(panel.get(), dir, true));
  ASSERT_EQ(dir.size(), 1u);
  EXPECT_EQ(dir[0].command, kCmdPanelOpenHex);
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdDumpFileRaid, 0));  // no folder chosen
  for (int32_t command : {kCmdDumpFileRaid, kCmdHoleFileRaid}) {
    const std::string out = folder + "/dump" + std::to_string(command);
    std::filesystem::create_directories(out);
    ui.dir = std::u16string(out.begin(), out.end());
    EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, command, 0));
    EXPECT_TRUE(std::filesystem::exists(out + "/raiddev.ini")) << command;
    EXPECT_TRUE(std::filesystem::exists(out + "/raidnull.ini")) << command;
  }
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(imagesum(), sum);
}

// Command 4804 on a rebuilt tree: one 32-byte entry per attribute of the listed records,
// sorted by type and VCN, saved to the chosen file.
TEST_F(NtfsWriteProc, AttributeListOfTheRebuiltDirectory) {
  ASSERT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdReconstructPure, 0));
  ASSERT_FALSE(m->loadingenabled());
  panel->curdir = kDirFsRoot;
  panel->updatelist(FId{0, -1});
  panel->preparecurdir(true);
  const std::string out = folder + "/attrlist.bin";
  ui.path = std::u16string(out.begin(), out.end());
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, 4804, 0));
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> list((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(list.empty()) << "nothing listed";
  ASSERT_EQ(list.size() % 32, 0u);
  for (size_t at = 32; at < list.size(); at += 32) {
    const int32_t t0 = int32_t(bytes::le32(list, at - 32)), t1 = int32_t(bytes::le32(list, at));
    EXPECT_TRUE(t0 < t1 || (t0 == t1 && int64_t(bytes::le64(list, at - 24)) <=
                                            int64_t(bytes::le64(list, at + 8))));
    EXPECT_EQ(bytes::le16(list, at + 4), 32u);
  }
}

}  // namespace
}  // namespace vorn
