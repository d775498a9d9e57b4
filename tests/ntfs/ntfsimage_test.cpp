// The NTFS parsers on real volumes made by mkntfs and filled through ntfs-3g
// (tests/fixtures/ntfs.sh), with The Sleuth Kit as the oracle: every record fixed up and walked
// here must show the attributes, sizes and runs that istat shows, data read through the decoded
// runs (or decompressed) must equal icat's bytes, and the record summary must agree with fsstat.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "foundation/_utf8.h"
#include "ntfs/ntfscomp.h"
#include "ntfs/ntfscomp_runs.h"
#include "volumes/logerror.h"
#include "ntfs/ntfsrecinfo.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

using test::capture;
using test::havetool;
using test::manifestline;
using test::ntfsimage;

constexpr uint16_t kSparseFlag = 0x8000;  // attribute flag of a sparse attribute

// Each name must equal the manifest's image field, since the tests pair files with images by
// comparing the two. The first entry is special: records() examines system files 0 to 11 there.
const char* const kImages[] = {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img", "ntfs-4kn.img"};

class NtfsImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without these tools
    // reports skipped tests, not failures.
    for (const char* tool : {"istat", "icat", "fsstat"})
      if (!havetool(tool)) GTEST_SKIP() << tool << " (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    manifest = test::ntfsmanifest(dir);
    // Once the images exist, an empty manifest is a failure and not a skip: the tests loop over
    // its lines and would otherwise compare nothing.
    ASSERT_FALSE(manifest.empty());
  }

  std::string img(const std::string& name) const { return dir + "/" + name; }

  // The MFT numbers to look at in one image: everything in the manifest, and the system files
  // on the first image and $MFT, $MFTMirr, the root and $BadClus on the others.
  std::set<uint32_t> records(const std::string& image) const {
    std::set<uint32_t> s = {0, 1, 5, 8};
    if (image == kImages[0]) s = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (const manifestline& m : manifest)
      if (m.image == image) s.insert(m.mft);
    return s;
  }

  std::string dir;
  std::vector<manifestline> manifest;
};

// One attribute as istat prints it, or as the parsers see it.
struct attrview {
  std::string name;
  bool resident = true, compressed = false, sparse = false;
  // An init of -1 means that none is given. It stays so for a resident attribute and for an istat
  // line without init_size, so both sides compare equal there.
  int64_t size = 0, init = -1;
  std::vector<std::pair<int64_t, int64_t>> runs;  // (LCN or -2 for sparse, clusters), merged
  // Every field takes part, the run list included, so both views must be merged and cut the same
  // way before they are compared.
  bool operator==(const attrview&) const = default;
};

// Joins a run to the previous one when it continues it on disk or when both are sparse: (100,4)
// then (104,2) gives (100,6). Both sides build their lists through here, so a different split into
// runs is no mismatch. A merged sparse run keeps the first negative LCN.
void addrun(std::vector<std::pair<int64_t, int64_t>>& runs, int64_t lcn, int64_t length) {
  if (!runs.empty()) {
    auto& last = runs.back();
    if ((lcn < 0 && last.first < 0) ||
        (lcn >= 0 && last.first >= 0 && last.first + last.second == lcn)) {
      last.second += length;
      return;
    }
  }
  runs.push_back({lcn, length});
}

// gtest prints a failed comparison through this. At most four runs are written out, after the full
// count, so a badly fragmented file doesn't flood the log.
std::ostream& operator<<(std::ostream& o, const attrview& a) {
  o << "{" << a.name << (a.resident ? " resident" : " non-resident")
    << (a.compressed ? " compressed" : "") << (a.sparse ? " sparse" : "") << " size " << a.size
    << " init " << a.init << " runs " << a.runs.size();
  for (size_t i = 0; i < a.runs.size() && i < 4; i++)
    o << " (" << a.runs[i].first << "," << a.runs[i].second << ")";
  return o << "}";
}

