// The FILE record summary.
#include "ntfs/ntfsrecinfo.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

constexpr uint64_t kMaxSummaryVcn = uint64_t(1) << 32;
constexpr int64_t kMinClusterSize = 512;
constexpr int64_t kMaxClusterSize = 262144;

// Non-resident segment: its runs raise lastlcn, its first run may give firstlcn, and a whole
// segment from VCN 0 tells the cluster size.
void summarise_runs(mftattr a, bool base, bool datacandidate, int64_t expected,
                    ntfs_filerec_info& info) {
  // The unsigned casts turn negative VCNs into huge ones, so the same comparison rejects them.
  // Leaving here keeps lastlcn as it was, while a bad runlist below resets it.
  const int64_t start = a.startvcn(), last = a.lastvcn();
  if (last == -1 || uint64_t(start) >= kMaxSummaryVcn || uint64_t(last) >= kMaxSummaryVcn ||
      last < start || a.runsoffset() >= a.length())
    return;
  std::span<const uint8_t> p = a.runs();
  // Each pair stores its LCN relative to the previous one, so `lcn` starts at 0 and is carried
  // through the whole loop.
  int64_t vcn = start, lcn = 0, len;
  uint8_t sparse;
  bool firstrun = true;
  while (!p.empty() && p[0] != 0 && vcn <= last) {
    int64_t end = 0;
    if (ntfs_decompress_run(p, len, lcn, sparse) != 0 || len <= 0 ||
        uint64_t(len) >= kMaxSummaryVcn || (!sparse && !bytes::checked_add(lcn, len - 1, end))) {
      // This also drops what earlier segments of the record had given; a later good segment can
      // raise it again.
      info.lastlcn = 0;
      return;
    }
    if (firstrun && start == 0) {
      if (datacandidate) {
        // $MFT and $MFTMirr may hold more than one unnamed $DATA: the one that starts where
        // the boot sector says wins.
        if (!info.dataattr) {
          info.dataattr = a;
          info.firstlcn = lcn;
        } else if ((info.mftno == 0 || info.mftno == 1) && lcn == expected &&
                   info.firstlcn != expected) {
          info.dataattr = a;
          info.firstlcn = lcn;
        }
      } else if (info.indxattr.bytes().data() == a.bytes().data()) {
        // Comparing the views' data pointers tells whether this is the very attribute that
        // ProcessFileRec has just chosen as indxattr.
        info.firstlcn = lcn;
      }
    }
    firstrun = false;
    if (!sparse && end > info.lastlcn) info.lastlcn = end;
    vcn += len;
  }
  // The runs must end exactly at the last VCN: a segment from 0 to 7 has to leave `vcn` at 8.
  if (vcn != last + 1) {
    info.lastlcn = 0;
    return;
  }
  if (start == 0 && base && a.allocsize() != 0) {
    const int64_t clusters = last + 1;
    // An allocated size of 32,768 over 8 clusters gives 4096 per cluster. A remainder means that
    // the two numbers do not belong together.
    if (a.allocsize() % clusters == 0) {
      int64_t size = a.allocsize() / clusters;
      if (bytes::ispow2(uint64_t(size)) && size >= kMinClusterSize && size <= kMaxClusterSize)
        info.clustersize = uint32_t(size);
    }
  }
}

}  // namespace

// Resets every result except recsize, which is kept from call to call once it is nonzero, then
// fills them in one pass over the attributes.
bool ProcessFileRec(std::span<uint8_t> rec, bool recover, ntfs_filerec_info& info) {
  if (info.recsize == 0) {
    info.recsize = ntfs_recsize(rec, kNtfsMagicFILE);
    if (info.recsize == 0) return false;
  }
  info.mftno = -1;
  if (bytes::le16(rec, kFileUsaOffset) >= kFileUsaOffsetNew) {
    uint32_t own = bytes::le32(rec, kFileMftNo);
    // Numbers 0 and 1 belong to $MFT and $MFTMirr, which are base records, so a record that claims
    // one of them yet names another base counts as unnumbered.
    info.mftno = (own == 0 || own == 1) && bytes::le32(rec, kFileBaseRef) != 0 ? -1 : int32_t(own);
  }
  info.hasattrlist = info.namesknown = false;
  info.indxattr = info.dataattr = info.mainattr = mftattr();
  info.clustersize = info.indxsize = 0;
  info.lastlcn = 0;
  // firstlcn is both input and output, so the expected value is saved before the reset. A caller
  // that reuses `info` must set it again.
  const int64_t expected = info.firstlcn;
  info.firstlcn = -1;

  // Both fields are needed: an extension of record 0 has a base number of 0 too, and only its
  // sequence number gives it away.
  const bool base = bytes::le32(rec, kFileBaseRef) == 0 && bytes::le16(rec, kFileBaseSeq) == 0;
  ntfs_attrcursor c(rec, std::min<size_t>(info.recsize, rec.size()));
  bool notinuse = false, result = false;
  mftattr a = recover ? ntfs_firstmftattr_rdata(c, rec, notinuse) : ntfs_firstmftattr(c);
  for (; c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a) {
      if (!c.error) result = true;  // the end mark
      continue;
    }
    result = true;
    const uint32_t type = a.type();
    const bool named = a.namelength() > 0;
    if (type == kAttrAttributeList && !named) info.hasattrlist = true;

    if (!a.nonresident() && base) {
      if (type == kAttrFileName && !named && a.valuelength() >= kFnMinValue) {
        info.namesknown = true;
        if (info.mftno == -1) info.mftno = name_getmftno(a);
      } else if ((info.indxsize == 0 || info.mftno == -1) && mftattr_of_type_index_root(a)) {
        if (info.mftno == -1) info.mftno = indx_getparentmftno(a);
        uint32_t blocksize = bytes::le32(a.value(), kRootBlockSize);
        if (blocksize >= 512 && bytes::ispow2(blocksize)) info.indxsize = blocksize;
      }
    }

    // The last match wins, so $DATA, which sorts after $FILE_NAME, normally replaces it. Later
    // segments do not carry a valid data size, hence the test of their starting VCN.
    if (type == kAttrData &&
        (a.nonresident() ? a.datasize() > 0 || a.startvcn() > 0 : a.valuelength() != 0))
      info.mainattr = a;
    else if (type == kAttrFileName && !a.nonresident() && a.valuelength() >= kFnMinValue &&
             (info.mftno == -1 || info.mftno == kMftRoot || info.mftno > 11))
      info.mainattr = a;

    if (a.nonresident()) {
      const bool datacandidate = base && type == kAttrData && !named;
      // The choice must come before summarise_runs, which sets firstlcn for an index only if
      // indxattr is already this attribute.
      if (!info.indxattr && !info.dataattr && mftattr_of_type_index_allocation(a)) {
        info.indxattr = a;
        info.firstlcn = -1;
      }
      summarise_runs(a, base, datacandidate, expected, info);
    }
  }
  // With an attribute list the segment may be just a part: 65,536 allocated bytes over the 8
  // clusters of a first segment would give 8192 where 16 clusters of 4096 exist. The names may lie
  // in other records too.
  if (info.hasattrlist)
    info.clustersize = 0;
  else
    info.namesknown = true;
  return result;
}

}  // namespace vorn
