// Directory index writing of the NTFS write engine: file-name entries inserted into a directory's
// "$I30" B+ tree (full nodes split, the middle entry moving up), removed (an entry with a child
// replaced by the greatest name of its left subtree, empty index blocks given back), keys
// replaced and names found. The cursor of ntfsindex.h positions by name; every changed node is
// written at once, index blocks into the device's modification journal, the root into the
// directory's $INDEX_ROOT value, which the caller writes with ntfs_update_file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "ntfs/ntfsindex.h"
#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;

// Bytes of the duplicated information that replaces a new entry's key bytes 8 to 59.
constexpr uint32_t kDupInfoBytes = 52;

// The index entry naming the file by its $FILE_NAME attribute (processed, resident); empty when
// the attribute holds no value. dupinfo: empty, or kDupInfoBytes bytes.
std::vector<uint8_t> _ntfs_create_direntry(const ntfile& file, const ntattr* fn,
                                           std::span<const uint8_t> dupinfo);
// An empty $INDEX_ROOT value of a directory (48 bytes): index blocks of that size, and the
// volume's clusters-per-block value.
std::vector<uint8_t> ntfs_fill_root(uint32_t blocksize, uint32_t blockvalue);
// An empty INDX record of `size` bytes for the block at that VCN (the buffer holds size bytes).
void ntfs_fill_index_header(std::span<uint8_t> buf, uint32_t size, int64_t vcn);

// Inserts the file's name into the directory: 32784 when the name is there already.
logerror ntfs_dirindx_insertname(ntfile& dir, const ntfile& file, const ntattr* fn,
                                 std::span<const uint8_t> dupinfo);
// The cursor's pending entry inserted at its name's place (the cursor stands where a search
// left it).
logerror ntfs_insert_entry(ntfs_indexcursor& c);
// The pending entry inserted at the cursor's current entry, splitting nodes upwards as needed.
logerror ntfs_doinsert_entry(ntfs_indexcursor& c);
// The pending entry placed before the cursor's current entry of the current node.
logerror ntfs_dir_entryinsert(ntfs_indexcursor& c);
// The cursor's current node, held in `node` with `used` bytes, split into a new block.
logerror ntfs_split_dirrecord(ntfs_indexcursor& c, std::vector<uint8_t>& node, uint32_t used);

// Removes the entry the cursor stands on.
logerror ntfs_remove_entry(ntfs_indexcursor& c);
// Removes the cursor's entry from its node; empty blocks are given back.
logerror ntfs_remove_free_entry(ntfs_indexcursor& c);
// Removes the file's name from the directory: 32785 when the index does not name the file so.
logerror ntfs_dirremove_filename(ntfile& dir, const ntfile& file, const ntattr* fn);

// Replaces the key of the entry of the same name (32785 when missing).
logerror ntfs_updateentry(ntfile& dir, std::span<const uint8_t> entry);
logerror ntfs_search_updateentry(ntfs_indexcursor& c, std::span<const uint8_t> entry);

// The MFT number the directory's index gives the name (length -1: measured up to a 0), or -1;
// err tells a failed search or a bad name.
int64_t ntfs_find_file(ntfile& dir, std::u16string_view name, int32_t length, logerror& err);

// A free index block: its bit set (the bitmap grown when full) and an empty INDX record for it
// in buf; the allocation and the bitmap are created on a directory's first block.
logerror ntfs_allocate_index_block(ntfile& dir, uint32_t vcnsperblock, uint32_t blocksize,
                                   int32_t& vcn, std::span<uint8_t> buf);
logerror ntfs_free_index_block(ntfile& dir, int32_t vcn, uint32_t vcnsperblock,
                               uint32_t blocksize);
// Writes a node (vcn -1: the root) of `used` bytes; the node's index length is set from it.
logerror _ntfs_writedir_record(ntfile& dir, int32_t vcn, uint32_t vcnsperblock,
                               uint32_t blocksize, std::span<uint8_t> node, uint32_t used);
// A new empty $INDEX_ROOT "$I30" in the file.
logerror ntfs_add_index_root(ntfile& file);

}  // namespace vorn
