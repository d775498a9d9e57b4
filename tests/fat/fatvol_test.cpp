// The FAT volume object on the fixture images, with The Sleuth Kit and exfatprogs as oracles:
// the geometry equals fsstat's (dump.exfat's), FAT chains equal fsstat's FAT contents, every live
// file's run list covers the sectors istat lists, its bytes equal icat and its cluster's slack
// equals icat -s. Then the fixed FAT16 root, titles, refused writes and the slack of a short
// read on hand-made volumes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>

#include "devices/devtitle.h"
#include "fat/fatvol.h"
#include "fatmem_support.h"
#include "fattest_support.h"
#include "foundation/srcstr.h"

namespace vorn {
namespace {

struct opened {
  test::DevicePtr dev;
  fat_initparams p;
  std::unique_ptr<_tfat_volume> vol;
};

opened openimage(const test::fatimage& img) {
  opened o;
  o.dev = test::imagedevice(img.path, img.sector);
  auto boot = test::readat(img.path, 0, 512);
  o.p = test::handparams(boot);
  if (o.dev) o.vol = _tfat_volume::Open(o.dev.get(), o.p);
  return o;
}

// The objects of the files and folders whose entries TSK's addresses locate. The entry (an
// exFAT set may go on in the folder's next cluster) is read through its folder's run list.
class objects {
 public:
  objects(_tfat_volume& v, const test::fatimage& img) : v_(v), img_(img) {
    root_ = test::fileobj(v, img.type == kExFat || img.type == kFat32 ? v.rootcluster : 0, 0, true);
  }

  std::unique_ptr<fat_fileobj> of(const test::tskentry& t) {
    const size_t slash = t.path.rfind('/');
    fat_fileobj* parent = root_.get();
    if (slash != std::string::npos) {
      auto it = dirs_.find(t.path.substr(0, slash));
      if (it == dirs_.end()) return nullptr;
      parent = it->second.get();
    }
    const fat_initparams& p = v_.params;
    int64_t second;
    const int64_t at = v_.objdata_disk_to_object_pos(parent, second, test::entryposition(p, t.inode));
    if (at < 0) return nullptr;
    std::vector<uint8_t> e(64);
    uint32_t done = 0;
    v_.read_disk_data(parent, 64, at, e.data(), 0, done, 0);
    uint32_t cluster;
    uint64_t size;
    bool contiguous = false;
    if (img_.type == kExFat) {
      if ((e[0] | 0x80) != kXeFile || (e[32] | 0x80) != kXeStream) return nullptr;
      cluster = bytes::le32(e, 32 + kXeFirstCluster);
      size = bytes::le64(e, 32 + (t.dir ? kXeDataLength : kXeValidLength));
      contiguous = e[32 + kXeStreamFlags] & kXeNoFatChain;
    } else {
      cluster = fat_getentrycluster(e);
      size = t.dir ? 0 : bytes::le32(e, kDeSize);
    }
    auto o = test::fileobj(v_, cluster, size, t.dir, !t.deleted, contiguous);
    if (t.dir) dirs_[t.path] = test::fileobj(v_, cluster, size, true, !t.deleted, contiguous);
    return o;
  }

 private:
  _tfat_volume& v_;
  const test::fatimage& img_;
  std::unique_ptr<fat_fileobj> root_;
  std::map<std::string, std::unique_ptr<fat_fileobj>> dirs_;
};

class FatVolumeImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    images = test::fatfixtures(why, &exwhy);
    if (images.empty()) GTEST_SKIP() << why;
    if (!test::havetool("istat")) GTEST_SKIP() << "The Sleuth Kit is not installed";
  }
  std::vector<test::fatimage> images;
};

