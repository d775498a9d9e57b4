// Interpretation of FILE records into the tree of a reconstruction, and the scan of the
// volume's own MFT.
#include "ntfs/ntfsmktree.h"

#include <algorithm>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntvolman.h"
#include "volumes/dirtime.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

constexpr uint32_t kFnTimes = 0x08;  // four u64 times in a $FILE_NAME value
constexpr uint32_t kSiTimes = 0x00;  // and in a $STANDARD_INFORMATION value
constexpr uint8_t kNameSpaceDos = 2;
constexpr uint32_t kSeqKnown = 0x10000;  // key bit of a record's own container / object folder
constexpr int32_t kFirstFreeRec = 24;    // records 12..23 are reserved and often empty
constexpr int32_t kLastSysRec = 11;
constexpr size_t kContainerMax = 255;

struct recname {
  ntfs_name name;
  uint8_t space = 0;
  bool dir = false;  // the name's file attributes say directory
  int32_t parent = 0;
  uint16_t parentseq = 0;
  dirtimepair time;
};

// The four times of a value at off, as a directory time.
dirtimepair timesof(std::span<const uint8_t> value, uint32_t off) {
  uint64_t times[4] = {};
  for (size_t i = 0; i < 4; i++) times[i] = bytes::le64(value, off + 8 * i);
  dirtimepair p;
  ntfiletimes2dir(times, p, true);
  return p;
}

// Floor modulo for a position that may lie before the volume start.
int64_t floormod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The directory keyed (mft, seq): the existing one, else a parentless placeholder. While the
// directories of a fragment are sorted apart, both are looked up among them.
int32_t dirof(tntvolumemanager& m, int32_t mft, int32_t seq) {
  const int32_t d = m.GetDirIndexEx(*m.curindex, mft, seq);
  if (d >= 0) return d;
  return m.InsDirIdEx(mft, seq, 0, 0, kRefNone);
}

}  // namespace

void ntfs_volscanparams_reset(ntfs_volscanparams& p) { p = ntfs_volscanparams(); }

