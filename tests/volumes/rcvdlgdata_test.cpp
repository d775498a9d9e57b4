// The recovery and file-search parameters dialog's data: filter dates, the conversions between
// the dialog's record and the parameters, and the checks that keep the dialog open.
#include <gtest/gtest.h>

#include <string>

#include "foundation/datetime.h"
#include "foundation/windos32.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "volumes/rcvdlgdata.h"
#include "volumes/rcvmatch.h"

namespace vorn {
namespace {

// One day in FILETIME units of 100 nanoseconds: 86400 seconds times 10,000,000.
constexpr int64_t kDay = 864000000000;

TEST(RcvDlgData, FilterDates) {
  int64_t ft;
  // The empty date is valid and converts to 0, the value for no bound, even when the end of the
  // day is asked for.
  EXPECT_TRUE(rdate_to_filetime(rdate{}, true, ft));
  EXPECT_EQ(ft, 0);
  const rdate d{2024, 2, 29};
  int64_t start, end;
  // The flag picks the end of the day: false gives its first tick, true its last, so a range from
  // and to the same date covers the whole day.
  ASSERT_TRUE(rdate_to_filetime(d, false, start));
  ASSERT_TRUE(rdate_to_filetime(d, true, end));
  EXPECT_EQ(end, start + kDay - 1);
  TDateRec r{};
  timest(r, uint64_t(start));
  EXPECT_EQ(r, (TDateRec{2024, 2, 29, 0, 0, 0, 0}));
  rdate back;
  // Converting back from the day's last tick must not round up to 1 March.
  rdate_from_filetime(back, end);
  EXPECT_EQ(back, d);
  rdate_from_filetime(back, 0);
  EXPECT_EQ(back, rdate{});
  // 2023 has no leap day, and the month and day are outside the calendar. The year 70000 would
  // become 4464 if cut to 16 bits, so it has to be refused rather than stored.
  for (const rdate& bad : {rdate{2023, 2, 29}, rdate{2024, 13, 1}, rdate{2024, 1, 0},
                           rdate{70000, 1, 1}}) {
    EXPECT_FALSE(rdate_to_filetime(bad, false, ft)) << bad.year << "-" << bad.month << "-" << bad.day;
  }
}

// Fixture for the conversions: a parameters record p bound to a fake service, with the root
// directory as its start. p is declared after m, so it is destroyed before the service it points
// to.
class RcvDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(1 << 16), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeServ>(dev.get());
    m->InsRoots(false);
    p.manager = m.get();
    p.startfid = FId{kDirRoot, kFIdDir};
    p.startrec.attributes = kAttrDirectory;
    cstrW(p.startrec.name, u"$Root", kRcvNameMax);
  }
  test::DevicePtr dev;
  test::RecordingHost host;
  test::FakeScan scan;
  std::unique_ptr<test::FakeServ> m;
  rcvparams p;
};

TEST_F(RcvDlg, RecordToDialogProposesThisYear) {
  uint16_t year, month, day;
  GetDate(year, month, day);
  rcvdlgparams d;
  char16_t dest[kMaskBufMax + 1] = u"/tmp/out";
  p.alldirs = 1;
  rcvparams_to_dlgparams(p, dest, d);
  EXPECT_EQ(p.recoverymode, 1);
  EXPECT_EQ(d.filters.dateon, 0u);
  // The dates are a proposal, 1 January to today, while the date filter itself stays off.
  EXPECT_EQ(d.filters.datefrom, (rdate{year, 1, 1}));
  EXPECT_EQ(d.filters.dateto, (rdate{year, month, day}));
  EXPECT_EQ(d.sourcename, p.startrec.name);
  EXPECT_EQ(d.destination, dest);
  // The dialog data points back to the record instead of copying it, so p has to outlive d.
  EXPECT_EQ(d.record, &p);
  EXPECT_EQ(d.directories, 0u);  // alldirs on
  EXPECT_EQ(d.keepmarks, 1u);    // unmarkexcluded off

  // Stored dates stay; an off filter keeps its dates visible.
  ASSERT_TRUE(rdate_to_filetime(rdate{2020, 5, 6}, false, p.datefrom));
  rcvdlgfirst first;
  rcvfilterdata f;
  uint32_t action;
  // Not listing on the panel and unmarking matches together stand for the Unmark action.
  p.listonpanel = 0;
  p.unmarkmatches = 1;
  fsrcparams_to_dlgparams(p, first, &action, f);
  EXPECT_EQ(f.datefrom, (rdate{2020, 5, 6}));
  // One stored date is enough to stop the proposal: the missing upper date stays empty instead of
  // becoming today.
  EXPECT_EQ(f.dateto, rdate{});
  EXPECT_EQ(action, kActionUnmark);
}

