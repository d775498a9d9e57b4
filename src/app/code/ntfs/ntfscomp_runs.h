// A compressed attribute over a decoded run list: the stand-in for the attribute model's run
// arrays where tests, fuzz targets and benchmarks read compressed data from plain run lists.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfscomp.h"
#include "ntfs/ntfsruns.h"

namespace vorn {

class ntfs_runsattr : public ntfs_compattr {
 public:
  ntfs_runsattr(std::vector<ntfs_maprun> runs, uint32_t clustersize, int64_t datasize,
                int64_t initsize)
      : runs_(std::move(runs)), cluster_(clustersize), size_(datasize), init_(initsize) {}

  int64_t datasize() const override { return size_; }
  int64_t initsize() const override { return init_; }
  uint32_t clustersize() const override { return cluster_; }
  int32_t getclusrun(int64_t vcn, int64_t& lcn, int64_t& left) override;
  bool getrun(int32_t run, int64_t& lcn, int64_t& length) override;
  // Reads through the runs: sparse runs give zeros, clusters no run holds give zeros and 32773.
  logerror readclus(uint8_t* buf, uint32_t& count, uint32_t flags, int64_t pos) override;

  const std::vector<ntfs_maprun>& runs() const { return runs_; }

 protected:
  // Reads n bytes at a byte offset of the volume (cluster x cluster size + offset).
  virtual logerror readvolume(uint8_t* buf, uint32_t n, int64_t offset) = 0;

  std::vector<ntfs_maprun> runs_;  // in VCN order
  uint32_t cluster_;
  int64_t size_, init_;
};

}  // namespace vorn
