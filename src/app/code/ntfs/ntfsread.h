// Reading a byte range of an attribute of an in-memory file into an I/O request, whatever its
// form: resident value, plain non-resident data, compressed data, bytes past the initialized
// size, clusters past the allocated ones. A read always leaves the whole requested buffer
// defined (zeros where nothing could be read) and returns the first error.
#pragma once

#include <cstdint>
#include <string_view>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"
#include "volumes/runsio.h"

namespace vorn {

class tntfs_volume;

// req.count bytes of the processed attribute at byte `position`; req.count becomes the bytes
// done.
logerror ntfs_read_attr(ntfile& f, ntattr* first, devio_request& req, int64_t position);
// The same by type and name: 32786 when the file lacks the attribute. An attribute that is not
// processed is processed for this read and released again.
logerror ntfs_read_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int64_t position,
                            devio_request& req);
// Whole clusters through the run array, without regard to sizes past the allocated end; reads
// or writes as the request's mode says.
logerror ntfs_readwrite_attr_clus(tntfs_volume* vol, ntattr* first, devio_request& req,
                                  int64_t position);
// The processed resident value: copy out, or copy in (the attribute becomes changed).
logerror _read_resident_attr(const ntattr* first, uint8_t* dst, int64_t position, uint32_t count);
logerror _write_resident_attr(ntattr* first, const uint8_t* src, int64_t position,
                              uint32_t count);

}  // namespace vorn
