// NTFS cluster linking on the fixture images: the map built from the volume's own MFT names the
// owner ifind -d names for 1,000 sampled clusters; a cluster of $MFT is record 0's without a
// read; the MFT walk without a map prefers a record in use over deleted ones; records of a tree
// rebuilt from the MFT link to the entries that show them; building the map on a volume without
// MFT records asks for the reconstruction first.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "devices/devfaulty.h"
#include "foundation/bytes.h"
#include "ntfs/ntfslink.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfsfls_support.h"
#include "ntfsvol_support.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// Accepts the map options as offered and records the posted commands.
class LinkHost : public volhost {
 public:
  LinkHost() { previous = volhost_install(this); }
  ~LinkHost() override { volhost_install(previous); }
  bool linkvolumedlg(TWindow*, tvollinkmanager&, linkvolumedlgrec&) override {
    asked++;
    return true;
  }
  void postcommand(int32_t command, intptr_t param) override { posted.push_back({command, param}); }
  int asked = 0;
  std::vector<std::pair<int32_t, intptr_t>> posted;
  volhost* previous = nullptr;
};

std::string imagedir() {
  if (!test::havetool("ifind") || !test::havetool("fls")) return {};
  std::string why;
  return test::ntfsimages(why);
}

// The MFT number ifind -d gives a cluster, or -1 when no record owns it.
int64_t ifindowner(const std::string& image, int64_t cluster) {
  const std::string out = test::capture("ifind -d " + std::to_string(cluster) + " " + image);
  if (out.empty() || !isdigit(static_cast<unsigned char>(out[0]))) return -1;
  return std::stoll(out);
}

struct manager {
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntpnlvolumemanager> m;
  explicit manager(test::NtfsDevice d) : dev(std::move(d)) {
    if (!dev) return;
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    if (!vol) return;
    m = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~manager() {
    m.reset();
    _clear_drive_object(dd);
  }
  int64_t owner(int64_t cluster, const TRunsArray* runs, bool scan, int64_t& mftno,
                int64_t& start, int64_t& length) {
    int32_t instance = -1, pos = -1;
    int64_t next = 0;
    return _ntfs_cluster_to_mftattr(*m->vol(), runs, 0, cluster, mftno, instance, pos, start,
                                    length, next, scan, nullptr);
  }
};

class NtfsLink : public ::testing::TestWithParam<const char*> {};

// Checks 1,000 sampled clusters of the image against ifind -d. lookup gives a cluster's owner
// record (-1: none) and the run holding it. One ifind per run suffices for the clusters inside
// it (a run has one owner); every unowned cluster the $Bitmap has in use is asked on its own,
// of the free ones a few; `unlinked` may own an unowned cluster. Answers the owned samples by
// run.
using ownerlookup = std::function<int64_t(int64_t cluster, int64_t& start, int64_t& length)>;
std::map<std::pair<int64_t, int64_t>, int64_t> agreeswithifind(const std::string& image,
                                                                int64_t clusters,
                                                                const ownerlookup& lookup,
                                                                int64_t unlinked = -1) {
  std::mt19937_64 rnd(50);
  std::map<std::pair<int64_t, int64_t>, int64_t> runowner;  // (run start, owner) -> a cluster
  std::set<int64_t> unowned;
  for (int i = 0; i < 1000; i++) {
    const int64_t c = int64_t(rnd() % uint64_t(clusters));
    int64_t start = -1, length = 0;
    const int64_t owner = lookup(c, start, length);
    if (owner < 0) {
      unowned.insert(c);
    } else {
      EXPECT_TRUE(start <= c && c < start + length) << c;
      runowner.emplace(std::make_pair(start, owner), c);
    }
  }
  EXPECT_GT(runowner.size(), 3u);
  for (const auto& [key, c] : runowner)
    EXPECT_EQ(ifindowner(image, c), key.second) << "cluster " << c;
  const std::vector<uint8_t> bitmap = test::icat(image, "6");
  EXPECT_GE(int64_t(bitmap.size()) * 8, clusters);
  int freeasked = 0;
  for (int64_t c : unowned) {
    const bool used = size_t(c / 8) < bitmap.size() && ((bitmap[size_t(c / 8)] >> (c % 8)) & 1);
    if (!used && freeasked++ >= 20) continue;
    const int64_t owner = ifindowner(image, c);
    if (owner != unlinked) {
      EXPECT_EQ(owner, -1) << "cluster " << c << (used ? " (in use)" : "");
    }
  }
  return runowner;
}

TEST_P(NtfsLink, OwnTreeMapAgreesWithIfind) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  const std::string image = dir + "/" + GetParam();
  LinkHost host;
  manager mg(test::opendevice(image));
  ASSERT_TRUE(mg.m);
  tntpnlvolumemanager& m = *mg.m;
  ASSERT_TRUE(m.LinkVolume(nullptr, 0));
  EXPECT_EQ(host.asked, 1);
  EXPECT_TRUE(host.posted.empty());
  ASSERT_TRUE(m.plainruns);
  EXPECT_TRUE(m.volumelinked());
  EXPECT_EQ(m.getrunsarray(), m.plainruns.get());

