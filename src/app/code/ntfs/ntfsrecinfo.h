// The summary of one FILE record: what the NTFS search of a device scan uses to place MFT
// fragments and infer volume parameters, and what the driver uses to confirm $MFT and $MFTMirr.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/ntfsattr.h"

namespace vorn {

struct ntfs_filerec_info {
  uint32_t recsize = 0;      // record size; 0 on entry: the header decides
  uint32_t clustersize = 0;  // inferred from a non-resident segment; 0: none found
  uint32_t indxsize = 0;     // index block size from the $I30 $INDEX_ROOT; 0: none found
  int32_t mftno = -1;        // the record's own MFT number; -1: cannot be told
  mftattr indxattr;          // the non-resident $INDEX_ALLOCATION "$I30"
  mftattr dataattr;          // the non-resident unnamed $DATA that gave firstlcn
  mftattr mainattr;          // the attribute that stands for the file's content
  int64_t firstlcn = -1;     // in: the expected first LCN of $MFT or $MFTMirr, or -1
                             // out: LCN of the first run of dataattr or indxattr, or -1
  int64_t lastlcn = 0;       // highest LCN of any non-sparse run; 0: none, or a bad runlist
  bool hasattrlist = false;  // the record holds an unnamed $ATTRIBUTE_LIST
  bool namesknown = false;   // a usable $FILE_NAME, or no $ATTRIBUTE_LIST
};

// Summarises a FILE record (fixups applied) into `info`. False when its size cannot be told or
// no attribute parses. With `recover` a freed record's overwritten $DATA header is rebuilt in
// place first (see ntfs_firstmftattr_rdata). The attribute views point into `rec`.
bool ProcessFileRec(std::span<uint8_t> rec, bool recover, ntfs_filerec_info& info);

}  // namespace vorn
