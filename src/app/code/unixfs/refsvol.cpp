// The opened ReFS volume and its object slots.
#include "unixfs/refsvol.h"

#include <algorithm>
#include <new>

#include "devices/devio.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"

namespace vorn {
namespace {

using i128 = __int128;

// Opens a ReFS volume and answers size, position, run and read requests for the objects on it.
// Open reads the container root first, because the object root is translated through that table.
// An object carries a file record whose runs, once loaded, drive the geometry methods and, through
// the shared cio description, the reads. Objects of another type go to the tvolume methods.
// Cluster arithmetic is widened to 128 bits, then clamped or turned into -1, so large on-disk
// values do not wrap.
constexpr int kTitleMax = 63;
// File reads of at least this many bytes bypass the device cache.
constexpr uint32_t kFileReadUncached = 65536;

int64_t sat64(i128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

const refs_object* refsobj(const objdata* o) { return dynamic_cast<const refs_object*>(o); }
refs_object* refsobj(objdata* o) { return dynamic_cast<refs_object*>(o); }

// A file record's own row (the embedded node holds the row whole).
refs_row filerow(const refs_file& f) {
  refs_row r;
  const std::span<const uint8_t> b = f.row();
  if (!b.empty()) refs_node_checkentry(b, uint32_t(std::min<size_t>(b.size(), UINT32_MAX)), r);
  return r;
}

}  // namespace

// Makes a deep copy: the node and the runs are duplicated, so either object can be destroyed
// first. The page cache of the file record is not carried over, so the copy reads its pages
// afresh. Running out of memory throws, which copy_objdata turns into a null result.
refs_object::refs_object(const refs_object& o) : objdata(o) {
  f.lenient = o.f.lenient;
  f.tableid = o.f.tableid;
  f.isdir = o.f.isdir;
  f.rowindex = o.f.rowindex;
  if (o.f.node) {
    f.node = refs_nodecopy(*o.f.node);
    if (!f.node) throw std::bad_alloc();
  }
  f.visited = o.f.visited;
  f.runsloaded = o.f.runsloaded;
  f.runserror = o.f.runserror;
  f.status = o.f.status;
  // Runs are copied under the same flag that makes refs_file_done clear them.
  if (o.f.runsloaded && !runs_copy(f.data, o.f.data)) throw std::bad_alloc();
  f.recordsize = o.f.recordsize;
}

// ---- Parameters ----

int64_t refs_fsusedpage(const refs_initparams& p, int32_t kind, int64_t& tableid) {
  tableid = 0;
  switch (kind) {
    case 0:
      if (p.objchoice < 0 || p.objchoice > 1) return 0;
      // The second copy has a table id of its own only in version 3. With objchoice 1 the page is
      // objpages[1] in both versions, but in version 1 the id stays kRefsTableObjects.
      tableid = p.objchoice == 1 && p.v3 ? kRefsTableObjects2 : kRefsTableObjects;
      return p.objpages[p.objchoice];
    case 1:
      if (p.bandchoice < 0 || p.bandchoice > 1) return 0;
      tableid = p.bandchoice == 1 && p.v3 ? kRefsTableBands2 : kRefsTableBands;
      return p.bandpages[p.bandchoice];
    case 2:
      tableid = p.v3 ? kRefsTableObjects2 : kRefsTableObjects;
      return p.objpages[1];
    default:
      return 0;
  }
}

void refs_fspages_reset(refs_initparams& p) {
  std::fill(std::begin(p.objpages), std::end(p.objpages), 0);
  std::fill(std::begin(p.bandpages), std::end(p.bandpages), 0);
  p.objchoice = p.bandchoice = -1;
}

int64_t refs_findpage_by_dirid(const refs_volstate& v, logerror& error, int64_t objid,
                               refs_readargs args) {
  error = kLeOk;
  if (!v.objroot) {
    error = kLeNoData;
    return 0;
  }
  refs_btrvcbands t;
  refsvol_translator(v, t, args);
  trefs_btraverse c;
  logerror e = kLeOk;
  if (!c.init(v.dev, v.params, e, args, false, v.objroot.get(), &t)) {
    error = e != kLeOk ? e : kLeNoData;
    return 0;
  }
  return refs_node_findpage_by_dirid(c, error, objid);
}

// ---- The volume ----

trefs_volume::trefs_volume(device* d, const refs_initparams& p) : tvolume(d) {
  st.dev = d;
  st.params = p;
  cio.dev = d;
  cio.datastart = p.volstart;
  cio.clustersize = p.unit;
  uint64_t bytes = 0;
  // Counts whole clusters and drops a partial one at the end: 1,000,007 sectors of 512 bytes with
  // a 4,096-byte unit give 125,000. An unknown sector count, a zero unit or an overflowing product
  // gives 0.
  cio.clustercount = p.unit != 0 && p.sectors > 0 &&
                             bytes::checked_mul(uint64_t(p.sectors), uint64_t(p.sectorsize), bytes)
                         ? int64_t(bytes / p.unit)
                         : 0;
  cio.writable = 0;
  cio.holeszero = 1;
  cio.runslen = runs_len_proc;
  cio.getclusrun = runs_getclusrun_proc;
  cio.getrun = runs_getrun_proc;
}

std::unique_ptr<trefs_volume> trefs_volume::Open(device* dev, const refs_initparams& p,
                                                 refs_readargs args) {
  if (!dev || p.unit == 0 || p.pagesize == 0) return nullptr;
  auto v = std::make_unique<trefs_volume>(dev, p);
  int64_t tid = 0;
  const int64_t bandpage = refs_fsusedpage(p, 1, tid);
  if (bandpage != 0) {
    logerror e = kLeOk;
    v->st.bandroot = refs_getnode_bypage(dev, p, nullptr, e, args, false, bandpage, tid);
    // A root that cannot be read or has no keys ends as null, and the open still succeeds. Without
    // an object root refs_findpage_by_dirid later reports kLeNoData.
    if (v->st.bandroot && v->st.bandroot->keycount <= 0) v->st.bandroot.reset();
  }
  const int64_t objpage = refs_fsusedpage(p, 0, tid);
  if (objpage != 0) {
    refs_btrvcbands t;
    // The translator is built from st, so st.bandroot has to be settled before this call; built
    // earlier, it would translate without the container table.
    refsvol_translator(v->st, t, args);
    logerror e = kLeOk;
    v->st.objroot = refs_getnode_bypage(dev, p, &t, e, args, false, objpage, tid);
    if (v->st.objroot && v->st.objroot->keycount <= 0) v->st.objroot.reset();
  }
  return v;
}

// Later translators pick the table up through ownbands. The object root that Open read stays as it
// is and is not read again through the new table.
void trefs_volume::setcbandstable(std::vector<uint32_t> table) {
  st.bands.entries = std::move(table);
  st.bands.shift = st.params.bandshift;
  st.ownbands = true;
}

int64_t trefs_volume::page_addr(logerror& error, int64_t page) const {
  // Without a table of its own the volume passes an empty one that has just the shift, so the
  // container root is not consulted here. refsvol_page_addr is the lookup that uses it.
  refs_bandtable none;
  none.shift = st.params.bandshift;
  return refs_bandtable_addr(st.ownbands ? st.bands : none, error, page);
}

int64_t trefs_volume::devofs_to_cluster(int64_t devofs, uint32_t& remainder) const {
  remainder = 0;
  const int64_t unit = st.params.unit;
  if (devofs < st.params.volstart || unit == 0) return -1;
  // With volstart 1,048,576 and a unit of 4,096, offset 1,057,000 is 8,424 bytes into the volume:
  // cluster 2, remainder 232.
  const int64_t rel = devofs - st.params.volstart;
  remainder = uint32_t(rel % unit);
  return rel / unit;
}

void trefs_volume::setobject(refs_object& o) {
  // Keeps the base field nonzero even for a record size of 0. The size below comes from the row
  // and needs loaded runs, so the file record has to be initialised before this call.
  o.recsize = std::max<uint32_t>(o.f.recordsize, 1);
  o.start = st.params.volstart;
  o.size = objdata_getsize64(&o, false);
  o.records = objdata_recsnum(&o);
  refs_file_gettitle(o.f, o.name, kObjNameMax);
}

// ---- Titles ----

int refs_file_gettitle(const refs_file& f, char16_t* buf, int max) {
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  const refs_row r = filerow(f);
  const std::span<const uint8_t> key = r ? r.key() : std::span<const uint8_t>();
  if (!f.isdir && key.size() > 4) {
    // The name follows a 4-byte head as UTF-16 little-endian units, so a 14-byte key gives 5. The
    // cap bounds the string for an oversized key, and a name made up of zeros falls through to the
    // numbered title.
    const size_t n = std::min<size_t>((key.size() - 4) / 2, 1024);
    std::u16string name(n, u'\0');
    for (size_t i = 0; i < n; i++) name[i] = char16_t(bytes::le16(key, 4 + 2 * i));
    while (!name.empty() && name.back() == 0) name.pop_back();
    if (!name.empty()) return fitnameW(name.data(), int(name.size()), buf, true, max);
  }
  FmtArgs a;
  a.I(f.tableid);
  if (f.isdir) return FormatStrW(buf, u"Dir %IX", &a, std::min(max, kTitleMax));
  a.I(f.node ? f.node->page : 0);
  a.l(f.rowindex);
  return FormatStrW(buf, u"File %IX-%IX-%l", &a, std::min(max, kTitleMax));
}

// ---- The object slots ----

void trefs_volume::clearobject(objdata* o) { delete o; }

bool trefs_volume::drvdata_isfiledata(const objdata* o) {
  const refs_object* r = refsobj(o);
  return r ? !r->f.isdir : tvolume::drvdata_isfiledata(o);
}

int trefs_volume::drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice,
                                   bool fordisplay, int max) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::drvdata_gettitle(o, buf, emptywholedevice, fordisplay, max);
  return refs_file_gettitle(r->f, buf, max);
}