void _ntfs_process_filerec(ntfs_mktree& t, std::span<uint8_t> rec, int64_t mftno, int64_t diskpos,
                           uint32_t source, int32_t order, uint32_t clussize, bool recheck) {
  tntvolumemanager& m = *t.m;
  tntfs_volume* vol = m.vol();
  if (!vol || source > kMkSourceMask || rec.size() < kFileMinBytesInUse) return;
  const ntfs_volscanparams& p = t.params;
  if (clussize == 0) clussize = vol->clustersize;
  if (clussize == 0) return;

  const int64_t misalign =
      diskpos >= 0 && vol->sectorsize ? floormod(diskpos - vol->volstart, vol->sectorsize) : 0;
  const uint16_t fflags16 = bytes::le16(rec, kFileFlags);
  const uint32_t baseref = bytes::le32(rec, kFileBaseRef);
  const uint16_t baserefhigh = bytes::le16(rec, kFileBaseRefHigh);
  const uint16_t baseseq = bytes::le16(rec, kFileBaseSeq);
  const bool extension = baseref != 0 || baserefhigh != 0 || (baseseq != 0 && misalign == 0);
  const bool isdir = fflags16 & kFileDirectory;
  const bool deleted = !(fflags16 & kFileInUse);
  if (recheck && (extension || isdir)) return;
  if ((p.selmode == kSelInUse && deleted) || (p.selmode == kSelNotInUse && !deleted && !isdir))
    return;

  // Identity: an extension stands for its base record.
  int64_t num;
  uint16_t seq;
  if (extension) {
    if (baserefhigh != 0 || baseref > uint32_t(INT32_MAX)) return;
    num = baseref;
    seq = baseseq;
  } else {
    num = mftno;
    if (num < 0 && bytes::le16(rec, kFileUsaOffset) >= kFileUsaOffsetNew)
      num = bytes::le32(rec, kFileMftNo);
    seq = GetFileSeqNo(rec);
  }
  if (num > INT32_MAX) return;
  if (!isdir && num != 0 && num >= 0) {
    if (p.lowrecno > 0 && num < p.lowrecno) return;
    if (p.highrecno > 0 && num >= p.highrecno) return;
  }

  uint32_t dflags = 0, fflags = source;
  if (deleted) {
    dflags |= kMkDirDeleted;
    fflags |= kMkFileDeleted;
  }
  if (source != 0 && vol->mftrecords > 0) {
    dflags |= kMkDirFound;
    fflags |= kMkFileFound;
  }

  // One pass over the attributes: the record's facts and its names.
  ntfs_attrcursor c(rec, rec.size());
  bool rebuilt = false;
  mftattr a = ntfs_firstmftattr_rdata(c, rec, rebuilt);
  if (rebuilt && !deleted) fflags |= kMkFileDeleted;
  bool incomplete = false, hasdata = false, firstdata = true, contributed = false;
  bool dataatzero = false;  // an unnamed $DATA starts at VCN 0
  int32_t attrs = 0, streams = 0;
  dirtimepair time;
  std::vector<recname> names;
  mktree_recindex ri;
  const size_t budget = rec.size() / kAttrResidentHeader + 1;  // no chain holds more attributes
  for (size_t steps = 0; c.valid() && steps < budget; steps++, a = ntfs_nextmftattr(c)) {
    if (!a) continue;
    attrs++;
    if (!recheck && mktree_collectattr(t, a, rec.size(), isdir, deleted, source, num, order))
      contributed = true;
    const uint32_t type = a.type();
    if (type == kAttrAttributeList) {
      if (recheck) return;
      incomplete = true;
    } else if (type == kAttrStandardInformation && !a.nonresident()) {
      const auto v = a.value();
      if (v.size() >= kSiTimes + 32) time = timesof(v, kSiTimes);
    } else if (type == kAttrFileName && !a.nonresident()) {
      const auto v = a.value();
      if (v.size() < kFnMinValue) continue;
      recname n;
      n.name = ntfs_fnname(v);
      if (n.name.length == 0) continue;
      n.space = bytes::u8(v, kFnNameSpace);
      n.parent = ntfs_dirid_tovalid(int32_t(bytes::le32(v, kFnParent)));
      n.parentseq = bytes::le16(v, kFnParent + 6);
      if (bytes::le16(v, kFnParent + 4) != 0) continue;  // parent beyond 32-bit numbers
      n.time = timesof(v, kFnTimes);
      n.dir = bytes::le32(v, kFnFlags) & kNtfsKeyDirectory;
      names.push_back(n);
    } else if (type == kAttrData && a.namelength() == 0) {
      int64_t clusters = 0;
      const int64_t size = mftattr_data_size(a, clusters);
      if (mftattr_attr_isstart(a)) dataatzero = true;
      if (firstdata && (size > 0 || clusters > 0)) hasdata = true;
      else if (!firstdata && mftattr_attr_isstart(a)) streams++;
      firstdata = false;
    } else if ((mftattr_of_type_alt_data(a) || mftattr_of_type_efslog(a)) &&
               mftattr_attr_isstart(a)) {
      streams++;
    }
    if (isdir && !recheck) mktree_noteindex(t, ri, a.bytes(), deleted);
    if (a.nonresident()) {
      const int64_t start = a.startvcn(), last = a.lastvcn();
      if (start != 0) incomplete = true;
      else if (last >= -1 && last < INT64_MAX / int64_t(clussize) &&
               (last + 1) * int64_t(clussize) < a.allocsize())
        incomplete = true;
    }
  }
  if (recheck && (incomplete || streams > 0)) return;
  if (contributed) (isdir ? t.collect.dirs++ : t.collect.files++);
  if (t.collect.fsblocksonly) return;
  if (misalign != 0 && !extension && !p.misaligned && !hasdata) return;

  // Entries read through the volume's MFT refer to the (base) record by its number.
  const int32_t ref = source == 0 && num >= 0 ? int32_t(num) : order;

  // Names: a short name is dropped when a long name of the record shares its parent.
  const recname* first = nullptr;
  int32_t owndir = -1;
  for (const recname& n : names) {
    if (n.space == kNameSpaceDos &&
        std::any_of(names.begin(), names.end(), [&](const recname& o) {
          return o.space != kNameSpaceDos && o.parent == n.parent;
        }))
      continue;
    if (!first || (first->space == kNameSpaceDos && n.space != kNameSpaceDos)) first = &n;
    if (num == kMftRoot && n.parent == kMftRoot) continue;  // the root's own "." entry
    if (num == kMftRoot && source != 0 && !p.techrecs) continue;
    time = n.time;
    const tname tn(n.name.units, int32_t(n.name.length), n.space == kNameSpaceDos ? kNameShortAlias : 0);
    int32_t parent = dirof(m, n.parent, n.parentseq);
    if (parent < 0) continue;
    // An extension record carries no directory flag of its own: a name it holds for a
    // directory (its base record ran out of room) says so in the name's attributes.
    if ((isdir || (extension && n.dir)) && num >= 0) {
      const int32_t d = m._mktree_insdir(parent, tn, dflags, int32_t(num), seq, source,
                                         uint32_t(ref), 0, 0, 0, &n.time);
      if (d >= 0 && owndir < 0) owndir = d;
    } else if (!recheck) {
      if (m._mktree_insfile(parent, tn, fflags, ref, source, 0, 0, &n.time) >= 0)
        t.state.files++;
    }
  }
  if (extension) first = nullptr;  // an extension's names belong to its base record
  const bool named = first != nullptr;
  if (isdir && num >= 0 && !extension && (ri.root.data() || ri.alloc.data())) {
    const int32_t d = owndir >= 0 ? owndir : dirof(m, int32_t(num), seq);
    if (d >= 0) mktree_takeindex(t, ri, d, int32_t(num), seq, dflags);
  }

  // Streams: a further entry for every named $DATA, "$EFS" stream and later unnamed $DATA
  // that starts at VCN 0; a named record gives them its first name.
  const bool inrange = num >= 0 && (isdir || num == 0 ||
                                    ((p.lowrecno <= 0 || num >= p.lowrecno) &&
                                     (p.highrecno <= 0 || num < p.highrecno)));
  if (streams > 0 && !recheck && inrange && (p.selmode != kSelNotInUse || deleted)) {
    ntfs_attrcursor sc(rec, rec.size());
    bool unnamedseen = false, altgiven = false;
    int32_t left = streams;
    for (mftattr sa = ntfs_firstmftattr(sc); sc.valid() && left > 0; sa = ntfs_nextmftattr(sc)) {
      if (!sa || !mftattr_attr_isstart(sa)) continue;
      uint32_t sf = fflags;
      bool named_data = false;
      if (sa.type() == kAttrData && sa.namelength() == 0) {
        if (!unnamedseen) {
          unnamedseen = true;
          continue;
        }
      } else if (mftattr_of_type_alt_data(sa)) {
        named_data = true;
        sf |= kMkFileAltStream;
        if (named || altgiven) sf |= kMkFileSecondary;
        altgiven = true;
      } else if (mftattr_of_type_efslog(sa)) {
        sf |= kMkFileSecondary;
      } else {
        continue;
      }
      left--;
      int32_t sdir;
      tname sn;
      if (!named) {
        sdir = dirof(m, int32_t(num), int32_t(seq | kSeqKnown));
      } else {
        if (!named_data && !p.techrecs) continue;
        sdir = dirof(m, first->parent, first->parentseq);
        sn = tname(first->name.units, int32_t(first->name.length),
                   first->space == kNameSpaceDos ? kNameShortAlias : 0);
      }
      if (sdir >= 0 && m._mktree_insfile(sdir, sn, sf, ref, source, 0, 0, nullptr) >= 0)
        t.state.files++;
    }
  }

  // A named record whose attributes continue elsewhere gets a container "[name]".
  int32_t container = -1;
  // A complete named file whose extension records are known needs its container too.
  const bool hasext = named && !incomplete && !isdir && num >= 0 &&
                      (recheck || mktree_hasextrecs(t, int32_t(num), seq,
                                                    !(source & kMkShortRun) && mftno >= 0));
  if (named && (incomplete || hasext) && num >= 0) {
    std::u16string cn = u"[";
    cn.append(first->name.view().substr(0, kContainerMax - 2));
    cn += u"]";
    int32_t parent = dirof(m, first->parent, first->parentseq);
    if (parent >= 0)
      container = m._mktree_insdir(parent, tname(cn.data(), int32_t(cn.size())), dflags,
                                   int32_t(num), int32_t(seq | kSeqKnown), source,
                                   uint32_t(order), kMkDirContainer, 0, 0, nullptr);
  }

  // The record's object: incomplete records, and nameless ones with data or numbered as
  // system records (0 to 11) or user records (24 on).
  if (num < 0) return;
  const bool wanted =
      incomplete || (!named && (hasdata || num <= kLastSysRec || num >= kFirstFreeRec));
  const bool worth =
      hasdata || p.techrecs || (rec.size() == vol->mftrecsize && attrs > 0) || contributed;
  if (!wanted || !worth) return;
  if (!extension && (!incomplete || !named) && !(!named && (hasdata || contributed))) return;
  uint32_t of = fflags;
  if (extension) of |= kMkFileSecondary;
  int32_t dir = container >= 0 ? container : dirof(m, int32_t(num), int32_t(seq | kSeqKnown));
  if (dir < 0) return;
  const int32_t entry = m._mktree_insfile(dir, tname(), of, order, source, 0, 0, nullptr);
  if (entry < 0) return;
  t.state.files++;
  const bool dirnames = extension && std::any_of(names.begin(), names.end(),
                                                 [](const recname& n) { return n.dir; });
  mktree_setobjflags(t, dir, entry,
                     (dataatzero ? kMkObjDataAtZero : 0) | (hasdata ? kMkObjHasClusters : 0) |
                         (named ? kMkObjNamed : 0) | (isdir || dirnames ? kMkObjDirectory : 0));
}

