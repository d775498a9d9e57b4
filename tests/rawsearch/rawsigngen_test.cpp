// The signature text form and signature generation from sample files: sample sets built in
// memory (and a folder of files for the walk), detection giving the editor's rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rawsearch/rawsigngen.h"
#include "rawsearch/rawsigntext.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string s8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(RawSignText, WritesBytesMasksAndWildcards) {
  const std::vector<uint8_t> pk = {'P', 'K', 3, 4};
  EXPECT_EQ(storechararr8(pk, {}), "PK\\x03\\x04");
  EXPECT_EQ(storechararr8(pk, std::vector<uint8_t>{0xFF, 0xFF, 0xF0, 0xFF}), "PK\\x03\\mF0\\x04");
  EXPECT_EQ(storechararr8(pk, std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xFF}), "P?\\x03\\x04");
  EXPECT_EQ(storechararr8(std::vector<uint8_t>{'a', 0xC0, '?'}, {}), "a\\xC0\\x3F");
  // An item that does not fit whole ends the text.
  EXPECT_EQ(storechararr8(pk, {}, 5), "PK");
  EXPECT_EQ(storechararr(pk, {}), u"PK\\x03\\x04");
}

TEST(RawSignText, ReadsEveryForm) {
  struct row {
    std::string text;
    std::vector<uint8_t> bytes, mask;  // mask empty: not masked
  } rows[] = {
      {"a?\\\\\\?", {'a', '-', '\\', '?'}, {0xFF, 0x00, 0xFF, 0xFF}},
      {"PK\\x03\\mF0\\x04", {'P', 'K', 3, 4}, {0xFF, 0xFF, 0xF0, 0xFF}},
      {"ab\\mFF", {'a', 'b'}, {}},          // \mFF after a byte changes nothing
      {"\\m0Fab", {'a', 'b'}, {}},          // \m before any byte changes nothing
      {"\\xZZ", {'\\', 'x', 'Z', 'Z'}, {}},  // not an escape: the bytes themselves
      {"\xC3\xA9", {0xC3, 0xA9}, {}},       // UTF-8 text: its bytes
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::vector<uint8_t> b, m;
    EXPECT_EQ(loadchararr8(r.text, 512, b, m), int32_t(r.bytes.size()));
    EXPECT_EQ(b, r.bytes);
    EXPECT_EQ(m, r.mask);
  }
  std::vector<uint8_t> b, m;
  EXPECT_EQ(loadchararr8("abcdef", 3, b, m), 3) << "at most the maximum";
  EXPECT_EQ(loadchararr(u"\u00e9x", 512, b, m), 3) << "UTF-16 read as its UTF-8 bytes";
  // A 512-byte signature masked throughout survives writing and reading.
  std::vector<uint8_t> sig(512), mask(512);
  for (size_t i = 0; i < sig.size(); i++) {
    sig[i] = uint8_t(i * 37);
    mask[i] = uint8_t(i % 3 == 0 ? 0x00 : 0xF0 | (i & 15));
    if (mask[i] == 0) sig[i] = '-';
  }
  const std::u16string text = storechararr(sig, mask, kSignTextFileMax);
  EXPECT_GT(text.size(), size_t(kSignTextMax)) << "longer than the editor's field";
  EXPECT_EQ(loadchararr(text, 512, b, m), 512);
  EXPECT_EQ(b, sig);
  EXPECT_EQ(m, mask);
}

TEST(RawSignGen, ExtensionTextBecomesAMaskList) {
  struct row {
    std::u16string ext, tidy, masks;
  } rows[] = {
      {u".jpg; *.JPEG", u"jpg,JPEG", u"*.jpg;*.JPEG"},
      {u"JPG, jpeg;.png *.tif", u"JPG,jpeg,png,tif", u"*.JPG;*.jpeg;*.png;*.tif"},
      {u"", u"", u""},
      {u" ,; db", u"db", u"*.db"},
  };
  for (row& r : rows) {
    SCOPED_TRACE(s8(r.ext));
    std::u16string ext = r.ext;
    EXPECT_EQ(signgen_tidyext(ext), r.masks);
    EXPECT_EQ(ext, r.tidy);
  }
}

