// The objects of an NTFS volume that editors, record viewers, the recovery engine and the
// tools open into a drive-data record: a file's FILE record, its unnamed data, any named or
// typed attribute (a directory's $I30 index in index view), the raw sectors of an MFT record at
// a device position, and the index entry that names a file. Each routine answers true when the
// object opened; on failure the drive-data record is left as it was (a file the routine opened
// is released), so that a caller can try the next kind of object.
#pragma once

#include <cstdint>
#include <string_view>

#include "ntfs/ntfsfile.h"
#include "volumes/drvdata.h"

namespace vorn {

class tntfs_volume;
struct rcvparams;

// Attaches the volume to the record: without sectors an empty NTFS object, with sectors the
// volume's sectors ("Volume sectors").
void _ntfs_init_object(drvdata& dd, tntfs_volume& vol, bool withsectors);

// What an attribute object is opened with.
struct ntattrobjreq {
  int32_t entryid = -1;  // -2: an object without a title
  int32_t parent = -1;   // the directory whose name the title shows
  bool plainname = false;
  bool efsbackup = false;  // the EFS raw backup view of an encrypted $DATA
  bool indexview = false;
};

// Opens an attribute of the file (moved into the object on success): by type and name, or
// with type -1 by id, or with id -1 by offset in the base record. The view is set: 17 for the
// record (type 0), 18 for a "$I30" index, 19 for the attribute list, else the data view.
// attrrec names the record the id or offset belongs to when it is not the base record (an
// attribute held in an extension record).
bool init_ntfile_attr_ex(ntfile& f, drvdata& dd, tntfs_volume& vol, const ntattrobjreq& req,
                         int64_t id, int64_t offset, std::u16string_view name, int64_t type,
                         const mftrecloc* attrrec = nullptr);
// The file from its locator, then init_ntfile_attr_ex. With recovery parameters the EFS backup
// view is asked for (active parameters with an EFS mode) and the record's backup flag set.
bool alt_NTFS_Attr_ex(tntfs_volume& vol, drvdata& dd, rcvparams* params, const mftrecloc& loc,
                      ntattrobjreq req, int64_t id, int64_t offset, std::u16string_view name,
                      int64_t type, int32_t owner, const mftrecloc* attrrec = nullptr);
// By MFT number (the volume's system files needed), type and name.
bool _NTFS_Attr_uni(tntfs_volume& vol, int32_t parent, uint32_t mftno, int64_t type,
                    std::u16string_view name, drvdata& dd, bool indexview, int32_t owner);

bool NTFS_Data(tntfs_volume& vol, int32_t parent, uint32_t mftno, drvdata& dd, int32_t owner);
bool ntfs_Folder(tntfs_volume& vol, int32_t parent, uint32_t mftno, drvdata& dd, int32_t owner);
// The "$I30" allocation in index view when the record is known, else its root.
bool _ntfs_indexattr(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                     int32_t owner);
bool _ntfs_folder_mft(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner);
// The file's FILE record (the file opened from the locator when f is nil).
bool _ntfs_file_mftobject(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                          int32_t parent, int32_t owner);
// The unnamed $DATA (unless f is nil and parent is -4), else the FILE record.
bool ntfs_filedataobject(tntfs_volume& vol, drvdata& dd, ntfile* f, const mftrecloc& loc,
                         int32_t parent, rcvparams* params, int32_t owner);
// An MFT record: by number through the $MFT (or the MFT file), by position as device sectors.
bool _MFT_Data(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner);
bool ntfile_mftrecobject(tntfs_volume& vol, drvdata& dd, const mftrecloc& loc, int32_t owner);
// A directory entry: its directory's index, its file's data, or its record.
bool _ntfs_entry2data(std::span<const uint8_t> entry, tntfs_volume& vol, drvdata& dd,
                      int32_t owner);
// The attribute an NTFS find data's attribute place names, else the file's data.
bool ntattridex2object(tntfs_volume& vol, drvdata& dd, rcvparams* params, uint32_t place,
                       const mftrecloc& loc, ntfile* f, int32_t parent, int32_t owner);

// ---- Index positions ----
// Entries of a node from its first entry (offset -1: the root's) that start before upto.
int32_t get_entry_no(std::span<const uint8_t> node, int64_t from, uint32_t upto);
// Opens the "$I30" index of the directory positioned on the entry of that name.
bool _ntfs_entry(tntfs_volume& vol, drvdata& dd, uint32_t dirmft, std::u16string_view name,
                 int32_t owner);
bool ntfs_mftToEntry(tntfs_volume& vol, drvdata& dd, uint32_t mftno, int32_t owner);
bool ntfs_attrinfo_to_entry(tntfs_volume& vol, const objdata* o, drvdata& dd, int32_t owner);

}  // namespace vorn
