// What the ext tree reconstruction reads of the ext scan module: whether it found inode tables,
// the inode size of the table at a position, and the tables the reconstruction dialog chose,
// placed by their volume starts.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

struct device;
struct extfs_foundtable;
struct fsblocksrec;
class tdevscan_module;

// The ext module of the device's scan when it holds inode tables, else nil; context: the scan
// context it belongs to.
tdevscan_module* extfsscan_tablesmodule(device* dev, const void*& context);
// The inode size of the found table at byte position pos, 0 when none lies there.
uint32_t extfsscan_tableinodesize(device* dev, int64_t pos);
// One entry per row of blocks: the marked rows' tables with their slots in inodes of isz bytes
// and, when a start supports them, the inode number of their first slot (a first number below 1
// moves the table past the slots before inode 1); unmarked rows give an entry not flagged.
void extfsscan_takefound(device* dev, const fsblocksrec& blocks, uint32_t isz,
                         std::vector<extfs_foundtable>& out);

}  // namespace vorn
