// LZNT1 chunks and compressed attribute reads over an attribute in memory: the bounds of
// decompression, finding a chunk, and units that are plain, sparse, compressed or short.
#include "ntfs/ntfslznt1.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/devio.h"
#include "ntfs/ntfscomp.h"
#include "ntfs/ntfscomp_runs.h"
#include "volumes/logerror.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

// "ABCABCABCABC": three literals and one back-reference (displacement 3, length 9).
const std::vector<uint8_t> kAbcChunk = {0x05, 0xB0, 0x08, 'A', 'B', 'C', 0x06, 0x20};

// A compressed chunk of literals only.
std::vector<uint8_t> literalchunk(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  for (size_t i = 0; i < data.size(); i++) {
    if (i % 8 == 0) body.push_back(0);
    body.push_back(data[i]);
  }
  std::vector<uint8_t> c = {uint8_t(body.size() - 1), uint8_t(0xB0 | (body.size() - 1) >> 8)};
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

// A compressed chunk of 4,096 bytes that repeat with a period of 64: 64 literals, then
// references 64 bytes back, as long as each may be.
struct periodic {
  std::vector<uint8_t> chunk, data;
  explicit periodic(uint32_t seed) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < 64; i++) {
      if (i % 8 == 0) body.push_back(0);
      body.push_back(uint8_t(i * 31 + seed));
      data.push_back(body.back());
    }
    size_t flagat = 0;
    int used = 8;
    while (data.size() < kLznt1ChunkSize) {
      if (used == 8) {
        flagat = body.size();
        body.push_back(0);
        used = 0;
      }
      int bits = 12;
      for (size_t i = data.size() - 1; i >= 16; i >>= 1) bits--;
      size_t rest = kLznt1ChunkSize - data.size();
      size_t len = std::min<size_t>((1u << bits) + 2, rest);
      if (rest - len > 0 && rest - len < 3) len = rest - 3;
      uint16_t token = uint16_t((63u << bits) | (len - 3));
      body.insert(body.end(), {uint8_t(token), uint8_t(token >> 8)});
      body[flagat] |= uint8_t(1 << used++);
      for (size_t k = 0; k < len; k++) data.push_back(data[data.size() - 64]);
    }
    chunk = {uint8_t(body.size() - 1), uint8_t(0xB0 | (body.size() - 1) >> 8)};
    chunk.insert(chunk.end(), body.begin(), body.end());
  }
};

// A stored chunk: a header whose length field says `field` and 4,096 data bytes.
std::vector<uint8_t> storedchunk(const std::vector<uint8_t>& data, uint16_t field = 0xFFF) {
  std::vector<uint8_t> c = {uint8_t(field), uint8_t(0x30 | field >> 8)};
  c.insert(c.end(), data.begin(), data.end());
  c.resize(2 + kLznt1ChunkSize, 0);
  return c;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t((i * 7 + seed * 13 + (i >> 5)) ^ seed);
  return v;
}

TEST(NtfsLznt1, Decompresses) {
  std::vector<uint8_t> dst(4096, 0xEE);
  EXPECT_EQ(ntfs_decompress(dst, cat({kAbcChunk, {0, 0}})), 0);
  EXPECT_EQ(std::string(dst.begin(), dst.begin() + 12), "ABCABCABCABC");
  EXPECT_EQ(dst[12], 0xEE) << "the rest of a short chunk stays as the caller filled it";

  std::vector<uint8_t> eight(8, 0);
  EXPECT_EQ(ntfs_decompress(eight, kAbcChunk), 0) << "the 8th byte ends decompression";
  EXPECT_EQ(std::string(eight.begin(), eight.end()), "ABCABCAB");

  // A back-reference before the chunk's start ends that chunk only; the stream was damaged.
  std::vector<uint8_t> cut = {0x03, 0xB0, 0x02, 'X', 0x00, 0x40};
  std::vector<uint8_t> two(8192, 0);
  EXPECT_EQ(ntfs_decompress(two, cat({cut, kAbcChunk})), 1);
  EXPECT_EQ(two[0], 'X');
  EXPECT_EQ(two[1], 0) << "the remainder of the cut chunk stays zero";
  EXPECT_EQ(std::string(two.begin() + 4096, two.begin() + 4108), "ABCABCABCABC");

  // A stored chunk counts 4,096 data bytes whatever its length field says.
  std::vector<uint8_t> raw = pattern(4096, 1);
  std::vector<uint8_t> mid(8192 + 12, 0);
  periodic first(2);
  EXPECT_EQ(ntfs_decompress(mid, cat({first.chunk, storedchunk(raw, 0x010), kAbcChunk})), 0);
  EXPECT_EQ(std::vector<uint8_t>(mid.begin(), mid.begin() + 4096), first.data);
  EXPECT_EQ(std::vector<uint8_t>(mid.begin() + 4096, mid.begin() + 8192), raw);
  EXPECT_EQ(std::string(mid.begin() + 8192, mid.end()), "ABCABCABCABC");
}

