// MFT record writing of the NTFS write engine: a file's changed attributes laid out into its
// FILE records, the update sequence applied before each write, $MFTMirr's first record kept
// equal to $MFT's, free records found and marked in $MFT's bitmap, records appended to $MFT and
// records freed. Every record goes through the attribute writer into the device's modification
// journal.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;

// Applies the update sequence to a record before it is written: the sequence number is
// incremented and each 512-byte sector's last two bytes are saved into the array and replaced
// by it. False (nothing changed) when the header's array does not fit the record.
bool ntfs_insert_fixups(std::span<uint8_t> rec);
// Undoes ntfs_insert_fixups: the saved words go back to the sector tails.
void ntfs_remove_fixups(std::span<uint8_t> rec);

// The size a record of the file takes with its attributes as they stand (the end mark
// included); the largest over the file's records.
uint32_t ntfs_file_recsize(const ntfile& f, uint32_t mftno);
uint32_t ntfs_file_maxrecsize(const ntfile& f);

// Record n of $MFT written from buf (the volume's record size); records 0, 1 and 6 only from
// the buffers of the volume's system files.
logerror _ntfs_write_mft_record(tntfs_volume& vol, uint32_t n, std::span<uint8_t> buf);
// Writes every record of the file that holds a changed or removed attribute.
logerror ntfs_update_file(ntfile& f);
// $MFT's records, then its first record copied to $MFTMirr.
logerror ntfs_update_mftmirr(tntfs_volume& vol);
// A new FILE header on the zeroed buffer.
void ntfs_fill_mft_header(std::span<uint8_t> buf, const tntfs_volume& vol, uint32_t mftno,
                          uint16_t seqno);
// A free MFT record (never 0 to 23); n -1 when none (32775).
logerror new_ntfile(tntfs_volume& vol, int64_t& n);
logerror ntfs_mftbitmap_setusedbit(tntfs_volume& vol, uint32_t mftno, bool used);
// Appends one record to $MFT; buf (the record size) receives its image.
logerror ntfs_extend_mft(tntfs_volume& vol, std::span<uint8_t> buf);
logerror ntfs_freemft_record(tntfs_volume& vol, uint32_t mftno);
// Frees every record of the file, the last of its list first.
logerror ntfs_file_freemft(ntfile& f);

}  // namespace vorn
