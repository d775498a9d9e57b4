// ReFS files and data extents.
#include "unixfs/refsvol_file.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "unixfs/refsdrv_values.h"

namespace vorn {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// Turns a table page or a directory row into a file record and works out which clusters hold a
// file's data. One walk goes from the row's embedded node through child pages to the data
// attribute, a second collects its extents as runs, and the result is then compared with the
// volume's own clusters and the file size. The walker carries depth, page offsets and errors
// through these steps. The first error is kept, except that an abort replaces it. A bad row or
// page is skipped and shows up in the file's status.
void note(logerror& error, logerror e) {
  if (e != kLeOk && (error == kLeOk || e == kLeAborted)) error = e;
}

constexpr uint32_t kRefsAttrSparse = 0x200;  // standard information: the file may have holes
constexpr uint64_t kSuperblockPage = 30;     // its copies are at the volume's end

// Clusters of the volume (page address units); 0 when unknown.
uint64_t volclusters(const refs_initparams& p) {
  uint64_t bytes;
  // The sign is tested before the cast to unsigned, and a product that overflows counts as
  // unknown. Callers read 0 as having no bound to check against.
  if (p.sectors <= 0 || p.unit == 0 ||
      !bytes::checked_mul(uint64_t(p.sectors), uint64_t(p.sectorsize), bytes))
    return 0;
  return bytes / p.unit;
}

}  // namespace

int64_t refsvol_page_addr(const refs_volstate& v, logerror& error, int64_t tableid, int64_t page) {
  const refs_initparams& p = v.params;
  // The container table supplies the translation, so its own pages cannot depend on it and are
  // returned unchanged.
  if (tableid == kRefsTableBands || tableid == kRefsTableBands2 || tableid == kRefsTable34)
    return page;
  // Page 0 is excluded because cleared bandpages entries are 0 and would match it.
  if (tableid < 35 && page != 0 &&
      (page == p.bandpages[0] || page == p.bandpages[1] || page == p.bandpages[2]))
    return page;
  refs_btrvcbands t;
  refsvol_translator(v, t, {});
  return refs_page_addr(p, &t, error, page);
}

// The translator gets raw pointers into v, so v and its band root must stay in place while t is
// used, and t has to be built again after either changes.
void refsvol_translator(const refs_volstate& v, refs_btrvcbands& t, refs_readargs args) {
  refs_btrvcbands_init(t, v.ownbands ? &v.bands : nullptr, v.bandroot.get(), v.params, args, v.dev);
}

refs_nodeptr refsvol_getnode(const refs_volstate& v, refs_btrvcbands* t, int64_t& devofs,
                             logerror& error, refs_readargs args, bool skipcheck, int64_t page,
                             int64_t tableid) {
  refs_btrvcbands own;
  if (!t) {
    refsvol_translator(v, own, args);
    t = &own;
  }
  error = kLeOk;
  // -1 asks for the offset to be worked out and written back to the caller; another value is used
  // as given, without translation.
  if (devofs == -1) {
    const bool physical =
        tableid == kRefsTableBands || tableid == kRefsTableBands2 || tableid == kRefsTable34 ||
        (tableid < 35 && page != 0 &&
         (page == v.params.bandpages[0] || page == v.params.bandpages[1] ||
          page == v.params.bandpages[2]));
    devofs = refs_page_devofs(v.params, physical ? nullptr : t, error, page);
    if (devofs < 0) {
      if (error == kLeOk) error = kLeNoData;
      return nullptr;
    }
  }
  logerror e = kLeOk;
  v.nodereads++;
  refs_nodeptr n = refs_getnode_ex(v.dev, v.params, t, e, args, skipcheck, devofs, page, tableid);
  note(error, e);
  return n;
}

void refs_file_init(refs_file& f, const refs_volstate& v, refs_nodeptr node, int64_t tableid) {
  refs_file_done(f);
  f.tableid = tableid;
  // A row index of -1 marks a node that is a whole page, hence a directory. These fields are read
  // before the node is moved into f.
  f.isdir = node && node->rowindex == -1;
  f.rowindex = node ? node->rowindex : -1;
  f.recordsize = f.isdir ? std::max(v.params.pagesize, kRefsMinPageSize)
                         : std::max<uint32_t>(v.params.sectorsize, 512);
  f.node = std::move(node);
  f.lenient = 1;
}

bool refs_file_dirinit(refs_file& f, const refs_volstate& v, int64_t page, int64_t tableid,
                       refs_readargs args) {
  int64_t devofs = -1;
  logerror e;
  refs_nodeptr n = refsvol_getnode(v, nullptr, devofs, e, args, false, page, tableid);
  // f is untouched until the page has been read, so a failure leaves the earlier record in place.
  if (!n) return false;
  refs_file_init(f, v, std::move(n), tableid);
  return true;
}

