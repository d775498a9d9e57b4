// The scan-log layouts of the volume-start calculation's tables: cluster-type arrays (packed,
// plain and several in one line), start records and the group blocks' starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/clustyps_calc.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"
#include "scantest_support.h"

namespace vorn::test {
namespace {

// Reads the first line of text with the context's log reader; calls load(line).
template <class F>
void readlog(devscan_info* ctx, const std::string& text, F load) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  ctx->reader = &r;
  while (r.loadgetnextstr(line.data())) load(line.data());
  ctx->reader = nullptr;
  r.loaddone();
}

clustyp_array randomarray(uint32_t seed, int32_t n, int32_t exts) {
  std::mt19937 rng(seed);
  clustyp_array a;
  uint32_t cluster = 0;
  for (int32_t i = 0; i < n; i++) {
    cluster += rng() % 3 == 0 ? 0 : 1 + rng() % 100;
    clustyp_entry e;
    e.cluster = cluster;
    e.sizeword = (rng() % 4 ? uint32_t(rng() % 100000) : 0) | (rng() % 5 == 0 ? kCtDeleted : 0);
    e.kind = int16_t(rng() % 4 == 0 ? -1 - int32_t(rng() % 3) : int32_t(rng() % exts));
    clustyps_add(a, e);
  }
  return a;
}

struct compatguard {
  uint8_t c = devscan_logcompat, c2 = devscan_logcompat2;
  ~compatguard() {
    devscan_logcompat = c;
    devscan_logcompat2 = c2;
  }
};

TEST(ClustypsLog, ArraysRoundTrip) {
  compatguard guard;
  for (int layout = 0; layout < 3; layout++) {
    SCOPED_TRACE(layout);
    devscan_logcompat = layout ? 1 : 0;
    devscan_logcompat2 = layout == 2 ? 1 : 0;
    ctxptr ctx;
    for (const char* ext : {"jpg", "png", "zip", "pdf"})
      devscan_extadd(ctx, devscan_extkey8(ext, 3), 0, 0, 0, 0);
    clustyp_array a = randomarray(1, 3000, 4);
    if (layout == 2)  // the plain layout keeps no not-comparable bit
      for (clustyp_entry& e : a) e.sizeword &= ~kCtNotComparable;
    logwriter_memory w;
    ASSERT_TRUE(devscan_storeextarr(w, ctx));
    ASSERT_TRUE(devscan_storeclustyps(w, "cta=", a));
    std::vector<const clustyp_array*> several = {&a, nullptr, &a};
    clustyp_array small = randomarray(2, 40, 4);
    several[1] = &small;
    ASSERT_TRUE(devscan_storeclustypsmult(w, "ctm", several));
    // Read into a context whose table holds other entries first: kinds follow the load map.
    ctxptr ctx2;
    for (const char* ext : {"pdf", "zip", "png", "jpg"})
      devscan_extadd(ctx2, devscan_extkey8(ext, 3), 0, 0, 0, 0);
    clustyp_array b;
    std::vector<clustyp_array> mult(3);
    readlog(ctx2, w.text, [&](char* line) {
      devscan_loadextarr(ctx2, line);
      devscan_loadclustyps(ctx2, "cta=", line, b);
      devscan_loadclustypsmult(ctx2, "ctm", line, 3,
                               [&](int64_t i, clustyp_array& x) { mult[size_t(i)] = x; });
    });
    auto remap = [&](const clustyp_array& x) {
      clustyp_array y;
      for (clustyp_entry e : x) {
        if (e.kind >= 0) e.kind = int16_t(ctx2->extloadmap[size_t(e.kind)] - 1);
        clustyps_add(y, e);
      }
      return y;
    };
    ASSERT_EQ(ctx2->extloadmap.size(), 4u);
    EXPECT_NE(ctx2->extloadmap[0], 1);
    EXPECT_EQ(b, remap(a));
    EXPECT_EQ(mult[0], remap(a));
    EXPECT_EQ(mult[1], remap(small));
    EXPECT_EQ(mult[2], remap(a));
    if (layout == 0) {  // packed: below the 12 bytes an element holds in memory
      logwriter_memory one;
      devscan_storeclustyps(one, "cta=", a);
      EXPECT_LT(one.text.size(), a.size() * 12);
    }
  }
}

TEST(ClustypsLog, HostileArrays) {
  ctxptr ctx;
  devscan_extadd(ctx, devscan_extkey8("jpg", 3), 0, 0, 0, 0);
  const std::string texts[] = {
      "extarr=\"1;jpg\"\ncta=\"3;,5.100.0,6.7.600,7\"\n",   // a kind of 512 or more is dropped
      "extarr=\"1;jpg\"\ncta=\"2;,-5.100.0,99999999999.1.0\"\n",  // clusters out of range
      "cta=\"2;,5.100.0,6\"\n",                                  // no extension table: dropped
      "extarr=\"1;jpg\"\ncta=\"9;;R,5.100.0 +3;U,1\"\n",         // relative cluster, runs
      "extarr=\"1;jpg\"\ncta=!\"99999;0:0:0*ffff\"\n",            // a replay far beyond the text
  };
  const size_t expected[] = {1, 0, 0, 3, 1};
  for (size_t k = 0; k < std::size(texts); k++) {
    SCOPED_TRACE(texts[k]);
    ctxptr c;
    clustyp_array a;
    readlog(c, texts[k], [&](char* line) {
      devscan_loadextarr(c, line);
      devscan_loadclustyps(c, "cta=", line, a);
    });
    EXPECT_EQ(a.size(), expected[k]);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), clustyp_less));
  }
}

