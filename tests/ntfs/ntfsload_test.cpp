// Opening NTFS volumes and reading their files through the file model, on the real images of
// tests/fixtures/ntfs.sh: every file and stream read by MFT number has the SHA-256 of the
// manifest, and the forms a run walk does not cover (streams, compressed, sparse, attribute
// lists) equal icat's bytes.
#include <gtest/gtest.h>

#include <map>

#include "foundation/codepages.h"

#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfsvol_support.h"

namespace vorn {
namespace {

using test::manifestline;

// Each name is compared with the image field of the manifest lines, so a name spelled differently
// from the manifest would match no files.
const char* const kImages[] = {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img", "ntfs-4kn.img"};

// SetUp fills dir and manifest before each test. Missing tools or images skip the test, since they
// say nothing about the reader, while images with an empty manifest fail it.
class NtfsVolumeImages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"icat", "istat"})
      if (!test::havetool(tool)) GTEST_SKIP() << tool << " (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    manifest = test::ntfsmanifest(dir);
    ASSERT_FALSE(manifest.empty());
  }
  std::string img(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
  std::vector<manifestline> manifest;
};

// Opens each image, reads each live file of the manifest by its MFT number and compares size and
// hash. The special forms are also compared byte for byte with icat, an independent reader.
TEST_F(NtfsVolumeImages, EveryFileReadsLikeTheManifestAndIcat) {
  // Totals over all four images, checked at the end so that a manifest that matches few files
  // cannot pass unnoticed.
  std::map<std::string, int> kinds;
  for (const char* name : kImages) {
    SCOPED_TRACE(name);
    // The 4,096-byte-sector image on a device of 4,096-byte sectors.
    test::NtfsDevice dev = test::opendevice(img(name), std::string(name) == "ntfs-4kn.img" ? 4096 : 0);
    ASSERT_TRUE(dev);
    // The volume gets a plain pointer to the device. Declared after dev, it is destroyed first.
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol && vol->sys) << "the MFT is loaded";
    ASSERT_TRUE(vol->mftdata());
    EXPECT_TRUE(vol->sysfile(kSysMirr));
    EXPECT_TRUE(vol->sysfile(kSysBitmap));
    // One entry for each UTF-16 code unit, so any char16_t can index the table.
    ASSERT_EQ(vol->upcase.size(), 65536u);
    EXPECT_EQ(vol->upcase[u'a'], u'A');
    for (const manifestline& m : manifest) {
      // Directories and deleted entries are left out; the rest must open and read without an
      // error.
      if (m.image != name || m.has("dir") || m.has("deleted")) continue;
      SCOPED_TRACE(m.path);
      ntfile f;
      logerror err;
      ASSERT_TRUE(_ntfs_init_file(f, *vol, m.mft, 0, err, 0));
      EXPECT_EQ(err, kLeOk);
      std::u16string stream = test::streamof(m);
      std::vector<uint8_t> data = test::readall(f, kAttrData, stream, err);
      EXPECT_EQ(err, kLeOk);
      // The size is asserted before the hash, so a short or overlong read shows as a length and
      // not only as a different digest.
      ASSERT_EQ(data.size(), m.size);
      EXPECT_EQ(test::sha256(data), m.sha256);
      if (!stream.empty() || m.has("compressed") || m.has("sparse") || m.has("attrlist")) {
        int32_t index;
        ntattr* a = _ntfs_find_attr_uni(f, kAttrData, stream, index);
        ASSERT_TRUE(a);
        // icat addresses an attribute as record-type-id, where 128 (0x80) is $DATA. The id tells a
        // named stream from the unnamed one: record 40 with id 3 gives "40-128-3".
        std::string addr = std::to_string(m.mft) + "-128-" + std::to_string(a->id);
        EXPECT_TRUE(data == test::icat(vol->dev ? img(name) : "", addr)) << "icat " << addr;
      }
      // has() adds 0 or 1, so one file can count under several kinds, such as a stream that is
      // also compressed.
      for (const char* k : {"compressed", "sparse", "attrlist", "fragmented", "stream"})
        kinds[k] += m.has(k);
      kinds["files"]++;
    }
  }
  EXPECT_GE(kinds["files"], 60);
  EXPECT_GE(kinds["compressed"], 9);
  EXPECT_GE(kinds["sparse"], 4);
  EXPECT_GE(kinds["attrlist"], 1);
  EXPECT_GE(kinds["fragmented"], 4);
  EXPECT_GE(kinds["stream"], 8);
}

