// Applying the journal to image files, rollback files that undo an apply (also after the
// process was killed in the middle of one), change files in every layout the loader reads, and
// hostile files that must load nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/devapply.h"
#include "devices/devcache_mod.h"
#include "devices/devfaulty.h"
#include "devices/devmodfile.h"
#include "devices/devmount.h"
#include "devices/devraidinfo.h"
#include "devices/devstore.h"
#include "devjournal_support.h"
#include "foundation/bytes.h"
#include "foundation/sha1.h"
#include "foundation/u_crc32.h"

namespace vorn {
namespace {

using test::FakeUi;
using test::readat;

// Drives changes through a device's journal into image files and compares the result byte for byte
// with an expected copy. dev_modblock records a change, reads of the device show it at once, and
// the image file changes with dev_applymodified. Change and rollback files go the other way,
// through diskserv_loadmodified into the journal, and need an apply as well. FakeUi stands for the
// user: path and folder answer the file prompts, answers the questions, and asked and shown() tell
// what was displayed.
constexpr uint32_t kSectors = 2048;
constexpr int32_t kEditor = 70000;

// Copies n bytes from off; off + n must not pass the end of v, as nothing checks it.
std::vector<uint8_t> at(const std::vector<uint8_t>& v, size_t off, size_t n) {
  return std::vector<uint8_t>(v.begin() + long(off), v.begin() + long(off + n));
}

// Gives each test a random image of its own and an open device on it. data keeps the first
// content, so an undone or rolled-back image must equal it.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is shared by the whole process, so it is reset before the device is
    // opened.
    devcfg::devcfg_reset();
    data = test::randombytes(kSectors * 512, 21);
    path = dir.file("disk.img");
    ASSERT_TRUE(test::writefile(path, data));
    dev = test::openimage(path);
    ASSERT_NE(dev, nullptr);
  }
  // Changes in n separate places; returns the image as it should be after the apply.
  std::vector<uint8_t> change(int n, uint8_t fill) {
    std::vector<uint8_t> want = data;
    for (int i = 0; i < n; i++) {
      // Places lie seven sectors apart and each stays inside one sector. For i = 1 the offset is
      // 3584 + 101 = 3685, that is sector 7 from byte 101, with 303 bytes. Since whole sectors are
      // never covered, the old bytes around a change must survive.
      const int64_t off = int64_t(i) * 7 * 512 + 100 + i;
      std::vector<uint8_t> w(300 + size_t(i) * 3, uint8_t(fill + i));
      // The position is split into the byte within the sector and the sector number: 3685 becomes
      // 101 and 7.
      EXPECT_EQ(dev_modblock(dev.get(), uint32_t(off % 512), w.data(), off / 512, w.size(),
                             kEditor, 1),
                0);
      std::memcpy(want.data() + off, w.data(), w.size());
    }
    return want;
  }
  bool apply(bool rollback = false) {
    bool notfinished = false;
    return dev_applymodified(dev.get(), nullptr, rollback, notfinished);
  }
  test::ScratchDir dir;
  std::string path;
  std::vector<uint8_t> data;
  devhandle dev;
  FakeUi ui;
};

TEST_F(Apply, WritesEveryChangeAndUndoAppliesTheOlderContent) {
  const std::vector<uint8_t> want = change(5, 0x40);
  // Recording changes must not touch the file before the apply.
  EXPECT_EQ(test::readfile(path), data);
  ASSERT_TRUE(apply());
  EXPECT_EQ(test::readfile(path), want);
  EXPECT_FALSE(devmod_modified(dev.get()));
  // Applied changes stay in the journal as actions, which is what makes the undo below possible.
  EXPECT_TRUE(devmod_hasmodactions(dev.get()));
  // Undo after the apply makes the block modified again; a second apply writes it back.
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));
  EXPECT_TRUE(devmod_modified(dev.get()));
  ASSERT_TRUE(apply());
  EXPECT_EQ(test::readfile(path), data);
  // A plain apply and undo must run without a message or question.
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(Apply, SectorsNeverReadAreAppliedAndUndoneToTheirOldContent) {
  // Whole sectors never read, one block alone (no check pass) and then two (with it).
  for (int blocks : {1, 2}) {
    std::vector<uint8_t> want = data;
    for (int i = 0; i < blocks; i++) {
      std::vector<uint8_t> w(1024, uint8_t(0xD0 + i));
      // Whole, aligned sectors: the new content needs nothing from the old, so the old bytes must
      // be fetched for the undo and not just for merging.
      ASSERT_EQ(dev_modblock(dev.get(), 0, w.data(), 600 + i * 10, w.size(), kEditor, 1), 0);
      std::memcpy(want.data() + (600 + i * 10) * 512, w.data(), w.size());
    }
    ASSERT_TRUE(apply()) << blocks;
    EXPECT_EQ(test::readfile(path), want);
    // Read well after the apply, and the undo shows the content from before.
    EXPECT_EQ(readat(dev.get(), 600 * 512, 1024), at(want, 600 * 512, 1024));
    // One undo takes back both blocks of the second round; the file comparison after the next
    // apply proves it.
    EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));
    EXPECT_EQ(readat(dev.get(), 600 * 512, 1024), at(data, 600 * 512, 1024));
    ASSERT_TRUE(apply()) << blocks;
    EXPECT_EQ(test::readfile(path), data);
    // Empties the journal, so the second round starts without the first one's actions.
    dev_resetchanges(dev.get());
  }
}

