// Loading a file's attributes from its records and processing them on demand.
#include "ntfs/ntfsattrload.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// $ATTRIBUTE_LIST entry.
constexpr size_t kAlType = 0x00;
constexpr size_t kAlLength = 0x04;
constexpr size_t kAlNameLength = 0x06;
constexpr size_t kAlNameOffset = 0x07;
constexpr size_t kAlStartVcn = 0x08;
constexpr size_t kAlRef = 0x10;  // 6-byte MFT number, then the 2-byte sequence number
constexpr size_t kAlId = 0x18;
// The walk needs 24 bytes to go on, while an entry needs 26, the end of its id field (0x18 + 2).
constexpr size_t kAlMinWalk = 24;
constexpr size_t kAlMinEntry = 26;
constexpr uint64_t kMftRefMask = 0xFFFFFFFFFFFFull;
// Pieces in which a non-resident attribute list is read.
constexpr uint32_t kAlPiece = 65536;

// The first error sticks: later codes do not replace it, and passing kLeOk changes nothing.
void note(logerror& err, logerror e) {
  if (err == kLeOk) err = e;
}

bool inuse(std::span<const uint8_t> rec) { return bytes::le16(rec, kFileFlags) & kFileInUse; }

// The record's own MFT number when its header carries it, else -1.
int64_t ownnumber(std::span<const uint8_t> rec) {
  if (bytes::le16(rec, kFileUsaOffset) < kFileUsaOffsetNew) return -1;
  return bytes::le32(rec, kFileMftNo);
}

// The base reference in a record header. All parts zero means the record is itself a base record;
// anything else makes it an extension of the file named here.
struct baseref {
  int64_t number;
  uint16_t high, seq;
  bool present() const { return number != 0 || high != 0 || seq != 0; }
};
baseref readbaseref(std::span<const uint8_t> rec) {
  return {bytes::le32(rec, kFileBaseRef), bytes::le16(rec, kFileBaseRefHigh),
          bytes::le16(rec, kFileBaseSeq)};
}

// What the records of an attribute's segments must carry to belong to the file.
struct reference {
  int64_t number = -1;  // -1: not known
  // Two sequence numbers are accepted, because a freed record and the references to it can differ
  // by one.
  uint16_t s1 = 0, s2 = 0;
};

reference filereference(const ntfile& f) {
  reference r;
  baseref b = readbaseref(f.rec);
  if (b.present()) {
    // The base record is itself an extension record: its base is the file.
    r.number = b.high ? -1 : b.number;
    r.s1 = r.s2 = b.seq;
  } else {
    // A record addressed by device position has no number from its caller, so the header has to
    // supply it; without one the number check is dropped later.
    r.number = f.loc.pos == -1 ? int64_t(f.loc.mftno) : ownnumber(f.rec);
    // For a freed base record the two values differ: with 8 stored, references may still carry 7,
    // and both are let through.
    r.s1 = GetFileSeqNo(f.rec);
    r.s2 = bytes::le16(f.rec, kFileSeqNo);
  }
  return r;
}

// An extension record is judged by the base reference it carries, a base record by its own number
// and sequence. A number unknown on either side is not compared, which leaves the sequence number
// to decide.
bool belongs(std::span<const uint8_t> rec, const mftrecloc& loc, const reference& ref) {
  baseref b = readbaseref(rec);
  if (b.present()) {
    if (ref.number != -1 && (b.high != 0 || b.number != ref.number)) return false;
    return b.seq == ref.s1 || b.seq == ref.s2;
  }
  const int64_t number = loc.pos == -1 ? int64_t(loc.mftno) : ownnumber(rec);
  if (ref.number != -1 && number != -1 && number != ref.number) return false;
  const uint16_t stored = bytes::le16(rec, kFileSeqNo), live = GetFileSeqNo(rec);
  return stored == ref.s1 || stored == ref.s2 || live == ref.s1 || live == ref.s2;
}

