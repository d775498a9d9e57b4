// Packed values of the scan log: the coding of the examples, round trips of random lists in the
// packed and the compatible layouts, line breaks and references, and hostile texts.
#include <gtest/gtest.h>

#include <random>

#include "packed_support.h"
#include "scan/scancfg.h"

namespace vorn {
namespace {

using test::body;
using test::packindexed;
using test::packtuples;
using test::tuples;
using test::unpack;

struct example {
  tuples t;
  int32_t n;
  const char* packed;
};

TEST(PackedValues, ExamplesBothWays) {
  const example cases[] = {
      {{{0x1000, 5}, {0x2000, 5}, {0x3000, 5}, {0x4000, 6}, {0x5000, 7}, {0x7200, 8}},
       2,
       "6;1000:5h{.++~h+.h1}"},
      {{{100, 3, 0}, {110, 3, 0}, {120, 3, 1}, {130, 3, 2}, {131, 4, 0}}, 3, "5;64:3:0q.+.Hh~h~hG"},
      {{{65536, 512}, {66048, 1024}, {134217728, 1024}, {134217728, -1}},
       2,
       "4;10000:200h}h}O000{=.-401|"},
      {{{5}, {7}, {9}, {11}, {4}}, 1, "5;5i++K"},
  };
  for (const example& c : cases) {
    const std::string text = packtuples(c.t, c.n);
    EXPECT_EQ(text, std::string("key=\"") + c.packed + "\"\n");
    tuples back;
    EXPECT_EQ(unpack(text, c.n, back), int64_t(c.t.size()));
    EXPECT_EQ(back, c.t);
  }
}

// Part of a scan log: the second value repeats silently after '.', "*3" makes the last tuple's
// text stand three times.
TEST(PackedValues, ReferenceExample) {
  tuples back;
  EXPECT_EQ(unpack("key=\"6;0:7H{.h{+*3\"\n", 2, back), 6);
  const tuples want = {{0, 7}, {4096, 7}, {8192, 7}, {12288, 7}, {16384, 7}, {20480, 7}};
  EXPECT_EQ(back, want);
  // Written, the same list comes out the same way.
  EXPECT_EQ(body(packtuples(want, 2)), "6;0:7H{.h{+*3");
}

TEST(PackedValues, HeaderCountAndSize) {
  tuples back;
  EXPECT_EQ(unpack("key=\"9;1:2h.+\"\n", 2, back), 3);  // more announced than present
  EXPECT_EQ(unpack("key=\"2;1:2h.+++\"\n", 2, back), 2);  // fewer: the count stops it
  EXPECT_EQ(log_getvaluesnum("\"12;1", 0), 12);
  EXPECT_EQ(log_getvaluesnum("!\"12;1", '!'), 12);
  EXPECT_EQ(log_getvaluesnum("\"99999999999;", 0), -1);  // above the cap
  EXPECT_EQ(log_getvaluesnum("12;", 0), -1);
  EXPECT_EQ(unpack("key=\"99999999999;1:2\"\n", 2, back), -1);
  EXPECT_EQ(unpack("key=1;1:2\"\n", 2, back), -1);
  // 17 values in indexed form are 18 with the index: refused both ways.
  tuples none;
  logwriter_memory w;
  EXPECT_FALSE(log_storevalues(w, u"k=", nullptr, nullptr, 1, true, 17,
                               [](int64_t, int32_t, int64_t*) { return int64_t(0); }));
  EXPECT_TRUE(w.text.empty());
  EXPECT_EQ(unpack("key=\";0:1;1\"\n", 17, back, 10), -1);
  EXPECT_EQ(unpack("key=\"1;1\"\n", 18, back), -1);
  EXPECT_EQ(unpack("key=\"1;1\"\n", 0, back), -1);
}

// Random lists of every kind of value: packed, compatible, with a marker, indexed.
tuples randomlist(std::mt19937_64& rng, int n, int count) {
  tuples t;
  std::vector<int64_t> cur(size_t(n), 0), step(size_t(n), 0);
  for (int i = 0; i < count; i++) {
    for (int j = 0; j < n; j++) {
      switch (rng() % 9) {
        case 0: cur[size_t(j)] = int64_t(rng()); break;
        case 1: cur[size_t(j)] = (rng() & 1) ? INT64_MAX - int64_t(rng() % 3)
                                              : INT64_MIN + int64_t(rng() % 3); break;
        case 2: step[size_t(j)] = int64_t(rng() % 4096) - 2048; break;
        case 3: step[size_t(j)] = int64_t(rng() % 64) * 512; break;
        case 4: cur[size_t(j)] = -int64_t(rng() % 100000); break;
        default: break;
      }
      cur[size_t(j)] = int64_t(uint64_t(cur[size_t(j)]) + uint64_t(step[size_t(j)]));
    }
    const int repeat = (rng() % 20 == 0) ? int(rng() % 50) : 1;  // long runs of the same tuple
    for (int r = 0; r < repeat && int(t.size()) < count; r++) t.push_back(cur);
  }
  return t;
}

TEST(PackedValues, RandomListsRoundTrip) {
  std::mt19937_64 rng(65);
  for (int round = 0; round < 150; round++) {
    const int n = 1 + int(rng() % 17);
    const tuples t = randomlist(rng, n, 1 + int(rng() % 400));
    const uint8_t compat = round % 3 == 2;
    devscan_logcompat = compat;
    const bool marker = round % 2;
    const std::string text = packtuples(t, n, marker ? u"!" : nullptr);
    devscan_logcompat = 0;
    tuples back;
    EXPECT_EQ(unpack(text, n, back, 0, marker ? '!' : 0), int64_t(t.size()))
        << "round " << round << "\n" << text;
    EXPECT_EQ(back, t) << "round " << round;
    // Physical lines: each but the last ends in a backslash once it reached 80 characters.
    size_t at = 0;
    while (true) {
      const size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl - at);
      at = nl + 1;
      if (at >= text.size()) break;
      ASSERT_EQ(line.back(), '\\') << line;
      EXPECT_GE(line.size(), 81u);
    }
  }
}

TEST(PackedValues, RunsBecomeShortReferences) {
  // A hundred thousand equal steps: one reference.
  tuples t;
  for (int i = 0; i < 100000; i++) t.push_back({int64_t(i) * 4096, 7});
  std::string text = packtuples(t, 2);
  EXPECT_LT(text.size(), 40u) << text;
  tuples back;
  EXPECT_EQ(unpack(text, 2, back), 100000);
  EXPECT_EQ(back, t);
  // A period of three tuples repeated, with a partial period at the end.
  t.clear();
  for (int i = 0; i < 1000; i++) t.push_back({int64_t(i % 3) * 100 + 5, 9});
  text = packtuples(t, 2);
  EXPECT_NE(text.find("@@"), std::string::npos) << text;
  EXPECT_LT(text.size(), 60u) << text;
  EXPECT_EQ(unpack(text, 2, back), 1000);
  EXPECT_EQ(back, t);
}

TEST(PackedValues, IndexedListsWithGaps) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 50; round++) {
    const int n = 1 + int(rng() % 16);
    std::vector<tuples> elements(size_t(1 + rng() % 40));
    for (auto& e : elements)
      if (rng() % 3) e = randomlist(rng, n, int(rng() % 30));
    const std::string text = packindexed(elements, n);
    tuples back;
    int64_t total = 0;
    tuples want;
    for (size_t i = 0; i < elements.size(); i++)
      for (const auto& v : elements[i]) {
        std::vector<int64_t> w = {int64_t(i)};
        w.insert(w.end(), v.begin(), v.end());
        want.push_back(w);
        total++;
      }
    EXPECT_EQ(unpack(text, n, back, int64_t(elements.size())), total) << text;
    EXPECT_EQ(back, want);
    EXPECT_NE(text.find(";" + std::to_string(total) + "\""), std::string::npos);
  }
}

