// The volume-start calculation on a real NTFS volume (tests/fixtures/vstart.sh): elements from
// The Sleuth Kit's view of the files, finds from the magic numbers grep sees in the disk image.
// The candidate at the volume's byte offset with fsstat's cluster size must rank first, also
// when the volume starts before the device, when the sizes of the finds are known or not, and
// with 30 % of the finds missing and false finds added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scantest_support.h"
#include "volumes/volscan.h"

namespace vorn::test {
namespace {

// Runs the fixture script once per process and keeps its outcome in statics, so later calls return
// the same answer without running it again. An empty result means the script failed, and why then
// holds its output; on success why is empty.
std::string fixtures(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string out = VORN_SCAN_IMAGES;
    // stderr is merged into the pipe so that the skip message shows the script's own errors.
    const std::string cmd = std::string(VORN_TEST_FIXTURES) + "/vstart.sh " + out + " 2>&1";
    std::string log;
    FILE* f = popen(cmd.c_str(), "r");
    char buf[512];
    while (f && std::fgets(buf, sizeof buf, f)) log += buf;
    // A popen that fails counts as a failed script: -1 takes the same branch as a non-zero exit
    // status.
    const int status = f ? pclose(f) : -1;
    if (status == 0)
      dir = out;
    else
      reason = "tests/fixtures/vstart.sh: " + log;
  }
  why = reason;
  return dir;
}

struct element {
  uint32_t cluster = 0;
  uint32_t size = 0;
  std::string ext;
};
struct find {
  int64_t offset = 0;
  std::string ext;
};

// Parses one T per line and drops the lines parse rejects. A file that cannot be opened gives an
// empty vector, which the callers' minimum counts turn into a failure.
template <class T, class F>
std::vector<T> readtsv(const std::string& path, F parse) {
  std::vector<T> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    T t;
    if (parse(s, t)) out.push_back(t);
  }
  return out;
}

// The order matters: index t gives raw type 20 + t, and the finds of that type are kept in
// types[t].
const char* const kExts[] = {"jpg", "png", "zip", "pdf"};

// One calculation's conditions. volstart and clustersize serve only to match finds with file
// sizes; the calculation itself is never handed the expected answer.
struct run {
  int64_t volstart = 0;
  uint32_t clustersize = 0;
  bool sizes = false;
  double drop = 0;
  int32_t falsefinds = 0;
};