// The segment's attribute in its record: at the offset the entry remembers, else searched by
// type, name and id.
mftattr findsegment(std::span<uint8_t> rec, const ntattr& e) {
  // The remembered offset is only a hint. The attribute there must pass the header test and match
  // in type, id and name, since the record may have changed since the entry was made; otherwise
  // the whole record is searched.
  if (e.length > 0 && size_t(e.offset) + kAttrResidentHeader <= rec.size()) {
    std::span<const uint8_t> at = std::span<const uint8_t>(rec).subspan(e.offset);
    if (test_mftattr(at, at.size())) {
      // The view is cut to the attribute's own length, so that later reads of its value or runs
      // cannot stray into the next attribute.
      mftattr a(at.first(mftattr(at).length()));
      if (a.type() == e.type && a.id() == e.id &&
          ntfs_uni_strncmp(ntfs_attrname(a).view(), e.name) == 0)
        return a;
    }
  }
  bool notinuse;
  return ntfs_find_mft_attr(rec, true, notinuse, false, e.name, e.type, e.id);
}

// The view must point into rec itself, not into a copy, or the pointer difference means nothing.
uint32_t offsetin(std::span<const uint8_t> rec, mftattr a) {
  return uint32_t(a.bytes().data() - rec.data());
}

// Reads a listed record: by position from the device, by number through the volume.
bool readrecord(ntfile& f, const mftrecloc& loc, std::vector<uint8_t>& buf, uint32_t flags,
                logerror& err, int32_t owner) {
  // The buffer takes the size of the base record, so f.rec must be filled before any listed record
  // is read.
  buf.assign(f.rec.size(), 0);
  err = kLeOk;
  return ntfs_read_mftrec_ex(f.volume, f.dev, loc, buf, flags, err, owner);
}

}  // namespace

// Sets up f from a record's location. It clears f first, so nothing of an earlier file survives a
// failure, then either copies a system file the volume already holds or reads the record and hands
// it to _ntfs_init_file_alt.
bool ntfs_init_file_ex(ntfile& f, tntfs_volume* vol, device* dev, const mftrecloc& loc,
                       uint32_t recsize, bool load, uint32_t flags, int32_t owner,
                       logerror& err) {
  err = kLeOk;
  ntfs_clear_file(f);
  // Records 0, 1 and 6 are copied from the volume's cached files, not read again; without a cached
  // file the call fails. A location given by device position does not take this path, even when it
  // is one of these records.
  if (loc.pos == -1 && (loc.mftno == 0 || loc.mftno == 1 || loc.mftno == 6)) {
    const int which = loc.mftno == 0 ? kSysMft : loc.mftno == 1 ? kSysMirr : kSysBitmap;
    ntfile* cached = vol ? vol->sysfile(which) : nullptr;
    if (!cached) {
      err = kLeNoData;
      return false;
    }
    if (!_ntfs_copy_file(f, *cached)) {
      err = kLeNoMemory;
      return false;
    }
    return true;
  }
  if (recsize == 0 || recsize > kNtfsMaxRecord) {
    err = kLeNoData;
    return false;
  }
  std::vector<uint8_t> rec(recsize, 0);
  logerror rerr = kLeOk;
  if (!ntfs_read_mftrec_ex(vol, dev, loc, rec, flags, rerr, owner)) {
    // A failed read that left no code still has to report something, so kLeNoData stands in. After
    // a successful read rerr may still hold a code, which goes on to be kept as f.recerror.
    err = rerr ? rerr : kLeNoData;
    return false;
  }
  return _ntfs_init_file_alt(f, vol, dev, loc, std::move(rec), load, rerr, {}, false, flags,
                             owner, err);
}

bool _ntfs_init_file(ntfile& f, tntfs_volume& vol, uint32_t mftno, uint32_t flags, logerror& err,
                     int32_t owner) {
  // Without the volume's system data no record can be looked up by number, so f is left cleared.
  if (!vol.sys) {
    ntfs_clear_file(f);
    err = kLeNoData;
    return false;
  }
  return ntfs_init_file_ex(f, &vol, vol.dev, mftrecloc{-1, mftno}, vol.mftrecsize, true, flags,
                           owner, err);
}

// Takes over a record already read. With ext given, the extension records come from that list and
// the file's own attribute list is not followed; otherwise ntfs_load_attributes finds them.
// Without load, f holds just the record and its location.
bool _ntfs_init_file_alt(ntfile& f, tntfs_volume* vol, device* dev, const mftrecloc& loc,
                         std::vector<uint8_t> rec, bool load, logerror recerr,
                         std::span<const mftrecloc> ext, bool recover, uint32_t flags,
                         int32_t owner, logerror& err) {
  ntfs_clear_file(f);
  err = kLeOk;
  f.volume = vol;
  f.dev = dev;
  f.loc = loc;
  f.rec = std::move(rec);
  f.seqno = bytes::le16(f.rec, kFileSeqNo);
  f.recerror = recerr;
  if (!load) return true;
  if (!ext.empty()) return ntfs_file_addmftnums(f, ext, err, flags, owner);
  return ntfs_load_attributes(f, recover, flags, owner, err);
}

