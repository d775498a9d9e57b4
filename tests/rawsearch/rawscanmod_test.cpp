// The raw scan module's block scan on small buffers: files opened at their start signatures and
// ended by end markers, text ends, later starts and the run's end; runs of zero bytes; the ZIP end
// record without its start; overlapping and unreadable data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../scan/scantest_support.h"
#include "foundation/uihooks.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"

namespace vorn {
namespace {

// A context with the built-in table and its module, fed as the scan loop feeds it.
struct scan {
  test::ctxptr ctx;
  trawscan_module* m = nullptr;
  scan() {
    devscan_addrawinfo(ctx);
    m = rawscan_module(ctx);
    ctx->rangestart = 0;
    ctx->rangeend = int64_t(1) << 40;
  }
  rawinfo& ri() const { return *ctx->raw.get(); }
  // A data call: bytes at sector, with the usual 4 KiB look-ahead of zeros after them.
  void data(int64_t sector, const std::vector<uint8_t>& bytes, int64_t gapfree = -1,
            uint32_t unreadable = 0) {
    ctx->scanbuf.assign(bytes.begin(), bytes.end());
    ctx->scanbuf.resize(bytes.size() + 4096, 0);
    ctx->buffill = uint32_t(ctx->scanbuf.size());
    m->processblock(uint32_t(bytes.size()), unreadable, sector, gapfree < 0 ? sector : gapfree, 0);
  }
  // The completion call.
  void complete() {
    ctx->sec = ctx->rangeend;
    m->processblock(0, 0, ctx->sec, 0, 0);
  }
  std::vector<rawfoundfile> found(int32_t type) const { return ri().rec(type).fids; }
};

// Sectors of filler that no signature, marker or text test takes: non-zero bytes with control
// characters among them.
std::vector<uint8_t> sectors(size_t n) {
  std::vector<uint8_t> b(n * 512);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(1 + (i * 7) % 61);
  return b;
}
void put(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), s.size());
}
// Ends the data of the sector holding position end - 1 at end: zeros after it to the sector end.
void endat(std::vector<uint8_t>& b, size_t end, const std::string& tail) {
  put(b, end - tail.size(), tail);
  std::memset(b.data() + end, 0, (end + 511) / 512 * 512 - end);
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 14);

TEST(RawScanModule, PngEndsAfterTheIendCrc) {
  scan s;
  std::vector<uint8_t> b = sectors(8);
  put(b, 512, kPng);
  endat(b, 512 * 4 + 100, std::string("IEND\xAE\x42\x60\x82", 8));
  s.data(0, b);
  const auto png = s.found(13);
  ASSERT_EQ(png.size(), 1u);
  EXPECT_EQ(png[0].position, 512);
  EXPECT_EQ(png[0].third, uint32_t(512 * 3 + 100));
}

TEST(RawScanModule, JpegKeepsItsLastMarkerUntilTheNextStartOrTheRunEnd) {
  for (const bool nextstart : {true, false}) {
    SCOPED_TRACE(nextstart);
    scan s;
    std::vector<uint8_t> b = sectors(16);
    put(b, 0, kJpeg);
    endat(b, 512 * 2 + 10, "\xFF\xD9");  // a marker followed by zero slack
    endat(b, 512 * 5 + 30, "\xFF\xD9");  // a later one replaces it
    if (nextstart) put(b, 512 * 9, kPng);
    s.data(0, b);
    s.complete();
    const auto jpeg = s.found(18);
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_EQ(jpeg[0].position, 0);
    if (nextstart) {
      EXPECT_EQ(jpeg[0].third, uint32_t(512 * 5 + 30));
    } else {
      EXPECT_EQ(jpeg[0].third, 0u);
      const auto marker = s.found(5);
      ASSERT_EQ(marker.size(), 1u);
      EXPECT_EQ(marker[0].position, 512 * 5 + 30);
      // The completion call also ran the size recalculation over everything recorded.
      EXPECT_EQ(s.ri().recalcmark, s.ctx->fidsfound + s.ri().eofsfound);
    }
  }
}

