// The ext volume object on the fixtures: inodes where debugfs's imap puts them, device positions
// of every data block against bmap, every file's bytes against icat (the MBR disk's partitions
// too), inline data, damaged runs, and inode tables that are not there.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "../support/sha256.h"
#include "ext_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsvol.h"

namespace vorn {
namespace {

// A volume over an image file held in memory, with the record of its primary superblock at
// byte start.
struct opened {
  test::ExtDevice dev;
  std::unique_ptr<textfs_volume> vol;
  opened(const std::string& path, int64_t start = 0) {
    dev = test::memorydevice(test::readfile(path));
    std::vector<uint8_t> sb(512);
    if (_readdevi(dev.get(), sb.data(), 512, start + 1024, nullptr, 0, 0) != kDevOk) return;
    extfs_initparams p{};
    extfs_setinitparams(sb, start, 0, kTestGood, kTestNone, p);
    vol = textfs_volume::Open(dev.get(), p);
  }
  std::vector<uint8_t> at(int64_t pos, uint32_t n) {
    std::vector<uint8_t> b(n);
    if (_readdevi(dev.get(), b.data(), n, pos, nullptr, 0, 0) != kDevOk) b.clear();
    return b;
  }
};

std::unique_ptr<extfs_objdata> object(textfs_volume& vol, uint32_t ino) {
  uint8_t inode[kExtInodeCopy];
  int64_t pos;
  uint32_t got;
  logerror code;
  if (!vol.get_inoderec(ino, pos, inode, sizeof inode, 0, got, code)) return nullptr;
  return extfs_newobject(vol, ino, nullptr, inode, pos, code, 0, 0);
}

// The object's bytes read whole through the volume in pieces of 64 KiB: their SHA-256, their
// count and the last read status.
struct readback {
  std::string sha256;
  uint64_t bytes = 0;
  logerror status = kLeOk;
};
readback readwhole(textfs_volume& vol, extfs_objdata& o) {
  readback r;
  // Large files (the 70 MiB sparse ones) are digested by sha256sum as they stream.
  const bool large = o.size > (1 << 20);
  char tmpl[] = "/tmp/vorn-extsha-XXXXXX";
  FILE* sum = nullptr;
  if (large) {
    const int fd = mkstemp(tmpl);
    if (fd < 0) return r;
    close(fd);
    sum = popen(("sha256sum > " + std::string(tmpl)).c_str(), "w");
  }
  test::sha256 h;
  std::vector<uint8_t> buf(1 << 20);
  for (int64_t at = 0;; at += int64_t(buf.size())) {
    uint32_t done = 0;
    const logerror st = vol.read_disk_data(&o, uint32_t(buf.size()), at, buf.data(), 0, done, 0);
    if (st != kLeOk) r.status = st;
    if (sum) fwrite(buf.data(), 1, done, sum);
    else h.update(buf.data(), done);
    r.bytes += done;
    if (done < buf.size()) break;
  }
  if (sum) {
    pclose(sum);
    r.sha256 = test::capture("cut -c1-64 " + std::string(tmpl));
    if (!r.sha256.empty() && r.sha256.back() == '\n') r.sha256.pop_back();
    unlink(tmpl);
  } else {
    r.sha256 = h.hex();
  }
  return r;
}

// The images with the byte offset of each volume: the single images and the MBR partitions.
std::vector<std::pair<std::string, int64_t>> volumes() {
  std::vector<std::pair<std::string, int64_t>> v;
  for (const std::string& n : test::extimagenames()) v.push_back({n, 0});
  for (int64_t s : {2048, 34816, 67584}) v.push_back({"ext-mbr.img", s * 512});
  return v;
}

std::string offsetarg(int64_t start) {
  return start ? " -o " + std::to_string(start / 512) + " " : " ";
}

// Inodes where imap says, every file's bytes as icat gives them, and every data block's place
// as bmap gives it (slots 11, 12 and 17).
class ExtVolumeFixtures : public ::testing::TestWithParam<std::pair<std::string, int64_t>> {};

TEST_P(ExtVolumeFixtures, InodesDataAndPositionsAgreeWithDebugfsAndIcat) {
  EXT_IMAGES_OR_SKIP(dir, "debugfs", "icat", "fls");
  {
    const auto& [name, start] = GetParam();
    const std::string path = dir + "/" + name;
    opened v(path, start);
    ASSERT_NE(v.vol, nullptr);
    const std::vector<test::extfile> manifest = test::extmanifest(dir);
    textfs_volume& vol = *v.vol;
    const uint32_t bs = vol.params.blocksize;
    // debugfs reads a partition through its "offset" I/O option.
    const std::string dbg = start ? path + "?offset=" + std::to_string(start) : path;
    std::vector<test::flsentry> files =
        test::flslist(path, "-u" + (start ? " -o " + std::to_string(start / 512) : std::string()));
    std::erase_if(files, [](const test::flsentry& f) { return f.path.rfind("$Orphan", 0) == 0; });
    files.push_back({"d/d", 2, "(root)"});
    files.push_back({"r/r", 8, "(journal)"});
    std::vector<std::string> requests;
    for (const test::flsentry& f : files) {
      requests.push_back("imap <" + std::to_string(f.inode) + ">");
      requests.push_back("stat <" + std::to_string(f.inode) + ">");
    }
    std::vector<std::string> answers = test::debugfsbatch(dbg, requests);
    std::vector<std::pair<uint32_t, int64_t>> blocks;  // (inode, logical block) to bmap
    std::set<std::pair<uint32_t, int64_t>> uninit;     // of an uninitialised extent
    int read = 0;
    for (size_t k = 0; k < files.size(); k++) {
      const test::flsentry& f = files[k];
      if (f.inode == 8 && answers[2 * k].find("located at") == std::string::npos) continue;
      SCOPED_TRACE(f.path);
      // The inode record.
      uint8_t inode[256];
      int64_t pos;
      uint32_t got;
      logerror code;
      ASSERT_TRUE(vol.get_inoderec(f.inode, pos, inode, sizeof inode, 0, got, code));
      EXPECT_EQ(code, kLeOk);
      EXPECT_EQ(pos, start + test::imapparse(answers[2 * k], bs));
      EXPECT_EQ(got, std::min(vol.params.inodesize, 256u));
      EXPECT_EQ(std::vector<uint8_t>(inode, inode + got), v.at(pos, got));

      auto o = extfs_newobject(vol, f.inode, nullptr, std::span<const uint8_t>(inode, kExtInodeCopy),
                               pos, code, 0, 0);
      ASSERT_NE(o, nullptr);
      if (f.kind == "d/d") continue;
      // The bytes: the manifest's for the files the fixture wrote, the target debugfs shows for
      // fast links (icat reads them as blocks), icat's for the rest; inline data past the block
      // map is not read but reported.
      const readback got2 = readwhole(vol, *o);
      if (o->isinline && o->size > kExtInlineMax) {
        EXPECT_EQ(got2.status, kLeNoData);
        EXPECT_TRUE(o->damaged);
        continue;
      }
      EXPECT_EQ(got2.status, kLeOk);
      EXPECT_EQ(got2.bytes, uint64_t(o->size));
      const std::string image = start ? name + ":" + std::to_string(start == 2048 * 512 ? 1 : start == 34816 * 512 ? 2 : 3) : name;
      const test::extfile* m = nullptr;
      for (const test::extfile& e : manifest)
        if (e.image == image && e.path == f.path) m = &e;
      if (m) {
        EXPECT_EQ(got2.sha256, m->sha256);
      } else if (f.kind == "l/l" && o->isinline) {
        std::smatch dest;
        ASSERT_TRUE(std::regex_search(answers[2 * k + 1], dest, std::regex("Fast link dest: \"([^\"]*)\"")));
        test::sha256 h;
        h.update(dest[1].str().data(), dest[1].length());
        EXPECT_EQ(got2.sha256, h.hex());
      } else {
        const std::string icat = test::capture("icat" + offsetarg(start) + test::quote(path) + " " +
                                               std::to_string(f.inode) + " 2>/dev/null");
        test::sha256 h;
        h.update(icat.data(), icat.size());
        EXPECT_EQ(got2.sha256, h.hex());
      }
      read++;
      // Every mapped block by its logical number, for bmap.
      for (int32_t i = 0; i < o->r.count && blocks.size() < 20000; i++) {
        logerror kind;
        int64_t length, gap, cluster;
        runs_getrun(o->r, i, kind, length, gap, cluster);
        if (cluster == kRunSparse || cluster == kRunNotRecorded) continue;
        const int64_t first = o->r.items[i].position;
        for (int64_t b = 0; b < length; b += std::max<int64_t>(1, length / 64)) {
          blocks.push_back({f.inode, first + b});
          if (cluster < 0) uninit.insert({f.inode, first + b});
        }
      }
    }
    EXPECT_GE(read, 10);

    // Each block's device position (slot 11), back to its object position (slot 12), and in
    // the runs of slot 17.
    requests.clear();
    for (auto [ino, lblk] : blocks)
      requests.push_back("bmap <" + std::to_string(ino) + "> " + std::to_string(lblk));
    answers = test::debugfsbatch(dbg, requests);
    std::map<uint32_t, std::unique_ptr<extfs_objdata>> objs;
    for (size_t k = 0; k < blocks.size(); k++) {
      auto [ino, lblk] = blocks[k];
      auto& o = objs[ino];
      if (!o) o = object(vol, ino);
      ASSERT_NE(o, nullptr);
      const int64_t phys = std::stoll(answers[k]);
      const int64_t devpos = start + phys * bs;
      ASSERT_EQ(vol.objdata_record_disk_position(o.get(), lblk * bs + 7), devpos + 7)
          << "inode " << ino << " block " << lblk;
      // Back from the device (the run list's lookup by disk block passes over uninitialised
      // extents).
      if (uninit.count(blocks[k])) continue;
      int64_t second;
      EXPECT_EQ(vol.objdata_disk_to_object_pos(o.get(), second, devpos + 5), lblk * bs + 5)
          << "inode " << ino << " block " << lblk << " at " << phys;
      EXPECT_EQ(second, lblk);
    }
    for (auto& [ino, o] : objs) {
      // Slot 17: the runs in bytes, holes as gaps, in object order; they cover the file.
      int64_t covered = 0;
      int64_t devpos, gap, len;
      bool isinline;
      uint32_t kind;
      for (int32_t i = 0; vol.objdata_getrun(o.get(), i, devpos, gap, len, isinline, kind); i++) {
        EXPECT_FALSE(isinline);
        EXPECT_EQ(kind, 0u);
        covered += gap + len;
        if (len > 0) {
          EXPECT_EQ(vol.objdata_record_disk_position(o.get(), covered - len), devpos);
        }
      }
      EXPECT_EQ(covered, runs_len(o->r) * int64_t(bs)) << "inode " << ino;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExtVolumeFixtures, ::testing::ValuesIn(volumes()),
                         [](const auto& info) {
                           std::string n = info.param.first.substr(0, info.param.first.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n + (info.param.second ? "_p" + std::to_string(info.param.second / 512) : "");
                         });

TEST(ExtVolume, InlineDataAndDamage) {
  EXT_IMAGES_OR_SKIP(dir);
  opened v(dir + "/ext4.img");
  textfs_volume& vol = *v.vol;
  // Inode 0 is nowhere.
  uint32_t offset;
  logerror code;
  EXPECT_EQ(vol.get_icluster(0, 0, offset, code), -1);
  EXPECT_EQ(code, kLeNoData);
  uint8_t rec[kExtInodeCopy];
  int64_t pos;
  uint32_t got;
  EXPECT_FALSE(vol.get_inoderec(0, pos, rec, sizeof rec, 0, got, code));
  EXPECT_EQ(code, kLeNoData);

  // A fast symbolic link of 20 bytes, read from its sixth byte.
  std::vector<uint8_t> link = test::makeinode(0xA1FF, 20);
  const char target[] = "0123456789abcdefghij";
  std::memcpy(link.data() + kExtInBlock, target, 20);
  auto o = extfs_newobject(vol, 77, u"link", link, 4096, kLeOk, 0, 0);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->isinline);
  EXPECT_EQ(o->records, 1);
  EXPECT_EQ(vol.objdata_record_size(o.get(), 0), 60u);
  char buf[100] = {};
  uint32_t done = 0;
  EXPECT_EQ(vol.read_disk_data(o.get(), 100, 5, buf, 0, done, 0), kLeOk);
  EXPECT_EQ(done, 15u);
  EXPECT_EQ(std::string(buf, 15), "56789abcdefghij");
  EXPECT_EQ(vol.objdata_record_disk_position(o.get(), 3), 4096 + 0x28 + 3);
  int64_t second;
  EXPECT_EQ(vol.objdata_disk_to_object_pos(o.get(), second, 4096 + 0x28 + 19), 19);
  EXPECT_EQ(vol.objdata_disk_to_object_pos(o.get(), second, 4096 + 0x28 + 20), -1);
  int64_t devpos, gap, len;
  bool isinline;
  uint32_t kind;
  ASSERT_TRUE(vol.objdata_getrun(o.get(), 0, devpos, gap, len, isinline, kind));
  EXPECT_TRUE(isinline);
  EXPECT_EQ(devpos, 4096);
  EXPECT_EQ(len, 100);
  EXPECT_FALSE(vol.objdata_getrun(o.get(), 1, devpos, gap, len, isinline, kind));
  // Past the block map: nothing, and the error.
  EXPECT_EQ(vol.read_disk_data(o.get(), 10, 60, buf, kRwRawAccess, done, 0), kLeNoData);
  EXPECT_EQ(done, 0u);
  // Inline data of 100 bytes: marked damaged, 60 bytes and an error, never a clean read.
  auto big = extfs_newobject(vol, 78, nullptr, test::makeinode(0x81A4, 100, kExtFlInlineData),
                             4096, kLeOk, 0, 0);
  EXPECT_TRUE(big->damaged);
  EXPECT_EQ(vol.read_disk_data(big.get(), 100, 0, buf, 0, done, 0), kLeNoData);
  EXPECT_EQ(done, 60u);

  // A file whose runs are damaged: what they map is read, and 32773 reported.
  std::vector<uint8_t> in = test::makeinode(0x81A4, 3 * 1024, kExtFlExtents, 6);
  std::span<uint8_t> root(in.data() + kExtInBlock, kExtBlockMapSize);
  test::extentheader(root, 0, 2, 4, 0);
  test::leafentry(root, 0, 0, 0, 1, 1);   // block 1: the superblock
  test::leafentry(root, 0, 1, 1, 0, 50);  // length 0: damage
  auto d = extfs_newobject(vol, 79, nullptr, in, -1, kLeOk, 0, 0);
  EXPECT_TRUE(d->damaged);
  std::vector<uint8_t> data(3 * 1024);
  EXPECT_EQ(vol.read_disk_data(d.get(), uint32_t(data.size()), 0, data.data(), 0, done, 0), kLeNoData);
  EXPECT_EQ(bytes::le16(data, kExtSbMagic), kExtMagic);
  EXPECT_EQ(std::u16string(u"Inode 79"), [&] {
    char16_t t[64];
    int n = vol.drvdata_gettitle(d.get(), t, false, true, 63);
    return std::u16string(t, size_t(n));
  }());
  // A read error stored with the object is its result.
  auto e = extfs_newobject(vol, 79, nullptr, in, -1, kLeReadError, 0, 0);
  EXPECT_EQ(vol.read_disk_data(e.get(), 100, 0, data.data(), 0, done, 0), kLeReadError);
}

// A 1 KiB volume of 8,193 blocks: its group count says 2, the second group has no descriptor;
// groups past the count and tables at block 0 give 32773.
TEST(ExtVolume, GroupsWithoutTables) {
  if (!test::havetool("mke2fs")) GTEST_SKIP();
  char tmpl[] = "/tmp/vorn-extvol-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string img = std::string(tmpl) + "/a.img";
  ASSERT_EQ(std::system(("mke2fs -q -F -t ext2 -b 1024 " + img + " 8193 >/dev/null 2>&1").c_str()), 0);
  opened v(img);
  std::system(("rm -rf " + std::string(tmpl)).c_str());
  textfs_volume& vol = *v.vol;
  logerror code;
  EXPECT_GT(vol.get_itable(0, 0, code), 0);
  EXPECT_EQ(code, kLeOk);
  EXPECT_EQ(vol.get_itable(1, 0, code), -1);
  EXPECT_EQ(code, kLeNoData);
  EXPECT_EQ(vol.get_itable(2, 0, code), -1);
  EXPECT_EQ(code, kLeNoData);
  uint8_t d[64];
  EXPECT_EQ(vol._get_gentry(5, d, sizeof d, 0), kLeNoData);
  uint32_t offset;
  EXPECT_EQ(vol.get_icluster(vol.params.inodespergroup + 1, 0, offset, code), -1);
  EXPECT_EQ(code, kLeNoData);
  // A table past the volume's blocks: located, read, and reported.
  extfs_initparams p = vol.params;
  p.blockcount = 10;
  auto small = textfs_volume::Open(v.dev.get(), p);
  uint8_t rec[128];
  int64_t pos;
  uint32_t got;
  ASSERT_TRUE(small->get_inoderec(2, pos, rec, sizeof rec, 0, got, code));
  EXPECT_EQ(code, kLeNoData);
}

}  // namespace
}  // namespace vorn