// Builds the attribute table in three steps: the attribute list and its entries, then the base
// record, then the record holding the start of the unnamed $DATA. Damage does not stop it: the
// result is true and err carries the first problem met.
bool ntfs_load_attributes(ntfile& f, bool recover, uint32_t flags, int32_t owner,
                          logerror& err) {
  err = kLeOk;
  bool added;
  _ntfs_add_mftno(f, f.loc, added);
  // A base record already entered means the attributes were loaded before, so a repeated call adds
  // nothing twice.
  if (!added) return true;

  // The base record's attribute list first.
  bool haslist = false;
  {
    ntfs_attrcursor c(f.rec, f.rec.size());
    bool notinuse;
    // In recovery the first step may rewrite the header of a freed $DATA inside f.rec, so the
    // later walk over the same record finds it as well.
    mftattr a = recover ? ntfs_firstmftattr_rdata(c, f.rec, notinuse) : ntfs_firstmftattr(c);
    for (; c.valid(); a = ntfs_nextmftattr(c)) {
      if (!a) {
        if (c.error) note(err, kLeDamaged);
        continue;
      }
      // Attributes are stored in ascending type order, so the first type above 0x20 ends the
      // search for the list.
      if (a.type() > kAttrAttributeList) break;
      if (a.type() != kAttrAttributeList || a.namelength() != 0) continue;
      ntattr_new n;
      n.loc = f.loc;
      n.attr = a;
      n.offset = offsetin(f.rec, a);
      n.length = a.length();
      n.type = kAttrAttributeList;
      n.id = a.id();
      n.notinuse = !inuse(f.rec);
      int32_t index, first;
      bool found;
      if (logerror e = ntfs_new_attr_ex(f, n, index, found, first)) note(err, e);
      else haslist = true;
    }
  }

  // List entries name records by MFT number, so they are followed only for a file that was itself
  // opened by number.
  if (f.loc.pos == -1 && haslist) {
    int32_t index;
    _ntfs_find_attr_uni(f, kAttrAttributeList, {}, index);
    logerror perr = kLeOk;
    if (ntfs_process_attribute(f, index, flags, owner, perr)) {
      if (perr) note(err, perr);
      ntattr* list = &f.attrs[size_t(index)];
      // The size comes from disk; clamping it bounds the loop and turns a negative size into no
      // pieces at all.
      const uint32_t total = uint32_t(std::clamp<int64_t>(list->datasize, 0, kMaxAttrList));
      // There is room for one piece plus the tail carried over from the one before. A tail is
      // shorter than 65536 bytes because an entry's length is 16 bits. A list of 100000 bytes is
      // read as 65536 and then 34464.
      std::vector<uint8_t> buf(size_t(std::min(total, kAlPiece)) + kAlPiece, 0);
      size_t carry = 0;
      for (uint32_t pos = 0; pos < total;) {
        const uint32_t piece = std::min(kAlPiece, total - pos);
        devio_request req;
        req.buffer = buf.data() + carry;
        req.count = piece;
        req.flags = flags;
        req.owner = owner;
        // The list's entry moves as entries are added: look it up for every piece.
        ntattr* cur = _ntfs_find_attr_uni(f, kAttrAttributeList, {}, index);
        logerror r = ntfs_read_attr(f, cur, req, pos);
        if (r) note(err, r);
        // The read leaves in req.count what it delivered; a short piece ends the list, but the
        // entries parsed so far stay.
        if (req.count < piece) {
          note(err, kLeNoData);
          break;
        }
        // count goes in as the bytes to parse and comes back as the bytes left over. If 10 remain
        // of 65536, they move to the front and the next piece is read in behind them.
        size_t count = carry + piece;
        logerror lerr = kLeOk;
        if (!_parse_attributes(f, std::span<const uint8_t>(buf).first(count), count, lerr)) {
          note(err, lerr);
          break;
        }
        // An entry cut at the end of the piece is completed by the next one.
        std::memmove(buf.data(), buf.data() + (carry + piece - count), count);
        carry = count;
        pos += piece;
      }
      // The list was processed only to be read, so its entry is put back to the unprocessed state.
      _ntfs_deprocess_attribute(_ntfs_find_attr_uni(f, kAttrAttributeList, {}, index));
    } else {
      note(err, perr ? perr : kLeNoData);
    }
  }

  logerror lerr = kLeOk;
  // This runs even when the list could not be read, so the attributes in the base record are found
  // either way.
  ntfs_load_attrs_from_mft(f, f.rec, f.loc, lerr, haslist, recover, f.recerror);
  if (lerr) note(err, lerr);

  // The record that holds the start of the unnamed $DATA, when another one does.
  if (f.loc.pos == -1 && f.volume) {
    int32_t index;
    ntattr* data = _ntfs_find_attr_uni(f, kAttrData, {}, index);
    // A start of $DATA in another record is loaded right away, which fills in the header data that
    // a list entry lacks. The location is copied first, because loading may move the entries that
    // data points into.
    if (data && !is_mftrecs_thesame(data->loc, f.loc) && data->loc.pos == -1) {
      const mftrecloc loc = data->loc;
      bool fresh;
      _ntfs_add_mftno(f, loc, fresh);
      if (fresh) {
        std::vector<uint8_t> rec;
        logerror rerr;
        if (readrecord(f, loc, rec, flags, rerr, owner)) {
          logerror e = kLeOk;
          ntfs_load_attrs_from_mft(f, rec, loc, e, haslist, false, rerr);
          if (e) note(err, e);
        } else {
          note(err, rerr ? rerr : kLeNoData);
        }
      }
    }
  }
  return true;
}

