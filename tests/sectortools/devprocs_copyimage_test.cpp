// The copy engine on image files whose sectors fail for real: a preloaded library fails reads
// and writes of chosen sectors, for vorn and for GNU ddrescue alike. The copy runs in a process
// of its own (it can then be killed part-way and continued from its log).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devtest_support.h"
#include "ranges_support.h"
#include "sectortools/devprocs_export.h"
#include "sectortools/devprocs_log.h"
#include "testcmd.h"

extern char** environ;

namespace vorn {
namespace {

using test::ScratchDir;

constexpr uint64_t kSectors = 32 << 11;  // 32 MiB

// Sector n holds n in every 8 bytes.
std::vector<uint8_t> stamped() {
  std::vector<uint8_t> d(kSectors * 512);
  for (uint64_t s = 0; s < kSectors; s++)
    for (size_t i = 0; i < 512; i += 8) std::memcpy(&d[s * 512 + i], &s, 8);
  return d;
}

// The first sector of the file outside bad that differs from ref, -1 when none does, -2 when
// the file's size differs (with pad, a shorter file reads as zeros past its end, as ddrescue
// leaves what it could not read at the end unwritten). Read in pieces into one buffer: fresh
// memory of the image's size costs more than the copy itself under the sanitizers.
int64_t differs(const std::string& path, const std::vector<uint8_t>& ref,
                const std::set<uint64_t>& bad = {}, bool pad = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return -3;
  if (uint64_t(st.st_size) != ref.size() && !(pad && uint64_t(st.st_size) < ref.size())) {
    ::close(fd);
    return -2;
  }
  static std::vector<uint8_t> buf(1 << 20);
  int64_t first = -1;
  for (uint64_t at = 0; at < ref.size() && first < 0; at += buf.size()) {
    const size_t n = size_t(std::min<uint64_t>(buf.size(), ref.size() - at));
    std::fill(buf.begin(), buf.begin() + ptrdiff_t(n), 0);
    if (::pread(fd, buf.data(), n, off_t(at)) < 0) first = -3;
    for (uint64_t s = 0; s < n / 512 && first == -1; s++)
      if (!bad.count(at / 512 + s) && std::memcmp(&buf[s * 512], &ref[at + s * 512], 512) != 0)
        first = int64_t(at / 512 + s);
  }
  ::close(fd);
  return first;
}

// A small file whole.
std::string slurp(const std::string& path) {
  const std::vector<uint8_t> b = test::readfile(path);
  return std::string(b.begin(), b.end());
}

// "a-b,c,..." for the preloaded library.
std::string sectorlist(const std::set<uint64_t>& s) {
  std::string out;
  for (uint64_t x : s) out += (out.empty() ? "" : ",") + std::to_string(x);
  return out;
}

struct runresult {
  int status = -1;
  std::string out;
  long long counters[4] = {-1, -1, -1, -1};
};

// Runs the copy probe (or, with kill, starts it and kills it once its log holds a range line).
class CopyImage : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.file("src.img");
    source = stamped();
    ASSERT_TRUE(test::writefile(src, source));
  }
  std::vector<std::string> envof(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.push_back(*e);
    env.push_back(std::string("LD_PRELOAD=") + VORN_EIOSHIM);
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra,
              const std::string& outfile) {
    std::vector<std::string> env = envof(extra);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  runresult probe(const std::string& dst, const std::string& log, const std::string& mode,
                  const std::vector<std::string>& extra = {}) {
    runresult r;
    const std::string out = dir.file("probe.out");
    const pid_t pid = spawn({VORN_COPYPROBE, src, dst, log, std::to_string(kSectors * 512), mode},
                            extra, out);
    if (pid < 0) return r;
    int st;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    std::istringstream in(r.out);
    for (std::string word; in >> word;)
      if (word == "counters")
        for (long long& c : r.counters) in >> c;
    return r;
  }
  // Starts a slowed copy and kills it once its log holds a range line.
  bool killpartway(const std::string& dst, const std::string& log, const std::string& mode) {
    const pid_t pid =
        spawn({VORN_COPYPROBE, src, dst, log, std::to_string(kSectors * 512), mode},
              {"VORN_EIO_READ=" + src, "VORN_EIO_DELAY_US=30000"}, dir.file("killed.out"));
    if (pid < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ranges = false;
    while (!ranges && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ranges = slurp(log).find("\nC ") != std::string::npos;
    }
    ::kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    return ranges && WIFSIGNALED(st);
  }
  // The log loaded for a copy of the whole source.
  static void loadlog(const std::string& log, devcopyparams& r) {
    r.srcsize = int64_t(kSectors * 512);
    r.loghandle = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    r.logopen = 1;
    EXPECT_TRUE(devcopy_loadranges(nullptr, false, r));
    ::close(r.loghandle);
    r.loghandle = -1;
  }
  // The sectors a log loads as errors.
  static std::set<uint64_t> errorsectors(const std::string& log) {
    devcopyparams r;
    loadlog(log, r);
    return test::rangeerrorsectors(r.ranges);
  }
  // Failed reads recorded by the preloaded library.
  static size_t lines(const std::string& path) {
    const std::string b = slurp(path);
    return size_t(std::count(b.begin(), b.end(), '\n'));
  }
  ScratchDir dir;
  std::string src;
  std::vector<uint8_t> source;
};

// Scattered bad sectors and a bad run, copied forward and in reverse, with and without the
// writer thread, from a device and from a file, and by ddrescue: both copy every good sector,
// both name the same bad sectors, the counters agree, and vorn makes at most 2 failed reads per
// bad sector.
TEST_F(CopyImage, BadSectorsAgreeWithDdrescue) {
  if (!test::havetool("ddrescue") || !test::havetool("ddrescuelog"))
    GTEST_SKIP() << "GNU ddrescue is not installed";
  std::set<uint64_t> bad = {0, 777, 20000, 32767, 32768, kSectors - 1};
  for (uint64_t s = 50000; s < 50012; s++) bad.insert(s);
  const std::vector<std::string> shim = {"VORN_EIO_READ=" + src,
                                         "VORN_EIO_READ_SECTORS=" + sectorlist(bad)};
  // The source as an image device, and as a plain file ("f").
  for (const std::string mode : {"", "r", "t", "rt", "f", "fr"}) {
    SCOPED_TRACE("mode " + mode);
    const std::string dst = dir.file("dst" + mode), log = dir.file("log" + mode),
                      reads = dir.file("reads" + mode), all = dir.file("all" + mode);
    std::vector<std::string> env = shim;
    env.push_back("VORN_EIO_LOG=" + reads);
    env.push_back("VORN_EIO_READS=" + all);
    const runresult r = probe(dst, log, mode, env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.counters[0], int64_t((kSectors - bad.size()) * 512)) << r.out;
    EXPECT_EQ(r.counters[1], int64_t(bad.size() * 512));
    EXPECT_EQ(r.counters[3], 0);
    EXPECT_EQ(differs(dst, source, bad), -1);
    EXPECT_EQ(errorsectors(log), bad);
    const double ours = double(lines(reads)) / double(bad.size());
    // ddrescue on the same source, in the same direction.
    const bool reverse = mode.find('r') != std::string::npos;
    const std::string base = dir.file("base" + mode), map = dir.file("map" + mode),
                      theirs = dir.file("theirreads" + mode), theirall = dir.file("theirall" + mode);
    std::string env8;
    for (const std::string& e : envof({shim[0], shim[1], "VORN_EIO_LOG=" + theirs,
                                       "VORN_EIO_READS=" + theirall}))
      if (e.rfind("LD_PRELOAD=", 0) == 0 || e.rfind("VORN_", 0) == 0) env8 += "'" + e + "' ";
    int st;
    test::capture("env " + env8 + "ddrescue -q -f " + (reverse ? "-R " : "") + src + " " + base +
                      " " + map + " 2>&1",
                  &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(differs(base, source, bad, true), -1);
    std::set<uint64_t> theirbad;
    std::istringstream in(test::capture("ddrescuelog -b512 -l- " + map));
    for (uint64_t s; in >> s;) theirbad.insert(s);
    EXPECT_EQ(theirbad, bad);
    const double ddrescue = double(lines(theirs)) / double(bad.size());
    std::printf("[ reads per bad sector ] mode '%s': vorn %.2f, ddrescue %.2f; requests: vorn "
                "%zu, ddrescue %zu\n",
                mode.c_str(), ours, ddrescue, lines(all), lines(theirall));
    // A failing block is read again in pieces (few requests for the good runs around a bad
    // sector), which costs a lone bad sector one read more than ddrescue's copy and trim.
    EXPECT_LE(ours, 2.0);
    EXPECT_LE(double(lines(all)), 1.5 * double(lines(theirall)));
  }
}

// A copy killed part-way and continued from its log gives the same destination as a copy that
// ran through, in either direction, with and without the writer thread.
TEST_F(CopyImage, AKilledCopyContinuesFromItsLog) {
  for (const std::string mode : {"", "r", "t", "rt"}) {
    SCOPED_TRACE("mode " + mode);
    const std::string dst = dir.file("kdst" + mode), log = dir.file("klog" + mode);
    ASSERT_TRUE(killpartway(dst, log, mode));
    const runresult r = probe(dst, log, mode + "c");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GT(r.counters[0], 0);
    EXPECT_LT(r.counters[0], int64_t(kSectors * 512));
    EXPECT_EQ(differs(dst, source), -1);
    // The log now covers the source: nothing is left to continue.
    EXPECT_EQ(probe(dst, log, mode + "c").status, 3);
  }
}

// A copy killed part-way, its log exported as a mapfile, continued by GNU ddrescue: ddrescue
// reads only what the map lacks (forward and in reverse), and the result equals the source.
TEST_F(CopyImage, DdrescueContinuesFromTheExportedMapfile) {
  if (!test::havetool("ddrescue")) GTEST_SKIP() << "GNU ddrescue is not installed";
  for (const std::string mode : {"", "r"}) {
    SCOPED_TRACE("mode " + mode);
    const std::string dst = dir.file("mdst" + mode), log = dir.file("mlog" + mode),
                      map = dir.file("map" + mode), reads = dir.file("reads" + mode);
    ASSERT_TRUE(killpartway(dst, log, mode));
    devcopyparams r;
    loadlog(log, r);
    ASSERT_GT(r.ranges.count(), 0);
    const int fd = ::open(map.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(CopySec_export(r, copyexport::mapfile, fd, nullptr));
    ::close(fd);
    int rc = -1;
    test::capture("ddrescue -f --log-reads='" + reads + "' '" + src + "' '" + dst + "' '" + map +
                      "' >/dev/null 2>&1",
                  &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(differs(dst, source), -1);
    // Every read lies outside the copied ranges of the log.
    std::istringstream in(slurp(reads));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      long long pos = 0, size = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%llx %lld", &pos, &size), 2) << line;
      ++n;
      for (int32_t p = 0; p < r.ranges.count(); ++p) {
        const devcopyrange_item& it = r.ranges.byplace(p);
        if (it.status != kRangeCopied) continue;
        EXPECT_FALSE(pos < it.end && it.start < pos + size)
            << "read " << pos << "+" << size << " of copied " << it.start << "-" << it.end;
      }
    }
    EXPECT_GT(n, 0);
  }
}

// A destination that fails a write ends the copy with the message; the failed block is no
// range of the log, and a copy continued from the log writes it: the result equals the source.
TEST_F(CopyImage, AFailedWriteIsAGapAContinuedCopyFills) {
  for (const std::string mode : {"", "t"}) {
    SCOPED_TRACE("mode " + mode);
    const std::string dst = dir.file("wdst" + mode), log = dir.file("wlog" + mode);
    ASSERT_TRUE(test::writefile(dst, {}));
    const runresult r = probe(dst, log, mode, {"VORN_EIO_WRITE=" + dst, "VORN_EIO_WRITE_SECTORS=50000"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GT(r.counters[3], 0);
    EXPECT_NE(r.out.find("message 2775 "), std::string::npos) << r.out;
    devcopyparams rec;
    loadlog(log, rec);
    EXPECT_LE(rec.ranges.copied, 50000 * 512);
    // What counts as read is what the log holds: the failed block and any block the writer
    // never wrote after it are left to copy.
    EXPECT_EQ(rec.ranges.copied, r.counters[0]);
    EXPECT_TRUE(rec.resume.cancontinue);
    EXPECT_LE(rec.resume.resumepos, 50000 * 512);
    const runresult c = probe(dst, log, mode + "c");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(differs(dst, source), -1);
  }
}

}  // namespace
}  // namespace vorn
