// The NTFS volume object on the fixture images: the device runs of objects agree with istat,
// index objects with icat of their index allocation, records known by number are located
// through the $MFT runs, raw and logical reads, titles, and writes held back from the device.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "devices/devio.h"
#include "devices/devtitle.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfsvol_support.h"
#include "partitions/parttest.h"

namespace vorn {
namespace {

using test::manifestline;

// An object of a file's attribute (nil type: the base FILE record; index: the directory's
// $I30 index), made the way the editor objects are.
std::unique_ptr<ntfs_objdata> makeobject(tntfs_volume& vol, uint32_t mft, uint32_t type,
                                         std::u16string name, bool index = false) {
  auto o = std::make_unique<ntfs_objdata>();
  logerror err;
  if (!_ntfs_init_file(o->file, vol, mft, 0, err, 0)) return nullptr;
  const uint32_t rs = vol.mftrecsize;
  int32_t i;
  if (index) {
    o->indexmode = 1;
    o->attr = _ntfs_prepare_attr_uni(o->file, kAttrIndexRoot, u"$I30", 0, 0, i, err);
    o->attrindex = i;
    o->indexalloc = _ntfs_prepare_attr_uni(o->file, kAttrIndexAllocation, u"$I30", 0, 0, i, err);
    o->indexbitmap = _ntfs_prepare_attr_uni(o->file, kAttrBitmap, u"$I30", 0, 0, i, err);
    const int64_t alloc = o->indexalloc ? o->indexalloc->datasize : 0;
    o->objrecsize = vol.indxrecsize;
    o->recordcount = 1 + alloc / vol.indxrecsize;
    o->objsize = rs + alloc;
  } else if (type) {
    o->attr = _ntfs_prepare_attr_uni(o->file, type, name, 0, 0, i, err);
    if (!o->attr) return nullptr;
    o->attrindex = i;
    o->objrecsize = vol.sectorsize;
    o->objsize = o->attr->datasize;
    o->recordcount = o->attr->nonresident ? (o->objsize + vol.sectorsize - 1) / vol.sectorsize : 1;
  } else {
    o->objrecsize = rs;
    o->recordcount = 1;
    o->objsize = rs;
  }
  std::u16string title = u"the object";
  std::copy(title.begin(), title.end(), o->title);
  return o;
}

// The runs istat shows for an attribute ("type-id"): (LCN or -1 for sparse, clusters), merged.
std::vector<std::pair<int64_t, int64_t>> istatruns(const std::string& image, uint32_t mft,
                                                   const std::string& attr) {
  std::istringstream in(test::capture("istat -r " + image + " " + std::to_string(mft)));
  static const std::regex run(R"(^\s+Starting address: (X|\d+), length: (\d+).*$)");
  std::vector<std::pair<int64_t, int64_t>> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Type:", 0) == 0) inside = line.find("(" + attr + ")") != std::string::npos;
    std::smatch m;
    if (!inside || !std::regex_match(line, m, run)) continue;
    const int64_t lcn = m[1] == "X" ? -1 : std::stoll(m[1]), length = std::stoll(m[2]);
    if (!out.empty() && ((lcn < 0 && out.back().first < 0) ||
                         (lcn >= 0 && out.back().first >= 0 &&
                          out.back().first + out.back().second == lcn)))
      out.back().second += length;
    else
      out.push_back({lcn, length});
  }
  return out;
}

// The object's device runs as (LCN or -1, clusters), merged, up to the data size.
std::vector<std::pair<int64_t, int64_t>> objruns(tntfs_volume& vol, ntfs_objdata& o) {
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t devpos, virt, bytelen;
  bool isinline;
  uint32_t kind;
  int64_t keep = (o.objsize + vol.clustersize - 1) / vol.clustersize, at = 0;
  for (int32_t i = 0; at < keep && vol.objdata_getrun(&o, i, devpos, virt, bytelen, isinline, kind);
       i++) {
    EXPECT_FALSE(isinline);
    const int64_t lcn = devpos < 0 ? -1 : (devpos - vol.volstart) / vol.clustersize;
    const int64_t length = std::min<int64_t>(bytelen / vol.clustersize, keep - at);
    at += length;
    if (!out.empty() && ((lcn < 0 && out.back().first < 0) ||
                         (lcn >= 0 && out.back().first >= 0 &&
                          out.back().first + out.back().second == lcn)))
      out.back().second += length;
    else
      out.push_back({lcn, length});
  }
  return out;
}

class NtfsVolumeObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"istat", "icat"})
      if (!test::havetool(tool)) GTEST_SKIP() << tool << " (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    manifest = test::ntfsmanifest(dir);
  }
  const manifestline& file(const std::string& image, const std::string& path) {
    for (const manifestline& m : manifest)
      if (m.image == image && m.path == path) return m;
    throw std::runtime_error("not in the manifest: " + path);
  }
  std::string dir;
  std::vector<manifestline> manifest;
};