// Walks one record and enters its attributes into f. Gives true when at least one new entry was
// made; bad attributes are noted in err and stepped over.
bool ntfs_load_attrs_from_mft(ntfile& f, std::span<uint8_t> rec, const mftrecloc& loc,
                              logerror& err, bool listloaded, bool recover, logerror recerr) {
  (void)recerr;
  bool created = false;
  const bool notinuse = !inuse(rec);
  ntfs_attrcursor c(rec, rec.size());
  bool freed;
  mftattr a = recover ? ntfs_firstmftattr_rdata(c, rec, freed) : ntfs_firstmftattr(c);
  for (; c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a) {
      if (c.error) note(err, kLeDamaged);
      continue;
    }
    if (a.type() == kAttrAttributeList) continue;
    const uint32_t offset = offsetin(rec, a);
    int32_t index;
    if (listloaded) {
      // Entries made from the list have no offset or header data yet. They are matched by record
      // and id and completed here; one that is already processed, or whose type differs, is left
      // alone. An attribute the list does not mention falls through and is added as new.
      if (ntattr* e = _ntfs_find_attr(f, loc, a.id(), index)) {
        if (!e->processed() && e->type == a.type()) ntfs_set_attributedata(*e, a, offset, a.length());
        continue;
      }
    }
    ntfs_name name = ntfs_attrname(a);
    ntattr_new n;
    n.loc = loc;
    n.attr = a;
    n.offset = offset;
    n.length = a.length();
    n.startvcn = a.nonresident() ? a.startvcn() : 0;
    n.name = name.view();
    n.type = a.type();
    n.id = a.id();
    n.notinuse = notinuse;
    int32_t first;
    bool found;
    if (logerror e = ntfs_new_attr_ex(f, n, index, found, first)) {
      note(err, e);
      continue;
    }
    if (found) continue;
    created = true;
    // A new segment of an attribute that is already processed is processed at once.
    ntattr& head = f.attrs[size_t(first)];
    // Segments follow their head in f.attrs, so head 4 and index 6 mean segment 2. It is accepted
    // only when two segments are loaded already. The record at hand is passed along, which avoids
    // reading it again.
    if (index != first && head.state == kAttrProcessed) {
      logerror perr = kLeOk;
      ntfs_process_attribute_ex(f, first, index - first, false, perr, 0, 0, rec);
    }
  }
  return created;
}

