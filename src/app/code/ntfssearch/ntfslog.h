// The NTFS search state as text: the "[ntfsscan3.1]" section of a scan log (written by the NTFS
// Search window and by the device scan's NTFS module) and the "[mftruns]" fragment list file,
// with the older sections and keys still read. Readers take every count and value as hostile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ntfssearch/ntfsscan.h"

namespace vorn {

class logwriter;
struct TTextFileEx;
struct devscan_modltrack;
struct devscan_info;
struct clustyps;

// The volume text: "FILE:0x..; CLUS:0x..; INDX:0x..; coffs:0x..; start:0x..; size:0x..".
std::string ntfs_volumetext(const volparams& v, int64_t start, int64_t size);

// The fragment keys: view settings, the fragments, per fragment its gaps, extension records,
// cluster pair and start values, with details also its record lists, index clusters and cluster
// types; the left-over runs. vol (nil none) adds "volume=" with start and size.
bool ntfs_storemftruns(logwriter& w, const mftsecruns& list, const volparams* vol, int64_t start,
                       int64_t size, bool details);
// The "[ntfsscan3.1]" section from its header (scan_dev= for a single device). Clears the
// state's modified flag when all was written.
bool store_ntfs_scaninfo(ntfs_scan_info& s, logwriter& w);
// A whole "[mftruns]" section.
bool ntfs_store_mftruns(device* dev, const mftsecruns& list, const volparams* vol, int64_t start,
                        int64_t size, logwriter& w);

// What reading a fragment key needs besides the list: the state (nil none) for the data
// version, mode flag 0x1 and the dropped-starts counter; details; sector units; the device's
// sector size; the volume record of "volume=" (nil none); the context for cluster types (nil:
// they are skipped).
struct ntfs_fragkeyread {
  ntfs_scan_info* state = nullptr;
  bool details = false;
  bool oldest = false;
  uint32_t sectorsize = 512;
  volparams* vol = nullptr;
  devscan_info* ctx = nullptr;
};
// True when the line was a fragment key (consumed, whether its values were usable or not).
bool ntfs_sysloadmftruns(TTextFileEx& reader, char* line, mftsecruns& list,
                         const ntfs_fragkeyread& how);

// Reads an NTFS section ("[ntfsscan3.1]", "[ntfsscan]", "[ntfsscan2]", "[ntfsscan3]"): from the
// current line when it is such a header, else searched from the start of the text. A new state
// is built aside and handed over in `out` only when a section was read (the caller swaps it in).
// module: the device scan's module reads it (scan_flags applies, candidates are not capped);
// track: its log-track record (nil none); stats: the module's statistics for group-block start
// lines (nil none). otherdevice receives whether the log describes another device.
bool _load_ntfs_scaninfo(TTextFileEx& reader, char* line, device* dev, bool module,
                         devscan_modltrack* track, clustyps* stats, devscan_info* ctx,
                         std::unique_ptr<ntfs_scan_info>& out);
// Reads a "[mftruns]" section, or the fragment keys of an NTFS scan-log section (notlist true),
// into the list and the volume record. True when a section was found.
bool ntfs_load_mftruns(TTextFileEx& reader, char* line, device* dev, ntfs_scan_info* state,
                       mftsecruns& list, volparams& vol, bool& notlist);

}  // namespace vorn
