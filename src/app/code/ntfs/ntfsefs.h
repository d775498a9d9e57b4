// The EFS raw backup stream of an encrypted NTFS file: the byte stream of the raw format that
// encrypted-file backups use, computed on the fly from the file's "$EFS" metadata and its data
// streams as stored (still encrypted): a 66-byte head, the $EFS value, then per data stream a
// header naming it and its allocated bytes in blocks of 65,536 bytes, each behind a 512-byte
// block header. An object switched into backup mode is read through ntfs_efsbackup_read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

struct ntfs_objdata;

constexpr uint32_t kEfsChunk = 65536;
constexpr uint32_t kEfsHeadBytes = 66;
constexpr uint32_t kEfsBlockHeader = 512;
constexpr uint32_t kEfsBareHeader = 42;  // the header of a stream without a name ("::$DATA")

// The header length of a stream (nil: the unnamed one): 42 + 2 × its name's units.
uint32_t ntfs_efsbackup_streamnamehdrsize(const ntattr* a);
// The data part of a stream: its allocated bytes and a block header per block; -1 when the
// sizes overflow.
int64_t ntfs_efsbackup_streamdatasize(const ntattr* a, uint32_t chunk);

// The table bytes of the format, for the reader and its tests: the head for an $EFS value of
// efssize bytes; a stream header for the name; block k's header.
void ntfs_efsbackup_head(int64_t efssize, std::span<uint8_t, kEfsHeadBytes> out);
void ntfs_efsbackup_streamheader(std::u16string_view name, std::span<uint8_t> out);
void ntfs_efsbackup_blockheader(int64_t block, uint32_t length, uint32_t valid,
                                std::span<uint8_t, kEfsBlockHeader> out);

// Switches the object (its attribute: the first data stream) into backup mode with the file's
// $EFS attribute; all: every data stream of the file. False (nothing set) without data.
bool ntfs_efsbackup_prepare(ntfs_objdata& o, ntattr* efs, bool all, uint32_t flags,
                            int32_t owner);
// count bytes of the stream at position into buffer; done: the bytes delivered.
logerror ntfs_efsbackup_read(ntfs_objdata& o, uint32_t count, uint8_t* buffer, int64_t position,
                             uint32_t flags, uint32_t& done, int32_t owner);

}  // namespace vorn