// Turns list entries into attribute entries of f. On return count holds the bytes of a cut last
// entry, to be joined with the next piece, or 0 after an error.
bool _parse_attributes(ntfile& f, std::span<const uint8_t> buf, size_t& count, logerror& err) {
  const size_t n = std::min(count, buf.size());
  const bool notinuse = !inuse(f.rec);
  size_t at = 0;
  while (n - at >= kAlMinWalk) {
    const size_t len = bytes::le16(buf, at + kAlLength);
    // Tested before the minimum, since a length beyond the data is taken for a cut entry and not
    // for damage.
    if (len > n - at) break;  // cut at the end of the piece
    // A length of 0 would keep the walk on the same entry for ever, so anything too short for the
    // fixed fields ends the parse.
    if (len < kAlMinEntry) {
      note(err, kLeDamaged);
      count = 0;
      return false;
    }
    std::span<const uint8_t> e = buf.subspan(at, len);
    const size_t namelen = bytes::u8(e, kAlNameLength), nameofs = bytes::u8(e, kAlNameOffset);
    const uint64_t ref = bytes::le64(e, kAlRef) & kMftRefMask;
    // Moving on before the checks lets an entry with a bad name or reference be skipped without
    // stopping the walk.
    at += len;
    // The name must fit in the entry: with length 32 and name offset 26, three units (6 bytes)
    // pass and four do not. Subtracting after the offset test keeps the difference from wrapping.
    if (namelen > 0 && (nameofs >= len || len - nameofs < 2 * namelen)) continue;
    if (ref > UINT32_MAX) continue;  // no record of this volume has such a number
    std::u16string name(namelen, u'\0');
    for (size_t i = 0; i < namelen; i++) name[i] = char16_t(bytes::le16(e, nameofs + 2 * i));
    ntattr_new nn;
    nn.loc = mftrecloc{-1, uint32_t(ref)};
    nn.startvcn = int64_t(bytes::le64(e, kAlStartVcn));
    nn.name = name;
    nn.type = bytes::le32(e, kAlType);
    nn.id = bytes::le16(e, kAlId);
    nn.notinuse = notinuse;
    int32_t index, first;
    bool found;
    if (logerror r = ntfs_new_attr_ex(f, nn, index, found, first)) {
      note(err, r);
      count = 0;
      return false;
    }
  }
  count = n - at;
  return true;
}

// Loads the base record if that was not done yet, then each listed record not loaded before. A
// non-empty recbuf must already hold the first record of locs that is neither the base nor loaded,
// and recerr is the error of reading it; the rest are read here.
bool ntfs_file_addmftnums_ex(ntfile& f, std::span<const mftrecloc> locs, logerror& err,
                             uint32_t flags, int32_t owner, std::span<uint8_t> recbuf,
                             logerror recerr) {
  bool added;
  _ntfs_add_mftno(f, f.loc, added);
  if (added) {
    logerror e = kLeOk;
    ntfs_load_attrs_from_mft(f, f.rec, f.loc, e, false, false, f.recerror);
    note(err, e);
  }
  // With no buffer given it counts as used from the start, so the first record is read like the
  // others.
  bool bufferused = recbuf.empty();
  for (const mftrecloc& loc : locs) {
    if (is_mftrecs_thesame(loc, f.loc)) continue;
    bool fresh = true;
    for (const mftrecloc& l : f.loaded) fresh = fresh && !is_mftrecs_thesame(l, loc);
    if (!fresh) continue;
    std::vector<uint8_t> own;
    std::span<uint8_t> rec;
    logerror rerr = kLeOk;
    if (!bufferused) {
      bufferused = true;
      rec = recbuf;
      rerr = recerr;
    } else {
      own.assign(f.rec.size(), 0);
      bool ok = loc.pos != -1
                    ? _ntfs_read_mftsec_record(-1, f.dev, own, loc.pos, flags, rerr, owner, nullptr)
                    : f.volume && _ntfs_read_mft_record(*f.volume, loc.mftno, own, flags, rerr,
                                                        owner);
      if (!ok) {
        note(err, rerr ? rerr : kLeNoData);
        continue;
      }
      rec = own;
    }
    // Entered only once the record is at hand, so one that could not be read may be tried again by
    // a later call.
    _ntfs_add_mftno(f, loc, added);
    logerror e = kLeOk;
    ntfs_load_attrs_from_mft(f, rec, loc, e, false, false, rerr);
    note(err, e);
  }
  return true;
}

