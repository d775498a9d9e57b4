// The entry array of an in-memory file: ordering, adding segments, attaching headers, finding.
#include "ntfs/ntfsfile.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Order of attributes: type, then name (ordinal).
int compareattr(const ntattr& e, uint32_t type, std::u16string_view name) {
  // The type decides alone when it differs; names are compared only between equal types. An entry
  // of type 0x30 against 0x80 gives -1 whatever its name. Insertion and lookup both use this
  // order, so they must change together.
  if (e.type != type) return e.type < type ? -1 : 1;
  return ntfs_uni_strncmp(e.name, name);
}

// The test is by address: another ntfile loaded from record 0 of the same volume does not count,
// because mftdataidx indexes the array of the volume's own object.
bool ismftfile(const ntfile& f) {
  return f.volume && f.volume->sys && &f == &f.volume->sys->files[kSysMft];
}

// Finds the volume's $MFT $DATA again after its file's entries moved.
void relocatemftdata(ntfile& f) {
  if (!ismftfile(f) || f.volume->mftdataidx < 0) return;
  int32_t index;
  // Adding an entry in front of $DATA shifts its index, so it is looked up by type and empty name;
  // -1 marks it as not found.
  f.volume->mftdataidx = _ntfs_find_attr_uni(f, kAttrData, {}, index) ? index : -1;
}

}  // namespace

bool is_mftrecs_thesame(const mftrecloc& a, const mftrecloc& b) {
  // Only the first locator's position selects the comparison. {-1, 5} and {4096, 5} differ
  // although the numbers match, while two equal positions match whatever their numbers.
  return a.pos == -1 ? b.pos == -1 && a.mftno == b.mftno : a.pos == b.pos;
}

bool _ntfs_copy_file(ntfile& dst, const ntfile& src) {
  if (src.rec.empty()) {
    ntfs_clear_file(dst);
    return false;
  }
  // The vectors are duplicated, but the volume and dev pointers are copied as pointers, so both
  // files refer to the same volume and device.
  dst = src;
  return true;
}

void ntfs_clear_file(ntfile& f) {
  // Volume, dev, loc and seqno keep their values; only what was read from the record and derived
  // from it is dropped.
  f.rec.clear();
  f.rec.shrink_to_fit();
  f.loaded.clear();
  f.attrs.clear();
}

void clear_mftattrs(ntattr* first) {
  if (!first) return;
  // The continuation entries are reached by position after the first. A count of 0 still clears
  // the entry itself.
  for (int32_t i = 0; i < std::max(first->segments, 1); i++) {
    ntattr& e = first[i];
    e.hdr.clear();
    e.hdr.shrink_to_fit();
    e.decoded.clear();
    e.decoded.shrink_to_fit();
    e.state = kAttrUnprocessed;
    // These counts describe the decoded runs cleared above, so they must fall to zero with them.
    // The sizes taken from the header stay.
    e.runs = 0;
    e.tailgap = 0;
    e.clusters = 0;
  }
  first->loadedsegs = 0;
  first->headgap = 0;
  if (first->nonresident) first->totalruns = 0;
  first->segbase.clear();
}

void _ntfs_deprocess_attribute(ntattr* first) {
  // Processed includes kAttrChanged and kAttrRemove, so run changes held only in memory, and a
  // removal mark, are lost here.
  if (!first || !first->processed()) return;
  clear_mftattrs(first);
  first->state = kAttrUnprocessed;
}

void _ntfs_add_mftno(ntfile& f, const mftrecloc& loc, bool& added) {
  added = false;
  for (const mftrecloc& l : f.loaded)
    if (is_mftrecs_thesame(l, loc)) return;
  f.loaded.push_back(loc);
  added = true;
}

