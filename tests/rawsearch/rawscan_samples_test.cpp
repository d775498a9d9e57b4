// Real files made by the tools that write them (tests/fixtures/rawsamples.sh): the block at each
// sample's start confirms the sample's type, and the header-sized formats give their sizes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../scan/scantest_support.h"
#include "rawsearch/rawscan.h"
#include "../devices/devtest_support.h"

namespace vorn {
namespace {

struct sample {
  std::string name;
  int32_t type = 0;
  int64_t size = -1;  // -1: the format gives none at its start
  int64_t offset = 0;
};

// The samples' folder and manifest; empty with the reason when they cannot be made.
std::vector<sample> samples(std::string& dir, std::string& why) {
  dir = std::string(VORN_TEST_BIN) + "/rawsamples";
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/rawsamples.sh' '" +
                          VORN_TEST_BIN + "' >'" + dir + ".log' 2>&1";
  const int rc = std::system(cmd.c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
    why = "rawsamples.sh failed or no tool is installed (see " + dir + ".log)";
    return {};
  }
  std::vector<sample> out;
  std::ifstream in(dir + "/manifest.tsv");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    sample s;
    std::string size;
    std::getline(f, s.name, '\t');
    f >> s.type >> size >> s.offset;
    s.size = size == "-" ? -1 : std::stoll(size);
    out.push_back(s);
  }
  return out;
}

// The block at offset and what follows it, as the scan holds it: whole sectors, zero-filled.
std::vector<uint8_t> blockat(const std::vector<uint8_t>& file, int64_t offset) {
  const size_t n = std::min<size_t>(file.size() - size_t(offset), size_t(1) << 20);
  std::vector<uint8_t> b(file.begin() + offset, file.begin() + offset + int64_t(n));
  b.resize((n + 511) / 512 * 512 + 512, 0);
  return b;
}

TEST(RawSamples, EachRealFileConfirmsItsTypeAndHeaderSize) {
  std::string dir, why;
  const std::vector<sample> all = samples(dir, why);
  if (all.empty()) GTEST_SKIP() << why;
  test::ctxptr ctx;
  devscan_addrawinfo(ctx);
  rawinfo& ri = *ctx->raw.get();
  // gzip starts disabled (its signature is too short to trust); enabled here to confirm it.
  ri.rec(43).disabled = 0;
  rawscan_resetsignatures(ctx);
  for (const sample& s : all) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> file = test::readfile(dir + "/" + s.name);
    ASSERT_LT(s.offset, int64_t(file.size()));
    const std::vector<uint8_t> b = blockat(file, s.offset);
    uint8_t reliable = 0;
    uint32_t fid = 0;
    const int32_t t = ofstyps_getftyp(ctx, b.data(), int32_t(b.size()), reliable, fid, s.offset);
    if (s.type == 75) {
      // A fixed disk's footer ends the image: the image is found at its start, no type here.
      EXPECT_EQ(t, -1);
      ofstyp& r = ri.rec(75);
      ASSERT_EQ(r.fids.size(), 1u);
      EXPECT_EQ(r.fids[0].position, 0);
      r.fids.clear();
      continue;
    }
    EXPECT_EQ(t, s.type);
    if (s.size >= 0) {
      EXPECT_EQ(ofstyp_fidtofsize(fid), s.size);
    }
  }
}

// A walk over bytes in memory: the file at 0, then what follows it, the reach cut at limit. No
// read may leave the reach.
int64_t walkmem(int32_t type, const std::vector<uint8_t>& bytes, int64_t limit, bool& outside) {
  rawwalkreader rd(
      [&](int64_t at, uint8_t* buf, int64_t n) -> int64_t {
        if (at < 0 || at + n > limit) outside = true;
        const int64_t got = std::clamp<int64_t>(int64_t(bytes.size()) - at, 0, n);
        std::memcpy(buf, bytes.data() + at, size_t(got));
        return got;
      },
      0, limit);
  return rawscan_walksize(type, rd);
}

// Each real file of a format whose structure gives its end is sized exactly by a walk of it,
// whatever follows it (random bytes, zeros, a copy of it in the next sector, which the reach ends
// at as a found start would); a reach that ends inside the file gives no size past it.
TEST(RawSamples, WalksSizeEachRealFileWhateverFollowsIt) {
  std::string dir, why;
  const std::vector<sample> all = samples(dir, why);
  if (all.empty()) GTEST_SKIP() << why;
  std::mt19937 rng(122);
  int walked = 0;
  for (const sample& s : all) {
    const bool zipfamily = s.type == 64 || s.type == 65 || (s.type >= 84 && s.type <= 86) ||
                           (s.type >= 47 && s.type <= 62);
    if (!zipfamily && s.type != 13 && s.type != 14 && s.type != 18 && s.type != 20 &&
        s.type != 26 && s.type != 103)
      continue;
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> file = test::readfile(dir + "/" + s.name);
    std::vector<uint8_t> noise(65536);
    for (uint8_t& b : noise) b = uint8_t(rng());
    const int64_t next = (int64_t(file.size()) + 511) / 512 * 512;
    std::vector<uint8_t> copy(noise.begin(), noise.begin() + (next - int64_t(file.size())));
    copy.insert(copy.end(), file.begin(), file.end());
    const std::vector<std::pair<std::vector<uint8_t>, int64_t>> after = {
        {noise, 0}, {std::vector<uint8_t>(65536, 0), 0}, {copy, next}};
    for (const auto& [tail, reach] : after) {
      std::vector<uint8_t> bytes = file;
      bytes.insert(bytes.end(), tail.begin(), tail.end());
      bool outside = false;
      EXPECT_EQ(walkmem(s.type, bytes, reach ? reach : int64_t(bytes.size()), outside),
                int64_t(file.size()));
      EXPECT_FALSE(outside);
    }
    bool outside = false;
    std::vector<uint8_t> bytes = file;
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    const int64_t cut = int64_t(file.size()) - 1;
    EXPECT_LE(walkmem(s.type, bytes, cut, outside), cut) << "a reach inside the file";
    EXPECT_FALSE(outside);
    walked++;
  }
  EXPECT_GE(walked, 10);
}