bool refs_file_fileinit(refs_file& f, const refs_volstate& v, const refs_node& dir, int32_t row,
                        bool lenient, refs_readargs args, int64_t tableid) {
  logerror e;
  refs_nodeptr n = refs_entry_to_node(dir, row, e);
  if (!n) return false;
  refs_file_init(f, v, std::move(n), tableid);
  // Set after refs_file_init, which puts it back to 1, and before the walk, where
  // refs_data_addextent reads it.
  f.lenient = lenient;
  refs_btrvcbands t;
  refsvol_translator(v, t, args);
  refs_filewalker w;
  w.file = &f;
  w.vol = &v;
  w.translator = &t;
  w.args = args;
  if (f.node->keycount > 0 && refs_file_nodeprocesspages(w, *f.node)) refs_file_processdataattr(w);
  // A file with no data attribute and no error keeps the kLeOk from refs_file_done, as does one
  // whose walk was aborted before the runs were loaded. Damage goes into status, and the method
  // still returns true.
  if (f.runsloaded || (w.error != kLeOk && w.error != kLeAborted))
    f.status = refs_file_datastatus(v, f, refs_node_getentry(dir, row), w, dir.devofs);
  return true;
}

void refs_file_done(refs_file& f) {
  if (f.runsloaded) runs_clear(f.data);
  f.runsloaded = 0;
  f.runserror = kLeOk;
  f.status = kLeOk;
  f.visited.clear();
  for (refs_nodeptr& c : f.cache) c.reset();
  f.cached = 0;
  f.node.reset();
}

refs_node* refs_file_cachednode(const refs_volstate& v, refs_file& f, int64_t page,
                                logerror& error, refs_readargs args) {
  if (f.isdir && f.node && f.node->page == page) return f.node.get();
  for (int32_t k = 0; k < f.cached; k++)
    if (f.cache[k]->page == page) return f.cache[k].get();
  int64_t devofs = -1;
  refs_nodeptr n = refsvol_getnode(v, nullptr, devofs, error, args, true, page, f.tableid);
  if (!n) return nullptr;
  // The returned pointer belongs to the cache. It outlives the next miss, which moves it to the
  // second place, but the miss after that frees it.
  f.cache[1] = std::move(f.cache[0]);  // the earlier of two is freed
  f.cache[0] = std::move(n);
  f.cached = std::min(f.cached + 1, 2);
  return f.cache[0].get();
}

refs_nodeptr refs_file_getnewpagenode(refs_file& f, refs_btrvcbands* t, const refs_volstate& v,
                                      logerror& error, refs_readargs args, int64_t page) {
  // Bounds the walk on looped or damaged pages: no page is fetched twice for a record, and the
  // number of pages is limited to the volume's clusters. The floor of 64 leaves room when that
  // count is unknown.
  const uint64_t budget = std::max<uint64_t>(volclusters(v.params), 64);
  if ((f.node && f.node->page == page) ||
      std::find(f.visited.begin(), f.visited.end(), page) != f.visited.end() ||
      f.visited.size() >= budget) {
    error = kLeNoData;
    return nullptr;
  }
  // Recorded before the read, so a page that failed is not tried again. The attribute search and
  // the extent walk share this list.
  f.visited.push_back(page);
  int64_t devofs = -1;
  return refsvol_getnode(v, t, devofs, error, args, true, page, f.tableid);
}

bool refs_file_nodeprocesspages(refs_filewalker& w, const refs_node& node) {
  const bool v3 = w.vol->params.v3;
  for (int32_t i = 0; i < node.keycount; i++) {
    const refs_row r = refs_node_getentry(node, i);
    if (!r) continue;
    const int64_t child = refs_nodeentry_subnodepage(r);
    if (child == 0) {
      int32_t count;
      if (refs_value_getdatainfo(v3, r, count).empty()) continue;
      w.attr = &node;
      w.attrindex = i;
      return true;
    }
    // The limit bounds the recursion; the row is skipped with an error and the rows after it are
    // still searched.
    if (w.depth >= kRefsMaxDepth) {
      note(w.error, kLeNoData);
      continue;
    }
    logerror e = kLeOk;
    refs_nodeptr n = refs_file_getnewpagenode(*w.file, w.translator, *w.vol, e, w.args, child);
    if (!n) {
      note(w.error, e != kLeOk ? e : kLeNoData);
      continue;
    }
    w.pages.push_back(n->devofs);
    w.depth++;
    const bool found = refs_file_nodeprocesspages(w, *n);
    w.depth--;
    if (found) {
      // When the row lies in n itself the walker takes ownership, since w.attr would dangle once n
      // goes out of scope. Outer levels see a pointer that is not theirs and let their page go.
      if (w.attr == n.get()) w.attrnode = std::move(n);
      return true;
    }
  }
  return false;
}

