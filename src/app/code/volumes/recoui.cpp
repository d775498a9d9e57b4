// The recovery's questions when no window library is installed (every question gets its
// default answer), and the summary lines shared by a recovery and a size calculation.
#include "volumes/recoui.h"

#include <algorithm>

#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "volumes/recoctx.h"

namespace vorn {
namespace {

recoui defaulthost;
recoui* installed = nullptr;

}  // namespace

int32_t recoui::optionrequest(recooptionrec& rec) {
  return rec.preselected >= 0 ? rec.preselected : kRecoOptClosed;
}

int32_t recoui::messagebox(TextArg, const FmtArgs*, uint32_t flags) {
  return MessageBoxDefaultAnswer(flags);
}

bool recoui::eventsdlg(recoeventsdlgrec&) { return false; }

bool recoui::numberinput(const std::u16string&, const std::u16string&, int64_t&, int32_t) {
  return false;
}

bool recoui::folderrequest(const std::u16string&, const std::u16string&, char16_t*, int32_t) {
  return false;
}

bool recoui::newname(const std::u16string&, char16_t*, int32_t) { return false; }

void recoui::summarybox(TWindow*, int32_t, const std::vector<recosummaryline>&) {}

void recoui::ioparamsdlg(device*) {}

int32_t recoui::sectorlistdlg(TWindow*, recosectorlistrec&) { return 2; }

bool recoui::rangesdlg(TWindow*, device*, std::vector<recorange>&) { return false; }

bool recoui::savefiledlg(TWindow*, const std::u16string&, const char16_t*, char16_t*, int32_t) {
  return false;
}

int32_t recoui::recoverydlg(TWindow*, recoctx&, char16_t*) { return 2; }

namespace {

// The summary's exclusion labels and the column width of their "directories/files" lines.
constexpr uint16_t kStrExcludedCategory = 2940, kStrExcludedFilters = 2941, kStrFailedOpen = 2928;
constexpr int32_t kWidthExclusion = 48;

// Skip counters (see rcvparams.skipcounts): per group (directories, files) rejected after the
// object was resolved (the filters), rejected without a failure (these include the first),
// rejected because the object failed.
struct exclusions {
  int64_t bycategory[2], byfilters[2], failed[2];
};

exclusions countexclusions(const uint32_t* sk, int32_t openfailed) {
  exclusions e{};
  for (int g = 0; g < 2 && sk; g++) {
    const uint32_t* c = sk + 3 * g;
    e.byfilters[g] = c[0];
    e.bycategory[g] = c[1] >= c[0] ? int64_t(c[1]) - c[0] : 0;
    e.failed[g] = c[2];
  }
  e.failed[1] += std::max(openfailed, 0);
  return e;
}

}  // namespace

void recosummary_exclusions(std::vector<recosummaryline>& lines, const uint32_t* skipcounts,
                            int32_t openfailed) {
  const exclusions e = countexclusions(skipcounts, openfailed);
  auto add = [&](uint16_t label, const int64_t (&n)[2]) {
    if (n[0] == 0 && n[1] == 0) return;
    char16_t value[64];
    FmtArgs a;
    a.I(n[0]).I(n[1]);
    FormatStrW(value, u"%I/%I", &a, 63);
    lines.push_back({DlgTextW(TextArg::id(label)), kWidthExclusion, value});
  };
  add(kStrExcludedCategory, e.bycategory);
  add(kStrExcludedFilters, e.byfilters);
  add(kStrFailedOpen, e.failed);
}

int64_t recosummary_filespassed(const uint32_t* skipcounts, int32_t openfailed) {
  const exclusions e = countexclusions(skipcounts, openfailed);
  return e.bycategory[1] + e.byfilters[1] + e.failed[1];
}

recoui& rui() { return installed ? *installed : defaulthost; }

recoui* recoui_install(recoui* host) {
  recoui* old = installed;
  installed = host;
  return old;
}

}  // namespace vorn