TEST_F(Apply, RollbackFileRestoresTheImageExactly) {
  const std::vector<uint8_t> want = change(9, 0x60);
  // Names the rollback file that apply(true) asks for; the load further down reads the same path.
  ui.path = test::u16(dir.file("back.dat"));
  ASSERT_TRUE(apply(true));
  EXPECT_EQ(test::readfile(path), want);
  // A fresh device (as after a restart) loads the rollback file and applies it.
  dev.reset();
  dev = test::openimage(path);
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  // 1653 is the message that HostileFilesLoadNothingAndSayWhy expects when a file is refused.
  EXPECT_FALSE(ui.shown(1653));
  ASSERT_TRUE(apply());
  EXPECT_EQ(test::readfile(path), data);
}

TEST_F(Apply, ChangeFileRoundTrip) {
  const std::vector<uint8_t> want = change(3, 0x20);
  ui.path = test::u16(dir.file("chng.dat"));
  // Saves the pending changes without applying them; the image still holds the old bytes, so the
  // content compared after the reset can come only from the file.
  ASSERT_TRUE(diskserv_modbackup(dev.get(), nullptr, TextArg::id(1519), false, nullptr, true, 0, 0));
  dev_resetchanges(dev.get());
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_EQ(readat(dev.get(), 0, want.size()), want);
  // One loaded file is one undoable action.
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));
  EXPECT_EQ(readat(dev.get(), 0, data.size()), data);
  // Loading over unapplied changes asks first, even about an earlier load.
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), false));
  // The undone load has been brought back, so the device has unapplied changes again and the
  // loader must ask; Cancel refuses the load.
  ui.answers = {kIdCancel};
  EXPECT_FALSE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_TRUE(ui.questioned(1568));
}

TEST_F(Apply, AFileMadeForAnotherDeviceAsksBeforeLoading) {
  const std::vector<uint8_t> want = change(2, 0x50);
  ui.path = test::u16(dir.file("chng.dat"));
  ASSERT_TRUE(diskserv_modbackup(dev.get(), nullptr, TextArg::id(1519), false, nullptr, true, 0, 0));
  // The file is tied to the device by its description's CRC.
  std::vector<uint8_t> file = test::readfile(dir.file("chng.dat"));
  uint32_t desc = 0;
  ASSERT_TRUE(devicetostr_crc32(dev.get(), desc));
  EXPECT_EQ(bytes::le32(file, kDbkpFlags), kDbkpChangeFile | kDbkpHasDescCrc);
  EXPECT_EQ(bytes::le32(file, kDbkpDescCrc), desc);
  // The first load checks the matching case: with the right CRC question 3240 must not appear.
  dev_resetchanges(dev.get());
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_FALSE(ui.shown(3240));
  dev_resetchanges(dev.get());

  // Another description: No loads nothing, Yes loads.
  bytes::putle32(file, kDbkpDescCrc, desc ^ 1);
  // One flipped bit in the stored CRC is enough to make the file look like another device's.
  ASSERT_TRUE(test::writefile(dir.file("chng.dat"), file));
  // No answer is prepared here and the load is refused; below, kIdYes lets the same file in.
  EXPECT_FALSE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_TRUE(ui.shown(3240));
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(readat(dev.get(), 0, data.size()), data);
  ui.answers = {kIdYes};
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_EQ(readat(dev.get(), 0, want.size()), want);
  dev_resetchanges(dev.get());
  // Without flag 0x100 the CRC field is not looked at.
  ui.asked.clear();
  // The wrong CRC is still in the file; clearing the flag alone must silence the question.
  bytes::putle32(file, kDbkpFlags, kDbkpChangeFile);
  ASSERT_TRUE(test::writefile(dir.file("chng.dat"), file));
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_FALSE(ui.shown(3240));
}

