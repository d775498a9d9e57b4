// Log track records: the fixed check value, the key lines, the refresh before a save and the
// comparison after a load.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/sha1.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scantest_support.h"

namespace vorn {
namespace {

using test::ctxptr;
using test::stubmodule;

// Computed independently (Python's hashlib over the little-endian record and the salt): a
// change here means every saved log would look edited.
TEST(DevscanLogTrack, CheckValuesAreFixed) {
  devscan_modltrack m;
  m.version = logversion(1, 0);
  m.flags = 0x40;
  m.writerversion = logversion(1, 0);
  m.build = 770;
  m.valuescount = 12345;
  m.orgversion = logversion(1, 0);
  m.orgbuild = 770;
  m.sign = 0xDEAD;  // not covered
  uint64_t sign = 0;
  devscanmodule_logtracksign(m, sign);
  EXPECT_EQ(sign, 0xa045a3bd7187387fULL);

  devscan_logtrack c;
  c.version = c.writerversion = c.orgversion = logversion(1, 1);
  c.build = c.orgbuild = 770;
  c.valuescount = 99;
  c.orgmodules = 0x4d;
  c.orgscanflags = 1;
  c.orgfirst = 0;
  c.orglast = uint64_t(1) << 30;
  c.orgblock = uint64_t(1) << 22;
  c.orginc = uint64_t(1) << 23;
  c.orgpos = uint64_t(1) << 20;
  devscan_logtracksign(nullptr, c, sign);
  EXPECT_EQ(sign, 0x3e8e2892ec0358d7ULL);
  // A record above 1.0 continues a digest handed in.
  TSHA1Context sha;
  _sha1_initialize(sha);
  sha1_processblock(sha, "prefix", 6);
  uint64_t chained = 0;
  devscan_logtracksign(&sha, c, chained);
  EXPECT_NE(chained, sign);
  c.version = logversion(1, 0);
  devscan_logtracksign(&sha, c, chained);
  uint64_t plain = 0;
  devscan_logtracksign(nullptr, c, plain);
  EXPECT_EQ(chained, plain);
}

TEST(DevscanLogTrack, LinesRoundTrip) {
  devscan_modltrack t;
  t.version = logversion(1, 3);
  t.flags = 0xFFFFFFFF;
  t.writerversion = logversion(2, 0);
  t.build = 770;
  t.valuescount = 1ULL << 40;
  t.orgversion = logversion(1, 1);
  t.orgbuild = 769;
  t.orgword = 0x80000001;
  t.sign = 0xFEDCBA9876543210ULL;
  logwriter_memory w;
  ASSERT_TRUE(devscanmodule_logtrackstore(w, t));
  EXPECT_EQ(w.text,
            "scan_vorg=1.1\n"
            "scan_modltrack=1.3:0xffffffff:2.0:770:1099511627776:0xfedcba9876543210\n"
            "scan_modltrackorg=1.1:769:0x0:0x80000001\n");
  devscan_modltrack back;
  size_t at = 0;
  while (at < w.text.size()) {
    const size_t nl = w.text.find('\n', at);
    const std::string line = w.text.substr(at, nl - at);
    EXPECT_TRUE(devscanmodule_logtrackload(line.c_str(), back)) << line;
    at = nl + 1;
  }
  EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
  EXPECT_FALSE(devscanmodule_logtrackload("scan_modules=0x5", back));
  // A line cut short leaves the record as it was.
  EXPECT_TRUE(devscanmodule_logtrackload("scan_modltrack=1.3:0x", back));
  EXPECT_EQ(back.sign, t.sign);
  // A write failure is reported at once.
  logwriter_memory failing;
  failing.failafter = 1;
  EXPECT_FALSE(devscanmodule_logtrackstore(failing, t));
}

TEST(DevscanLogTrack, SavingTwiceWithoutChangesKeepsTheRecord) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleRaid);
  m->elements = 42;
  devscanmodule_logtrackupdate(m);
  EXPECT_EQ(m->ltrack.orgbuild, 770u);
  EXPECT_EQ(m->ltrack.orgversion, logversion(1, 0));
  EXPECT_EQ(m->ltrack.valuescount, 42u);
  uint64_t sign = 0;
  devscanmodule_logtracksign(m->ltrack, sign);
  EXPECT_EQ(m->ltrack.sign, sign);
  const devscan_modltrack first = m->ltrack;
  devscanmodule_logtrackupdate(m);
  EXPECT_EQ(std::memcmp(&first, &m->ltrack, sizeof first), 0);
  // A new value count is a change.
  m->elements = 43;
  devscanmodule_logtrackupdate(m);
  EXPECT_EQ(m->ltrack.valuescount, 43u);
  EXPECT_NE(m->ltrack.sign, first.sign);
}

