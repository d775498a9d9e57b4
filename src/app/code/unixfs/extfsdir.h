// ext directory reading: a directory's data walked entry by entry, deleted entries included (the
// slack after a live entry is searched for entries that were removed), the names of entries, the
// time pair a directory is dated by, and one entry read again by its offset. The volume manager
// loads its tree with it and the tree reconstruction runs it over every directory inode found.
//
// Directory bytes are untrusted: record and name lengths are checked before use, an entry never
// reaches past its block, and the walk ends at 2^32 bytes of directory data or the end of its
// run list, whichever comes first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "unixfs/extfsdrv_disk.h"
#include "volumes/logerror.h"
#include "volumes/runs.h"

namespace vorn {

class textfs_volume;

// Directory data is walked up to this many bytes.
constexpr int64_t kExtDirDataMax = int64_t(1) << 32;
// A nameless entry's name: "I%06u" with its inode number.
constexpr int kExtNameMax = 255;

// The earliest and latest time of an inode as directory times (0: none). The creation time
// counts only when the record is at least 148 bytes long.
void extfs_tminode_to_dir(std::span<const uint8_t> inode, uint32_t length, uint16_t pair[2]);

// An inode time in seconds since 1970: the signed 32-bit field plus the epoch bits of its extra
// word (extra & 3) << 32 when the record has that word.
int64_t extfs_inodeseconds(std::span<const uint8_t> inode, size_t field, size_t extra,
                           bool hasextra);

// The entry's name into name (at most 255 characters and a terminator); avail: bytes of the
// entry that may be read. Its length, 0 for none.
int extfs_direntry_getname(std::span<const uint8_t> entry, uint32_t avail, char16_t* name);

// A directory walk: one per directory, from extfs_loaddir_findfirst (or _inodefindfirst) to
// extfs_loaddir_findclose, which frees its buffer and run list.
struct extfs_dirsearch {
  textfs_volume* vol = nullptr;
  std::vector<uint8_t> block;  // the buffered directory block
  int64_t own = 0;     // expected own inode number, checked against "." (0 or below: not)
  int64_t parent = 0;  // expected parent, checked against ".." (-2: learnt; 0 or below: not)
  int32_t kind = 0;    // found-table kind (0: the volume's own inode tables)
  int64_t ref = 0;     // the directory's reference (slot in its found table)
  int64_t inodebase = 1;  // inode number of the found table's first slot
  uint16_t dirtime[2] = {};
  uint32_t generation = 0;  // the directory inode's, for its blocks' checksums
  runs r{};
  int64_t blockpos = 0;  // byte position of the buffered block in the directory data
  uint32_t offset = 0;   // offset of the current entry in the block
  bool inslack = false;  // the current entry was found in slack space (a deleted one)
  bool blockbad = false;  // the buffered block failed its checksum
  logerror status = kLeOk;
  bool brk = false;  // a read was aborted by the user
  uint32_t ioflags = 0;
  int32_t owner = 0;
  bool deleted = false;   // search slack space for deleted entries
  uint32_t slackend = 0;  // end of the slack area being searched, 0: none

  extfs_dirsearch() = default;
  extfs_dirsearch(const extfs_dirsearch&) = delete;
  extfs_dirsearch& operator=(const extfs_dirsearch&) = delete;
  ~extfs_dirsearch();

  uint32_t blocksize() const { return uint32_t(block.size()); }
  // The current entry and the bytes from it to the block end.
  std::span<const uint8_t> entry() const {
    return std::span<const uint8_t>(block).subspan(offset);
  }
  // The byte offset of the current entry in the directory data.
  int64_t entrypos() const { return blockpos + offset; }
};

// Reads the block at the reader's position; the entry offset returns to 0, the slack area is
// dropped; the read status.
logerror extfs_loaddir_updatebuffer(extfs_dirsearch& s);
// Moves to the directory's next block (skipping blocks that do not continue a directory); false
// at the end of the data or on a break.
bool extfs_loaddir_nextblock(extfs_dirsearch& s);
// Moves to the next entry, live or (in slack space) deleted; false at the end.
bool extfs_loaddir_findnext(extfs_dirsearch& s);
// Reads block 0 (the reader's runs already built), checks "." and "..", and steps over them.
bool extfs_loaddir_findfirst(extfs_dirsearch& s);
void extfs_loaddir_findclose(extfs_dirsearch& s);

// Reads an inode of the volume. kind 0: the volume's own tables, else (when they cannot locate
// it) the found table whose known inode numbers hold n (kind, slot and inodebase then name it);
// kind k > 0: slot `slot` of the found table k (inodebase its first inode number).
bool extfs_get_inoderec_ex(textfs_volume& vol, int64_t n, int32_t& kind, int64_t& slot,
                           int64_t& inodebase, int64_t& position, uint8_t* buf, uint32_t length,
                           uint32_t ioflags, int32_t owner, logerror& error);

// Opens directory inode n for a walk with deleted entries: the inode read (must be a directory),
// its time pair, its runs (at most 2^32 bytes), then extfs_loaddir_findfirst.
bool extfs_loaddir_inodefindfirst(extfs_dirsearch& s, textfs_volume& vol, int64_t n,
                                  int32_t owner, uint32_t ioflags, int64_t inodebase, int64_t ref,
                                  int32_t& kind, int64_t parent);

// Opens a directory inode already read (n its number, 0 unknown; ".." is not checked): its time
// pair, its runs (at most 2^32 bytes), then extfs_loaddir_findfirst.
bool extfs_loaddir_inodebuffindfirst(extfs_dirsearch& s, textfs_volume& vol,
                                     std::span<const uint8_t> inode, int64_t n, int32_t owner,
                                     uint32_t ioflags);

// A directory block read whole without errors and kept for the entries read from it next, so
// that reads which bypass the device cache cost one device read per block, not per entry.
struct extfs_keptblock {
  std::vector<uint8_t> bytes;
  int64_t pos = -1;  // byte offset in the directory's data; -1: none kept
  bool good = false;  // read without errors; else its entries are read one by one
};

// Whether the block holding byte `offset` of directory inode n's data (runs r) passes its
// checksum; true where none can be checked or the block cannot be read. checked/ok keep the
// last block's outcome (checked -1: none yet); a kept block at that place is not read again.
bool extfs_direntryblockok(textfs_volume& vol, const runs& r, uint32_t n, uint32_t generation,
                           int64_t offset, int32_t owner, uint32_t ioflags, int64_t& checked,
                           bool& ok, const extfs_keptblock* kept = nullptr);

// Reads length bytes of a directory's data at byte offset (cut at the end of its block, the
// rest of buf zeroed); the bytes delivered, error the read's status. With kept, the entry's
// block is read whole and kept (when it reads without errors) for the entries after it.
uint32_t extfs_getdirentry(textfs_volume& vol, const runs& r, uint8_t* buf, logerror& error,
                           int32_t owner, uint32_t ioflags, uint32_t length, int64_t offset,
                           extfs_keptblock* kept = nullptr);

}  // namespace vorn
