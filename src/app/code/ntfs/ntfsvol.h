// The opened NTFS volume: the volume object of the file-system layer and the context record
// of every NTFS routine. It is made from a confirmed parameter block, loads the master file
// table and keeps the system files, the $MFT mapping, the upper-case table and the unit buffers
// of compressed reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ntfs/ntfscomp.h"
#include "ntfs/ntfsfile.h"
#include "ntfs/ntfsparams.h"
#include "volumes/tvolume.h"

namespace vorn {

// The three system files kept open: $MFT (record 0), $MFTMirr (1) and $Bitmap (6).
struct ntfs_sysfiles {
  std::array<ntfile, 3> files;
  std::array<bool, 3> present = {true, false, false};
};
constexpr int kSysMft = 0, kSysMirr = 1, kSysBitmap = 2;

// Entries of the attribute type codes.
enum : int {
  kTypeStdInfo,
  kTypeAttrList,
  kTypeFileName,
  kTypeData,
  kTypeIndexRoot,
  kTypeIndexAlloc,
  kTypeBitmap,
  kTypeCodes
};

class tntfs_volume : public tvolume {
 public:
  explicit tntfs_volume(device* dev);
  ~tntfs_volume() override;  // Done

  // Makes the volume from the block and loads its MFT. A volume whose MFT could not be loaded
  // still exists: it has no system files.
  static std::unique_ptr<tntfs_volume> Open(device* dev, const initparams& params,
                                            int32_t owner);

  // The system file (kSysMft, kSysMirr, kSysBitmap), or nil.
  ntfile* sysfile(int i);
  // The unnamed $DATA of $MFT (its first entry), or nil while not loaded.
  ntattr* mftdata();

  int64_t volstart = 0;
  int64_t volsize = 0;  // 0: the block gives no sector count
  std::array<uint32_t, kTypeCodes> attrtypes = {};
  uint32_t sectorsize = 0;
  uint32_t secperclus = 0;
  uint32_t clustersize = 0;
  uint32_t mftrecsize = 0;
  uint32_t clusperrec = 0;   // in the boot sector's encoding (246 for 1 KiB in 4 KiB clusters)
  uint32_t indxrecsize = 0;
  uint32_t clusperindx = 0;  // likewise
  uint32_t rootblocksize = 0;  // the value a new $INDEX_ROOT header holds
  int64_t totalsectors = 0;
  int64_t clustercount = 0;
  int64_t devsectors = 0;  // the volume size in whole device sectors
  int64_t mftcluster = 0;
  int64_t mirrcluster = 0;
  uint8_t mftsource = 0;
  uint8_t mftgrade = 0;
  uint8_t mirrgrade = 0;
  std::vector<char16_t> upcase;  // 65,536 units once built
  uint8_t reconstructed = 0;
  int32_t mftfile = -1;  // the MFT file's handle in source mode 2, else -1
  std::unique_ptr<ntfs_sysfiles> sys;
  int32_t mftdataidx = -1;  // of $MFT's unnamed $DATA in the $MFT file's entries
  uint32_t mftrecords = 0;
  uint8_t writeprepared = 0;
  int64_t mftzonestart = 0, mftzoneend = 0;
  initparams params;
  uint8_t scanorigin = 0;
  ntfs_compbuffers compbufs;
};

// Derives the volume's fields from the parameter block and the device.
void ntfs_init_volume(tntfs_volume& vol, const initparams& p, device* dev);

}  // namespace vorn
