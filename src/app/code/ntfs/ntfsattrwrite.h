// Attribute writing of the NTFS write engine: bytes into an attribute (a resident value in
// memory, non-resident data into the device's modification journal), resizing, the change
// between resident and non-resident forms, new resident attributes and giving clusters back.
// Header and run-list changes stay in the file (state kAttrChanged) until ntfs_update_file
// writes its records. Compressed data is never written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"
#include "volumes/runsio.h"

namespace vorn {

// Attribute flags that refuse a data write or a resize (compression methods other than LZNT1),
// and those that refuse allocating clusters (all but sparse).
constexpr uint16_t kAttrWriteRefused = 0x3FFE;
constexpr uint16_t kAttrExtendRefused = 0x7FFF;
// The result of a missing file.
constexpr logerror kLeNoFile = -1;

// req.count bytes at `offset` of the processed attribute; req.count becomes the bytes written.
// A write past the allocation resizes the attribute; when that fails it is cut there.
logerror _ntfs_write_attr(ntfile* f, ntattr* a, devio_request& req, int64_t offset);
// The same on the attribute of that type and name (processed for the write when it is not).
logerror _ntfs_write_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int64_t offset,
                              devio_request& req);
logerror ntfs_resize_attr(ntfile& f, ntattr* a, int64_t size);
// Allocates clusters so that the allocation covers size (in); size out: the new allocation.
logerror _ntfs_extend_attr(ntfile& f, ntattr* a, int64_t& size, uint32_t flags);
logerror ntfs_make_attr_nonresident(ntfile& f, ntattr* a, int64_t size);
logerror ntfs_make_attr_resident(ntfile& f, ntattr* a);
logerror ntfs_write_compressed();
// A new resident attribute of the single-record file; out: its entry.
logerror _ntfs_create_attr(ntfile& f, uint32_t type, std::u16string_view name,
                           std::span<const uint8_t> data, ntattr*& out);
logerror ntfs_attr_freeclusters(ntfile& f, ntattr* a);
logerror ntfs_file_freeclusters(ntfile& f);

}  // namespace vorn
