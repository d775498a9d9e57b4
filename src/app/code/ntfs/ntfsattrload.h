// Filling an in-memory file from disk: opening it by MFT number or record locator, turning its
// $ATTRIBUTE_LIST into entries, taking in the attributes of its base and extension records, and
// processing an attribute on demand (each segment's record read and checked against the base
// record, its header copied, its runs added to the run array). Damage is tolerated: a bad
// extension record leaves a gap and an error code in its entries, never a failed file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;

// The longest attribute list taken in; a longer one is cut here.
constexpr uint32_t kMaxAttrList = 320000;

// A file from a locator: records 0, 1 and 6 by number copy the volume's cached system file;
// any other record is read (recsize bytes) and handed to _ntfs_init_file_alt.
bool ntfs_init_file_ex(ntfile& f, tntfs_volume* vol, device* dev, const mftrecloc& loc,
                       uint32_t recsize, bool load, uint32_t flags, int32_t owner,
                       logerror& err);
// A file by MFT number: 32773 when the volume has no $MFT yet.
bool _ntfs_init_file(ntfile& f, tntfs_volume& vol, uint32_t mftno, uint32_t flags, logerror& err,
                     int32_t owner);
// A file over a record the caller read (the file takes it). With load, its attributes are
// loaded, or, when extension locators are given, those records are added.
bool _ntfs_init_file_alt(ntfile& f, tntfs_volume* vol, device* dev, const mftrecloc& loc,
                         std::vector<uint8_t> rec, bool load, logerror recerr,
                         std::span<const mftrecloc> ext, bool recover, uint32_t flags,
                         int32_t owner, logerror& err);

// Entries from the base record, its attribute list and the record of its unnamed $DATA; err
// is the first error met while every entry that could be built is kept.
bool ntfs_load_attributes(ntfile& f, bool recover, uint32_t flags, int32_t owner, logerror& err);
// Takes the attributes of one record into the file; true when a new entry was made.
bool ntfs_load_attrs_from_mft(ntfile& f, std::span<uint8_t> rec, const mftrecloc& loc,
                              logerror& err, bool listloaded, bool recover, logerror recerr);
// Entries of an attribute-list piece. count: the bytes given; on return the bytes of an entry
// cut at the piece's end (left at the end of buf for the next piece).
bool _parse_attributes(ntfile& f, std::span<const uint8_t> buf, size_t& count, logerror& err);

// Takes in the base record, then each listed record not loaded yet; recbuf (may be empty) is
// the content of the one listed record the caller holds already.
bool ntfs_file_addmftnums_ex(ntfile& f, std::span<const mftrecloc> locs, logerror& err,
                             uint32_t flags, int32_t owner, std::span<uint8_t> recbuf,
                             logerror recerr);
bool ntfs_file_addmftnums(ntfile& f, std::span<const mftrecloc> locs, logerror& err,
                          uint32_t flags, int32_t owner);

// Processes the attribute whose first entry is at `index`, from segment `firstseg` (all of
// them, or only that one).
bool ntfs_process_attribute_ex(ntfile& f, int32_t index, int32_t firstseg, bool all,
                               logerror& err, uint32_t flags, int32_t owner,
                               std::span<uint8_t> recbuf);
// Processes the attribute (true at once, with its stored error, when it is processed).
bool ntfs_process_attribute(ntfile& f, int32_t index, uint32_t flags, int32_t owner,
                            logerror& err);
// The processed first entry of the attribute, or nil with 32786 when the file lacks it.
ntattr* _ntfs_prepare_attr_uni(ntfile& f, uint32_t type, std::u16string_view name,
                               uint32_t flags, int32_t owner, int32_t& index, logerror& err);

}  // namespace vorn