TEST_F(Apply, PendingChangesDumpedToARaidThatOverlaysTheDevice) {
  const std::vector<uint8_t> want = change(4, 0x70);
  const std::string out = dir.path() + "/raid";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  // Cancelling the folder dumps nothing.
  EXPECT_FALSE(createdumpraid_modowner(dev.get(), nullptr, u"Dump to Virtual RAID", false, 1,
                                       0x10000000));
  // With no folder set, the call above counted as cancelled; now the same call has a target.
  ui.folder = test::u16(out);
  ASSERT_TRUE(createdumpraid_modowner(dev.get(), nullptr, u"Dump to Virtual RAID", false, 1,
                                      0x10000000));
  EXPECT_TRUE(ui.asked.empty());
  // The changes go to the new files and stay pending here.
  EXPECT_EQ(test::readfile(path), data);  // the device itself is untouched
  // raiddev.ini reads as the device with the changes; raidnull.ini holds only the changed blocks.
  for (const char* name : {"raiddev.ini", "raidnull.ini"}) {
    raidparams r;
    ASSERT_TRUE(raid_loadinfofromfile(nullptr, test::u16(out + "/" + name).c_str(), "[RAID]", r));
    devhandle set(open_device(nullptr, &r));
    close_devraidparams_ex(r);
    ASSERT_NE(set, nullptr) << name;
    ASSERT_EQ(set->geometry.lbasize, kSectors) << name;
    // Read past the cache, so the bytes come from the files of the set.
    const std::vector<uint8_t> got = readat(set.get(), 0, want.size(), kDioBypassCache);
    if (std::string(name) == "raiddev.ini") {
      EXPECT_EQ(got, want);
    } else {
      // Compares the first 300 bytes of each change; the longer ones have a few more.
      for (int i = 0; i < 4; i++) {
        const size_t off = size_t(i) * 7 * 512 + 100 + size_t(i);
        EXPECT_EQ(at(got, off, 300), at(want, off, 300)) << i;
      }
      // Sector 100 lies outside the changed sectors 0, 7, 14 and 21, so in this set it reads as
      // zeros.
      EXPECT_EQ(at(got, 512 * 100, 512), std::vector<uint8_t>(512, 0));
    }
  }
}

TEST_F(Apply, ADeviceChangedFromOutsideIsNotOverwritten) {
  change(2, 0x70);
  // The cache holds what was read; the file changes behind it.
  std::vector<uint8_t> outside = data;
  // Byte 5 of sector 7 lies outside the second change, which covers bytes 101 to 403 of that
  // sector. The apply must therefore compare whole sectors with what was read before, not just the
  // bytes it is about to replace.
  outside[7 * 512 + 5] ^= 0xFF;
  ASSERT_TRUE(test::writefile(path, outside));
  EXPECT_FALSE(apply());
  EXPECT_TRUE(ui.shown(1551));
  // Nothing at all may be written, not even the first change, whose sector was not touched from
  // outside.
  EXPECT_EQ(test::readfile(path), outside);
  EXPECT_TRUE(devmod_modified(dev.get()));
}

// A device that stores something else than it was given in one sector.
class LyingImage : public TFaultyImage {
 public:
  LyingImage(std::vector<uint8_t> d, uint64_t bad) : TFaultyImage(std::move(d)), bad_(bad) {}
  int32_t write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer,
                uint32_t& done) override {
    // The write itself is reported as it went; afterwards one bit of the bad sector is flipped in
    // the stored image. Only reading back can show the difference, which is what these tests need.
    int32_t r = TFaultyImage::write(s, count, bps, buffer, done);
    if (bad_ >= s && bad_ < s + count) data()[bad_ * bps] ^= 0x01;
    return r;
  }

 private:
  // Sector number in units of the bps passed to write().
  uint64_t bad_;
};

