// Statistics of FS fragments built by hand for the FS-fragments tests, fuzz target and benchmark:
// blocks with their records, groups of blocks with start records, volume starts and their
// supporting groups.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"
#include "scan/fsblkarr.h"

namespace vorn::test {

struct fsstats {
  clustyps s;

  // A block (before any short run is added); its index.
  int32_t block(int64_t position, int32_t length, int32_t firstnum = -1, uint32_t unit = 1024,
                uint32_t cluster = 4096) {
    fsview_row r;
    r.position = position;
    r.unit = unit;
    r.clustersize = cluster;
    r.firstnum = firstnum;
    r.length = length;
    const size_t at = s.blkGindx.size();
    s.views.insert(s.views.begin() + int64_t(at), r);
    s.blkGindx.push_back(kNoGroup);
    return int32_t(at);
  }
  // A short-run record after the blocks.
  int32_t shortrun(int64_t position, int32_t length, uint32_t unit = 1024) {
    fsview_row r;
    r.position = position;
    r.unit = unit;
    r.length = length;
    s.views.push_back(r);
    return int32_t(s.views.size() - 1);
  }
  // A group of blocks (the first opens it); its index.
  int32_t group(std::initializer_list<int32_t> blocks) {
    Gblk g;
    g.firstblock = uint32_t(*blocks.begin());
    for (int32_t b : blocks) {
      g.blocks.push_back(uint32_t(b));
      s.blkGindx[size_t(b)] = uint32_t(s.gblkcount);
    }
    s.gblks.push_back(g);
    return s.gblkcount++;
  }
  // A start record of a group; its index in the group.
  int32_t groupstart(int32_t g, int64_t position, uint32_t support, uint8_t flags = 0,
                     uint32_t cluster = 4096, uint32_t unit = 1024) {
    blkstart b;
    b.position = position;
    b.clustersize = cluster;
    b.parameter = unit;
    b.supportcount = support;
    b.all = b.live = support;
    b.flags = flags;
    s.gblks[size_t(g)].starts.push_back(b);
    return int32_t(s.gblks[size_t(g)].starts.size() - 1);
  }
  // A volume start; its index.
  int32_t vstart(int64_t position, uint32_t cluster = 4096, uint32_t unit = 1024) {
    blkstart b;
    b.position = position;
    b.clustersize = cluster;
    return clustyps_addstart(s, cluster, b, unit, position);
  }
  // A group supporting a volume start (best: one of its best supporters) through its start
  // record rec.
  void supports(int32_t start, int32_t g, int32_t rec, bool best, bool supporting = true) {
    vstart_gblks& l = s.links[size_t(start)];
    l.groups.push_back(g);
    l.links.push_back(uint32_t(rec) | (supporting ? 1u << 30 : 0) | (best ? 1u << 29 : 0));
    l.linkcount++;
  }
};

inline fsblkrequest request(clustyps& s, int32_t volstart, tdevscan_module* module = nullptr) {
  fsblkrequest r;
  r.module = module;
  r.statistics = &s;
  r.volstart = volstart;
  return r;
}

}  // namespace vorn::test
