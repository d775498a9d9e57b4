// The NTFS write engine's test fixture: a copy of a fixture image opened for writing, the
// journal applied to it, and the checks every written volume must pass (ntfsfix, ntfsresize and
// fls find nothing wrong, nor does our own check of ntfscheck.h).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/devapply.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfscheck.h"
#include "ntfsvol_support.h"

namespace vorn::test {

class NtfsWriteImage : public ::testing::Test {
 protected:
  // A copy of the fixture image, opened for writing.
  void load(const std::string& name) {
    std::string why;
    const std::string images = ntfsimages(why);
    if (images.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"ntfsfix", "ntfsresize", "icat", "fls"})
      if (!havetool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string t = ::testing::TempDir() + "/ntfswrite_XXXXXX";
    ASSERT_TRUE(::mkdtemp(t.data()));
    folder = t;
    image = folder + "/copy.img";
    std::filesystem::copy_file(images + "/" + name, image);
    bps = name == "ntfs-4kn.img" ? 4096 : 0;
    open();
  }
  void TearDown() override {
    vol.reset();
    dev.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  void open() {
    vol.reset();
    dev = opendevice(image, bps);
    ASSERT_TRUE(dev);
    vol = openvolume(dev.get());
    ASSERT_TRUE(vol && vol->sys);
    vol->writeowner = dev_newmodowner(dev.get());
    ASSERT_TRUE(ntfs_volume_writeprepare(*vol));
  }
  // Applies the journal to the copy and opens it again.
  void apply() {
    bool notfinished = false;
    ASSERT_TRUE(dev_applymodified(dev.get(), nullptr, false, notfinished));
    ASSERT_FALSE(notfinished);
    open();
  }
  // The tools that check a volume find nothing to mend.
  void expectclean() {
    int st = -1;
    const std::string fix = capture("ntfsfix -n " + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << fix;
    const std::string resize =
        capture("ntfsresize --check --no-action -f " + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << resize;
    const std::string fls = capture("fls -r " + image + " 2>&1", &st);
    EXPECT_EQ(st, 0) << fls;
    EXPECT_EQ(check::volume(*vol), "");
  }
  ntfile openfile(uint32_t mft) {
    ntfile f;
    logerror err;
    EXPECT_TRUE(_ntfs_init_file(f, *vol, mft, 0, err, 0));
    return f;
  }
  int64_t freeclusters() {
    int64_t longest;
    return ntfs_get_free_cluster_count(*vol->sysfile(kSysBitmap), longest);
  }
  std::string folder, image;
  uint32_t bps = 0;
  NtfsDevice dev;
  std::unique_ptr<tntfs_volume> vol;
};

// The names of a directory's index in the order its tree gives them; damaged: nodes the walk
// could not read.
inline std::vector<std::u16string> listdir(ntfile& dir, int& damaged) {
  return check::dirnames(dir, damaged);
}

// Our own check of one of a written volume's directories.
inline void expectconsistent(tntfs_volume& vol, uint32_t dirmft) {
  EXPECT_EQ(check::directory(vol, dirmft), "");
}

// Runs shell commands with the image mounted by ntfs-3g at $M (options: "ro", or empty for
// read-write); the image is complete when this returns. Exit status 77: it cannot be mounted.
inline std::string withmount(const std::string& image, const std::string& options,
                             const std::string& commands, int* status = nullptr) {
  const std::string file = image + ".mount.sh";
  {
    std::ofstream out(file);
    out << "M=$(mktemp -d)\n"
        << "ntfs-3g -o no_detach" << (options.empty() ? "" : "," + options) << " \"$1\" \"$M\" "
        << ">/dev/null 2>&1 &\nP=$!\n"
        << "for i in $(seq 100); do mountpoint -q \"$M\" && break; sleep 0.05; done\n"
        << "mountpoint -q \"$M\" || { wait $P; rmdir \"$M\"; exit 77; }\n"
        << "(" << commands << ")\nR=$?\numount \"$M\"\nwait $P\nrmdir \"$M\"\nexit $R\n";
  }
  std::string r = capture("bash " + file + " " + image + " 2>&1", status);
  std::filesystem::remove(file);
  return r;
}

}  // namespace vorn::test