TEST_F(NtfsVolumeObjects, RunsAgreeWithIstat) {
  int compared = 0;
  for (const char* name : {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img"}) {
    const std::string path = dir + "/" + name;
    test::NtfsDevice dev = test::opendevice(path);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol && vol->sys);
    // The record sizes in clusters as the boot sector encodes them.
    std::vector<uint8_t> boot(512);
    ASSERT_EQ(_readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0), kDevOk);
    EXPECT_EQ(vol->clusperrec, boot[0x40]) << name;
    EXPECT_EQ(vol->clusperindx, boot[0x44]) << name;
    for (const manifestline& m : manifest) {
      if (m.image != name || m.has("dir") || m.has("deleted") || m.has("compressed") ||
          !test::streamof(m).empty())
        continue;
      SCOPED_TRACE(m.path);
      auto o = makeobject(*vol, m.mft, kAttrData, {});
      ASSERT_TRUE(o);
      if (!o->attr->nonresident) continue;
      const std::string id = "128-" + std::to_string(o->attr->id);
      std::vector<std::pair<int64_t, int64_t>> want = istatruns(path, m.mft, id);
      // istat shows no runs for an attribute that is sparse throughout.
      std::vector<std::pair<int64_t, int64_t>> got = objruns(*vol, *o);
      if (want.empty() && got.size() == 1 && got[0].first < 0) got.clear();
      EXPECT_EQ(got, want) << id;
      compared++;
    }
  }
  EXPECT_GE(compared, 12);
}

TEST_F(NtfsVolumeObjects, IndexObjectsAreTheRootAndTheIndexBlocks) {
  const std::string path = dir + "/ntfs-4k.img";
  test::NtfsDevice dev = test::opendevice(path);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  const uint32_t fill = uint32_t(std::stoul(test::capture("ifind -n frag/fill " + path)));
  auto o = makeobject(*vol, fill, 0, {}, true);
  ASSERT_TRUE(o && o->attr && o->indexalloc && o->indexbitmap);
  EXPECT_FALSE(vol->record_size_fixed(o.get()));
  EXPECT_EQ(o->recordcount, 1 + 143360 / 4096);
  const std::string alloc = "160-" + std::to_string(o->indexalloc->id);
  const std::vector<uint8_t> blocks = test::icat(path, std::to_string(fill) + "-" + alloc);
  ASSERT_EQ(blocks.size(), 143360u);

  // Record 0: the $INDEX_ROOT value, or raw the whole FILE record.
  EXPECT_EQ(vol->objdata_record_size(o.get(), 0), uint32_t(o->attr->datasize));
  EXPECT_EQ(vol->objdata_record_size(o.get(), 1), 4096u);
  std::vector<uint8_t> buf(4096);
  uint32_t dataofs, bytes;
  EXPECT_EQ(vol->objdata_read_record(o.get(), buf.data(), 0, 4096, dataofs, bytes, 0, 0, 0), kLeOk);
  EXPECT_EQ(bytes, uint32_t(o->attr->datasize));
  EXPECT_EQ(bytes::le32(buf, 0), kAttrFileName) << "the indexed type";
  // Record n: index block n-1, as icat reads the allocation (fixups not applied), cut to the
  // block's used part; mapped as its bitmap bit says.
  for (int64_t n : {1, 2, 17, 35}) {
    ASSERT_EQ(vol->objdata_read_record(o.get(), buf.data(), n, 4096, dataofs, bytes, 0, 0, 0),
              kLeOk);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + bytes,
                           blocks.begin() + (n - 1) * 4096))
        << n;
    EXPECT_EQ(bytes, bytes::le32(buf, kIndxNode + kNodeLength) + kIndxNode) << n;
    EXPECT_TRUE(vol->objdata_record_mapped(o.get(), 0, 0, n)) << n;
  }
  // Positions: the root part first, then the blocks.
  int64_t record;
  uint32_t offset;
  vol->objdata_position2record(o.get(), record, offset, 100);
  EXPECT_EQ(record, 0);
  vol->objdata_position2record(o.get(), record, offset, 1024 + 4096 + 5);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(vol->objdata_record_position(o.get(), 5, 2), 1024 + 4096 + 5);
  // The same bytes through the object's data and back from the device position.
  std::vector<uint8_t> whole(1024 + 143360);
  uint32_t done;
  EXPECT_EQ(vol->read_disk_data(o.get(), uint32_t(whole.size()), 0, whole.data(), 0, done, 0),
            kLeOk);
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), whole.begin() + 1024));
  const int64_t devpos = vol->objdata_record_disk_position(o.get(), 1024 + 3 * 4096 + 77);
  ASSERT_GE(devpos, 0);
  int64_t second;
  EXPECT_EQ(vol->objdata_disk_to_object_pos(o.get(), second, devpos), 1024 + 3 * 4096 + 77);
  // Run 0 is the FILE record, found through the $MFT runs by its number.
  int64_t dp, virt, bl;
  bool isinline;
  uint32_t kind;
  ASSERT_TRUE(vol->objdata_getrun(o.get(), 0, dp, virt, bl, isinline, kind));
  EXPECT_TRUE(isinline);
  EXPECT_EQ(bl, 1024);
  test::ntfsimage im(path);
  std::vector<uint8_t> raw = im.read(dp, 1024);
  EXPECT_EQ(raw, im.rawrecord(fill)) << "the record as it lies on disk";
  ASSERT_TRUE(vol->objdata_getrun(o.get(), 1, dp, virt, bl, isinline, kind));
  EXPECT_FALSE(isinline);
}