// istat -r of several records at once, four at a time: the output of each by its number.
std::map<uint32_t, std::string> istatall(const std::string& image, const std::set<uint32_t>& ns,
                                         const std::string& scratch) {
  std::string list;
  for (uint32_t n : ns) list += std::to_string(n) + " ";
  // xargs starts one istat per number, and each writes a file of its own, so the parallel outputs
  // can't mix. They are read back by number once all have ended.
  capture("mkdir -p " + scratch + " && printf '%s\\n' " + list +
          "| xargs -P4 -I@ sh -c 'istat -r " + image + " @ >" + scratch + "/@.txt'");
  std::map<uint32_t, std::string> out;
  for (uint32_t n : ns) out[n] = capture("cat " + scratch + "/" + std::to_string(n) + ".txt");
  capture("rm -rf " + scratch);
  return out;
}

// The attributes in istat's output, keyed by "type-id".
std::map<std::string, attrview> istatattrs(const std::string& text) {
  std::map<std::string, attrview> out;
  std::istringstream in(text);
  // The groups are the type-id, the name, the residency, the flag words, the size and the optional
  // init_size.
  static const std::regex head(
      R"(^Type: \S+ \((\d+-\d+)\)\s+Name: (.*?)\s+(Resident|Non-Resident)(.*?)\s+size: (\d+)(?:\s+init_size: (\d+))?\s*$)");
  static const std::regex run(R"(^\s+Starting address: (X|\d+), length: (\d+)\s*(Sparse)?\s*$)");
  std::string line;
  // Run lines carry no attribute id, so they belong to the last header seen. The pointer stays
  // good while the map grows, because std::map doesn't move its elements.
  attrview* cur = nullptr;
  bool attrs = false;
  while (std::getline(in, line)) {
    if (line.rfind("Attributes:", 0) == 0) attrs = true;
    if (!attrs) continue;
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      attrview& a = out[m[1]];
      // istat prints N/A for an unnamed attribute, where the parsers' side has an empty name.
      a.name = m[2] == "N/A" ? "" : std::string(m[2]);
      a.resident = m[3] == "Resident";
      a.compressed = m[4].str().find("Compressed") != std::string::npos;
      a.sparse = m[4].str().find("Sparse") != std::string::npos;
      a.size = std::stoll(m[5]);
      a.init = m[6].matched ? std::stoll(m[6]) : -1;
      cur = &a;
    } else if (cur && std::regex_match(line, m, run)) {
      addrun(cur->runs, m[1] == "X" ? -2 : std::stoll(m[1]), std::stoll(m[2]));
    }
  }
  return out;
}

