// The RAID path of the sector engine: a piece of a request on a RAID set is mapped onto one
// member, served from that member's read-ahead or read and written on the member (units
// converted, the member's start added, image members opened on demand), and a read that fails
// on a member of a set with redundancy is rebuilt from the other members: from a mirror copy,
// or as the XOR of the row's other blocks and its P parity. A block is rebuilt only when every
// other block of its row was read: with two members missing where the layout can rebuild one,
// the read fails.
//
// Everything runs on the thread that does the device's I/O while it holds the device.
#pragma once

#include <cstdint>

#include "devices/devio.h"
#include "devices/devraidmap.h"

namespace vorn {

struct device;
struct devinitparams;

// The mapping of n set sectors from s on the open set.
raidmapping dev_raid_to_disksector(devio_op mode, const device* dev, uint64_t s, uint64_t n);
// Empties every member's read-ahead and notes whether the set has a NULL member; at the start
// of every read request that may use read-ahead.
void dev_raid_resetreadaheadbufs(device* dev);
// True for the kinds that can rebuild a member: mirror, dedicated and rotating parity, custom.
bool dev_suppparityrecovery(const device* dev);
// Opens an image member on demand when the set allows it; true when the member can be used.
bool dev_raidreopenhandle(devio_op mode, device* dev, int32_t i, devinitparams& params,
                          devio_status& status);
// Puts member i at the head of the set's open-member list (closing the oldest at the limit).
void onresethandle(device* dev, int32_t i);
// n sectors at member sector x (in set sectors) of member i.
dev_ioresult dev_raidsubservice(devio_op mode, device* dev, int32_t i, devinitparams& params,
                                 uint64_t x, uint32_t n, void* buffer, bool osflag, bool nofill);
// Serves a read of n sectors at member sector x of member i from its read-ahead, filling it
// with one large read when the rest of the request (remaining sectors from set sector s) comes
// back to that member soon. Only the sectors read without error are held and served; served
// tells whether the piece was handled here.
dev_ioresult dev_raid_readahead(device* dev, uint64_t remaining, int32_t anchor, uint64_t s,
                                 int32_t i, uint64_t x, uint32_t& n, void* buffer, bool& served,
                                 bool nofill);
// Rebuilds n sectors at member sector x of failed member m (row r of a custom table) from the
// other members.
dev_ioresult dev_raidsubservice_parityrecovery(devio_op mode, device* dev, uint64_t remaining,
                                                uint64_t s, int32_t m, int32_t row, uint64_t x,
                                                uint32_t n, void* buffer, bool nofill);
// dst[i] ^= src[i] for count 32-bit words.
void XOR_DWORD(void* dst, const void* src, uint32_t count);

// One piece of a request of the sector engine on a RAID set: n set sectors from s (the
// remaining sectors of the request), first when it is the request's first piece. A piece that
// maps to no member counts as done: status -0x7800 and the request ends; a stripe member
// shorter than the layout reads as zeros.
dev_ioresult dev_raid_piece(devio_op mode, device* dev, int64_t s, uint32_t n, void* buffer,
                            bool nofill, bool first);

// A byte offset o of the device (l bytes) as a member and a position on it for the record
// viewers: member -1 on a plain device, -2 (position -1) when nothing holds it.
void dev_devofs_to_disksector(const device* dev, uint32_t l, int32_t& member, int64_t o,
                              int64_t& position, uint32_t& offset, uint32_t& length);

}  // namespace vorn