TEST_F(NtfsVolumeObjects, ResidentCompressedAndRawData) {
  const std::string path = dir + "/ntfs-4k.img";
  test::NtfsDevice dev = test::opendevice(path);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  EXPECT_EQ(vol->clusperrec, 246u) << "1 KiB records in 4 KiB clusters, as the boot sector";

  // A resident attribute has one record; its value is the data.
  auto hello = makeobject(*vol, file("ntfs-4k.img", "hello.txt").mft, kAttrData, {});
  ASSERT_TRUE(hello && !hello->attr->nonresident);
  EXPECT_TRUE(vol->objdata_record_mapped(hello.get(), 0, 0, 0));
  EXPECT_FALSE(vol->objdata_record_mapped(hello.get(), 0, 0, 1));
  std::vector<uint8_t> buf(512);
  uint32_t dataofs, bytes, done;
  EXPECT_EQ(vol->objdata_read_record(hello.get(), buf.data(), 0, 512, dataofs, bytes, 0, 0, 0),
            kLeOk);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + bytes), "Hello, NTFS.\n");
  // Raw, record 0 is the FILE record and the value lies inside it.
  EXPECT_TRUE(vol->objdata_rawswitch(hello.get(), 1));
  EXPECT_EQ(vol->objdata_record_size(hello.get(), 0), 1024u);
  EXPECT_EQ(vol->objdata_read_record(hello.get(), buf.data(), 0, 512, dataofs, bytes, 0, 0, 0),
            kLeOk);
  EXPECT_EQ(std::string(buf.begin() + dataofs, buf.begin() + dataofs + 13), "Hello, NTFS.\n");

  // Compressed data: no device position but at 0; raw reads give the stored bytes.
  const manifestline& text = file("ntfs-4k.img", "Compressed/text.txt");
  auto comp = makeobject(*vol, text.mft, kAttrData, {});
  ASSERT_TRUE(comp && (comp->attr->flags & kAttrFlagCompressed));
  const int64_t at0 = vol->objdata_record_disk_position(comp.get(), 0);
  EXPECT_GE(at0, 0);
  EXPECT_EQ(vol->objdata_record_disk_position(comp.get(), 1), -1);
  EXPECT_EQ(vol->objdata_record_disk_position(comp.get(), 70000), -1);
  std::vector<uint8_t> logical(4096), stored(4096);
  EXPECT_EQ(vol->read_disk_data(comp.get(), 4096, 0, logical.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(std::string(logical.begin(), logical.begin() + 7), "000000 ");
  vol->objdata_rawswitch(comp.get(), 1);
  EXPECT_EQ(vol->read_disk_data(comp.get(), 4096, 0, stored.data(), 0, done, 0), kLeOk);
  test::ntfsimage im(path);
  EXPECT_EQ(stored, im.read(at0, 4096));
  EXPECT_NE(stored, logical);

  // The whole file through the object equals the manifest.
  const manifestline& plain = file("ntfs-4k.img", "frag/fragmented.bin");
  auto frag = makeobject(*vol, plain.mft, kAttrData, {});
  std::vector<uint8_t> data(plain.size);
  EXPECT_EQ(vol->read_disk_data(frag.get(), uint32_t(data.size()), 0, data.data(), 0, done, 0),
            kLeOk);
  EXPECT_EQ(done, plain.size);
  EXPECT_EQ(test::sha256(data), plain.sha256);
  // A device position inside the file maps back to the object position and its cluster.
  const int64_t pos = 123456;
  const int64_t devpos = vol->objdata_record_disk_position(frag.get(), pos);
  int64_t second;
  EXPECT_EQ(vol->objdata_disk_to_object_pos(frag.get(), second, devpos), pos);
  EXPECT_EQ(second, pos / 4096);
}

std::string readimage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(NtfsVolumeObjects, TitlesWritesAndCopies) {
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  auto o = makeobject(*vol, file("ntfs-4k.img", "blob.bin").mft, kAttrData, {});
  char16_t title[100];
  const int n = vol->drvdata_gettitle(o.get(), title, false, true, 99);
  EXPECT_EQ(n, int(std::u16string(title).size()));
  EXPECT_TRUE(std::u16string(title).ends_with(u"\u00A0\"the object\"")) << "a quoted file name";
  vol->drvdata_gettitle(o.get(), title, false, false, 99);
  EXPECT_EQ(std::u16string(title), u"the object") << "saved under its name";
  vol->objdata_rawswitch(o.get(), 1);
  vol->drvdata_gettitle(o.get(), title, false, false, 99);
  EXPECT_EQ(std::u16string(title), u"sectors.bin") << "raw data saved to a file";
  vol->drvdata_gettitle(o.get(), title, false, true, 99);
  EXPECT_NE(std::u16string(title).find(u"(raw) \"the object\""), std::u16string::npos);

  // Writes: logical ones are refused; raw ones go to the modification journal, where reads see
  // them; the image itself is not touched, and dropping the changes brings the old data back.
  const std::string image = readimage(dir + "/ntfs-4k.img");
  std::vector<uint8_t> before(4096), after(4096), junk(4096, 0xAB);
  uint32_t done;
  EXPECT_EQ(vol->read_disk_data(o.get(), 4096, 0, before.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(vol->write_disk_data(o.get(), 4096, 0, junk.data(), 0, done), kLeOk);
  EXPECT_EQ(done, 4096u);
  EXPECT_EQ(vol->read_disk_data(o.get(), 4096, 0, after.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(after, junk);
  vol->objdata_rawswitch(o.get(), 1);
  EXPECT_FALSE(vol->objdata_editable(o.get()));
  EXPECT_EQ(vol->write_disk_data(o.get(), 4096, 0, junk.data(), 0, done), kLeWriteNotPossible);
  EXPECT_EQ(done, 0u);
  vol->objdata_rawswitch(o.get(), 1);
  EXPECT_EQ(readimage(dir + "/ntfs-4k.img"), image);
  dev_resetchanges(dev.get());
  EXPECT_EQ(vol->read_disk_data(o.get(), 4096, 0, after.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(before, after);

  // A copy owns its file and points at its own attribute.
  std::unique_ptr<objdata> copy(vol->copy_objdata(o.get()));
  auto* c = dynamic_cast<ntfs_objdata*>(copy.get());
  ASSERT_TRUE(c && c->attr);
  EXPECT_EQ(c->attr, &c->file.attrs[size_t(c->attrindex)]);
  EXPECT_NE(c->attr, o->attr);
  EXPECT_EQ(vol->read_disk_data(c, 4096, 0, after.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(before, after);
}

TEST_F(NtfsVolumeObjects, VolumeWithoutSizeAndTheMftFromAFile) {
  const std::string path = dir + "/ntfs-4k.img";
  test::NtfsDevice dev = test::opendevice(path);
  std::vector<uint8_t> boot(512);
  ASSERT_EQ(_readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0), kDevOk);
  initparams p = test::bootparams(boot);
  p.totalsectors = 0;
  auto vol = tntfs_volume::Open(dev.get(), p, 0);
  EXPECT_EQ(vol->clustercount, 0);
  EXPECT_EQ(vol->volsize, 0);
  int64_t start, length;
  vol->objdata_getextent(nullptr, start, length);
  EXPECT_EQ(length, get_device_size(dev.get()));

  // The MFT read from a file of 30.5 records.
  test::ntfsimage im(path);
  std::vector<uint8_t> mft;
  for (uint32_t n = 0; n < 30; n++) {
    std::vector<uint8_t> r = im.rawrecord(n);
    mft.insert(mft.end(), r.begin(), r.end());
  }
  mft.resize(mft.size() + 512, 0x55);
  const std::string file = dir + "/.mft-" + std::to_string(getpid());
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mft.data()), std::streamsize(mft.size()));
  }
  p = test::bootparams(boot);
  p.mftsource = kMftSourceNone;
  std::u16string w(file.begin(), file.end());
  std::copy(w.begin(), w.end(), p.mftpath);
  vol = tntfs_volume::Open(dev.get(), p, 0);
  std::remove(file.c_str());
  EXPECT_EQ(vol->mftrecords, 30u) << "rounded down to whole records";
  EXPECT_EQ(vol->params.mftgrade, kTestValid);
  std::vector<uint8_t> rec(1024);
  logerror err;
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, 24, rec, 0, err, 0));
  EXPECT_EQ(rec, im.record(24));
  EXPECT_FALSE(_ntfs_read_mft_record(*vol, 30, rec, 0, err, 0));
}

}  // namespace
}  // namespace vorn
