// A whole recovery of an NTFS fixture image through its volume manager: every allocated file
// that tsk_recover -a writes is written with the same bytes at the same relative path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "ntfs/tntvolman.h"
#include "ntfsvol_support.h"
#include "volumes/recoctx.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Regular files below a folder by relative path, with their bytes.
std::map<std::string, std::string> files(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().string().substr(root.size())] =
        std::string(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

// The NTFS manager with the find API reaching into its own directories: the file system's
// overrides of the find slots belong to its panel level, which is not built yet; these two do
// what the recovery level does for the reserved folders.
class RecoverableNtfs : public tntvolumemanager {
 public:
  using tntvolumemanager::tntvolumemanager;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override {
    if (!h || !h->active) return false;
    id = h->current;
    return !dd || FileFId2Object(id, nullptr, h->params, dd, selector, nullptr);
  }
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override {
    if (!h || !h->active || !h->current.isdir() || IsSysSpecialDir(h->current.dir))
      return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
    id = h->current;
    return FindFirstFileEx(id.dir, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
  }
};

std::string tempdir(const char* name) {
  std::string t = ::testing::TempDir() + name + "_XXXXXX";
  return mkdtemp(t.data()) ? t + "/" : std::string();
}

TEST(NtfsRecover, WholeVolumeWritesWhatTskRecoverWrites) {
  if (!test::havetool("tsk_recover")) GTEST_SKIP() << "tsk_recover (sleuthkit) is not installed";
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string image = dir + "/ntfs-4k.img";

  test::NtfsDevice dev = test::opendevice(image);
  ASSERT_TRUE(dev);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol);
  drvdata dd;
  auto m = std::make_unique<RecoverableNtfs>(std::move(vol), &dd);
  m->InsRoots(false);

  rcvparams p;
  p.manager = m.get();
  p.rmask = kRmNormal;  // allocated files, no further streams
  p.alldirs = p.withsubdirs = 1;
  p.source = kSrcOverall;
  p.startfid = FId{kDirFsRoot, kFIdDir};
  p.startrec.attributes = kAttrDirectory;
  p.startready = 1;
  p.skipdestcheck = 1;

  const std::string ours = tempdir("ntfsrecover_vorn"), theirs = tempdir("ntfsrecover_tsk");
  ASSERT_FALSE(ours.empty() || theirs.empty());
  auto ctx = std::make_unique<recoctx>();
  ctx->params = &p;
  ctx->manager = m.get();
  ctx->findfirst = _FindFileFindFirstFile;
  ctx->dirroutine = SysRecoverDir;
  ctx->sectorsize = 512;
  SetRecoveryErrHandlers(*ctx);
  recoctx_resetpaths(*ctx);
  const std::u16string dest(ours.begin(), ours.end());
  ASSERT_TRUE(setdestpath(nullptr, *ctx, dest.c_str(), nullptr, true));
  SetRecoveryParams(*ctx, dev.get());
  ASSERT_TRUE(m->OnProcessingTree(true));
  RecoverData_ThreadFunc(reinterpret_cast<intptr_t>(ctx.get()));
  m->OnProcessingTree(false);
  _clear_drive_object(ctx->objdd);
  EXPECT_TRUE(ctx->completed);
  EXPECT_FALSE(ctx->aborted);
  EXPECT_EQ(ctx->counters.openfailed, 0);
  EXPECT_EQ(ctx->counters.skipped + ctx->counters.badskipped, 0);

  int status = 0;
  test::capture("tsk_recover -a " + image + " " + theirs + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::map<std::string, std::string> got = files(ours), want = files(theirs);
  ASSERT_FALSE(want.empty());
  int compared = 0;
  for (const auto& [path, bytes] : want) {
    // Names the destination writes differently (characters it replaces) and the file
    // system's own files, which the tree keeps apart, are left to the name tests.
    if (path.find_first_of(":\\*?\"<>|") != std::string::npos || path[0] == '$') continue;
    auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "not recovered: " << path;
      continue;
    }
    EXPECT_TRUE(it->second == bytes) << "bytes differ: " << path;
    compared++;
  }
  EXPECT_GT(compared, 10);
  EXPECT_GE(ctx->counters.outputs, compared);
  fs::remove_all(ours);
  fs::remove_all(theirs);
}

}  // namespace
}  // namespace vorn
