// The NTFS write engine's test fixture: a copy of a fixture image opened for writing, the
// journal applied to it, and the checks every written volume must pass (ntfsfix, ntfsresize and
// fls find nothing wrong; our own: directory names in $UpCase order, $MFT's bitmap equal to the
// records in use).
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
  std::vector<std::u16string> names;
  ntfs_indexcursor c;
  logerror err;
  damaged = 0;
  if (_ntfs_find_first_entry(c, dir, {}, 0, err, 0)) {
    do {
      if (!c.used) continue;
      std::span<const uint8_t> e = c.entry();
      const uint32_t len = bytes::le16(e, kEntryLength);
      const uint32_t key = bytes::le16(e, kEntryKeyLength);
      if (len < kEntryKey || e.size() < len) continue;
      names.emplace_back(ntfs_fnname(e.subspan(kEntryKey, std::min(key, len - kEntryKey))).view());
    } while (ntfs_next_entry(c, err));
  }
  damaged = c.damaged + (err ? 1 : 0);
  ntfs_complete_search_entry(c);
  return names;
}

// Our own checks of a written volume: the directory's names strictly ascending by $UpCase, and
// $MFT's bitmap naming exactly the records in use.
inline void expectconsistent(tntfs_volume& vol, uint32_t dirmft) {
  ntfile d;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(d, vol, dirmft, 0, err, 0));
  int damaged;
  const std::vector<std::u16string> names = listdir(d, damaged);
  EXPECT_EQ(damaged, 0);
  for (size_t i = 1; i < names.size(); i++)
    EXPECT_LT(ntfs_uni_strincmp(vol.upcase, names[i - 1], names[i]), 0) << i;
  std::vector<uint8_t> rec(vol.mftrecsize);
  int wrong = 0;
  ntfile& mft = *vol.sysfile(kSysMft);
  int32_t index;
  ntattr* bits = _ntfs_prepare_attr_uni(mft, kAttrBitmap, {}, 0, 0, index, err);
  ASSERT_TRUE(bits);
  for (uint32_t n = 0; n < vol.mftrecords; n++) {
    const bool bit = _ntfs_get_bit(mft, bits, 0, n, 0, err);
    const bool read = _ntfs_read_mft_record(vol, n, rec, 0, err, 0);
    const bool inuse = read && bytes::le32(rec, kFileMagic) == kNtfsMagicFILE &&
                       (bytes::le16(rec, kFileFlags) & kFileInUse);
    if (bit != inuse && wrong++ < 5) ADD_FAILURE() << "MFT record " << n << " bit " << bit;
  }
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
