// The cluster map of a FAT and an exFAT volume: for 400 sampled clusters owned by live items, the
// entry the map names is the one ifind -d names, or one whose sectors istat lists the cluster in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "fattest_support.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// Accepts the map options as offered.
class LinkHost : public volhost {
 public:
  LinkHost() { previous = volhost_install(this); }
  ~LinkHost() override { volhost_install(previous); }
  bool linkvolumedlg(TWindow*, tvollinkmanager&, linkvolumedlgrec&) override { return true; }
  void postcommand(int32_t, intptr_t) override {}
  volhost* previous = nullptr;
};

// The entry address ifind -d gives a sector, or -1.
int64_t ifindowner(const std::string& image, int64_t sector) {
  const std::string out = test::run("ifind -d " + std::to_string(sector) + " " + image + " 2>/dev/null");
  try {
    return out.empty() || !isdigit(static_cast<unsigned char>(out[0])) ? -1 : std::stoll(out);
  } catch (...) {
    return -1;
  }
}

TEST(FatLink, MapOwnersAgreeWithIfind) {
  std::string why, exwhy;
  const auto images = test::fatfixtures(why, &exwhy);
  if (images.empty() || !test::havetool("ifind")) GTEST_SKIP() << why;
  int checked = 0;
  for (const auto& img : images) {
    if (img.name != "fat16.img" && img.name != "fat32.img" && img.name != "exfat-4k.img") continue;
    SCOPED_TRACE(img.name);
    LinkHost host;
    test::DevicePtr dev = test::imagedevice(img.path, img.sector);
    ASSERT_TRUE(dev);
    const auto boot = test::readat(img.path, 0, img.sector);
    const fat_initparams p = test::handparams(boot);
    drvdata dd;
    tfatpnlvolumemanager m(_tfat_volume::Open(dev.get(), p), &dd);
    m.InsRoots(false);
    ASSERT_TRUE(m.LinkVolume(nullptr, 0));
    ASSERT_TRUE(m.volumelinked());
    _tfat_volume& v = *m.vol();
    std::mt19937_64 rnd(76);
    std::map<int64_t, std::pair<int64_t, int64_t>> runs;  // run start -> (cluster, entry position)
    for (int i = 0; i < 400; i++) {
      const int64_t c = 2 + int64_t(rnd() % uint64_t(v.clustercount));
      int32_t pos = -1;
      int64_t s = -1, l = 0, next = 0;
      FId id;
      if (!m.ClusterToFId(pos, s, c, l, next, id) || runs.count(s)) continue;
      fat_fileobj o;
      if (!m._f_GetRecParams_ex(nullptr, id, false, o, nullptr, 0, 0)) continue;
      if ((o.itemflags & (kItemRemoved | kItemInRemoved)) || o.parentcluster < 0 || o.entryindex < 0)
        continue;
      ::vorn::runs pr{};
      const int64_t first = o.parentcluster == 0 && !v.fixedroot() ? v.rootcluster : o.parentcluster;
      ASSERT_TRUE(v.fat_process_runsEx(first, false, 0, 0, pr, true, 0));
      const int64_t at = v.fat_run_disk_position(pr, int64_t(o.entryindex) * 32);
      runs_clear(pr);
      runs[s] = {c, at};
    }
    EXPECT_GE(runs.size(), 2u);
    // ifind -d may name a deleted entry whose chain TSK guesses over the cluster (the fixtures
    // put a fragmented file into the gaps of deleted ones): then istat of the entry the map
    // names must list the cluster's sector.
    const int64_t firstsector =
        p.fattype == kExFat ? p.firstdatasector : int64_t(p.reserved) + int64_t(p.nfats) * p.spf;
    for (const auto& [start, what] : runs) {
      const auto& [c, at] = what;
      const int64_t sector = (v.datastart + int64_t(c - 2) * v.clustersize) / v.bps;
      const int64_t inode = ifindowner(img.path, sector);
      ASSERT_GE(inode, 3) << "cluster " << c;
      if (test::entryposition(p, uint64_t(inode)) != at) {
        const int64_t ours = (at - p.volstart - firstsector * p.bps) / 32 + 3;
        const auto sectors = test::istatsectors(img.path, uint64_t(ours));
        EXPECT_NE(std::find(sectors.begin(), sectors.end(), sector), sectors.end())
            << "cluster " << c << ": ifind names " << inode << ", the map " << ours;
      }
      checked++;
    }
    _clear_drive_object(dd);
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace vorn
