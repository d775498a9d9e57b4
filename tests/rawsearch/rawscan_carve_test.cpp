// The raw search on a carving image (tests/fixtures/carve.sh: random bytes holding real files of
// many formats in the cases that trouble carvers) against two independent carvers, photorec and
// foremost, run on the same image. Per format: recall (manifest starts found) and the exact-size
// rate (the recovered bytes' SHA-256 equals the manifest's). The raw search must find every start
// photorec finds, size exactly what photorec sizes exactly where its size rules know the end, and
// elsewhere give back each file whole at its start.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "carve_support.h"
#include "scan/devscan_log.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::carved;
using test::other;
using test::filesha;
using test::runphotorec;

// foremost, every format: audit.txt lists each file's name, size and offset.
bool runforemost(const std::string& image, const std::string& out, std::vector<other>& files) {
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string cmd =
      "foremost -q -t all -T -i '" + image + "' -o '" + out + "/fm' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  fs::path dir;
  for (const auto& e : fs::directory_iterator(out))
    if (e.is_directory() && e.path().filename().string().rfind("fm", 0) == 0) dir = e.path();
  if (dir.empty()) return false;
  std::ifstream audit(dir / "audit.txt");
  std::string line;
  while (std::getline(audit, line)) {
    std::istringstream f(line);
    std::string num, name, size, unit;
    int64_t offset = -1;
    if (!(f >> num >> name >> size >> unit >> offset) || num.back() != ':' || unit != "B")
      continue;
    const std::string ext = fs::path(name).extension().string().substr(1);
    files.push_back({offset, filesha((dir / ext / name).string())});
  }
  return true;
}

struct tally {
  int files = 0, found = 0, exact = 0;
};