TEST(RawScanModule, ZipEndRecordAloneRecordsTheArchiveFromItsEnd) {
  scan s;
  std::vector<uint8_t> b = sectors(8);
  // An archive of 1,500 bytes starting at 1,024: its end record ends at 2,524.
  std::string eocd("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12);
  const uint32_t dirsize = 100, dirofs = 1378;
  eocd.append(reinterpret_cast<const char*>(&dirsize), 4);
  eocd.append(reinterpret_cast<const char*>(&dirofs), 4);
  eocd.append(2, '\0');
  put(b, 2524 - 22, eocd);
  std::memset(b.data() + 2524, 0, 4096 - 2524);
  s.data(0, b);
  const auto zip = s.found(8);
  ASSERT_EQ(zip.size(), 1u);
  EXPECT_EQ(zip[0].position, 1024);
  EXPECT_EQ(zip[0].third, 1500u);
}

TEST(RawScanModule, PdfEndsAfterTheLineEndOfItsSecondPercentEof) {
  for (const bool second : {true, false}) {
    SCOPED_TRACE(second);
    scan s;
    std::vector<uint8_t> b = sectors(8);
    put(b, 0, "%PDF-1.4\n");
    endat(b, 512 * 3 + 40, second ? "\n%%EOF\r\n" : "\nx%EOF\r\n");
    s.data(0, b);
    s.complete();
    const auto pdf = s.found(14);
    ASSERT_EQ(pdf.size(), 1u);
    EXPECT_EQ(pdf[0].third, second ? uint32_t(512 * 3 + 40) : 0u);
  }
}

TEST(RawScanModule, TextEndsWhereItsTextEnds) {
  {
    scan s;
    std::vector<uint8_t> b = sectors(4);
    std::string html = "<html><body>";
    html.resize(100, 'x');
    std::memset(b.data() + 512, 0, 512);
    put(b, 512, html);
    s.data(0, b);
    const auto f = s.found(22);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].third, 100u) << "the exact size";
  }
  {
    scan s;
    std::vector<uint8_t> b = sectors(4);
    std::string html = "<html><body>";
    html.resize(512, 'x');
    put(b, 512, html);
    b[1024] = 0x01;  // the next sector is binary from its first byte
    s.data(0, b);
    const auto f = s.found(22);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].third, 512u | kFidMeasured) << "up to the binary sector, an upper bound";
  }
  {
    // Text that ends inside a sector with other bytes right after it: the bound keeps the
    // sector's leading text (the start sector's own too), so no text is cut off.
    for (const size_t len : {size_t(77), size_t(600)}) {
      SCOPED_TRACE(len);
      scan s;
      std::vector<uint8_t> b = sectors(4);
      std::string html = "<html><body>";
      html.resize(len, 'x');
      put(b, 512, html);
      b[512 + len] = 0x01;  // a binary byte right after the text
      s.data(0, b);
      const auto f = s.found(22);
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].third, uint32_t(len) | kFidMeasured);
    }
  }
}

TEST(RawScanModule, ASecondIsoStartTooCloseIsIgnored) {
  scan s;
  std::vector<uint8_t> b = sectors(8);
  put(b, 0, std::string("\x01" "CD001\x01\0", 8));
  put(b, 1024, std::string("\x01" "CD001\x01\0", 8));
  s.data(64, b);
  s.complete();
  EXPECT_EQ(s.found(45).size(), 1u);
}