objdata* trefs_volume::copy_objdata(const objdata* o) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::copy_objdata(o);
  try {
    return new refs_object(*r);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void trefs_volume::objdata_getextentex(bool wholedevice, int64_t& length, int64_t& start,
                                       bool usecount) {
  start = st.params.volstart;
  const i128 counted = i128(st.params.sectorsize) * st.params.sectors;
  if (wholedevice || (usecount && st.params.sectors <= 0)) {
    const int64_t size = dev ? get_device_size(dev) : 0;
    length = std::max<int64_t>(size - start, 0);
  } else {
    length = sat64(counted);
  }
}

void trefs_volume::objdata_getextent(const objdata*, int64_t& start, int64_t& length) {
  // The two methods order their outputs differently, and all are int64_t references, so a swap
  // here would compile unnoticed.
  objdata_getextentex(false, length, start, true);
}

int64_t trefs_volume::objdata_getsize64(const objdata* o, bool wholerecords) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::objdata_getsize64(o, wholerecords);
  const refs_file& f = r->f;
  // Whole records means the space the runs cover; the other size is the one stored in the row. A
  // 10,000-byte file in three 4,096-byte clusters gives 12,288 and 10,000.
  if (wholerecords) return sat64(i128(runs_len(f.data)) * st.params.unit);
  const refs_row row = filerow(f);
  // Until the runs are loaded the logical size is 0, which also makes ordinary reads return no
  // bytes.
  if (f.runsloaded && row) {
    const bool v3 = st.params.v3;
    const int64_t size =
        refs_eheader_fsize(v3, row, refs_dirfullentry_stdinfo(v3, row, true), nullptr, nullptr);
    return std::max<int64_t>(size, 0);
  }
  return 0;
}

