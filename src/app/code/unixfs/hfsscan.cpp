// The HFS+ module of the device scan: node runs, the votes and file extents of their catalog
// leaves, and the candidate volumes that recognised headers make.
#include "unixfs/hfsscan.h"

#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_pool.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsdrv_node.h"

namespace vorn {

namespace {

using bytes::be16;
using bytes::be32;
using bytes::be64;

// Matched as a prefix by hfsscan_isloadsection and also returned by section(), so both sides use
// the same spelling.
constexpr char kSection[] = "[hfsscan]";
constexpr uint16_t kStrReadingNodes = 1955;
constexpr uint32_t kBackReadFlags = 0x60C4, kSectorReadFlags = 0x6044;
constexpr uint32_t kRunBuffer = 1u << 20;  // the run reader's buffer (32 nodes of the largest size)
constexpr uint32_t kNodeSearchMin = 4096;  // bytes a position needs to be tested as a node
constexpr uint32_t kLastSlot = 22;         // the record walk stops at this offset-table slot
// A file size at or above this value (1,073,741,823 bytes), or a size of zero, is stored as 0 in
// the extension entry instead of the real number.
constexpr uint32_t kSizeUnknown = 0x3FFFFFFF;

using i128 = __int128;

// Grows a vector's capacity to the next multiple of step above its count when it is full.
template <class T>
void growstep(std::vector<T>& v, size_t step) {
  // Rounding up to a multiple of step makes growth linear. With step 64 and 64 elements the new
  // capacity is 128. Any growth may move the elements, so references into the vector must not be
  // held across it.
  if (v.size() < v.capacity()) return;
  v.reserve((v.size() / step + 1) * step);
}

}  // namespace

// The length leaves out the terminating zero, so text may follow the bracket on the line. A null
// line is simply not a match.
bool hfsscan_isloadsection(const char* line) {
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0;
}

void hfsscan_register() {
  devscan_registermodule(
      kScanModuleHfs,
      [](devscan_info* ctx) -> tdevscan_module* {
        return devscan_newmodule<thfsscan_module>(ctx);
      },
      hfsscan_isloadsection);
}

// Registers the same module kind again with neither a factory nor a section test.
void hfsscan_unregister() { devscan_registermodule(kScanModuleHfs, nullptr, nullptr); }

// ---- Records of one leaf ----

int32_t hfs_catalogkey_getext(std::span<const uint8_t> key, char16_t (&chars)[5]) {
  const uint32_t count = be16(key, kHfsCkNameLength);
  const uint32_t keylen = be16(key, 0);
  if (count < 3 || count > kHfsNameMax || keylen < kHfsCatKeyMin + 2 * count ||
      !bytes::has(key, kHfsCkName, 2 * size_t(count)))
    return 0;
  const uint32_t n = std::min<uint32_t>(count, 5);
  for (uint32_t k = 0; k < n; k++)
    chars[k] = char16_t(be16(key, kHfsCkName + 2 * size_t(count - n + k)));
  return int32_t(n);
}

// Returns the shift s for which 512 << s is the one block size that fits this file's length and
// block count, or -1 for no vote. A file without a vote can still add its extents and its
// extension to the run, because those steps come after the vote and do not depend on it.
int32_t hfsscan_processkey(const devscan_info* ctx, hfsscan_noderun& run,
                           std::span<const uint8_t> node, uint32_t off, uint32_t slot) {
  if (slot > node.size() || off >= slot) return -1;
  const std::span<const uint8_t> rec = node.subspan(off, slot - off);
  // The key length field does not count its own two bytes, hence the 2 added to reach the record
  // data. The length comes from the disk, so the span is checked before the type is read.
  const size_t data = 2 + size_t(be16(rec, 0));
  if (!bytes::has(rec, data, 2) || int16_t(be16(rec, data + kHfsCrType)) != kHfsFileRecord)
    return -1;
  if (rec.size() - data < kHfsFileRecordSize) return -1;
  // Counted before the fork is looked at, so files with an empty data fork are included. The
  // counter stops at its maximum rather than wrapping.
  run.filerecs = run.filerecs < UINT32_MAX ? run.filerecs + 1 : run.filerecs;
  const size_t fork = data + kHfsCrDataFork;
  const uint64_t total = be32(rec, fork + kHfsForkTotalBlocks);
  if (total == 0) return -1;
  const uint64_t size = be64(rec, fork + kHfsForkLogicalSize);
  int32_t vote = -1;
  // One block only gives a lower bound on the block size, so at least two are needed. The loop
  // finds the smallest size whose blocks hold the file. With 3 blocks and 10000 bytes, 3 * 2048 =
  // 6144 is too small and 3 * 4096 = 12288 is enough, so shift is 3.
  if (total >= 2) {
    int32_t shift = 0;
    uint64_t bs = 512;
    while (shift < kHfsVoteShifts && total * bs < size) {
      shift++;
      bs *= 2;
    }
    // The file must also reach into its last block. For 10000 bytes, 2 * 4096 = 8192 is less, so
    // the vote stands. For 7000 bytes in 3 blocks the loop also stops at 4096, but 8192 is not
    // below 7000 and there is no vote. A zero size fails here too.
    if (shift < kHfsVoteShifts && (total - 1) * bs < size) vote = shift;
  }
  for (int k = 0; k < kHfsForkExtentCount; k++) {
    const size_t e = fork + kHfsForkExtents + size_t(k) * kHfsExtentSize;
    const uint32_t start = be32(rec, e), count = be32(rec, e + 4);
    // The first extent with a zero start or count ends the list, and the slots after it are not
    // read.
    if (start == 0 || count == 0) break;
    run.highext = std::max(run.highext, start);
    // The end is exclusive: start 100 with count 20 gives 120. The sum is made in 64 bits and
    // capped, so a damaged extent cannot wrap round to a small end.
    const uint64_t end = std::min<uint64_t>(uint64_t(start) + count, UINT32_MAX);
    run.highend = std::max(run.highend, uint32_t(end));
  }
  const uint32_t first = be32(rec, fork + kHfsForkExtents);
  // The extension is filed under the first block of the file, so an extent with a zero count gives
  // nothing to file. Without a context this step is skipped and the vote is still returned.
  if (be32(rec, fork + kHfsForkExtents + 4) != 0 && ctx) {
    char16_t chars[5] = {};
    const int32_t n = hfs_catalogkey_getext(rec, chars);
    if (n > 0) {
      clustyp_entry e;
      e.cluster = first;
      e.sizeword = size > 0 && size < kSizeUnknown ? uint32_t(size) : 0;
      clustyps_addext(ctx, run.exts, chars, n, e);
    }
  }
  return vote;
}

// A leaf's votes count only if they all agree. Shifts 3, 3, 3 add 3 to votes[3], while 3, 3, 4 add
// nothing. Records that return -1 are ignored and do not break the agreement. The total saturates
// at 65535, the limit of the counter.
void hfsscan_processnode(const devscan_info* ctx, hfsscan_noderun& run,
                         std::span<const uint8_t> node, uint16_t (&votes)[kHfsVoteShifts]) {
  int32_t shift = -1, tally = 0;
  hfs_leafrecords(node, kLastSlot, kHfsCatKeyMin, kHfsCatKeyMax, 0,
                  [&](uint32_t off, uint32_t slot) {
                    const int32_t s = hfsscan_processkey(ctx, run, node, off, slot);
                    if (s < 0) return;
                    if (tally == 0) {
                      shift = s;
                      tally = 1;
                    } else if (tally > 0 && s == shift) {
                      tally++;
                    } else {
                      // A negative tally marks disagreement and is final for this node: neither
                      // branch above accepts it again, so later records cannot revive the vote.
                      // They are still processed for their extents and extensions.
                      tally = -1;
                    }
                  });
  if (tally > 0 && shift >= 0 && shift < kHfsVoteShifts)
    votes[shift] = uint16_t(std::min<int32_t>(votes[shift] + tally, 65535));
}

// Returns the block size in bytes, or 0 when the votes are absent or too divided. A single vote is
// enough if no other size has one.
uint32_t hfsscan_decideblocksize(const uint16_t (&votes)[kHfsVoteShifts]) {
  int32_t best = -1;
  uint32_t second = 0;
  for (int32_t s = 0; s < kHfsVoteShifts; s++) {
    if (best < 0 || votes[s] > votes[best]) best = s;
  }
  if (best < 0 || votes[best] == 0) return 0;
  for (int32_t s = 0; s < kHfsVoteShifts; s++)
    if (s != best) second = std::max<uint32_t>(second, votes[s]);
  const uint32_t top = votes[best];
  // The winner needs 8 votes against a runner-up with one, and 16 times the runner-up's count
  // otherwise. So 7 against 1 is undecided and 8 against 1 is accepted; 31 against 2 is undecided
  // and 32 against 2 is accepted. A tie always ends as undecided.
  if (second == 1 && top < 8) return 0;
  if (second >= 2 && top < 16 * second) return 0;
  return 512u << best;
}

// ---- The module ----

thfsscan_module::thfsscan_module(devscan_info* c)
    : tfsscan_module(c, kScanModuleHfs, 6, kSourceStructures | kSourceSignatures) {
  // The version its log track records.
  writerversion = 0x10001;
  // A header piece is tested with the 512 bytes it begins.
  lookaheadneed = kHfsHeaderSize;
}

thfsscan_module::~thfsscan_module() {
  // The block task reads the runs: it ends before they go.
  if (calculating()) taskclear(false);
}

const char* thfsscan_module::section() const { return kSection; }

int thfsscan_module::GetTitle(char16_t* buf, int cap) {
  const FmtArgs none;
  return FormatStrW(buf, u"HFS", &none, cap);
}

// Reads the separate run counter, not the run table, so the status text can be made without taking
// the context lock.
int thfsscan_module::statusline(char16_t* buf, int cap) {
  FmtArgs a;
  a.l(runcount.load());
  return FormatStrW(buf, u"HFS:\\$ %l", &a, cap);
}

// With the mark back at zero, the first run found is enough for processblock to ask for an
// incremental calculation.
void thfsscan_module::onSetDevScanInfo() {
  tfsscan_module::onSetDevScanInfo();
  runsatcalc = 0;
}

// The extension tables hang off the runs and are not covered by sizeof, so addnoderun keeps their
// sum in extmemory.
int64_t thfsscan_module::tablememory() {
  return int64_t(vols_.size()) * int64_t(sizeof(hfsscan_volinfo)) +
         int64_t(runs.capacity()) * int64_t(sizeof(hfsscan_noderun)) + extmemory;
}

void thfsscan_module::clearscaninfo() {
  {
    CriticalSectionLock guard(ctx->lock);
    // Swapping with an empty temporary gives the memory back, which clear() would not do. The
    // tables and their indexes go under one lock, so no holder of it sees an index pointing into
    // an emptied table.
    std::vector<hfsscan_volinfo>().swap(vols_);
    std::vector<int32_t>().swap(volindex);
    std::vector<hfsscan_noderun>().swap(runs);
    std::vector<int32_t>().swap(runindex);
  }
  // This is an index into runs, so it must not outlive the table.
  currentrun = -1;
  runcount = 0;
  extmemory = 0;
  volschanged = false;
  exported = 0;
  statistics = clustyps{};
}

// ---- Searches ----

int32_t thfsscan_module::getnoderuninsindx(uint32_t nodesize, int64_t start,
                                           uint32_t nodecount) const {
  // The phase is the offset of the start within a node: 10240 with 4096-byte nodes gives 2048.
  // Adding nodesize before the second remainder keeps it non-negative for a negative start, so
  // -512 gives 3584. A zero node size would divide by zero and gets phase 0.
  const uint32_t phase = nodesize ? uint32_t(((start % nodesize) + nodesize) % nodesize) : 0;
  return int32_t(std::lower_bound(runindex.begin(), runindex.end(), 0,
                                  [&](int32_t r, int) {
                                    const hfsscan_noderun& x = runs[size_t(r)];
                                    if (x.nodesize != nodesize) return x.nodesize < nodesize;
                                    if (x.phase != phase) return x.phase < phase;
                                    if (x.start != start) return x.start < start;
                                    return x.nodecount < nodecount;
                                  }) -
                 runindex.begin());
}

// Gives the first position in volindex whose volume start is not below volstart. Several records
// may share a start; the first of them is returned, and one inserted there goes ahead of the older
// ones.
int32_t thfsscan_module::getvinfoinsindx(int64_t volstart) const {
  return int32_t(std::lower_bound(volindex.begin(), volindex.end(), volstart,
                                  [this](int32_t r, int64_t s) {
                                    return vols_[size_t(r)].id.volstart < s;
                                  }) -
                 volindex.begin());
}

// Appends the run and enters its number in the sorted index at the given position. The number is
// its place in runs and does not change when later runs arrive; only the index entries shift.
// Returns -1, dropping the run, when the table is full.
int32_t thfsscan_module::addnoderun(hfsscan_noderun&& run, int32_t at) {
  if (runs.size() >= size_t(kHfsScanRunsMax)) return -1;
  CriticalSectionLock guard(ctx->lock);
  growstep(runs, kHfsScanRunStep);
  growstep(runindex, kHfsScanRunStep);
  // The table size has to be read here, before the run is moved from.
  extmemory += clustyps_memallocated(int64_t(run.exts.size()));
  const int32_t num = int32_t(runs.size());
  runs.push_back(std::move(run));
  at = std::clamp<int32_t>(at, 0, int32_t(runindex.size()));
  runindex.insert(runindex.begin() + at, num);
  runcount = int32_t(runs.size());
  return num;
}

// addident calls this while already holding the same lock, so that lock must be re-entrant.
// Returns the new record number, or -1 when the table is full. References into vols_ taken before
// the call may no longer be valid after it.
int32_t thfsscan_module::insvolinfoat(int32_t at, const hfsscan_ident& id) {
  CriticalSectionLock guard(ctx->lock);
  if (vols_.size() >= size_t(kHfsScanVolsMax)) return -1;
  growstep(vols_, kHfsScanVolStep);
  const int32_t num = int32_t(vols_.size());
  hfsscan_volinfo v;
  v.id = id;
  v.quality.liveshare = kPermilleUnknown;
  vols_.push_back(v);
  at = std::clamp<int32_t>(at, 0, int32_t(volindex.size()));
  volindex.insert(volindex.begin() + at, num);
  markchanged(num);
  return num;
}

// ---- Node runs ----

void thfsscan_module::scannoderun(const uint8_t* buf, int64_t pos, int64_t scanstart,
                                  uint32_t len) {
  if (!buf || len < kHfsScanMinBuffer || pos < 0) return;
  // Nodes are looked for at every 512-byte step, since a volume's alignment is not known
  // beforehand. The last 4096 - 512 bytes yield no start position, because a test needs 4096
  // bytes.
  for (uint32_t off = 0; off + kNodeSearchMin <= len; off += 512) {
    const std::span<const uint8_t> at(buf + off, len - off);
    uint32_t ns = 0;
    const int kind = hfs_detectnode(at, ns);
    if (kind < kHfsHeaderNode || ns < kHfsMinNodeSize || ns > kHfsMaxNodeSize) continue;
    const int64_t p = pos + off;
    if (currentrun >= 0 && currentrun < int32_t(runs.size())) {
      const hfsscan_noderun& r = runs[size_t(currentrun)];
      const int64_t d = p - r.start;
      // Skips nodes the current run already covers. A run at 8192 with four 4096-byte nodes covers
      // 8192, 12288, 16384 and 20480. Position 24576 is past its end, and 8704 is off its grid, so
      // both go on to loadnoderun.
      if (r.nodesize != 0 && d >= 0 && d % r.nodesize == 0 && d / r.nodesize < r.nodecount)
        continue;
    }
    currentrun = loadnoderun(buf + off, p, scanstart, len - off, ns);
  }
}

// Returns the number of the run that holds the node at P, building a new one if none does. It
// first consults the neighbouring runs on the same grid, then walks backward from P and forward
// from P itself, with both walks feeding one set of votes. Returns -1 for bad arguments or a full
// table.
int32_t thfsscan_module::loadnoderun(const uint8_t* node, int64_t P, int64_t scanstart,
                                     uint32_t avail, uint32_t N) {
  if (!node || P < 0 || N < kHfsMinNodeSize || N > kHfsMaxNodeSize) return -1;
  const uint16_t phase = uint16_t(P % N);
  // A node count of 0 sorts before any real run with the same start, so an existing run at P is
  // found at h and not at h - 1.
  const int32_t h = getnoderuninsindx(N, P, 0);
  const int32_t count = int32_t(runindex.size());
  int64_t lower = 0, upper = ctx->devsize > 0 ? ctx->devsize : INT64_MAX;
  if (h < count) {
    const hfsscan_noderun& r = runs[size_t(runindex[size_t(h)])];
    if (r.nodesize == N && r.start == P) return runindex[size_t(h)];
    if (r.nodesize == N && r.phase == phase) {
      // The next run on this grid limits the new one. Cutting avail stops the forward walk in the
      // scan's buffer, and upper stops the later reads, so two runs do not claim the same nodes.
      if (r.start < P + int64_t(avail)) avail = uint32_t(std::max<int64_t>(r.start - P, 0));
      upper = r.start;
    }
  }
  if (h > 0) {
    const hfsscan_noderun& r = runs[size_t(runindex[size_t(h - 1)])];
    if (r.nodesize == N && r.phase == phase) {
      // P lies inside the preceding run, so that run is the answer. If not, its end becomes the
      // floor for the backward walk. The 128-bit arithmetic allows the end to be capped instead of
      // overflowing.
      if (r.start < P && i128(P - r.start) < i128(N) * r.nodecount)
        return runindex[size_t(h - 1)];
      lower = int64_t(std::min<i128>(i128(r.start) + i128(N) * r.nodecount, INT64_MAX));
    }
  }
  hfsscan_noderun run;
  run.start = P;
  run.phase = phase;
  run.nodesize = uint16_t(N);
  uint16_t votes[kHfsVoteShifts] = {};
  if (rbuf_.size() < kRunBuffer) rbuf_.assign(kRunBuffer, 0);
  const uint32_t ss = std::max<uint32_t>(ctx->sectorsize, 1);
  bool shown = false;
  auto progress = [&]() {
    if (!ctx->progress) return;
    FmtArgs a;
    a.l(run.nodecount);
    PopStatusStr(ctx->progress, TextArg::id(kStrReadingNodes), &a, -1);
    shown = true;
  };
  // One position of the run (the bytes buffered from it): an empty node, a bad one, or a node
  // that joins the run with the empty and bad ones before it. True for a joining node.
  auto classify = [&](std::span<const uint8_t> nd, uint32_t& empty, uint32_t& bad) {
    uint32_t ns = N;
    const int kind = hfs_detectnode(nd, ns);
    if (kind == kHfsMapNode && ns == N) {
      empty++;
      return false;
    }
    if (kind < kHfsHeaderNode || ns != N) {
      bad++;
      return false;
    }
    if (kind == kHfsLeafNode) hfsscan_processnode(ctx, run, nd.first(N), votes);
    // Pending empty and bad nodes are counted only once a good node follows them. With 5 nodes,
    // then 2 empty and 1 bad, a good one makes it 5 + 2 + 1 + 1 = 9. Those at the outer ends of a
    // run are therefore left out.
    const uint64_t n = uint64_t(run.nodecount) + empty + bad + 1;
    run.nodecount = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    empty = bad = 0;
    return true;
  };

  // Backward, only near the scan's first position: elsewhere the scan saw the earlier nodes.
  if (P - scanstart < int64_t(kHfsScanEmptyMax) * N && ctx->dev) {
    int64_t cur = P;
    uint32_t empty = 0, bad = 0;
    bool stop = false;
    while (!stop && cur > lower) {
      int64_t len = std::min<int64_t>(int64_t(rbuf_.size()), int64_t(kHfsScanEmptyMax) * N);
      len = std::min(len, cur);
      if (cur - len < lower + N) len = std::min<int64_t>((cur - lower + N - 1) / N * N, cur);
      len = len / N * N;
      len = len / ss * ss;
      if (len <= 0) break;
      uint8_t* b = rbuf_.data();
      uint64_t done = 0;
      (void)devscan_readdevi(ctx->dev, b, uint64_t(len), cur - len, &done, kBackReadFlags, 0);
      done = std::min<uint64_t>(done, uint64_t(len));
      if (done < uint64_t(len)) {
        // The sectors after the short read, tried one by one from the top until one reads.
        std::fill(b + done, b + len, uint8_t(0));
        for (int64_t s = len - ss; s >= int64_t(done); s -= ss) {
          uint64_t got = 0;
          const devio_status st =
              devscan_readdevi(ctx->dev, b + s, ss, cur - len + s, &got, kSectorReadFlags, 0);
          if (st == kDevOk && got == ss) break;
          std::fill(b + s, b + s + ss, uint8_t(0));
        }
      }
      // Nodes are taken from the top of the block down, nearest to P first. The start moves only
      // to a node that joins, so empty or bad nodes below it do not extend the run. The counts
      // carry over into the next block.
      for (int64_t q = len; q >= int64_t(N) && !stop; q -= N) {
        const std::span<const uint8_t> nd(b + q - N, size_t(len - (q - N)));
        if (classify(nd, empty, bad)) run.start = cur - len + q - N;
        stop = empty >= kHfsScanEmptyMax || bad >= kHfsScanBadMax;
      }
      cur -= len;
      progress();
    }
  } else {
    lower = P;
  }

  // Forward from the node, in the scan's buffer first, then in the run buffer.
  {
    const uint8_t* p = node;
    uint64_t have = avail;
    int64_t at = P;
    uint32_t empty = 0, bad = 0;
    while (true) {
      if (have < N) {
        // The tail may already lie in the run buffer, overlapping its destination, so memmove is
        // required. The tail is shorter than one node and fits. The new data is read right behind
        // it, which keeps a node split between two reads whole.
        std::memmove(rbuf_.data(), p, size_t(have));
        const int64_t from = at + int64_t(have);
        if (from >= upper || !ctx->dev) break;
        const uint64_t room = std::min<uint64_t>(rbuf_.size() - have, uint64_t(upper - from));
        uint64_t done = 0;
        if (room > 0)
          (void)devscan_readdevi(ctx->dev, rbuf_.data() + have, room, from, &done, kBackReadFlags,
                                 0);
        done = std::min(done, room);
        if (done == 0) break;  // nothing delivered: the run ends here
        have += done;
        p = rbuf_.data();
        progress();
        if (have < N) break;
      }
      // The first pass handles the node at P itself, which the backward walk left out, so it is
      // counted once.
      classify(std::span<const uint8_t>(p, size_t(have)), empty, bad);
      if (empty >= kHfsScanEmptyMax || bad >= kHfsScanBadMax) break;
      p += N;
      have -= N;
      at += N;
    }
  }
  run.blocksize = hfsscan_decideblocksize(votes);
  if (shown) ForcePopStatusStr(ctx->progress, TextArg(u""), nullptr, -1);
  // The insertion point found at the start is still right: the backward walk may have lowered
  // run.start, but not below the end of the previous run on this grid.
  return addnoderun(std::move(run), h);
}

// ---- Volume headers ----

void thfsscan_module::addbootinfo(std::span<const uint8_t> header, bool primary,
                                  int64_t volstart, int64_t backuppos) {
  hfs_initparams p;
  hfs_setinitparams(header, kLeOk, volstart, backuppos, primary ? kTestGood : kTestNone,
                    primary ? kTestNone : kTestGood, p);
  bool aborted = false;
  testtype grade = kTestNone;
  if (!hfs_initparams_testfs(ctx->dev, p, aborted, 0, nullptr, grade)) return;
  hfsscan_ident id;
  id.volstart = volstart;
  id.blocksize = be32(header, kHfsVhBlockSize);
  id.catnodesize = p.catnodesize;
  id.totalblocks = be32(header, kHfsVhTotalBlocks);
  id.version = be16(header, kHfsVhVersion);
  // The fork data is kept as raw header bytes, so identifications can be compared without decoding
  // the extents.
  std::copy_n(header.begin() + kHfsVhExtentsFork, kHfsForkSize, id.extentsfork);
  std::copy_n(header.begin() + kHfsVhCatalogFork, kHfsForkSize, id.catalogfork);
  addident(id, primary ? kTestGood : kTestNone, primary ? kTestNone : kTestGood, grade);
}

// No grade never erases an earlier one, and any grade fills an empty slot. A plausible grade gives
// way only to one that testtype_valid accepts. In all other cases the old grade stays.
uint8_t hfsscan_mergegrade(uint8_t old, uint8_t grade) {
  if (grade == kTestNone) return old;
  if (old == kTestNone) return grade;
  if (old == kTestPlausible && testtype_valid(grade)) return grade;
  return old;
}

// Merges the header into the record at the same start, or adds a new one if the identifications
// conflict. The lock covers both the search and the change, so position j stays valid until the
// insertion.
void thfsscan_module::addident(const hfsscan_ident& id, uint8_t primary, uint8_t backup,
                               uint8_t catalog) {
  CriticalSectionLock guard(ctx->lock);
  const int32_t j = getvinfoinsindx(id.volstart);
  int32_t matched = -1;
  if (j < int32_t(volindex.size())) {
    const hfsscan_volinfo& v = vols_[size_t(volindex[size_t(j)])];
    // A zero block size or catalog node size means unknown and matches any value. Only the first
    // record at this start is compared.
    if (v.id.volstart == id.volstart && (v.id.blocksize == 0 || v.id.blocksize == id.blocksize) &&
        (v.id.catnodesize == 0 || id.catnodesize == 0 || v.id.catnodesize == id.catnodesize))
      matched = volindex[size_t(j)];
  }
  if (matched >= 0) {
    hfsscan_volinfo& v = vols_[size_t(matched)];
    if (v.id.totalblocks == 0 || v.id == id) {
      if (v.id.totalblocks == 0) {
        // A record the start calculation made takes the header's identification.
        const uint32_t ns = v.id.catnodesize;
        v.id = id;
        // The header may come without a catalog node size, and then the value already in the
        // record is kept.
        if (v.id.catnodesize == 0) v.id.catnodesize = ns;
      }
      v.primary = hfsscan_mergegrade(v.primary, primary);
      v.backup = hfsscan_mergegrade(v.backup, backup);
      // Unlike the two header grades, the catalog grade is replaced by the latest test result, not
      // merged.
      v.catalog = catalog;
      markchanged(matched);
      return;
    }
  }
  // A record that agrees in start and sizes but differs elsewhere stays as it is, and the new one
  // inherits its confirm count.
  const uint32_t confirm = matched >= 0 ? vols_[size_t(matched)].confirm : 0;
  const int32_t rec = insvolinfoat(j, id);
  if (rec < 0) return;
  hfsscan_volinfo& v = vols_[size_t(rec)];
  v.primary = primary;
  v.backup = backup;
  v.catalog = catalog;
  v.confirm = confirm;
}

// ---- Per block ----

bool thfsscan_module::detect(uint32_t len, uint32_t valid, int64_t pos) {
  const uint8_t* buf = ctx->scanbuf.data();
  valid = std::min<uint32_t>(valid, uint32_t(std::min<size_t>(ctx->scanbuf.size(), UINT32_MAX)));
  len = std::min(len, valid);
  const int64_t ss = std::max<uint32_t>(ctx->sectorsize, 1);
  const int64_t scanstart = ctx->rangestart <= INT64_MAX / ss ? ctx->rangestart * ss : INT64_MAX;
  // Nodes are searched in all valid bytes, including those past len, whereas headers are tested
  // only within len. The start of the range is capped above so that the multiplication by the
  // sector size cannot overflow.
  scannoderun(buf, pos, scanstart, valid);
  for (uint32_t off = 0; off + kHfsHeaderSize <= len; off += kHfsHeaderSize) {
    const std::span<const uint8_t> piece(buf + off, kHfsHeaderSize);
    // Only a piece with a header's signature is worth the recognition.
    const uint16_t sig = be16(piece, kHfsVhSignature);
    if (sig != kHfsSigPlus && sig != kHfsSigX) continue;
    // The main header and its copy look alike but lie at different places in the volume, so each
    // piece is tried in both roles. Each role that is recognised gives its own volume start.
    for (const bool primary : {true, false}) {
      fsbootrecog r;
      if (hfs_recognize(piece, primary, pos + off, r))
        addbootinfo(piece, primary, r.volstart, r.copypos);
    }
  }
  return true;
}

bool thfsscan_module::processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                                   int64_t gapfree, uint8_t flag) {
  const bool idle = readable == 0 && unreadable == 0;
  // Taken before the base call, which may change the calculation state. A new task is prepared
  // only if none was running either before or after that call.
  const bool wascalculating = calculating();
  bool more = tfsscan_module::processblock(readable, unreadable, sector, gapfree, flag);
  // Every run found since the last calculation is put through an incremental one.
  if (idle && !wascalculating && !calculating() && enabled &&
      (ctx->module_flags[kind] & kModFlagCalcDuringScan) && int32_t(runs.size()) > runsatcalc)
    more |= hfspreparetask(ctx->module_flags[kind] & taskmask, -1, kCalcModeQuick, true);
  return more;
}

}  // namespace vorn
