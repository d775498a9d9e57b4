// The HFS+ volume object: every folder of every image enumerated against fls, every data and
// resource fork read through the volume object against icat, the trees' node sizes, file
// objects from hand-made records (names, suffixes, titles), forks without an extents-overflow
// tree and through a damaged overflow node, and the object slots.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "hfs_support.h"
#include "hfsheader.h"

namespace vorn {
namespace {

using namespace test;

// A name as fls prints it: "/" of the catalog as ":", control characters as "^".
std::string flsname(const hfs_file& f) {
  std::u16string n(f.hname, f.namelen);
  for (char16_t& c : n) c = c == u'/' ? u':' : c < 0x20 ? u'^' : c;
  return utf8(n.data(), n.size());
}

std::vector<uint8_t> readall(thfs_volume& vol, hfs_file& f, logerror& status) {
  std::vector<uint8_t> out(size_t(f.logicalsize));
  status = kLeOk;
  for (int64_t pos = 0; pos < f.logicalsize;) {
    const uint32_t n = uint32_t(std::min<int64_t>(1 << 20, f.logicalsize - pos));
    uint32_t done = 0;
    const logerror r = vol.read_disk_data(&f, n, pos, out.data() + pos, 0, done, 0);
    if (r && !status) status = r;
    if (done == 0) break;
    pos += done;
  }
  return out;
}

struct entry {
  std::string kind, path;
};

// Walks every folder from the root: the path of each CNID, and a file object of each file.
void walk(thfs_volume& vol, uint32_t folder, const std::string& prefix,
          std::map<uint32_t, entry>& out, std::map<uint32_t, std::unique_ptr<hfs_file>>& files,
          int depth = 0) {
  ASSERT_LT(depth, 20);
  hfs_dirsearch s;
  logerror err = kLeOk;
  std::vector<std::pair<uint32_t, std::string>> folders;
  for (bool more = hfs_dir_search_first(s, vol, folder, 0, 0, 0, err); more;
       more = hfs_dir_search_next(s, err)) {
    const std::span<const uint8_t> node(s.node);
    const uint32_t off = s.recoff;
    const uint32_t keylen = bytes::be16(node, off);
    const size_t data = off + 2 + keylen;
    const int16_t type = int16_t(bytes::be16(node, data));
    if (type != 1 && type != 2) continue;  // the folder's own thread
    auto f = std::make_unique<hfs_file>();
    const size_t slot = node.size() - 2 * (size_t(s.walk.index) + 1);
    hfs_init_file(*f, vol, {}, 0, node.subspan(off, slot - off), nullptr, false, kLeOk, 0, 0);
    const uint32_t cnid = bytes::be32(node, data + 8);
    const std::string path = prefix + flsname(*f);
    out[cnid] = {type == 1 ? "d/d" : "r/r", path};
    if (type == 1) {
      folders.push_back({cnid, path + "/"});
    } else {
      EXPECT_EQ(f->loc.cnid, cnid);
      EXPECT_EQ(f->parentid, folder);
      files[cnid] = std::move(f);
    }
  }
  EXPECT_EQ(err, kLeOk) << "folder " << folder;
  hfs_dir_search_close(s);
  for (auto& [cnid, path] : folders) walk(vol, cnid, path, out, files, depth + 1);
}

TEST(HfsVolumeFixtures, TreeAndForksAgreeWithTsk) {
  HFS_IMAGES_OR_SKIP(dir, "fls", "icat", "tsk_recover");
  for (const hfsimage& img : hfsimagelist(dir)) {
    SCOPED_TRACE(img.path);
    auto data = readfile(img.path);
    ExtDevice dev = memorydevice(data);
    hfs_initparams p = hfsparams(data, img.start, dev.get());
    thfsdrv drv;
    std::unique_ptr<tvolume> tv = drv.open_volume(dev.get(), &p);
    ASSERT_TRUE(tv);
    auto& vol = static_cast<thfs_volume&>(*tv);
    EXPECT_EQ(vol.catnodesize, p.catnodesize);
    std::map<uint32_t, entry> got;
    std::map<uint32_t, std::unique_ptr<hfs_file>> files;
    walk(vol, kHfsRootFolderId, "", got, files);

    // The tree equals fls -r -p (its "$" special files aside).
    std::map<uint32_t, entry> want;
    for (const std::string& l :
         lines(capture("fls -r -p -f hfs -o " + std::to_string(img.start / 512) + " " +
                       quote(img.path)))) {
      const size_t sp = l.find(' '), colon = l.find(":\t");
      if (sp == std::string::npos || colon == std::string::npos) continue;
      const std::string path = l.substr(colon + 2);
      if (path[0] == '$') continue;
      std::string kind = l.substr(0, sp);
      if (kind == "l/l") kind = "r/r";  // a symbolic link is a file record
      want[uint32_t(std::stoul(l.substr(sp + 1, colon - sp - 1)))] = {kind, path};
    }
    ASSERT_EQ(got.size(), want.size());
    for (auto& [cnid, e] : want) {
      ASSERT_TRUE(got.count(cnid)) << cnid << " " << e.path;
      EXPECT_EQ(got[cnid].path, e.path) << cnid;
      EXPECT_EQ(got[cnid].kind, e.kind) << cnid;
    }

    // Every data fork equals tsk_recover's copy (icat's where it makes none), every resource
    // fork icat's.
    char tmpl[] = "/tmp/vorn-hfsrec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string rec = tmpl;
    capture("tsk_recover -a -f hfs -o " + std::to_string(img.start / 512) + " " + quote(img.path) +
            " " + rec + " >/dev/null 2>&1");
    for (auto& [cnid, f] : files) {
      SCOPED_TRACE(got[cnid].path);
      logerror st;
      auto bytes = readall(vol, *f, st);
      EXPECT_EQ(st, kLeOk);
      std::string ref;
      if (std::ifstream in(rec + "/" + got[cnid].path, std::ios::binary); in)
        ref.assign(std::istreambuf_iterator<char>(in), {});
      else if (f->logicalsize > 0)
        ref = icat(img, std::to_string(cnid));
      EXPECT_EQ(bytes.size(), ref.size());
      EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == ref);
      hfs_file r(*f);
      hfs_file_setfork(r, vol, r.catrec + kHfsCrResourceFork, true, 0, 0);
      if (r.logicalsize == 0) continue;
      EXPECT_EQ(std::u16string(r.hname), std::u16string(f->hname) + u":resfork");
      auto rbytes = readall(vol, r, st);
      const std::string rref = icat(img, std::to_string(cnid) + "-4353");
      EXPECT_EQ(rbytes.size(), rref.size());
      EXPECT_TRUE(std::string(rbytes.begin(), rbytes.end()) == rref);
    }
    // The manifest's sizes (the tree as written) agree too.
    for (const hfsfork& m : hfsmanifest(dir)) {
      if (m.image != img.path) continue;
      ASSERT_TRUE(files.count(m.cnid)) << m.path;
      hfs_file r(*files[m.cnid]);
      if (m.rsrc) hfs_file_setfork(r, vol, r.catrec + kHfsCrResourceFork, true, 0, 0);
      EXPECT_EQ(uint64_t(r.logicalsize), m.size) << m.path;
    }
    capture("rm -rf " + rec);
  }
}

// The generator's volumes are read alike by a second independent reader: fshfsinfo lists the
// paths fls lists.
TEST(HfsVolumeFixtures, GeneratedVolumesOpenInFshfsinfo) {
  HFS_IMAGES_OR_SKIP(dir, "fls", "fshfsinfo");
  for (const char* name : {"gen-hfsplus.img", "gen-hfsx.img"}) {
    const std::string img = dir + "/" + name;
    std::set<std::string> fls, fsh;
    for (const std::string& l : lines(capture("fls -r -p -f hfs " + img))) {
      const size_t colon = l.find(":\t");
      if (colon != std::string::npos && l[colon + 2] != '$') fls.insert("/" + l.substr(colon + 2));
    }
    for (std::string l : lines(capture("fshfsinfo -H " + img + " 2>&1"))) {
      // fshfsinfo shows a zero character as U+2400, fls as "^".
      for (size_t at; (at = l.find("\u2400")) != std::string::npos;) l.replace(at, 3, "^");
      if (l.size() > 1 && l[0] == '/') fsh.insert(l);
    }
    // The HFS+ volume also holds the journal files and the private-data folder.
    EXPECT_EQ(fls.size(), std::string(name) == "gen-hfsplus.img" ? 310u : 307u) << name;
    EXPECT_EQ(fsh, fls) << name;
  }
}

TEST(HfsVolumeFixtures, SpecialFilesAndSlots) {
  HFS_IMAGES_OR_SKIP(dir, "icat");
  const hfsimage img{dir + "/gen-hfsx.img", 0};
  auto data = readfile(img.path);
  ExtDevice dev = memorydevice(data);
  hfs_initparams p = hfsparams(data, 0, dev.get());
  auto vol = thfs_volume::Open(dev.get(), p, 0);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->catnodesize, 8192u);
  EXPECT_EQ(vol->extnodesize, 4096u);
  EXPECT_EQ(vol->catfile.recsize, 8192u);
  // The catalog file: 64 blocks of 4,096 bytes are 32 nodes; it reads as icat's $CatalogFile.
  EXPECT_EQ(vol->objdata_recsnum(&vol->catfile), 32);
  EXPECT_EQ(vol->catnodecount, 32u);
  logerror st;
  auto cat = readall(*vol, vol->catfile, st);
  const std::string ref = icat(img, "4");
  EXPECT_TRUE(std::string(cat.begin(), cat.end()) == ref);
  char16_t title[64];
  vol->drvdata_gettitle(&vol->catfile, title, false, true, 63);
  EXPECT_EQ(std::u16string(title), u"HFSCatalogFile");
  for (auto [cnid, want] : std::vector<std::pair<uint32_t, const char16_t*>>{
           {3, u"HFSExtentsFile"}, {5, u"HFSBadBlockFile"}, {6, u"HFSAllocationFile"},
           {7, u"HFSStartupFile"}, {8, u"HFSAttributesFile"}, {9, u"File 9"}}) {
    hfs_fileid_gettitle(cnid, title, 63);
    EXPECT_EQ(std::u16string(title), want);
  }
  // Record positions and device positions of the catalog's node 1.
  const int64_t first = bytes::be32(std::span<const uint8_t>(p.catalogfork), 16);
  EXPECT_EQ(vol->objdata_record_position(&vol->catfile, 10, 1), 8192 + 10);
  int64_t rec;
  uint32_t off;
  vol->objdata_position2record(&vol->catfile, rec, off, 8192 * 3 + 5);
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(off, 5u);
  EXPECT_EQ(vol->objdata_record_disk_position(&vol->catfile, 8192 + 10), first * 4096 + 8192 + 10);
  EXPECT_EQ(vol->objdata_record_disk_position(&vol->catfile, 64 * 4096), -1);
  int64_t dp, gap, len;
  bool inl;
  uint32_t kind;
  ASSERT_TRUE(vol->objdata_getrun(&vol->catfile, 0, dp, gap, len, inl, kind));
  EXPECT_EQ(dp, first * 4096);
  EXPECT_EQ(len, 64 * 4096);
  EXPECT_FALSE(vol->objdata_getrun(&vol->catfile, 1, dp, gap, len, inl, kind));
  std::vector<uint8_t> node(8192);
  uint32_t dataoff, got;
  EXPECT_EQ(vol->objdata_read_record(&vol->catfile, node.data(), 0, 8192, dataoff, got, 0, 0, 0),
            kLeOk);
  EXPECT_EQ(got, 8192u);
  EXPECT_EQ(std::memcmp(node.data(), ref.data(), 8192), 0);
  int64_t start, length;
  vol->objdata_getextent(&vol->catfile, start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, int64_t(data.size()));
  uint32_t o;
  EXPECT_EQ(vol->devofs_to_cluster(4096 * 7 + 3, o), 7);
  EXPECT_EQ(o, 3u);
  // The volume header read with an error: every catalog read says so, the data still read.
  hfs_initparams bad = p;
  bad.readstatus = kLeReadError;
  auto vbad = thfs_volume::Open(dev.get(), bad, 0);
  ASSERT_TRUE(vbad);
  EXPECT_EQ(vbad->catnodesize, 8192u);
  EXPECT_EQ(vbad->objdata_read_record(&vbad->catfile, node.data(), 0, 8192, dataoff, got, 0, 0, 0),
            kLeReadError);
  EXPECT_EQ(std::memcmp(node.data(), ref.data(), 8192), 0);
}