TEST(ApplyVerify, AMismatchAfterWritingIsAWriteErrorAndStaysModified) {
  devcfg::devcfg_reset();
  FakeUi ui;
  std::vector<uint8_t> bytes = test::randombytes(64 * 512, 5);
  devinitparams p = devfaulty_params(bytes, 512, {}, nullptr);
  // Replaces the reader of the faulty-device parameters; the empty fault list above means that the
  // lie in sector 9 is the one disturbance.
  devinit_attachreader(p, std::make_unique<LyingImage>(bytes, 9));
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> w(512, 0xAB);
  ASSERT_EQ(dev_modblock(dev.get(), 0, w.data(), 9, w.size(), kEditor, 1), 0);
  bool notfinished = false;
  EXPECT_FALSE(dev_applymodified(dev.get(), nullptr, false, notfinished));
  // A failed check both fails the apply and reports it as unfinished, and the block stays modified
  // so that its new content is not lost.
  EXPECT_TRUE(notfinished);
  EXPECT_TRUE(ui.shown(1435));
  EXPECT_TRUE(devmod_modified(dev.get()));
}

// Blocks written together and read back together: a block that reads back wrong among others
// stays modified and is named; the others, written and read back right, are applied.
TEST(ApplyVerify, OneMismatchAmongBlocksLeavesOnlyThatBlockModified) {
  devcfg::devcfg_reset();
  FakeUi ui;
  std::vector<uint8_t> bytes = test::randombytes(64 * 512, 6);
  devinitparams p = devfaulty_params(bytes, 512, {}, nullptr);
  auto lying = std::make_unique<LyingImage>(bytes, 9);
  // The object itself is handed over to the parameters, so this plain pointer is kept to look at
  // the stored bytes; it is good only while the device is open.
  LyingImage* image = lying.get();
  devinit_attachreader(p, std::move(lying));
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> w(512, 0xAB);
  // Four separate blocks, of which sector 9 alone reads back wrong.
  for (int64_t s : {5, 9, 20, 40})
    ASSERT_EQ(dev_modblock(dev.get(), 0, w.data(), s, w.size(), kEditor, 1), 0);
  bool notfinished = false;
  EXPECT_FALSE(dev_applymodified(dev.get(), nullptr, false, notfinished));
  EXPECT_TRUE(notfinished);
  EXPECT_TRUE(ui.shown(1435));
  int32_t modcount = 0;
  const std::vector<modindex> left =
      devcache_modindexes(dev->cache, modcount, true, 0, 0);
  // Exactly one block may remain modified, and it must be the one at sector 9.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].start, 9u);
  // The image is looked at directly, since a read through the device could be answered from its
  // cache.
  for (uint64_t s : {5, 20, 40}) EXPECT_EQ(image->data()[s * 512 + 100], 0xAB) << s;
}