TEST(RawScanModule, OnlyTheLongestZeroRunOfAWindowIsRecorded) {
  scan s;
  const size_t mib = 1 << 20;
  std::vector<uint8_t> b = sectors(24 * mib / 512);
  std::memset(b.data(), 0, mib);                      // 1 MiB at 0
  std::memset(b.data() + 2 * mib, 0, 3 * mib);        // 3 MiB at 2 MiB
  std::memset(b.data() + 12 * mib, 0, mib);           // 8 MiB or more after the first
  s.data(0, b);
  const auto runs = s.found(kRawTypeZero);
  ASSERT_GE(runs.size(), 1u);
  EXPECT_EQ(runs[0].position, int64_t(2 * mib));
  EXPECT_EQ(runs[0].third, uint32_t(3 * mib));
  for (const auto& r : runs) EXPECT_NE(r.position, 0) << "the 1 MiB run of the same window";
}

TEST(RawScanModule, OverlapHandledByThePreviousCallIsSkipped) {
  scan s;
  s.data(0, sectors(16));
  std::vector<uint8_t> b = sectors(16);
  put(b, 0, "GIF89a");        // at sector 8, already handled: not looked at again
  put(b, 4096, "%PDF-1.5\n");  // at sector 16: new
  s.data(8, b, 0);
  s.complete();
  EXPECT_TRUE(s.found(20).empty());
  ASSERT_EQ(s.found(14).size(), 1u);
  EXPECT_EQ(s.found(14)[0].position, 16 * 512);
}

TEST(RawScanModule, UnreadableBytesExtendAZeroRunAndNoSectorIsExamined) {
  scan s;
  std::vector<uint8_t> none;
  s.data(0, none, -1, 8192);
  s.complete();
  const auto runs = s.found(kRawTypeZero);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].position, 0);
  EXPECT_EQ(runs[0].third, 8192u);
}

TEST(RawScanModule, TitlesAndRowsStartAtTheFirstShownType) {
  scan s;
  char16_t t[40];
  EXPECT_EQ(s.m->firstshown, 11);
  s.m->GetVTitle(0, t, true, 39);
  EXPECT_EQ(std::u16string(t), u"xml");
  s.m->GetTitle(t, 39);
  EXPECT_EQ(std::u16string(t), u"Raw");
}

// The found-volume rows start at type 11, or at type 3 in expert mode (the module asks when it
// is made).
TEST(RawScanModule, RowsStartAtTypeElevenOrThreeForExperts) {
  {
    scan s;
    EXPECT_EQ(s.m->firstshown, 11);
  }
  rawscan_setexpertfn([] { return true; });
  {
    scan s;
    EXPECT_EQ(s.m->firstshown, 3);
  }
  rawscan_setexpertfn(nullptr);
}

// Eight files open: a ninth start closes the oldest, recording its last marker with it.
TEST(RawScanModule, ANinthOpenFileClosesTheOldestWithItsPart) {
  scan s;
  s.data(0, sectors(8));
  const int32_t open[kRawOpenMax] = {18, 11, 12, 13, 14, 19, 20, 21};
  for (int32_t i = 0; i < kRawOpenMax; i++) {
    ftstate& f = s.m->ft[size_t(open[i])];
    f.open = 1;
    f.start = 512 * i;
    s.m->openlist[size_t(i)] = int16_t(open[i]);
  }
  s.m->opennum = kRawOpenMax;
  s.m->ft[18].partofs = 300;  // the JPEG's last FF D9 ended 300 bytes after its start
  // An unreliable start (an ID3 tag without a text frame first) ends none of them by itself.
  std::vector<uint8_t> b = sectors(1);
  put(b, 0, std::string("ID3\x03\0\0\0\0\0\x10" "APIC", 14));
  s.data(8, b, 0);
  EXPECT_EQ(s.m->opennum, kRawOpenMax);
  EXPECT_EQ(s.m->openlist[0], 11);
  EXPECT_EQ(s.m->openlist[kRawOpenMax - 1], 26);
  ASSERT_EQ(s.found(18).size(), 1u);
  EXPECT_EQ(s.found(18)[0].position, 0);
  ASSERT_EQ(s.found(5).size(), 1u);
  EXPECT_EQ(s.found(5)[0].position, 300);
}

