// The working table of the file types and signatures dialog: titles, new types with start and
// end signatures, groups, check marks, deleting into "Removed", the restart question, and the
// test of a file against the signatures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../scan/scantest_support.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsignedit.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct dialog {
  test::ctxptr ctx;
  rawsignedit w;
  dialog() {
    devscan_addrawinfo(ctx);
    w.init(devscan_raw(ctx)->setts);
  }
  ftypsetts& source() { return devscan_raw(ctx)->setts; }
  int32_t row(const char16_t* title) const {
    for (int32_t r = 0; r < w.rows(); r++)
      if (w.settings().rec(w.typeat(r)).title == title) return r;
    return -1;
  }
  int32_t type(const char16_t* title) const { return ofstyp_getftypbytit_(w.settings(), title); }
  // A new type with a title and rows.
  int32_t add(const std::u16string& title, std::vector<editsignrow> start,
              std::vector<editsignrow> end = {}) {
    typeedit e;
    EXPECT_TRUE(w.begin(-1, e));
    e.title = title;
    e.start = std::move(start);
    e.end = std::move(end);
    return w.accept(-1, e);
  }
};

editsignrow sig(const char16_t* text, int32_t ofs = 0) { return {0, text, ofs, ofs}; }

TEST(RawSignEdit, TitlesLoseTrailingDotsAndRepeatsGetNumbers) {
  dialog d;
  d.add(u"abc.", {sig(u"ABC1")});
  d.add(u"abc", {sig(u"ABC2")});
  d.add(u"abc", {sig(u"ABC3")});
  EXPECT_GE(d.type(u"abc"), kRawUserFirst);
  EXPECT_GE(d.type(u"abc1"), kRawUserFirst);
  EXPECT_GE(d.type(u"abc2"), kRawUserFirst);
  // An empty title is taken from the extensions.
  typeedit e;
  ASSERT_TRUE(d.w.begin(-1, e));
  e.ext = u"sqlite, db3";
  e.start = {sig(u"SQLite format 3")};
  d.w.accept(-1, e);
  const int32_t t = d.type(u"sqlite");
  ASSERT_GE(t, kRawUserFirst);
  EXPECT_EQ(d.w.settings().rec(t).extlist, u"sqlite,db3");
}

TEST(RawSignEdit, StartAndEndSignaturesMakeTheTypeAndItsMarkerType) {
  dialog d;
  const int32_t before = d.w.rows();
  const int32_t row = d.add(u"abc", {sig(u"ABC\\x00")}, {sig(u"END!")});
  ASSERT_GE(row, 0);
  const ftypsetts& s = d.w.settings();
  const int32_t t = d.type(u"abc"), e = d.type(u"abc.");
  ASSERT_GE(t, kRawUserFirst);
  ASSERT_GE(e, kRawUserFirst);
  EXPECT_EQ(s.rec(t).eoftyp, e);
  EXPECT_TRUE(s.rec(e).eoftype);
  EXPECT_EQ(d.w.rows(), before + 1) << "one row: the type (under \"Other\", already listed)";
  EXPECT_EQ(d.w.typeat(row), t);
  EXPECT_EQ(d.w.flagstext(row), u"- custom");
  EXPECT_TRUE(s.sigchanged[size_t(t - kRawTypeFirst)]);
  // The editor shows the rows again.
  typeedit again;
  ASSERT_TRUE(d.w.begin(row, again));
  ASSERT_EQ(again.start.size(), 1u);
  EXPECT_EQ(again.start[0].text, u"ABC\\x00");
  ASSERT_EQ(again.end.size(), 1u);
  EXPECT_EQ(again.end[0].text, u"END\\x21");
  // A built-in type shows its signatures as built in.
  typeedit png;
  ASSERT_TRUE(d.w.begin(d.row(u"png"), png));
  EXPECT_TRUE(png.builtin);
  EXPECT_EQ(png.start[0].text, kBuiltinSignText);
}

