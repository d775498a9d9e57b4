// Building a language table from the entries of a file: version range, signatures, UTF-16
// texts and the placeholder check against English.
#include <cstring>

#include "foundation/_utf8.h"
#include "foundation/codepages.h"
#include "foundation/scanner.h"
#include "foundation/srcstr_file.h"
#include "foundation/sysfunc_format.h"
#include "foundation/u_crc32.h"
#include "foundation/uihooks.h"

namespace vorn {

// Turns the 8-bit entries of one read into a UTF-16 table, or refuses them. lng_build_table checks
// the version first, then settles flags and code page, which the conversion in to_utf16 depends
// on. On a full load it hashes the entries before it changes any of them, may ask about an
// unverified translation, and at the end compares a translation's placeholders with English. It
// edits the entries it is given, so a read state serves for one build.
uint8_t applylngcodepage = 0;

namespace {

constexpr uint32_t kUnverifiedFlags = 785;  // Yes and No, No the default, icon kind 1
constexpr int kSignatureUnits = 255;

// ASCII only: the bytes of accented UTF-8 letters count as neither.
bool is_letter_or_digit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One item of 8-bit text (UTF-8, or the code page when one is given) as UTF-16, with the
// no-break spaces and the '^' marks applied.
void append_item(std::u16string& out, std::string_view item, int codepage, bool rtlmarks) {
  std::u16string w(item.size() + 1, u'\0');
  int n = 0;
  if (!item.empty())
    n = codepage >= 0 ? CP_to_UTF16_buf_ex(item.data(), w.data(), int(item.size()), int(item.size()), codepage)
                      : utf8_to_wc(item.data(), w.data(), int(item.size()), int(item.size()));
  w.resize(size_t(n > 0 ? n : 0));
  for (size_t i = 0; i < w.size(); i++) {
    char16_t c = w[i];
    // The backslash that protects a '~' stays in the text: "10~MB" gets a no-break space, while
    // "a\~b" is kept as it is.
    if (c == u'~' && (i == 0 || w[i - 1] != u'\\')) c = u'\u00A0';
    // Dropped only at the start of an item or of a line: "^File\r^Edit" becomes "File\rEdit",
    // while "a^b" keeps its mark.
    if (c == u'^' && (i == 0 || w[i - 1] == u'\r' || w[i - 1] == u'\n')) continue;
    if (rtlmarks && c == u'(') out.push_back(u'\u200F');
    out.push_back(c);
    if (rtlmarks && c == u')') out.push_back(u'\u200F');
  }
}

std::unique_ptr<char16_t[]> to_utf16(const std::string& entry, int codepage, bool rtlmarks) {
  std::u16string out;
  std::string_view rest(entry);
  // At most 4,095 source characters: a list keeps its items while they fit.
  bool list = false;
  for (;;) {
    size_t z = rest.find('\0');
    std::string_view item = rest.substr(0, z);
    if (item.size() > size_t(kLangMaxTextUnits) - out.size()) {
      if (list) break;
      item = item.substr(0, size_t(kLangMaxTextUnits) - out.size());
    }
    append_item(out, item, codepage, rtlmarks);
    if (z == std::string_view::npos) break;
    out.push_back(u'\0');
    list = true;
    rest.remove_prefix(z + 1);
  }
  auto p = std::make_unique<char16_t[]>(out.size() + 2);  // a list ends with an empty item
  std::memcpy(p.get(), out.data(), out.size() * sizeof(char16_t));
  p[out.size()] = 0;
  p[out.size() + 1] = 0;
  return p;
}

// Two texts match when both lack placeholders, whatever they say, or when the formatter gives the
// same result for both with a null argument list. The differing first characters keep the three
// kinds of result apart.
std::u16string signature_of(const TLangTable* t, int id) {
  if (!t || !t->text[size_t(id)]) return u"N/A";
  if (!(t->flags[size_t(id)] & kLangHasPlaceholders)) return u"\"";
  char16_t buf[kSignatureUnits + 1];
  int n = FormatStrW(buf, t->text[size_t(id)].get(), nullptr, kSignatureUnits);
  return u"%" + std::u16string(buf, size_t(n > 0 ? n : 0));
}

}  // namespace

// "50% done" gives false because the blank ends the search, and "%-5d" gives true at the 5. A zero
// byte ends it too, so a match cannot reach into the next list item.
bool lng_has_placeholders(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    while (j < s.size()) {
      uint8_t c = uint8_t(s[j]);
      if (is_letter_or_digit(c)) return true;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) break;
      j++;
    }
  }
  return false;
}

