// The cluster map over an NTFS volume's own tree, against The Sleuth Kit on a fixture image:
// 1,000 sampled clusters name the owner istat gives them (the files' unnamed data), free
// clusters have none, and allocated clusters without an owner belong to what the map does not
// link (indexes, named streams) as ifind -d says; the cluster list report's runs of each owner
// are its istat clusters.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ntfs/tntvolman.h"
#include "ntfsfls_support.h"
#include "ntfsvol_support.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

using test::istatclusters;

class ReportHost : public volhost {
 public:
  ReportHost() { previous = volhost_install(this); }
  ~ReportHost() override { volhost_install(previous); }
  bool cmapreportdlg(TWindow*, tvollinkmanager&, cmapreportdlgrec& rec) override {
    std::u16string w(path.begin(), path.end());
    cstrW(rec.path, w.c_str(), 255);
    rec.filesonly = rec.paths = 1;
    return true;
  }
  std::string path;
  volhost* previous = nullptr;
};

TEST(NtfsClusterMap, AgreesWithTheSleuthKit) {
  if (!test::havetool("istat") || !test::havetool("ifind"))
    GTEST_SKIP() << "istat and ifind (sleuthkit) are not installed";
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string image = dir + "/ntfs-512.img";
  test::NtfsDevice dev = test::opendevice(image);
  drvdata dd;
  auto m = std::make_unique<tntvolumemanager>(test::openvolume(dev.get()), &dd);
  ASSERT_TRUE(m->vol());
  m->InsRoots(false);
  ASSERT_TRUE(m->LinkVolumeDefault());
  const int64_t clusters = m->vol()->clustercount;
  const std::vector<uint8_t> bitmap = test::icat(image, "6");
  ASSERT_GE(int64_t(bitmap.size()) * 8, clusters);
  auto allocated = [&](int64_t c) { return (bitmap[size_t(c / 8)] >> (c % 8)) & 1; };

  // The owner's MFT number (-1: none) of each sampled cluster.
  std::mt19937_64 rnd(45);
  std::map<int32_t, std::vector<int64_t>> byowner;
  std::vector<int64_t> unowned;
  for (int i = 0; i < 1000; i++) {
    const int64_t c = int64_t(rnd() % uint64_t(clusters));
    int32_t pos = -1;
    int64_t start, length, next;
    FId id;
    if (!m->ClusterToFId(pos, start, c, length, next, id) || id == kNoOwnerFId) {
      unowned.push_back(c);
      continue;
    }
    EXPECT_TRUE(allocated(c)) << "cluster " << c << " is free";
    ntfs_finddata fd;
    ASSERT_TRUE(m->_frec2SysFindData_ex(id, nullptr, nullptr, 0x60000, 0, fd, nullptr));
    byowner[fd.mftno].push_back(c);
  }
  ASSERT_GE(byowner.size(), 5u);
  std::map<int32_t, std::set<int64_t>> tsk;
  for (auto& [mft, list] : byowner) {
    tsk[mft] = istatclusters(image, mft);
    for (int64_t c : list) EXPECT_TRUE(tsk[mft].count(c)) << "cluster " << c << " of " << mft;
  }
  // Free clusters have no owner; allocated ones without an owner are not a file's unnamed data.
  int asked = 0;
  for (int64_t c : unowned) {
    if (!allocated(c) || asked >= 8) continue;
    asked++;
    const std::string owner = test::capture("ifind -d " + std::to_string(c) + " " + image);
    const size_t dash = owner.find('-');
    ASSERT_NE(dash, std::string::npos) << "cluster " << c << ": " << owner;
    const int32_t mft = std::stoi(owner.substr(0, dash));
    EXPECT_FALSE(istatclusters(image, mft).count(c)) << "cluster " << c << ": " << owner;
  }
  for (int64_t c : unowned)
    for (auto& [mft, set] : tsk) EXPECT_FALSE(set.count(c)) << "cluster " << c << " of " << mft;

  // The report, files only, with paths: the owners' sectors (one sector a cluster here).
  ReportHost host;
  host.path = "/tmp/vorn-ntfs-cluslist-" + std::to_string(getpid()) + ".txt";
  m->CMapReport(nullptr);
  std::ifstream report(host.path);
  std::map<std::string, std::set<int64_t>> reported;
  for (std::string runline, pathline;
       std::getline(report, runline) && std::getline(report, pathline);) {
    std::istringstream in(runline);
    int64_t start, count;
    ASSERT_TRUE(in >> start >> count) << runline;
    ASSERT_EQ(pathline[0], ';');
    for (int64_t s = start; s < start + count; s++) reported[pathline.substr(1)].insert(s);
  }
  std::remove(host.path.c_str());
  ASSERT_FALSE(reported.empty());
  constexpr size_t kAllocationSlack = 128;  // 64 KiB of 512-byte clusters
  std::map<int64_t, std::string> sectorowner;
  for (auto& [path, set] : reported)
    for (int64_t s : set) sectorowner[s] = path;
  for (auto& [mft, set] : tsk) {
    ASSERT_FALSE(set.empty());
    const std::string path = sectorowner[*set.begin()];
    // The map owns an attribute's allocated clusters; istat lists those up to its data size.
    const std::set<int64_t>& got = reported[path];
    EXPECT_TRUE(std::includes(got.begin(), got.end(), set.begin(), set.end()))
        << "MFT " << mft << " reported as " << path;
    EXPECT_LE(got.size(), set.size() + kAllocationSlack) << "MFT " << mft;
  }
  m.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