logerror ntfs_new_attr_ex(ntfile& f, const ntattr_new& n, int32_t& index, bool& found,
                          int32_t& first) {
  found = false;
  index = first = -1;
  if (n.startvcn < 0) return kLeNoData;
  tntfs_volume* vol = f.volume;
  // An extension record of $MFT may describe only MFT clusters that lie beyond itself, so
  // that the MFT can be mapped from its start.
  if (vol && f.loc.pos == -1 && f.loc.mftno == 0 && n.type == kAttrData && n.name.empty() &&
      n.loc.mftno > 0) {
    // The product is taken in 128 bits so that it cannot overflow. With 1024-byte records and
    // 4096-byte clusters, record 40 lies at byte 40960: a start VCN of 10 (also 40960) is refused,
    // 11 is accepted.
    const __int128 recbyte = __int128(n.loc.mftno) * vol->mftrecsize;
    if (recbyte >= __int128(n.startvcn) * vol->clustersize) return kLeNoData;
  }

  // The entries of that type and name: [lo, hi).
  const int32_t count = f.count();
  // Equal entries stand together in the sorted array, so two forward scans bound them. When there
  // are none, lo equals hi and marks the place for a new attribute.
  int32_t lo = 0;
  while (lo < count && compareattr(f.attrs[size_t(lo)], n.type, n.name) < 0) lo++;
  int32_t hi = lo;
  while (hi < count && compareattr(f.attrs[size_t(hi)], n.type, n.name) == 0) hi++;
  for (int32_t i = lo; i < hi; i++) {
    const ntattr& e = f.attrs[size_t(i)];
    // Start VCN, id and record together identify a segment; repeating the call for one already
    // taken in changes nothing and only reports where it is.
    if (e.startvcn == n.startvcn && e.id == n.id && is_mftrecs_thesame(e.loc, n.loc)) {
      found = true;
      index = i;
      first = i;
      while (first > lo && f.attrs[size_t(first)].continuation) first--;
      return kLeOk;
    }
  }
  // A segment at VCN 0 starts an attribute of its own (a file has several $FILE_NAME
  // attributes), unless an attribute of that name was listed from a later VCN only; any other
  // segment joins the last attribute of that name.
  int32_t at = -1;
  if (n.startvcn == 0) {
    // With two $FILE_NAME entries at VCN 0 nothing matches, at stays -1 and a third becomes a
    // separate attribute. An entry first listed from VCN 16 does match and gets its missing start.
    for (int32_t i = lo; i < hi; i++)
      if (!f.attrs[size_t(i)].continuation && f.attrs[size_t(i)].startvcn > 0) at = i;
  } else {
    for (int32_t i = lo; i < hi; i++)
      if (!f.attrs[size_t(i)].continuation) at = i;
  }
  const bool existing = at >= 0;
  // A new attribute goes behind those of equal type and name, which keeps them in order of
  // arrival.
  int32_t ins = existing ? at : hi;
  if (existing) {
    // The clamp keeps the segment loop inside the array whatever count the entry carries.
    const int32_t segs = std::clamp(f.attrs[size_t(at)].segments, 1, count - at);
    // The place is behind the last segment that starts earlier: with segments at 0, 16 and 48, a
    // new one at 32 goes to at + 2. If none starts earlier, ins stays at the first entry.
    for (int32_t i = at; i < at + segs; i++)
      if (f.attrs[size_t(i)].startvcn < n.startvcn) ins = i + 1;
    if (ins > at) {
      const ntattr& prev = f.attrs[size_t(ins - 1)];
      int64_t prevend;
      if (prev.startvcn == n.startvcn) return kLeNoData;
      // A previous segment at VCN 16 with 16 clusters ends at 32, so a start of 24 is refused and
      // 32 accepted. While its clusters count is 0 there is no end to test against.
      if (prev.clusters > 0 && bytes::checked_add(prev.startvcn, prev.clusters, prevend) &&
          n.startvcn < prevend)
        return kLeNoData;
    }
  }

  ntattr e;
  e.type = n.type;
  e.name.assign(n.name);
  e.startvcn = n.startvcn;
  e.loc = n.loc;
  e.id = n.id;
  e.notinuse = n.notinuse;
  e.hdrstartvcn = 0;
  e.hdrlastvcn = -1;
  // The header's own values replace those given by the caller, the id among them.
  if (n.attr) ntfs_set_attributedata(e, n.attr, n.offset, n.length);

  if (!existing) {
    e.segments = 1;
    f.attrs.insert(f.attrs.begin() + ins, std::move(e));
    index = first = ins;
    relocatemftdata(f);
    return kLeOk;
  }

  // This must be known before the insertion, while mftdataidx and at still refer to the same array
  // layout.
  const bool wasmftdata = ismftfile(f) && f.volume->mftdataidx == at;
  const int32_t segs = f.attrs[size_t(at)].segments + 1;
  if (ins == at) {
    // A segment before the first becomes the first; the attribute must be processed again.
    ntattr& old = f.attrs[size_t(at)];
    _ntfs_deprocess_attribute(&old);
    // Both calls need the old segment count to reach the continuation entries, so the count is set
    // to 0 only afterwards. This second call also clears an attribute that was never processed.
    clear_mftattrs(&old);
    old.segments = 0;
    old.continuation = 1;
    e.segments = segs;
    e.continuation = 0;
    if (wasmftdata) {
      // The run array that served the volume's $MFT data has just been reset, so its index and
      // record count are withdrawn until the attribute is processed again.
      f.volume->mftdataidx = -1;
      f.volume->mftrecords = 0;
    }
  } else {
    e.segments = 0;
    e.continuation = 1;
    f.attrs[size_t(at)].segments = segs;
  }
  // The insertion may move every entry; references into the array, such as old above, are invalid
  // from here on.
  f.attrs.insert(f.attrs.begin() + ins, std::move(e));
  index = ins;
  first = at;
  // $MFT's $DATA needs no new lookup: an insertion behind its first entry leaves at unchanged, and
  // one in front of it has already withdrawn the index.
  if (!wasmftdata) relocatemftdata(f);
  return kLeOk;
}