// The bytes of a fixture image, for the tests that change or break them.
std::vector<uint8_t> imagebytes(const std::string& path) { return test::readfile(path); }

// The device offset of MFT record n through the volume's $MFT runs.
int64_t recordoffset(tntfs_volume& vol, uint32_t n) {
  // With 1,024-byte records and 4,096-byte clusters, record 14 starts at byte 14,336 of the MFT:
  // VCN 3, 2,048 bytes in. Only the start is mapped; a record larger than a cluster may continue
  // elsewhere on the device.
  const int64_t byte = int64_t(n) * vol.mftrecsize;
  const int64_t lcn = ntrun_getclus(vol.mftdata(), byte / vol.clustersize);
  return ntfs_cluster_to_devofs(vol, lcn) + byte % vol.clustersize;
}

const manifestline* find(const std::vector<manifestline>& m, const std::string& image,
                         const std::string& path) {
  // The result points into the caller's vector and is valid only while that stays unchanged. Null
  // means no such line, so callers assert it before use.
  for (const manifestline& l : m)
    if (l.image == image && l.path == path) return &l;
  return nullptr;
}

TEST_F(NtfsVolumeImages, RecordsByNumberAndTheCachedSystemFiles) {
  // The test support's own reader of the image supplies the expected records, independent of the
  // volume being tested.
  test::ntfsimage im(img("ntfs-4k.img"));
  test::NtfsDevice dev = test::opendevice(im.path);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol && vol->sys);
  const ntattr* d = vol->mftdata();
  // The record count comes from the data size of $MFT, and the division drops a partial record at
  // the end.
  EXPECT_EQ(vol->mftrecords, uint32_t(d->datasize / vol->mftrecsize));

  std::vector<uint8_t> buf(vol->mftrecsize);
  logerror err;
  // The sample includes both ends of the valid range, record 0 and mftrecords - 1.
  for (uint32_t n : {0u, 1u, 3u, 5u, 6u, 10u, 11u, 24u, 40u, vol->mftrecords - 1}) {
    ASSERT_TRUE(_ntfs_read_mft_record(*vol, n, buf, 0, err, 0)) << n;
    EXPECT_EQ(buf, im.record(n)) << n;
  }
  EXPECT_FALSE(_ntfs_read_mft_record(*vol, vol->mftrecords, buf, 0, err, 0));
  EXPECT_EQ(err, kLeNoData) << "one past the last record";

  // Several at once, in two calls: the first leaves part of a record in the buffer.
  std::vector<uint8_t> many(64 * size_t(vol->mftrecsize));
  // Carried from the first call to the second, which gets the same start of the buffer; the two
  // must stay together for the second call to go on from what is there.
  uint32_t held = 0;
  // 5,000 bytes hold four whole records of 1,024 bytes and 904 bytes of a fifth, and only whole
  // records are counted.
  uint32_t got = ntfs_read_mft_records(*vol, 20, 64, std::span(many).first(5000), 0, held, err, 0);
  EXPECT_EQ(got, 4u);
  // The count again runs from record 20 and includes the records the first call had delivered.
  got = ntfs_read_mft_records(*vol, 20, 64, many, 0, held, err, 0);
  EXPECT_EQ(got, 64u);
  for (uint32_t i = 0; i < 64; i++)
    EXPECT_TRUE(std::equal(many.begin() + i * vol->mftrecsize,
                           many.begin() + (i + 1) * vol->mftrecsize, im.record(20 + i).begin()))
        << 20 + i;

  // Records 0, 1 and 6 come from the system files kept open, not from the disk.
  ntfile* bitmap = vol->sysfile(kSysBitmap);
  ASSERT_TRUE(bitmap);
  // The flip exists only in memory. A read that went to the disk would return the old byte and
  // fail the comparison below.
  bitmap->rec[0x100] ^= 0xFF;
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, 6, buf, 0, err, 0));
  EXPECT_EQ(buf, bitmap->rec);
  // Opening a file by number must also start from the cached record, so the copy shows the flipped
  // byte too.
  ntfile copy;
  ASSERT_TRUE(_ntfs_init_file(copy, *vol, 6, 0, err, 0));
  EXPECT_EQ(copy.rec, bitmap->rec);
  EXPECT_EQ(copy.count(), bitmap->count());

  // Clusters and device positions.
  EXPECT_EQ(ntfs_cluster_to_devofs(*vol, vol->clustercount), -1);
  // The cluster count is an exclusive bound: the cluster with that number gives -1, the one before
  // it is the last with an offset.
  EXPECT_EQ(ntfs_cluster_to_devofs(*vol, vol->clustercount - 1),
            (vol->clustercount - 1) * int64_t(vol->clustersize));
  uint32_t offset;
  // The position splits into cluster 5 and the 77 bytes left over, which come back through offset.
  EXPECT_EQ(ntfs_devsector_to_cluster(*vol, offset, 5 * 4096 + 77), 5);
  EXPECT_EQ(offset, 77u);
}