  const auto runowner =
      agreeswithifind(image, m.vol()->clustercount, [&](int64_t c, int64_t& s, int64_t& l) {
        int64_t mftno;
        return mg.owner(c, m.plainruns.get(), false, mftno, s, l);
      });
  ASSERT_FALSE(runowner.empty());

  // The slot opens the owning attribute at the cluster.
  const auto& [key, c] = *runowner.rbegin();
  int32_t pos = -1;
  int64_t rs = -1, re = -1, next = 0, objcluster = -1;
  FId id;
  drvdata out;
  m.ClusterToFile(0, pos, c, rs, re, next, objcluster, id, nullptr, 0, out, 0);
  EXPECT_GE(objcluster, 0);
  EXPECT_TRUE(rs <= c && c < re);
  _clear_drive_object(out);
}

// The reconstruction command asks the request first: a cancelled request (no dialog installed
// answers as a user who cancels) leaves the volume's own tree; the pure command runs without
// asking.
TEST(NtfsPanelReconstruct, CommandGoesThroughTheRequest) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  LinkHost host;
  manager mg(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(mg.m);
  tntpnlvolumemanager& m = *mg.m;
  EXPECT_FALSE(m.ReconstructFS(false));
  EXPECT_TRUE(m.loadingenabled()) << "nothing was rebuilt";
  EXPECT_EQ(m.mktree.state.processed, 0);
  ASSERT_TRUE(m.ReconstructFS(true));
  EXPECT_FALSE(m.loadingenabled());
  EXPECT_TRUE(m.treecomplete);
  EXPECT_EQ(m.mktree.frags.restrunlen, ntfsrestrunlen);
}

// The map of a rebuilt tree: the extents of the records in use, linked to the entries showing
// them, name for each sampled cluster an item of the record ifind -d names. The root is the
// reserved directory 8, which is not linked: its index blocks stay unowned.
TEST_P(NtfsLink, RebuiltTreeMapAgreesWithIfind) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  const std::string image = dir + "/" + GetParam();
  LinkHost host;
  manager mg(test::opendevice(image));
  ASSERT_TRUE(mg.m);
  tntpnlvolumemanager& m = *mg.m;
  ASSERT_TRUE(m.HandleCommand(nullptr, nullptr, kCmdReconstructPure, 0));
  ASSERT_FALSE(m.loadingenabled());
  ASSERT_TRUE(m.treecomplete);
  ASSERT_TRUE(m.LinkVolume(nullptr, 0));
  EXPECT_TRUE(host.posted.empty());
  EXPECT_FALSE(m.plainruns);
  ASSERT_TRUE(m.runsarray && m.mapbuilt);
  agreeswithifind(image, m.vol()->clustercount, [&](int64_t c, int64_t& s, int64_t& l) -> int64_t {
    int32_t pos = -1;
    int64_t next = 0;
    FId id;
    if (!m.ClusterToFId(pos, s, c, l, next, id)) return -1;
    ntfs_finddata fd;
    EXPECT_TRUE(m._frec2SysFindData_ex(id, nullptr, nullptr, 0x60000, 0, fd, nullptr)) << c;
    return fd.mftno;
  }, kMftRoot);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsLink, ::testing::Values("ntfs-512.img", "ntfs-4k.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(NtfsLinkOwner, MftClusterIsRecordZeroWithoutReading) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  TFaultyImage* img = nullptr;
  manager mg(test::memorydevice(test::readfile(dir + "/ntfs-512.img"), 512, &img));
  ASSERT_TRUE(mg.m && img);
  tntfs_volume& v = *mg.m->vol();
  ASSERT_GT(v.clustersize, 0u);
  const uint64_t before = img->calls();
  // The MFT's first cluster and one further in (records 1 KiB, clusters 512 bytes here).
  for (int64_t vcn : {int64_t(0), int64_t(9)}) {
    int64_t mftno, start, length;
    const int64_t base = mg.owner(v.mftcluster + vcn, nullptr, true, mftno, start, length);
    EXPECT_EQ(base, 0);
    const uint32_t rs = v.mftrecsize, cs = v.clustersize;
    EXPECT_EQ(mftno, rs < cs ? vcn * (cs / rs) : vcn / (rs / cs));
    EXPECT_EQ(start, v.mftcluster + vcn);
  }
  EXPECT_EQ(img->calls(), before);
}

