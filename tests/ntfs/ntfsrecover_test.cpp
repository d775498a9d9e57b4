// Whole recoveries of the NTFS fixture images through their volume manager, checked against
// The Sleuth Kit on the same image: tsk_recover -a (allocated files), tsk_recover -e (also the
// deleted files whose records survive) and icat for every alternate data stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ntfsrecover_support.h"
#include "ntfsvol_support.h"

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

// A folder below the test's temporary folder, removed with everything in it at the end.
class tempfolder {
 public:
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

// Recovers the whole volume of `image` (every item of the classes in `rmask`) into `dest`.
test::recovered recoverall(const std::string& image, uint32_t rmask, const std::string& dest,
                           bool rebuild) {
  test::NtfsDevice dev = test::opendevice(image);
  if (!dev) return {};
  return test::recovervolume(dev.get(), test::openvolume(dev.get()), rmask, dest, rebuild);
}

// The attribute id of the named $DATA stream of record `mft`, from istat's attribute list
// ("Type: $DATA (128-5)   Name: secret ..."), or -1.
int streamid(const std::string& image, uint32_t mft, const std::string& stream) {
  std::istringstream in(test::capture("istat " + image + " " + std::to_string(mft) + " 2>&1"));
  static const std::regex line(R"(Type: \$DATA \(128-(\d+)\)\s+Name: (.*?)\s+(Non-)?Resident)");
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, line) && m[2] == stream) return std::stoi(m[1]);
  return -1;
}

class NtfsRecover : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!test::havetool("tsk_recover") || !test::havetool("icat") || !test::havetool("istat"))
      GTEST_SKIP() << "tsk_recover, istat or icat (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    image = dir + "/" + GetParam();
  }

  // Recovers with `rmask` (from the rebuilt tree with rebuild) and with tsk_recover `tskmode`,
  // and compares the two trees: every file tsk writes is written by vorn with the same bytes at
  // the same path. Answers vorn's files.
  std::map<std::string, std::string> compare(uint32_t rmask, const char* tskmode,
                                             bool rebuild = false) {
    tempfolder ours("ntfsrecover_vorn"), theirs("ntfsrecover_tsk");
    EXPECT_FALSE(ours.path.empty() || theirs.path.empty());
    const test::recovered r = recoverall(image, rmask, ours.path, rebuild);
    EXPECT_TRUE(r.ran);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.counters.openfailed, 0);
    EXPECT_EQ(r.counters.skipped + r.counters.badskipped, 0);

    int status = 0;
    test::capture(std::string("tsk_recover ") + tskmode + " " + image + " " + theirs.path +
                      " 2>&1",
                  &status);
    EXPECT_EQ(status, 0);
    std::map<std::string, std::string> got = files(ours.path);
    const std::map<std::string, std::string> want = files(theirs.path);
    EXPECT_FALSE(want.empty());
    int compared = 0;
    for (const auto& [path, bytes] : want) {
      auto it = got.find(path);
      if (it == got.end()) {
        ADD_FAILURE() << "not recovered: " << path;
        continue;
      }
      EXPECT_TRUE(it->second == bytes) << "bytes differ: " << path;
      compared++;
    }
    // What vorn writes beyond tsk, each for a known reason and each checked:
    // - the file system's own files ("$MFT", "$Extend/$Quota", ...), which tsk_recover leaves
    //   out: their unnamed data as icat reads it, empty when they have none;
    // - empty files, which tsk_recover does not create;
    // - files tsk_recover's directory walk gives up on (the 300-level "deep" chain): the bytes
    //   ntfs-3g wrote, from the fixture's manifest;
    // - alternate data streams ("file:stream") when they are asked for (checked by the caller).
    // Allocated files as fls lists them: path -> unnamed $DATA address and size.
    std::map<std::string, std::pair<std::string, uint64_t>> listed;
    {
      std::istringstream in(test::capture("fls -r -p -l " + image + " 2>/dev/null"));
      static const std::regex line(R"(^r/r (\d+-128-\d+):\t([^\t]*)\t(?:[^\t]*\t){4}(\d+)\t.*$)");
      std::smatch m;
      for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, m, line)) listed[m[2]] = {m[1], std::stoull(m[3])};
    }
    std::map<std::string, const test::manifestline*> written;
    const std::vector<test::manifestline> manifest = test::ntfsmanifest(dir);
    for (const test::manifestline& l : manifest)
      if (l.image == GetParam()) written[l.path] = &l;
    for (const auto& [path, bytes] : got) {
      if (want.count(path)) continue;
      if (path[0] == '$') {
        auto sys = listed.find(path);
        const std::string expect =
            sys == listed.end() ? std::string() : test::capture("icat " + image + " " + sys->second.first);
        EXPECT_TRUE(bytes == expect) << "system file differs from icat: " << path;
      } else if (bytes.empty()) {
        auto l = listed.find(path);
        EXPECT_TRUE(l != listed.end() && l->second.second == 0) << "not an empty file: " << path;
      } else if (auto w = written.find(path); w != written.end()) {
        EXPECT_EQ(test::sha256(std::vector<uint8_t>(bytes.begin(), bytes.end())), w->second->sha256)
            << path;
      } else {
        EXPECT_TRUE((rmask & kRmStreams) && path.find(':') != std::string::npos)
            << "recovered, but not by tsk_recover " << tskmode << ": " << path;
      }
    }
    EXPECT_GT(compared, 10);
    EXPECT_GE(r.counters.outputs, compared);
    return got;
  }

  std::string dir, image;
};