TEST(RawCarve, RecallAndExactSizesAgainstPhotorecAndForemost) {
  const char* env = std::getenv("VORN_CARVE_MIB");
  const int mib = env ? std::max(16, std::atoi(env)) : 256;
  const std::string out = std::string(VORN_TEST_BIN) + "/carve";
  std::vector<carved> manifest;
  std::string why;
  const std::string image = test::carveimage(VORN_TEST_BIN, mib, manifest, why);
  if (image.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(manifest.empty());

  std::vector<test::rawfound> found;
  std::string title[kRawTypeEnd];
  {
    test::rawscanrun scan(image);
    ASSERT_TRUE(scan.ok);
    found = scan.files();
        const rawinfo* ri = devscan_raw(scan.drv.ctx());
    for (int32_t t = kRawTypeFirst; t < ri->typesnum && t < kRawTypeEnd; t++) {
      const std::u16string& w = ri->rec(t).title;
      title[t].assign(w.begin(), w.end());
    }
  }
  std::vector<other> photorec, foremost;
  const bool havephotorec = runphotorec(image, out + "/photorec", photorec);
  const bool haveforemost = runforemost(image, out + "/foremost", foremost);

  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Per format (the manifest's type): vorn, photorec, foremost.
  std::map<std::string, std::array<tally, 3>> table;
  std::vector<std::string> notwhole;
  std::set<int64_t> exactat;
  for (const carved& c : manifest) {
    if (c.kind == "userdb") continue;  // for a user-defined type: no built-in type searches it
    const std::string fmt = title[c.type].empty() ? std::to_string(c.type) : title[c.type];
    auto& row = table[fmt];
    for (tally& t : row) t.files++;
    bool hit = false, exact = false, whole = false;
    for (const test::rawfound& f : found) {
      if (f.start != c.offset) continue;
      hit = true;
      const std::vector<uint8_t> b = test::readat(fd, f.start, std::max(f.size, c.length));
      if (f.size == c.length && test::sha256of(b, size_t(c.length)) == c.sha) exact = true;
      // Whole: the recovered bytes begin with the original (the fragmented file's first piece),
      // and what of the original lies past a shorter size is zero padding (a tar's blocking).
      const int64_t need = c.cut > 0 ? c.cut : c.length;
      const std::vector<uint8_t> orig = test::readat(fd, c.offset, need);
      const size_t have = size_t(std::min<int64_t>(f.size, need));
      if (f.size > 0 && std::equal(orig.begin(), orig.begin() + have, b.begin()) &&
          std::all_of(orig.begin() + have, orig.end(), [](uint8_t v) { return v == 0; }))
        whole = true;
    }
    if (std::getenv("VORN_CARVE_DEBUG"))
      for (const test::rawfound& f : found)
        if (f.start == c.offset)
          std::printf("DEBUG %-12s %-8s type %3d len %8lld size %8lld exact %d whole %d\n",
                      c.name.c_str(), c.kind.c_str(), f.type, (long long)c.length,
                      (long long)f.size, exact, whole);
    row[0].found += hit;
    row[0].exact += exact;
    if (exact) exactat.insert(c.offset);
    if (hit && !whole) notwhole.push_back(c.name + " (" + c.kind + ")");
    for (int k = 1; k <= 2; k++) {
      const std::vector<other>& o = k == 1 ? photorec : foremost;
      bool h = false, e = false;
      for (const other& f : o)
        if (f.offset == c.offset) {
          h = true;
          e = e || f.sha == c.sha;
        }
      row[size_t(k)].found += h;
      row[size_t(k)].exact += e;
    }
  }
  ::close(fd);

  std::printf("%-10s %5s | %-11s | %-11s | %-11s\n", "format", "files", "vorn", "photorec",
              "foremost");
  std::printf("%-10s %5s | %5s %5s | %5s %5s | %5s %5s\n", "", "", "found", "exact", "found",
              "exact", "found", "exact");
  for (const auto& [fmt, r] : table)
    std::printf("%-10s %5d | %5d %5d | %5d %5d | %5d %5d\n", fmt.c_str(), r[0].files, r[0].found,
                r[0].exact, r[1].found, r[1].exact, r[2].found, r[2].exact);
  if (!havephotorec) std::printf("photorec did not run\n");
  if (!haveforemost) std::printf("foremost did not run\n");

  // Recall: every start photorec finds, in every format the built-in table enables ("gz" starts
  // are off by default).
  const std::set<std::string> disabled = {"gz"};
  for (const auto& [fmt, r] : table) {
    SCOPED_TRACE(fmt);
    if (havephotorec && !disabled.count(fmt)) {
      EXPECT_GE(r[0].found, r[1].found) << "recall below photorec's";
    }
  }
  // Exact sizes where the size rules know the end: from the header, and in the cases built to
  // show the end marker, the text end and the ZIP end record. Elsewhere (random bytes after the
  // file) a size comes from the next start or an empty area: the file must come back whole.
  const std::set<std::string> byheader = {"bmp", "7z", "djvu", "vhd", "iso"};
  for (const auto& [fmt, r] : table)
    if (havephotorec && byheader.count(fmt)) {
      EXPECT_GE(r[0].exact, r[1].exact) << fmt;
    }
  // Formats whose structure gives their end (a walk of it, the RIFF size), whatever follows the
  // file: every one exact.
  const std::set<int32_t> bystructure = {13, 14, 18, 19, 20, 26, 27, 48, 52, 54, 64, 65, 84,
                                         85, 86, 102, 103};
  for (const carved& c : manifest)
    if (c.kind == "slack" || c.kind == "pdfeof" || c.kind == "textmid" || c.kind == "iso2" ||
        c.kind == "zipend" || (bystructure.count(c.type) && c.kind != "frag")) {
      EXPECT_TRUE(exactat.count(c.offset)) << c.name << " (" << c.kind << ") not sized exactly";
    }
  // Text in UTF-16 has zero bytes inside it: the block scan's text test knows 8-bit text only.
  for (const std::string& n : notwhole)
    if (n.rfind("w.", 0) != 0) ADD_FAILURE() << n << ": found, but not whole";

  // The image is large: it goes when the test is done with it.
  fs::remove(image);
  fs::remove_all(out + "/photorec");
  fs::remove_all(out + "/foremost");
}

// The structure walks are not kept in the scan log: a completed scan's log loaded again gives
// every found file the size the scan gave it, the walked sizes among them.
TEST(RawCarve, ALoadedLogGivesTheWalkedSizesAgain) {
  const std::string bin = VORN_TEST_BIN, dir = bin + "/rawsamples";
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/rawsamples.sh' '" + bin +
                          "' >'" + dir + ".log' 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "rawsamples.sh failed (see " << dir << ".log)";
  // The samples of formats a walk sizes, each between random bytes.
  const std::set<int32_t> walkable = {13, 14, 18, 20, 26, 65, 103};
  std::mt19937 rng(1222);
  auto noise = [&](std::vector<uint8_t>& to, size_t n) {
    for (size_t i = 0; i < n; i++) to.push_back(uint8_t(rng()));
  };
  std::vector<uint8_t> image;
  noise(image, 65536);
  std::vector<std::pair<int64_t, int64_t>> laid;
  std::ifstream manifest(dir + "/manifest.tsv");
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream f(line);
    std::string name;
    int32_t type = 0;
    std::getline(f, name, '\t');
    f >> type;
    const std::string bytes = test::slurp(dir + "/" + name);
    if (!walkable.count(type) || bytes.empty() || bytes.size() > (1u << 20)) continue;
    laid.emplace_back(int64_t(image.size()), int64_t(bytes.size()));
    image.insert(image.end(), bytes.begin(), bytes.end());
    noise(image, 8192 + (512 - image.size() % 512) % 512);
  }
  if (laid.size() < 3) GTEST_SKIP() << "too few samples of walked formats";
  const std::string path = bin + "/rawwalk-log.img";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              std::streamsize(image.size()));
  // Blocks no larger than the device: a log's position must be one the device can hold.
  const test::blockbytes block(32768);
  test::rawscanrun scan(path);
  ASSERT_TRUE(scan.ok);
  auto exact = [&](const std::vector<test::rawfound>& files) {
    int n = 0;
    for (const auto& [at, length] : laid)
      for (const test::rawfound& f : files)
        if (f.start == at && f.size == length) n++;
    return n;
  };
  const std::vector<test::rawfound> before = scan.files();
  EXPECT_EQ(exact(before), int(laid.size())) << "each sample sized exactly by its walk";
  char logpath[] = "/tmp/vorn-rawlog-XXXXXX";
  const int fd = mkstemp(logpath);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(devscan_store(scan.drv.ctx(), false, fd));
  ::close(fd);
  const std::string log = test::slurp(logpath);
  std::remove(logpath);
  devscan_loadreport report;
  ASSERT_TRUE(devscan_loadtext(scan.drv.dev.get(), log.data(), log.size(), report));
  scan.drv.runner.ctx = scan.drv.ctx();  // the load made a new context
  const std::vector<test::rawfound> after = scan.files();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) {
    SCOPED_TRACE(before[i].start);
    EXPECT_EQ(after[i].start, before[i].start);
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].size, before[i].size);
  }
  EXPECT_EQ(exact(after), int(laid.size()));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vorn
