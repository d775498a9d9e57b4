// Languages: registering the language files, switching the language with its code pages and
// right-to-left settings, the language dialog and the language setup.
#include "shell/vornmain_lang.h"

#include <algorithm>
#include <cstring>

#include "editor/codetables.h"
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/textcompare.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_start.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

TLangDialogRunner langdialogrunner = ExecuteDialog;

namespace {

constexpr int kLangMaskMax = 254;
constexpr uint16_t kStrLanguageMenu = 1199;
constexpr uint16_t kStrOk = 1304, kStrCancel = 1305;
constexpr int32_t kHelpLanguages = 7410;
constexpr int kLangCpFirst = 112, kLangCpLast = 118;

bool g_configured = false;

// The code-page table blobs of language lang into the registry.
void loadLangTables(int lang) {
  for (int id = kLangCpFirst; id <= kLangCpLast; id++) {
    std::span<const uint8_t> blob = loadlangraw(lang, id);
    if (!blob.empty()) LoadXLTableFromBuf(blob.data(), blob.size(), nullptr);
  }
}

// The table of the language's code-page number at id, -1 when it has none or it is not loaded.
int langTable(int lang, int id) {
  int32_t number = loadlangstrInt(lang, id);
  return number > 0 ? xlt_gettable(uint32_t(number)) : -1;
}

// The platform's default tables: the built-in Windows-1252 and the OEM page 437.
constexpr uint32_t kDefaultCP = 1252;
constexpr int32_t kDefaultOemCP = 437;
int defaultTable() { return xlt_gettable(kDefaultCP); }

// The language dialog keeps the text of its list for the list box.
class TLangDialog : public TDialog {
 public:
  using TDialog::TDialog;
  std::u16string listtext;
};

// A language's name for the list: id 103, else its file name; no list separators.
std::u16string rowName(int lang) {
  std::u16string s = loadlangstrW(lang, kLngName);
  if (s.empty()) {
    const TLangTable* t = GetLangTable(lang);
    if (const char16_t* n = t ? t->get(kLngFieldName) : nullptr) s = n;
  }
  for (char16_t& c : s)
    if (c == u'\t' || c == 0) c = u' ';
  return s;
}

}  // namespace

bool LangConfigured() { return g_configured; }

void _LangResetForTest() { g_configured = false; }

void UpdateUseCP() {
  if (!mainparams) return;
  TMainParams& mp = *mainparams;
  if (mp.usecodepage > 0 && mp.appliedusecp < 0) {
    int t = xlt_gettable(uint32_t(mp.usecodepage));
    if (t >= 0) {
      curcodetable = t;
      mp.appliedusecp = t;
    }
  }
  if (mp.oemcodepage > 0 && mp.appliedoemcp < 0) {
    int t = xlt_gettable(uint32_t(mp.oemcodepage));
    if (t >= 0) {
      oemcodetable = mp.oemcodepage;
      mp.appliedoemcp = t;
    }
  }
  if (mp.oemcodepage <= 0 && !mp.applylngcodepageseen) applylngcodepage = 1;
  if (curcodetable < 0) curcodetable = defaultTable();
}

void UpdateLangFiles() {
  if (mainparams && mainparams->loadlngfiles[0]) {
    char16_t mask[kLangMaskMax + 1] = {};
    Rel8ToFullPathW(mainparams->loadlngfiles, mask, kLangMaskMax);
    // The files are found in the mask's folder.
    const std::u16string m = mask;
    const size_t slash = m.find_last_of(u'/');
    if (!m.empty()) LoadStringsFiles(mask, slash == std::u16string::npos ? 0 : int(slash + 1));
  }
  for (int lang = 0, n = GetLangsNum(); lang < n; lang++) loadLangTables(lang);
  UpdateUseCP();
  UpdateCodeTables();
}

bool SetLangIdEx(int lang, bool askunverified) {
  if (!GetLangTable(lang)) return false;
  // The language's tables, then its main code page.
  loadLangTables(lang);
  UpdateUseCP();
  const int32_t savedcp = curcodetable;
  const int32_t appliedcp = mainparams ? mainparams->appliedusecp : -1;
  int main = applylngcodepage ? langTable(lang, kLngMainCP) : -1;
  if (main < 0) main = appliedcp >= 0 ? appliedcp : defaultTable();
  if (main >= 0) curcodetable = main;
  UpdateCodeTables();

  // The whole translation; on failure the previous page comes back.
  if (LoadStrings(lang, askunverified) < 0) {
    curcodetable = savedcp;
    UpdateCodeTables();
    return false;
  }
  // The OEM code page (held by its number).
  int32_t oem = 0;
  if (applylngcodepage && langTable(lang, kLngOemCP) >= 0) oem = loadlangstrInt(lang, kLngOemCP);
  if (!oem && mainparams && mainparams->appliedoemcp >= 0) oem = mainparams->oemcodepage;
  oemcodetable = oem ? oem : kDefaultOemCP;
  // The language itself. The framework's texts are fetched by number at every use, so
  // they follow the switch without being pointed anywhere.
  SetLangId(lang);
  // Direction settings from the language's flags.
  const uint32_t flags = uint32_t(loadlangstrInt(lang, kLngFlags));
  const bool rtltext = flags & kLangRtlText, rtllayout = flags & kLangRtlLayout;
  sizeunitfirst = rtltext;
  textrtl = rtltext;
  uirtllayout = applylngcodepage && rtllayout;
  textltrmark = rtltext && rtllayout && !uirtllayout;
  // The record views still on the current ANSI table follow its index from now on.
  Views_OnLanguageChanged();
  return true;
}

