// Loading an NTFS volume's master file table from its first records ($MFT with its extension
// records, $MFTMirr, $Bitmap, the upper-case table from $UpCase), reading any MFT record by
// number through the $MFT mapping (or from an MFT file) or by device position, the conversions
// between clusters and device positions, and the choice of the $FILE_NAME to show.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

struct device;
struct TPopStatusRec;
class tntfs_volume;

// Bytes of the buffer a $FILE_NAME value is read into.
constexpr uint32_t kFileNameBuffer = 576;

// Builds the system files and the $MFT mapping from `nrecs` records at the MFT's start. err0:
// the check's error of record 0; readerr: the error of reading the buffer. 32773 when $MFT's
// $DATA cannot be established (the volume then has no MFT).
logerror ntfs_loadfs(tntfs_volume& vol, std::span<uint8_t> buf, uint32_t nrecs, int32_t owner,
                     logerror err0, logerror readerr);
// Finds and processes $MFT's unnamed $DATA and recomputes the MFT record count.
void ntfs_mftdataattr_update(tntfs_volume& vol, logerror& err, int32_t owner);
// Adds one $MFT extension record found elsewhere; the VCN range it adds comes back.
bool ntfs_process_newmftdata_ex(tntfs_volume& vol, std::span<uint8_t> rec, uint32_t mftno,
                                int64_t& startvcn, int64_t& endvcn, int32_t owner);

// Record n into buf (the volume's record size), through the FILE-record check.
bool _ntfs_read_mft_record(tntfs_volume& vol, uint32_t n, std::span<uint8_t> buf, uint32_t flags,
                           logerror& err, int32_t owner);
// Record n through a read-ahead: a chunk of raw records read once and each record served from
// it checked as _ntfs_read_mft_record checks it. A chunk whose read fails, a change of the
// device's journal and the cached system records go to _ntfs_read_mft_record.
struct ntfs_mftreadahead {
  uint32_t first = 0;
  uint32_t count = 0;  // records held
  uint32_t modcounter = 0;
  std::vector<uint8_t> raw;
};
bool ntfs_read_mft_record_ra(tntfs_volume& vol, ntfs_mftreadahead& ra, uint32_t n,
                             std::span<uint8_t> buf, uint32_t flags, logerror& err,
                             int32_t owner);
// Records first.. into buf in one read (held: bytes the buffer holds already from an earlier
// call, then the bytes read); the number of records before the first that fails the check.
uint32_t ntfs_read_mft_records(tntfs_volume& vol, uint32_t first, uint32_t count,
                               std::span<uint8_t> buf, uint32_t flags, uint32_t& held,
                               logerror& err, int32_t owner);
// A record of buf.size() bytes at a device position, through the FILE-record check.
bool _ntfs_read_mftsec_record(int64_t expected, device* dev, std::span<uint8_t> buf, int64_t pos,
                              uint32_t flags, logerror& err, int32_t owner,
                              TPopStatusRec* progress);
// By locator: by number through the volume, by position from the device.
bool ntfs_read_mftrec_ex(tntfs_volume* vol, device* dev, const mftrecloc& loc,
                         std::span<uint8_t> buf, uint32_t flags, logerror& err, int32_t owner);
// The update-sequence fixup of a FILE record of the volume's record size.
bool ntfs_check_mft_record(const tntfs_volume& vol, std::span<uint8_t> rec);

// The upper-case table, from $UpCase where its blocks are plausible, else built in.
void _ntfs_init_upcase(tntfs_volume& vol, ntfile* upcase, int32_t owner);

int64_t ntfs_cluster_to_devofs(const tntfs_volume& vol, int64_t cluster);
int64_t ntfs_devsector_to_cluster(const tntfs_volume& vol, uint32_t& offset, int64_t devofs);

// Bit `bit` of a $BITMAP-type attribute.
bool _ntfs_get_bit(ntfile& f, ntattr* attr, uint32_t flags, int64_t bit, int32_t owner,
                   logerror& err);

// The $FILE_NAME to show: a Win32 or POSIX name before a DOS-only one, a name of the wanted
// parent (-1: any) before others. Its value is left in buf; the entry, or nil.
ntattr* ntfs_searchfilename(ntfile& f, std::span<uint8_t> buf, int64_t parent, int32_t& index);
// The given entry's value (index -1: the one searched), the name area past a short value zeroed.
ntattr* ntfs_getfilename(ntfile& f, int32_t index, std::span<uint8_t> buf, int64_t parent);

}  // namespace vorn
