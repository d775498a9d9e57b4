// The ReFS driver and volume on the generated images of tests/fixtures/refs.sh (versions 1 and 3,
// 4 KiB and 64 KiB clusters): every volume is recognised and confirmed with its label, every
// directory's table lists the manifest's entries, and every file's runs and bytes are the
// manifest's; the boot backup and the superblock copies; the volume slots; the partition list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "partitions/diskinfo.h"
#include "partitions/partreload.h"
#include "refs_support.h"
#include "volumes/tfsdrv.h"

namespace vorn {
namespace {

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

std::string parentof(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(RefsImages, EveryVolumeDirectoryAndFileIsTheManifests) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest m = test::readrefsmanifest(dir);
  ASSERT_EQ(m.vols.size(), 3u);
  for (const auto& v : m.vols) {
    SCOPED_TRACE(v.image);
    test::ExtDevice dev = test::filedevice(dir + "/" + v.image);
    ASSERT_TRUE(dev);
    refs_initparams p;
    ASSERT_TRUE(test::refsparams(dev.get(), p));
    EXPECT_EQ(utf8(p.label), v.label);
    EXPECT_EQ(p.v3, v.version == 3);
    EXPECT_EQ(p.unit, v.unit);
    EXPECT_EQ(p.sectors, v.sectors);
    EXPECT_EQ(p.objgrades[p.objchoice], kTestGood);
    if (v.version == 3) {
      EXPECT_EQ(p.bandshift, v.shift);
      EXPECT_EQ(p.volsig, v.volsig);
      EXPECT_EQ(p.bandchoice, 0);
    }
    auto vol = trefs_volume::Open(dev.get(), p, {});
    ASSERT_TRUE(vol);
    ASSERT_TRUE(vol->st.objroot);
    EXPECT_EQ(bool(vol->st.bandroot), v.version == 3);

    // Every directory: the root and the manifest's.
    std::map<std::string, int64_t> dirs{{"", kRefsObjectRootDir}};
    for (const auto& d : m.dirs)
      if (d.image == v.image) dirs[d.path] = d.objid;
    int files = 0;
    for (const auto& [path, objid] : dirs) {
      SCOPED_TRACE(path);
      if (path == "/odd") continue;  // names a path cannot hold: the manager's tests read them
      logerror e = kLeOk;
      std::vector<test::refsdirrow> rows = test::refsdirrows(*vol, objid, e);
      EXPECT_EQ(e, kLeOk);
      std::set<std::string> want, got;
      for (const auto& d : m.dirs)
        if (d.image == v.image && parentof(d.path) == path) want.insert("d " + d.path);
      for (const auto& f : m.files)
        if (f.image == v.image && parentof(f.path) == path) want.insert("f " + f.path);
      for (const test::refsdirrow& r : rows) {
        const std::string full = path + "/" + utf8(r.name);
        got.insert((r.isfile ? "f " : "d ") + full);
        if (!r.isfile) {
          EXPECT_EQ(r.objid, dirs.count(full) ? dirs[full] : -1) << full;
          continue;
        }
        auto it = std::find_if(m.files.begin(), m.files.end(), [&](const auto& f) {
          return f.image == v.image && f.path == full;
        });
        ASSERT_NE(it, m.files.end()) << full;
        refs_object o;
        ASSERT_TRUE(refs_file_fileinit(o.f, vol->st, *r.node, r.index, false, {}, objid)) << full;
        vol->setobject(o);
        EXPECT_EQ(o.f.runserror, kLeOk) << full;
        EXPECT_EQ(test::refsruns(o.f), it->runs) << full;
        EXPECT_EQ(o.size, it->size) << full;
        EXPECT_EQ(std::u16string(o.name), r.name);
        logerror status;
        EXPECT_EQ(test::refsdigest(*vol, o, status), it->sha256) << full;
        EXPECT_EQ(status, kLeOk) << full;
        files++;
      }
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(files, std::count_if(m.files.begin(), m.files.end(),
                                   [&](const auto& f) { return f.image == v.image; }));
  }
}

// The backup boot record in the last sector gives the same volume; a superblock at page 30 that
// cannot be read is replaced by the copy at N - 2, then N - 3.
TEST(RefsImages, BootBackupAndSuperblockCopies) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest m = test::readrefsmanifest(dir);
  for (const auto& v : m.vols) {
    if (v.image == "refs-v3-64k.img") continue;  // the same paths; keeps the test small
    SCOPED_TRACE(v.image);
    std::vector<uint8_t> image = test::readfile(dir + "/" + v.image);
    ASSERT_FALSE(image.empty());
    const int64_t last = int64_t(image.size()) - 512;
    trefsdrv drv;
    fsbootrecog r;
    ASSERT_TRUE(drv.recognize_boot(std::span<const uint8_t>(image).subspan(size_t(last), 512), 512,
                                   r, false, last));
    EXPECT_EQ(r.volstart, 0);
    EXPECT_EQ(r.copypos, last);
    EXPECT_EQ(r.copygrade, kTestGood);

    const uint64_t units = uint64_t(image.size()) / v.unit;
    const uint64_t sector30 = 30ull * v.unit / 512, sectorn2 = (units - 2) * v.unit / 512;
    for (int broken = 1; broken <= 3; broken++) {
      SCOPED_TRACE(broken);
      std::vector<devfault> faults{{devfault::eio, sector30, sector30}};
      if (broken >= 2) faults.push_back({devfault::eio, sectorn2, sectorn2});
      if (broken >= 3) faults.push_back({devfault::eio, (units - 3) * v.unit / 512, (units - 3) * v.unit / 512});
      test::ExtDevice dev = test::memorydevice(image, faults);
      refs_initparams p;
      EXPECT_EQ(test::refsparams(dev.get(), p), broken < 3);
      if (broken < 3) {
        EXPECT_EQ(utf8(p.label), v.label);
      }
    }
  }
}

// Volume slots on the files of the 4 KiB image: sizes, runs in bytes, device positions (none in
// a hole), clipped reads, titles, copies, the extent and the band table.
TEST(RefsImages, VolumeSlots) {
  REFS_IMAGES_OR_SKIP(dir);
  test::ExtDevice dev = test::filedevice(dir + "/refs-v3-4k.img");
  ASSERT_TRUE(dev);
  refs_initparams p;
  ASSERT_TRUE(test::refsparams(dev.get(), p));
  auto vol = trefs_volume::Open(dev.get(), p, {});
  ASSERT_TRUE(vol);
  logerror e = kLeOk;
  std::vector<test::refsdirrow> rows = test::refsdirrows(*vol, kRefsObjectRootDir, e);
  auto open = [&](const std::u16string& name, refs_object& o) {
    for (const test::refsdirrow& r : rows)
      if (r.name == name) {
        ASSERT_TRUE(refs_file_fileinit(o.f, vol->st, *r.node, r.index, true, {}, 0x600));
        vol->setobject(o);
        return;
      }
    FAIL() << "no row";
  };
  const int64_t u = p.unit;
  refs_object sparse;
  open(u"sparse.bin", sparse);
  EXPECT_EQ(sparse.size, 6 * u - 100);
  EXPECT_EQ(vol->objdata_getsize64(&sparse, true), 6 * u);  // the hole ends at the last run
  EXPECT_EQ(sparse.recsize, 512u);
  EXPECT_EQ(vol->objdata_recsnum(&sparse), 6 * u / 512);
  int64_t dev0, virt, bytes;
  bool inl;
  uint32_t kind;
  ASSERT_TRUE(vol->objdata_getrun(&sparse, 1, dev0, virt, bytes, inl, kind));
  EXPECT_EQ(virt, 2 * u);  // the hole before the second run
  EXPECT_EQ(bytes, 2 * u);
  EXPECT_EQ(dev0 % u, 0);
  EXPECT_EQ(vol->objdata_record_disk_position(&sparse, 2 * u + 5), -1);
  EXPECT_EQ(vol->objdata_record_disk_position(&sparse, 4 * u + 5), dev0 + 5);
  EXPECT_FALSE(vol->objdata_getrun(&sparse, 2, dev0, virt, bytes, inl, kind));
  int64_t rec;
  uint32_t ofs;
  vol->objdata_position2record(&sparse, rec, ofs, -1);
  EXPECT_EQ(rec, -1);
  EXPECT_EQ(ofs, 511u);

  // Reads stop at the size unless the caller cuts (0x1000000).
  std::vector<uint8_t> buf(size_t(8 * u));
  uint32_t done = 0;
  EXPECT_EQ(vol->read_disk_data(&sparse, uint32_t(buf.size()), 0, buf.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(done, uint32_t(6 * u - 100));
  EXPECT_EQ(buf[size_t(2 * u)], 0);  // the hole reads as zeros
  EXPECT_EQ(vol->read_disk_data(&sparse, uint32_t(6 * u), 0, buf.data(), kRwRawAccess, done, 0),
            kLeOk);
  EXPECT_EQ(done, uint32_t(6 * u));
  uint32_t dataofs, got;
  std::vector<uint8_t> record(512, 0xAA);
  const int64_t lastrec = (6 * u - 100) / 512;
  vol->objdata_read_record(&sparse, record.data(), lastrec, 512, dataofs, got, kRwRawAccess, 0, 0);
  EXPECT_EQ(got, uint32_t((6 * u - 100) % 512));
  vol->objdata_read_record(&sparse, record.data(), lastrec, 512, dataofs, got, 0, 0, 0);
  EXPECT_EQ(record[511], 0);  // the tail past the size is zeros

  // Titles and copies.
  char16_t title[64];
  vol->drvdata_gettitle(&sparse, title, false, true, 63);
  EXPECT_EQ(std::u16string(title), u"sparse.bin");
  refs_object rootdir;
  ASSERT_TRUE(refs_file_dirinit(rootdir.f, vol->st, refs_findpage_by_dirid(vol->st, e, 0x600, {}),
                                0x600, {}));
  vol->setobject(rootdir);
  EXPECT_FALSE(vol->drvdata_isfiledata(&rootdir));
  EXPECT_TRUE(vol->drvdata_isfiledata(&sparse));
  EXPECT_EQ(std::u16string(rootdir.name), u"Dir 600");
  EXPECT_EQ(rootdir.recsize, 16384u);
  EXPECT_EQ(vol->objdata_record_disk_position(&rootdir, 10), rootdir.f.node->devofs + 10);
  EXPECT_EQ(vol->objdata_record_disk_position(&rootdir, u), -1);
  std::unique_ptr<objdata> copy(vol->copy_objdata(&sparse));
  ASSERT_TRUE(copy);
  sparse.f.node->bytes.assign(sparse.f.node->bytes.size(), 0);
  runs_clear(sparse.f.data);
  EXPECT_EQ(vol->objdata_getsize64(copy.get(), false), 6 * u - 100);
  vol->drvdata_gettitle(copy.get(), title, false, true, 63);
  EXPECT_EQ(std::u16string(title), u"sparse.bin");

  int64_t start, length;
  vol->objdata_getextent(nullptr, start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, p.sectors * 512);

  // The reconstruction's band table: a band beyond it or unknown is 32773.
  logerror be = kLeOk;
  EXPECT_EQ(vol->page_addr(be, 5), 5);  // bands 0 and 1 are physical
  vol->setcbandstable({0xFFFFFFFF, 0xFFFFFFFF, 7, 0xFFFFFFFF});
  EXPECT_EQ(vol->page_addr(be, (2 << 9) | 3), (7 << 8) | 3);
  EXPECT_EQ(be, kLeOk);
  EXPECT_EQ(vol->page_addr(be, 3 << 9), -1);
  EXPECT_EQ(be, kLeNoData);
  be = kLeOk;
  EXPECT_EQ(vol->page_addr(be, 9 << 9), -1);
  EXPECT_EQ(be, kLeNoData);
  uint32_t rem;
  EXPECT_EQ(vol->devofs_to_cluster(3 * u + 7, rem), 3);
  EXPECT_EQ(rem, 7u);
}

// The parameter helpers of the volume.
TEST(RefsVolume, UsedPagesAndReset) {
  refs_initparams p;
  p.v3 = 1;
  p.objpages[0] = 10, p.objpages[1] = 11;
  p.bandpages[0] = 20, p.bandpages[1] = 21;
  int64_t tid;
  EXPECT_EQ(refs_fsusedpage(p, 0, tid), 0);  // no copy chosen
  EXPECT_EQ(tid, 0);
  p.objchoice = 1, p.bandchoice = 1;
  EXPECT_EQ(refs_fsusedpage(p, 0, tid), 11);
  EXPECT_EQ(tid, kRefsTableObjects2);
  EXPECT_EQ(refs_fsusedpage(p, 1, tid), 21);
  EXPECT_EQ(tid, kRefsTableBands2);
  EXPECT_EQ(refs_fsusedpage(p, 2, tid), 11);
  p.v3 = 0;
  EXPECT_EQ(refs_fsusedpage(p, 0, tid), 11);
  EXPECT_EQ(tid, kRefsTableObjects);  // version 1: both copies are table 2
  refs_fspages_reset(p);
  EXPECT_EQ(p.objchoice, -1);
  EXPECT_EQ(p.bandpages[1], 0);
  EXPECT_EQ(refs_fsusedpage(p, 1, tid), 0);
}

// The partition list names a ReFS partition (here inside an MBR) with its label.
TEST(RefsImages, PartitionListShowsTheLabel) {
  REFS_IMAGES_OR_SKIP(dir);
  std::vector<uint8_t> image = test::readfile(dir + "/refs-v1.img");
  ASSERT_FALSE(image.empty());
  std::vector<uint8_t> disk(1 << 20);
  const uint32_t sectors = uint32_t(image.size() / 512);
  disk[0x1BE + 4] = 0x07;
  bytes::putle32(disk, 0x1BE + 8, 2048);
  bytes::putle32(disk, 0x1BE + 12, sectors);
  disk[510] = 0x55, disk[511] = 0xAA;
  disk.insert(disk.end(), image.begin(), image.end());
  auto saved = fsdrivers;
  trefsdrv drv;
  fsdrivers[kFsRefs - 1] = &drv;
  {
    test::ExtDevice dev = test::memorydevice(std::move(disk));
    PreparePartitionsInfo(dev.get(), false);
    disk_info* h = dev_diskinfo(dev.get());
    ASSERT_NE(h, nullptr);
    bool aborted = false;
    UpdatePartitionsFoundInfo(h, 1, false, aborted);
    bool seen = false;
    for (const part_item& it : h->pinfo.items)
      if (it.fsystem == kFsRefs && it.start == 2048 * 512) {
        seen = true;
        EXPECT_EQ(std::u16string(it.label, size_t(it.labellen)), u"VORN REFS1");
      }
    EXPECT_TRUE(seen);
  }
  fsdrivers = saved;
}

}  // namespace
}  // namespace vorn