// Wipes record 0 in a copy of the image and opens it from each source. The MFT itself must fail;
// the mirror must supply runs good enough to read an ordinary file.
TEST_F(NtfsVolumeImages, MirrorServesWhenMftRecordZeroIsGone) {
  std::vector<uint8_t> data = imagebytes(img("ntfs-4k.img"));
  ASSERT_FALSE(data.empty());
  // The offset is taken from the intact image, before the record that leads to the MFT is wiped.
  int64_t mftofs;
  {
    test::NtfsDevice dev = test::opendevice(img("ntfs-4k.img"));
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    mftofs = vol->mftcluster * vol->clustersize;
  }
  // Just one 1,024-byte record is cleared. The file read below still has its own record in the
  // main MFT.
  std::fill(data.begin() + mftofs, data.begin() + mftofs + 1024, 0);
  test::NtfsDevice dev = test::memorydevice(data);
  EXPECT_FALSE(test::openvolume(dev.get(), kMftSourceMft)->sys) << "record 0 fails its check";
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get(), kMftSourceMirr);
  ASSERT_TRUE(vol->sys);
  const manifestline* m = find(manifest, "ntfs-4k.img", "plain-100k.bin");
  ASSERT_TRUE(m);
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
  EXPECT_EQ(test::sha256(test::readall(f, kAttrData, {}, err)), m->sha256);
}

// Mapping pairs of decoded runs (relative LCNs), for records written by the tests.
std::vector<uint8_t> encodepairs(const std::vector<ntfs_maprun>& runs) {
  // Each run becomes a header byte, its length and its LCN as a difference from the previous
  // run's. Ten clusters at LCN 50 as the first run give 0x11, 10, 50. No closing 0 byte is added,
  // and the runs must have real LCNs, as a sparse marker would be encoded as a number.
  std::vector<uint8_t> out;
  int64_t prev = 0;
  for (const ntfs_maprun& r : runs) {
    auto width = [](int64_t v, bool isunsigned) {
      int w = 1;
      // Finds the fewest bytes that keep the value. Lengths count as unsigned, so 200 takes one
      // byte. LCN differences are signed: 200 takes two, because 0xC8 alone would read back as
      // -56.
      while (w < 8 && (isunsigned ? (v >> (8 * w)) != 0
                                  : (v >> (8 * w - 1)) != 0 && (v >> (8 * w - 1)) != -1))
        w++;
      return w;
    };
    int lw = width(r.length, true), dw = width(r.lcn - prev, false);
    // The low four bits hold the number of length bytes, the high four the number of LCN bytes.
    out.push_back(uint8_t(dw << 4 | lw));
    for (int i = 0; i < lw; i++) out.push_back(uint8_t(r.length >> (8 * i)));
    for (int i = 0; i < dw; i++) out.push_back(uint8_t((r.lcn - prev) >> (8 * i)));
    prev = r.lcn;
  }
  return out;
}

