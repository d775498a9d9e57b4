// Languages: a switch applies the language's code pages and direction flags, a failed switch
// changes nothing, the first-start setup with and without a choice, and the dialog's rows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "services_fixture.h"
#include "shell/vornmain_lang.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_start.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/vorndata_paths.h"
#include "uwforms/twindows.h"

namespace vorn::testing {
namespace {

struct DialogLog {
  static inline int runs = 0;
  static inline std::vector<std::u16string> rows;  // the list as shown
  static inline std::vector<TLangDialogRecord> answers;  // answered in turn; then Cancel
  static inline int32_t initialrow = -1;
};

int32_t fakeDialog(TUIEventTarget*, TDialog* d, void* record) {
  DialogLog::runs++;
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* l = dynamic_cast<TListBoxCtrl*>(d->View(i))) {
      DialogLog::rows.clear();
      for (int k = 0; k < l->count; k++) DialogLog::rows.push_back(DlgListItem(l->items, k));
    }
  std::memcpy(&DialogLog::initialrow, record, 4);
  if (DialogLog::answers.empty()) return cmCancel;
  TLangDialogRecord a = DialogLog::answers.front();
  DialogLog::answers.erase(DialogLog::answers.begin());
  std::memcpy(record, &a.row, 4);
  std::memcpy(static_cast<uint8_t*>(record) + 4, &a.applycp, 4);
  return cmOK;
}

class LangTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    reset();
    loadTable("cp866.cpt");
    langdialogrunner = fakeDialog;
    DialogLog::runs = 0;
    DialogLog::rows.clear();
    DialogLog::answers.clear();
    mkdir((dir + "/lng").c_str(), 0755);
  }
  void TearDown() override {
    langdialogrunner = ExecuteDialog;
    reset();
    ServicesFixture::TearDown();
  }
  static void loadTable(const char* name) {
    LoadXLTable(u16(std::string(VORN_SOURCE_DIR) + "/src/app/resource/lang/" + name).c_str());
  }
  // A code-page table entry as a language file carries it: the English file's own table
  // under another number.
  static std::string tableEntry(uint32_t number) {
    const std::string en = slurp(std::string(VORN_SOURCE_DIR) + "/src/app/resource/lang/en.lng");
    size_t from = en.find("\n112=Windows-1252");
    size_t to = en.find("\n113=", from);
    std::string entry = en.substr(from + 1, to - from);
    entry.replace(entry.find("1252"), 4, std::to_string(number));
    return entry;
  }
  static void reset() {
    srcstr_reset();
    XLTables_reset();
    LoadBuiltinXLTables();
    srcstr_initialize();
    applylngcodepage = 0;
    textrtl = textltrmark = sizeunitfirst = 0;
    uirtllayout = 0;
    lnglangindex = -1;
    _LangResetForTest();
  }
  // Writes dir/lng/name and registers it (header only); its index.
  int lang(const std::string& name, const std::string& body) {
    const std::string path = dir + "/lng/" + name;
    spit(path, "98=0\n100=03060000\n" + body);
    return LoadStrings(u16(path).c_str(), int(dir.size() + 5), false);
  }
};

