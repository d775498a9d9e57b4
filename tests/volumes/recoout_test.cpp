// Recovered file output: the copy of an object to the destination through a fake object
// stream, splitting, names made unique and safe, the "NULL" destination, a disk-full short
// write, read errors, and the directories of the relative path.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "voltest_support.h"
#include "volumes/rcvnames.h"
#include "volumes/recoout.h"
#include "volumes/recoui.h"
#include "volumes/tvolume.h"
#include "volumes/tvoldrman.h"
#include "devices/devmount.h"
#include "foundation/srcstr.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// An object stream: the bytes of data; a read reaching errorat fails, and like every volume
// read it still fills the whole buffer (zeros from errorat on). Every read is counted.
class StreamVolume : public tvolume {
 public:
  explicit StreamVolume(device* dev) : tvolume(dev) {}
  logerror read_disk_data(objdata*, uint32_t count, int64_t position, void* buffer, uint32_t,
                          uint32_t& done, int32_t) override {
    reads++;
    done = 0;
    if (position < 0 || position >= int64_t(data.size())) return kLeNoData;
    int64_t n = std::min<int64_t>(count, int64_t(data.size()) - position);
    logerror err = kLeOk;
    std::copy_n(data.begin() + position, n, static_cast<uint8_t*>(buffer));
    if (errorat >= 0 && position + n > errorat) {
      const int64_t good = std::max<int64_t>(0, errorat - position);
      std::fill_n(static_cast<uint8_t*>(buffer) + good, n - good, 0);
      err = kLeReadError;
    }
    done = uint32_t(n);
    bytesread += n;
    return err;
  }
  std::vector<uint8_t> data;
  int64_t errorat = -1;
  int reads = 0;
  int64_t bytesread = 0;
};

// Questions answered by script; every option request is noted.
class ScriptedUi : public recoui {
 public:
  int32_t optionrequest(recooptionrec& rec) override {
    asked.push_back(rec.title);
    preselected.push_back(rec.preselected);
    if (answers.empty()) return rec.preselected;
    const int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  int32_t messagebox(TextArg, const FmtArgs*, uint32_t) override { return 6; }  // Yes
  bool folderrequest(const std::u16string&, const std::u16string&, char16_t* path,
                     int32_t max) override {
    if (folder.empty() || int32_t(folder.size()) > max) return false;
    std::copy(folder.begin(), folder.end(), path);
    path[folder.size()] = 0;
    return true;
  }
  std::u16string folder;
  std::vector<std::u16string> asked;
  std::vector<int32_t> preselected;
  std::vector<int32_t> answers;
};

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class RecoveryOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-recoout-XXXXXX";
    base = mkdtemp(tmpl);
    root = base + "/dest";
    dev = test::memdevice(std::vector<uint8_t>(4096));
    ASSERT_NE(dev, nullptr);
    volume = std::make_unique<StreamVolume>(dev.get());
    dd.dev = dev.get();
    dd.volume = volume.get();
    params.drivedata = &dd;
    params.skipdestcheck = 1;
    old = recoui_install(&ui);
    recoglobal().events = recoevents{};
    ctx = std::make_unique<recoctx>();
    ctx->params = &params;
    ctx->events = &recoglobal().events;
    ctx->copyblock = 4096;
    recoctx_resetpaths(*ctx);
    _ResetAutoRenameCounterForTest();
  }
  void TearDown() override {
    recoui_install(old);
    dd.volume = nullptr;
    fs::remove_all(base);
  }
  bool setdest(const std::string& path) {
    const std::u16string p(path.begin(), path.end());
    params.skipdestcheck = 1;
    return setdestpath(nullptr, *ctx, p.c_str(), nullptr, true);
  }
  // The current item: a file of the stream's size.
  void item(const std::u16string& name, std::vector<uint8_t> data) {
    volume->data = std::move(data);
    ctx->item = finddata{};
    std::copy(name.begin(), name.end(), ctx->item.name);
    ctx->item.namelen = int32_t(name.size());
    ctx->item.size = int64_t(volume->data.size());
    ctx->objsize = ctx->item.size;
    ctx->partnumber = 0;
    ctx->basenamelen = 0;
    ctx->haderrors = ctx->ignoreerrors = ctx->hide = 0;
  }
  std::vector<std::string> outputs(const std::string& dir = "") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root + dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string base, root;
  test::DevicePtr dev;
  std::unique_ptr<StreamVolume> volume;
  drvdata dd;
  rcvparams params;
  ScriptedUi ui;
  recoui* old = nullptr;
  std::unique_ptr<recoctx> ctx;
};