int64_t trefs_volume::objdata_recsnum(const objdata* o) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::objdata_recsnum(o);
  const uint32_t rs = r->f.recordsize;
  if (rs == 0) return 0;
  const i128 bytes = i128(runs_len(r->f.data)) * st.params.unit;
  // Rounds up so that a partial last record counts: 12,288 bytes in records of 16,384 make one
  // record.
  return sat64((bytes + rs - 1) / rs);
}

int64_t trefs_volume::objdata_record_position(const objdata* o, uint32_t offset,
                                              int64_t record) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::objdata_record_position(o, offset, record);
  return sat64(i128(record) * r->f.recordsize + offset);
}

void trefs_volume::objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                                           int64_t position) {
  const refs_object* r = refsobj(o);
  if (!r || r->f.recordsize == 0)
    return tvolume::objdata_position2record(o, record, offset, position);
  const int64_t rs = r->f.recordsize;
  record = position / rs;
  int64_t rem = position % rs;
  // Division truncates toward zero, so a negative position is moved down to its floor: with
  // 512-byte records, position -1 becomes record -1, offset 511.
  if (rem < 0) {
    rem += rs;
    record--;
  }
  offset = uint32_t(rem);
}

int64_t trefs_volume::objdata_record_disk_position(const objdata* o, int64_t position) {
  const refs_object* r = refsobj(o);
  if (!r) return tvolume::objdata_record_disk_position(o, position);
  const refs_file& f = r->f;
  const int64_t unit = st.params.unit;
  if (position < 0 || unit == 0) return -1;
  if (f.runsloaded && runs_runsnum(f.data) > 0) {
    int64_t cluster, gap, left;
    logerror kind;
    // A position inside a gap or in a run without a cluster has no place on the device and gives
    // -1.
    if (runs_getclusrun(f.data, cluster, position / unit, gap, left, kind) < 0 || gap > 0 ||
        cluster < 0)
      return -1;
    const i128 p = i128(cluster) * unit + st.params.volstart + position % unit;
    return p > INT64_MAX ? -1 : int64_t(p);
  }
  // Without runs the position is taken within the node itself and is limited to one cluster. The
  // node's recorded device offset is preferred; its page number times the unit serves when that is
  // negative.
  if (position >= unit || !f.node) return -1;
  const i128 p = f.node->devofs >= 0
                     ? i128(f.node->devofs) + position
                     : i128(f.node->page) * unit + st.params.volstart + position;
  return p > INT64_MAX || p < 0 ? -1 : int64_t(p);
}