TEST(ClustypsLog, EmptyExtensionKeepsItsPlace) {
  // An extension whose key has no text is written as an empty first item; read back, it and the
  // extension after it keep their elements.
  compatguard guard;
  for (int compat = 0; compat < 2; compat++) {
    SCOPED_TRACE(compat);
    devscan_logcompat = uint8_t(compat);
    devscan_logcompat2 = 0;
    ctxptr ctx;
    devscan_extadd(ctx, 0, 0, 0, 0, 0);
    devscan_extadd(ctx, devscan_extkey8("png", 3), 0, 0, 0, 0);
    clustyp_array a;
    for (int16_t kind = 0; kind < 2; kind++) {
      clustyp_entry e;
      e.cluster = uint32_t(10 + kind);
      e.sizeword = 100;
      e.kind = kind;
      clustyps_add(a, e);
    }
    logwriter_memory w;
    ASSERT_TRUE(devscan_storeextarr(w, ctx));
    ASSERT_TRUE(devscan_storeclustyps(w, "cta=", a));
    EXPECT_EQ(w.text.rfind("extarr=\"2;,png", 0), 0u) << w.text;
    ctxptr ctx2;
    clustyp_array b;
    readlog(ctx2, w.text, [&](char* line) {
      devscan_loadextarr(ctx2, line);
      devscan_loadclustyps(ctx2, "cta=", line, b);
    });
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(ctx2->exttable.size(), 2u);
    EXPECT_EQ(ctx2->exttable[size_t(b[0].kind)].key, 0u);
    EXPECT_EQ(ctx2->exttable[size_t(b[1].kind)].key, devscan_extkey8("png", 3));
  }
}

TEST(ClustypsLog, ExpansionBoundedByDevice) {
  // A few hundred bytes of packed runs stand for tens of thousands of elements, and many such
  // lines would cost seconds each: a log gives at most 16 elements per sector of its device
  // (65,536 at least). Five lines of 20,000 elements each, on devices of three sizes.
  ctxptr src;
  devscan_extadd(src, devscan_extkey8("jpg", 3), 0, 0, 0, 0);
  logwriter_memory w;
  ASSERT_TRUE(devscan_storeextarr(w, src));
  for (uint32_t k = 0; k < 5; k++) {
    clustyp_array line;
    for (uint32_t i = 0; i < 20000; i++) {
      clustyp_entry e;
      e.cluster = k * 20000 + i;
      e.sizeword = 8;
      line.push_back(e);
    }
    ASSERT_TRUE(devscan_storeclustyps(w, "cta=", line));
  }
  ASSERT_LT(w.text.size(), 2000u);
  struct caseinfo {
    int64_t lastsector;
    size_t elements;
  } const cases[] = {{999, 65536}, {4999, 80000}, {int64_t(1) << 30, 100000}};
  for (const caseinfo& c : cases) {
    SCOPED_TRACE(c.lastsector);
    ctxptr ctx;
    ctx->lastsector = c.lastsector;
    clustyp_array a;
    readlog(ctx, w.text, [&](char* line) {
      devscan_loadextarr(ctx, line);
      devscan_loadclustyps(ctx, "cta=", line, a);
    });
    EXPECT_EQ(a.size(), c.elements);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), clustyp_less));
  }
}

TEST(ClustypsLog, GroupStarts) {
  ctxptr ctx;
  clustyps s;
  clustyps_reallocblkGindx(s, 100, 0);
  const int32_t g = clustyps_Gblkalloc(s, 42, nullptr);
  blkstart b;
  b.position = -(int64_t(1) << 20);
  b.clustersize = 4096;
  b.all = 30;
  b.live = 20;
  b.consistent = 19;
  b.supportcount = 30;
  s.gblks[size_t(g)].starts.push_back(b);
  b.position = 12345 * 512;
  b.all = 31;
  b.live = 10;
  s.gblks[size_t(g)].starts.push_back(b);
  logwriter_memory w;
  ASSERT_TRUE(devscan_storeGblkStarts(w, s));
  EXPECT_EQ(devscan_GblkStarts_log_elementsnum(s), 2);
  EXPECT_EQ(w.text.rfind("blkv[42]=\"2;0x", 0), 0u) << w.text;
  // Read back, then hostile block numbers: beyond the range, negative, huge.
  const std::string text = w.text + "blkv[100]=\"1;0x0:1:0:0:9:9:9,\"\nblkv[-1]=\"0;\"\n" +
                           "blkv[999999999999]=\"1;0x0:1:0:0:9:9:9,\"\nblkv[7]=\"1;0x0:-1:0:0:9:9:9,\"\n";
  clustyps r;
  readlog(ctx, text, [&](char* line) { clustyps_loadGblkStarts(ctx, r, line, 100); });
  ASSERT_EQ(r.gblkcount, 2);  // block 42, and block 7 with its refused record
  EXPECT_EQ(r.blkGindx.size(), 100u);
  const Gblk& lg = r.gblks[size_t(r.blkGindx[42])];
  ASSERT_EQ(lg.starts.size(), 2u);
  EXPECT_EQ(lg.starts[0].position, -(int64_t(1) << 20));
  EXPECT_EQ(lg.starts[1].all, 31u);
  EXPECT_EQ(lg.bestall, 31u);
  EXPECT_EQ(lg.bestlive, 20u);
  EXPECT_TRUE(lg.set);
  EXPECT_TRUE(r.gblks[size_t(r.blkGindx[7])].starts.empty());
}

}  // namespace
}  // namespace vorn::test