// The best reliable candidate's position and cluster size after a whole calculation.
std::pair<int64_t, uint32_t> calculate(const std::vector<element>& els,
                                       const std::vector<find>& finds, const run& r) {
  ctxptr ctx;
  // 48 MiB are 98,304 sectors of 512 bytes, so the last sector is 98,303. Setting readsectors and
  // sec to the range's end presents a scan that has read everything.
  ctx->devsize = 48 << 20;
  ctx->lastsector = ctx->devsize / 512 - 1;
  ctx->rangeend = ctx->devsize / 512;
  ctx->readsectors = ctx->rangeend;
  ctx->sec = ctx->rangeend;
  stubmodule* module = devscan_newmodule<stubmodule>(ctx.ctx, kScanModuleNtfs);
  module->taskmask = kCalcStructures | kCalcSignatures;
  std::map<std::string, int32_t> kind;
  std::vector<std::vector<rawfoundfile>> types(4);
  for (int32_t t = 0; t < 4; t++)
    kind[kExts[t]] = devscan_extadd(ctx, devscan_extkey8(kExts[t], 3), 20 + t, 1, 1, 0);
  // Hands out pointers into types, which is captured by reference and filled further down. The
  // vectors must be complete and sorted before the calculation starts and must not grow during it.
  ctx->rawtypeof = [&](int32_t type, clustyp_rawtype& out) {
    if (type < 20 || type >= 24) return false;
    const std::vector<rawfoundfile>& f = types[size_t(type - 20)];
    out = clustyp_rawtype{f.data(), int32_t(f.size()), 0, 0, 0};
    return true;
  };
  clustyp_array a;
  std::map<int64_t, uint32_t> sizeat;  // a file's size at its device position
  for (const element& e : els) {
    if (!kind.count(e.ext)) continue;
    clustyp_entry x;
    x.cluster = e.cluster;
    // The mask keeps a large file size from spilling into the flag bits of the same word.
    x.sizeword = e.size & kCtSizeMask;
    x.kind = int16_t(kind[e.ext]);
    clustyps_add(a, x);
    // With a volume start of 1,048,576 and 4,096-byte clusters, cluster 10 lies at 1,089,536. A
    // volume that begins before the device has a negative start, so its first clusters get
    // negative keys.
    sizeat[r.volstart + int64_t(e.cluster) * r.clustersize] = e.size;
  }
  // The fixed seed repeats the same dropped and false finds on every run.
  std::mt19937 rng(17);
  for (const find& f : finds) {
    if (!kind.count(f.ext) || std::uniform_real_distribution<double>(0, 1)(rng) < r.drop) continue;
    // A find keeps this value when sizes are switched off or no element lies at its offset.
    uint32_t fid = 0x7fffffff;
    if (r.sizes && sizeat.count(f.offset)) fid = sizeat[f.offset];
    // The extension's table index doubles as the index into types, which relies on the fresh
    // context numbering the four extensions from 0 in the order they were added.
    types[size_t(kind[f.ext])].push_back({f.offset, fid});
  }
  for (int32_t i = 0; i < r.falsefinds; i++)
    types[rng() % 4].push_back({int64_t(rng() % (48u << 20)), 0x7fffffff});
  // The false finds were appended at random offsets, so each list has to be put back into position
  // order.
  for (auto& t : types)
    std::sort(t.begin(), t.end(),
              [](const rawfoundfile& x, const rawfoundfile& y) { return x.position < y.position; });
  clustyps stats;
  module->stats = &stats;
  clustyps_calcdata calc;
  clustyps_datainit_ex(module, stats, kCalcSignatures, 1, kCalcModeNormal, calc, true);
  clustyps_blockreq rq;
  rq.block = 0;
  // The request points into the array without owning it, so a must stay unchanged until the tasks
  // are done.
  rq.elements = a.data();
  rq.elementcount = int32_t(a.size());
  rq.objects = uint32_t(a.size());
  std::unique_ptr<blocktask> task;
  // Each cluster size is tried in turn with one task: the first pass creates it, later passes
  // reset it for the new size. The right size therefore has to win against five wrong ones.
  for (uint32_t cs : {512u, 1024u, 2048u, 4096u, 8192u, 65536u}) {
    rq.clustersize = cs;
    if (!task)
      task = clustyps_calcstarts_task(calc, rq, 0, &stats);
    else
      clustyps_calcstarts_taskreset(*task, calc, 0, &stats, rq);
    // The body is empty because the call in the condition does the work and tells whether more
    // remains.
    while (clustyps_calcstarts_taskiterate(*task, false)) {
    }
  }
  clustyps_calcstarts_taskcompleteex(task, stats, calc);
  clustyps_calcstarts_datacompleteex(stats, calc);
  // A candidate counts if at least one of its links is marked reliable. Among those the largest
  // allsum wins, and on a tie the earlier one stays.
  int32_t best = -1;
  for (int32_t c = 0; c < stats.vstartcount; c++) {
    bool reliable = false;
    for (uint32_t l : stats.links[size_t(c)].links) reliable |= (l & kLinkReliable) != 0;
    if (reliable && (best < 0 || stats.vstarts[size_t(c)].allsum > stats.vstarts[size_t(best)].allsum))
      best = c;
  }
  // No volume start equals INT64_MIN, so a calculation without a reliable candidate fails the
  // comparison in the test.
  if (best < 0) return {INT64_MIN, 0};
  return {stats.vstarts[size_t(best)].position, stats.vstarts[size_t(best)].clustersize};
}

TEST(ClustypsNtfs, TheVolumeRanksFirst) {
  std::string why;
  const std::string dir = fixtures(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<element> els =
      readtsv<element>(dir + "/vstart-elements.tsv", [](std::istringstream& s, element& e) {
        return bool(s >> e.cluster >> e.size >> e.ext);
      });
  std::map<std::string, std::string> info;
  for (const auto& kv : readtsv<std::pair<std::string, std::string>>(
           dir + "/vstart-info.txt",
           [](std::istringstream& s, std::pair<std::string, std::string>& p) {
             return bool(s >> p.first >> p.second);
           }))
    info[kv.first] = kv.second;
  const uint32_t cs = uint32_t(std::stoul(info["cluster"]));
  ASSERT_GE(els.size(), 20u);
  // Each name selects both a finds file and the key in the info file that holds the expected
  // start, read as signed because it may be negative.
  for (const char* image : {"whole", "cut"}) {
    const std::vector<find> finds = readtsv<find>(
        dir + "/vstart-finds-" + image + ".tsv",
        [](std::istringstream& s, find& f) { return bool(s >> f.offset >> f.ext); });
    ASSERT_GE(finds.size(), 20u) << image;
    const int64_t volstart = std::stoll(info[image]);
    struct Case {
      const char* name;
      bool sizes;
      double drop;
      int32_t falsefinds;
    };
    for (const Case& c : {Case{"sizes unknown", false, 0, 0}, Case{"sizes known", true, 0, 0},
                          Case{"30 % missing, false finds", false, 0.3, 40}}) {
      SCOPED_TRACE(std::string(image) + ": " + c.name);
      const auto best = calculate(els, finds, run{volstart, cs, c.sizes, c.drop, c.falsefinds});
      EXPECT_EQ(best.first, volstart);
      EXPECT_EQ(best.second, cs);
    }
  }
}

}  // namespace
}  // namespace vorn::test