TEST_F(NtfsVolumeImages, MftExtensionRecordCompletesTheMapping) {
  // $MFT's base record is made to map only VCN 0-3 (records 0-15); record 14 becomes an
  // extension record of $MFT holding the rest of the mapping.
  std::vector<uint8_t> data = imagebytes(img("ntfs-4k.img"));
  test::ntfsimage im(img("ntfs-4k.img"));
  uint32_t records;
  {
    test::NtfsDevice dev = test::opendevice(img("ntfs-4k.img"));
    // The count from the unchanged image is what the volume must reach again once the extension is
    // in place.
    records = test::openvolume(dev.get())->mftrecords;
  }
  // The numbers below depend on these sizes: four clusters hold 16 records, and record 14 starts
  // 14 * 1024 bytes into the MFT.
  ASSERT_EQ(im.clustersize, 4096u);
  ASSERT_EQ(im.recsize, 1024u);
  std::vector<ntfs_maprun> head, tail;
  // Splits the runs at VCN 4. A run of 10 clusters from VCN 0 at LCN 100 gives 4 clusters at LCN
  // 100 to head and, from VCN 4, 6 clusters at LCN 104 to tail.
  for (const ntfs_maprun& r : im.mftruns) {
    if (r.vcn < 4) head.push_back({r.vcn, std::min<int64_t>(r.length, 4 - r.vcn), r.lcn});
    if (r.vcn + r.length > 4) {
      int64_t skip = std::max<int64_t>(0, 4 - r.vcn);
      tail.push_back({r.vcn + skip, r.length - skip, r.lcn + skip});
    }
  }
  ASSERT_FALSE(tail.empty());
  // The last VCN is stored inclusive, hence the - 1.
  const int64_t last = tail.back().vcn + tail.back().length - 1;

  std::vector<uint8_t> r0 = im.record(0);
  ntfs_attrcursor c(r0, r0.size());
  // Position 0 is the record's header and cannot be an attribute, so 0 serves as "not found".
  size_t dataat = 0;
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c))
    if (a && a.type() == kAttrData) dataat = c.pos;
  ASSERT_NE(dataat, 0u);
  std::span<uint8_t> attr = std::span(r0).subspan(dataat, bytes::le32(r0, dataat + kAttrLength));
  std::vector<uint8_t> pairs = encodepairs(head);
  const size_t runsofs = bytes::le16(attr, kAttrRunsOffset);
  // Clearing up to the attribute's end leaves a 0 byte after a shorter new list, which ends it.
  // The attribute keeps its length, so those behind it do not move.
  std::fill(attr.begin() + runsofs, attr.end(), 0);
  std::copy(pairs.begin(), pairs.end(), attr.begin() + runsofs);
  // Only the last VCN changes. The data size still describes the whole MFT, so the record count
  // below shows how much is really mapped.
  bytes::putle64(attr, kAttrLastVcn, 3);
  // Must follow the last change to r0: it puts the record back into its on-disk form, which the
  // loader checks.
  test::encoderecord(r0);

  // Record 14 lies in VCN 3, inside the part the base record still maps. An extension beyond
  // record 15 could not be found without the mapping it holds.
  test::recbuilder ext(1024, 48, 14);
  ext.nonresident(kAttrData, 4, last, encodepairs(tail), 0);
  // The extension refers to its base by record and sequence number, so it must carry the present
  // sequence number of record 0.
  bytes::putle16(ext.rec, kFileBaseSeq, bytes::le16(r0, kFileSeqNo));
  std::vector<uint8_t> r14 = ext.disk();

  const int64_t mftofs = im.mftlcn * 4096;
  std::copy(r0.begin(), r0.end(), data.begin() + mftofs);
  std::vector<uint8_t> withext = data;
  // Both offsets are counted from the MFT's first cluster, which holds as long as its first four
  // clusters are contiguous on the device.
  std::copy(r14.begin(), r14.end(), withext.begin() + mftofs + 14 * 1024);

  {
    test::NtfsDevice dev = test::memorydevice(data);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol->sys);
    EXPECT_EQ(vol->mftrecords, 16u) << "without the extension only the base mapping";
  }
  test::NtfsDevice dev = test::memorydevice(withext);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol->sys && vol->mftdata());
  EXPECT_EQ(vol->mftdata()->segments, 2);
  EXPECT_EQ(vol->mftrecords, records);
  // A file far into the MFT reads through the extension's runs.
  const manifestline* m = find(manifest, "ntfs-4k.img", "frag/fragmented.bin");
  ASSERT_TRUE(m);
  // Records from 16 on lie outside the base mapping, so reading this one depends on the extension.
  ASSERT_GT(m->mft, 16u);
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
  EXPECT_EQ(test::sha256(test::readall(f, kAttrData, {}, err)), m->sha256);
}

