// Our own consistency check of a written NTFS volume, shared by the write engine's tests and its
// fuzz target: every record $MFT's bitmap marks is in use and the other way round; $Bitmap
// marks exactly the clusters the runs of the files in use take, none taken twice; $MFTMirr
// holds $MFT's first records byte for byte; a directory's index lists its names strictly
// ascending by $UpCase with no node unreadable. Answers what it found wrong, empty when nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn::check {

// The whole attribute of a file (with cut, at most its first `limit` bytes); empty when it
// cannot be read.
inline std::vector<uint8_t> attrbytes(ntfile& f, uint32_t type, int64_t limit, bool cut = false) {
  int32_t index;
  logerror err;
  ntattr* a = _ntfs_prepare_attr_uni(f, type, {}, 0, 0, index, err);
  if (!a || err || a->datasize < 0 || (a->datasize > limit && !cut)) return {};
  std::vector<uint8_t> out(size_t(std::min(a->datasize, limit)));
  devio_request req;
  req.buffer = out.data();
  req.count = uint32_t(out.size());
  if (ntfs_read_attr(f, a, req, 0) || req.count != out.size()) return {};
  return out;
}

// The names of a directory's index in the tree's order; damaged: nodes that could not be read.
inline std::vector<std::u16string> dirnames(ntfile& dir, int& damaged) {
  std::vector<std::u16string> names;
  ntfs_indexcursor c;
  logerror err;
  damaged = 0;
  if (_ntfs_find_first_entry(c, dir, {}, 0, err, 0)) {
    do {
      if (!c.used) continue;
      std::span<const uint8_t> e = c.entry();
      const uint32_t len = bytes::le16(e, kEntryLength);
      const uint32_t key = bytes::le16(e, kEntryKeyLength);
      if (len < kEntryKey || e.size() < len) continue;
      names.emplace_back(ntfs_fnname(e.subspan(kEntryKey, std::min(key, len - kEntryKey))).view());
    } while (ntfs_next_entry(c, err));
  } else {
    damaged++;
  }
  damaged += c.damaged + (err ? 1 : 0);
  ntfs_complete_search_entry(c);
  return names;
}

inline std::string directory(tntfs_volume& vol, uint32_t dirmft) {
  ntfile d;
  logerror err;
  if (!_ntfs_init_file(d, vol, dirmft, 0, err, 0)) return "directory not loaded";
  int damaged;
  const std::vector<std::u16string> names = dirnames(d, damaged);
  if (damaged) return "index nodes unreadable";
  for (size_t i = 1; i < names.size(); i++)
    if (ntfs_uni_strincmp(vol.upcase, names[i - 1], names[i]) >= 0)
      return "index out of order at " + std::to_string(i);
  return {};
}

inline std::string volume(tntfs_volume& vol) {
  const uint32_t rs = vol.mftrecsize;
  const int64_t clusters = vol.clustercount;
  if (!vol.sys || rs == 0 || clusters <= 0 || clusters > (int64_t(1) << 32)) return "no volume";
  ntfile& mft = *vol.sysfile(kSysMft);
  const std::vector<uint8_t> mftbits = attrbytes(mft, kAttrBitmap, int64_t(1) << 24);
  if (mftbits.size() * 8 < vol.mftrecords) return "MFT bitmap too short";
  std::vector<uint8_t> used(size_t((clusters + 7) / 8), 0);
  std::vector<uint8_t> rec(rs);
  for (uint32_t n = 0; n < vol.mftrecords; n++) {
    logerror err;
    const bool bit = (mftbits[n / 8] >> (n % 8)) & 1;
    const bool read = _ntfs_read_mft_record(vol, n, rec, 0, err, 0);
    const bool inuse = read && bytes::le32(rec, kFileMagic) == kNtfsMagicFILE &&
                       (bytes::le16(rec, kFileFlags) & kFileInUse);
    if (bit != inuse) return "MFT record " + std::to_string(n) + (bit ? " marked" : " unmarked");
    if (!inuse || bytes::le32(rec, kFileBaseRef) != 0) continue;
    ntfile f;
    if (!_ntfs_init_file(f, vol, n, 0, err, 0)) return "record " + std::to_string(n);
    for (int32_t i = 0; i < f.count(); i++) {
      if (f.attrs[size_t(i)].continuation) continue;
      if (!ntfs_process_attribute(f, i, 0, 0, err)) return "attribute of " + std::to_string(n);
      const ntattr* a = &f.attrs[size_t(i)];
      if (!a->nonresident) continue;
      for (int32_t r = 0;; r++) {
        int64_t lcn, vcn, length;
        logerror kind;
        if (!ntrun_getrun(a, r, lcn, vcn, length, kind)) break;
        if (lcn < 0) continue;
        if (length < 0 || lcn + length > clusters) return "run past the volume in " + std::to_string(n);
        for (int64_t c = lcn; c < lcn + length; c++) {
          uint8_t& b = used[size_t(c / 8)];
          if ((b >> (c % 8)) & 1) return "cluster " + std::to_string(c) + " taken twice";
          b |= uint8_t(1u << (c % 8));
        }
      }
    }
  }
  const std::vector<uint8_t> bitmap =
      attrbytes(*vol.sysfile(kSysBitmap), kAttrData, int64_t(used.size()) + 65536);
  if (bitmap.size() < used.size()) return "$Bitmap too short";
  for (int64_t c = 0; c < clusters; c++)
    if (((bitmap[size_t(c / 8)] ^ used[size_t(c / 8)]) >> (c % 8)) & 1)
      return "$Bitmap differs at cluster " + std::to_string(c);
  // $MFTMirr's records against $MFT's, as they lie on the disk.
  const std::vector<uint8_t> mirr = attrbytes(*vol.sysfile(kSysMirr), kAttrData, 4 * rs, true);
  if (mirr.size() < rs) return "$MFTMirr unreadable";
  std::vector<uint8_t> raw(mirr.size());
  int32_t index;
  logerror err;
  ntattr* data = _ntfs_prepare_attr_uni(mft, kAttrData, {}, 0, 0, index, err);
  devio_request req;
  req.buffer = raw.data();
  req.count = uint32_t(raw.size());
  if (!data || ntfs_read_attr(mft, data, req, 0) || raw != mirr) return "$MFTMirr differs";
  return {};
}

}  // namespace vorn::check