TEST(RawSignEdit, ATypeWithoutSignaturesIsAGroup) {
  dialog d;
  const int32_t row = d.add(u"mine", {sig(u"")});
  ASSERT_GE(row, 0);
  EXPECT_TRUE(d.w.isgroupitem(row));
  EXPECT_EQ(d.w.flagstext(row), u"");
  // Types can be placed into it.
  typeedit e;
  ASSERT_TRUE(d.w.begin(-1, e));
  e.title = u"inner";
  e.groupname = u"mine";
  e.start = {sig(u"INNR")};
  const int32_t r = d.w.accept(-1, e);
  EXPECT_EQ(d.w.parentof(r), d.row(u"mine"));
  // A group placed after "Other" while "Other" is not in the order brings it back first.
  std::vector<int32_t>& order = d.w.settings().sorted;
  const int32_t other = d.row(u"Other");
  ASSERT_GE(other, 0);
  int32_t end = other + 1;
  while (end < d.w.rows() && !d.w.isgroupitem(end)) end++;
  order.erase(order.begin() + other, order.begin() + end);
  d.w.settings().sortedgroupsend -= end - other;
  ASSERT_LT(d.row(u"Other"), 0);
  typeedit g;
  ASSERT_TRUE(d.w.begin(d.row(u"mine"), g));
  ASSERT_TRUE(g.group);
  g.insertafter = kInsertAfterOther;
  const int32_t at = d.w.accept(d.row(u"mine"), g);
  ASSERT_GE(d.row(u"Other"), 0);
  EXPECT_EQ(at, d.row(u"Other") + 1) << "right after the (empty) group Other";
  EXPECT_EQ(d.w.parentof(d.row(u"inner")), d.row(u"mine")) << "the group moves with its members";
  EXPECT_LE(d.row(u"inner"), d.w.settings().sortedgroupsend);
}

TEST(RawSignEdit, GroupCheckMarks) {
  dialog d;
  const int32_t g = d.row(u"Graphics");
  ASSERT_GE(g, 0);
  ASSERT_FALSE(d.w.isgroupitem(g + 1));
  d.w.toggle(g + 1, 2);  // one member off: mixed
  EXPECT_EQ(d.w.marked(g), 2);
  EXPECT_EQ(d.w.toggle(g, 0), -1);
  EXPECT_EQ(d.w.marked(g), 0) << "partly enabled: unchecking disables all";
  for (int32_t r = g + 1; r < d.w.rows() && !d.w.isgroupitem(r); r++) EXPECT_EQ(d.w.marked(r), 0);
  d.w.toggle(g, 1);
  EXPECT_EQ(d.w.marked(g), 1) << "all disabled: checking enables all";
  // Mark and unmark act only where they change something.
  EXPECT_EQ(d.w.toggle(g + 1, 0), -1);
  EXPECT_EQ(d.w.marked(g + 1), 1);
}

TEST(RawSignEdit, DeletingMovesToRemovedAndCheckingThereOpensTheEditor) {
  dialog d;
  const int32_t png = d.type(u"png");
  ASSERT_TRUE(d.w.remove(d.row(u"png"), nullptr));
  const int32_t row = d.row(u"png");
  ASSERT_GE(row, d.w.settings().sortedgroupsend) << "now in \"Removed\"";
  EXPECT_EQ(d.w.typeat(d.w.parentof(row)), kRawGroupRemoved);
  EXPECT_EQ(d.w.marked(row), 0);
  const std::vector<int32_t> order = d.w.settings().sorted;
  EXPECT_FALSE(d.w.remove(row, nullptr)) << "a built-in type stays in \"Removed\"";
  EXPECT_EQ(d.w.settings().sorted, order);
  EXPECT_EQ(d.w.toggle(row, 2), row) << "checking opens it for editing";
  EXPECT_TRUE(d.w.settings().rec(png).disabled);

  // A user type in "Removed" with found files: asked; declined keeps it.
  const int32_t urow = d.add(u"usr", {sig(u"USR!")});
  const int32_t ut = d.w.typeat(urow);
  ASSERT_TRUE(d.w.remove(urow, nullptr));
  d.w.settings().rec(ut).copiedcount = 3;
  int asked = 0;
  EXPECT_FALSE(d.w.remove(d.row(u"usr"), [&](const std::u16string&) { return ++asked, false; }));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(d.w.remove(d.row(u"usr"), [&](const std::u16string&) { return true; }));
  EXPECT_EQ(d.row(u"usr"), -1);
  for (const custsign& c : d.w.settings().custsigns) EXPECT_NE(c.type, ut);
  // "Spec." is never deleted; a group with types is not either.
  EXPECT_FALSE(d.w.remove(d.row(u"Graphics"), nullptr));
}