// Changes the volume's $UpCase table and checks which blocks of 256 characters the volume accepts
// and which it replaces with the built-in conversion.
TEST_F(NtfsVolumeImages, UpcaseBlocksThatLeaveTheirBlockAreNotTaken) {
  std::vector<uint8_t> data = imagebytes(img("ntfs-4k.img"));
  int64_t upofs;
  {
    test::NtfsDevice dev = test::opendevice(img("ntfs-4k.img"));
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ntfile up;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(up, *vol, 10, 0, err, 0));
    int32_t index;
    ntattr* a = _ntfs_prepare_attr_uni(up, kAttrData, {}, 0, 0, index, err);
    ASSERT_TRUE(a && a->nonresident);
    // Only the first cluster is located. That is enough, as the last byte changed below is 2 *
    // 0x4FF + 1 = 2,559 of 4,096.
    upofs = ntfs_cluster_to_devofs(*vol, ntrun_getclus(a, 0));
  }
  // Block 1 (U+0100 to U+01FF) maps everything into block 0x41, block 4 (Cyrillic) everything
  // to 'Z': neither stays in its own block. Block 3 (Greek) is left as mkntfs wrote it.
  for (uint32_t k = 0; k < 256; k++) {
    // Entries are two bytes each, so the one for U+0100 is at byte 512 of the table.
    bytes::putle16(data, upofs + 2 * (0x100 + k), uint16_t(0x4100 + k));
    bytes::putle16(data, upofs + 2 * (0x400 + k), u'Z');
  }
  test::NtfsDevice dev = test::memorydevice(data);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_EQ(vol->upcase.size(), 65536u);
  // The character is passed by value and converted in place, so the lambda returns its own changed
  // copy.
  auto builtin = [](char16_t c) {
    _upcasebufW(&c, 1);
    return c;
  };
  // Had the block been accepted, this entry would be 0x4101, and the Cyrillic one below 'Z'.
  EXPECT_EQ(vol->upcase[0x0101], builtin(0x0101)) << "the built-in conversion for that block";
  EXPECT_EQ(vol->upcase[0x0430], builtin(0x0430));
  EXPECT_EQ(vol->upcase[0x03B1], 0x0391) << "the volume's own table";
  EXPECT_EQ(vol->upcase[u'q'], u'Q');
}

// Edits the sizes of an attribute already prepared in memory and reads again. The image stays as
// it is, so differences between the reads come from the sizes alone.
TEST_F(NtfsVolumeImages, SizesDecideWhatReadsAsZeros) {
  test::NtfsDevice dev = test::opendevice(img("ntfs-4k.img"));
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  const manifestline* m = find(manifest, "ntfs-4k.img", "plain-100k.bin");
  ASSERT_TRUE(m);
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
  std::vector<uint8_t> whole = test::readall(f, kAttrData, {}, err);
  ASSERT_EQ(whole.size(), 100000u);
  int32_t index;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  // The buffer starts as 0xEE, so a byte the read leaves untouched cannot pass for a zero. The
  // request's count goes in as the wish and comes back as the bytes delivered.
  auto read = [&](int64_t pos, uint32_t n, uint32_t& count) {
    std::vector<uint8_t> out(n, 0xEE);
    devio_request req;
    req.buffer = out.data();
    req.count = n;
    err = ntfs_read_attr(f, a, req, pos);
    count = req.count;
    return out;
  };
  uint32_t count;
  std::vector<uint8_t> got = read(100000, 100, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(got, std::vector<uint8_t>(100, 0)) << "at the data size: nothing, and zeros";

  // Initialized to 4,096 bytes of 10,000.
  a->initsize = 4096;
  a->datasize = 10000;
  // The disk holds real file bytes beyond 4,096, so zeros there show that the initialized size is
  // respected. The count stays full because 8,192 is below the data size.
  got = read(0, 8192, count);
  EXPECT_EQ(count, 8192u);
  EXPECT_EQ(err, kLeOk);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, whole.begin()));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4096, got.end()), std::vector<uint8_t>(4096, 0));

  // Runs that end before the data size: zeros past them, without an error.
  a->initsize = a->datasize = 400000;
  // The file's 100,000 bytes need 25 clusters, 102,400 bytes, so this position has no run behind
  // it.
  got = read(150000, 1000, count);
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(got, std::vector<uint8_t>(1000, 0));
  got = read(99000, 20000, count);
  EXPECT_EQ(count, 20000u);
  EXPECT_EQ(err, kLeOk);
  // The read crosses the end of the file's own bytes; only the 1,000 from 99,000 up to 100,000 can
  // be compared with the earlier read.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, whole.begin() + 99000));

  // An attribute the file lacks.
  ntfile g;
  // A fresh file is needed because f has a prepared attribute. The failed lookup must leave each
  // attribute of g unprocessed.
  ASSERT_TRUE(_ntfs_init_file(g, *vol, m->mft, 0, err, 0));
  devio_request req;
  std::vector<uint8_t> out(10);
  req.buffer = out.data();
  req.count = 10;
  EXPECT_EQ(ntfs_read_attr_uni(g, kAttrData, u"nosuch", 0, req), kLeNoAttribute);
  for (const ntattr& e : g.attrs) EXPECT_FALSE(e.processed());
}