TEST_F(FatVolumeImages, GeometryEqualsTheOracles) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    opened o = openimage(img);
    ASSERT_TRUE(o.vol);
    _tfat_volume& v = *o.vol;
    const int64_t ss = img.sector;
    EXPECT_EQ(v.clustersize, img.cluster);
    if (img.type == kExFat) {
      auto f = test::fsstatfields(img.path, true);
      EXPECT_EQ(v.fatstart, f["FAT Offset(sector offset)"]);
      EXPECT_EQ(v.devdatastart, f["Cluster Heap Offset (sector offset)"] * ss);
      EXPECT_EQ(v.clustercount, f["Cluster Count"]);
      EXPECT_EQ(v.rootstart, v.datastart + (f["Root Cluster (cluster offset)"] - 2) * img.cluster);
    } else {
      auto f = test::fsstatfields(img.path, false);
      EXPECT_EQ(v.highest, f["Total Cluster Range end"]);
      EXPECT_EQ(v.fatstart, f["FAT 0"]);
      EXPECT_EQ(v.devdatastart, f["Cluster Area"] * ss);
      EXPECT_EQ(v.rootstart, f["Root Directory"] * ss);
      EXPECT_EQ(v.rootareasize(), img.type == kFat32 ? 0 : (f["Root Directory end"] + 1) * ss - v.rootstart);
      EXPECT_EQ(v.devsectors, (f["Total Range end"] + 1) * ss / 512 * 512 / int64_t(o.dev->sectorsize));
    }
    EXPECT_EQ(v.fat_clusteroffset(2), v.datastart);
    EXPECT_EQ(v.fat_clusteroffset(v.highest), v.datastart + (v.highest - 2) * img.cluster);
    EXPECT_EQ(v.fat_clusteroffset(v.highest + 1), -1);
    EXPECT_EQ(v.fat_clusteroffset(1), -1);
    uint32_t off = 9;
    EXPECT_EQ(v.fat_devSectorToCluster(off, v.devdatastart + img.cluster + 5), 3);
    EXPECT_EQ(off, 5u);
    EXPECT_EQ(v.fat_devSectorToCluster(off, v.devdatastart - 1), -1);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(v.fat_devSectorToCluster(off, v.devdatastart + (v.highest - 1) * img.cluster), -1);
  }
}

// fsstat's FAT contents: "A-B (N) -> C" (sectors; C a sector or EOF) for every chain run.
TEST_F(FatVolumeImages, ChainsEqualFsstat) {
  for (const auto& img : images) {
    if (img.type == kExFat) continue;  // fsstat does not finish on some exFAT volumes
    SCOPED_TRACE(img.name);
    opened o = openimage(img);
    ASSERT_TRUE(o.vol);
    _tfat_volume& v = *o.vol;
    const int64_t spc = v.spc, first = v.devdatastart / img.sector;
    auto cluster = [&](int64_t sector) { return (sector - first) / spc + 2; };
    std::istringstream in(test::run("fsstat " + img.path));
    static const std::regex line(R"(^(\d+)-(\d+) \((\d+)\) -> (\d+|EOF)$)");
    std::smatch m;
    int compared = 0;
    bool on = false;
    for (std::string s; std::getline(in, s);) {
      if (s.rfind("FAT CONTENTS", 0) == 0) on = true;
      if (!on || !std::regex_match(s, m, line)) continue;
      int64_t c = cluster(std::stoll(m[1]));
      const int64_t n = std::stoll(m[3]) / spc;
      const int64_t next = m[4] == "EOF" ? int64_t(kFatEoc) : cluster(std::stoll(m[4]));
      const int64_t start = c;
      EXPECT_EQ(v.__fat_nextclusters(c, 0, true, kChainFollow), n) << s;
      if (next == int64_t(kFatEoc) && c == -1) {
        // Another end mark (0xFFF8 ...): the look-up says -1, the run list ends there.
        runs r;
        EXPECT_EQ(v._fat_process_runs(r, start, true, true, 0), kLeOk) << s;
        runs_clear(r);
      } else {
        EXPECT_EQ(c, next) << s << " from " << start;
      }
      compared++;
    }
    EXPECT_GT(compared, 40);
  }
}