TEST_F(RcvDlg, DialogToRecord) {
  // Only the current directory is offered: the focused-item choice stands for it.
  p.recoverymode = 1;
  // Each source has the bit of its own number; here these are bit 0 and the current directory's.
  p.sourceavail = 1u | (1u << kSrcCurDir);
  p.source = kSrcCurDir;
  p.rmask = kRmMarkedOnly | kRmRemoved;
  p.rmaskavail = kRmClasses;
  rcvdlgparams d;
  char16_t dest[kMaskBufMax + 1] = u"";
  rcvparams_to_dlgparams(p, dest, d);
  // The dialog shows the focused-item choice, yet the conversion back below must return
  // kSrcCurDir, so the swap has to be undone there.
  EXPECT_EQ(d.first.source, uint32_t(kSrcFocused));
  EXPECT_EQ(d.first.options, 1u);
  d.first.categories = kRmNormal | kRmFound;
  d.first.streams = 1;  // not available: dropped
  d.filters.nameon = 1;
  cstrW(d.filters.mask, u"*.jpg;*.png;", kMaskBufMax);
  d.filters.sizeon = 1;
  d.filters.sizefrom = 10;
  d.filters.dateon = 1;
  d.filters.datefrom = rdate{2021, 1, 1};
  d.filters.dateto = rdate{2021, 1, 1};
  d.split = 1;
  d.blocksize = 4096;
  d.directories = 1;
  d.encrypted = 2;
  rcvdlgparams_to_params(d, p, true);
  EXPECT_EQ(p.source, kSrcCurDir);
  // The categories replace the old classes, so kRmRemoved is gone, while marked only survives
  // through options.
  EXPECT_EQ(p.rmask, kRmMarkedOnly | kRmNormal | kRmFound);
  // Compares pointers: the mask must refer to the record's own buffer, not to the dialog's. Its
  // text was put in upper case and lost the trailing semicolon.
  EXPECT_EQ(p.namemask, p.maskbuf);
  EXPECT_EQ(std::u16string(p.maskbuf), u"*.JPG;*.PNG;");
  EXPECT_EQ(p.dateto - p.datefrom, kDay - 1);  // the whole day
  EXPECT_EQ(p.splitsize, 4096);
  EXPECT_EQ(p.alldirs, 0);         // "process only directories with files"
  EXPECT_EQ(p.unmarkexcluded, 0);  // the marks were kept
  EXPECT_EQ(p.efsmode, 2);
  EXPECT_EQ(p.withsubdirs, 1);
  // The active bounds and the mask are kept for the next time.
  EXPECT_EQ(m->panelparams.sizemin, 10);
  EXPECT_EQ(m->panelparams.datefrom, p.datefrom);
  EXPECT_EQ(std::u16string(m->panelparams.maskbuf), u"*.JPG;*.PNG;");
  // The id filter was off, so no id bound was kept.
  EXPECT_EQ(m->panelparams.idmin, 0);

  // Search mode: marked only follows the box, the action sets the search options.
  rcvparams& s = m->panelparams;
  s.recoverymode = 0;
  fsrcdlgparams f;
  fsrcparams_to_dlgparams(s, f.first, &f.action, f.filters);
  f.first.options = 0;
  f.first.categories = kRmClasses;
  struct Case {
    uint32_t action, dirnames;
    uint8_t listdirnames, listonpanel, unmarkmatches;
  } cases[] = {{kActionList, 1, 1, 1, 1}, {kActionMark, 1, 0, 0, 0}, {kActionUnmark, 0, 0, 0, 1}};
  // s is reused from case to case, so each action must also clear what the one before set: Mark
  // follows List and has to turn all three fields back to 0, though dirnames is still ticked.
  for (const Case& c : cases) {
    f.action = c.action;
    f.dirnames = c.dirnames;
    f.specialdirs = 1;
    // The shared page and filters are written first, then the action's own options; the mask
    // checked next combines both, the classes from here and the special directories from f.
    fdlgparams_to_srcparams(f.first, f.filters, s, true);
    fsrcdlgparams_apply(f, s);
    EXPECT_EQ(s.rmask, kRmClasses | kRmSpecialDirs);
    EXPECT_EQ(s.listdirnames, c.listdirnames);
    EXPECT_EQ(s.listonpanel, c.listonpanel);
    EXPECT_EQ(s.unmarkmatches, c.unmarkmatches);
  }
}