// Damaged structures end a walk without a size, within the reach, at once.
TEST(RawSamples, WalksOfDamagedStructuresGiveNoSize) {
  auto bytes = [](std::initializer_list<std::pair<size_t, std::string>> parts, size_t n) {
    std::vector<uint8_t> b(n, 0xA5);
    for (const auto& [at, text] : parts) std::copy(text.begin(), text.end(), b.begin() + int64_t(at));
    return b;
  };
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct damaged {
    const char* what;
    int32_t type;
    std::vector<uint8_t> b;
  };
  const std::vector<damaged> cases = {
      {"PNG chunk of 2 GiB", 13, bytes({{0, png}, {8, std::string("\x7f\xff\xff\xffIHDR", 8)}}, 4096)},
      {"PNG chunk type not letters", 13, bytes({{0, png}, {8, std::string("\0\0\0\x0dIH\x01R", 8)}}, 4096)},
      {"JPEG without a frame", 18, bytes({{0, std::string("\xff\xd8\xff\xd9", 4)}}, 4096)},
      {"JPEG segment of length 1", 18, bytes({{0, std::string("\xff\xd8\xff\xdb\x00\x01", 6)}}, 4096)},
      {"JPEG reserved marker", 18, bytes({{0, std::string("\xff\xd8\xff\x02", 4)}}, 4096)},
      {"GIF block of no kind", 20, bytes({{0, std::string("GIF89a\x01\0\x01\0\0\0\0\x99", 14)}}, 4096)},
      {"GIF trailer before any image", 20, bytes({{0, std::string("GIF89a\x01\0\x01\0\0\0\0\x3b", 14)}}, 4096)},
      {"PDF without %%EOF", 14, bytes({{0, "%PDF-1.4\n"}}, 4096)},
      {"ZIP end record whose directory lies elsewhere", 65,
       bytes({{0, std::string("PK\x03\x04", 4)}, {1000, std::string("PK\x05\x06\0\0\0\0\1\0\1\0\x10\0\0\0\x10\0\0\0\0\0", 22)}}, 4096)},
      {"one MPEG frame and noise", 103, bytes({{0, std::string("\xff\xfb\x90\x64", 4)}}, 4096)},
      {"ID3 tag size not syncsafe", 26, bytes({{0, std::string("ID3\x03\0\0\x80\0\0\0", 10)}}, 4096)},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.what);
    bool outside = false;
    EXPECT_EQ(walkmem(c.type, c.b, int64_t(c.b.size()), outside), 0);
    EXPECT_FALSE(outside);
  }
}

// Formats no Debian tool writes: their first bytes as their published layouts give them.
TEST(RawSamples, PublishedHeadersOfFormatsWithoutAWriter) {
  test::ctxptr ctx;
  devscan_addrawinfo(ctx);
  auto block = [](std::initializer_list<std::pair<size_t, std::string>> parts) {
    std::vector<uint8_t> b(4096, 0);
    for (const auto& [at, v] : parts) std::memcpy(b.data() + at, v.data(), v.size());
    return b;
  };
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::vector<uint8_t> b;
    int32_t type;
  } cases[] = {
      {"cr2: TIFF II, IFD0 at 16, CR version 2.0",
       block({{0, "II*\0\x10\0\0\0CR\x02\0\0\0\0\0"s}}), 28},
      {"nef (big-endian): the maker name in IFD0's strings",
       block({{0, "MM\0*\0\0\0\x08\0\x12"s}, {0x200, "NIKON CORPORATION\0"s}}), 29},
      {"nef (little-endian)", block({{0, "II*\0\x08\0\0\0\x1c\0"s}, {0x120, "NIKON\0"s}}), 29},
      {"nef: a maker name past 2154 bytes leaves a TIFF",
       block({{0, "MM\0*\0\0\0\x08\0\x12"s}, {2200, "NIKON"s}}), 30},
      {"srw: six IFD entries, the maker at 86",
       block({{0, "MM\0*\0\0\0\x08\0\x06\0\0SAMSU"s}, {86, "SAMSUNG"s}}), 99},
      {"raf", block({{0, "FUJIFILMCCD-RAW 0201FF383501"s}}), 100},
      {"orf (IIRO)", block({{0, "IIRO\x08\0\0\0"s}}), 101},
      {"orf (MMOR)", block({{0, "MMOR\0\0\0\x08"s}}), 101},
      {"crw: the CIFF heap", block({{0, "II\x1a\0\0\0HEAPCCDR\x01\0\x01\0"s}}), 98},
      {"pst: magic, CRC, content type SM", block({{0, "!BDN\x12\x34\x56\x78SM\x17\0"s}}), 79},
      {"rar 4", block({{0, "Rar!\x1a\x07\0\xcf\x90\x73\0\0\x0d\0"s}}), 44},
      {"rar 5", block({{0, "Rar!\x1a\x07\x01\0"s}}), 44},
      {"arc", block({{0, "ArC\x01\0\0"s}}), 38},
  };
  for (const auto& c : cases) {
    uint8_t reliable = 0;
    uint32_t fid = 0;
    EXPECT_EQ(ofstyps_getftyp(ctx, c.b.data(), int32_t(c.b.size()), reliable, fid, 0), c.type)
        << c.what;
  }
}

}  // namespace
}  // namespace vorn