int lnginsindx(int count, const std::vector<std::u16string>& names, const std::u16string& name) {
  int lo = 1, hi = std::max(1, std::min(count, int(names.size())));
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (CompareWStringsAsNumericL(names[size_t(mid)].c_str(), name.c_str(), -1, -1) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::vector<int> LangDialogOrder() {
  std::vector<int> rows;
  std::vector<std::u16string> names;
  for (int lang = 0, n = GetLangsNum(); lang < n; lang++) {
    std::u16string name = rowName(lang);
    int at = lang == 0 ? 0 : lnginsindx(int(names.size()), names, name);
    rows.insert(rows.begin() + at, lang);
    names.insert(names.begin() + at, std::move(name));
  }
  return rows;
}

std::unique_ptr<TDialog> LangDialogBuild(const std::vector<int>& rows) {
  const int n = int(rows.size());
  const int m = std::max(1, int(uilineheight));
  int lines = n + (4 * n) / m + 1;
  if (lines > 12) lines = 10;
  auto d = std::make_unique<TLangDialog>(TRect{0, 0, 50, lines + 8},
                                     TextArg(u"Select language - VORN 3.6.0"), 0);
  d->helpcontext = kHelpLanguages;
  std::u16string list;
  for (int lang : rows) {
    if (!list.empty()) list += u'\t';
    list += rowName(lang);
  }
  d->NewText(TRect{2, 1, 48, 2}, TextArg(u"Select Language:"));
  d->listtext = list;
  d->NewListBox(TRect{2, 2, 48, 2 + lines}, TListStr::text(d->listtext.c_str()), n, true);
  d->NewCluster(TRect{2, lines + 3, 48, lines + 4}, 1, TListStr::text(u"A&pply codepages"), 1);
  d->NewButton(TRect{14, lines + 5, 24, lines + 7}, TextArg(loadlangstrW(0, kStrOk)), cmOK,
               TButtonCtrl::kDefault);
  d->NewButton(TRect{26, lines + 5, 36, lines + 7}, TextArg(loadlangstrW(0, kStrCancel)),
               cmCancel, 0);
  return d;
}

bool SetupLanguage(int preselect) {
  const std::vector<int> rows = LangDialogOrder();
  if (rows.empty()) return false;
  if (preselect < 0) preselect = GetCurLangId();
  for (;;) {
    std::unique_ptr<TDialog> d = LangDialogBuild(rows);
    TLangDialogRecord rec;
    auto it = std::find(rows.begin(), rows.end(), preselect);
    rec.row = it == rows.end() ? 0 : int32_t(it - rows.begin());
    rec.applycp = applylngcodepage ? 1 : 0;
    uint8_t record[8];
    std::memcpy(record, &rec.row, 4);
    std::memcpy(record + 4, &rec.applycp, 4);
    int32_t r = langdialogrunner(nullptr, d.get(), record);
    if (r != cmOK) return false;
    std::memcpy(&rec.row, record, 4);
    std::memcpy(&rec.applycp, record + 4, 4);
    if (rec.row < 0 || rec.row >= int32_t(rows.size())) continue;
    if (mainparams) mainparams->applylngcodepageseen = 1;
    applylngcodepage = rec.applycp != 0;
    preselect = rows[size_t(rec.row)];
    if (SetLangIdEx(preselect, true)) return true;
  }
}

bool Setup(bool firststart) {
  if (firststart) {
    g_configured = lnglangindex >= 0;
    if (g_configured) {
      SetLangIdEx(lnglangindex, false);
      return true;
    }
    SetLangIdEx(0, false);
  }
  UpdateLangFiles();
  const int savedlang = GetCurLangId();
  const uint8_t savedapply = applylngcodepage, savedtranslit = viewtranslit;
  const uint8_t savedseen = mainparams ? mainparams->applylngcodepageseen : 0;
  if (!(firststart && GetLangsNum() == 1) && !SetupLanguage(-1)) {
    if (firststart) return false;
    applylngcodepage = savedapply;
    viewtranslit = savedtranslit;
    if (mainparams) mainparams->applylngcodepageseen = savedseen;
    SetLangIdEx(savedlang, false);
    return false;
  }
  if (firststart) ini_update();
  return true;
}

std::u16string LangMenuText() {
  std::u16string s = loadstrW(kStrLanguageMenu);
  std::u16string name = loadstrW(kLngName);
  if (!name.empty()) s += u" (" + name + u")";
  return s;
}

}  // namespace vorn
