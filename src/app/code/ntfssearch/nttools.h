// The NTFS search's handling of records found on a device: a FILE hit grows into an MFT fragment
// (read backwards and forwards while the records stay valid and consistent) or into left-over
// runs, a fragment beginning with record 0 leads to the other pieces its $DATA names, an INDX
// hit and every new fragment feed the volume-start evidence, and boot sectors at the start
// values lead to the MFT they name. Also which fragment holds a candidate's record 0, which
// fragments an opened volume's own $MFT covers, and the search's INDX record lists.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/ntfsattr.h"
#include "ntfssearch/ntfsscan.h"

namespace vorn {

struct Gblk;  // a group block of the device scan's volume-start calculation

// ---- INDX record lists ----
bool ins_INDXrecord(ntfs_scan_info& s, int32_t place, int32_t mft, uint16_t seq, int64_t pos);
int32_t _search_rec_index_ofs(const ntfs_scan_info& s, int32_t& place, int64_t pos);
int32_t _search_rec_index(const ntfs_scan_info& s, int32_t mft, uint16_t seq, int64_t pos,
                          int32_t& place);
int32_t _diff_records_number(const ntindxrec* e, int32_t count, int32_t& total, int64_t low,
                             int64_t high);

// ---- Record 0 and the fragments ----
// The record's first non-resident unnamed $DATA (index false) or "$I30" $INDEX_ALLOCATION.
mftattr ntfs_mftrec_indx_data(std::span<const uint8_t> rec, uint32_t recsize, bool index);
// Fragment records that the record's $DATA runs map where the fragments have them; startshere:
// fragment b holds record 0 where the runs put it.
int32_t ntfs_filerec_mftcorrespondence(std::span<const uint8_t> rec, const mftsecruns& list,
                                       bool selectedonly, const volparams& P, int32_t b,
                                       bool& startshere);
// The fragment that best holds P's record 0 (-1 none), its count and the second best.
int32_t ntfs_volgetmftsecno(device* dev, const volparams& P, const mftsecruns& list,
                            int32_t& bestcount, int32_t& second, int32_t owner);

// ---- Record hits and fragment assembly ----
constexpr uint32_t kMaxRecordBuffer = 1 << 20;  // the largest record buffer the search makes
constexpr uint16_t kStrCheckingStart = 1956, kStrReadingFragment = 1957,
                   kStrFragmentNotFound = 1958, kStrDirectoryChecking = 1959;

// The searched device's size in bytes and its sector size (512 when it has none).
int64_t ntfs_devbytes(const ntfs_scan_info& s);
uint32_t ntfs_secsize(const ntfs_scan_info& s);
// Gives the state a record buffer of `bytes` (at least the largest record); false when the
// memory is not there.
bool ntfs_allocrecbuf(ntfs_scan_info& s, uint32_t bytes);

bool ntfs_onrecfound(ntfs_scan_info& s, const uint8_t* buf, int64_t avail, int64_t pos,
                     int64_t blocksector);
bool ntfstool_mftrec_check_fixup(uint32_t sectorsize, std::span<uint8_t> rec, uint32_t recsize);
bool LoadFileRecSectors(ntfs_scan_info& s, int32_t mft, uint32_t z, int64_t avail, int64_t pos,
                        int64_t lower, int64_t range, int32_t runno, int32_t& index);
int32_t LoadMftRun(ntfs_scan_info& s, int32_t mft, bool& isnew, int64_t lower, int64_t pos,
                   int64_t avail);
int32_t _InsertMftSecRun(ntfs_scan_info& s, mftsecfrag&& f);
int32_t ntfs_insertMftShortRun(mftsecruns& list, int32_t records, uint32_t z, int64_t pos);
int32_t mftrun_indx(const mftsecruns& list, uint32_t z, int64_t pos);
void CheckNotProcessedMFTRuns(ntfs_scan_info& s);
// Follows the $MFT's own runs from fragment `index` (which begins with record 0 and is not yet
// processed) for each of its confirmed volume starts; with a group block g of the device scan's
// calculation (index -1: the group's first fragment), for the group's reliable starts instead.
// True when a new fragment was made.
bool OnMftStartRunLoaded(ntfs_scan_info& s, int32_t index, const Gblk* g = nullptr);
void _CheckMFTSector(ntfs_scan_info& s, uint32_t z, bool aftermft, int64_t pos);
int64_t ntfs_mftrec_indx_cluster(std::span<const uint8_t> rec, uint32_t recsize, bool index,
                                 uint16_t& seq);
int64_t _ntfs_mftsec_indx_cluster(ntfs_scan_info& s, uint32_t recsize, uint16_t& seq, bool index,
                                  int64_t pos);

// ---- Volume-start evidence ----
void _addstartsectorvalue(ntfs_scan_info& s, int32_t source, int64_t value, int64_t datum,
                          int32_t weight);
int32_t fasttestsecrun_startsector(ntfs_scan_info& s, mftsecfrag& f, int32_t index,
                                   int32_t valueno, int64_t value);
bool ntfs_read_indxsec_record(ntfs_scan_info& s, uint32_t& size, int64_t pos);
bool _AddFileRecord_WithIndx(ntfs_scan_info& s, uint32_t mft, uint16_t seq, altvaluesarr& t,
                             const mftsecfrag& f, int64_t cluster);
void IndxRecFound(ntfs_scan_info& s, std::span<uint8_t> rec, bool& nothingnew, int32_t increment,
                  int64_t pos);
int32_t ntfs_indexrec_mft_number(std::span<const uint8_t> rec, uint32_t z, uint16_t& seq,
                                 bool& error);
void AddIndxRecord(ntfs_scan_info& s, int32_t mft, uint16_t seq, bool& nothingnew, int64_t pos);
void _CheckBootSectors(ntfs_scan_info& s, bool rangechecked);
void _ntfs_CheckBootSectorCopy(ntfs_scan_info& s, int64_t first, int64_t size);
void _CheckPartitionsBootSectors(ntfs_scan_info& s);
void ntfs_NewBootSecsOnRangeChange(ntfs_scan_info& s);
bool diskofsinscanrange(const ntfs_scan_info& s, int64_t pos);
bool diskextentinscanrange(const ntfs_scan_info& s, int64_t pos, int64_t length);
// Evidence of a fragment just assembled (not yet inserted): its start table.
void ntfs_newfragment_evidence(ntfs_scan_info& s, mftsecfrag& f, int32_t weight0,
                               int32_t weight1);
// Record and cluster size a boot sector names.
void ntfs_bootsizes(std::span<const uint8_t> boot, uint32_t& clus, uint32_t& recsize);

}  // namespace vorn