TEST(HfsVolumeFixtures, NodeSizesFromHeaders) {
  HFS_IMAGES_OR_SKIP(dir);
  auto data = readfile(dir + "/gen-hfsx.img");
  hfs_initparams p = hfsparams(data, 0);
  // Header node sizes of 3,000 on an HFSX volume: 8,192 for the catalog, 4,096 for extents.
  for (const uint8_t* fork : {p.catalogfork, p.extentsfork}) {
    const size_t at = size_t(bytes::be32(std::span<const uint8_t>(fork, 80), 16)) * 4096;
    bytes::putbe16(data, at + 32, 3000);
  }
  ExtDevice dev = memorydevice(data);
  auto vol = thfs_volume::Open(dev.get(), p, 0);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->catnodesize, 8192u);
  EXPECT_EQ(vol->extnodesize, 4096u);
}

// frag.bin of the generator's volumes has 13 extents, 5 of them in the extents-overflow tree.
TEST(HfsVolumeFixtures, ForksBeyondEightExtents) {
  HFS_IMAGES_OR_SKIP(dir, "icat");
  const hfsimage img{dir + "/gen-hfsplus.img", 0};
  const auto data = readfile(img.path);
  const std::string ref = icat(img, "18");
  auto fragfile = [&](thfs_volume& vol) {
    uint32_t recoff = 0;
    logerror err = kLeOk;
    const uint32_t leaf = hfsvol_search_fileid(vol, 18, 0, 0, recoff, err);  // its thread
    EXPECT_NE(leaf, 0u);
    std::vector<uint8_t> node(vol.catnodesize);
    hfsvol_readnode(vol, vol.catfile, leaf, node.data(), vol.catnodesize, 0, 0);
    // The thread names the parent; the file record follows the parent's entries.
    const std::span<const uint8_t> n(node);
    const uint32_t parent = bytes::be32(n, recoff + 2 + 6 + 4);
    const uint32_t pleaf = hfsvol_search_fileid(vol, parent, 0, 0, recoff, err);
    hfsvol_readnode(vol, vol.catfile, pleaf, node.data(), vol.catnodesize, 0, 0);
    int32_t index;
    const uint32_t off = hfs_node_search_catalogkey(node, parent, 18, err, index);
    EXPECT_GE(index, 0);
    auto f = std::make_unique<hfs_file>();
    hfs_init_file(*f, vol, {}, 0, n.subspan(off), nullptr, false, kLeOk, 0, 0);
    return f;
  };
  {
    ExtDevice dev = memorydevice(data);
    hfs_initparams p = hfsparams(data, 0, dev.get());
    auto vol = thfs_volume::Open(dev.get(), p, 0);
    auto f = fragfile(*vol);
    EXPECT_EQ(runs_runsnum(f->r), 13);
    logerror st;
    auto bytes = readall(*vol, *f, st);
    EXPECT_EQ(st, kLeOk);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == ref);
    EXPECT_EQ(std::u16string(f->hname), u"frag.bin");
    EXPECT_EQ(f->parentid, 2u);
    EXPECT_EQ(vol->objdata_recsnum(f.get()), 13);
  }
  {
    // No extents file: the fork ends after its eight extents, the rest reads as missing.
    ExtDevice dev = memorydevice(data);
    hfs_initparams p = hfsparams(data, 0, dev.get());
    std::memset(p.extentsfork, 0, sizeof p.extentsfork);
    auto vol = thfs_volume::Open(dev.get(), p, 0);
    EXPECT_EQ(vol->extnodesize, 0u);
    auto f = fragfile(*vol);
    EXPECT_EQ(runs_runsnum(f->r), 8);
    logerror st;
    auto bytes = readall(*vol, *f, st);
    EXPECT_EQ(st, kLeNoData);
    const size_t eight = size_t(runs_len(f->r)) * 4096;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + ptrdiff_t(eight)), ref.substr(0, eight));
  }
  {
    // The overflow node read with an error (here the header's read status, which every read of
    // the tree files returns while the data is still read): the runs found there carry it.
    ExtDevice dev = memorydevice(data);
    hfs_initparams p = hfsparams(data, 0, dev.get());
    p.readstatus = kLeReadError;
    auto vol = thfs_volume::Open(dev.get(), p, 0);
    auto f = fragfile(*vol);
    ASSERT_EQ(runs_runsnum(f->r), 13);
    logerror kind;
    int64_t length, gap, cluster;
    runs_getrun(f->r, 7, kind, length, gap, cluster);
    EXPECT_EQ(kind, kLeOk);
    runs_getrun(f->r, 8, kind, length, gap, cluster);
    EXPECT_NE(kind, kLeOk);
    logerror st;
    readall(*vol, *f, st);
    EXPECT_NE(st, kLeOk);
  }
}

