// The string search against a plain scan of the same bytes: random buffers with planted
// strings, searched forward and backward, from a cursor and over the whole object, exact and
// folded (8-bit and UTF-16 at odd and even offsets), at a sector offset, with blocks small
// enough that hits cross their seams; the run of back-to-back copies; the history; and over a
// real image file against grep -obUaF.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../devices/devtest_support.h"
#include "../support/testcmd.h"
#include "../volumes/voltest_support.h"
#include "sectortools_support.h"
#include "devices/devinitopen.h"
#include "foundation/codepages.h"
#include "sectortools/strsearch.h"

namespace vorn {
namespace {

struct Model {
  const std::vector<uint8_t>& data;
  const strsearchsettings& s;
  int64_t S;

  std::vector<uint8_t> image() const {
    const int64_t T = searchstr_imagelen(s);
    std::vector<uint8_t> im(static_cast<size_t>(T));
    for (int64_t i = 0; i < T; i++) im[size_t(i)] = s.pattern[size_t(i % s.length)];
    if (!s.casesensitive) searchstr_fold(im.data(), T, s.unicode, false);
    return im;
  }
  bool at(int64_t c) const {
    const std::vector<uint8_t> im = image();
    const int64_t T = int64_t(im.size());
    if (c < 0 || c + T > int64_t(data.size())) return false;
    if (s.secofson && c % S != s.secofs) return false;
    std::vector<uint8_t> b(data.begin() + c, data.begin() + c + T);
    if (!s.casesensitive) searchstr_fold(b.data(), T, s.unicode, false);
    return b == im;
  }
  // The expected position, -1 not found.
  int64_t find(int64_t cursor) const {
    const int64_t T = searchstr_imagelen(s), Z = int64_t(data.size());
    int64_t Q;
    if (s.fromcursor) {
      int64_t P = cursor;
      if (s.secofson) P = P / S * S + s.secofs;
      const int64_t D = s.secofson ? S : 1;
      if (s.forward) {
        Q = P + D;
      } else {
        Q = P;
        do Q -= D;
        while (Q >= 0 && Q + T > Z);
      }
    } else {
      Q = s.forward ? 0 : Z - T;
    }
    if (s.forward) {
      for (int64_t c = std::max<int64_t>(Q, 0); c + T <= Z; c++)
        if (at(c)) return c;
    } else {
      for (int64_t c = Q; c >= 0; c--)
        if (at(c)) return c;
    }
    return -1;
  }
};

int64_t run(const std::vector<uint8_t>& data, const strsearchsettings& s, int64_t cursor,
            int64_t block, int32_t& result) {
  strsearchreader read = [&](int64_t pos, uint32_t count, uint8_t* buf, uint32_t& done, uint32_t) {
    done = 0;
    if (pos < 0 || pos >= int64_t(data.size())) return logerror(0);
    done = uint32_t(std::min<int64_t>(count, int64_t(data.size()) - pos));
    std::memcpy(buf, data.data() + pos, done);
    return logerror(0);
  };
  int64_t position = -1;
  result = strsearch_run(read, int64_t(data.size()), 512, block, cursor, s, nullptr, position);
  return position;
}

void setpattern(strsearchsettings& s, const std::vector<uint8_t>& p) {
  s.length = int32_t(p.size());
  std::memcpy(s.pattern, p.data(), p.size());
}

std::vector<uint8_t> utf16(const char* text) {
  std::vector<uint8_t> out;
  for (const char* c = text; *c; c++) {
    out.push_back(uint8_t(*c));
    out.push_back(0);
  }
  return out;
}

TEST(StrSearch, AgreesWithAPlainScan) {
  std::mt19937 rnd(7);
  std::vector<uint8_t> data(40000);
  for (auto& b : data) b = uint8_t(rnd() % 7 == 0 ? 'a' + rnd() % 4 : rnd());
  // Planted: ASCII across a 1,024-byte block seam, UTF-16 at odd and even offsets in mixed case,
  // 55 AA at byte 510 of two sectors and elsewhere.
  auto plant = [&](int64_t at, const std::vector<uint8_t>& p) {
    std::memcpy(data.data() + at, p.data(), p.size());
  };
  const std::vector<uint8_t> word = {'N', 'e', 'e', 'D', 'l', 'e'};
  for (int64_t at : {1021, 5000, 17407, 39990}) plant(at, word);
  const std::vector<uint8_t> wide = utf16("NeeDle");
  const std::vector<uint8_t> widelow = utf16("needle");
  for (int64_t at : {2047, 9000, 20001, 33333}) plant(at, at % 2 ? wide : widelow);
  for (int64_t at : {510, 3 * 512 + 510, 700, 8190, 30 * 512 + 510}) plant(at, {0x55, 0xAA});
  struct Case {
    std::vector<uint8_t> pattern;
    bool casesensitive, unicode, secofson;
  } cases[] = {
      {{'N', 'e', 'e', 'D', 'l', 'e'}, true, false, false},
      {{'n', 'E', 'E', 'd', 'L', 'E'}, false, false, false},
      {utf16("nEEdLE"), false, true, false},
      {utf16("NeeDle"), true, true, false},
      {{0x55, 0xAA}, true, false, true},
      {{0x55, 0xAA}, false, false, true},
  };
  // Also with a code page whose table folds more than four bytes to 'N' (the search then folds
  // its buffer ahead of the scan), planted at a few places.
  const auto saved = upcasetabA;
  struct Restore {
    const std::array<uint8_t, 256>& saved;
    ~Restore() { upcasetabA = saved; }
  } restore{saved};
  int checked = 0, found = 0;
  for (bool widened : {false, true}) {
    if (widened) {
      for (int b = 0xC0; b < 0xC5; b++) upcasetabA[size_t(b)] = 'N';
      for (int64_t at : {3000, 12001, 25000})
        plant(at, {uint8_t(0xC0 + at % 5), 'e', 'E', 'd', 'l', 'e'});
    }
    for (const Case& k : cases)
      for (int64_t block : {512, 1024, 4096, 65536})
        for (bool forward : {true, false})
          for (bool fromcursor : {true, false})
            for (int64_t cursor : {int64_t(0), int64_t(1021), int64_t(2047), int64_t(9000),
                                   int64_t(17500), int64_t(39999)}) {
              if (!fromcursor && cursor != 0) continue;
              strsearchsettings s;
              setpattern(s, k.pattern);
              s.casesensitive = k.casesensitive;
              s.unicode = k.unicode;
              s.secofson = k.secofson;
              s.secofs = 510;
              s.forward = forward;
              s.fromcursor = fromcursor;
              const Model m{data, s, 512};
              const int64_t want = m.find(cursor);
              int32_t result;
              const int64_t got = run(data, s, cursor, block, result);
              ASSERT_EQ(result, want >= 0 ? kStrFound : kStrNotFound)
                  << "case " << checked << " block " << block << " forward " << forward
                  << " cursor " << cursor;
              if (want >= 0) {
                EXPECT_EQ(got, want) << "case " << checked << " block " << block << " forward "
                                     << forward << " cursor " << cursor;
                found++;
              }
              checked++;
            }
  }
  EXPECT_GT(found, checked / 2);
}

std::vector<uint8_t> units(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

// Folded UTF-16 against the plain scan: letters beyond ASCII, a first unit that several units
// fold to (more than four low bytes with the table widened), one that units of three 256-unit
// rows fold to (a low byte of one row beside the high byte of another is no hit), an odd image
// whose last byte is compared as it stands, a one-byte image; planted in other cases at odd and
// even offsets and across block seams, searched both ways, from cursors and at a sector offset.
TEST(StrSearch, FoldedUtf16AgreesWithAPlainScan) {
  const auto saved = upcasetabW;
  // Five more units fold to U+2C00 (each its own low byte), so that the first unit of an image
  // starting with it has six.
  for (char16_t u : {u'\u2C40', u'\u2C51', u'\u2C62', u'\u2C73', u'\u2C84'}) upcasetabW[u] = u'\u2C00';
  // Two more fold to Q from other 256-unit rows: its units have three high bytes.
  for (char16_t u : {u'\u1E51', u'\u2D71'}) upcasetabW[u] = u'Q';
  struct Case {
    const char* what;
    std::vector<uint8_t> pattern;
    std::vector<std::vector<uint8_t>> planted;
  } cases[] = {
      {"latin-1", units(u"\u00C4rger"), {units(u"\u00E4RGER"), units(u"\u00C4rGeR")}},
      {"cyrillic", units(u"\u041F\u0440\u0438\u0432\u0435\u0442"),
       {units(u"\u043F\u0420\u0418\u0412\u0415\u0422"), units(u"\u041F\u0440\u0438\u0432\u0435\u0442")}},
      {"greek", units(u"\u03A3\u03BF\u03C6\u03B9\u03B1"), {units(u"\u03C3\u039F\u03A6\u0399\u0391")}},
      {"six units fold to the first", units(u"\u2C00zz"),
       {units(u"\u2C40ZZ"), units(u"\u2C84zZ"), units(u"\u2C00Zz")}},
      {"units of three rows fold to the first", units(u"Quiet"),
       {units(u"\u1E51UIET"), units(u"\u2D71uiet"), units(u"qUiEt"), units(u"\u1E71uiet")}},
      {"odd image", [] { auto v = units(u"Needle"); v.push_back(0x41); return v; }(),
       {[] { auto v = units(u"nEEDLE"); v.push_back(0x41); return v; }(),
        [] { auto v = units(u"NEEDLE"); v.push_back(0x61); return v; }()}},
      {"one byte", {0x41}, {{0x41}, {0x61}}},
  };
  std::mt19937 rnd(11);
  int checked = 0, found = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> data(17000);
    for (auto& b : data) b = uint8_t(rnd());
    const int64_t places[] = {1023, 4096, 7001, 12287, 16384};
    for (size_t i = 0; i < std::size(places); i++) {
      const std::vector<uint8_t>& p = k.planted[i % k.planted.size()];
      std::memcpy(data.data() + places[i], p.data(), p.size());
    }
    for (int64_t block : {512, 4096, 65536})
      for (bool forward : {true, false})
        for (bool secofson : {false, true})
          for (int64_t cursor : {int64_t(-1), int64_t(1023), int64_t(12000)}) {
            strsearchsettings s;
            setpattern(s, k.pattern);
            s.casesensitive = 0;
            s.unicode = 1;
            s.forward = forward;
            s.fromcursor = cursor >= 0;
            s.secofson = secofson;
            s.secofs = int32_t(places[1] % 512);
            const Model m{data, s, 512};
            const int64_t want = m.find(cursor);
            int32_t result;
            const int64_t got = run(data, s, std::max<int64_t>(cursor, 0), block, result);
            ASSERT_EQ(result, want >= 0 ? kStrFound : kStrNotFound)
                << "block " << block << " forward " << forward << " cursor " << cursor;
            EXPECT_EQ(got, want) << "block " << block << " forward " << forward << " cursor "
                                 << cursor << " sector offset " << secofson;
            found += want >= 0;
            checked++;
          }
  }
  upcasetabW = saved;
  EXPECT_GT(found, checked / 2);
}

TEST(StrSearch, EdgesOfTheWalk) {
  std::vector<uint8_t> data(4096, 0);
  const std::vector<uint8_t> p = {'a', 'b', 'c', 'd'};
  std::memcpy(data.data() + 100, p.data(), 4);
  std::memcpy(data.data() + 4092, p.data(), 4);
  strsearchsettings s;
  setpattern(s, p);
  s.casesensitive = 1;
  int32_t r;
  // From the cursor: an occurrence at the cursor is not reported; the next one is.
  EXPECT_EQ(run(data, s, 100, 512, r), 4092);
  // Backward over the whole object: the image ending at the last byte comes first.
  s.forward = 0;
  s.fromcursor = 0;
  EXPECT_EQ(run(data, s, 0, 512, r), 4092);
  // An image longer than the object; an empty or too long image searches nothing.
  s.length = 4;
  s.repetitions = 2000;
  EXPECT_EQ(run(data, s, 0, 512, r), -1);
  EXPECT_EQ(r, kStrNotFound);
  s.repetitions = 16385;
  run(data, s, 0, 512, r);
  EXPECT_EQ(r, kStrNothing) << "65,540 bytes";
  s.repetitions = 0;
  s.length = 0;
  run(data, s, 0, 512, r);
  EXPECT_EQ(r, kStrNothing);
  // A sector offset leaving no room for the image in the sector reads nothing (and never
  // past the sector).
  setpattern(s, p);
  s.secofson = 1;
  for (int32_t so : {-1, 509, 100000}) {
    s.secofs = so;
    run(data, s, 0, 512, r);
    EXPECT_EQ(r, kStrNothing) << so;
  }
}

TEST(StrSearch, EndOfARunOfCopies) {
  std::vector<uint8_t> data(8192, 0x11);
  const std::vector<uint8_t> p = {'w', 'x', 'y', 'z'};
  for (int i = 0; i < 10; i++) std::memcpy(data.data() + 1000 + 4 * i, p.data(), 4);
  strsearchsettings s;
  setpattern(s, p);
  s.casesensitive = 1;
  s.seekend = 1;
  int32_t r;
  EXPECT_EQ(run(data, s, 1000, 512, r), 1040) << "the byte after the tenth copy";
  s.forward = 0;
  EXPECT_EQ(run(data, s, 1036, 512, r), 996);
  // Off the run the search is an ordinary one.
  s.forward = 1;
  EXPECT_EQ(run(data, s, 10, 512, r), 1000);
  // Groups of two copies: the first copy of the group that differs.
  std::memcpy(data.data() + 1040, p.data(), 4);
  s.repetitions = 2;
  EXPECT_EQ(run(data, s, 1000, 512, r), 1044);
}

TEST(StrSearch, HistoryKeeps32Distinct) {
  searchstrhist.clear();
  strsearchsettings s;
  for (int i = 0; i < 33; i++) {
    const std::string t = "string" + std::to_string(i);
    setpattern(s, std::vector<uint8_t>(t.begin(), t.end()));
    searchstr_addstrrec(s);
  }
  ASSERT_EQ(searchstrhist.size(), 32u);
  EXPECT_EQ(searchstrhist.back().pattern, std::vector<uint8_t>({'s', 't', 'r', 'i', 'n', 'g', '1'}));
  // A repeated one moves to the top; another Unicode flag makes a second entry.
  setpattern(s, {'s', 't', 'r', 'i', 'n', 'g', '5'});
  searchstr_addstrrec(s);
  EXPECT_EQ(searchstrhist.size(), 32u);
  EXPECT_EQ(searchstrhist[0].pattern.back(), '5');
  EXPECT_NE(searchstrhist[1].pattern.back(), '5');
  s.unicode = 1;
  searchstr_addstrrec(s);
  EXPECT_EQ(searchstrhist[0].unicode, 1);
  EXPECT_EQ(searchstrhist[1].pattern.back(), '5');
  searchstrhist.clear();
}

// Over an image file through the device layer: every hit of a forward walk equals grep's.
TEST(StrSearch, ImageAgainstGrep) {
  if (!test::havetool("grep")) GTEST_SKIP();
  test::ScratchDir dir;
  const std::string img = dir.file("s.img");
  test::capture("head -c 8M /dev/urandom > " + img +
            " && printf 'NEEDLE-1' | dd of=" + img + " bs=1 seek=65532 conv=notrunc 2>/dev/null" +
            " && printf 'NEEDLE-1' | dd of=" + img + " bs=1 seek=1048575 conv=notrunc 2>/dev/null" +
            " && printf 'NEEDLE-1' | dd of=" + img + " bs=1 seek=8388600 conv=notrunc 2>/dev/null");
  std::vector<int64_t> want;
  {
    const std::string out = test::capture("grep -obUaF NEEDLE-1 " + img + " | cut -d: -f1");
    size_t at = 0;
    while (at < out.size()) {
      const size_t nl = out.find('\n', at);
      want.push_back(std::stoll(out.substr(at, nl - at)));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
  }
  test::DevicePtr dev = test::imagedevice(img);
  ASSERT_TRUE(dev);
  drvdata dd;
  _alldevicesectors(dd, dev.get());
  strsearchsettings s;
  setpattern(s, {'N', 'E', 'E', 'D', 'L', 'E', '-', '1'});
  s.casesensitive = 1;
  std::vector<int64_t> got;
  dd.currec = 0;
  dd.recofs = 0;
  int64_t position = -1;
  // The first from the start of the object, then on from each hit.
  s.fromcursor = 0;
  while (drvobject_searchstr(dd, s, nullptr, position, 65536) == kStrFound) {
    got.push_back(position);
    s.fromcursor = 1;
    drvdata_position2record(dd, dd.currec, dd.recofs, position);
  }
  EXPECT_EQ(got, want);
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