// Without a map the MFT is walked: a record in use wins over a deleted record listing the same
// cluster; among deleted records only, the first one. Copies of a record in use and of a deleted
// one, marked not in use, are put into the free records 13 and 14 (before the originals).
TEST(NtfsLinkOwner, ScanPrefersRecordInUseThenFirstDeleted) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  const std::string image = dir + "/ntfs-512.img";
  std::vector<uint8_t> data = test::readfile(image);
  uint32_t inuse = 0, deleted = 0;
  for (const test::manifestline& l : test::ntfsmanifest(dir)) {
    if (l.image != "ntfs-512.img" || l.has("resident") || l.has("stream") || l.size < 4096)
      continue;
    if (l.has("deleted") && !deleted) deleted = l.mft;
    if (!l.has("deleted") && !inuse && !l.has("dir")) inuse = l.mft;
  }
  ASSERT_TRUE(inuse && deleted);
  uint32_t rs = 0;
  std::map<uint32_t, int64_t> recpos;  // device position of the records used
  int64_t inusecluster = -1, deletedcluster = -1;
  {
    manager mg(test::opendevice(image));
    ASSERT_TRUE(mg.m);
    tntfs_volume& v = *mg.m->vol();
    rs = v.mftrecsize;
    for (uint32_t r : {inuse, deleted, 13u, 14u})
      recpos[r] = ntfs_run_disk_position(&v, v.mftdata(), int64_t(r) * rs);
  }
  // A cluster of each file's data, as istat lists it.
  for (uint32_t rec : {inuse, deleted}) {
    std::istringstream in(test::capture("istat " + image + " " + std::to_string(rec)));
    bool data = false;
    int64_t c = -1;
    for (std::string line; std::getline(in, line) && c < 0;) {
      if (line.compare(0, 6, "Type: ") == 0) {
        data = line.find("$DATA (128-") != std::string::npos &&
               line.find("Non-Resident") != std::string::npos;
        continue;
      }
      if (data) {
        std::istringstream nums(line);
        int64_t n;
        if (nums >> n && n > 0) c = n;
      }
    }
    ASSERT_GE(c, 0) << "istat lists no cluster of record " << rec;
    (rec == inuse ? inusecluster : deletedcluster) = c;
  }
  for (const auto& [r, pos] : recpos)
    ASSERT_TRUE(pos >= 0 && pos + rs <= int64_t(data.size())) << "record " << r;
  // Records 13 and 14 are not in use on a new volume.
  auto copyto = [&](uint32_t from, uint32_t to) {
    std::copy_n(data.begin() + ptrdiff_t(recpos[from]), rs, data.begin() + ptrdiff_t(recpos[to]));
    std::span<uint8_t> r(data.data() + recpos[to], rs);
    bytes::putle16(r, kFileFlags, bytes::le16(r, kFileFlags) & ~kFileInUse);
    bytes::putle32(r, kFileMftNo, to);
  };
  copyto(inuse, 13);
  copyto(deleted, 14);
  manager mg(test::memorydevice(std::move(data)));
  ASSERT_TRUE(mg.m);
  int64_t mftno, start, length;
  EXPECT_EQ(mg.owner(inusecluster, nullptr, true, mftno, start, length), int64_t(inuse));
  EXPECT_EQ(mftno, int64_t(inuse));
  EXPECT_EQ(mg.owner(deletedcluster, nullptr, true, mftno, start, length), 14);
  EXPECT_EQ(mftno, 14);
  // Without scanning nothing is found outside $MFT.
  EXPECT_EQ(mg.owner(inusecluster, nullptr, false, mftno, start, length), -1);
}