void refs_file_processdataattr(refs_filewalker& w) {
  refs_file& f = *w.file;
  // Set before anything can fail, so the status check runs and refs_file_done clears the runs even
  // when no extent was collected.
  f.runsloaded = 1;
  runs_clear(f.data);
  logerror e = kLeOk;
  refs_nodeptr attr = w.attr ? refs_entry_to_node(*w.attr, w.attrindex, e) : nullptr;
  if (attr) refs_file_nodeprocessdataextents(w, *attr);
  else note(w.error, e != kLeOk ? e : kLeNoData);
  f.runserror = w.error;
}

void refs_file_nodeprocessdataextents(refs_filewalker& w, const refs_node& node) {
  const refs_initparams& p = w.vol->params;
  const std::span<const uint8_t> b = node.held();
  const refs_nodelayout l = refs_node_layout(node);
  for (uint32_t i = 0; i < l.keycount && w.error != kLeNoMemory; i++) {
    const uint32_t slot = le32(b, size_t(l.indexofs) + l.keyindexofs + 4 * size_t(i)) & 0xFFFF;
    // keyindexofs is tested before the subtraction, which would wrap below 16. With 200 there,
    // slots up to 184 pass, leaving 16 bytes before the key index.
    if (slot < refs_row_ofs::kMinSlot || l.keyindexofs < 16 || slot > l.keyindexofs - 16) {
      note(w.error, kLeNoData);
      w.damaged = true;
      continue;
    }
    const size_t at = size_t(l.indexofs) + slot;
    if (bytes::has(b, at, 24) && (le16(b, at + refs_row_ofs::kFlags) & 0x40) &&
        le16(b, at + refs_row_ofs::kValOfs) == 24 && le16(b, at + refs_row_ofs::kKeyLen) == 0) {
      // A reference row: volume cluster, file cluster and length in 24 bytes.
      logerror e = kLeOk;
      const int64_t cl = refs_page_addr(p, w.translator, e, int64_t(le64(b, at)));
      if (cl < 0) note(w.error, e != kLeOk ? e : kLeNoData);
      // A cluster that cannot be translated still gets its run, with the error as its kind and
      // cluster 0, so the file range stays known and is reported as damaged.
      const logerror kind = cl < 0 ? (e != kLeOk ? e : kLeNoData) : node.error;
      if (!runs_addrun(w.file->data, false, kind, le32(b, at + 0x0C), std::max<int64_t>(cl, 0),
                       le32(b, at + 0x14)) &&
          le32(b, at + 0x14) != 0)
        note(w.error, kLeNoData);
      continue;
    }
    const refs_row r = refs_getentry(b, l, int32_t(i));
    if (!r) {
      w.damaged = true;  // a row of the extents that does not parse leaves its range unknown
      continue;
    }
    const int64_t child = refs_nodeentry_subnodepage(r);
    if (child == 0) {
      if (!refs_data_addextent(w, p.v3, r, node.error)) w.damaged = true;
      continue;
    }
    logerror e = kLeOk;
    // At the depth limit n stays null with e still kLeOk, which the test below turns into
    // kLeNoData.
    refs_nodeptr n = w.depth < kRefsMaxDepth
                         ? refs_file_getnewpagenode(*w.file, w.translator, *w.vol, e, w.args, child)
                         : nullptr;
    if (!n) {
      note(w.error, e != kLeOk ? e : kLeNoData);
      continue;
    }
    w.pages.push_back(n->devofs);
    w.depth++;
    refs_file_nodeprocessdataextents(w, *n);
    w.depth--;
  }
}