TEST_F(NtfsVolumeImages, AttributeListSegmentsOfAnotherFileOrUnreadable) {
  const manifestline* m = find(manifest, "ntfs-4k.img", "frag/attrlist.bin");
  ASSERT_TRUE(m);
  std::vector<uint8_t> data = imagebytes(img("ntfs-4k.img"));
  std::vector<uint8_t> whole;
  // One segment of the attribute: the record that holds it, its first VCN and the VCN after its
  // last.
  struct seg {
    uint32_t rec;
    int64_t vcn, end;
  };
  std::vector<seg> segs;
  int64_t extofs = -1;
  {
    test::NtfsDevice dev = test::opendevice(img("ntfs-4k.img"));
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ntfile f;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
    whole = test::readall(f, kAttrData, {}, err);
    int32_t index;
    ntattr* a = _ntfs_find_attr_uni(f, kAttrData, {}, index);
    ASSERT_GE(a->segments, 2);
    // Segments of one attribute lie side by side in the file's list, so a[i] is the i-th from the
    // first entry. They are noted after readall, when the runs have been loaded.
    for (int32_t i = 0; i < a->segments; i++)
      segs.push_back({a[i].loc.mftno, a[i].startvcn, ntrun_nextvcn(a, i)});
    extofs = recordoffset(*vol, segs[1].rec);
  }
  // Damage to the base record would stop the file from opening at all, which is not the case
  // tested here.
  ASSERT_NE(segs[1].rec, m->mft) << "the second segment lies in an extension record";

  {
    // The extension record names the file with another sequence number: its runs still serve.
    std::vector<uint8_t> other = data;
    // Changes one bit of the base reference's sequence number. The bytes still come back whole,
    // but the error tells the caller that the segment's owner did not match.
    other[extofs + kFileBaseSeq] ^= 0x40;
    test::NtfsDevice dev = test::memorydevice(other);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ntfile f;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
    std::vector<uint8_t> got = test::readall(f, kAttrData, {}, err);
    EXPECT_EQ(err, kLeNoData);
    EXPECT_EQ(got, whole);
    int32_t index;
    EXPECT_EQ(_ntfs_find_attr_uni(f, kAttrData, {}, index)->error, kLeNoData);
  }
  {
    // The extension record cannot be read: its VCNs read as zeros, the rest as before.
    TFaultyImage* image = nullptr;
    test::NtfsDevice dev = test::memorydevice(data, 512, &image);
    // The fault starts at the 512-byte sector where the extension record begins and is set before
    // the volume is opened, so no earlier read can have fetched the record.
    image->addfault({devfault::eio, uint64_t(extofs / 512), uint64_t(extofs / 512 + 1)});
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ntfile f;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(f, *vol, m->mft, 0, err, 0));
    std::vector<uint8_t> got = test::readall(f, kAttrData, {}, err);
    EXPECT_EQ(err, kLeNoData) << "the gap";
    int32_t index;
    // Two codes are kept apart: the read reports missing runs, the attribute the reason they are
    // missing.
    EXPECT_EQ(_ntfs_find_attr_uni(f, kAttrData, {}, index)->error, kLeReadError)
        << "the attribute keeps the read error of its record";
    ASSERT_EQ(got.size(), whole.size());
    const size_t from = size_t(segs[1].vcn) * 4096, to = size_t(segs[1].end) * 4096;
    std::vector<uint8_t> want = whole;
    // The segment's end is a cluster boundary and may lie past the file's last byte, so it is
    // capped at the size.
    std::fill(want.begin() + from, want.begin() + std::min(to, want.size()), 0);
    EXPECT_TRUE(got == want);
  }
}