std::vector<uint8_t> randombytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (uint8_t& v : b) v = uint8_t(rng() % 255 + 1);  // never 0: no accidental common zeros
  return b;
}

// A set of n samples whose bytes at offset are the magic (random bytes elsewhere).
void addgroup(signgen_set& set, std::mt19937& rng, int n, const std::vector<uint8_t>& magic,
              size_t offset = 0, size_t size = 512) {
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> b = randombytes(rng, size);
    std::copy(magic.begin(), magic.end(), b.begin() + ptrdiff_t(offset));
    ASSERT_TRUE(set.add(b, u"s" + std::u16string(1, char16_t(u'a' + set.samples.size() % 26))));
  }
}

struct detection {
  std::vector<editsignrow> rows;
  signgen_result res;
  int asked = 0;
  explicit detection(signgen_set& set, bool answer = true) {
    rows.push_back({0, u"old", 0, 0});
    res = signgen_detect(set, rows, [&](int32_t, int32_t) {
      asked++;
      return answer;
    });
  }
};

TEST(RawSignGen, OneCommonMagicGivesOneRowAtOffsetZero) {
  std::mt19937 rng(1);
  signgen_set set;
  addgroup(set, rng, 20, {'S', 'Q', 'L', 'x'});
  detection d(set);
  ASSERT_EQ(d.res.produced, 1);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.rows[0].text, u"SQLx");
  EXPECT_EQ(d.rows[0].minofs, 0);
  EXPECT_EQ(d.rows[0].maxofs, 0);
  EXPECT_EQ(d.rows[0].cond, 0);
  EXPECT_EQ(d.res.uncovered, 0);
  EXPECT_EQ(d.asked, 0);
}

TEST(RawSignGen, TwoGroupsGiveTwoAlternativesAndTheStraysAreLeft) {
  std::mt19937 rng(2);
  signgen_set set;
  addgroup(set, rng, 10, {'A', 'B', 'C', 'D'});
  addgroup(set, rng, 10, {'W', 'X', 'Y', 'Z'});
  addgroup(set, rng, 2, {});
  detection d(set);
  ASSERT_EQ(d.res.produced, 2);
  EXPECT_EQ(d.rows[0].text, u"ABCD");
  EXPECT_EQ(d.rows[1].text, u"WXYZ");
  EXPECT_EQ(d.rows[0].cond, 0);
  EXPECT_EQ(d.rows[1].cond, 0) << "alternatives: [OR]";
  EXPECT_EQ(d.res.uncovered, 2) << "20 of 22";
  for (int i = 20; i < 22; i++) EXPECT_FALSE(set.samples[size_t(i)].flags & kSgCovered);
}

TEST(RawSignGen, ZerosBeforeAMagicStartTheRowThreeBytesEarly) {
  std::mt19937 rng(3);
  signgen_set set;
  addgroup(set, rng, 12, {0, 0, 0, 0, 'M', 'A', 'G', 'C'}, 4);
  detection d(set);
  ASSERT_EQ(d.res.produced, 1);
  EXPECT_EQ(d.rows[0].text, u"\\x00\\x00\\x00MAGC");
  EXPECT_EQ(d.rows[0].minofs, 5);
}

