// What the rows of ReFS tables mean: directory rows (files, subdirectories, the directory's own
// information and name, the name index), a file's standard information, size and data
// attribute, checkpoints, and the classification of a page found anywhere on a device.
//
// The decoders never fail loudly: a test that does not hold gives an empty span, false or 0,
// and the caller treats the row as foreign. Every offset and length is checked against the row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "unixfs/refsdrv_node.h"

namespace vorn {

// Row key words.
constexpr uint32_t kRefsKeyDirSelf = 0x10;
constexpr uint32_t kRefsKeyFile = 0x00010030;
constexpr uint32_t kRefsKeySubdir = 0x00020030;
constexpr uint32_t kRefsKeyNameIndex = 0x80000020;
// Root types.
constexpr uint32_t kRefsRootDirPage = 0x130;
constexpr uint32_t kRefsRootDataAttr = 0x120, kRefsRootDataAttr2 = 0x1A0;
constexpr uint32_t kRefsRootFile = 0x180, kRefsRootDirSelf = 0x110;

bool refs_value_isdirselfentry(const refs_row& row);
bool refs_value_isfileentry(const refs_row& row);
bool refs_value_isdirentry(bool v3, const refs_row& row, int64_t& objid);
bool refs_value_isfnameindex(const refs_row& row);
// The root type of the node a row's value holds; 0 when the value does not parse.
uint32_t refs_value_headertype(const refs_row& row);
// The data of a no-header value (u32 0, u32 length, u16 offset of at least 12).
std::span<const uint8_t> refs_value_noheaderdata(const refs_row& row);
// A subdirectory row's standard information (value + 16 when the value is over 55 bytes).
std::span<const uint8_t> refs_direntry_dirstdinfo(const refs_row& row);
// A file or directory row's standard information, short form or long form.
std::span<const uint8_t> refs_dirfullentry_stdinfo(bool v3, const refs_row& row, bool longform);
// The standard information's file size and second size.
int64_t refs_stdinfo_filesize(bool v3, std::span<const uint8_t> info);
int64_t refs_stdinfo_secondsize(bool v3, std::span<const uint8_t> info);
// The self-information data of a row.
std::span<const uint8_t> refs_value_getdirselfinfo(bool v3, const refs_row& row);
// Searches a directory self entry's embedded node for its self information; a row referring to
// a child page comes back with that page (the caller reads it and searches it in turn).
std::span<const uint8_t> refs_node_getdirselfinfo(bool v3, std::span<const uint8_t> node,
                                                  int64_t& childpage);
// The directory's name and its parent; the name's length in characters (0: none).
int32_t refs_dirselfinfo_getname(bool v3, std::span<const uint8_t> info, int64_t& parent,
                                 std::u16string& name);
// The data header of a data attribute row, and its extent count.
std::span<const uint8_t> refs_value_getdatainfo(bool v3, const refs_row& row,
                                                int32_t& extentcount);
// Where a data attribute's embedded node keeps its extents: the extent table's page
// (realpage set) or the first extent's volume cluster; 0 when unknown.
int64_t refs_dirfileentry_getpage(const refs_node& attr, bool& realpage);
// Searches a file table node for its data attribute (see the interface of the table above).
std::span<const uint8_t> refs_getdatainfo(bool v3, const refs_node& node, bool& realpage,
                                          int64_t* location, int64_t& childpage,
                                          int32_t& extentcount);
// The file size of a file row.
int64_t refs_eheader_fsize(bool v3, const refs_row& filerow, std::span<const uint8_t> stdinfo,
                           int64_t* location, int64_t* secondsize);

// The checkpoint test; flag 2 set for a one-cluster reference.
bool chkp_check(std::span<const uint8_t> page, uint8_t& flags);
// The table references of a checkpoint: the page number of reference n, 0 when absent.
int64_t chkp_reference(std::span<const uint8_t> page, bool v3, uint32_t n, logerror& error);

// The classification of one page.
struct refs_nodeinfo {
  int64_t tableid = 0;
  int64_t seq = 0;
  int64_t self = 0;
  uint32_t volsig = 0;
  uint32_t roottype = 0;
  uint8_t flags = 0;
  uint8_t kind = 0;
};
constexpr uint8_t kRefsInfoV3 = 1, kRefsInfoOnePiece = 2, kRefsInfoRootType = 4,
                  kRefsInfoSplit = 8, kRefsInfoDirContent = 0x10;
constexpr uint8_t kRefsKindSuperblock = 0, kRefsKindCheckpoint = 1, kRefsKindInner = 2,
                  kRefsKindSystemTable = 3, kRefsKindLeaf = 4, kRefsKindDirSelf = 5,
                  kRefsKindReferences = 6;
constexpr int32_t kRefsMaxChildPages = 2048;
// Classifies a page; up to 2,048 child pages of an inner node are given back.
bool refs_processnodepageex(refs_nodeinfo& info, std::span<const uint8_t> page,
                            int32_t& childcount, int64_t* childpages);

// True for the table ids whose pages the classification judges below the volume's own objects.
inline bool refs_issystemtableid(uint64_t tid) {
  return tid == uint64_t(kRefsTableObjects) || tid == uint64_t(kRefsTableObjects2) ||
         tid == uint64_t(kRefsTableBands) || tid == uint64_t(kRefsTableBands2) ||
         tid == uint64_t(kRefsTable34);
}

// The header words alone: false when `refs_processnodepageex` cannot accept the page, which
// is then neither a version-3 page (its signature) nor a version-1 node of a table the
// classification keeps. A scan testing every position rules out random data with two loads.
inline bool refs_nodepagepossible(std::span<const uint8_t> page) {
  constexpr auto word = [](const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
  };
  const uint32_t sig = bytes::le32(page, refs_v3hdr::kSignature);
  if (sig == word("SUPB") || sig == word("CHKP") || sig == word("MSB+")) return true;
  if (bytes::le64(page, refs_v1hdr::kTableIdHigh) != 0) return false;
  const uint64_t tid = bytes::le64(page, refs_v1hdr::kTableId);
  return tid >= uint64_t(kRefsObjectVolumeInfo) || refs_issystemtableid(tid);
}

// The child page numbers of a found inner node: one allocation holding the count and the
// pages, none for a node without children, so that a leaf's list costs one pointer.
class refs_pagelist {
 public:
  refs_pagelist() = default;
  refs_pagelist(const refs_pagelist& o) { assign(o.pages()); }
  refs_pagelist& operator=(const refs_pagelist& o) {
    if (this != &o) assign(o.pages());
    return *this;
  }
  refs_pagelist(refs_pagelist&&) noexcept = default;
  refs_pagelist& operator=(refs_pagelist&&) noexcept = default;