// File objects from hand-made keys and records.
TEST(HfsFiles, NamesAndForks) {
  std::vector<uint8_t> img(1 << 20, 0);
  ExtDevice dev = memorydevice(img);
  hfs_initparams p;
  std::vector<uint8_t> h = test::hfsheader(4096, 256);
  hfs_setinitparams(h, kLeOk, 0, 0, kTestGood, kTestNone, p);
  auto vol = thfs_volume::Open(dev.get(), p, 0);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->catnodesize, 0u);
  EXPECT_EQ(vol->extnodesize, 0u);
  logerror err = kLeOk;
  hfs_dirsearch s;
  EXPECT_FALSE(hfs_dir_search_first(s, *vol, 2, 0, 0, 0, err));
  EXPECT_EQ(err, kLeNoData) << "no catalog";

  const std::u16string zero(u"a\0b", 3);
  {
    // A thread's name: a zero character becomes "_"; its CNID and parent from the record.
    auto t = threadrec(40, 4, 16, zero);
    hfs_file f;
    hfs_init_file(f, *vol, {}, 0, t, nullptr, false, kLeOk, 0, 0);
    EXPECT_EQ(std::u16string(f.hname), u"a_b");
    EXPECT_EQ(f.loc.cnid, 40u);
    EXPECT_EQ(f.parentid, 16u);
    EXPECT_FALSE(vol->drvdata_isfiledata(&f));
  }
  {
    // A key's name keeps it.
    auto r = catrec(16, zero, 2, 41, 5, 1, 100);
    hfs_file f;
    hfs_init_file(f, *vol, {}, 0, r, nullptr, false, kLeOk, 0, 0);
    EXPECT_EQ(f.namelen, 3u);
    EXPECT_EQ(std::u16string(f.hname, 3), zero);
    EXPECT_EQ(f.loc.cnid, 41u);
    EXPECT_EQ(f.parentid, 16u);
    EXPECT_EQ(f.logicalsize, 100);
    EXPECT_EQ(f.totalblocks, 1);
    EXPECT_TRUE(vol->drvdata_isfiledata(&f));
    EXPECT_EQ(vol->objdata_recsnum(&f), 1);
    EXPECT_EQ(vol->objdata_getsize64(&f, false), 100);
    EXPECT_EQ(vol->objdata_getsize64(&f, true), 4096);
    EXPECT_EQ(vol->objdata_record_disk_position(&f, 7), 5 * 4096 + 7);
    // A record cut short: no catalog record, no fork; the name as far as the key holds it.
    hfs_file g;
    hfs_init_file(g, *vol, {}, 0, std::span<const uint8_t>(r).first(r.size() - 1), nullptr,
                  false, kLeOk, 0, 0);
    EXPECT_FALSE(g.hascatrec);
    EXPECT_EQ(g.totalblocks, 0);
    hfs_file k;
    auto shortkey = r;
    bytes::putbe16(shortkey, 0, 8);  // room for one character of the three
    hfs_init_file(k, *vol, {}, 0, shortkey, nullptr, false, kLeOk, 0, 0);
    EXPECT_EQ(k.namelen, 1u);
  }
  {
    // A 255-character name takes the whole resource-fork suffix.
    std::u16string name(255, u'n');
    auto r = catrec(16, name, 2, 42, 5, 1, 100);
    hfs_file f;
    hfs_init_file(f, *vol, {}, 0, r, nullptr, true, kLeOk, 0, 0);
    EXPECT_EQ(std::u16string(f.hname), name + u":resfork");
    EXPECT_EQ(f.namelen, 255u);
    EXPECT_EQ(f.totalblocks, 0) << "the record's resource fork is empty";
    hfs_file_setfork(f, *vol, f.catrec + kHfsCrDataFork, false, 0, 0);
    EXPECT_EQ(std::u16string(f.hname), name);
    objdata* copy = vol->copy_objdata(&f);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(static_cast<hfs_file*>(copy)->hname), name);
    vol->clearobject(copy);
  }
  {
    // Fork data alone, unnamed: titled by its CNID; the status reaches every read.
    uint8_t fork[80] = {};
    bytes::putbe64(std::span<uint8_t>(fork), 0, 10);
    bytes::putbe32(std::span<uint8_t>(fork), 12, 1);
    bytes::putbe32(std::span<uint8_t>(fork), 16, 3);
    bytes::putbe32(std::span<uint8_t>(fork), 20, 1);
    hfs_file f;
    hfs_init_file(f, *vol, {-1, 9}, 2, {}, fork, false, kLeReadError, 0, 0);
    char16_t title[64];
    vol->drvdata_gettitle(&f, title, false, true, 63);
    EXPECT_EQ(std::u16string(title), u"File 9");
    EXPECT_TRUE(f.hascatrec);
    uint8_t buf[16];
    uint32_t done;
    EXPECT_EQ(vol->read_disk_data(&f, 16, 0, buf, 0, done, 0), kLeReadError);
    EXPECT_EQ(done, 10u) << "cut to the logical size";
    // An extent past the volume's blocks is never read past the volume.
    bytes::putbe32(std::span<uint8_t>(fork), 16, 0xFFFFFFF0u);
    bytes::putbe32(std::span<uint8_t>(fork), 20, 0x20);
    bytes::putbe32(std::span<uint8_t>(fork), 12, 0x20);
    hfs_file g;
    hfs_init_file(g, *vol, {-1, 9}, 2, {}, fork, false, kLeOk, 0, 0);
    EXPECT_NE(vol->read_disk_data(&g, 10, 0, buf, 0, done, 0), kLeOk);
  }
}

}  // namespace
}  // namespace vorn