TEST_F(RecoveryOutput, CopiesTheObjectAndSplitsItIntoParts) {
  ASSERT_TRUE(setdest(root));  // no trailing '/': one is added
  EXPECT_EQ(ctx->destroot[ctx->destrootlen - 1], u'/');
  EXPECT_TRUE(fs::is_directory(root));
  const std::vector<uint8_t> data = test::randombytes(25000, 3);
  // A split size that is no multiple of the copy block: 2.5 parts.
  ctx->splitsize = 10000;
  item(u"big.bin", data);
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(outputs(), (std::vector<std::string>{"big.bin", "big.bin.001", "big.bin.002"}));
  std::vector<uint8_t> joined;
  for (const char* n : {"/big.bin", "/big.bin.001", "/big.bin.002"}) {
    const std::vector<uint8_t> part = slurp(root + n);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(fs::file_size(root + "/big.bin"), 10000u);
  EXPECT_EQ(fs::file_size(root + "/big.bin.001"), 10000u);
  EXPECT_EQ(fs::file_size(root + "/big.bin.002"), 5000u);
  EXPECT_EQ(joined, data);
  EXPECT_EQ(ctx->counters.volrecovered, 25000);
  EXPECT_TRUE(ui.asked.empty());  // split points ask nothing

  // Without splitting, an empty object still gives an (empty) output.
  ctx->splitsize = 0;
  item(u"empty", {});
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(fs::file_size(root + "/empty"), 0u);
}

TEST_F(RecoveryOutput, ExistingNamesGetCountersAndHostileNamesStayInside) {
  ASSERT_TRUE(setdest(root + "/"));
  recoglobal().events.writeactions[kEvFileExists - 1] = kWriteRename;
  const std::vector<uint8_t> one = test::randombytes(100, 1), two = test::randombytes(200, 2);
  item(u"a.txt", one);
  ASSERT_TRUE(_RecoverFileData(*ctx));
  item(u"a.txt", two);
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(slurp(root + "/a.txt"), one);
  EXPECT_EQ(slurp(root + "/a(1).txt"), two);
  // A link planted under the next name is neither followed nor replaced.
  fs::create_symlink(base + "/victim", root + "/b.txt");
  item(u"b.txt", one);
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_FALSE(fs::exists(base + "/victim"));
  EXPECT_TRUE(fs::is_symlink(root + "/b.txt"));
  EXPECT_EQ(slurp(root + "/b(1).txt"), one);
  // Names from the disk that would leave the destination or hold control characters.
  for (const char16_t* hostile : {u"../x", u"..", u"a/b", u"c\x01\x1f.txt"}) {
    item(hostile, one);
    ASSERT_TRUE(_RecoverFileData(*ctx));
  }
  EXPECT_FALSE(fs::exists(base + "/x"));
  EXPECT_EQ(outputs(), (std::vector<std::string>{".._x", "_.", "a(1).txt", "a.txt", "a_b",
                                                 "b(1).txt", "b.txt", "c__.txt"}));
  // A further stream named "../s" of a.txt stays beside it.
  item(u"a.txt:../s", two);
  ctx->item.namelen = 5;
  ctx->furtherstream = 1;
  std::copy_n(u"a.txt", 6, ctx->basename);
  ctx->basenamelen = 5;
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(slurp(root + "/a.txt:.._s"), two);
}

TEST_F(RecoveryOutput, NullDestinationReadsEverythingAndWritesNothing) {
  ASSERT_TRUE(setdest("NULL"));
  EXPECT_EQ(ctx->destrootlen, 0);
  item(u"f.bin", test::randombytes(50000, 5));
  EXPECT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(volume->bytesread, 50000);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(base + "/NULL"));
}