void ntfs_set_attributedata(ntattr& e, mftattr a, uint32_t offset, uint32_t length) {
  e.sizecut = 0;
  e.id = a.id();
  e.nonresident = a.nonresident();
  e.flags = a.flags();
  e.offset = offset;
  e.length = length;
  if (e.nonresident) {
    e.runs = 0;
    e.tailgap = 0;
    e.clusters = 0;
    e.headgap = 0;
    e.decoded.clear();
    // The run array's totals belong to the attribute's first entry; a continuation leaves its own
    // copies alone.
    if (!e.continuation) {
      e.loadedsegs = 0;
      e.totalruns = 0;
      e.segbase.clear();
    }
    e.allocsize = a.allocsize();
    e.datasize = a.datasize();
    e.initsize = a.initsize();
    e.compunit = a.compunit();
    e.hdrstartvcn = a.startvcn();
    e.hdrlastvcn = a.lastvcn();
    int64_t before;
    // The lowest last VCN is one before the start, which means an empty range: an empty stream
    // starting at 0 may end at -1 but not at -5. A stream with data covers at least its start
    // cluster.
    if (!bytes::checked_sub(e.hdrstartvcn, int64_t(1), before)) before = INT64_MIN;
    if (e.datasize == 0) {
      if (e.hdrlastvcn < before) e.hdrlastvcn = before;
    } else if (e.hdrlastvcn < e.hdrstartvcn) {
      e.hdrlastvcn = e.hdrstartvcn;
    }
  } else {
    e.valueofs = a.valueoffset();
    e.datasize = e.initsize = a.valuelength();
    // A name stored behind the value takes the space after it, so that space is not spare. Without
    // one, a 68-byte value at offset 24 of a 96-byte attribute has 72 bytes allocated.
    const bool nameafter = a.namelength() > 0 && a.nameoffset() > a.valueoffset();
    e.allocsize = (a.valuelength() == 0 || nameafter || length < e.valueofs)
                      ? a.valuelength()
                      : length - e.valueofs;
    // The value lies inside its attribute, which lies inside its record.
    const int64_t room = length > e.valueofs ? int64_t(length) - e.valueofs : 0;
    // An attribute of 48 bytes with its value at 24 has room for 24; a claimed length of 100 is
    // cut to 24, so readers of the value stay inside the attribute.
    if (e.datasize > room) {
      e.datasize = e.initsize = room;
      e.allocsize = std::min<int64_t>(e.allocsize, room);
      e.sizecut = 1;
    }
    e.resflags = bytes::le16(a.bytes(), kAttrIndexedFlag);
    e.hdrstartvcn = 0;
    e.hdrlastvcn = -1;
  }
}

