// The RAID calculation over any buffer: parameters the corrections accept (from the first bytes)
// and member rows (the rest) scored, voted and ranked; the counters stay consistent, and the
// candidates scored from the class sums equal the ones walked stripe by stripe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/raidscan_calc.h"
#include "scan/raidscan_module.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t members = 2 + data[0] % 3;
  raidscan_params p;
  raidscan_defparams(p, members, 512);
  p.disks = 2 + data[1] % 4;
  p.levelmask = uint32_t(data[2]) | (uint32_t(data[3] & 0xF) << 8);
  p.minstripe = 512u << (data[4] % 4);
  p.maxstripe = p.minstripe << (data[4] >> 4 & 3);
  p.samplespan = (data[5] & 1) ? 0 : 1u << (data[5] >> 1 & 7);
  p.ntfstest = data[5] >> 7;
  p.nullperstripe = data[6] & 1;
  p.offset = data[6] >> 1 & 7;
  p.blocksize = 512u << (data[7] % 4);
  p.maxdelay = 1u << (data[7] >> 4 & 1);
  raidscan_correctparams(p, members, 512);
  raidscan_calc c, walks;
  const uint32_t part = 16384;
  if (!raidscan_calcprepare(c, p, members, 512, part, 1 << 16)) return 0;
  if (!raidscan_calcprepare(walks, p, members, 512, part, 1 << 16)) __builtin_trap();
  walks.classlimit = 0;
  std::vector<uint8_t> buf(data + 8, data + size);
  // Repeat the input to whole rows, so short inputs still reach the walks.
  const size_t row = size_t(part) * size_t(members);
  if (!buf.empty() && buf.size() < row) {
    std::vector<uint8_t> rep(row);
    for (size_t i = 0; i < row; i++) rep[i] = buf[i % buf.size()];
    buf.swap(rep);
  }
  raidscan_evalbuffer(c, buf, int64_t(data[1]) * 32, members, part);
  raidscan_evalbuffer(walks, buf, int64_t(data[1]) * 32, members, part);
  for (size_t i = 0; i < c.table.configs.size(); i++) {
    const raidscan_config &a = c.table.configs[i], &b = walks.table.configs[i];
    if (a.votes != b.votes || a.diffsum != b.diffsum || a.pairs != b.pairs) __builtin_trap();
  }
  const std::vector<raidscan_row> rows = raidscan_rank(c);
  for (const raidscan_row& r : rows) {
    if (r.position < 0 || size_t(r.position) >= c.ranked.size()) __builtin_trap();
    if (r.score < 0 || r.score > 1000 || r.state < 0 || r.state > 3) __builtin_trap();
  }
  for (const raidscan_config& cf : c.table.configs)
    if (cf.pairs < 0 || cf.diffsum < 0 || cf.votes < 0) __builtin_trap();
  return 0;
}