bool _ntfs_maketree_scan(ntfs_mktree& t, const mktree_host& host, int32_t owner) {
  tntfs_volume* vol = t.m->vol();
  maketree_state& s = t.state;
  fsblocks_collect& c = t.collect;
  if (s.processed == 0) {
    if (c.collect) {
      // Virtual numbers for every record that may contribute; a refused fragment list ends the
      // scan (frags.error says why), and with marks wanted a run without any record stops here.
      const int64_t n = preparemftfragrefvs(t, c.kindmask, c.refs);
      if (n < 0) return false;
      if (c.norefs) c.refs.clear();
      else if (n == 0) return true;
    } else {
      c.refs.clear();
    }
    // Collecting extents only leaves the tree's state, index lists and extension records as
    // they are: the tree built before stays usable.
    if (!c.fsblocksonly) {
      s = maketree_state();
      ntfsvol_cleardirallocarr(t.ix);
    }
    s.gapstart = -1;
    s.gappos = -1;
    s.gapcount = 0;
  }
  s.complete = 0;
  if (!vol || vol->mftrecsize == 0 || vol->mftrecsize > kNtfsMaxRecord) return true;
  if (!mktree_fragsbegin(t)) return false;
  if (!c.fsblocksonly) mktree_loadextrecs(t, t.m->activefrags);
  if (!mktree_mftphase(t, host, owner)) return false;
  if (c.fsblocksonly && !(c.kindmask & (kMkKindFound | kMkKindFoundNotInUse))) {
    s.complete = 1;  // only the volume's own records were wanted
    return true;
  }
  if (!_ntfs_maketree_fragphase(t, host, owner) || !_ntfs_maketree_shortrunphase(t, host, owner))
    return false;
  s.complete = 1;
  return true;
}

}  // namespace vorn