// Every live file read through the volume equals what tsk_recover writes (one process per
// image: each TSK process costs a sixth of a second to start); the run lists of a few chosen
// entries cover the sectors istat lists, and the slack of two files equals icat -s.
TEST_F(FatVolumeImages, LiveFilesEqualTsk) {
  const std::set<std::string> chosen = {"Docs", "fill/fragmented.bin", "Docs/Sub/random-100k.bin"};
  const std::set<std::string> slacked = {"tiny.txt", "fill/fragmented.bin"};
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    opened o = openimage(img);
    ASSERT_TRUE(o.vol);
    _tfat_volume& v = *o.vol;
    test::ScratchDir scratch;
    test::run("timeout 120 tsk_recover -a " + img.path + " " + scratch.path() + " >/dev/null 2>&1");
    int files = 0;
    objects objs(v, img);
    for (const auto& t : test::fls(img.path)) {
      if (t.deleted) continue;
      SCOPED_TRACE(t.path);
      auto obj = objs.of(t);
      ASSERT_TRUE(obj);
      if (chosen.count(t.path)) {
        std::vector<int64_t> mine;
        for (int32_t i = 0; i < obj->runlist.count; i++) {
          const runrec& r = obj->runlist.items[i];
          for (int64_t c = 0; c < (r.length & kRunLengthMask); c++)
            for (int64_t sec = 0; sec < v.spc; sec++)
              mine.push_back((v.devdatastart + (r.cluster + c - 2) * img.cluster) / img.sector + sec);
        }
        const auto theirs = test::istatsectors(img.path, t.inode);
        ASSERT_GE(mine.size(), theirs.size());
        EXPECT_FALSE(theirs.empty());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), mine.begin()));
      }
      if (t.dir) continue;
      // The bytes to the end of the last cluster, read in odd pieces.
      const uint64_t size = obj->entry.validsize();
      const int64_t whole = runs_len(obj->runlist) * img.cluster;
      std::vector<uint8_t> got(size_t(whole), 0xCD);
      for (int64_t pos = 0; pos < whole; pos += 3001) {
        uint32_t done = 0;
        const uint32_t n = uint32_t(std::min<int64_t>(3001, whole - pos));
        EXPECT_EQ(v.read_disk_data(obj.get(), n, pos, got.data() + pos, kRwRawAccess, done, 0), kLeOk);
        EXPECT_EQ(done, n);
      }
      const auto data = test::readfile(scratch.file(t.path));
      ASSERT_EQ(data.size(), size);  // tsk_recover writes no empty files
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      if (slacked.count(t.path)) {
        const auto slack = test::icat(img.path, t.inode, "-s");
        const int64_t last = (int64_t(size) + img.cluster - 1) / img.cluster * img.cluster;
        ASSERT_EQ(int64_t(slack.size()), last);
        EXPECT_TRUE(std::equal(slack.begin(), slack.end(), got.begin()));
      }
      // Counted reads stop at the size.
      uint32_t done = 0;
      std::vector<uint8_t> head(img.cluster);
      EXPECT_EQ(v.read_disk_data(obj.get(), img.cluster, 0, head.data(), 0, done, 0),
                size ? kLeOk : kLeNoData);
      EXPECT_EQ(done, std::min<uint64_t>(size, img.cluster));
      files++;
    }
    EXPECT_GT(files, 20);
  }
}

