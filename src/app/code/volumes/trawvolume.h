// The raw pseudo volume: a volume manager without a file system whose whole tree is the files a
// device scan found by their signatures ("[$Raw Files by Signatures]"). Its panels open in the
// reserved root; its only rebuild is processing the raw results again. Its files recover like any
// volume's (the recovery level).
#pragma once

#include "volumes/tvoldrman.h"

namespace vorn {

class trawvolume : public TVolDRManager {
 public:
  trawvolume(device* dev, drvdata* dd = nullptr);

  bool autoreconstruct() override { return true; }
  void set_clust_io(bool) override {}
  void getdiskextent(int64_t& start, int64_t& length, bool whole) override;
  void allvolumesectors() override;
  bool preparedir(int32_t dir, dirparamsblock* params, bool prepare) override;
  std::unique_ptr<dirparamsblock> NewDirParams() override { return nullptr; }
  bool InsRoots(bool flag) override;
  bool ReconstructFS(bool pure) override;
  bool OpenObjectOnFile(const void* dirparams, FId id, bool flag) override;
};

}  // namespace vorn