TEST_F(RecoveryOutput, DiskFullAsksWithSplitPreselectedAndContinuesInTheNextPart) {
  ASSERT_TRUE(setdest(root));
  const std::vector<uint8_t> data = test::randombytes(10000, 7);
  item(u"full.bin", data);
  // Every file may hold 6000 bytes: the second block's write stops short, as on a full disk.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldsig = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 6000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = _RecoverFileData(*ctx);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldsig);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ui.asked.size(), 1u);  // event 10, answered with its preselection
  EXPECT_EQ(ui.asked[0], loadstrW(1757));
  EXPECT_EQ(ui.preselected[0], 2);  // "Split the file"
  EXPECT_EQ(outputs(), (std::vector<std::string>{"full.bin", "full.bin.001"}));
  std::vector<uint8_t> joined = slurp(root + "/full.bin");
  EXPECT_EQ(joined.size(), 6000u);
  const std::vector<uint8_t> rest = slurp(root + "/full.bin.001");
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(joined, data);
}

TEST_F(RecoveryOutput, ReadErrors) {
  ASSERT_TRUE(setdest(root));
  const std::vector<uint8_t> data = test::randombytes(12000, 9);
  // Skipped: the partial output is removed.
  recoglobal().events.readaction = kReadSkip;
  item(u"skip.bin", data);
  volume->errorat = 9000;
  EXPECT_FALSE(_RecoverFileData(*ctx));
  EXPECT_FALSE(fs::exists(root + "/skip.bin"));
  EXPECT_EQ(ctx->counters.badskipdecisions, 1);
  // Ignored: the file is read to its end without a further question; what the device could
  // not deliver is written as it came.
  recoglobal().events.readaction = kActAsk;
  ui.answers = {1};  // "Ignore the file errors"
  item(u"bad.bin", data);
  volume->errorat = 5000;
  EXPECT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(ui.asked.size(), 1u);
  EXPECT_TRUE(ctx->haderrors);
  EXPECT_EQ(fs::file_size(root + "/bad.bin"), 12000u);
  const std::vector<uint8_t> got = slurp(root + "/bad.bin");
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5000, got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 5000, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(RecoveryOutput, DirectoriesOfTheRelativePath) {
  ASSERT_TRUE(setdest(root));
  // "..", '/' and control characters in directory names are made safe.
  for (const char16_t* d : {u"..", u"a/b", u"c\n"}) {
    addsubname(*ctx, d, true);
    ASSERT_TRUE(ctx->namefits);
    addslash(*ctx);
  }
  EXPECT_EQ(std::u16string(ctx->relpath, size_t(ctx->relpathlen)), u"_./a_b/c_/");
  bool made = false;
  ASSERT_TRUE(_RecoveryCreateRelPathEx(*ctx, made));
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(root + "/_./a_b/c_"));
  EXPECT_EQ(ctx->createdmark, ctx->relpathlen);
  item(u"f", {1, 2, 3});
  ASSERT_TRUE(_RecoverFileData(*ctx));
  EXPECT_EQ(fs::file_size(root + "/_./a_b/c_/f"), 3u);
  delslash(*ctx);
  delsubname(*ctx);
  EXPECT_EQ(std::u16string(ctx->relpath, size_t(ctx->relpathlen)), u"_./a_b/");

  // A directory of this recovery's new path exists already: renamed automatically.
  recoglobal().events.writeactions[kEvDirExists - 1] = kWriteRename;
  ctx->createdmark = 0;
  ASSERT_TRUE(_RecoveryCreateRelPathEx(*ctx, made));
  EXPECT_EQ(std::u16string(ctx->relpath, size_t(ctx->relpathlen)), u"_(1)./a_b/");
  EXPECT_TRUE(fs::is_directory(root + "/_(1)./a_b"));
  // Merged instead: the existing directory is used.
  recoglobal().events.writeactions[kEvDirExists - 1] = kWriteMerge;
  delslash(*ctx);
  delsubname(*ctx);
  delslash(*ctx);
  delsubname(*ctx);
  addsubname(*ctx, u"_.", true);
  addslash(*ctx);
  ctx->createdmark = 0;
  ASSERT_TRUE(_RecoveryCreateRelPathEx(*ctx, made));
  EXPECT_EQ(std::u16string(ctx->relpath, size_t(ctx->relpathlen)), u"_./");
  // A link where a directory is to be made: a failure, the link is not entered.
  fs::create_directory_symlink(base, root + "/lnk");
  recoglobal().events.writeactions[kEvDirCreate - 1] = kWriteSkip;
  delslash(*ctx);
  delsubname(*ctx);
  addsubname(*ctx, u"lnk", true);
  addslash(*ctx);
  addsubname(*ctx, u"in", true);
  addslash(*ctx);
  ctx->createdmark = 0;
  EXPECT_FALSE(_RecoveryCreateRelPathEx(*ctx, made));
  EXPECT_FALSE(fs::exists(base + "/in"));
  EXPECT_EQ(ctx->dirbreak, 3);
}