TEST(RawSignGen, StretchesUpToEightApartJoinFartherOnesMakeTwoRows) {
  for (const int gap : {8, 9}) {
    SCOPED_TRACE(gap);
    std::mt19937 rng(4);
    signgen_set set;
    std::vector<uint8_t> magic = {'A', 'B', 'C', 'D'};
    magic.resize(4 + size_t(gap));
    for (uint8_t c : {'E', 'F', 'G', 'H'}) magic.push_back(c);
    // The positions between differ: random bytes are written over them below.
    for (int i = 0; i < 12; i++) {
      std::vector<uint8_t> b = randombytes(rng, 512);
      for (size_t k = 0; k < magic.size(); k++)
        if (k < 4 || k >= 4 + size_t(gap)) b[k] = magic[k];
      b[4] = uint8_t(i + 1);  // the first position between surely differs
      ASSERT_TRUE(set.add(b, u"x"));
    }
    detection d(set);
    if (gap == 8) {
      ASSERT_EQ(d.res.produced, 1);
      EXPECT_EQ(d.rows[0].text, u"ABCD????????EFGH");
    } else {
      ASSERT_EQ(d.res.produced, 2);
      EXPECT_EQ(d.rows[0].text, u"ABCD");
      EXPECT_EQ(d.rows[1].text, u"EFGH");
      EXPECT_EQ(d.rows[1].cond, 1) << "[AND]";
      EXPECT_EQ(d.rows[1].minofs, 13);
    }
  }
}

TEST(RawSignGen, NothingInCommonFindsNothingAndKeepsTheRows) {
  std::mt19937 rng(5);
  {
    signgen_set set;
    addgroup(set, rng, 1, {'S', 'Q', 'L', 'x'});
    detection d(set);
    EXPECT_EQ(d.res.produced, 0);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.rows[0].text, u"old");
  }
  {
    // Random samples share a value at some position only by chance: asked, declined.
    signgen_set set;
    addgroup(set, rng, 40, {}, 0, 64);
    detection d(set, false);
    EXPECT_EQ(d.res.produced, 0);
    EXPECT_EQ(d.rows[0].text, u"old");
  }
}

TEST(RawSignGen, SamplesLoadOnceFromSixtyFourBytesUpAndTheWalkEnds) {
  const fs::path dir = fs::path(::testing::TempDir()) / "rawsigngen";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  auto write = [](const fs::path& p, size_t n, uint8_t fill) {
    std::ofstream(p, std::ios::binary) << std::string(n, char(fill));
  };
  write(dir / "a.db", 63, 'a');       // too short
  write(dir / "b.db", 64, 'b');       // taken
  write(dir / "c.db", 64, 'b');       // the same bytes: once
  write(dir / "d.txt", 100, 'd');     // another extension
  write(dir / "sub" / "e.DB", 5000, 'e');  // in a subdirectory; cut at 4,096
  // A link back to the folder: never entered.
  fs::create_directory_symlink(dir, dir / "sub" / "loop");
  std::u16string ext = u".db";
  const std::u16string masks = signgen_tidyext(ext);
  signgen_set set;
  int steps = 0;
  EXPECT_TRUE(signgen_adddir(set, dir, masks, true, [&](const std::u16string&) {
    steps++;
    return true;
  }));
  ASSERT_EQ(set.samples.size(), 2u);
  size_t longest = 0;
  for (const signgen_sample& s : set.samples) longest = std::max(longest, s.bytes.size());
  EXPECT_EQ(longest, 4096u);
  // Without subdirectories only the folder itself.
  signgen_set top;
  EXPECT_TRUE(signgen_adddir(top, dir, masks, false, nullptr));
  EXPECT_EQ(top.samples.size(), 1u);
  // A break from the progress stops the walk.
  signgen_set stopped;
  EXPECT_FALSE(signgen_adddir(stopped, dir, masks, true, [](const std::u16string&) { return false; }));
  EXPECT_TRUE(stopped.samples.empty());
  fs::remove_all(dir);
}

TEST(RawSignGen, TwoThousandSamplesAtMost) {
  signgen_set set;
  std::vector<uint8_t> b(64);
  for (int i = 0; i < kSignGenSamplesMax + 5; i++) {
    b[0] = uint8_t(i);
    b[1] = uint8_t(i >> 8);
    set.add(b, u"x");
  }
  EXPECT_EQ(int32_t(set.samples.size()), kSignGenSamplesMax);
  EXPECT_TRUE(set.full());
}

}  // namespace
}  // namespace vorn