TEST_F(LangTest, SwitchAppliesCodePagesAndDirection) {
  const int cyr = lang("ru.lng", "101=ru\n103=Russian\n107=1251\n108=866\n110=3\n" +
                                     tableEntry(1251) + "1909=Zagruzka\n");
  ASSERT_GT(cyr, 0);
  ASSERT_LT(xlt_gettable(1251u), 0);  // the language brings it
  struct Case {
    uint8_t apply;
    uint32_t main, oem;
    uint8_t layout, ltrmark;
  } cases[] = {{1, 1251, 866, 1, 0}, {0, 1252, 437, 0, 1}};
  for (const Case& c : cases) {
    applylngcodepage = c.apply;
    mainparams->applylngcodepageseen = 1;
    SetLangIdEx(0, false);
    ASSERT_TRUE(SetLangIdEx(cyr, false));
    EXPECT_EQ(GetCurLangId(), cyr);
    EXPECT_EQ(curcodetable, xlt_gettable(c.main)) << int(c.apply);
    EXPECT_EQ(oemcodetable, int32_t(c.oem)) << int(c.apply);
    EXPECT_EQ(textrtl, 1);
    EXPECT_EQ(sizeunitfirst, 1);
    EXPECT_EQ(uirtllayout, c.layout) << int(c.apply);
    EXPECT_EQ(textltrmark, c.ltrmark) << int(c.apply);
    EXPECT_EQ(std::u16string(loadstrW(1909)), u"Zagruzka");
  }
  // Back to English: left to right again.
  ASSERT_TRUE(SetLangIdEx(0, false));
  EXPECT_EQ(textrtl, 0);
  EXPECT_EQ(uirtllayout, 0);
  EXPECT_EQ(curcodetable, xlt_gettable(1252u));
}

TEST_F(LangTest, FailedSwitchChangesNothing) {
  applylngcodepage = 1;
  mainparams->applylngcodepageseen = 1;
  const int gone = lang("gone.lng", "101=gg\n103=Gone\n107=1251\n");
  ASSERT_GT(gone, 0);
  ASSERT_EQ(unlink((dir + "/lng/gone.lng").c_str()), 0);
  ASSERT_TRUE(SetLangIdEx(0, false));
  const int32_t before = curcodetable;
  ASSERT_GE(before, 0);
  EXPECT_FALSE(SetLangIdEx(gone, false));
  EXPECT_EQ(GetCurLangId(), 0);
  EXPECT_EQ(curcodetable, before);
  EXPECT_FALSE(SetLangIdEx(77, false));  // not registered
}

TEST_F(LangTest, CodePageKeysApplyOnceAndOnlyWhenLoaded) {
  loadTable("cp1251.cpt");
  mainparams->usecodepage = 1250;  // not loaded
  curcodetable = xlt_gettable(1252u);
  const int32_t before = curcodetable;
  UpdateUseCP();
  EXPECT_EQ(curcodetable, before);
  EXPECT_EQ(mainparams->appliedusecp, -1);
  EXPECT_EQ(applylngcodepage, 1);  // no "oemcodepage=" and no "applylngcodepage="

  mainparams->usecodepage = 1251;
  mainparams->oemcodepage = 866;
  UpdateUseCP();
  EXPECT_EQ(curcodetable, xlt_gettable(1251u));
  EXPECT_EQ(oemcodetable, 866);
  // Applied once: a later change of the current page is not undone.
  curcodetable = xlt_gettable(1252u);
  UpdateUseCP();
  EXPECT_EQ(curcodetable, xlt_gettable(1252u));
  // Without the language's code pages the configured one is used on a switch.
  applylngcodepage = 0;
  ASSERT_TRUE(SetLangIdEx(0, false));
  EXPECT_EQ(curcodetable, xlt_gettable(1251u));
  EXPECT_EQ(oemcodetable, 866);
}

TEST_F(LangTest, FirstStartWithoutLanguagesShowsNoDialog) {
  EXPECT_TRUE(vorn::Setup(true));
  EXPECT_EQ(DialogLog::runs, 0);
  EXPECT_EQ(GetCurLangId(), 0);
  EXPECT_FALSE(LangConfigured());
  // The language keys were written so that the next start finds them.
  const std::string ini = slurp(userIni());
  EXPECT_NE(ini.find("lngfile=\\en\n"), std::string::npos) << ini;
  // Read back at the next start, that value names the built-in English table.
  char16_t path[1024];
  const int folder = Rel8ToFullPathW("\\en", path, 1023);
  EXPECT_EQ(LoadStrings(path, folder, false), 0);
}