TEST_F(RecoveryOutput, ChangingTheDestinationDuringARun) {
  ASSERT_TRUE(setdest(root + "/a"));
  addsubname(*ctx, u"d", true);
  addslash(*ctx);
  bool made = false;
  ASSERT_TRUE(_RecoveryCreateRelPathEx(*ctx, made));
  recooutput out;
  std::copy_n(u"partial", 8, ctx->destname);
  ASSERT_EQ(_CreateFilePathEx(*ctx, ctx->destname, out), 0);
  ASSERT_TRUE(fs::exists(root + "/a/d/partial"));
  // The new place gets the existing part of the relative path; the open output at the old
  // place is removed; the process keeps the new destination.
  const std::string b = root + "/b";
  ui.folder.assign(b.begin(), b.end());
  bool changed = false;
  ASSERT_TRUE(_changedestpath(*ctx, changed, &out));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(out.open);
  EXPECT_FALSE(fs::exists(root + "/a/d/partial"));
  EXPECT_TRUE(fs::is_directory(b + "/d"));
  EXPECT_EQ(std::u16string(ctx->destroot, size_t(ctx->destrootlen)), ui.folder + u"/");
  EXPECT_EQ(std::u16string(ctx->relpath, size_t(ctx->relpathlen)), u"d/");
  EXPECT_EQ(std::u16string(recoglobal().destdir), ui.folder + u"/");
  // Cancelled: nothing changes.
  ui.folder.clear();
  EXPECT_FALSE(_changedestpath(*ctx, changed, nullptr));
  EXPECT_EQ(std::u16string(ctx->destroot, size_t(ctx->destrootlen)), std::u16string(b.begin(), b.end()) + u"/");
}

TEST_F(RecoveryOutput, DestinationOnTheSourceImageIsRefused) {
  // The source is an image file; a destination whose file system is mounted from that image
  // (as a FUSE mount of it would be) lies on the source.
  const std::string image = base + "/disk.img";
  std::ofstream(image) << std::string(4096, '\0');
  fs::create_directories(root);
  struct stat st;
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  devmount_roots roots;
  roots.sysdevblock = base + "/sys/dev/block";
  roots.sysblock = base + "/sys/block";
  roots.mountinfo = base + "/mountinfo";
  std::ofstream(roots.mountinfo) << "31 20 " << major(st.st_dev) << ":" << minor(st.st_dev)
                                 << " / /mnt rw - fuseblk " << image << " rw\n";
  devmount_setroots(roots);
  test::DevicePtr src = test::memdevice(std::vector<uint8_t>(4096));
  // The manager's device stands for one read from the image file.
  devinitparams& init = src->params.init;
  std::snprintf(init.path8, sizeof init.path8, "%s", image.c_str());
  TVolDRManager manager(src.get());
  ctx->manager = &manager;
  EXPECT_FALSE(setdest(root + "/out"));
  EXPECT_FALSE(fs::exists(root + "/out"));
  std::ofstream(roots.mountinfo) << "";
  EXPECT_TRUE(setdest(root + "/out"));
  devmount_resetroots();
  ctx->manager = nullptr;
}

}  // namespace
}  // namespace vorn
