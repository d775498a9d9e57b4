// What a tree item of an NTFS volume becomes for the rest of the system: its find data (the
// common part every file system fills, with the NTFS record behind it), its panel record, its
// displayed name (a $FILE_NAME chosen among the record's names, a stream suffix, or a made-up
// name for nameless records), its directory times; the index entries of a directory read back
// by their position; and the locator of the record a tree reference names.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "volumes/frec.h"
#include "volumes/logerror.h"
#include "volumes/tvolservman.h"
#include "volumes/voltree.h"

namespace vorn {

class tntfs_volume;
struct mftsecruns;

// Record sources of tree references (the low 25 bits of a directory's reference and of a file
// entry's flags): 0 the volume's MFT, 1..n a fragment of the NTFS search, kSrcSecondList + i an
// entry of its second record list, kRefNone none, kRefSpecial an index entry whose position in
// the parent's index is the record number.
constexpr uint32_t kSrcMft = 0;
constexpr uint32_t kSrcSecondList = 0x1000000;
constexpr uint32_t kSrcIndexEntry = kRefSpecial;

// Attribute selectors: the stream an item stands for.
constexpr uint32_t kSelById = 0x20000, kSelByOffset = 0x40000, kSelByListOffset = 0x80000;
constexpr uint32_t kSelValue = 0xFFFF;

// Parents of the find data: -1 not known, -4 a record shown by its data position.
constexpr int32_t kParentAny = -1, kParentByPosition = -4;

// File attribute bits the find data keeps.
constexpr uint32_t kNtfsAttrMask = 0x4E27;
constexpr uint32_t kNtfsAttrEncrypted = 0x4000;
constexpr uint32_t kNtfsAttrCompressed = 0x800;
constexpr uint32_t kNtfsKeyDirectory = 0x10000000;  // in a $FILE_NAME's flags
// NTFS flags of flagsex.
constexpr uint32_t kFxNtfsDeleted = 0x10, kFxNtfsPositioned = 0x20, kFxNtfsByPosition = 0x80;

// Request flags of record reads from the tree.
constexpr uint32_t kNtfsTreeReadFlags = 0x60000;

// The find data of an NTFS item: the common part, then the NTFS record.
struct ntfs_finddata : finddata {
  int64_t recpos = -1;  // device byte position of the FILE record; -1 addressed by number
  int32_t mftno = 0;
  uint32_t seqno = 0;
  int32_t parent = kParentAny;
  uint32_t recsource = 0;
  uint32_t attrplace = 0;
  int64_t attrrecpos = -1;
  int32_t attrrecno = 0;
  int32_t attrindex = -1;
  uint32_t keycount = 0;
  int32_t fiddir = 0;
  int32_t fidentry = 0;
  int32_t recerror = 0;
  mftrecloc loc() const { return {recpos, uint32_t(mftno)}; }
};

// The panel record of an NTFS item.
struct ntfs_frec : frec {
  int64_t recpos = -1;
  int32_t mftno = 0;
  uint8_t zero = 0;
  uint8_t notdir = 0;
  uint32_t recsource = 0;
  uint32_t ntattributes = 0;
  uint32_t seqno = 0;
};

// ---- Names and times ----
// The four times in NTFS order (creation, modification, MFT change, access) into a directory
// time pair; reset zeroes the pair first.
void ntfiletimes2dir(const uint64_t times[4], dirtimepair& pair, bool reset);
// The stream suffix of an attribute (":name", "::$TYPE", ":name:$TYPE"); its length.
int ntfs_attr_getname(const ntattr* attr, char16_t* buf, int capacity);
// The item's name into buf (at most capacity - 1 units and a terminator): the chosen file name,
// "$file<n>-<seq>" without one, "[vcn..]" or "[MFT<n>]" for a record shown by data position;
// with suffix and an attribute its stream suffix is appended. namelen: the name alone.
int _ntfs_getfilename_ex(ntfile& f, const ntattr* attr, int32_t& parent, bool suffix, char16_t* buf,
                         int capacity, int32_t& namelen);

// ---- Find data ----
// From a $I30 entry longer than 0x52 bytes: the common part.
bool ntfs_entry2FindData(std::span<const uint8_t> entry, finddata& fd);
bool _ntfs_entry2SysFindData(std::span<const uint8_t> entry, ntfs_finddata& fd, int32_t value);
// The size a find data shows of an attribute; sets or clears the encrypted bit. damaged (may be
// nil) tells that the size was cut from what a damaged header claims.
int64_t ntfs_attr2filesize(ntfile& f, const ntattr* attr, uint32_t& attributes,
                           bool* damaged = nullptr);
void _ntfs_file2preFindData(ntfs_finddata& fd, ntfile& f, const ntattr* attr, bool isdir,
                            bool suffix, int32_t& parent);
void _ntfs_file2SysFindData(ntfs_finddata& fd, ntfile& f, bool isdir, const ntattr* attr,
                            int32_t treevalue, bool suffix, int32_t parent, int32_t attrindex);
void ntfs_SysFindData2DrawParams(const ntfs_finddata& fd, ntfs_frec& rec);

// ---- Records behind tree references ----
// The locator of a record source and number (position -1 and number -1 as 0xFFFFFFFF when
// the source cannot name one).
void _ntfs_mftrecparams(uint32_t source, int64_t number, const mftsecruns* frags, mftrecloc& loc);
bool ntfs_locvalid(const mftrecloc& loc);
// One MFT record read into a new buffer of the record size; empty with err on failure.
std::vector<uint8_t> _GetMftRec(tntfs_volume& vol, const mftrecloc& loc, logerror& err,
                                uint32_t flags, int32_t owner);

// ---- Index entries of a directory ----
// A directory opened for reading its entries back: its file with "$I30" prepared.
struct ntfs_dirhandle {
  ntfile file;
  int32_t mftno = -1;
  ntattr* root = nullptr;
  ntattr* alloc = nullptr;
  uint32_t blocksize = 0;
  uint32_t vcnsperblock = 0;
  uint8_t open = 0;
  // The index block read last (its number, -1 none): items of one directory are mostly read
  // one after another.
  int64_t lastblock = -1;
  std::vector<uint8_t> block;
};
bool ntvol_prepare_dir(ntfs_dirhandle& d, tntfs_volume& vol, int32_t mftno, uint32_t flags,
                       int32_t owner);
void ntvol_clear_dir(ntfs_dirhandle& d);
// The entry at an index position into out (its bytes, at most one entry); false with err when
// the position names none or the entry is not longer than 0x52 bytes. cached may be nil or a
// directory prepared already (used when it is the same directory).
bool ntvol_get_entry(ntfs_dirhandle* cached, tntfs_volume& vol, int32_t dirmft, uint32_t position,
                     std::vector<uint8_t>& out, logerror& err, uint32_t flags, int32_t owner);

// Tree parents: -16 < v < 0 becomes -4.
int32_t ntfs_dirid_tovalid(int32_t parent);

// View types 17, 18 and 19 become the editor template types 137, 138 and 139 when such a
// template is loaded.
uint32_t ntfs_getnewtemplatetype(uint32_t viewtype);

}  // namespace vorn