// A file still open when the scanned data reaches 1 GiB past its start is closed there.
TEST(RawScanModule, AFileOpenPastOneGibIsClosed) {
  scan s;
  std::vector<uint8_t> b = sectors(8);
  put(b, 0, kJpeg);
  endat(b, 512 * 2 + 10, "\xFF\xD9");
  put(b, 512 * 4, kPng);  // unrelated, reliable: ends the JPEG at its marker
  s.data(0, b);
  ASSERT_EQ(s.found(18).size(), 1u);
  ASSERT_TRUE(s.m->ft[13].open);
  // The next call joins the run 1 GiB later (as a long scan without a gap reaches it).
  s.m->lastend = kRawOpenSpan - 4096;
  s.data((kRawOpenSpan - 4096) / 512, sectors(8), 0);
  EXPECT_FALSE(s.m->ft[13].open);
  ASSERT_EQ(s.found(13).size(), 1u);
  EXPECT_EQ(s.found(13)[0].position, 512 * 4);
  EXPECT_EQ(s.m->opennum, 0);
}

// The rows of the found-volumes list: one per titled type from the first shown, its count of
// found files in the Files column; end-marker types without a default extension and "cdoc-r"
// only for experts.
TEST(RawScanModule, RowsOfTheFoundVolumesList) {
  for (const bool experts : {false, true}) {
    SCOPED_TRACE(experts);
    rawscan_setexpertfn(experts ? +[] { return true; } : nullptr);
    scan s;
    std::vector<uint8_t> b = sectors(8);
    put(b, 0, kPng);
    s.data(0, b);
    s.complete();
    s.m->update_volumes_sync(false, nullptr);  // as the window does after the completion
    const int32_t first = s.m->firstshown;
    const auto& rows = s.m->vols.entries;
    auto row = [&](int32_t type) -> const foundvolume* {
      const size_t i = size_t(type - first);
      return type >= first && i < rows.size() && rows[i].state != kVolRemoved ? &rows[i]
                                                                                : nullptr;
    };
    ASSERT_NE(row(13), nullptr);
    EXPECT_EQ(row(13)->state, 1) << "found";
    // The count is the row's file count; a type has no start on the device (no "0::1" in the
    // Start LBA column).
    EXPECT_EQ(row(13)->filescount(), 1);
    EXPECT_EQ(row(13)->start(), -1);
    EXPECT_EQ(row(18)->filescount(), 0);
    ASSERT_NE(row(18), nullptr);
    EXPECT_EQ(row(18)->state, 2) << "not found";
    EXPECT_EQ(row(93) != nullptr, experts) << "cdoc-r";
    EXPECT_EQ(row(10) != nullptr, experts) << "the empty-area marker type";
  }
  rawscan_setexpertfn(nullptr);
}

// Found entries that memory refused are counted; when the scan is suspended or stopped the user
// is told how many, once.
TEST(RawScanModule, DroppedEntriesAreReportedWhenTheScanStops) {
  static std::vector<std::u16string> boxes;
  boxes.clear();
  SetMessageBoxHook([](const char16_t* text, uint32_t) {
    boxes.emplace_back(text);
    return kIdOk;
  });
  scan s;
  s.m->onDlgStop(true, false, nullptr);
  EXPECT_TRUE(boxes.empty()) << "nothing dropped: no message";
  s.ri().dropped = 3;
  s.m->onDlgStop(true, false, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(u"3 found files could not be recorded", 0), 0u);
  s.m->onDlgStop(true, false, nullptr);
  EXPECT_EQ(boxes.size(), 1u) << "told once";
  s.ri().dropped = 5;
  s.m->onDlgStop(false, true, nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].rfind(u"2 found files", 0), 0u);
  SetMessageBoxHook(nullptr);
}

}  // namespace
}  // namespace vorn
