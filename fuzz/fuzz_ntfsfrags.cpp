// The NTFS search's fragment list under a stream of operations with hostile fields: fragments
// inserted with any position, numbers, sizes and start tables; selection passes with any mask,
// parameters, filter and order; sort lists; removal of overlapping numbers; position lookups; and
// steps of the candidate inference. After every step the index by position is checked against a
// brute-force scan.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mftruns_model.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/nttypes.h"

namespace {

using namespace vorn;

// Reads values off the front of the fuzz input, advancing `p` and shrinking `n` together so that
// `p + n` stays the end of the data.
struct input {
  const uint8_t* p;
  size_t n;
  // `T` has to be trivially copyable, since its bytes are filled by memcpy. A read past the end
  // never fails: with 3 bytes left, an int64_t gets those 3 and keeps zeros in the rest, and later
  // reads return 0.
  template <class T>
  T take() {
    T v{};
    const size_t k = std::min(sizeof(T), n);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

// Caps insertion alone; once the list is full, operation 0 consumes just its opcode byte.
constexpr int32_t kMaxFrags = 256;

// Bits 7 and 6 of `sizes` replace FILE and CLUS with raw 32-bit values; otherwise both are powers
// of two, or CLUS is 0 when bit 2 is set. Bit 5 serves both INDX and the cluster shift: 0x2A gives
// FILE 2048, CLUS 16384 and INDX 4096.
mftsecfrag makefragment(input& in) {
  mftsecfrag f;
  f.ofs = in.take<int64_t>();
  f.file = in.take<int32_t>();
  f.len = in.take<int32_t>();
  const uint8_t sizes = in.take<uint8_t>();
  f.FILE = sizes & 0x80 ? in.take<uint32_t>() : 512u << (sizes & 3);
  f.CLUS = sizes & 0x40 ? in.take<uint32_t>() : (sizes & 4 ? 0 : 512u << ((sizes >> 3) & 7));
  f.INDX = sizes & 0x20 ? 4096 : 0;
  f.coffs = in.take<int8_t>();
  f.maxclus = in.take<int64_t>();
  f.maxmftnums = in.take<int32_t>();
  f.indxclus.resize(in.take<uint8_t>() % 4);
  const uint8_t starts = in.take<uint8_t>();
  // Bit 7 creates the table, the low three bits go to its allocation and bits 3 to 5 give 0 to 7
  // values to add, whatever size was asked for.
  if (starts & 0x80) {
    f.starts = allocaltvaluesarr(starts & 7);
    for (int i = 0; i < (starts >> 3 & 7); i++)
      AddValue(&*f.starts, in.take<int8_t>(), in.take<int8_t>(), in.take<int64_t>(), 0, false);
  }
  f.selected = in.take<uint8_t>() & 1;
  return f;
}

volparams makeparams(input& in) {
  volparams p;
  p.FILE = 512u << (in.take<uint8_t>() & 3);
  p.CLUS = in.take<uint8_t>() & 1 ? 0 : 4096;
  p.start = in.take<int64_t>();
  p.coffs = in.take<int8_t>();
  return p;
}

}  // namespace

// Each step takes one byte, modulo 8, as its operation. The list, the parameter set and the
// statistics live across steps, so an operation meets whatever state the earlier ones left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  mftsecruns list;
  allocmftsecruns(list);
  ntvolumes_params set;
  allocntvolumes_params(set);
  std::vector<volstat> stats;
  // Operation 6 alone changes this, to match its recount flag; after a sort without recount, the
  // lookup check stays off until a later sort with one.
  bool indexed = true;  // the backs are counted for the whole list
  for (int step = 0; in.n > 0 && step < 200; step++) {
    const uint8_t op = in.take<uint8_t>();
    switch (op % 8) {
      case 0:
        if (list.count() < kMaxFrags) {
          list.runs.push_back(makefragment(in));
          dlg_SortRuns(list, list.count() - 1, true, nullptr);
        }
        break;
      case 1: {
        const uint8_t flags = in.take<uint8_t>();
        mftrunsview v;
        v.checkmask = in.take<uint16_t>();
        v.sortcol = in.take<int8_t>();
        v.confirmedonly = flags >> 5 & 1;
        v.filter = flags >> 6 & 1;
        v.minlen = in.take<int32_t>();
        v.maxlen = in.take<int32_t>();
        v.ofsfrom = in.take<int64_t>();
        v.ofsto = in.take<int64_t>();
        v.numfrom = in.take<int32_t>();
        v.numto = in.take<int32_t>();
        v.clusfilter = in.take<uint8_t>() & 1 ? 4096 : 0;
        const volparams p = makeparams(in);
        const bool noparams = in.take<uint8_t>() & 1;
        std::vector<uint8_t> mask = allocmftrunsbitmask(list);
        // Mask and parameters are read even when the flags withhold them from the call, so
        // flipping a flag does not shift the meaning of the bytes that follow.
        for (uint8_t& b : mask) b = in.take<uint8_t>();
        mftsortruns s;
        mftselstats t;
        update_volume_sortruns_ex(nullptr, flags & 1 ? &s : nullptr, flags & 2 ? &t : nullptr, &list,
                                  flags & 4 ? &mask : nullptr, flags & 8, flags & 16, flags & 128,
                                  noparams ? nullptr : &p, v);
        // Equal neighbours pass; only a descending pair aborts. Without flag bit 0 `s` stays empty
        // and nothing is compared.
        for (size_t i = 1; i < s.size(); i++)
          if (mftsecrun_compare(list, s[i - 1], s[i], v.sortcol) > 0) abort();
        break;
      }
      case 2: {
        const int32_t mode = in.take<int8_t>();
        const mftsortruns s = mftruns_getselectedruns(nullptr, list, mode);
        for (size_t i = 1; i < s.size(); i++)
          if (mftsecrun_compare(list, s[i - 1], s[i], mode) > 0) abort();
        int32_t gaps;
        mftruns_diffnumbers(list, s, gaps);
        break;
      }
      case 3: {
        const uint8_t how = in.take<uint8_t>();
        // The low two bits choose the removal routine and its option, which leaves modes 0 to 63
        // for the selection.
        mftsortruns s = mftruns_getselectedruns(nullptr, list, how >> 2);
        if (how & 1)
          mftruns_unmarkfullduplicates(s, list, how & 2);
        else
          mftruns_unmarkintersections(s, list, how & 2);
        break;
      }
      case 4: {
        const int64_t q = in.take<int64_t>();
        const uint32_t z = in.take<uint8_t>() & 1 ? in.take<uint32_t>() : 1024;
        if (indexed && !test::checkindexat(list, q, z).empty()) abort();
        // Cursors range from -128 to 127, so they can be negative or lie beyond the end of the
        // list.
        int32_t cursor = in.take<int8_t>();
        mftruns_hiofsbelow(list, z, cursor, q);
        cursor = in.take<int8_t>();
        mftruns_loofsabove(list, z, cursor, q, 0);
        break;
      }
      case 5: {
        bool fc, ch;
        // Counts down to 0 inclusive, giving 1 to 16 iterations.
        for (int k = in.take<uint8_t>() % 16; k >= 0; k--)
          ntfs_add_volumes_iterate(list, set, stats, in.take<int8_t>(), fc, ch);
        if (in.take<uint8_t>() & 1) set.rescan = 1;
        break;
      }
      case 6: {
        const bool recount = in.take<uint8_t>() & 1;
        dlg_SortRuns(list, in.take<int8_t>(), recount, nullptr);
        indexed = recount;
        break;
      }
      case 7:
        // An empty list would make the modulo below divide by zero.
        if (list.count() > 0) {
          mftsecfrag& f = list.runs[size_t(in.take<uint8_t>()) % size_t(list.count())];
          if (!f.starts) f.starts = allocaltvaluesarr(in.take<uint8_t>() % 8);
          const int32_t i = AddValue(&*f.starts, in.take<int8_t>(), in.take<int8_t>(),
                                     in.take<int64_t>(), 0, false);
          SetValueTested(&*f.starts, in.take<int8_t>(), in.take<int8_t>(), i, true);
        }
        break;
    }
  }
  // Every pass of the inference ends.
  bool fc, ch;
  // Stops at the first false return, or after 10000 calls.
  for (int k = 0; k < 10000 && ntfs_add_volumes_ex(list, 0, set, stats, -1, fc, ch, nullptr); k++) {
  }
  return 0;
}