TEST(NtfsAttributeList, ListsLongerThan320000BytesAreCut) {
  // A base record whose non-resident attribute list of 400,000 bytes lies at cluster 16 of an
  // in-memory volume: entries of 232 bytes, each a $DATA stream of its own name.
  constexpr size_t kEntry = 232, kListSize = 400000;
  // Sixteen empty clusters, then 100 for the list: 409,600 bytes, enough for its 400,000.
  std::vector<uint8_t> disk(16 * 4096 + 100 * 4096, 0);
  for (size_t i = 0; (i + 1) * kEntry <= kListSize; i++) {
    std::span<uint8_t> e = std::span(disk).subspan(16 * 4096 + i * kEntry, kEntry);
    bytes::putle32(e, 0x00, kAttrData);
    bytes::putle16(e, 0x04, uint16_t(kEntry));
    // A name of 100 characters from offset 0x1A ends at byte 226, rounded up to a multiple of 8
    // for the entry length of 232.
    e[0x06] = 100;
    e[0x07] = 0x1A;
    // The low 48 bits are the record number and the high 16 the sequence number, so the entries
    // name the base record 40 itself and no other record is needed.
    bytes::putle64(e, 0x10, 40 | (uint64_t(1) << 48));
    bytes::putle16(e, 0x18, uint16_t(i));
    // The name is "stream" and digits taken from i at shifts 0 to 11; i = 5 begins "stream521".
    // The 1,724 entries fit in 12 bits, so the names differ and no two entries merge into one
    // attribute.
    for (size_t k = 0; k < 100; k++)
      bytes::putle16(e, 0x1A + 2 * k, uint16_t(k < 6 ? u"stream"[k] : u'0' + (i >> (k - 6) % 12 & 7)));
  }
  test::recbuilder r(1024, 48, 40);
  // One run maps the list: 100 clusters from LCN 16, VCN 0 to 99.
  r.nonresident(kAttrAttributeList, 0, 99, {0x11, 100, 16}, kListSize);
  test::NtfsDevice dev = test::memorydevice(disk);
  // The volume is put together by hand, with just the sizes and run callbacks needed to read the
  // list from the device; there is no MFT behind it.
  tntfs_volume vol(dev.get());
  vol.clustersize = 4096;
  vol.mftrecsize = 1024;
  vol.sectorsize = 512;
  vol.cio.dev = dev.get();
  vol.cio.clustersize = 4096;
  vol.cio.runslen = ntrun_runslen_proc;
  vol.cio.getclusrun = ntrun_getclusrun_proc;
  vol.cio.getrun = ntrun_getrun_proc;
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file_alt(f, &vol, dev.get(), mftrecloc{-1, 40}, r.rec, true, kLeOk, {},
                                  false, 0, 0, err));
  int streams = 0;
  for (const ntattr& e : f.attrs) streams += e.type == kAttrData;
  // 320,000 / 232 gives 1,379 whole entries, ending at byte 319,928; the next would end at
  // 320,160.
  EXPECT_EQ(streams, int(320000 / kEntry)) << "the entry across 320,000 bytes is dropped";
}