TEST(NtfsLznt1, RejectsMalformedData) {
  std::vector<uint8_t> overlong = {0x03, 0xB0, 0x02, 'A', 0xFF, 0x0F};  // 1 + 4,098 bytes
  struct {
    const char* what;
    std::vector<uint8_t> src;
    size_t dst;
  } cases[] = {
      {"one byte", {0x05}, 4096},
      {"header without data", {0x05, 0xB0}, 4096},
      {"reference before any byte", {0x03, 0xB0, 0x01, 0x00, 0x40}, 4096},
      {"source ends inside the chunk", {0x20, 0xB0, 0x00, 'a', 'b'}, 4096},
      {"reference cut by the source's end", {0x05, 0xB0, 0x02, 'A', 0x00}, 4096},
      {"more than 4,096 bytes in a chunk", overlong, 16384},
      {"stored chunk cut short", {0xFF, 0x3F, 1, 2, 3}, 16384},
      {"a short chunk passes the destination", cat({kAbcChunk, kAbcChunk}), 4090},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> dst(c.dst, 0);
    EXPECT_EQ(ntfs_decompress(dst, c.src), -1) << c.what;
  }
  std::vector<uint8_t> end = {0x00, 0x00};
  std::vector<uint8_t> dst(4096, 0);
  EXPECT_EQ(ntfs_decompress(dst, end), 0) << "a length field of 0 ends the stream";
}

TEST(NtfsLznt1, RulesBrokenOnTheWayKeepTheBytesAndSaySo) {
  // What no NTFS compressor writes, but decompression goes on over: the bytes produced are
  // those of the plain rules, and the result is 1 (damaged) in place of 0.
  std::vector<uint8_t> nosignature = kAbcChunk;
  nosignature[1] = 0x80;  // compressed, signature 0
  std::vector<uint8_t> storednosignature = storedchunk(pattern(4096, 2));
  storednosignature[1] = 0x0F;
  std::vector<uint8_t> straddles = kAbcChunk;
  straddles[0] = 0x04;  // the data ends inside the last token
  struct {
    const char* what;
    std::vector<uint8_t> src;
    std::vector<uint8_t> want;  // the destination's first bytes
  } cases[] = {
      {"a back-reference before the chunk's start", {0x03, 0xB0, 0x02, 'X', 0x00, 0x40}, {'X', 0}},
      {"a compressed chunk without the signature", nosignature,
       {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 0}},
      {"a stored chunk without the signature", storednosignature, pattern(4096, 2)},
      {"a last token past the chunk's data", straddles,
       {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 0}},
      {"a chunk after a short one", cat({kAbcChunk, literalchunk({'Z'})}),
       cat({{'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'},
            std::vector<uint8_t>(4096 - 12, 0), {'Z', 0}})},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> dst(c.want.size() > 4096 ? 8192 : 4096, 0);
    EXPECT_EQ(ntfs_decompress(dst, c.src), 1) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + c.want.size()), c.want) << c.what;
  }
  // Where the stream ends, by the chunk headers.
  std::vector<uint8_t> unit = cat({kAbcChunk, storedchunk(pattern(4096, 3)), {0, 0}, kAbcChunk});
  EXPECT_EQ(ntfs_compressed_streamend(unit, 16), 8u + 4098u) << "a length field of 0 ends it";
  EXPECT_EQ(ntfs_compressed_streamend(unit, 1), 8u) << "at most the chunks a unit holds";
  EXPECT_EQ(ntfs_compressed_streamend(std::span<const uint8_t>(unit).first(100), 16), 100u);
}

TEST(NtfsLznt1, FindsTheChunkOfAnOffset) {
  std::vector<uint8_t> unit = cat({kAbcChunk, storedchunk(pattern(4096, 3)), kAbcChunk});
  struct {
    uint32_t offset;
    int64_t want;
  } cases[] = {{0, 0}, {4095, 0}, {4096, 8}, {8191, 8}, {8192, 8 + 4098}, {12288, -1}};
  for (auto& c : cases) EXPECT_EQ(ntfs_compressed_get_block(unit, c.offset), c.want) << c.offset;
  EXPECT_EQ(ntfs_compressed_get_block(std::span<const uint8_t>(unit).first(20), 8192), -1);

  uint8_t buf[6] = {};
  std::span<uint8_t> out(buf);
  std::vector<uint8_t> four = {1, 2, 3, 4};
  ntfs_put(out, four);
  EXPECT_EQ(out.size(), 2u);
  ntfs_put(out, four);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(buf[5], 2);
}

