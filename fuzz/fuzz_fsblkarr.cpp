// The FS-fragments array over fuzzer-made statistics: blocks with any records and flags (group
// indexes and marks from the input), groups naming any blocks, start records, volume starts and
// per-start words with any group and start-record indexes; arrays built under fuzzer-chosen
// filters, sort columns, category masks and modes, with marks toggled. Every row must name an
// existing block record and the marked count must equal the marks in the flags.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fsblk_support.h"
#include "scan/fsblkarr.h"

namespace {

using namespace vorn;

struct input {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T get() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  test::fsstats f;
  clustyps& s = f.s;
  const int32_t nblocks = in.get<uint8_t>() % 64;
  const int32_t nshort = in.get<uint8_t>() % 8;
  for (int32_t i = 0; i < nblocks; i++) {
    const int64_t pos = in.get<int64_t>();
    const int32_t len = in.get<int32_t>(), first = in.get<int32_t>();
    const uint32_t unit = in.get<uint8_t>() % 4 * 512, cl = in.get<uint8_t>() % 4 * 4096;
    f.block(pos, len, first, unit, cl);
  }
  for (int32_t i = 0; i < nshort; i++) f.shortrun(in.get<int64_t>(), in.get<int16_t>());
  const int32_t ngroups = in.get<uint8_t>() % 16;
  for (int32_t g = 0; g < ngroups && nblocks > 0; g++) {
    const int32_t first = in.get<uint8_t>() % nblocks;
    const int32_t group = f.group({first});
    const int32_t more = in.get<uint8_t>() % 4;
    for (int32_t k = 0; k < more; k++) s.gblks[size_t(group)].blocks.push_back(in.get<uint8_t>());
    const int32_t starts = in.get<uint8_t>() % 3;
    for (int32_t k = 0; k < starts; k++)
      f.groupstart(group, in.get<int16_t>() * 4096, in.get<uint8_t>(), in.get<uint8_t>(),
                   in.get<uint8_t>() % 3 * 4096, in.get<uint8_t>() % 3 * 512);
    s.gblks[size_t(group)].expected = in.get<uint8_t>();
  }
  // Raw flags words: any group index and mark.
  for (int32_t i = 0; i < nblocks && in.n > 0; i++)
    if (in.get<uint8_t>() & 1) s.blkGindx[size_t(i)] = in.get<uint32_t>();
  const int32_t nstarts = in.get<uint8_t>() % 4;
  for (int32_t v = 0; v < nstarts; v++) {
    const int32_t k = f.vstart(in.get<int16_t>() * 4096, in.get<uint8_t>() % 3 * 4096,
                               in.get<uint8_t>() % 3 * 512);
    const int32_t links = in.get<uint8_t>() % 6;
    for (int32_t l = 0; l < links; l++) {
      s.links[size_t(k)].groups.push_back(in.get<int8_t>());
      s.links[size_t(k)].links.push_back(in.get<uint32_t>());
    }
    s.links[size_t(k)].linkcount = in.get<uint8_t>();
  }
  fsblkrequest rq = test::request(s, in.get<int8_t>());
  rq.catmask = in.get<uint8_t>() & 1 ? in.get<uint16_t>() & 0x23f : 0;
  rq.sortgiven = 1;
  rq.sortcol = in.get<int8_t>() % 12;
  fsblkarr a;
  uint32_t present = 0;
  clustyps_getfsblks(a, rq, in.get<uint8_t>() % 3 * 4096, &present, true, 0);
  for (int round = 0; round < 4 && in.n > 0; round++) {
    fsblkfilter& fl = a.filter;
    fl.enabled = in.get<uint8_t>() & 1;
    fl.minlen = in.get<int16_t>();
    fl.maxlen = in.get<int16_t>();
    fl.minpos = in.get<uint64_t>();
    fl.maxpos = in.get<uint64_t>();
    fl.lownum = in.get<int32_t>();
    fl.highnum = in.get<int32_t>();
    fl.sortcol = in.get<int8_t>() % 12;
    fl.descending = in.get<uint8_t>() & 1;
    fl.shown = in.get<uint16_t>() & 0x23f;
    fl.marked = in.get<uint16_t>() & 0x23f;
    const uint8_t mode = in.get<uint8_t>();
    clustyps_getfsblkarr(a, in.get<uint16_t>() & 0x23f, mode & 1, mode & 2, &present);
    for (int32_t r = 0; r < a.rowcount(); r++) {
      const int64_t b = clustyps_fsblkgetindx(a, r);
      if (b < 0 || b >= int64_t(s.views.size())) __builtin_trap();
    }
    const int32_t toggles = in.get<uint8_t>() % 8;
    for (int32_t t = 0; t < toggles && a.rowcount() > 0; t++)
      clustyp_fsblkarr_toggle(a, in.get<uint16_t>() % a.rowcount(), in.get<uint8_t>() % 3);
    if (mode & 4) fsblk_markall(a, mode & 8, (mode & 16) ? &fl : nullptr);
    int32_t marks = 0;
    for (uint32_t e : s.blkGindx) marks += (e & kBlkMarked) != 0;
    if (marks != s.markedcount) __builtin_trap();
  }
  return 0;
}
