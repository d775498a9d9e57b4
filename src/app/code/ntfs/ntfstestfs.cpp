// Confirming an NTFS parameter block against the volume's own $MFT and $MFTMirr, and the
// volume size that $Bitmap and $BadClus tell.
#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrecinfo.h"
#include "partitions/parttest.h"

namespace vorn {
namespace {

// Checks the MFT and mirror places named in a parameter block by reading records there and testing
// whether they describe themselves at that cluster. The grading loop tries the MFT first, then the
// mirror, and ends at the first copy that matches without damage. Each pass summarises records 0
// and 1 of its buffer, and records 6 and 8 of the same buffer can feed the volume size estimate.
// Records that belong to another volume fill the alternative block instead. The last function runs
// the same test on stored blocks.
constexpr uint32_t kMftBitmap = 6;
constexpr uint32_t kMftBadClus = 8;
constexpr uint32_t kMftMirr = 1;
// Records read from the start of an MFT copy.
constexpr uint32_t kTestRecords = 9;
// A volume estimate leaves out the clusters the system files are known to reserve.
constexpr int64_t kReservedClusters = 7;
constexpr int64_t kSpareClusters = 32;

__int128 bytesof128(int64_t sectors, uint32_t sectorsize) {
  return __int128(sectors) * sectorsize;
}

bool found(uint8_t g) { return g == kTestGood || g == kTestValid || g == kTestPlausible; }

// The size estimate divides by this size, so zero has to fail here.
bool legalrecord(uint32_t size) {
  return size >= 512 && size <= kNtfsMaxRecord && bytes::ispow2(size);
}

// Record n of the buffer, repaired, and its summary; false when it is not in the buffer or
// does not parse.
bool summarise(std::span<const uint8_t> records, uint32_t recsize, uint32_t n,
               std::vector<uint8_t>& rec, ntfs_filerec_info& info, uint32_t* fixflags = nullptr) {
  // The product is taken in 64 bits so that it cannot wrap; record 6 of 1024 bytes needs a buffer
  // of at least 7168.
  if ((uint64_t(n) + 1) * recsize > records.size()) return false;
  rec.assign(records.begin() + size_t(n) * recsize, records.begin() + size_t(n + 1) * recsize);
  const uint32_t flags = ntfs_mftrec_force_fixup(0, rec, kNtfsMagicFILE, 0);
  if (fixflags) *fixflags = flags;
  return ProcessFileRec(rec, false, info);
}

// The record's own number is the one expected, or cannot be told.
bool numbered(const ntfs_filerec_info& info, int32_t n) {
  return info.mftno == n || (info.mftno == -1 && !info.namesknown);
}

// The data size of a record's $DATA stream of that name, or 0.
int64_t streamsize(std::span<const uint8_t> rec, std::u16string_view name) {
  ntfs_attrcursor c(rec, rec.size());
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a || !mftattr_of_type(a, kAttrData, name)) continue;
    return a.nonresident() ? std::max<int64_t>(a.datasize(), 0) : a.valuelength();
  }
  return 0;
}

// Where a copy of the MFT is usable: 0 when the cluster cannot hold it on this device.
int64_t usablecluster(device* dev, const initparams& p, int64_t c) {
  // Cluster 0 is refused as a place, which frees 0 to mean "not usable" in the result.
  if (c <= 0) return 0;
  // The last sector is left out of the cluster area: 8001 sectors of 512 bytes with 4096-byte
  // clusters give a limit of 1000. An unknown sector count skips the check.
  if (p.totalsectors > 0 &&
      __int128(c) > (__int128(p.totalsectors - 1) * p.sectorsize) / p.clustersize)
    return 0;
  // 128 bits hold the product for whatever cluster number the block carries. Passing the device
  // size check also means the position fits the 64-bit cast made before the read.
  const __int128 pos = __int128(c) * p.clustersize + p.volstart;
  if (pos < 0 || !dev || __int128(get_device_size(dev)) <= pos) return 0;
  return c;
}

}  // namespace