bool ntfs_file_addmftnums(ntfile& f, std::span<const mftrecloc> locs, logerror& err,
                          uint32_t flags, int32_t owner) {
  return ntfs_file_addmftnums_ex(f, locs, err, flags, owner, {}, kLeOk);
}

// Maps segments firstseg up to the last one (all) or just firstseg, then derives the sizes of the
// whole attribute. False means the head itself is unusable or the arguments do not fit; missing
// later segments give true with an error in err.
bool ntfs_process_attribute_ex(ntfile& f, int32_t index, int32_t firstseg, bool all,
                               logerror& err, uint32_t flags, int32_t owner,
                               std::span<uint8_t> recbuf) {
  err = kLeOk;
  if (index < 0 || index >= f.count()) {
    err = kLeNoData;
    return false;
  }
  ntattr* first = &f.attrs[size_t(index)];
  const int32_t segs = std::clamp(first->segments, 1, f.count() - index);
  // Work starts at an attribute's head and goes on where it stopped: with two segments loaded,
  // only firstseg 2 is accepted, and an unprocessed attribute accepts only 0.
  if (first->continuation || firstseg < 0 || firstseg >= segs ||
      firstseg != (first->processed() ? first->loadedsegs : 0)) {
    err = kLeNoData;
    return false;
  }
  tntfs_volume* vol = f.volume;
  const reference ref = filereference(f);
  logerror result = kLeOk;
  std::vector<uint8_t> own;
  std::span<uint8_t> prev;
  mftrecloc prevloc;
  bool haveprev = false;

  // Errors of an earlier processing do not outlive it.
  if (firstseg == 0) first->error = kLeOk;
  auto segnote = [&](ntattr& e, logerror code) {
    note(e.segerror, code);
    note(e.error, code);
  };
  const int32_t last = all ? segs - 1 : firstseg;
  for (int32_t s = firstseg; s <= last; s++) {
    // The segments lie next to each other in f.attrs, so the head's pointer indexes them; adding
    // entries inside this loop would invalidate it.
    ntattr& e = first[s];
    e.segerror = kLeOk;
    if (s > 0) e.error = kLeOk;
    std::span<uint8_t> rec;
    logerror segerr = kLeOk;
    // The cheapest source comes first: the base record, the record of the previous segment, the
    // caller's buffer, and only then a read.
    if (is_mftrecs_thesame(e.loc, f.loc)) {
      rec = f.rec;
    } else if (haveprev && is_mftrecs_thesame(e.loc, prevloc)) {
      rec = prev;
    } else if (!recbuf.empty()) {
      rec = recbuf;
    } else {
      own.assign(f.rec.size(), 0);
      logerror rerr = kLeOk;
      if (!ntfs_read_mftrec_ex(vol, f.dev, e.loc, own, flags, rerr, owner)) {
        // Without its record the segment stays a gap.
        segnote(e, rerr ? rerr : kLeNoData);
        // The head carries the sizes and flags, so without its record nothing can be mapped; a
        // later segment may be missing.
        if (s == 0) {
          clear_mftattrs(first);
          err = e.error;
          return false;
        }
        note(result, e.error);
        // own was overwritten by the failed read, so prev no longer shows the record prevloc
        // names.
        haveprev = false;
        continue;
      }
      rec = own;
      segerr = rerr;
    }
    // A record that does not refer back to this file is still searched, but its segment is marked
    // with an error.
    if (rec.data() != f.rec.data() && !belongs(rec, e.loc, ref)) segerr = kLeNoData;
    prev = rec;
    prevloc = e.loc;
    haveprev = true;

    mftattr a = findsegment(rec, e);
    const bool usable =
        a && (a.nonresident() ? a.startvcn() == e.startvcn : (s == 0 && e.startvcn == 0));
    // A segment must start at the VCN its entry gives, and a resident attribute can only be the
    // single one at VCN 0. Non-resident data also needs a volume, for its cluster size.
    if (!usable || (a.nonresident() && !vol)) {
      segnote(e, kLeNoData);
      if (s == 0) {
        clear_mftattrs(first);
        err = kLeNoData;
        return false;
      }
      note(result, kLeNoData);
      continue;
    }
    // The bytes are copied because rec may be a buffer that the next segment's read overwrites.
    std::vector<uint8_t> copy(a.bytes().begin(), a.bytes().begin() + a.length());
    ntfs_set_attributedata(e, a, offsetin(rec, a), a.length());
    if (!a.nonresident()) {
      e.hdr = std::move(copy);
      first->loadedsegs = 1;
    } else {
      uint8_t cut = 0;
      // When the runs are refused, the head fails as a whole and a later segment becomes a gap;
      // runs that were cut are kept, with the error noted.
      if (!ntfs_insert_packruns_at(vol, first, s, cut, std::move(copy))) {
        if (s == 0) {
          clear_mftattrs(first);
          err = kLeNoData;
          return false;
        }
        segnote(e, kLeNoData);
      } else if (cut) {
        segnote(e, kLeNoData);
      }
    }
    if (segerr) segnote(e, segerr);
    if (e.segerror) note(result, e.segerror);
    if (e.state == kAttrUnprocessed) e.state = kAttrProcessed;
  }

  if (first->loadedsegs < segs) note(result, kLeNoData);
  int64_t mapped = -1;
  if (first->nonresident && vol) {
    // The sizes are derived from what the first segment's header claims each time, so that a
    // segment processed later (an extension record of $MFT found on the way) counts in full.
    if (mftattr h = first->header()) {
      first->allocsize = h.allocsize();
      first->datasize = h.datasize();
      first->initsize = h.initsize();
    }
    // The product is formed in 128 bits because damaged runs can claim too much: 2^52 clusters of
    // 4096 bytes make 2^64, which is then held at INT64_MAX.
    const __int128 clusbytes = __int128(_ntrunslen(first)) * vol->clustersize;
    const int64_t a = int64_t(std::min<__int128>(clusbytes, INT64_MAX));
    // What the runs map bounds the sizes only when every segment is there: a segment whose
    // record is missing leaves a gap whose end no run tells.
    if (first->loadedsegs >= segs) mapped = a;
    if (a > first->allocsize) first->allocsize = a;
    // The header claims no data although clusters are mapped, so the size is taken from the runs:
    // 3 clusters of 4096 bytes give 12288. It is an estimate, hence the error.
    if (first->startvcn == 0 && first->datasize == 0 && a > 0) {
      first->datasize = a;
      if (first->initsize == 0) first->initsize = a;
      note(result, kLeNoData);
    } else if (first->startvcn != 0) {
      // Sizes are stored in the segment at VCN 0. When the chain begins later, those in this
      // header are only raised to what the runs reach.
      first->datasize = std::max(first->datasize, a);
      first->initsize = std::max(first->initsize, a);
    }
  }
  // The sizes are what the runs, the volume and the record can hold: a damaged header claiming
  // more would make readers produce bytes that no cluster holds.
  if (!first->nonresident || vol)
    first->sizecut =
        ntfs_bound_sizes(first->nonresident, first->flags, mapped, vol ? ntfs_volbytes(*vol) : 0,
                         first->allocsize, first->datasize, first->initsize) ||
        (!first->nonresident && first->sizecut);
  note(first->error, result);
  if (first->state == kAttrUnprocessed) first->state = kAttrProcessed;
  err = first->error;
  return true;
}

bool ntfs_process_attribute(ntfile& f, int32_t index, uint32_t flags, int32_t owner,
                            logerror& err) {
  if (index < 0 || index >= f.count()) {
    err = kLeNoData;
    return false;
  }
  ntattr& first = f.attrs[size_t(index)];
  // An attribute already processed is not read again; the error kept from that time is reported
  // once more.
  if (first.processed()) {
    err = first.error;
    return true;
  }
  return ntfs_process_attribute_ex(f, index, 0, true, err, flags, owner, {});
}

// Finds an attribute and makes it ready to read. A returned pointer can come with an error in err,
// when only part of the attribute was mapped. It points into f.attrs and lasts until entries are
// added.
ntattr* _ntfs_prepare_attr_uni(ntfile& f, uint32_t type, std::u16string_view name,
                               uint32_t flags, int32_t owner, int32_t& index, logerror& err) {
  ntattr* first = _ntfs_find_attr_uni(f, type, name, index);
  if (!first) {
    err = kLeNoAttribute;
    return nullptr;
  }
  if (!ntfs_process_attribute(f, index, flags, owner, err)) return nullptr;
  return &f.attrs[size_t(index)];
}

}  // namespace vorn