TEST_F(LangTest, FirstStartWithAConfiguredLanguageShowsNoDialog) {
  lnglangindex = lang("de.lng", "101=de\n103=Deutsch\n1909=Laden\n");
  ASSERT_GT(lnglangindex, 0);
  EXPECT_TRUE(vorn::Setup(true));
  EXPECT_EQ(DialogLog::runs, 0);
  EXPECT_TRUE(LangConfigured());
  EXPECT_EQ(GetCurLangId(), lnglangindex);
  EXPECT_EQ(std::u16string(loadstrW(1909)), u"Laden");
}

TEST_F(LangTest, FirstStartChoiceFromTheDialog) {
  lang("z.lng", "101=zu\n103=zulu\n");
  lang("b10.lng", "101=b1\n103=beta 10\n");
  lang("b9.lng", "101=b9\n103=Beta 9\n");
  lang("a.lng", "101=al\n103=Alpha\n1909=Alpha-Laden\n");
  srcstr_reset();
  srcstr_initialize();
  std::strcpy(mainparams->loadlngfiles, (dir + "/lng/*.lng").c_str());
  SetMessageBoxHook([](const char16_t*, uint32_t) { return int(kIdYes); });  // unverified: go on

  DialogLog::answers = {{1, 0}};  // Alpha, without its code pages
  EXPECT_TRUE(vorn::Setup(true));
  EXPECT_EQ(DialogLog::runs, 1);
  EXPECT_EQ(DialogLog::rows,
            (std::vector<std::u16string>{u"English", u"Alpha", u"Beta 9", u"beta 10", u"zulu"}));
  EXPECT_EQ(DialogLog::initialrow, 0);
  EXPECT_EQ(std::u16string(loadstrW(1909)), u"Alpha-Laden");
  EXPECT_EQ(applylngcodepage, 0);
  EXPECT_EQ(mainparams->applylngcodepageseen, 1);
  EXPECT_NE(slurp(userIni()).find("lngfile=" + dir + "/lng/a.lng"), std::string::npos)
      << slurp(userIni());

  // The settings command: Cancel restores the language and the code-page choice.
  applylngcodepage = 0;
  DialogLog::answers = {{4, 1}};  // zulu with code pages
  ASSERT_TRUE(vorn::Setup(false));
  EXPECT_EQ(applylngcodepage, 1);
  const int zulu = GetCurLangId();
  applylngcodepage = 0;
  EXPECT_FALSE(vorn::Setup(false));
  EXPECT_EQ(GetCurLangId(), zulu);
  EXPECT_EQ(applylngcodepage, 0);
  EXPECT_EQ(DialogLog::initialrow, 4);  // the current language preselected

  // Cancelling at first start ends the program.
  EXPECT_FALSE(vorn::Setup(true));
}

TEST_F(LangTest, DialogLayoutAndMenuText) {
  const std::vector<int> rows = {0, 0, 0};
  std::unique_ptr<TDialog> d = LangDialogBuild(rows);
  EXPECT_EQ(std::u16string(d->title), u"Select language - VORN 3.6.0");
  EXPECT_EQ(d->helpcontext, 7410);
  EXPECT_EQ(d->initrect.Bottom - d->initrect.Top, 3 + 0 + 1 + 8);
  EXPECT_EQ(d->RecordSize(), int32_t(sizeof(TLangDialogRecord)));
  int buttons = 0;
  for (int32_t i = 0; i < d->ViewCount(); ++i) buttons += dynamic_cast<TButtonCtrl*>(d->View(i)) != nullptr;
  EXPECT_EQ(buttons, 2);
  // Many languages: ten lines of list.
  d = LangDialogBuild(std::vector<int>(40, 0));
  EXPECT_EQ(d->initrect.Bottom - d->initrect.Top, 18);

  EXPECT_EQ(LangMenuText(), std::u16string(loadstrW(1199)) + u" (English)");
}

}  // namespace
}  // namespace vorn::testing