TEST(NtfsAttributeList, AttributeWhoseFirstSegmentCannotBeReadStaysUnprocessed) {
  // The list names $DATA from VCN 0 in record 41, which cannot be read here, and from VCN 10
  // in the base record 40.
  auto entry = [](uint32_t type, int64_t vcn, uint32_t rec, uint16_t id) {
    // An entry without a name: the name offset 0x1A rounded up to a multiple of 8 gives 32 bytes.
    std::vector<uint8_t> e(32, 0);
    bytes::putle32(e, 0x00, type);
    bytes::putle16(e, 0x04, 32);
    e[0x07] = 0x1A;
    bytes::putle64(e, 0x08, uint64_t(vcn));
    bytes::putle64(e, 0x10, rec | (uint64_t(1) << 48));
    bytes::putle16(e, 0x18, id);
    return e;
  };
  std::vector<uint8_t> list = entry(kAttrData, 0, 41, 0);
  std::vector<uint8_t> second = entry(kAttrData, 10, 40, 3);
  list.insert(list.end(), second.begin(), second.end());
  test::recbuilder r(1024, 48, 40);
  r.resident(kAttrAttributeList, list, {}, 1);
  // VCN 10 to 19 as ten clusters at LCN 50. The id 3 is that of the second list entry, which ties
  // the entry to this attribute.
  r.nonresident(kAttrData, 10, 19, {0x11, 10, 50}, 0, {}, 0, 3);
  tntfs_volume vol(nullptr);  // no MFT: record 41 cannot be read
  vol.clustersize = 4096;
  vol.mftrecsize = 1024;
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{-1, 40}, r.rec, true, kLeOk, {},
                                  false, 0, 0, err));
  int32_t index;
  ntattr* data = _ntfs_find_attr_uni(f, kAttrData, {}, index);
  ASSERT_TRUE(data);
  // Both segments come from the list and are counted, whether or not their records can be read.
  EXPECT_EQ(data->segments, 2);
  EXPECT_FALSE(ntfs_process_attribute(f, index, 0, 0, err));
  EXPECT_EQ(err, kLeNoData);
  EXPECT_FALSE(f.attrs[size_t(index)].processed());
  // The readable segment from VCN 10 is not loaded either: without the first one the attribute as
  // a whole stays undecoded.
  EXPECT_EQ(f.attrs[size_t(index)].loadedsegs, 0);
}

TEST(NtfsFileNames, Win32NamesBeforeDosNamesAndTheWantedParent) {
  test::recbuilder r(1024, 48, 30);
  // The DOS name (namespace 2) comes first in the record, so simply taking the first name would
  // give the wrong answer. The others are Win32 names (namespace 1), one of them under parent 77.
  r.resident(kAttrFileName, test::fnvalue(5, u"LONGFI~1.TXT", 2), {}, 1);
  r.resident(kAttrFileName, test::fnvalue(5, u"Long file name.txt", 1), {}, 2);
  r.resident(kAttrFileName, test::fnvalue(77, u"link.txt", 1), {}, 3);
  r.resident(kAttrData, {1, 2, 3}, {}, 4);
  ntfile f;
  logerror err;
  // Volume and device may be null here because the attributes are resident and the record is
  // passed in directly.
  ASSERT_TRUE(_ntfs_init_file_alt(f, nullptr, nullptr, mftrecloc{0, 30}, r.rec, true, kLeOk, {},
                                  false, 0, 0, err));
  EXPECT_EQ(err, kLeOk);
  std::vector<uint8_t> buf(kFileNameBuffer);
  // -1 asks for no particular parent. Parent 5 has both a DOS and a Win32 name, and 99 has none,
  // so the search falls back to the first Win32 name.
  struct {
    int64_t parent;
    std::u16string name;
  } cases[] = {{-1, u"Long file name.txt"}, {5, u"Long file name.txt"}, {77, u"link.txt"},
               {99, u"Long file name.txt"}};
  for (auto c : cases) {
    int32_t index;
    ntattr* e = ntfs_searchfilename(f, buf, c.parent, index);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::u16string(ntfs_fnname(buf).view()), c.name) << "parent " << c.parent;
    // Fetching by the index just found must give the same name as the search did.
    ASSERT_TRUE(ntfs_getfilename(f, index, buf, c.parent));
    EXPECT_EQ(std::u16string(ntfs_fnname(buf).view()), c.name);
  }
}

}  // namespace
}  // namespace vorn
