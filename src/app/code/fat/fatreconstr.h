// The virtual reconstruction of a FAT or exFAT volume from directory fragments: the fragments
// are collected from the device scan (the FAT search or the exFAT scan module) and from a scan
// of the volume's own data area, cluster by cluster; the manager then links them into a tree
// in memory. Nothing is written to the volume.
#pragma once

#include <cstdint>

#include "fat/fatrestore.h"

namespace vorn {

class _tfat_volume;
struct TPopStatusRec;

// Scan-module masks of the device scan.
constexpr uint32_t kFragModuleFat = 4, kFragModuleExfat = 8;
// Their kinds (the bit numbers of the masks).
constexpr int32_t kFragModuleKindFat = 2, kFragModuleKindExfat = 3;
// Texts of the reconstruction.
enum : uint16_t {
  kFatStrReadingFragments = 1604,  // "Reading: FAT Cluster %~lu (%l%%)\nDirectory Fragments: %~l"
  kFatStrBuildingVfs = 1668,       // "Building Virtual FS..."
  kFatStrBreakQuestion = 2091,     // "Do you wish to break the operation?\n..."
  kFatStrBuildVfs = 2143,          // "Build Virtual File System (Read-only)"
  kFatStrContinue = 2170,          // "Continue reconstruction"
  kFatStrDefault = 2172,           // "Default reconstruction"
  kFatStrFullScanPartition = 2175, // "Full scan within the partition"
  kFatStrRescan = 2177,            // "Rescan current file system"
  kFatStrOtherResults = 2178,      // "Other Results + Full Scan..."
  kFatStrContinueFullScan = 3452,  // "Continue Full Scan"
  kFatStrConfirmVfs = 3770,        // "OK to process virtual reconstruction (in memory only)"
  kFatStrHintDefault = 3772,       // "Use default reconstruction for the first time..."
  kFatStrHintFullScan = 3773,      // "Run Full Scan to find more lost results"
  kFatStrHintOtherVolumes = 3774,  // "You may try other volumes ..."
};

// Collects fragments on a worker that holds the device: the device scan's (when the switch
// asks for them) and the data area's from the scan position on (when the read switch is set).
// A break, a read the user aborts or a read that delivers nothing stops the collection with
// what was gathered. False only when the volume cannot be scanned at all.
bool sysfat_getfolderslist(_tfat_volume& v, fat_reconstrstate& s, TPopStatusRec* progress,
                           int32_t owner);

// Reconstruction options: 0 continue, 1 rescan, 2 default, 3 full scan.
constexpr int32_t kReconstrContinue = 0, kReconstrRescan = 1, kReconstrDefault = 2,
                  kReconstrFullScan = 3;

// What the dialog offers for a volume: the enabled options (bit per option), the preselected
// one, the text of option 3 and the step hint.
struct fat_reconstroffer {
  uint32_t enabled = 0;
  int32_t preselect = kReconstrFullScan;
  uint16_t fullscantext = kFatStrFullScanPartition;
  uint16_t hint = kFatStrHintDefault;
  bool scanfound = false;      // the device scan found this volume
  bool modulecompleted = false;  // the scan module has covered the volume's data area
  bool modulepresent = false;
};
// The device-scan facts the offer depends on (found by the caller through the scan services).
struct fat_reconstrfacts {
  bool scanfound = false;
  bool modulepresent = false;
  bool modulecompleted = false;
  bool modulescanning = false;
};
fat_reconstroffer fat_reconstr_offer(const _tfat_volume& v, const fat_reconstrstate& s,
                                     const fat_reconstrfacts& f);
// Sets the switches for option 0 to 2; true when the fragments must be collected, false when
// only the tree is rebuilt. haveresults: the device has the FAT search's results (FAT) or the
// exFAT module (exFAT).
bool fat_reconstr_start(fat_reconstrstate& s, const _tfat_volume& v, int32_t option,
                        bool haveresults);

}  // namespace vorn