TEST_P(NtfsRecover, AllocatedFilesAsTskRecoverA) {
  compare(kRmNormal, "-a");
}

// Deleted files whose records survive: tsk_recover -e finds them by their records' parent
// references. vorn lists removed items in the tree rebuilt from the MFT records (the volume's
// own indexes no longer hold the deleted names), so the whole comparison runs on that tree.
TEST_P(NtfsRecover, DeletedFilesWithSurvivingRecordsAsTskRecoverE) {
  const std::map<std::string, std::string> got = compare(kRmNormal | kRmRemoved, "-e", true);
  int deleted = 0;
  for (const test::manifestline& l : test::ntfsmanifest(dir)) {
    if (l.image != GetParam() || !l.has("deleted")) continue;
    auto it = got.find(l.path);
    ASSERT_TRUE(it != got.end()) << "deleted file not recovered: " << l.path;
    EXPECT_EQ(test::sha256(std::vector<uint8_t>(it->second.begin(), it->second.end())), l.sha256)
        << l.path;
    deleted++;
  }
  EXPECT_GT(deleted, 0);
}

// Alternate data streams, written as "file:stream" (a folder's as "folder:stream", beside the
// folder), equal icat of the stream's attribute; from the volume's own tree, and on the image
// with a folder's stream also from the tree rebuilt from its records.
TEST_P(NtfsRecover, AlternateStreamsAsIcat) {
  for (bool rebuild : {false, true}) {
    if (rebuild && std::string(GetParam()) != "ntfs-tree.img") break;
    SCOPED_TRACE(rebuild ? "rebuilt tree" : "own tree");
    const std::map<std::string, std::string> got = compare(
        kRmNormal | kRmStreams | (rebuild ? kRmRemoved : 0), rebuild ? "-e" : "-a", rebuild);
    int streams = 0;
    for (const test::manifestline& l : test::ntfsmanifest(dir)) {
      if (l.image != GetParam() || !l.has("stream") || l.has("deleted")) continue;
      const size_t colon = l.path.rfind(':');
      ASSERT_NE(colon, std::string::npos) << l.path;
      const int id = streamid(image, l.mft, l.path.substr(colon + 1));
      ASSERT_GE(id, 0) << "istat lists no stream " << l.path;
      int status = 0;
      const std::string icat = test::capture(
          "icat " + image + " " + std::to_string(l.mft) + "-128-" + std::to_string(id), &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(icat.size(), l.size) << l.path;
      auto it = got.find(l.path);
      if (it == got.end()) {
        ADD_FAILURE() << "stream not recovered: " << l.path;
        continue;
      }
      EXPECT_TRUE(it->second == icat) << "stream differs from icat: " << l.path;
      streams++;
    }
    EXPECT_GT(streams, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsRecover,
                         ::testing::Values("ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img",
                                           "ntfs-4kn.img", "ntfs-tree.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace vorn
