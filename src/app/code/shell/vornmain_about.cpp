// The About box.
#include "shell/vornmain_about.h"

#include <algorithm>

#include "foundation/srcstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

// Lays out the About dialog from the top down: product name, optional translator lines, web and
// mail links, and the Close button. Texts are wrapped before the dialog is created, because their
// line counts decide its height. The row counter then has to follow the same sums as that height,
// so a row added in one place must be added in the other.
constexpr uint16_t kStrAboutTitle = 2206, kStrWebsite = 2225, kStrContact = 2227,
                   kStrClose = 1298;
constexpr int32_t kHelpAbout = 7377;
constexpr char16_t kProduct[] = u"VORN 3.6.0.770";
constexpr int32_t kProductWrap = 62, kTranslatorWrap = 70, kTranslatorLines = 2;
constexpr int32_t kWidth = 76, kTextLeft = 9;
// The maker's pages; the site's language folder follows the language code.
constexpr char16_t kSite[] = u"https://vorn.example.org/";
constexpr char16_t kContact[] = u"mailto:support@vorn.example.org";

// The translator's information: string 256, or the marks of an unverified translation.
std::u16string translatorInfo() {
  std::u16string s = loadlangstrW(GetCurLangId(), kLngTranslatorInfo);
  if (s == u"\u0002") return u"Translation is not verified";
  if (s == u"\u0001") return u"Translator info is not verified";
  return s;
}

// The language code for the site's folder: letters, digits and '-' only, else English's.
std::u16string siteLanguage() {
  std::u16string code = loadstrW(kLngShortName);
  // The code becomes part of a web address, so one bad character rejects it as a whole: "pt-BR"
  // passes, while "zh_CN" gives "en". Empty codes and those over 16 characters are replaced too.
  bool ok = !code.empty() && code.size() <= 16;
  for (char16_t c : code)
    ok = ok && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                (c >= u'0' && c <= u'9') || c == u'-');
  return ok ? code : std::u16string(u"en");
}

}  // namespace

std::unique_ptr<TDialog> DlgAboutBuild() {
  int32_t productlines = 0, width = 0;
  const std::u16string product = inpTextFormatEx(kProduct, kProductWrap, &productlines, &width);
  int32_t infolines = 0;
  std::u16string info = translatorInfo();
  if (!info.empty()) {
    info = inpTextFormatEx(info, kTranslatorWrap, &infolines, &width);
    if (infolines > kTranslatorLines) {
      // At most two lines: the rest is cut.
      size_t end = 0;
      // Finds the line break that ends the second line. In "ab\ncd\nef" the breaks are at 2 and 5,
      // and cutting at 5 leaves "ab\ncd".
      for (int l = 0; l < kTranslatorLines && end != std::u16string::npos; l++)
        end = info.find(u'\n', end ? end + 1 : 0);
      if (end != std::u16string::npos) info.resize(end);
      infolines = kTranslatorLines;
    }
  }
  int32_t y = 1;
  // One product line without translator lines gives 9 rows: links on rows 3 and 4, the button on 6
  // and 7. Two translator lines add three rows, one of them blank.
  const int32_t height = 1 + productlines + 1 + (infolines ? infolines + 1 : 0) + 2 + 1 + 3;
  auto d = std::make_unique<TDialog>(TRect{0, 0, kWidth, height}, TextArg::id(kStrAboutTitle), 0);
  d->helpcontext = kHelpAbout;
  d->NewLeftIcon(kMsgImageApp);
  d->NewText(TRect{kTextLeft, y, kWidth - 2, y + productlines}, TextArg(product.c_str()));
  y += productlines + 1;
  if (infolines) {
    d->NewText(TRect{kTextLeft, y, kWidth - 2, y + infolines}, TextArg(info.c_str()));
    y += infolines + 1;
  }
  const std::u16string site = std::u16string(kSite) + siteLanguage() + u"/";
  d->NewText(TRect{kTextLeft, y, kTextLeft + 12, y + 1}, TextArg::id(kStrWebsite));
  d->NewLink(TRect{kTextLeft + 12, y, kWidth - 2, y + 1}, TextArg(site.c_str()),
             TextArg(site.c_str()), 0);
  y++;
  d->NewText(TRect{kTextLeft, y, kTextLeft + 12, y + 1}, TextArg::id(kStrContact));
  // Drops the 7 characters of "mailto:" from the shown text; the link's target keeps them.
  const std::u16string mail = std::u16string(kContact).substr(7);
  d->NewLink(TRect{kTextLeft + 12, y, kWidth - 2, y + 1}, TextArg(mail.c_str()),
             TextArg(kContact), 0);
  y += 2;
  d->NewButton(TRect{kWidth / 2 - 6, y, kWidth / 2 + 6, y + 2}, TextArg::id(kStrClose), cmOK,
               TButtonCtrl::kDefault);
  return d;
}

// The dialog is owned here and freed once the modal run has returned.
void DlgAbout(TUIEventTarget* owner) {
  std::unique_ptr<TDialog> d = DlgAboutBuild();
  ExecuteDialog(owner, d.get(), nullptr);
}

}  // namespace vorn