  size_t size() const { return p_ ? size_t(p_[0]) : 0; }
  bool empty() const { return !p_; }
  std::span<const int64_t> pages() const { return p_ ? std::span(p_.get() + 1, size()) : std::span<const int64_t>(); }
  const int64_t* begin() const { return pages().data(); }
  const int64_t* end() const { return begin() + size(); }
  int64_t operator[](size_t i) const { return p_[i + 1]; }
  // Heap bytes held.
  size_t bytes() const { return p_ ? (size() + 1) * sizeof(int64_t) : 0; }
  void assign(std::span<const int64_t> pages) {
    if (pages.empty()) {
      p_.reset();
      return;
    }
    auto p = std::make_unique_for_overwrite<int64_t[]>(pages.size() + 1);
    p[0] = int64_t(pages.size());
    std::copy(pages.begin(), pages.end(), p.get() + 1);
    p_ = std::move(p);
  }
  void clear() { p_.reset(); }
  friend bool operator==(const refs_pagelist& a, const refs_pagelist& b) {
    return std::ranges::equal(a.pages(), b.pages());
  }

 private:
  std::unique_ptr<int64_t[]> p_;
};

// A node page found on a device (a scan's found-node list), or a page read outside that list.
struct refs_noderec {
  int64_t devpos = -1;  // device byte position; -1: read through the address translation
  refs_nodeinfo info;
  refs_pagelist children;
};
// The byte offset of the page from the volume start its own page number implies; valid is
// false for a virtual version-3 page number (and for an offset that does not fit).
int64_t refs_nodeinfo_pageofs(const refs_nodeinfo& info, bool& valid);
// The page belongs to the volume of these parameters.
bool refs_nodeinfo_pageisreliable(const refs_initparams& p, const refs_noderec& node);

}  // namespace vorn