// Gives an estimate in `size` and an upper bound in `largest`, both 0 when the records tell
// nothing. `error` does not stop the work: record 8 is still tried after record 6 has failed.
void mft_volumesize(device* dev, std::span<const uint8_t> records, const initparams& p,
                    int64_t& largest, int64_t& size, bool& error) {
  largest = size = 0;
  error = false;
  const uint32_t rs = p.mftrecsize, cs = p.clustersize;
  if (!legalrecord(rs) || cs == 0 || records.size() / rs < kMftBitmap + 1) return;
  const uint32_t devss = dev && dev->sectorsize ? dev->sectorsize : 512;
  std::vector<uint8_t> rec;

  ntfs_filerec_info bitmap;
  if (!summarise(records, rs, kMftBitmap, rec, bitmap) || bitmap.recsize != rs ||
      !numbered(bitmap, kMftBitmap)) {
    error = true;
  } else if (!bitmap.dataattr || (bitmap.clustersize != 0 && bitmap.clustersize != cs)) {
    // With an attribute list the $DATA entry may sit in another record, so its absence here is no
    // error.
    if (!bitmap.hasattrlist) error = true;
  } else if (bitmap.dataattr.datasize() > 0) {
    // One cluster per bitmap bit.
    const __int128 l = __int128(bitmap.dataattr.datasize()) * 8 * cs;
    // Stopping at half the range leaves room for the cluster and sector added to `largest` further
    // down.
    if (l > INT64_MAX / 2) {
      error = true;
    } else {
      largest = int64_t(l);
      size = largest - kReservedClusters * cs;
      // For 1000 bitmap bytes and 4096-byte clusters, 8000 clusters less 7 and less 32 give 7961,
      // or 32608256 bytes. A volume too small for both deductions is estimated at one cluster.
      size = size > kSpareClusters * cs ? size - kSpareClusters * cs : int64_t(cs);
      if (devss < cs) largest += cs - devss;
    }
  } else {
    error = true;
  }

  if (records.size() / rs >= kMftBadClus + 1) {
    ntfs_filerec_info bad;
    if (!summarise(records, rs, kMftBadClus, rec, bad) || bad.recsize != rs ||
        !numbered(bad, kMftBadClus)) {
      error = true;
    } else if (bad.clustersize == 0 || bad.clustersize == cs) {
      const int64_t badsize = streamsize(rec, ntfs_sysfilenames[kSysNameBad]);
      // The stream may only refine the estimate between the two bounds. Without a bitmap bound it
      // is taken as it is, but `largest` stays 0 and the caller then grades no higher than
      // kTestValid.
      if (badsize > 0 && (largest == 0 || (badsize > size && badsize < largest))) size = badsize;
    }
  }
  // The backup boot sector follows the last cluster.
  if (largest > 0) largest += p.sectorsize ? p.sectorsize : devss;
}