std::string utf8(std::u16string_view s) {
  // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair takes four for its
  // two units. The buffer is then cut to the length returned, or to nothing when that isn't
  // positive.
  std::string out(s.size() * 3 + 1, '\0');
  int n = wc_to_utf8(s.data(), out.data(), int(s.size()), int(out.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

attrview ourview(mftattr a) {
  attrview v;
  v.name = utf8(ntfs_attrname(a).view());
  v.resident = !a.nonresident();
  // A resident attribute has its value inside the record, so it is left without runs, flags or an
  // init size.
  if (v.resident) {
    v.size = a.valuelength();
    return v;
  }
  v.compressed = a.compressed();
  v.sparse = a.flags() & kSparseFlag;
  v.size = a.datasize();
  v.init = a.initsize();
  std::vector<ntfs_maprun> runs;
  EXPECT_TRUE(ntfs_getruns(a, runs)) << "runs end at the last VCN";
  for (const ntfs_maprun& r : runs) addrun(v.runs, r.lcn, r.length);
  return v;
}

// istat shows the runs up to the data size, none for a wholly sparse attribute, and one of
// "Compressed" and "Sparse": the parsers' view is brought to the same form.
void likeistat(attrview& v, uint32_t cluster) {
  if (v.resident) return;
  if (v.compressed) v.sparse = false;
  // The data size rounded up to clusters: 10,000 bytes at 4,096 per cluster keep 3. A run of 16
  // clusters is then cut to 3, and runs that begin beyond that are dropped.
  int64_t keep = (v.size + cluster - 1) / cluster, at = 0;
  std::vector<std::pair<int64_t, int64_t>> cut;
  for (auto [lcn, length] : v.runs) {
    if (at >= keep) break;
    cut.push_back({lcn, std::min(length, keep - at)});
    at += length;
  }
  // addrun has already merged neighbouring sparse runs, so a single negative one left here means
  // the whole attribute is sparse.
  if (cut.size() == 1 && cut[0].first < 0) cut.clear();
  v.runs = cut;
}

// Must give the same text as the type-id in istat's header lines, with both numbers in decimal: an
// unnamed $DATA with id 3 is "128-3".
std::string key(mftattr a) { return std::to_string(a.type()) + "-" + std::to_string(a.id()); }

// The attributes of a record by "type-id".
std::map<std::string, mftattr> walk(std::span<const uint8_t> rec) {
  std::map<std::string, mftattr> out;
  ntfs_attrcursor c(rec, rec.size());
  // The loop runs on the cursor's state, not on the attribute returned; an empty attribute is
  // passed over without ending the walk.
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    EXPECT_FALSE(c.error) << "damaged attribute at " << c.pos;
    if (a) out[key(a)] = a;
  }
  return out;
}

// The runs of the unnamed $DATA of a file with an attribute list, segment by segment through
// the records the list names.
std::vector<ntfs_maprun> segmentedruns(const ntfsimage& im, std::span<const uint8_t> base,
                                       uint32_t mft, int& segments) {
  std::vector<ntfs_maprun> all;
  segments = 0;
  std::vector<uint8_t> list;
  for (auto& [k, a] : walk(base)) {
    if (a.type() != kAttrAttributeList) continue;
    // The list itself may lie in the record or in clusters of its own, and both forms end up as
    // the same bytes in memory.
    if (!a.nonresident()) {
      list.assign(a.value().begin(), a.value().end());
    } else {
      std::vector<ntfs_maprun> runs;
      EXPECT_TRUE(ntfs_getruns(a, runs));
      list = im.readruns(runs, 0, size_t(a.datasize()));
    }
  }
  // An entry is read up to its id at 0x18, which ends at byte 26. A shorter remainder ends the
  // loop, and so does a length below 26, which also stops a zero length from looping forever.
  for (size_t at = 0; at + 26 <= list.size();) {
    uint16_t len = bytes::le16(list, at + 4);
    if (len < 26) break;
    // Byte 6 is the length of the name, so this takes the unnamed stream and passes over named
    // ones.
    if (bytes::le32(list, at) == kAttrData && bytes::u8(list, at + 6) == 0) {
      // The low 48 bits of a file reference are the record number and the upper 16 its sequence
      // number: 0x0003000000000028 is record 40.
      uint32_t owner = uint32_t(bytes::le64(list, at + 0x10) & 0xFFFFFFFFFFFF);
      uint16_t id = bytes::le16(list, at + 0x18);
      std::vector<uint8_t> rec =
          owner == mft ? std::vector<uint8_t>(base.begin(), base.end()) : im.record(owner);
      auto attrs = walk(rec);
      // One record may hold several segments or streams, so the segment is looked up by its id as
      // well as its type.
      auto it = attrs.find(std::to_string(kAttrData) + "-" + std::to_string(id));
      EXPECT_NE(it, attrs.end()) << "segment in record " << owner;
      if (it != attrs.end()) {
        std::vector<ntfs_maprun> runs;
        EXPECT_TRUE(ntfs_getruns(it->second, runs));
        // The first segment must begin at VCN 0 and each later one where the last run so far ends.
        // A gap or an overlap would shift all the data read after it.
        EXPECT_EQ(it->second.startvcn(), all.empty() ? 0 : all.back().vcn + all.back().length)
            << "segments follow each other";
        all.insert(all.end(), runs.begin(), runs.end());
        segments++;
      }
    }
    at += len;
  }
  return all;
}

TEST_F(NtfsImages, RecordsAgreeWithIstat) {
  int checked = 0, segmented = 0;
  for (const char* name : kImages) {
    ntfsimage im(img(name));
    ASSERT_TRUE(im.ok()) << name;
    std::map<uint32_t, std::string> istat =
        istatall(im.path, records(name), dir + "/.istat-" + std::to_string(getpid()));
    for (uint32_t n : records(name)) {
      SCOPED_TRACE(std::string(name) + " record " + std::to_string(n));
      std::vector<uint8_t> raw = im.rawrecord(n);
      uint32_t size = im.recsize;
      EXPECT_TRUE(ntfs_test_record(raw, kNtfsMagicFILE, size)) << "as it lies on disk";
      bool sound = false;
      // Starts non-zero, so that the 0 expected below has to be written by im.record.
      logerror err = 1;
      std::vector<uint8_t> rec = im.record(n, &sound, &err);
      ASSERT_TRUE(sound);
      EXPECT_EQ(err, 0);
      std::vector<uint8_t> again = rec;
      EXPECT_TRUE(_ntfs_fixup_record_ex(again, kNtfsMagicFILE, im.recsize));
      EXPECT_EQ(again, rec) << "a second fixup changes nothing";

      std::map<std::string, attrview> want = istatattrs(istat[n]);
      ASSERT_FALSE(want.empty());
      std::map<std::string, mftattr> ours = walk(rec);
      bool haslist = std::any_of(ours.begin(), ours.end(),
                                 [](auto& p) { return p.second.type() == kAttrAttributeList; });
      // With an attribute list istat also shows attributes kept in other records, while walk sees
      // just this one. The counts are comparable only without a list.
      if (!haslist) {
        EXPECT_EQ(ours.size(), want.size()) << "the same attributes";
      }
      for (auto& [k, a] : ours) {
        ASSERT_TRUE(want.count(k)) << "istat lacks attribute " << k;
        attrview v = ourview(a);
        // The base record holds at most part of a split $DATA, so its runs are replaced by those
        // of all segments. The sizes still come from the base record's attribute.
        if (haslist && a.type() == kAttrData && a.namelength() == 0) {
          int segments = 0;
          std::vector<ntfs_maprun> runs = segmentedruns(im, rec, n, segments);
          EXPECT_GT(segments, 1) << "an attribute list that splits $DATA";
          v.runs.clear();
          for (const ntfs_maprun& r : runs) addrun(v.runs, r.lcn, r.length);
          segmented++;
        }
        likeistat(v, im.clustersize);
        EXPECT_EQ(v, want[k]) << "attribute " << k;
      }
      checked++;
    }
  }
  // The system records make up 24 of these, 12 on the first image and 4 on each of the other
  // three, so at least 57 must come from the manifest.
  EXPECT_GT(checked, 80);
  EXPECT_GE(segmented, 1) << "the attribute-list file of ntfs-4k.img";
}

// Attribute data read through the decoded runs, as the rest of the system will: plain data by
// clusters, compressed data through the unit reader.
class imageattr : public ntfs_runsattr {
 public:
  // Keeps a reference to the image, which must therefore outlive this object.
  imageattr(const ntfsimage& im, mftattr a, std::vector<ntfs_maprun> runs)
      : ntfs_runsattr(std::move(runs), im.clustersize, a.datasize(), a.initsize()), im_(im) {}

 protected:
  // The offset is in bytes from the start of the volume, and 0 reports success.
  logerror readvolume(uint8_t* buf, uint32_t n, int64_t offset) override {
    std::vector<uint8_t> b = im_.read(offset, n);
    std::copy(b.begin(), b.end(), buf);
    return 0;
  }

 private:
  const ntfsimage& im_;
};

std::vector<uint8_t> icat(const std::string& image, const std::string& addr) {
  std::string s = capture("icat " + image + " " + addr);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The digest is the first 64 characters that sha256sum prints, before the file name. A scratch
// file that can't be opened gives an empty string, and empty data is hashed as an empty file.
std::string sha256(const std::vector<uint8_t>& data, const std::string& scratch) {
  FILE* f = fopen(scratch.c_str(), "wb");
  if (!f) return "";
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string out = capture("sha256sum " + scratch);
  std::remove(scratch.c_str());
  return out.substr(0, 64);
}

TEST_F(NtfsImages, DataThroughTheRunsMatchesIcat) {
  int compared = 0, compressed = 0;
  for (const manifestline& m : manifest) {
    // Deleted files and those with attribute lists have tests of their own below, and a directory
    // has no unnamed $DATA to compare.
    if (m.has("dir") || m.has("deleted") || m.has("attrlist")) continue;
    SCOPED_TRACE(m.image + " " + m.path);
    ntfsimage im(img(m.image));
    ASSERT_TRUE(im.ok());
    std::vector<uint8_t> rec = im.record(m.mft);
    std::string stream;
    // A colon parts the file from its stream, so "a.txt:s" selects stream "s". The one exception
    // is a file with a colon in its own name.
    if (size_t colon = m.path.find(':'); colon != std::string::npos && m.path != "colon:name.txt")
      stream = m.path.substr(colon + 1);
    mftattr data;
    for (auto& [k, a] : walk(rec))
      if (a.type() == kAttrData && utf8(ntfs_attrname(a).view()) == stream) data = a;
    ASSERT_TRUE(data);
    std::vector<uint8_t> got;
    if (!data.nonresident()) {
      got.assign(data.value().begin(), data.value().end());
    } else {
      std::vector<ntfs_maprun> runs;
      ASSERT_TRUE(ntfs_getruns(data, runs));
      imageattr ia(im, data, runs);
      if (data.compressed()) {
        // Pieces of odd sizes, so that units and chunks are entered in the middle.
        ntfs_compbuffers bufs;
        for (int64_t pos = 0; pos < data.datasize();) {
          // The count goes in as the bytes wanted and comes back as the bytes delivered, which is
          // what moves pos on. The second read starts at 7001, 2,905 bytes into the second
          // 4,096-byte chunk. A count of 0 would repeat the same read forever, hence the
          // assertion.
          uint32_t count = 7001;
          std::vector<uint8_t> piece(count);
          EXPECT_EQ(_ntfs_read_compressed(bufs, ia, piece.data(), count, 0, pos), 0) << pos;
          ASSERT_GT(count, 0u);
          got.insert(got.end(), piece.begin(), piece.begin() + count);
          pos += count;
        }
        compressed++;
      } else {
        got = im.readruns(ia.runs(), 0, size_t(data.datasize()));
        // Bytes from the initialized size on read as zeros, whatever the clusters hold. With 5,000
        // initialized of 8,000, bytes 5,000 to 7,999 are cleared.
        std::fill(got.begin() + std::min<int64_t>(data.initsize(), got.size()), got.end(), 0);
      }
    }
    ASSERT_EQ(got.size(), m.size);
    // icat for the forms that need more than a plain run walk; the manifest for all.
    if (data.compressed() || m.has("sparse") || !stream.empty()) {
      // icat takes record-type-id, and 128 is the $DATA type in decimal.
      std::string addr = std::to_string(m.mft) + "-128-" + std::to_string(data.id());
      EXPECT_TRUE(got == icat(im.path, addr)) << "icat " << addr;
    }
    // The process id in the scratch name keeps test processes running side by side from
    // overwriting each other's file.
    EXPECT_EQ(sha256(got, dir + "/.sha-" + std::to_string(getpid())), m.sha256);
    compared++;
  }
  EXPECT_GT(compared, 50);
  EXPECT_GE(compressed, 9) << "three compressed files on each of three images";
}

TEST_F(NtfsImages, AttributeListFilesReadWhole) {
  for (const manifestline& m : manifest) {
    if (!m.has("attrlist")) continue;
    SCOPED_TRACE(m.image + " " + m.path);
    ntfsimage im(img(m.image));
    std::vector<uint8_t> rec = im.record(m.mft);
    int segments = 0;
    std::vector<ntfs_maprun> runs = segmentedruns(im, rec, m.mft, segments);
    EXPECT_GE(runs.size(), 100u);
    // The size comes from the manifest, so the unused tail of the last cluster stays out of the
    // hash.
    std::vector<uint8_t> got = im.readruns(runs, 0, m.size);
    EXPECT_EQ(sha256(got, dir + "/.sha-" + std::to_string(getpid())), m.sha256);
  }
}

// Takes the number right after the first occurrence of the label, or -1 without one. Labels need
// their colon: "First Cluster of MFT: " then can't match the line for the MFT Mirror.
int64_t fsstatvalue(const std::string& out, const std::string& label) {
  size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + label.size()));
}

TEST_F(NtfsImages, SummaryAgreesWithFsstat) {
  for (const char* name : kImages) {
    SCOPED_TRACE(name);
    ntfsimage im(img(name));
    std::string fs = capture("fsstat " + im.path);
    const int64_t cluster = fsstatvalue(fs, "Cluster Size: ");
    const int64_t mftlcn = fsstatvalue(fs, "First Cluster of MFT: ");
    const int64_t mirrlcn = fsstatvalue(fs, "First Cluster of MFT Mirror: ");
    const int64_t indx = fsstatvalue(fs, "Size of Index Records: ");
    const int64_t entries = fsstatvalue(fs, "Size of MFT Entries: ");
    ASSERT_GT(cluster, 0);

    std::vector<uint8_t> r0 = im.record(0);
    ntfs_filerec_info info;
    // Filled in before the call, and expected to come back unchanged.
    info.firstlcn = mftlcn;
    ASSERT_TRUE(ProcessFileRec(r0, false, info));
    EXPECT_EQ(info.recsize, uint32_t(entries));
    EXPECT_EQ(info.mftno, 0);
    EXPECT_EQ(info.firstlcn, mftlcn);
    EXPECT_EQ(info.clustersize, uint32_t(cluster));
    EXPECT_TRUE(info.dataattr);
    EXPECT_GT(info.lastlcn, mftlcn);

    // The mirror's own record 1, read where the boot sector says.
    std::vector<uint8_t> r1 = im.read(mirrlcn * cluster + im.recsize, im.recsize);
    // These bytes come straight from the volume and not through im.record, so the record check has
    // to run before ProcessFileRec reads them.
    logerror err;
    ASSERT_TRUE(ntfs_check_mft_record_ex(im.sectorsize, im.recsize, 1, 0, r1, err));
    ntfs_filerec_info mirror;
    mirror.firstlcn = mirrlcn;
    ASSERT_TRUE(ProcessFileRec(r1, false, mirror));
    EXPECT_EQ(mirror.mftno, 1);
    EXPECT_EQ(mirror.firstlcn, mirrlcn);

    // A directory: its number from the header, its index block size from $INDEX_ROOT.
    for (const manifestline& m : manifest) {
      if (m.image != name || m.path != "Docs") continue;
      std::vector<uint8_t> d = im.record(m.mft);
      ntfs_filerec_info di;
      ASSERT_TRUE(ProcessFileRec(d, false, di));
      EXPECT_EQ(di.mftno, int32_t(m.mft));
      EXPECT_EQ(di.indxsize, uint32_t(indx));
    }
    // Freed records keep their attributes: the summary still finds a deleted file's data.
    for (const manifestline& m : manifest) {
      if (m.image != name || m.path != "del/deleted-50k.bin") continue;
      bool sound;
      std::vector<uint8_t> d = im.record(m.mft, &sound);
      ASSERT_TRUE(sound);
      // Confirms that the record really is free; otherwise the checks below would say nothing
      // about deleted files.
      EXPECT_FALSE(bytes::le16(d, kFileFlags) & kFileInUse);
      ntfs_filerec_info di;
      ASSERT_TRUE(ProcessFileRec(d, true, di));
      ASSERT_TRUE(di.dataattr);
      EXPECT_EQ(di.dataattr.datasize(), int64_t(m.size));
      // NTFS raises the sequence number when it frees a record, so a header that now says 3
      // belonged to a file known as 2.
      EXPECT_EQ(GetFileSeqNo(d) + 1, bytes::le16(d, kFileSeqNo)) << "one less once freed";
    }
  }
}

}  // namespace
}  // namespace vorn