TEST(PackedValues, CompatibleLayoutWithAMarker) {
  devscan_logcompat = 1;
  const tuples t = {{5, -3}, {40000000, 0}};
  const std::string text = packtuples(t, 2, u"!");
  devscan_logcompat = 0;
  EXPECT_EQ(text, "key=\"2;5:-3,0x2625a00:0\"\n");
  tuples back;
  EXPECT_EQ(unpack(text, 2, back, 0, '!'), 2);  // no marker: the older decimal form
  EXPECT_EQ(back, t);
  // One line per element when a per-element key is given under compatibility.
  devscan_logcompat = 1;
  logwriter_memory w;
  EXPECT_TRUE(log_storevalues(w, u"key=", nullptr, u"vol[%I]=", 2, false, 2,
                              [&](int64_t i, int32_t, int64_t* v) {
                                v[0] = t[size_t(i)][0];
                                v[1] = t[size_t(i)][1];
                                return int64_t(0);
                              }));
  devscan_logcompat = 0;
  EXPECT_EQ(w.text, "vol[0]=5:-3\nvol[1]=0x2625a00:0\n");
}

TEST(PackedValues, WriteFailures) {
  tuples t;
  std::mt19937_64 rng(1);
  for (int i = 0; i < 500; i++) t.push_back({int64_t(rng() % 1000003), i});
  logwriter_memory w;
  w.failafter = 1;
  EXPECT_FALSE(log_storevalues(w, u"k=", nullptr, nullptr, 500, false, 2,
                               [&](int64_t i, int32_t, int64_t* v) {
                                 v[0] = t[size_t(i)][0];
                                 v[1] = t[size_t(i)][1];
                                 return int64_t(0);
                               }));
}