bool refs_data_addextent(refs_filewalker& w, bool translate, const refs_row& row,
                         logerror nodeerror) {
  const std::span<const uint8_t> v = row.value();
  if (v.size() < 24) return false;
  // Strict records accept just the 32-byte form with this value in its last 8 bytes; lenient ones
  // need only the first 24 bytes.
  if (!w.file->lenient && (v.size() != 32 || le64(v, 0x18) != 0x08000000)) return false;
  const int64_t filecl = int64_t(le64(v, 0));
  int64_t length = int64_t(le64(v, 8));
  int64_t cl = int64_t(le64(v, 0x10));
  if (filecl < 0 || length <= 0 || length > kRunLengthMask) return false;
  logerror kind = nodeerror;
  if (translate) {
    logerror e = kLeOk;
    cl = refs_page_addr(w.vol->params, w.translator, e, cl);
    // An error of the node outranks one of the translation, except that an abort wins over both.
    if (kind == kLeOk || e == kLeAborted) kind = e;
    if (cl < 0 && kind == kLeOk) kind = kLeNoData;
  }
  // An extent past the volume's end is cut at it; one that starts beyond it has no data.
  const uint64_t n = volclusters(w.vol->params);
  if (cl < 0 || (n > 0 && uint64_t(cl) >= n)) {
    if (kind == kLeOk) kind = kLeNoData;
    cl = 0;
  } else if (n > 0 && uint64_t(length) > n - uint64_t(cl)) {
    // With 1,000 clusters in the volume, an extent of 20 at cluster 990 keeps 10. cl is below n
    // here, so the subtraction cannot wrap.
    length = int64_t(n - uint64_t(cl));
    w.damaged = true;
  }
  if (!runs_addrun(w.file->data, false, kind, filecl, cl, length)) {
    note(w.error, kLeNoData);
    return false;
  }
  return true;
}

logerror refs_file_datastatus(const refs_volstate& v, const refs_file& f, const refs_row& row,
                              const refs_filewalker& w, int64_t dirdevofs) {
  if (w.error == kLeAborted) return kLeOk;  // the reads end anyway
  if (w.damaged || w.error != kLeOk) return kLeDamaged;
  const refs_initparams& p = v.params;
  const uint64_t n = volclusters(p);
  if (p.unit == 0 || n == 0) return kLeOk;
  const bool v3 = p.v3;
  const std::span<const uint8_t> info =
      row ? refs_dirfullentry_stdinfo(v3, row, true) : std::span<const uint8_t>{};
  const bool sparse = !info.empty() && (le32(info, 0x20) & kRefsAttrSparse);
  const int64_t size = row ? refs_eheader_fsize(v3, row, info, nullptr, nullptr) : 0;

  // The volume's own clusters, [first, end): the boot sector, the superblock and its copies with
  // the backup boot sector at the end, the table roots, the page holding the row, the walk's pages.
  const uint64_t pageclusters = std::max<uint64_t>(1, (uint64_t(p.pagesize) + p.unit - 1) / p.unit);
  // Page ranges are rounded up to whole clusters: a 16,384-byte page with a 4,096-byte unit covers
  // 4, so the superblock takes [30, 34). Ranges may overlap, as the list is simply scanned.
  std::vector<std::pair<uint64_t, uint64_t>> meta = {
      {0, 1}, {kSuperblockPage, kSuperblockPage + pageclusters}};
  if (n > 3) meta.push_back({n - 3, n});
  auto addpage = [&](int64_t devofs) {
    // An offset before the volume start would wrap in the unsigned cast below.
    if (devofs < p.volstart) return;
    const uint64_t c = uint64_t(devofs - p.volstart) / p.unit;
    if (c < n) meta.push_back({c, c + pageclusters});
  };
  if (v.objroot) addpage(v.objroot->devofs);
  if (v.bandroot) addpage(v.bandroot->devofs);
  addpage(dirdevofs);
  for (int64_t d : w.pages) addpage(d);

  for (int32_t i = 0; i < f.data.count; i++) {
    logerror kind;
    int64_t length, gap, cl;
    if (!runs_getrun(f.data, i, kind, length, gap, cl)) return kLeDamaged;
    if (kind != kLeOk || (gap > 0 && !sparse)) return kLeDamaged;
    if (cl == kRunSparse && sparse) continue;
    // The length is compared with the space left and not added to the cluster, so a huge length
    // cannot wrap past the test.
    if (cl < 0 || length <= 0 || uint64_t(cl) >= n || uint64_t(length) > n - uint64_t(cl))
      return kLeDamaged;
    const uint64_t first = uint64_t(cl), end = first + uint64_t(length);
    // Half-open ranges that merely touch do not collide: a run [26, 30) passes beside a superblock
    // at [30, 34), while [28, 32) is damage.
    for (const auto& [mf, me] : meta)
      if (first < me && mf < end) return kLeDamaged;
  }
  // The runs hold the file's bytes up to its size, but where a sparse file ends in a hole.
  const __int128 held = __int128(runs_len(f.data)) * p.unit;
  // Three 4,096-byte clusters hold 12,288 bytes, so a size of 12,000 passes and 12,500 does not.
  if (!sparse && held < size) return kLeDamaged;
  return kLeOk;
}

}  // namespace vorn