// The records of a tree rebuilt from the MFT link to entries that show them: every record fls
// lists (allocated and deleted names) resolves through its mark to an item of that record.
TEST(NtfsLinkRecords, RebuiltTreeRecordsLinkToTheirEntries) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  const std::string image = dir + "/ntfs-512.img";
  manager mg(test::opendevice(image));
  ASSERT_TRUE(mg.m);
  tntpnlvolumemanager& m = *mg.m;
  m.setloadingenabled(false);
  m.ClearDirsTree(false, false);
  ASSERT_TRUE(m.OnProcessingTree(true));
  ASSERT_TRUE(_ntfs_maketree_scan(m.mktree, mktree_host{}, 0));
  m.OnProcessingTree(false);
  _ntfs_maketree_finish(m.mktree);

  ntfs_mktree& t = m.mktree;
  t.collect.kindmask = kMkKindInUse | kMkKindNotInUse | kMkKindFound | kMkKindFoundNotInUse;
  ASSERT_TRUE(t.collect.refs.reserve(int64_t(m.vol()->mftrecords) - 1));
  m.ntfs_linkfrecs(t.collect.refs);
  // The marks become the map's owner translation; the bases stay with it.
  t.collect.runs = std::make_unique<TRunsArray>();
  mktree_takeextents(t);
  ASSERT_EQ(m.refbases.size(), size_t(m.dircount()));
  EXPECT_EQ(m.refbases[0], 2);

  std::set<uint32_t> records;
  for (const test::item& i : test::flslist(image)) records.insert(i.mft);
  std::istringstream del(test::capture("fls -r -d -p " + image));
  for (std::string line; std::getline(del, line);) {
    const size_t colon = line.find(':');
    const size_t star = line.find("* ");
    // Nameless unused records (fls's orphan files) hold nothing a tree shows.
    if (star == std::string::npos || colon == std::string::npos ||
        line.find("$OrphanFiles/") != std::string::npos)
      continue;
    const std::string num = line.substr(star + 2, colon - star - 2);
    if (!num.empty() && isdigit(static_cast<unsigned char>(num[0])))
      records.insert(uint32_t(std::stoul(num)));
  }
  ASSERT_GT(records.size(), 20u);
  int linked = 0;
  for (uint32_t r : records) {
    if (r == kMftRoot) continue;  // the root is the reserved directory 8's own entry
    FId id;
    ASSERT_TRUE(m.fdirref2fileid(r, id)) << "record " << r << " not linked";
    ntfs_finddata fd;
    ASSERT_TRUE(m._frec2SysFindData_ex(id, nullptr, nullptr, 0x60000, 0, fd, nullptr)) << r;
    EXPECT_EQ(uint32_t(fd.mftno), r) << "record " << r << " links to " << id.dir << ":" << id.entry;
    linked++;
  }
  EXPECT_EQ(linked, int(records.size()) - int(records.count(kMftRoot)));
}

TEST(NtfsLinkRecords, MarksKeepHighWordsAndRefuseOutOfRange) {
  fsblocks_refs marks;
  ASSERT_TRUE(marks.reserve(4999));
  EXPECT_EQ(marks.capacity, 8192);
  fsblocks_refset(marks, 7, 0x1234);
  fsblocks_refset(marks, 8, (int64_t(0x5) << 32) | 9);
  EXPECT_EQ(fsblocks_refget(marks, 7), 0x1234);
  EXPECT_EQ(fsblocks_refget(marks, 8), (int64_t(5) << 32) | 9);
  fsblocks_refset(marks, -1, 3);
  fsblocks_refset(marks, 8192, 3);
  EXPECT_EQ(fsblocks_refget(marks, 8192), 0);
  EXPECT_EQ(fsblocks_refget(marks, -4), 0);
  // Marks made without high words get them on the first one needed.
  fsblocks_refs low;
  low.capacity = 4096;
  low.low.assign(4096, 0);
  fsblocks_refset(low, 3, int64_t(1) << 33);
  EXPECT_EQ(fsblocks_refget(low, 3), int64_t(1) << 33);
}