// Texts made by hand or cut short: the reader stops, never loops, never reads outside a line.
TEST(PackedValues, HostileTexts) {
  struct hostile {
    const char* text;
    int32_t n;
    int64_t indexlimit;
    int64_t most;  // at most this many tuples
  };
  const hostile cases[] = {
      {"key=\"1000;1:1*ffffffff\"", 2, 0, 1000},       // replays stop at the header count
      {"key=\";0:1*ffffffff;5\"", 1, 10, 4096},           // indexed: capped by the caller
      {"key=\"5;1:1@@ff\"", 2, 0, 1},                    // reaches before the line
      {"key=\"5;1:1h@1?5\"", 2, 0, 2},                   // a span longer than its reach
      {"key=\"5;1:1*1\"", 2, 0, 1},                      // a count below 2
      {"key=\"5;1:1*0?1\"", 2, 0, 1},
      {"key=\"9;0:0..\"", 2, 0, 2},                      // every value repeating: no text left
      {"key=\"9;0:0.h*3@@2*ffff\"", 2, 0, 9},            // a reference inside replayed text
      {"key=\"9;0:0h~~~~~~~~~~\"", 2, 0, 3},
      {"key=\"9;0:0h\\", 2, 0, 2},                       // continued, but the text ends
      {"key=\"9;0:0hVfffffffffffffffff\"", 2, 0, 1},   // more than 16 digits
      {"key=\";5:1=====\"", 1, 3, 0},                    // index at the limit
      {"key=\";2:1:1.h;\"", 2, 10, 1},
      {"key=\";2:1-1:1;\"", 2, 10, 1},                   // a decreasing index
      {"key=\"7;\"", 1, 0, 0},
      {"key=\"", 1, 0, 0},
  };
  for (const hostile& h : cases) {
    tuples back;
    const int64_t got = unpack(std::string(h.text) + "\n", h.n, back, h.indexlimit, 0, 4096);
    EXPECT_LE(int64_t(back.size()), h.most) << h.text;
    EXPECT_LE(got, h.most) << h.text;
  }
  // Indexed without a cap of the caller: a default one from the index limit.
  tuples back;
  unpack("key=\";0:1*ffffffff;5\"\n", 1, back, 2);
  EXPECT_EQ(back.size(), 2u << 16);
}

TEST(PackedValues, NumberHelpers) {
  char buf[32];
  EXPECT_EQ(puti32ex(buf, 0, false), 1);
  EXPECT_STREQ(buf, "0");
  puti32ex(buf, 0xabc, true);
  EXPECT_STREQ(buf, "00000abc");
  puti64(buf, 0x100000002ULL);
  EXPECT_STREQ(buf, "100000002");
  puti64(buf, 0x2a);
  EXPECT_STREQ(buf, "2a");
  const char* p = "1234abcd9";
  EXPECT_EQ(getint32(p), -1);  // nine digits overflow
  p = "ff,";
  EXPECT_EQ(getint32(p), 255);
  EXPECT_EQ(*p, ',');
  bool ok;
  p = "x";
  EXPECT_EQ(getint64(p, ok), 0u);
  EXPECT_TRUE(ok);
  p = "11111111111111111";
  getint64(p, ok);
  EXPECT_FALSE(ok);
  p = "-0x10:";
  EXPECT_EQ(getint64old(p, ok), -16);
  EXPECT_TRUE(ok);
  p = "99999999999999999999";
  getint64old(p, ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace vorn