// Updates `p` in place; the grade of a copy that is not tested stays as it came in. True can also
// mean a damaged match, so the grades and `mftsource` must be read with it. `aborted` is only ever
// set, so the caller has to clear it first.
bool ntfs_initparams_testfs(device* dev, initparams& p, bool testmft, bool testmirr,
                            initparams* alt, uint32_t flags, bool& aborted, int32_t owner) {
  // kTestNone also tells the mirror pass that the MFT pass left this block unfilled.
  if (alt) alt->mftgrade = alt->mirrgrade = kTestNone;
  // These defaults stay in the caller's block and keep the divisions below from a zero divisor.
  if (p.sectorsize == 0) p.sectorsize = 512;
  if (p.clustersize == 0) p.clustersize = 4096;
  const uint32_t rs = p.mftrecsize, cs = p.clustersize;
  const uint32_t devss = dev && dev->sectorsize ? dev->sectorsize : 512;

  const int64_t mftc = usablecluster(dev, p, p.mftcluster);
  const int64_t mirrc = usablecluster(dev, p, p.mirrcluster);
  if (testmft && mftc == 0) {
    testmft = false;
    p.mftgrade = kTestInvalid;
  }
  if (testmirr && mirrc == 0) {
    testmirr = false;
    p.mirrgrade = kTestInvalid;
  }
  if (mftc == 0 && mirrc == 0)
    p.mftsource = kMftSourceNone;
  else if (mftc == 0)
    p.mftsource = kMftSourceMirr;
  if (!legalrecord(rs)) {
    // No copy can be read with such records.
    if (testmft) p.mftgrade = kTestInvalid;
    if (testmirr) p.mirrgrade = kTestInvalid;
    return false;
  }
  const int64_t lastcluster =
      p.totalsectors > 0 ? int64_t((__int128(p.totalsectors - 1) * p.sectorsize) / cs) : 0;

  bool matched = false;
  devio_status status = kDevOk;
  for (int pass = 0; pass < 2; pass++) {
    const bool mirror = pass == 1;
    if ((!mirror && !testmft) || (mirror && !testmirr)) continue;
    const int64_t c = mirror ? mirrc : mftc;

    // a. The first records of the copy.
    uint32_t nrec = kTestRecords;
    if (mirror) {
      // With 1024-byte records, a 4096-byte cluster gives 2 records, 8192 gives 7 and 16384 keeps
      // all 9. Two records leave the size estimate nothing to work on; seven leave it only
      // $Bitmap.
      if (7ull * rs > cs)
        nrec = 2;
      else if (9ull * rs > cs)
        nrec = 7;
    }
    uint64_t bytes = (uint64_t(nrec) * rs + devss - 1) / devss * devss;
    bytes = std::min<uint64_t>(bytes, uint64_t(kTestRecords) *
                                          std::max<uint64_t>({rs, 65536u, devss}));
    std::vector<uint8_t> buf(bytes, 0);
    const int64_t pos = int64_t(__int128(c) * cs + p.volstart);
    status = readdev_ex(dev, buf.data(), bytes, pos, nullptr, flags, nullptr, owner);
    // A failed read does not end the pass: the buffer is still examined, and the flag keeps the
    // grade down.
    bool damaged = status != kDevOk;

    // b. Record 0 and its summary.
    std::vector<uint8_t> r0;
    ntfs_filerec_info info;
    info.recsize = rs;
    info.firstlcn = mirror ? (p.mftcluster ? p.mftcluster : -1) : c;
    uint32_t fix = 0;
    bool parsed = summarise(buf, rs, 0, r0, info, &fix);
    if (fix) damaged = true;
    if (!parsed || !numbered(info, 0) || !info.dataattr) {
      // The second try starts from an empty summary, without the expected record size or place, so
      // that the MFT of a different volume can still be described.
      info = ntfs_filerec_info();
      info.firstlcn = -1;
      parsed = summarise(buf, rs, 0, r0, info);
    }
    bool matches = parsed && info.recsize == rs && (info.clustersize == 0 || info.clustersize == cs);

    // c. The copy's own place.
    ntfs_filerec_info info1;
    std::vector<uint8_t> r1;
    // The size found in record 0 locates record 1, since another volume's records may differ in
    // size from the block's.
    const uint32_t foundrs = info.recsize ? info.recsize : rs;
    const bool two = buf.size() >= 2ull * foundrs;
    bool mirrorrecord = false;
    if (two) {
      info1.recsize = foundrs;
      info1.firstlcn = c;
      mirrorrecord = summarise(buf, foundrs, kMftMirr, r1, info1) && numbered(info1, kMftMirr) &&
                     info1.dataattr &&
                     (info1.clustersize == 0 || info1.clustersize == info.clustersize ||
                      info1.clustersize == cs);
    }
    if (!mirror) {
      // Record 0 must name the very cluster it was read from.
      matches = matches && info.firstlcn == c;
    } else if (matches) {
      // In the mirror, record 0 describes the MFT and so should name the block's MFT cluster. If
      // it does not, record 1 must place the mirror at the cluster just read, and a conflicting
      // MFT cluster in the block still costs the copy its full grade.
      if (!(p.mftcluster != 0 && p.mftcluster == info.firstlcn)) {
        matches = mirrorrecord && (info1.clustersize == 0 || info1.clustersize == cs) &&
                  info1.firstlcn == c;
        if (p.mftcluster != 0) damaged = true;
      }
    }
    // d. A copy whose $MFT runs end beyond the volume's last cluster.
    const bool beyond = matches && p.totalsectors > 0 && info.lastlcn > lastcluster;

    // e. Another volume's MFT: the alternative block describes it.
    if (alt && parsed && !matches && (!mirror || (alt->mftgrade == kTestNone && two))) {
      initparams a = p;
      const uint32_t acs = info.clustersize ? info.clustersize : cs;
      a.clustersize = acs;
      a.mftrecsize = info.recsize;
      a.mftcluster = info.firstlcn;
      a.mirrcluster = 0;
      // The start follows from the copy's own cluster number: records read at byte 4194304 that
      // name LCN 4 with 4096-byte clusters put the volume at 4177920. A mirror gets its start only
      // once record 1 tells its place.
      a.volstart = mirror ? -1 : pos - info.firstlcn * int64_t(acs);
      a.bootgrade = a.copygrade = kTestNone;
      a.copypos = 0;
      a.totalsectors = a.volsize = a.largestsize = 0;
      a.mftgrade = mirror ? kTestNone : damaged ? kTestPlausible : kTestGood;
      a.mirrgrade = kTestNone;
      if (mirrorrecord) {
        a.mirrcluster = info1.firstlcn;
        if (mirror) {
          a.mirrgrade = damaged ? kTestPlausible : kTestGood;
          a.volstart = pos - a.mirrcluster * int64_t(acs);
        }
      }
      int64_t largest, size;
      bool error;
      mft_volumesize(dev, buf, a, largest, size, error);
      a.volsize = size;
      a.largestsize = largest;
      if (error && !mirror && (a.mftgrade == kTestGood || a.mftgrade == kTestValid))
        a.mftgrade = kTestPlausible;
      if (size > 0) {
        // Rounds up to whole sectors and adds one for the backup boot sector: 32608256 bytes give
        // 63688 + 1 sectors of 512.
        a.totalsectors = (size + a.sectorsize - 1) / a.sectorsize + 1;
        a.volsize += a.sectorsize;
      }
      *alt = a;
    }

    if (!mirror) {
      // f. The grade of $MFT.
      if (!matches) {
        p.mftgrade = kTestInvalid;
      } else if (damaged || beyond) {
        p.mftgrade = kTestPlausible;
      } else {
        int64_t largest, size;
        bool error;
        mft_volumesize(dev, buf, p, largest, size, error);
        if (error)
          p.mftgrade = kTestPlausible;
        else if (size == 0 || largest == 0)
          p.mftgrade = kTestValid;
        else if (bytesof128(p.totalsectors, p.sectorsize) > largest && p.volsize > largest)
          p.mftgrade = kTestPlausible;
        else {
          // The bound from the bitmap raises the block's largest size only when neither boot
          // sector grade vouches for the block.
          p.mftgrade = kTestGood;
          if (!found(p.bootgrade) && !found(p.copygrade))
            p.largestsize = std::max(p.largestsize, largest);
        }
      }
      if (!testtype_preferable(p.mirrgrade, p.mftgrade)) p.mftsource = kMftSourceMft;
    } else {
      // g. The grade of $MFTMirr.
      p.mirrgrade = !matches ? kTestInvalid : (damaged || beyond) ? kTestPlausible : kTestValid;
      if (found(p.mirrgrade) && testtype_preferable(p.mirrgrade, p.mftgrade))
        p.mftsource = kMftSourceMirr;
    }

    // h. How the loop goes on.
    matched = matches;
    // An undamaged MFT match returns here, so the mirror is not read and its grade is not updated.
    if (matches && !damaged && !beyond) {
      if (status == kDevAborted) aborted = true;
      return true;
    }
    if (mirror) {
      // Reached when the mirror is damaged or does not match: an MFT copy graded usable, even only
      // plausible, then takes precedence over it.
      if (found(p.mftgrade)) {
        p.mftsource = kMftSourceMft;
        matched = true;
      } else if (!matches) {
        p.mftsource = kMftSourceNone;
      }
    } else if (testmirr && status == kDevAborted) {
      // An abort while reading the MFT gives up before the mirror and returns false, even if the
      // bytes already read matched.
      aborted = true;
      return false;
    }
  }
  if (status == kDevAborted) aborted = true;
  return matched;
}

bool ntfs_initparams_testfs(device* dev, std::span<uint8_t> block, bool testmft, bool testmirr,
                            std::span<uint8_t> alternative, uint32_t flags, bool& aborted,
                            int32_t owner) {
  if (block.size() < kNtfsInitParamsSize) return false;
  initparams p, a;
  initparams_load(block, p);
  const bool hasalt = alternative.size() >= kNtfsInitParamsSize;
  // Loaded first because the test may change only its two grades, and the whole block is stored
  // back afterwards.
  if (hasalt) initparams_load(alternative, a);
  const bool ok = ntfs_initparams_testfs(dev, p, testmft, testmirr, hasalt ? &a : nullptr, flags,
                                         aborted, owner);
  // Stored on failure too, since the grades then say what was wrong.
  initparams_store(p, block);
  if (hasalt) initparams_store(a, alternative);
  return ok;
}

}  // namespace vorn