// Building a map over a volume whose MFT could not be loaded only asks for the reconstruction.
TEST(NtfsLinkVolume, WithoutMftRecordsPostsTheReconstruction) {
  const std::string dir = imagedir();
  if (dir.empty()) GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  LinkHost host;
  manager mg(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(mg.m);
  mg.m->vol()->mftrecords = 0;
  EXPECT_FALSE(mg.m->LinkVolume(nullptr, kCmdMapReport));
  EXPECT_EQ(host.asked, 0);
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].first, kCmdReconstructFirst);
  EXPECT_EQ(host.posted[0].second, kCmdMapReport);
  EXPECT_FALSE(mg.m->volumelinked());
}

// A file whose $DATA continues in an extension record (istat's attribute list names it), whose
// attribute there has the id of the base record's $STANDARD_INFORMATION: a cluster of that
// part opens the file's $DATA at its own cluster, from the editor without a map and through
// the map's slot.
TEST(NtfsLinkOwner, ClusterInAnExtensionRecordOpensTheFilesData) {
  const std::string dir = imagedir();
  if (dir.empty() || !test::havetool("istat"))
    GTEST_SKIP() << "sleuthkit or the NTFS fixtures are not available";
  const std::string image = dir + "/ntfs-4k.img";
  const std::string found = test::capture("ifind -n frag/attrlist.bin " + image);
  ASSERT_TRUE(!found.empty() && isdigit(static_cast<unsigned char>(found[0])));
  const uint32_t base = uint32_t(std::stoul(found));
  // The first VCN of the $DATA segment held elsewhere, and the clusters of $DATA in order.
  int64_t extvcn = -1;
  uint32_t extrec = 0;
  std::vector<int64_t> clusters;
  {
    std::istringstream in(test::capture("istat " + image + " " + std::to_string(base)));
    bool data = false;
    for (std::string line; std::getline(in, line);) {
      unsigned type = 0, id = 0, rec = 0;
      long long vcn = 0;
      if (std::sscanf(line.c_str(), "Type: %u-%u MFT Entry: %u VCN: %lld", &type, &id, &rec,
                      &vcn) == 4) {
        if (type == kAttrData && rec != base && extvcn < 0) {
          extvcn = vcn;
          extrec = rec;
        }
        continue;
      }
      if (line.compare(0, 6, "Type: ") == 0) {
        data = line.find("$DATA (128-") != std::string::npos &&
               line.find("Name: N/A") != std::string::npos;
        continue;
      }
      std::istringstream nums(line);
      for (int64_t n; data && nums >> n;) clusters.push_back(n);
    }
  }
  ASSERT_GT(extvcn, 0) << "no $DATA segment of record " << base << " lies in another record";
  const int64_t vcn = extvcn + 3;
  ASSERT_LT(vcn, int64_t(clusters.size()));
  const int64_t cluster = clusters[size_t(vcn)];
  ASSERT_EQ(ifindowner(image, cluster), int64_t(base));

  auto opened = [&](const drvdata& dd) {
    const auto* o = dynamic_cast<const ntfs_objdata*>(dd.object);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->file.loc.mftno, base);
    ASSERT_NE(o->attr, nullptr);
    EXPECT_EQ(o->attr->type, kAttrData);
    EXPECT_TRUE(o->attr->name.empty());
  };
  LinkHost host;
  manager mg(test::opendevice(image));
  ASSERT_TRUE(mg.m);
  tntpnlvolumemanager& m = *mg.m;
  tntfs_volume& v = *m.vol();
  {
    SCOPED_TRACE("editor navigation, record " + std::to_string(extrec));
    m.allvolumesectors();
    mg.dd.currec = cluster * v.clustersize / v.sectorsize;
    mg.dd.recofs = 0;
    m.NewObject(kCmdFileAtCluster);
    opened(mg.dd);
    EXPECT_EQ(_drvdata_record_position(mg.dd, mg.dd.recofs, mg.dd.currec),
              vcn * int64_t(v.clustersize));
  }
  {
    SCOPED_TRACE("the map's slot");
    ASSERT_TRUE(m.LinkVolume(nullptr, 0));
    int32_t pos = -1;
    int64_t rs = -1, re = -1, next = 0, objcluster = -1;
    FId id;
    drvdata out;
    m.ClusterToFile(0, pos, cluster, rs, re, next, objcluster, id, nullptr, 0, out, 0);
    opened(out);
    EXPECT_EQ(objcluster, vcn);
    _clear_drive_object(out);
  }
}

}  // namespace
}  // namespace vorn