uint32_t trefs_volume::objdata_record_size(const objdata* o, int64_t record) {
  const refs_object* r = refsobj(o);
  return r ? r->f.recordsize : tvolume::objdata_record_size(o, record);
}

logerror trefs_volume::objdata_read_record(objdata* o, void* buffer, int64_t record,
                                           uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                           uint32_t flags, uint8_t spare, int32_t owner) {
  refs_object* r = refsobj(o);
  if (!r)
    return tvolume::objdata_read_record(o, buffer, record, size, dataoffset, bytes, flags, spare,
                                        owner);
  const logerror e = read_record_zerofilled(o, buffer, record, size, dataoffset, bytes, flags,
                                            owner);
  // Raw reads are not cut at the file size in read_disk_data, so the reported count is cut here.
  // With a size of 10,000, record 19 of 512 bytes starts at 9,728 and reports at most 272 bytes.
  if (flags & kRwRawAccess) {
    const int64_t at = objdata_record_position(o, 0, record);
    const int64_t left = std::max<int64_t>(objdata_getsize64(o, false) - at, 0);
    bytes = uint32_t(std::min<int64_t>(bytes, left));
  }
  return e;
}

bool trefs_volume::objdata_getrun(const objdata* o, int32_t index, int64_t& devposition,
                                  int64_t& virtlength, int64_t& bytelength, bool& isinline,
                                  uint32_t& kind) {
  const refs_object* r = refsobj(o);
  if (!r)
    return tvolume::objdata_getrun(o, index, devposition, virtlength, bytelength, isinline, kind);
  // Outputs are set before the lookup, so an index without a run leaves them neutral, and a run
  // without a cluster returns true with devposition still -1.
  devposition = -1;
  virtlength = bytelength = 0;
  isinline = false;
  kind = 0;
  logerror k;
  int64_t length, gap, cluster;
  if (!runs_getrun(r->f.data, index, k, length, gap, cluster)) return false;
  const int64_t unit = st.params.unit;
  kind = k;
  virtlength = sat64(i128(gap) * unit);
  bytelength = sat64(i128(length) * unit);
  if (cluster < 0) return true;  // sparse or unknown
  const i128 p = i128(st.params.volstart) + i128(cluster) * unit;
  devposition = p > INT64_MAX ? -1 : int64_t(p);
  return true;
}

logerror trefs_volume::read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                                      uint32_t flags, uint32_t& done, int32_t owner) {
  refs_object* r = refsobj(o);
  if (!r) return tvolume::read_disk_data(o, count, position, buffer, flags, done, owner);
  done = 0;
  // Ordinary reads end at the logical size: at position 9,900 of a 10,000-byte file a request for
  // 512 bytes becomes 100. Raw reads keep their count.
  if (!(flags & kRwRawAccess)) {
    const int64_t size = objdata_getsize64(o, false);
    const int64_t left = position >= size ? 0 : size - position;
    count = uint32_t(std::min<int64_t>(count, std::max<int64_t>(left, 0)));
  }
  // A read that starts at the end succeeds with done at 0, before the file's damage status is
  // looked at.
  if (count == 0) return kLeOk;
  devio_request req;
  req.buffer = static_cast<uint8_t*>(buffer);
  req.count = count;
  req.flags = flags | kRwZerosPastEnd;
  // A long read of file data is not kept in the device cache: copying it there costs as much
  // as reading it, and a file read whole is not read again.
  if (count >= kFileReadUncached) req.flags |= kDioNoCachePut;
  req.owner = owner;
  req.mode = kRwRead;
  const logerror status = readwrite_runs(cio, &r->f.data, req, position);
  done = req.count;
  // The status found when the record was built outranks that of the read, so a damaged file is
  // reported as such even when its bytes arrive; done still tells how many did.
  return r->f.status != kLeOk ? r->f.status : status;
}

}  // namespace vorn