TEST(RcvDlgData, ChecksKeepTheDialogOpen) {
  struct Case {
    const char* what;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*set)(rcvfilterdata&, rcvdlgparams&);
    bool ok;
    int32_t page;
    rcvdlgfield field;
  } cases[] = {
      {"nothing on", [](rcvfilterdata&, rcvdlgparams&) {}, true, 0, rcvdlgfield::none},
      {"an empty upper bound accepts any lower one",
       [](rcvfilterdata& f, rcvdlgparams&) {
         // Both upper bounds stay 0, which counts as no limit, so 1000 is not above them.
         f.sizeon = f.idon = 1;
         f.sizefrom = f.idfrom = 1000;
       },
       true, 0, rcvdlgfield::none},
      {"size to below from",
       [](rcvfilterdata& f, rcvdlgparams&) {
         f.sizeon = 1;
         f.sizefrom = 10;
         f.sizeto = 5;
       },
       false, kRcvPageFilters, rcvdlgfield::sizeto},
      {"an invalid date",
       [](rcvfilterdata& f, rcvdlgparams&) {
         f.dateon = 1;
         f.datefrom = rdate{2021, 2, 30};
       },
       false, kRcvPageFilters, rcvdlgfield::datefrom},
      {"the same day twice",
       [](rcvfilterdata& f, rcvdlgparams&) {
         f.dateon = 1;
         f.datefrom = f.dateto = rdate{2021, 2, 3};
       },
       true, 0, rcvdlgfield::none},
      {"dates reversed",
       [](rcvfilterdata& f, rcvdlgparams&) {
         f.dateon = 1;
         f.datefrom = rdate{2021, 2, 3};
         f.dateto = rdate{2021, 2, 2};
       },
       false, kRcvPageFilters, rcvdlgfield::dateto},
      {"id to below from",
       [](rcvfilterdata& f, rcvdlgparams&) {
         f.idon = 1;
         f.idfrom = 3;
         f.idto = 2;
       },
       false, kRcvPageFilters, rcvdlgfield::idto},
      {"split without a block size",
       [](rcvfilterdata&, rcvdlgparams& d) { d.split = 1; }, false, kRcvPageOptions,
       rcvdlgfield::blocksize},
      {"a block size while not splitting",
       [](rcvfilterdata&, rcvdlgparams& d) { d.blocksize = -1; }, true, 0, rcvdlgfield::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh data for each case, so a row changes just what its function sets. Filters go in
    // through f and the splitting options through d.
    rcvfilterdata f;
    rcvdlgparams d;
    c.set(f, d);
    const rcvdlgcheck r = rcvdlg_validdata(f, &d, true);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.page, c.page);
    EXPECT_EQ(r.field, c.field);
  }
}

}  // namespace
}  // namespace vorn
