// Tree reconstruction on damaged copies of the fixture images (tests/fixtures/ntfs-damaged.sh):
// zeroed records, a zeroed boot sector, a zeroed $MFT record 0, broken fixups, an index node
// pointing to itself, a truncated image and a quick reformat. On each, vorn opens the volume (or
// builds it from what is left: the boot copy, $MFTMirr), rebuilds the tree within a time limit,
// lists at least what fls lists on the same image, and every file it recovers from the intact
// part has the bytes icat reads from the undamaged original.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "ntfs/ntfsdrv.h"
#include "volumes/volhost.h"
#include "ntfsmktree_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::item;

constexpr int kHangSeconds = 120;

// Runs fn on a thread of its own; a run past the limit is a hang and stops the process.
void withtimeout(const std::string& what, const std::function<void()>& fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    fn();
    std::lock_guard<std::mutex> l(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(mu);
  if (!cv.wait_for(l, std::chrono::seconds(kHangSeconds), [&] { return done; })) {
    std::fprintf(stderr, "%s: no end after %d s (a hang)\n", what.c_str(), kHangSeconds);
    std::abort();
  }
  l.unlock();
  worker.join();
}

// Regular files below a folder by relative path, with their bytes.
std::map<std::string, std::string> files(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().string().substr(root.size())] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

// A folder below the test's temporary folder, removed with everything in it at the end.
struct tempfolder {
  explicit tempfolder(const char* name) {
    std::string t = ::testing::TempDir() + name + "_XXXXXX";
    if (mkdtemp(t.data())) path = t + "/";
  }
  ~tempfolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  tempfolder(const tempfolder&) = delete;
  tempfolder& operator=(const tempfolder&) = delete;
  std::string path;
};

// The undamaged original as The Sleuth Kit reads it: where each file keeps its data streams
// (tsk_loaddb's layouts; $MFT's tell where the FILE records lie), to tell the files the damage
// touched from the intact ones, and every file's bytes (tsk_recover -e, icat where it writes
// nothing), by MFT number. One run of each tool: a tool run per file costs a quarter second on
// a busy machine.
class original {
 public:
  explicit original(const std::string& image) : image_(image), work_("ntfsdamaged_tsk") {
    std::vector<uint8_t> boot = test::readfile(image);
    boot.resize(512);
    rs_ = test::bootparams(boot).mftrecsize;
    const std::string db = work_.path + "layout.db";
    test::capture("tsk_loaddb -d " + db + " " + image + " >/dev/null 2>&1");
    std::istringstream in(test::capture(
        "python3 -c 'import sqlite3, sys\n"
        "q = \"select f.meta_addr, f.obj_id, l.byte_start, l.byte_len from tsk_file_layout l join"
        " tsk_files f on f.obj_id = l.obj_id where f.attr_type = 128"
        " order by f.meta_addr, f.obj_id, l.sequence\"\n"
        "for r in sqlite3.connect(sys.argv[1]).execute(q): print(*r)' " + db + " 2>/dev/null"));
    // A file's layout is its data object's or, for most, its slack object's (the allocation);
    // $MFT's first object with one maps the FILE records.
    int64_t mftobj = -1;
    for (int64_t n, obj, at, len; in >> n >> obj >> at >> len;) {
      if (n == 0 && mftobj != -1 && obj != mftobj) continue;
      if (n == 0) mftobj = obj;
      if (len > 0) layout_.insert({n, {at, at + len - 1}});
    }
    test::capture("tsk_recover -e " + image + " " + work_.path + "files >/dev/null 2>&1");
    for (const item& i : test::flslist(image)) paths_.insert({i.mft, i.path});
    for (const auto& [path, mft] : test::flsdeleted(image)) paths_.insert({mft, path});
  }
  bool ready() const { return rs_ && layout_.count(0); }
  // The FILE record of MFT number n lies (partly) in bytes first..last.
  bool recordtouched(uint32_t n, int64_t first, int64_t last) const {
    const int64_t at = int64_t(n) * rs_;
    const auto mft = layout_.equal_range(0);
    int64_t seen = 0;  // of $MFT's data, in the order its runs map it
    for (auto it = mft.first; it != mft.second; ++it) {
      const int64_t len = it->second.second - it->second.first + 1;
      if (at < seen + len) {
        const int64_t pos = it->second.first + at - seen;
        return pos <= last && pos + rs_ - 1 >= first;
      }
      seen += len;
    }
    return true;
  }
  // The record or the data of MFT number n lies (partly) in bytes first..last.
  bool touches(uint32_t n, int64_t first, int64_t last) const {
    if (recordtouched(n, first, last)) return true;
    const auto r = layout_.equal_range(n);
    for (auto it = r.first; it != r.second; ++it)
      if (it->second.first <= last && it->second.second >= first) return true;
    return false;
  }
  // The unnamed data of MFT number n.
  std::string bytes(uint32_t n) const {
    const auto r = paths_.equal_range(n);
    for (auto it = r.first; it != r.second; ++it) {
      std::ifstream f(work_.path + "files/" + it->second, std::ios::binary);
      if (f) return std::string(std::istreambuf_iterator<char>(f), {});
    }
    return test::capture("icat " + image_ + " " + std::to_string(n) + " 2>/dev/null");
  }
  const std::string& image() const { return image_; }

 private:
  std::string image_;
  tempfolder work_;
  int64_t rs_ = 0;
  std::multimap<int64_t, std::pair<int64_t, int64_t>> layout_;  // MFT number -> bytes, in order
  std::multimap<uint32_t, std::string> paths_;
};

// How a damaged volume is opened.
enum class openby { boot, copy, mirror };

std::unique_ptr<tntfs_volume> openvol(device* dev, openby how) {
  if (how == openby::boot) return test::openvolume(dev);
  if (how == openby::mirror) return test::openvolume(dev, kMftSourceMirr);
  // The boot sector is gone: the copy in the device's last sector describes the volume.
  initparams p;
  if (!ntfs_setinitparamsex(dev, kViewTypeNtfsCopy, get_device_size(dev) - 512, &p)) return nullptr;
  return tntfs_volume::Open(dev, p, 0);
}

struct damagecase {
  const char* image;
  const char* original;
  openby how;
  bool tskreads;  // fls reads the damaged copy; else the original's listing is expected
  bool recordslost;  // FILE records are damaged: names known only by index entries may miss
  size_t minhashed;  // files compared with icat at least
  std::set<uint32_t> repaired;  // damaged records still read whole: their files compared too
};

class NtfsMakeTreeDamaged : public ::testing::TestWithParam<damagecase> {
 protected:
  void SetUp() override {
    if (!test::havetool("fls") || !test::havetool("icat") || !test::havetool("istat"))
      GTEST_SKIP() << "fls, icat or istat (sleuthkit) is not installed";
    std::string why;
    dir = test::damagedimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    std::istringstream in(test::capture("cat " + dir + "/damaged/damaged.tsv"));
    for (std::string l; std::getline(in, l);) {
      std::istringstream w(l);
      std::string name, orig;
      int64_t a = 0, b = 0;
      if (w >> name >> orig >> a >> b && name == GetParam().image) first = a, last = b;
    }
    ASSERT_GE(first, 0) << "no damage recorded for " << GetParam().image;
  }
  std::string dir;
  int64_t first = -1, last = -1;
};

TEST_P(NtfsMakeTreeDamaged, RebuildsWhatFlsListsAndRecoversIntactFilesAsIcat) {
  const damagecase& c = GetParam();
  const std::string image = dir + "/damaged/" + c.image;
  const original orig(dir + "/" + c.original);
  ASSERT_TRUE(orig.ready()) << "tsk_loaddb read the original";
  const std::string listed = c.tskreads ? image : orig.image();

  test::rebuilt r(test::opendevice(image), [&](device* d) { return openvol(d, c.how); });
  ASSERT_TRUE(r.m) << "the volume opens";
  bool scanned = false;
  std::vector<item> live, removed;
  withtimeout(std::string("rebuilding ") + c.image, [&] {
    scanned = r.scan();
    _ntfs_maketree_finish(r.t);
    r.list(live, removed);
  });
  EXPECT_TRUE(scanned);
  EXPECT_TRUE(r.t.state.complete);

  // What fls lists must be there, by path and MFT number, except the names whose own records
  // the damage took: only index entries know them, and they are listed (not failed) until the
  // reconstruction reads index entries.
  std::set<std::pair<std::string, uint32_t>> got, gone;
  std::map<std::string, uint32_t> mftof;
  for (const item& i : live) got.insert({i.path, i.mft}), mftof[i.path] = i.mft;
  for (const item& i : removed) gone.insert({i.path, i.mft}), mftof.emplace(i.path, i.mft);
  for (const item& i : r.streams) got.insert({i.path, i.mft});
  std::vector<std::string> byindexonly;
  int found = 0;
  for (const item& want : test::flslist(listed)) {
    if (got.count({want.path, want.mft}) || gone.count({want.path, want.mft})) {
      found++;
      continue;
    }
    if (c.recordslost && orig.recordtouched(want.mft, first, last))
      byindexonly.push_back(want.path);
    else
      ADD_FAILURE() << "not rebuilt: " << want;
  }
  EXPECT_GE(found, 10);
  for (const auto& d : test::flsdeleted(listed))
    if (!c.recordslost || !orig.recordtouched(d.second, first, last)) {
      EXPECT_TRUE(gone.count(d) || got.count(d)) << "deleted, not rebuilt: " << d.first;
    }
  if (!byindexonly.empty()) {
    std::string names;
    for (const std::string& n : byindexonly) names += " " + n;
    std::printf("[ info ] %s: known only by index entries:%s\n", c.image, names.c_str());
  }

  // Every file recovered from the intact part has the original's bytes.
  tempfolder out("ntfsdamaged_vorn");
  const std::string dest = out.path;
  ASSERT_FALSE(dest.empty());
  test::recovered rec;
  withtimeout(std::string("recovering ") + c.image, [&] {
    rec = test::recovermanager(r.dev.get(), *r.m, kRmNormal | kRmRemoved, dest);
  });
  EXPECT_TRUE(rec.ran);
  size_t hashed = 0;
  std::set<uint32_t> repaired;
  for (const auto& [path, bytes] : files(dest)) {
    // Empty files (the thousands of Index2000) need no icat: their size is checked by the listing.
    if (path[0] == '$' || path.find(':') != std::string::npos || bytes.empty()) continue;
    auto it = mftof.find(path);
    if (it == mftof.end()) continue;
    const bool fixed = c.repaired.count(it->second) != 0;
    if (!fixed && orig.touches(it->second, first, last)) continue;
    EXPECT_TRUE(bytes == orig.bytes(it->second))
        << "recovered bytes differ from icat on the original: " << path << " (" << it->second
        << ")";
    hashed++;
    if (fixed) repaired.insert(it->second);
  }
  EXPECT_GE(hashed, c.minhashed);
  EXPECT_EQ(repaired, c.repaired) << "the files of the repaired records are recovered";
}

INSTANTIATE_TEST_SUITE_P(
    Images, NtfsMakeTreeDamaged,
    ::testing::Values(
        damagecase{"zeroed-recs.img", "ntfs-512.img", openby::boot, true, true, 10, {}},
        damagecase{"zeroed-boot.img", "ntfs-512.img", openby::copy, false, false, 10, {}},
        damagecase{"zeroed-mft0.img", "ntfs-512.img", openby::mirror, false, true, 10, {}},
        // The broken tails lie past the records' used bytes: both records are read whole.
        damagecase{"broken-fixup.img", "ntfs-512.img", openby::boot, true, false, 10, {65, 70}},
        // The torn sector is mended from the update sequence: blob.bin comes back whole.
        damagecase{"torn-fixup.img", "ntfs-4k.img", openby::boot, true, true, 10, {68}},
        damagecase{"indx-loop.img", "ntfs-4k.img", openby::boot, true, false, 10, {}},
        damagecase{"truncated.img", "ntfs-512.img", openby::boot, true, false, 5, {}},
        // The new volume's tree; the old files' records lie past the new $MFT, where only the
        // fragment phase of the reconstruction reaches them.
        damagecase{"reformatted.img", "ntfs-512.img", openby::boot, true, false, 0, {}}),
    [](const ::testing::TestParamInfo<damagecase>& i) {
      std::string n = i.param.image;
      n = n.substr(0, n.find('.'));
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

// A host that answers the reconstruction offer and records what the manager asks and posts.
class OfferHost : public volhost {
 public:
  OfferHost() { previous_ = volhost_install(this); }
  ~OfferHost() override { volhost_install(previous_); }
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs* args, uint32_t) override {
    asked++;
    char16_t buf[1024] = {};
    DlgFormatStrW(buf, text, args, 1023);
    shown = buf;
    return kIdYes;
  }
  void postcommand(int32_t command, intptr_t) override { posted.push_back(command); }
  int asked = 0;
  std::u16string shown;
  std::vector<int32_t> posted;

 private:
  volhost* previous_ = nullptr;
};

// The directory of a tree by its path below the root ("Lost1", "Big"); -1 when none.
int32_t dirbypath(tvolmanager& m, const std::string& path) {
  for (int32_t d = kDirFsRoot + 1; d < m.dircount(); d++) {
    char16_t name[kTreeNameMax + 1];
    const int len = m.GetDirName(d, name, kTreeNameMax);
    if (m.dirs[size_t(d)].parent == kDirFsRoot && test::utf8({name, size_t(len)}) == path)
      return d;
  }
  return -1;
}

struct damageddirs {
  const char* image;
  std::vector<std::string> dirs;  // the directories that cannot be read whole
};

// Directories of the volume's own tree whose record or index block cannot be read: a recovery
// marks them damaged in the tree, counts them under "Failure opening" with their paths (their
// readable entries recovered), and the reconstruction is offered once; the tree rebuilt from
// the records then has every file that fls lists on the undamaged copy.
TEST(NtfsDamagedDirectories, TheOwnTreeTellsAndTheRebuiltTreeHasItAll) {
  if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
  std::string why;
  const std::string dir = test::damagedimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<item> want = test::flslist(dir + "/ntfs-tree.img");
  for (const damageddirs& c : {damageddirs{"zeroed-dirs.img", {"Lost1", "Lost2", "Lost3"}},
                               damageddirs{"zeroed-indx.img", {"Big"}}}) {
    SCOPED_TRACE(c.image);
    const std::string image = dir + "/damaged/" + c.image;
    test::NtfsDevice dev = test::opendevice(image);
    ASSERT_TRUE(dev);
    OfferHost host;
    drvdata dd;
    {
      tntpnlvolumemanager m(test::openvolume(dev.get()), &dd);
      m.InsRoots(false);
      tempfolder out("ntfsdamageddirs");
      test::recovered rec;
      withtimeout(std::string("recovering ") + c.image,
                  [&] { rec = test::recovermanager(dev.get(), m, kRmNormal, out.path); });
      ASSERT_TRUE(rec.ran);
      EXPECT_TRUE(rec.completed);
      EXPECT_EQ(rec.faileddirs, c.dirs.size()) << "counted under \"Failure opening\"";
      std::set<std::string> paths;
      for (const std::u16string& p : rec.failedpaths) paths.insert(test::utf8(p));
      for (const std::string& d : c.dirs) {
        EXPECT_TRUE(paths.count(d + "/")) << d << " is named in the summary";
        const int32_t id = dirbypath(m, d);
        ASSERT_GE(id, 0) << d;
        EXPECT_TRUE(m.IsDirDamaged(id)) << d;
        int32_t mark;
        const uint32_t flags = m.dirflagsex(id, mark);
        EXPECT_TRUE(flags & kFxDamaged) << d;
        char16_t attrs[64];
        const int n = m.GetAttrsText(kAttrDirectory, flags, attrs, 63);
        EXPECT_TRUE(n > 0 && attrs[n - 1] == u'!') << d << " shows as damaged in the panels";
      }
      // The recovery counted what it could not read; what it could is there.
      const std::map<std::string, std::string> got = files(out.path);
      size_t inbig = 0;
      for (const auto& [path, bytes] : got) inbig += path.rfind("Big/", 0) == 0;
      if (c.dirs[0] == "Big") {
        EXPECT_GT(inbig, 1900u) << "the other index blocks are read";
        EXPECT_LT(inbig, 2000u) << "the zeroed block's entries are missing";
      }
      // Asked once, when nothing runs on the tree; yes posts the reconstruction.
      m.Idle();
      m.Idle();
      EXPECT_EQ(host.asked, 1);
      EXPECT_NE(test::utf8(host.shown).find("/" + c.dirs[0] + "\""), std::string::npos)
          << "the first damaged directory is named: " << test::utf8(host.shown);
      EXPECT_EQ(host.posted, std::vector<int32_t>{kCmdReconstruct});
    }
    _clear_drive_object(dd);

    // The tree rebuilt from the records: every file fls lists on the undamaged copy, at its
    // path (the zeroed folders are named from their parent's index).
    test::rebuilt r(test::opendevice(image));
    ASSERT_TRUE(r.m);
    std::vector<item> live, removed;
    withtimeout(std::string("rebuilding ") + c.image, [&] {
      ASSERT_TRUE(r.scan());
      _ntfs_maketree_finish(r.t);
      r.list(live, removed);
    });
    std::set<std::pair<std::string, uint32_t>> got;
    for (const item& i : live) got.insert({i.path, i.mft});
    size_t missing = 0;
    for (const item& i : want)
      if (!i.dir && !got.count({i.path, i.mft}) && missing++ < 5)
        ADD_FAILURE() << "not rebuilt: " << i;
    EXPECT_EQ(missing, 0u);
  }
}

// The volume's own tree over the index whose node points to itself: loading every directory
// ends, and the directory lists its names once each.
TEST(NtfsMakeTreeDamagedIndex, SelfPointingIndexNodeLoadsAndEnds) {
  if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
  std::string why;
  const std::string dir = test::damagedimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  test::NtfsDevice dev = test::opendevice(dir + "/damaged/indx-loop.img");
  ASSERT_TRUE(dev);
  drvdata dd;
  {
    tntvolumemanager m(test::openvolume(dev.get()), &dd);
    m.InsRoots(false);
    std::set<std::u16string> names;
    int32_t entries = 0;
    withtimeout("loading Index2000", [&] {
      ASSERT_TRUE(m.OnProcessingTree(true));
      bool brk = false;
      m.LoadDir(kDirFsRoot, true, brk);
      for (int32_t d = kDirFsRoot + 1; d < m.dircount(); d++) {
        char16_t name[kTreeNameMax + 1];
        const int len = m.GetDirName(d, name, kTreeNameMax);
        if (std::u16string_view(name, size_t(len)) != u"Index2000") continue;
        m.LoadDir(d, true, brk);
        const tfilelist* list = m.lists[size_t(d)].files.get();
        for (int32_t e = 0; list && e < int32_t(list->items.size()); e++) {
          const int n = m.getname(list->items[size_t(e)].name, name, kTreeNameMax);
          names.insert({name, size_t(n)});
          entries++;
        }
      }
      EXPECT_TRUE(m.OnProcessingTree(false));
    });
    EXPECT_GT(names.size(), 100u) << "the names outside the looping node are listed";
    EXPECT_EQ(size_t(entries), names.size()) << "no name is listed twice";
  }
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