// The apply of a child process is killed wherever it is; the rollback file it wrote first
// brings the original bytes back.
TEST_F(Apply, KilledMidApplyTheRollbackRestores) {
  const std::string back = dir.file("back.dat");
  // The parent gives up its device before the fork, so the child opens one of its own and no open
  // state is shared.
  dev.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on all paths, so it runs neither the parent's test teardown nor
  // its destructors. Codes 3 and 4 tell a failed change from a failed apply.
  if (child == 0) {
    FakeUi cui;
    cui.path = test::u16(back);
    devhandle d = test::openimage(path);
    // Blocks of four sectors start at every fifth sector, so a gap of one keeps them apart; the
    // last covers 1995 to 1998 of 2048. Many separate blocks make the apply long enough to be
    // caught in the middle.
    for (int i = 0; i < 400; i++) {
      std::vector<uint8_t> w(512 * 4, uint8_t(i));
      if (dev_modblock(d.get(), 0, w.data(), int64_t(i) * 5, w.size(), kEditor, 1) != 0) _exit(3);
    }
    bool nf = false;
    _exit(dev_applymodified(d.get(), nullptr, true, nf) ? 0 : 4);
  }
  // Killed as soon as the image starts to change.
  bool changed = false;
  // Polls for at least 20 seconds in all before giving up, so a child that writes nothing cannot
  // hang the test.
  for (int i = 0; i < 20000 && !changed; i++) {
    changed = test::readfile(path) != data;
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so the child gets no chance to tidy up.
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is gone, so it cannot write while the image is read and opened again.
  // The status is not judged: if the child finished first, the rollback must still restore
  // everything.
  waitpid(child, &status, 0);
  ASSERT_TRUE(changed);
  // Proves that there is something to restore; otherwise the final comparison would hold without
  // the rollback.
  ASSERT_NE(test::readfile(path), data);
  dev = test::openimage(path);
  ui.path = test::u16(back);
  ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  ASSERT_TRUE(apply());
  EXPECT_EQ(test::readfile(path), data);
}

// ---- The file layouts ----

struct FileMaker {
  // The file under construction. The order is header(), then the records, then the CRC, since
  // header() throws away what was there and crcfrom() covers all bytes up to the present end.
  std::vector<uint8_t> bytes;
  void header(uint32_t version, uint32_t ss, uint32_t records, uint32_t crc, uint64_t devsize) {
    bytes.assign(kDbkpHeaderSize, 0);
    std::memcpy(bytes.data(), "DBKP", 4);
    bytes::putle32(bytes, kDbkpVersion, version);
    bytes::putle64(bytes, kDbkpDevSize, devsize);
    bytes::putle32(bytes, kDbkpSectorSize, ss);
    bytes::putle32(bytes, kDbkpRecords, records);
    bytes::putle32(bytes, kDbkpDataCrc, crc);
  }
  // A record is a small header with length and byte offset, followed directly by its data without
  // padding.
  void record(int64_t offset, const std::vector<uint8_t>& d) {
    uint8_t rh[kDbkpRecordHeader] = {};
    bytes::putle32(rh, kDbkpRecLength, uint32_t(d.size()));
    bytes::putle64(rh, kDbkpRecOffset, uint64_t(offset));
    bytes.insert(bytes.end(), rh, rh + sizeof rh);
    bytes.insert(bytes.end(), d.begin(), d.end());
  }
  uint32_t crcfrom(size_t start) const {
    return crc32(bytes.data() + start, ptrdiff_t(bytes.size() - start));
  }
};

TEST_F(Apply, EveryLayoutLoads) {
  // The 700 bytes at offset 1000 reach from sector 1 into sector 3 and start and end inside
  // sectors; the other record is exactly sector 30. Both kinds must load from all three layouts.
  const std::vector<uint8_t> a(700, 0x31), b(512, 0x32);
  std::vector<uint8_t> want = data;
  std::memcpy(want.data() + 1000, a.data(), a.size());
  std::memcpy(want.data() + 512 * 30, b.data(), b.size());
  // Version 1.
  FileMaker v1;
  v1.header(1, 512, 2, 0, kSectors);
  v1.record(1000, a);
  v1.record(512 * 30, b);
  bytes::putle32(v1.bytes, kDbkpDataCrc, v1.crcfrom(kDbkpHeaderSize));
  // Older version 1: 52-byte header.
  FileMaker old;
  // Sector size and count are passed as 0, because this layout keeps them at other offsets,
  // written after the header has grown.
  old.header(1, 0, 0, 0, kSectors);
  old.bytes.resize(kDbkpOldHeaderSize, 0);
  bytes::putle32(old.bytes, kDbkpOldSectorSize, 512);
  bytes::putle32(old.bytes, kDbkpOldRecords, 2);
  old.record(1000, a);
  old.record(512 * 30, b);
  bytes::putle32(old.bytes, kDbkpOldDataCrc, old.crcfrom(kDbkpOldHeaderSize));
  // Version 2: a 128-byte header with its own CRC.
  FileMaker v2;
  v2.header(2, 512, 2, 0, kSectors);
  v2.bytes.resize(128, 0);
  // The header states its own size, so the records start at 128 and the data CRC is taken from
  // there.
  bytes::putle32(v2.bytes, kDbkpExtSize, 128);
  v2.record(1000, a);
  v2.record(512 * 30, b);
  bytes::putle32(v2.bytes, kDbkpDataCrc, v2.crcfrom(128));
  // Must come last: the header CRC covers the finished header, data CRC included, with its own
  // field still zero.
  bytes::putle32(v2.bytes, kDbkpExtCrc, crc32(v2.bytes.data(), 128));
  for (const FileMaker* f : {&v1, &old, &v2}) {
    dev_resetchanges(dev.get());
    const std::string file = dir.file("layout.dat");
    ASSERT_TRUE(test::writefile(file, f->bytes));
    ui.path = test::u16(file);
    ui.asked.clear();
    ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
    // The stated capacity matches the device and there is no description CRC, so no question may
    // come.
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(readat(dev.get(), 0, want.size()), want);
  }
  // Version 0 and the headerless partition-table backup: fixed 524-byte records.
  FileMaker v0;
  v0.header(0, 512, 1, 0, 0);
  std::vector<uint8_t> rec(kDbkpFixedRecord, 0);
  // This layout addresses by sector, not by byte: 30 is byte 15360 of the device.
  bytes::putle64(rec, kDbkpV0Sector, 30);
  std::memset(rec.data() + kDbkpV0Data, 0x44, 512);
  v0.bytes.insert(v0.bytes.end(), rec.begin(), rec.end());
  bytes::putle32(v0.bytes, kDbkpDataCrc, v0.crcfrom(kDbkpHeaderSize));
  FileMaker hl;
  // There is no signature here: the header is zero but for the record count, and the loader must
  // recognise the layout all the same.
  hl.bytes.assign(kDbkpHeaderSize, 0);
  bytes::putle32(hl.bytes, kDbkpRecords, 1);
  std::vector<uint8_t> hrec(kDbkpFixedRecord, 0);
  bytes::putle64(hrec, kDbkpHlSector, 0);
  std::memset(hrec.data() + kDbkpHlEntries, 0x80, kDbkpHlEntryBytes);
  hl.bytes.insert(hl.bytes.end(), hrec.begin(), hrec.end());
  // The expected sector is built by hand: 64 table bytes at 446, the closing 55 AA, and zeros
  // elsewhere. The image held random bytes there, so the loader must replace the whole sector and
  // not just the table.
  std::vector<uint8_t> mbr(512, 0);
  std::memset(mbr.data() + 446, 0x80, 64);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  struct Fixed {
    const FileMaker* f;
    int64_t offset;
    std::vector<uint8_t> sector;
  } fixed[] = {{&v0, 512 * 30, std::vector<uint8_t>(512, 0x44)}, {&hl, 0, mbr}};
  for (const Fixed& x : fixed) {
    dev_resetchanges(dev.get());
    const std::string file = dir.file("fixed.dat");
    ASSERT_TRUE(test::writefile(file, x.f->bytes));
    ui.path = test::u16(file);
    ASSERT_TRUE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
    EXPECT_EQ(readat(dev.get(), x.offset, 512), x.sector);
  }
}

TEST_F(Apply, HostileFilesLoadNothingAndSayWhy) {
  const std::vector<uint8_t> d(512, 0x99);
  // Builds a valid file with one record; each case spoils one thing in it, so the expected error
  // has a single cause.
  auto good = [&]() {
    FileMaker f;
    f.header(1, 512, 1, 0, kSectors);
    f.record(0, d);
    bytes::putle32(f.bytes, kDbkpDataCrc, f.crcfrom(kDbkpHeaderSize));
    return f;
  };
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(FileMaker&);
    dbkp_error error;
  } cases[] = {
      {"magic", [](FileMaker& f) { f.bytes[0] = 'X'; }, dbkp_error::magic},
      {"version", [](FileMaker& f) { bytes::putle32(f.bytes, kDbkpVersion, 7); }, dbkp_error::version},
      {"sector size", [](FileMaker& f) { bytes::putle32(f.bytes, kDbkpSectorSize, 4096); },
       dbkp_error::sectorsize},
      {"no records", [](FileMaker& f) { bytes::putle32(f.bytes, kDbkpRecords, 0); },
       dbkp_error::norecords},
      {"huge count", [](FileMaker& f) { bytes::putle32(f.bytes, kDbkpRecords, 0xFFFFFFFF); },
       dbkp_error::record},
      {"bad crc", [](FileMaker& f) { f.bytes.back() ^= 1; }, dbkp_error::crc},
      {"huge length", [](FileMaker& f) { bytes::putle32(f.bytes, 40 + kDbkpRecLength, 0xFFFFFFF0); },
       dbkp_error::record},
      {"past the device",
       [](FileMaker& f) { bytes::putle64(f.bytes, 40 + kDbkpRecOffset, uint64_t(kSectors) * 512 - 10); },
       dbkp_error::record},
      {"negative offset", [](FileMaker& f) { bytes::putle64(f.bytes, 40 + kDbkpRecOffset, ~0ull); },
       dbkp_error::record},
      {"zero length", [](FileMaker& f) { bytes::putle32(f.bytes, 40 + kDbkpRecLength, 0); },
       dbkp_error::record},
      {"cut short", [](FileMaker& f) { f.bytes.resize(f.bytes.size() - 1); }, dbkp_error::record},
      {"too short", [](FileMaker& f) { f.bytes.resize(20); }, dbkp_error::read},
      {"v2 header size",
       [](FileMaker& f) {
         bytes::putle32(f.bytes, kDbkpVersion, 2);
         // A header size far beyond the file must be refused before it is used as a length.
         bytes::putle32(f.bytes, kDbkpExtSize, 0x7FFFFFFF);
       },
       dbkp_error::extheader},
  };
  // The cases that damage a record do not renew the data CRC, yet they expect the record error. So
  // the records must be checked before the CRC is compared; "bad crc" alone spoils data and leaves
  // the structure whole.
  for (const Case& c : cases) {
    FileMaker f = good();
    c.spoil(f);
    dbkp_memsource src(f.bytes);
    dbkp_info info;
    std::vector<dbkp_record> records;
    EXPECT_EQ(dbkp_verify(src, 512, kSectors, info, records), c.error) << c.name;
    // On failure no record may be handed out, even if some were read before the bad place.
    EXPECT_TRUE(records.empty()) << c.name;
    // Through the loader: nothing enters the journal and the reason is shown.
    const std::string file = dir.file("bad.dat");
    ASSERT_TRUE(test::writefile(file, f.bytes));
    ui.path = test::u16(file);
    ui.asked.clear();
    EXPECT_FALSE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile)) << c.name;
    EXPECT_TRUE(ui.shown(1653)) << c.name;
    EXPECT_FALSE(devmod_hasmodactions(dev.get())) << c.name;
  }
  // Another capacity asks; No loads nothing.
  FileMaker f = good();
  // The data CRC starts after the header, so this edit leaves the file valid and capacity is the
  // one thing to ask about.
  bytes::putle64(f.bytes, kDbkpDevSize, kSectors + 1);
  const std::string file = dir.file("cap.dat");
  ASSERT_TRUE(test::writefile(file, f.bytes));
  ui.path = test::u16(file);
  ui.answers = {kIdNo};
  EXPECT_FALSE(diskserv_loadmodified(dev.get(), nullptr, kOwnerChangeFile));
  EXPECT_TRUE(ui.shown(3241));
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
}