bool ntfs_bound_sizes(bool nonresident, uint16_t flags, int64_t mapped, int64_t volbytes,
                      int64_t& alloc, int64_t& data, int64_t& init) {
  bool cut = false;
  auto atmost = [&](int64_t& v, int64_t limit) {
    if (v > limit) {
      v = limit;
      cut = true;
    }
  };
  // Order matters: negatives are lifted first, then each limit uses the size already bounded
  // before it. Mapped 8192 with claims of 16384, 10000 and 10000 gives 8192 for all three and
  // returns true.
  for (int64_t* v : {&alloc, &data, &init}) {
    if (*v < 0) {
      *v = 0;
      cut = true;
    }
  }
  if (nonresident) {
    if (mapped >= 0) atmost(alloc, mapped);
    // Holes and compressed units take fewer clusters than the range they span, so such a stream
    // may rightly be larger than the volume.
    if (volbytes > 0 && !(flags & (kAttrFlagSparse | kAttrFlagCompressionMask)))
      atmost(alloc, volbytes);
    atmost(data, alloc);
  }
  atmost(init, data);
  return cut;
}

int64_t ntfs_claimed_datasize(const ntattr& first) {
  const mftattr h = first.header();
  // The header copy still has the uncut number while datasize may have been lowered; without a
  // copy only datasize is left to return.
  return first.nonresident && h && h.nonresident() ? h.datasize() : first.datasize;
}

ntattr* _ntfs_find_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int32_t& index) {
  index = -1;
  for (int32_t i = 0; i < f.count(); i++) {
    ntattr& e = f.attrs[size_t(i)];
    if (e.continuation) continue;
    const int c = compareattr(e, type, name);
    // The array is sorted, so an entry past the wanted key ends the search. Of several equal
    // attributes the first is returned.
    if (c > 0) break;
    if (c == 0) {
      index = i;
      return &e;
    }
  }
  return nullptr;
}

ntattr* _ntfs_find_attr(ntfile& f, const mftrecloc& loc, uint16_t id, int32_t& index) {
  for (int32_t i = 0; i < f.count(); i++) {
    ntattr& e = f.attrs[size_t(i)];
    // Attribute ids are unique only within one record, so the locator must match too. Continuation
    // entries are found as well; ntfs_to_ntattr leads from them to the first.
    if (e.id == id && is_mftrecs_thesame(e.loc, loc)) {
      index = i;
      return &e;
    }
  }
  index = -1;
  return nullptr;
}

ntattr* _ntfs_find_attrofs(ntfile& f, const mftrecloc& loc, uint32_t offset, int32_t& index) {
  for (int32_t i = 0; i < f.count(); i++) {
    ntattr& e = f.attrs[size_t(i)];
    if (!e.hdr.empty() && e.offset == offset && is_mftrecs_thesame(e.loc, loc)) {
      index = i;
      return &e;
    }
  }
  index = -1;
  return nullptr;
}

ntattr* ntfs_to_ntattr(ntfile& f, int32_t& index, int32_t& segment) {
  segment = 0;
  if (index < 0 || index >= f.count()) return nullptr;
  int32_t i = index;
  while (i > 0 && f.attrs[size_t(i)].continuation) i--;
  ntattr& first = f.attrs[size_t(i)];
  // The entry must lie within the count its first entry declares. On nil the caller's index is
  // unchanged; index 7 with a first entry at 5 and three segments becomes index 5, segment 2.
  if (first.continuation || index - i >= std::max(first.segments, 1)) return nullptr;
  segment = index - i;
  index = i;
  return &first;
}

mftattr ntfs_find_mft_attr(std::span<uint8_t> rec, bool matchid, bool& notinuse, bool recover,
                           std::u16string_view name, int64_t type, uint16_t id) {
  notinuse = false;
  ntfs_attrcursor c(rec, rec.size());
  mftattr a = recover ? ntfs_firstmftattr_rdata(c, rec, notinuse) : ntfs_firstmftattr(c);
  // Without recover the record's own flag word decides; with it ntfs_firstmftattr_rdata has set
  // the answer. It is valid even when no attribute matches.
  if (!recover) notinuse = !(bytes::le16(rec, kFileFlags) & kFileInUse);
  for (; c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a) continue;
    if (matchid && a.id() != id) continue;
    // Type -1 switches off the name comparison too, so a search by id alone ignores both.
    if (type != -1 && (a.type() != uint32_t(type) ||
                       ntfs_uni_strncmp(ntfs_attrname(a).view(), name) != 0))
      continue;
    return a;
  }
  return {};
}

}  // namespace vorn