TEST(FatVolume, FixedRootAndTitles) {
  auto m = test::makefat16(4000);
  const int64_t rootat = (int64_t(m.p.reserved) + m.p.nfats * m.p.spf) * 512;
  for (int i = 0; i < 16384; i++) m.image[size_t(rootat + i)] = uint8_t(i * 7);
  _tfat_volume& v = m.open();
  auto root = test::fileobj(v, 0, 0, true);
  ASSERT_EQ(root->runlist.count, 1);
  EXPECT_EQ(root->runlist.items[0].cluster, 0);
  EXPECT_EQ(root->records, 32);  // 512 entries of 32 bytes
  std::vector<uint8_t> buf(1024, 0xCD);
  uint32_t done = 0;
  EXPECT_EQ(v.read_disk_data(root.get(), 1024, 15872, buf.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(buf[0], uint8_t(15872 * 7));
  EXPECT_EQ(v.objdata_record_disk_position(root.get(), 100), rootat + 100);
  int64_t second;
  EXPECT_EQ(v.objdata_disk_to_object_pos(root.get(), second, rootat + 100), 100);
  // Past the root area: zeros and "no data".
  EXPECT_EQ(v.read_disk_data(root.get(), 512, 16384, buf.data(), 0, done, 0), kLeNoData);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(v.objdata_record_disk_position(root.get(), 16384), -1);
  int64_t pos, virt, bytes;
  bool inl;
  uint32_t kind;
  ASSERT_TRUE(v.objdata_getrun(root.get(), 0, pos, virt, bytes, inl, kind));
  EXPECT_EQ(pos, rootat);
  EXPECT_EQ(bytes, 16384);
  EXPECT_FALSE(v.objdata_getrun(root.get(), 1, pos, virt, bytes, inl, kind));

  // Titles: the kind word, a no-break space and the name in quotes, or the name alone.
  auto file = test::fileobj(v, 10, 100);
  std::memcpy(file->entry.b, "README  TXT", 11);
  std::u16string lname = u"A rather long file name.txt";
  std::copy(lname.begin(), lname.end(), file->longname);
  file->namelen = int32_t(lname.size());
  char16_t t[64];
  int n = v.drvdata_gettitle(file.get(), t, false, true, 63);
  EXPECT_EQ(std::u16string(t, size_t(n)), u"File\u00A0\"A rather long file name.txt\"");
  n = v.drvdata_gettitle(file.get(), t, false, true, 20);
  EXPECT_EQ(std::u16string(t, size_t(n)), u"File\u00A0\"A rath....txt\"");
  n = v.drvdata_gettitle(file.get(), t, false, false, 63);
  EXPECT_EQ(std::u16string(t, size_t(n)), lname);
  n = v.drvdata_gettitle(file.get(), t, true, true, 63);  // files drop the word on request
  EXPECT_EQ(std::u16string(t, size_t(n)), lname);
  file->namelen = 0;
  n = v.drvdata_gettitle(root.get(), t, true, true, 63);
  std::memcpy(root->entry.b, "$Root      ", 11);
  n = v.drvdata_gettitle(root.get(), t, true, true, 63);
  EXPECT_EQ(std::u16string(t, size_t(n)), u"Directory\u00A0\"$Root\"");
  EXPECT_TRUE(v.drvdata_isfiledata(file.get()));
  EXPECT_FALSE(v.drvdata_isfiledata(root.get()));
  // A copy owns its run list.
  std::unique_ptr<objdata> copy(v.copy_objdata(file.get()));
  auto* c = dynamic_cast<fat_fileobj*>(copy.get());
  ASSERT_TRUE(c);
  EXPECT_NE(c->runlist.items, file->runlist.items);
  EXPECT_EQ(runs_len(c->runlist), runs_len(file->runlist));
}

TEST(FatVolume, WritesAreRefused) {
  auto m = test::makefat16(100);
  m.chain({10});
  m.fill(10, 0x5A);
  _tfat_volume& v = m.open();
  auto file = test::fileobj(v, 10, 300);
  auto root = test::fileobj(v, 0, 0, true);
  std::vector<uint8_t> before(512);
  ASSERT_EQ(_readdevi(m.dev.get(), before.data(), 512, m.clusterpos(10), nullptr, 0, 0), kDevOk);
  std::vector<uint8_t> data(512, 0xEE);
  uint32_t done = 99;
  EXPECT_EQ(v.write_disk_data(file.get(), 512, 0, data.data(), 0, done), kLeWriteNotPossible);
  devio_request req;
  req.buffer = data.data();
  req.count = 512;
  req.mode = kRwWrite;
  EXPECT_EQ(v.fat_readwrite_runs(file->runlist, req, 0), kLeWriteNotPossible);
  req.buffer = data.data();
  req.count = 512;
  EXPECT_EQ(v.fat_readwrite_runs(root->runlist, req, 0), kLeReadError);
  req.buffer = data.data();
  req.count = 512;
  EXPECT_EQ(fat_getput_clusters(&v, 0, req, 10), kLeWriteNotPossible);
  std::vector<uint8_t> after(512);
  ASSERT_EQ(_readdevi(m.dev.get(), after.data(), 512, m.clusterpos(10), nullptr, 0, 0), kDevOk);
  EXPECT_EQ(before, after);
  EXPECT_FALSE(devmod_modified(m.dev.get()));
}

TEST(FatVolume, ShortFileReadsItsSlack) {
  auto m = test::makefat32(64, 8);  // 4 KiB clusters
  m.chain({7});
  for (int i = 0; i < 4096; i++) m.image[size_t(m.clusterpos(7) + i)] = uint8_t(i % 251 + 1);
  _tfat_volume& v = m.open();
  auto file = test::fileobj(v, 7, 100);
  std::vector<uint8_t> buf(4096, 0);
  uint32_t done = 0;
  EXPECT_EQ(v.read_disk_data(file.get(), 4096, 0, buf.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(done, 100u);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(buf[size_t(i)], uint8_t(i % 251 + 1)) << i;
  // Records: sector-sized, the count cut at the size.
  uint32_t offset = 0, bytes = 0;
  EXPECT_EQ(v.objdata_read_record(file.get(), buf.data(), 0, 512, offset, bytes, 0, 0, 0), kLeOk);
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(v.objdata_read_record(file.get(), buf.data(), 1, 512, offset, bytes, 0, 0, 0), kLeOk);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(v.objdata_record_size(file.get(), 5), 512u);
  EXPECT_EQ(v.objdata_recsnum(file.get()), 8);
  EXPECT_EQ(v.objdata_getsize64(file.get(), false), 100);
  EXPECT_EQ(v.objdata_getsize64(file.get(), true), 4096);
  int64_t record;
  v.objdata_position2record(file.get(), record, offset, 1030);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(offset, 6u);
  // A file past its chain's end reads zeros and says so.
  auto longer = test::fileobj(v, 7, 100);
  longer->entry.setsizes(8192, 8192);
  EXPECT_EQ(v.read_disk_data(longer.get(), 4096, 4096, buf.data(), 0, done, 0), kLeNoData);
  EXPECT_EQ(done, 4096u);
  EXPECT_EQ(buf[0], 0);
}

// A file in every second cluster is read in stretches: a bad sector in a gap between its
// clusters costs nothing of it, one in its own cluster reads as the device layer fills it.
TEST(FatVolume, FragmentedReadsAroundBadGaps) {
  auto m = test::makefat16(400);
  std::vector<uint32_t> chain;
  for (uint32_t c = 10; c < 110; c += 2) chain.push_back(c);
  m.chain(chain);
  for (uint32_t c = 10; c < 110; c++) m.fill(c, uint8_t(c));
  const uint64_t gap = uint64_t(m.clusterpos(31)) / 512, own = uint64_t(m.clusterpos(60)) / 512;
  for (const bool ownbad : {false, true}) {
    SCOPED_TRACE(ownbad ? "own cluster bad" : "gap bad");
    _tfat_volume& v = m.open(ownbad ? std::set<uint64_t>{gap, own} : std::set<uint64_t>{gap});
    auto file = test::fileobj(v, 10, 50 * 512);
    std::vector<uint8_t> buf(50 * 512);
    uint32_t done = 0;
    const logerror r = v.read_disk_data(file.get(), uint32_t(buf.size()), 0, buf.data(), 0, done, 0);
    EXPECT_EQ(r, ownbad ? kLeReadError : kLeOk);
    EXPECT_EQ(done, buf.size());
    for (size_t i = 0; i < chain.size(); i++) {
      if (ownbad && chain[i] == 60) continue;
      EXPECT_EQ(buf[i * 512], uint8_t(chain[i])) << i;
      EXPECT_EQ(buf[i * 512 + 511], uint8_t(chain[i])) << i;
    }
  }
}

}  // namespace
}  // namespace vorn