// ---- Mounted and held targets ----

TEST(DevMount, MountedHeldAndLoopBackedTargetsAreInUse) {
  test::ScratchDir dir;
  // A fake system: a block device node's numbers, its sysfs folder with a partition, the mount
  // table, and a loop device backed by an image file.
  const std::string sys = dir.file("sys");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);  // any character device will not do: use a block node
  // Stays empty if the machine has none of the candidates; the part that needs a block device is
  // then skipped.
  std::string node;
  // Stops at the first block device, so st still describes that node when its numbers are used
  // further down.
  for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"})
    if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
      node = candidate;
      break;
    }
  const std::string image = dir.file("file.img");
  ASSERT_TRUE(test::writefile(image, std::vector<uint8_t>(4096)));
  std::filesystem::create_directories(sys + "/block/loop7/loop");
  std::ofstream(sys + "/block/loop7/loop/backing_file") << image << "\n";
  devmount_roots roots;
  roots.sysblock = sys + "/block";
  roots.sysdevblock = sys + "/dev/block";
  roots.mountinfo = dir.file("mountinfo");
  // The third item is the device number and the fifth the mount point: 8:99 is mounted at /, the
  // number given to the partition below.
  std::ofstream(roots.mountinfo) << "22 1 8:99 / / rw - ext4 /dev/xyz rw\n";
  devmount_setroots(roots);
  std::string what;
  EXPECT_TRUE(devmount_inuse(image.c_str(), what));
  EXPECT_EQ(what, "backs loop7");
  // An ordinary file that backs no loop device is free.
  EXPECT_FALSE(devmount_inuse(dir.file("mountinfo").c_str(), what));
  if (!node.empty()) {
    const std::string id = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    // Copies the layout of sysfs: the disk's folder contains disk1, which counts as a partition
    // through its partition file, and dev/block links the node's number to the disk.
    const std::string folder = sys + "/devices/disk";
    std::filesystem::create_directories(folder + "/disk1/holders");
    std::filesystem::create_directories(folder + "/holders");
    std::ofstream(folder + "/dev") << id << "\n";
    std::ofstream(folder + "/disk1/partition") << "1\n";
    std::ofstream(folder + "/disk1/dev") << "8:99\n";
    std::filesystem::create_directories(sys + "/dev/block");
    std::filesystem::create_symlink(folder, sys + "/dev/block/" + id);
    // A mounted partition makes the whole device in use.
    EXPECT_TRUE(devmount_inuse(node.c_str(), what));
    EXPECT_EQ(what, "mounted at /");
    // Now a number is mounted that belongs neither to the disk nor to its partition, so the device
    // becomes free.
    std::ofstream(roots.mountinfo) << "22 1 7:250 / / rw - ext4 /dev/xyz rw\n";
    EXPECT_FALSE(devmount_inuse(node.c_str(), what));
    // An entry in the partition's holders folder is enough to put the whole disk in use, without
    // any mount.
    std::filesystem::create_directories(folder + "/disk1/holders/dm-3");
    EXPECT_TRUE(devmount_inuse(node.c_str(), what));
    EXPECT_EQ(what, "held by dm-3");
  }
  // The roots are shared by the process; without the reset later tests would look at the deleted
  // scratch folder.
  devmount_resetroots();
}

