// Case-insensitive and natural-order comparisons.
#include "foundation/textcompare.h"

#include "foundation/codepages.h"
#include "foundation/sysfunc.h"

namespace vorn {

static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// With a negative length a nil text reads as empty. An explicit length is taken as it stands, so a
// zero unit inside it is compared like any other character.
int CompareStringsIW(const char16_t* a, const char16_t* b, int la, int lb) {
  static const char16_t kEmpty[1] = {0};
  if (!a) a = kEmpty;
  if (!b) b = kEmpty;
  for (int i = 0;; i++) {
    bool ea = la < 0 ? a[i] == 0 : i >= la;
    bool eb = lb < 0 ? b[i] == 0 : i >= lb;
    if (ea || eb) return ea && eb ? 0 : ea ? -1 : 1;
    char16_t ua = upcasetabW[a[i]], ub = upcasetabW[b[i]];
    if (ua != ub) return sign(int(ua) - int(ub));
  }
}

static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int WStringToParts(const char16_t* text, int len, int* digits) {
  int i = 0;
  while (i < len) {
    if (!isDigit(text[i])) {
      i++;
      continue;
    }
    int j = i;
    while (j < len && isDigit(text[j])) j++;
    char16_t f = j < len ? text[j] : 0;
    // The run may be followed by ASCII punctuation, a blank or a control: "img12.png" gives 3 with
    // 2 digits. In "a1b2" the 1 is passed over as text, because b follows it, and the result is 3
    // with 1 digit.
    if (j == len || f <= 0x40 || (f >= 0x5B && f <= 0x60) || (f >= 0x7B && f <= 0x7E)) {
      if (digits) *digits = j - i;
      return i;
    }
    i = j;
  }
  if (digits) *digits = 0;
  return len;
}

int CompareNumericW(const char16_t* a, const char16_t* b, int la, int lb) {
  int za = 0, zb = 0;
  while (za < la && a[za] == u'0') za++;
  while (zb < lb && b[zb] == u'0') zb++;
  int sa = la - za, sb = lb - zb;
  // Without leading zeros the longer run is the larger number, so long runs need no conversion and
  // cannot overflow.
  if (sa != sb) return sa < sb ? -1 : 1;
  for (int i = 0; i < sa; i++)
    if (a[za + i] != b[zb + i]) return a[za + i] < b[zb + i] ? -1 : 1;
  return za == zb ? 0 : za > zb ? -1 : 1;
}

int CompareWStringsAsNumericL(const char16_t* a, const char16_t* b, int la, int lb) {
  if (!a) la = 0;
  else if (la < 0) la = WideStrLen(a, 32767);
  if (!b) lb = 0;
  else if (lb < 0) lb = WideStrLen(b, 32767);
  for (;;) {
    if (la <= 0 && lb <= 0) return 0;
    int da, db;
    int ta = WStringToParts(a, la, &da), tb = WStringToParts(b, lb, &db);
    if (int r = CompareStringsIW(a, b, ta, tb)) return r;
    if ((da == 0) != (db == 0)) return da == 0 ? -1 : 1;  // the text without a number ends first
    if (int r = CompareNumericW(a + ta, b + tb, da, db)) return r;
    // Here both sides have equal text lengths and equal run lengths. The loop ends because a part
    // without digits takes the whole rest.
    a += ta + da;
    la -= ta + da;
    b += tb + db;
    lb -= tb + db;
  }
}

int CompareWStringsAsNumeric(const char16_t* a, const char16_t* b) {
  return CompareWStringsAsNumericL(a, b, WideStrLen(a, 32767), WideStrLen(b, 32767));
}

}  // namespace vorn