// A compressed attribute in memory: 512-byte clusters, so a unit is 8 KiB of two chunks.
class memattr : public ntfs_runsattr {
 public:
  static constexpr uint32_t kCluster = 512;
  memattr() : ntfs_runsattr({}, kCluster, 0, 0) {}
  std::vector<uint8_t> disk = std::vector<uint8_t>(1 << 20, 0);
  int reads = 0;

  // Puts the next `clusters` clusters of the attribute at `lcn` (-2: sparse), filled from
  // `bytes` (zeros after them).
  void put(int64_t lcn, int64_t clusters, const std::vector<uint8_t>& bytes = {}) {
    int64_t vcn = runs_.empty() ? 0 : runs_.back().vcn + runs_.back().length;
    runs_.push_back({vcn, clusters, lcn});
    if (lcn >= 0) std::copy(bytes.begin(), bytes.end(), disk.begin() + lcn * kCluster);
  }
  void sizes(int64_t size, int64_t init) {
    size_ = size;
    init_ = init;
  }

 protected:
  logerror readvolume(uint8_t* buf, uint32_t n, int64_t offset) override {
    reads++;
    std::copy_n(disk.begin() + offset, n, buf);
    return 0;
  }
};

std::vector<uint8_t> readat(memattr& a, int64_t pos, uint32_t n, logerror& err,
                            uint32_t* count = nullptr) {
  ntfs_compbuffers bufs;
  std::vector<uint8_t> out(n, 0xEE);
  uint32_t c = n;
  err = _ntfs_read_compressed(bufs, a, out.data(), c, 0, pos);
  if (count) *count = c;
  out.resize(c);
  return out;
}

TEST(NtfsCompressedRead, UnitsPlainSparseAndCompressed) {
  // Unit 0: compressed (two chunks in two clusters + 14 sparse). Unit 1: plain, and it starts
  // with bytes that look like a chunk header. Unit 2: sparse.
  periodic c0(4), c1(5);
  std::vector<uint8_t> a0 = c0.data, a1 = c1.data;
  std::vector<uint8_t> stored = cat({c0.chunk, c1.chunk, {0, 0}});
  ASSERT_LE(stored.size(), 1024u);
  std::vector<uint8_t> plain = cat({kAbcChunk, pattern(8192 - kAbcChunk.size(), 6)});
  memattr m;
  m.put(100, 2, stored);
  m.put(-2, 14);
  m.put(200, 16, plain);
  m.put(-2, 16);
  m.sizes(3 * 8192, 3 * 8192);

  logerror err = 1;
  EXPECT_EQ(readat(m, 0, 8192, err), cat({a0, a1}));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(readat(m, 8192, 8192, err), plain) << "16 allocated clusters are plain data";
  EXPECT_EQ(err, 0);
  EXPECT_EQ(readat(m, 16384, 8192, err), std::vector<uint8_t>(8192, 0));
  EXPECT_EQ(err, 0) << "a sparse unit reads as zeros without an error";

  // A range across all three units, and past the data size.
  uint32_t count = 0;
  std::vector<uint8_t> all = readat(m, 4000, 30000, err, &count);
  EXPECT_EQ(count, 3u * 8192 - 4000) << "cut at the data size";
  std::vector<uint8_t> want = cat({a0, a1, plain, std::vector<uint8_t>(8192, 0)});
  EXPECT_EQ(all, std::vector<uint8_t>(want.begin() + 4000, want.end()));
  EXPECT_EQ(readat(m, 3 * 8192, 100, err, &count).size(), 0u);
  EXPECT_EQ(err, 0);
}

TEST(NtfsCompressedRead, ExpandsOnlyTheChunkItNeeds) {
  // Chunk 0 is damaged; chunk 1 claims 4,096 data bytes but the stored clusters end after
  // 3,633 literals: reading inside its first bytes never reaches the end.
  std::vector<uint8_t> bad = {0x03, 0xB0, 0x01, 0x00, 0x40, 0x00};
  std::vector<uint8_t> lit = pattern(3633, 7);
  std::vector<uint8_t> c1 = {0xFF, 0xBF};
  for (size_t i = 0; i < lit.size(); i++) {
    if (i % 8 == 0) c1.push_back(0);
    c1.push_back(lit[i]);
  }
  ASSERT_EQ(bad.size() + c1.size(), 4096u);
  memattr m;
  m.put(10, 8, cat({bad, c1}));
  m.put(-2, 8);
  m.sizes(8192, 8192);

  logerror err = 1;
  EXPECT_EQ(readat(m, 5000, 100, err), std::vector<uint8_t>(lit.begin() + 904, lit.begin() + 1004));
  EXPECT_EQ(err, 0) << "only chunk 1, and only up to its byte 1,004";
  readat(m, 5000, 3192, err);
  EXPECT_EQ(err, kLeDamaged) << "to its end chunk 1 runs out of stored bytes";
  std::vector<uint8_t> zeros = readat(m, 0, 100, err);
  EXPECT_EQ(err, kLeDamaged);
  EXPECT_EQ(zeros, std::vector<uint8_t>(100, 0)) << "damaged data reads as zeros";
}