TEST_F(Apply, ALoopBackedImageIsNotWritten) {
  const std::string sys = dir.file("sys");
  std::filesystem::create_directories(sys + "/block/loop5/loop");
  // Makes the fixture's own image the backing file of loop5, so the device under test is the one
  // in use.
  std::ofstream(sys + "/block/loop5/loop/backing_file") << path << "\n";
  devmount_roots roots;
  roots.sysblock = sys + "/block";
  // This file does not exist, so the refusal can come only from the loop device.
  roots.mountinfo = dir.file("none");
  devmount_setroots(roots);
  change(1, 0x10);
  bool notfinished = false;
  EXPECT_FALSE(dev_applymodified(dev.get(), nullptr, false, notfinished));
  EXPECT_TRUE(notfinished);
  EXPECT_TRUE(ui.shown(3680));
  // The target must be checked before the first write: the image stays as it was and the apply
  // reports itself unfinished.
  EXPECT_EQ(test::readfile(path), data);
  devmount_resetroots();
}

// Large changes written in pieces of every size, from unaligned starts, partly over each other:
// every byte reaches the image and nothing stays modified.
TEST(ApplyPieces, EveryPieceSizeAppliesWhole) {
  devcfg::devcfg_reset();
  FakeUi ui;
  struct Case {
    size_t piece;
    int64_t start;
    size_t overlap;  // a second pass, shifted by this many bytes (0: none)
  };
  // The starts cover aligned sectors, odd bytes and a start seven bytes before a 64 KiB boundary;
  // the overlaps make a second pass rewrite part of blocks that are already pending.
  const Case cases[] = {
      {512, 0, 0},         {4096, 0, 0},           {65536, 0, 0},       {1 << 20, 0, 0},
      {65536, 100, 0},     {65536, 65536 - 7, 0},  {4096, 3333, 0},     {32768, 512 * 3, 0},
      {65536, 0, 32768},   {65536, 1000, 777},     {1 << 20, 13, 4096}, {512, 7, 300},
  };
  for (const Case& c : cases) {
    // Small pieces make many blocks, each synced on its own: a quarter of the bytes is enough.
    const size_t kTotal = c.piece < 32768 ? 256 << 10 : 1 << 20;
    SCOPED_TRACE(testing::Message() << "piece " << c.piece << " start " << c.start
                                    << " overlap " << c.overlap);
    test::ScratchDir dir;
    // At 4 MiB the image has room for the longest case: 1 MiB shifted by 13 + 4096 bytes.
    const std::vector<uint8_t> data = test::randombytes(4 << 20, 5);
    const std::string path = dir.file("disk.img");
    ASSERT_TRUE(test::writefile(path, data));
    devhandle dev = test::openimage(path);
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> want = data;
    auto write = [&](int64_t start, uint8_t seed) {
      const std::vector<uint8_t> bytes = test::randombytes(kTotal, seed);
      for (size_t done = 0; done < kTotal; done += c.piece) {
        const size_t n = std::min(c.piece, kTotal - done);
        // The start shifts all pieces alike: with start 100 and pieces of 65536 the second begins
        // at 65636, that is sector 128, byte 100, so each piece shares a sector with the one
        // before.
        const int64_t off = start + int64_t(done);
        ASSERT_EQ(dev_modblock(dev.get(), uint32_t(off % 512), bytes.data() + done, off / 512, n,
                               kEditor, 1),
                  0);
        std::memcpy(want.data() + off, bytes.data() + done, n);
      }
    };
    write(c.start, 77);
    // Other random bytes are used for the second pass. Where the passes meet, the later one must
    // win, in the journal as in want.
    if (c.overlap) write(c.start + int64_t(c.overlap), 78);
    // Checked before the apply, so a fault in the journal shows up apart from one in the writing.
    EXPECT_EQ(readat(dev.get(), 0, want.size()), want);
    bool notfinished = false;
    EXPECT_TRUE(dev_applymodified(dev.get(), nullptr, false, notfinished));
    EXPECT_FALSE(notfinished);
    EXPECT_FALSE(devmod_modified(dev.get()));
    EXPECT_TRUE(test::readfile(path) == want);
    EXPECT_TRUE(ui.asked.empty());
  }
}

}  // namespace
}  // namespace vorn