TEST(DevscanLogTrack, ASectionWithoutTrackLines) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleRaid);
  int32_t result = 0;
  devscanmodule_logtrack_updateonload(m, result);
  EXPECT_EQ(result, kTrackLoadNone);
  EXPECT_EQ(m->ltrackpending, 0x41u);
}

// A section saved, edited by hand and loaded again: the count tells after the load, the check
// value at the next save.
TEST(DevscanLogTrack, EditedSectionsAreFlagged) {
  ctxptr ctx;
  auto* saved = devscan_newmodule<stubmodule>(ctx, kScanModuleRaid);
  saved->elements = 10;
  devscanmodule_logtrackupdate(saved);
  logwriter_memory w;
  ASSERT_TRUE(devscanmodule_logtrackstore(w, saved->ltrack));
  // Someone edited the value count in the file and dropped an element.
  std::string text = w.text;
  const size_t at = text.find(":770:10:");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, ":770:9:");
  ctxptr ctx2;
  auto* loaded = devscan_newmodule<stubmodule>(ctx2, kScanModuleRaid);
  loaded->elements = 9;
  for (size_t p = 0; p < text.size();) {
    const size_t nl = text.find('\n', p);
    devscanmodule_logtrackload(text.substr(p, nl - p).c_str(), loaded->ltrack);
    p = nl + 1;
  }
  int32_t result = 0;
  devscanmodule_logtrack_updateonload(loaded, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(loaded->ltrackpending, uint32_t(kTrackLoaded));  // the count agrees now...
  devscanmodule_logtrackupdate(loaded);
  EXPECT_TRUE(loaded->ltrack.flags & kTrackChanged);  // ...but the check value does not
  // A section whose values were cut: the count differs at once.
  ctxptr ctx3;
  auto* cut = devscan_newmodule<stubmodule>(ctx3, kScanModuleRaid);
  cut->elements = 7;
  cut->ltrack = saved->ltrack;
  devscanmodule_logtrack_updateonload(cut, result);
  EXPECT_TRUE(cut->ltrackpending & kTrackCount);
}

TEST(DevscanLogTrack, WriterVersions) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleRaid);
  m->ltrack.sign = 1;
  m->ltrack.writerversion = logversion(1, 1);  // written by 1.1, read by 1.0
  int32_t result = 0;
  devscanmodule_logtrack_updateonload(m, result);
  EXPECT_EQ(result, kTrackLoadNewer);
  EXPECT_TRUE(m->ltrackpending & kTrackNewer);
  m->ltrackpending = 0;
  m->ltrack.writerversion = logversion(0, 9);
  devscanmodule_logtrack_updateonload(m, result);
  EXPECT_EQ(result, kTrackLoadOlder);
  // Flags of an earlier save that did not come from a load.
  m->ltrackpending = 0;
  m->ltrack.flags = kTrackBuild;
  devscanmodule_logtrack_updateonload(m, result);
  EXPECT_TRUE(m->ltrackpending & kTrackFlagged);
}

}  // namespace
}  // namespace vorn