TEST(NtfsCompressedRead, DamagedUnitsKeepTheirBytesAndReadAsDamaged) {
  periodic c0(4), c1(5);
  const std::vector<uint8_t> whole = cat({c0.data, c1.data});
  // Two chunks that need two clusters, in three: a compressed unit keeps only the clusters its
  // chunks need, so a whole cluster after their end means a header cut them short.
  memattr spare;
  spare.put(100, 3, cat({c0.chunk, c1.chunk, {0, 0}}));
  spare.put(-2, 13);
  spare.sizes(8192, 8192);
  logerror err = 0;
  EXPECT_EQ(readat(spare, 0, 8192, err), whole);
  EXPECT_EQ(err, kLeDamaged);
  // A chunk cut by a back-reference before its start: its byte, zeros, then the next chunk.
  memattr cut;
  cut.put(100, 1, cat({{0x03, 0xB0, 0x02, 'X', 0x00, 0x40}, kAbcChunk, {0, 0}}));
  cut.put(-2, 15);
  cut.sizes(8192, 8192);
  std::vector<uint8_t> want(8192, 0);
  want[0] = 'X';
  for (size_t i = 0; i < 12; i++) want[4096 + i] = uint8_t("ABC"[i % 3]);
  EXPECT_EQ(readat(cut, 0, 8192, err), want);
  EXPECT_EQ(err, kLeDamaged);
}

TEST(NtfsCompressedRead, ShortLastUnitAndInitializedSize) {
  // The last unit described by 4 + 1 clusters only, as the runs of small compressed files end.
  std::vector<uint8_t> a0 = pattern(1500, 8);
  memattr m;
  m.put(40, 4, cat({literalchunk(a0), {0, 0}}));
  m.put(-2, 1);
  m.sizes(1500, 1500);
  logerror err = 1;
  EXPECT_EQ(readat(m, 0, 1500, err), a0);
  EXPECT_EQ(err, 0);

  // Past the initialized size the bytes are zeros.
  m.sizes(1500, 1000);
  std::vector<uint8_t> got = readat(m, 500, 1000, err);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 500),
            std::vector<uint8_t>(a0.begin() + 500, a0.begin() + 1000));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 500, got.end()), std::vector<uint8_t>(500, 0));
  EXPECT_EQ(err, 0);
  int reads = m.reads;
  EXPECT_EQ(readat(m, 1200, 100, err), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(m.reads, reads) << "nothing is read past the initialized size";

  // Runs that do not reach the wanted bytes: zeros and 32773.
  m.sizes(20000, 20000);
  got = readat(m, 9000, 500, err);
  EXPECT_EQ(got, std::vector<uint8_t>(500, 0));
  EXPECT_EQ(err, kLeNoData);

  // Data after a sparse run inside a unit is damage.
  memattr d;
  d.put(40, 4, cat({literalchunk(a0), {0, 0}}));
  d.put(-2, 1);
  d.put(60, 11);
  d.sizes(1500, 1500);
  readat(d, 0, 1500, err);
  EXPECT_EQ(err, kLeDamaged);
}

class abortattr : public memattr {
 public:
  logerror readclus(uint8_t* buf, uint32_t& count, uint32_t f, int64_t pos) override {
    if (pos >= 8192) return kLeAborted;
    return memattr::readclus(buf, count, f, pos);
  }
};

TEST(NtfsCompressedRead, BreakEndsTheRead) {
  abortattr m;
  m.put(100, 32, pattern(16384, 9));
  m.sizes(16384, 16384);
  for (uint32_t flags : {0u, uint32_t(kDioStopAtError)}) {
    ntfs_compbuffers bufs;
    std::vector<uint8_t> out(12000, 0xEE);
    uint32_t count = 12000;
    EXPECT_EQ(_ntfs_read_compressed(bufs, m, out.data(), count, flags, 0), kLeAborted);
    EXPECT_EQ(count, flags ? 8192u : 12000u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8192, out.end()), std::vector<uint8_t>(3808, 0));
  }
}

}  // namespace
}  // namespace vorn