TEST(RawSignEdit, RestartQuestionOnlyForSomethingNew) {
  {
    dialog d;
    d.w.settings().rec(d.type(u"png")).dense ^= 1;
    EXPECT_FALSE(rawsignedit_asksrestart(d.source(), d.w.settings())) << "an option only";
  }
  {
    dialog d;
    d.add(u"newtype", {sig(u"NEWT")});
    EXPECT_TRUE(rawsignedit_asksrestart(d.source(), d.w.settings()));
  }
}

TEST(RawSignEdit, TestingAJpegShowsItsTypeAndExactSize) {
  // The samples are made here if no test before made them (the script makes them once).
  const std::string bin = VORN_TEST_BIN, dir = bin + "/rawsamples";
  const std::string jpg = dir + "/pic.jpg";
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/rawsamples.sh' '" + bin +
                          "' >'" + dir + ".log' 2>&1";
  if (!fs::exists(jpg) && std::system(cmd.c_str()) != 0)
    GTEST_SKIP() << "rawsamples.sh failed (see " << dir << ".log)";
  if (!fs::exists(jpg)) GTEST_SKIP() << "no JPEG sample: its tool is not installed";
  dialog d;
  rawsigntest r;
  ASSERT_TRUE(rawsign_testfile(jpg, d.w.settings(), r, nullptr));
  EXPECT_EQ(r.title, u"jpeg");
  EXPECT_EQ(r.size, r.filesize) << "(match)";
  EXPECT_EQ(r.endflag, 5) << "(EOF mark found)";
  EXPECT_FALSE(rawsign_testfile(dir + "/none", d.w.settings(), r, nullptr));
}

// The working copy in the scan parameters: applied, the context searches the new type; dropped,
// the context stays as it was.
TEST(RawSignEdit, ScanParametersApplyOrDropTheWorkingCopy) {
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply);
    dialog d;
    rawscan_params rec;
    rec.table.init(d.source());
    typeedit e;
    ASSERT_TRUE(rec.table.begin(-1, e));
    e.title = u"sqlite";
    e.start = {sig(u"SQLite format 3\\x00")};
    ASSERT_GE(rec.table.accept(-1, e), 0);
    rec.filled = true;
    trawscan_module* m = rawscan_module(d.ctx);
    ASSERT_TRUE(m->onSetScanParams(apply, &rec));
    EXPECT_FALSE(rec.filled);
    rawinfo& ri = *devscan_raw(d.ctx);
    std::vector<uint8_t> block(512 + 4096, 0);
    std::memcpy(block.data(), "SQLite format 3\0", 16);
    const int32_t t = rawscan_matchsign(ri, block.data(), int32_t(block.size()));
    if (apply) {
      ASSERT_GE(t, kRawUserFirst);
      EXPECT_EQ(ri.rec(t).title, u"sqlite");
    } else {
      EXPECT_LT(t, kRawUserFirst);
      EXPECT_LT(ofstyp_getftypbytit_(ri.setts, u"sqlite"), 0);
    }
  }
}

// The module keeps the scan parameters' record: a fresh copy of the context's settings each
// time unless the dialog left edits in it.
TEST(RawSignEdit, TheModulesRecordFollowsTheContextUntilEdited) {
  dialog d;
  rawscan_params* p = rawscan_paramsof(d.ctx);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rawscan_paramsof(d.ctx), p) << "one record";
  typeedit e;
  ASSERT_TRUE(p->table.begin(-1, e));
  e.title = u"kept";
  e.start = {sig(u"KEPT")};
  p->table.accept(-1, e);
  EXPECT_LT(ofstyp_getftypbytit_(rawscan_paramsof(d.ctx)->table.settings(), u"kept"), 0)
      << "not filled: copied from the context again";
  ASSERT_TRUE(p->table.begin(-1, e));
  e.title = u"kept";
  e.start = {sig(u"KEPT")};
  p->table.accept(-1, e);
  p->filled = true;
  EXPECT_GE(ofstyp_getftypbytit_(rawscan_paramsof(d.ctx)->table.settings(), u"kept"),
            kRawUserFirst);
}

}  // namespace
}  // namespace vorn