bool lng_version_ok(const LngEntries& e) {
  uint64_t made = 0, needs = 0;
  if (!e[kLngVersion] || !lng_number(*e[kLngVersion], made) || made < kLangOldestVersion) return false;
  // With id 99 at 03050000 a file made for 03070000 is accepted; without a readable id 99 it is
  // refused.
  if (e[kLngMinVersion] && lng_number(*e[kLngMinVersion], needs)) return needs <= kLangProgramVersion;
  return made <= kLangProgramVersion;
}

std::unique_ptr<TLangTable> lng_build_table(LngReadState& st, const LngBuild& how) {
  LngEntries& e = st.entries;
  if (!lng_version_ok(e)) return nullptr;

  auto t = std::make_unique<TLangTable>();
  t->full = how.full ? 1 : 0;
  if (e[kLngFlags]) {
    ScanArgs out;
    out.l();
    if (Scanf(e[kLngFlags]->c_str(), u"%l", &out, false) == 0) t->langflags = uint32_t(out.readUnsigned(0, 4));
  }
  if (e[kLngCodePage]) {
    t->codepage = xlt_gettable(e[kLngCodePage]->c_str());
    t->cpdiffers = t->codepage >= 0 && t->codepage != curcodetable;
  }

  // Taken from the file's own text, before the code below may put a marker in its place.
  std::optional<std::array<uint8_t, 4>> infosig;
  if (e[kLngTranslatorInfo]) infosig = lng_info_signature(lng_text8(*e[kLngTranslatorInfo]));

  // A header load stops before id 202, so it has no signature to verify and leaves crc at 0.
  if (how.full) {
    auto digest = lng_file_digest(e);
    t->crc = crc32(digest.data(), ptrdiff_t(digest.size()));
    if (e[kLngSignature]) {
      const std::string& s = *e[kLngSignature];
      t->verified = lng_verify_signature(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), digest);
    }
    if (how.translation && !t->verified) {
      if ((how.ask || st.reports) &&
          FoundationMessageBox(u"The selected translation is not verified.\rAre you sure you wish to continue?",
                               kUnverifiedFlags) != kIdYes)
        return nullptr;
      // With reports off, the translator information is replaced by a marker and texts 129 to 133
      // are removed, so lookups take them from English.
      if (!st.reports) {
        e[kLngTranslatorInfo] = std::string("\x02");
        for (int id = 129; id <= 133; id++) e[size_t(id)].reset();
      }
    }
  }
  if (infosig) {
    // A missing, wrongly sized or different signature overwrites the translator information,
    // including a marker set above.
    const auto& s = e[kLngInfoSignature];
    if (!s || s->size() != 4 || std::memcmp(s->data(), infosig->data(), 4) != 0)
      e[kLngTranslatorInfo] = std::string("\x01");
  }

  const bool rtlmarks = (t->langflags & kLangRtlText) && !applylngcodepage;
  for (int id = kLangMinId; id <= kLangMaxId; id++) {
    auto& entry = e[size_t(id)];
    if (!entry) continue;
    if (lang_is_raw_id(id)) {
      t->raw[size_t(id)].emplace(entry->begin(), entry->end());
      continue;
    }
    if (lng_has_placeholders(*entry)) t->flags[size_t(id)] |= kLangHasPlaceholders;
    t->text[size_t(id)] = to_utf16(*entry, t->codepage, rtlmarks);
  }

  if (how.full && how.translation && how.english) {
    const TLangTable* en = how.english;
    for (int id = 998; id <= kLangMaxId; id++) {
      bool has = bool(t->text[size_t(id)]);
      if (!has && !(st.reports && (id < 3570 || (t->langflags & kLangCheckAll)))) continue;
      std::u16string mine = signature_of(t.get(), id), theirs = signature_of(en, id);
      if (mine == theirs) continue;
      if (st.reports) {
        char16_t buf[1024];
        FmtArgs a;
        a.l(int32_t(id)).s(st.filename.c_str()).s(mine.c_str()).s(theirs.c_str());
        FormatStrW(buf, u"Language file string %l= error:\r\r== %s ==\r%s\r\r== en ==\r%s", &a, 1023);
        lng_report(st, buf);
      }
      // With the text gone, loadstrex falls back to English, so differing placeholders do not meet
      // arguments meant for the English text. A text that English lacks is dropped as well, since
      // its signature there is "N/A".
      t->text[size_t(id)].reset();
      t->flags[size_t(id)] = 0;
    }
  }
  return t;
}

}  // namespace vorn
