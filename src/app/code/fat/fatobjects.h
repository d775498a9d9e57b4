// The objects a FAT or exFAT volume opens for the editor and for recovery (the volume's
// sectors, the root, a directory or file by cluster or from a record, a directory positioned on
// an entry, a FAT copy at a cluster, a cluster in the volume's sectors), the entry records they
// are built from (one entry read back with its name, an exFAT entry set converted), the times
// of entries and the find data of an item.
#pragma once

#include <cstdint>
#include <span>

#include "editor/viewt.h"
#include "fat/fatobj.h"
#include "volumes/logerror.h"
#include "volumes/runs.h"

namespace vorn {

class _tfat_volume;
struct drvdata;
struct finddata;

// View types of the FAT objects: the editor's directory and table views, the exFAT template.
constexpr uint32_t kViewFat12Table = kViewFat12, kViewFat16Table = kViewFat16,
                   kViewFat32Table = kViewFat32, kViewExfatDir = 136;

// Read flags of the openers.
constexpr uint32_t kFatReadObject = 0x60000, kFatReadLink = 0x6000;

// Converts an exFAT entry set (a File entry and its secondaries, or a bitmap or up-case entry)
// into an entry record and its name (name may be nil; namelen 0 then). Fewer than 32 bytes give
// an all-zero record.
void exfat_fillentry(const _tfat_volume& v, std::span<const uint8_t> set, fat_entryrec& out,
                     char16_t* name, int32_t& namelen);
// The entry record of an exFAT File entry (its times, attributes and in-use state), and what a
// Stream Extension, bitmap or up-case entry adds (system: the data length is the valid size too).
void exfat_fileprimary(std::span<const uint8_t> fileentry, fat_entryrec& out);
void exfat_secondary(std::span<const uint8_t> entry, bool system, fat_entryrec& out);
// The name joined from the File Name entries of a set (the first at names[0]), up to count of
// them: each gives at most 15 characters and stops at a zero one; at most 255 in all.
int32_t exfat_bufGetLongName(std::span<const uint8_t> names, int32_t count, char16_t* out);

// Whether an exFAT File entry set passes its set checksum (a deleted set's entries as they were
// in use). True where nothing can be checked: not a File entry, or a set longer than given.
bool exfat_setchecksumok(std::span<const uint8_t> set);

// Reads the entry at byte offset of a directory (its run list) with its name when name is not
// nil (255 characters and a terminator); the read status of the last read made. setfailed (may
// be nil): set when an exFAT entry set fails its checksum (its cluster and sizes are not sure).
logerror getentry(_tfat_volume& v, const runs& dirruns, int64_t offset, uint32_t readflags,
                  int32_t owner, int32_t& namelen, char16_t* name, fat_entryrec& out,
                  bool* setfailed = nullptr);

// Initialises dd on the volume: with allsectors the "Volume sectors" object, else a new empty
// file object (returned).
fat_fileobj* fat_init_object(drvdata& dd, _tfat_volume& v, bool allsectors);

// A file or directory object from its first cluster; false (nothing attached) when refused.
bool _fat_file_prepare(_tfat_volume& v, int64_t cluster, bool nofatchain, uint32_t readflags,
                       int32_t owner, drvdata& dd, uint32_t itemflags, const fat_entryrec* entry,
                       bool isdir, int64_t datalength, int64_t validsize);
bool _fat_root(_tfat_volume& v, drvdata& dd, uint32_t readflags, int32_t owner);
// A directory by its first cluster, with its own entry looked up through its ".." when it has
// one (parentsize, parentflags, parentnofat: what the caller knows of its parent).
bool fat_folder(_tfat_volume& v, int64_t cluster, bool nofatchain, uint32_t readflags,
                int32_t owner, drvdata& dd, uint32_t itemflags, int64_t size);
// A file or directory from a record (itemflags nil: built from the record's parent flags).
bool _fat_file(_tfat_volume& v, int64_t cluster, const fat_fileobj& src, uint32_t readflags,
               int32_t owner, drvdata& dd, const uint32_t* itemflags);
// The parent directory (parentcluster 0: the root) positioned on the entry of cluster, or on
// entry index when it is not -1.
bool fat_entry(_tfat_volume& v, int64_t parentcluster, int64_t cluster, int32_t owner, drvdata& dd,
               uint32_t parentflags, bool parentnofat, int64_t parentsize, int32_t index);
// The FAT copy (0 or 1) positioned on a cluster's entry.
bool fat_fatcluster(_tfat_volume& v, uint32_t copy, drvdata& dd, int64_t cluster);
// The volume's sectors positioned on a cluster.
bool fat_ClusterToObject(_tfat_volume& v, drvdata& dd, int64_t cluster);

// A DOS date-time (time in the low word) with its 10 ms units as FILETIME, moved to UTC by an
// exFAT offset byte whose bit 7 is set (7-bit signed quarters of an hour); 0 for none.
int64_t DOSTimeToLocalTime(uint32_t dostime, uint8_t tenms, bool exfat, uint8_t utcoffset);
// The find data of an entry record and its name.
void direntry2FindData(const fat_entryrec& e, const char16_t* name, int32_t namelen, finddata& fd,
                       uint32_t itemflags);

// Builds the run list of a deleted file whose chain is gone: from its first cluster over the
// free clusters that follow (free in the FAT in use, or in the exFAT allocation bitmap) until
// size bytes are covered; contiguous when neither tells what is free. False when no run could
// be made.
bool fat_deletedruns(_tfat_volume& v, int64_t first, uint64_t size, runs& r);

// Some runs hold clusters that are guessed or another file's: their reads report it.
bool fat_runsdamaged(const runs& r);
// Marks every run of the list as guessed (its reads report no data, the bytes still come).
void fat_runsguessed(runs& r);
// Whether the file of a record, opened at cluster, reads as damaged: its first cluster was
// guessed, or its runs hold guessed clusters or another file's (a live chain short for its size
// or broken in every FAT copy, a deleted file whose first cluster is in use).
bool fat_filedamaged(_tfat_volume& v, int64_t cluster, const fat_fileobj& src);

// The run list of a deleted exFAT file stored contiguously (no FAT chain): its clusters from
// the first, those that the allocation bitmap gives to another file now marked damaged.
bool exfat_deletedcontiguous(_tfat_volume& v, int64_t first, uint64_t size, runs& r);

// Whether an exFAT cluster is in use in the allocation bitmap: 1 used, 0 free, -1 unknown;
// count receives the clusters from it in the same state (at most maximum).
int32_t exfat_bitmapstate(_tfat_volume& v, int64_t cluster, int64_t maximum, int64_t& count);

}  // namespace vorn
