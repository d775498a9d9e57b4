// Confirming a type for its format and working out a found file's size: header fields, chains,
// sequences, end markers, empty runs and the next start; the recalculations and the ZIP test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../scan/scantest_support.h"
#include "rawsearch/rawscan.h"

namespace vorn {
namespace {

using test::ctxptr;

// A context with the built-in table whose scan has covered the first 256 MiB.
struct scanned {
  ctxptr ctx;
  scanned() {
    devscan_addrawinfo(ctx);
    ctx->scan_modules = kScanRawModule;
    ctx->rangestart = 0;
    ctx->rangeend = ctx->sec = (int64_t(256) << 20) / 512;
    ctx->block = 1;
  }
  rawinfo& ri() const { return *ctx->raw.get(); }
  ofstyp& rec(int32_t t) const { return ri().rec(t); }
  void add(int32_t t, int64_t position, uint32_t fid) { ofstyp_add(ctx, rec(t), fid, position); }
  int64_t size(int32_t t, int32_t i, int32_t* flag = nullptr, int64_t* next = nullptr) {
    int32_t f = 0;
    const int64_t s = ofstyp_getfsize(ctx, t, i, 0, f, next);
    if (flag) *flag = f;
    return s;
  }
  // The type and size code of a block.
  int32_t confirm(const std::vector<uint8_t>& b, uint32_t& fid, int64_t position = 0) {
    uint8_t reliable = 0;
    return ofstyps_getftyp(ctx, b.data(), int32_t(b.size()), reliable, fid, position);
  }
};

std::vector<uint8_t> bytes(std::initializer_list<std::pair<size_t, std::string>> parts,
                           size_t size = 4096) {
  std::vector<uint8_t> b(size, 0);
  for (const auto& [at, s] : parts) std::memcpy(b.data() + at, s.data(), s.size());
  return b;
}

TEST(RawConfirm, HeaderFieldsGiveTheSizeCode) {
  scanned s;
  uint32_t fid = 0;
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    int32_t type;
    int64_t size;
  } cases[] = {
      {"tar, size field ending in a blank: the header alone",
       bytes({{124, "00000001234 "}, {257, std::string("ustar\0" "00", 8)}}), 40, 512},
      {"tar, 11 digits and a zero byte: header and data in 512-byte units",
       bytes({{124, std::string("00000001234\0", 12)}, {257, std::string("ustar\0" "00", 8)}}),
       40, 512 + 1024},
      {"tar, a short size field: unknown", bytes({{124, std::string("1234\0", 5)},
                                                  {257, std::string("ustar  \0", 8)}}),
       40, 0},
      {"wav: the RIFF size", bytes({{0, std::string("RIFF\x10\x27\0\0WAVE", 12)}}), 19, 10000},
      {"bmp: the file size", bytes({{0, std::string("BM\x36\x30\0\0", 6)}, {14, "\x28"}}), 80,
       0x3036},
      {"7z: offset + 32 + size",
       bytes({{0, std::string("7z\xBC\xAF\x27\x1C\0\x04", 8)},
              {12, std::string("\x00\x10\0\0\0\0\0\0\x20\0\0\0\0\0\0\0", 16)}}),
       23, 0x1000 + 32 + 0x20},
      {"7z: a size over 32 bits gives nothing",
       bytes({{0, std::string("7z\xBC\xAF\x27\x1C\0\x04", 8)},
              {12, std::string("\x00\x10\0\0\0\0\0\0\x20\0\0\0\x01\0\0\0", 16)}}),
       23, 0},
      {"djvu: the FORM size + 12",
       bytes({{0, std::string("AT&TFORM\0\0\x10\0DJVMDIRM", 20)}}), 83, 0x1000 + 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.confirm(c.block, fid), c.type) << c.what;
    EXPECT_EQ(ofstyp_fidtofsize(fid), c.size) << c.what;
  }
}

TEST(RawConfirm, FormatChecksRefineOrReject) {
  scanned s;
  uint32_t fid = 0;
  // JPEG: APP0 or APP1 first is "jpeg", another first marker "jpeg-B"; a bad segment rejects.
  EXPECT_EQ(s.confirm(bytes({{0, std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11)}}), fid), 18);
  EXPECT_EQ(s.confirm(bytes({{0, std::string("\xFF\xD8\xFF\xDB\0\x04\0\0\xFF\xC0", 10)}}), fid),
            102);
  EXPECT_EQ(s.confirm(bytes({{0, std::string("\xFF\xD8\xFF\xDB\0\x04\0\0\x00\xC0", 10)}}), fid),
            -1);
  EXPECT_EQ(s.confirm(bytes({{0, std::string("\xFF\xD8\xFF\xDB\xFF\xFF", 6)}}), fid), -1)
      << "a segment past the buffer";
  // ID3: a tag header with sane fields.
  EXPECT_EQ(s.confirm(bytes({{0, std::string("ID3\x04\0\0\0\0\x10\0TIT2", 14)}}), fid), 26);
  EXPECT_EQ(s.confirm(bytes({{0, std::string("ID3\x09\0\0\0\0\x10\0TIT2", 14)}}), fid), -1);
  // A compound file whose directory lies beyond the buffer stays "doc-", with its minimum size.
  std::vector<uint8_t> ole = bytes({{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
                                    {26, std::string("\x03\0", 2)},
                                    {30, std::string("\x09\0", 2)},
                                    {48, std::string("\x40\0\0\0", 4)}});
  EXPECT_EQ(s.confirm(ole, fid), 32);
  EXPECT_EQ(ofstyp_fidtofsize(fid), 0x40 * 512 + 512);
  // ... and "doc" when the root directory names a Word document.
  ole = bytes({{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
               {26, std::string("\x03\0", 2)},
               {30, std::string("\x09\0", 2)},
               {48, std::string("\x01\0\0\0", 4)}},
              2048);
  const std::u16string root = u"Root Entry", word = u"WordDocument";
  std::memcpy(ole.data() + 1024, root.data(), 20);
  ole[1024 + 64] = 22;
  ole[1024 + 0x42] = 5;
  std::memcpy(ole.data() + 1152, word.data(), 24);
  ole[1152 + 64] = 26;
  ole[1152 + 66] = 2;
  EXPECT_EQ(s.confirm(ole, fid), 87);
  // A sector shift outside 5..24 rejects.
  ole[30] = 30;
  EXPECT_EQ(s.confirm(ole, fid), -1);
}

TEST(RawConfirm, ExecutablesAndDocx) {
  // A DOS program: no PE header, a small last page.
  std::vector<uint8_t> mz = bytes({{0, std::string("MZ\x20\x01", 4)}}, 512);
  EXPECT_EQ(exe_ftyp(mz.data(), 512), 15);
  mz[3] = 0x08;  // 0x0820 bytes in the last page: not a DOS header
  EXPECT_EQ(exe_ftyp(mz.data(), 512), -1);
  // PE images: an executable, a DLL, a header cut at the buffer's end, an offset past it.
  std::vector<uint8_t> pe = bytes({{0, "MZ"}, {60, std::string("\x80\0\0\0", 4)},
                                   {128, std::string("PE\0\0", 4)}},
                                  512);
  pe[128 + 22] = 0x02;
  EXPECT_EQ(exe_ftyp(pe.data(), 512), 16);
  pe[128 + 23] = 0x20;
  EXPECT_EQ(exe_ftyp(pe.data(), 512), 73);
  EXPECT_EQ(exe_ftyp(pe.data(), 140), 74);
  pe[60] = 0xFE;
  pe[61] = 0xFF;
  pe[62] = 0xFF;
  pe[63] = 0xFF;
  EXPECT_EQ(exe_ftyp(pe.data(), 512), 15) << "an offset past the buffer (no wrap): a DOS header";
  // Office documents by their first member's folder; anything else stays "docx-".
  auto member = [](const std::string& name) {
    std::string h("PK\3\4", 4);
    h.resize(30, 0);
    h[26] = char(name.size());
    return bytes({{0, h + name}}, 512);
  };
  for (const auto& [name, type] : std::vector<std::pair<std::string, int32_t>>{
           {"word/document.xml", 84}, {"ppt\\slides", 85}, {"xl/workbook.xml", 86},
           {"[Content_Types].xml", 46}}) {
    const std::vector<uint8_t> b = member(name);
    EXPECT_EQ(docxu_ftyp(b.data(), 512), type) << name;
  }
}

TEST(RawConfirm, VhdFooters) {
  scanned s;
  uint32_t fid = 0;
  std::string footer("conectix", 8);
  footer.resize(512, 0);
  std::memset(footer.data() + 16, 0xFF, 8);  // a fixed disk has no data offset
  const int64_t mib = 1 << 20;
  for (int i = 0; i < 8; i++) footer[size_t(48 + i)] = char((20 * mib) >> (8 * (7 - i)));
  const std::vector<uint8_t> b(footer.begin(), footer.end());
  // At 10 MiB a footer of a 20 MiB image is not its end.
  EXPECT_EQ(s.confirm(b, fid, 10 * mib), -1);
  EXPECT_EQ(s.rec(75).fidsnum(), 0);
  // At 20 MiB: an image from 0 of 20 MiB and the footer.
  EXPECT_EQ(s.confirm(b, fid, 20 * mib), -1);
  ASSERT_EQ(s.rec(75).fidsnum(), 1);
  EXPECT_EQ(s.rec(75).fids[0].position, 0);
  int32_t flag = 0;
  EXPECT_EQ(s.size(75, 0, &flag), 20 * mib + 512);
  EXPECT_EQ(flag, 75);
}

TEST(RawSize, DenseFilesEndAtEmptyRunsOthersOnlyAtLongOnes) {
  scanned s;
  // A PNG at 0 without its end marker: the first empty run of 512 bytes after it ends it.
  s.add(13, 0, 0);
  s.add(kRawTypeZero, 100, 300);      // too short
  s.add(kRawTypeZero, 8192, 512);     // ends the file: rounded to its block's end
  EXPECT_EQ(s.size(13, 0), 8192 + 512);
  // An MP4 at 1 MiB (not dense) runs on to the next file's start, past short and long runs.
  s.add(71, 1 << 20, 0);
  s.add(kRawTypeZero, (1 << 20) + 4096, 1 << 20);
  s.add(34, 8 << 20, 0);  // a psd
  EXPECT_EQ(s.size(71, 0), 7 << 20);
  // Without a next start, only a run of 16 MiB ends it.
  s.add(kRawTypeZero, 32 << 20, 16 << 20);
  EXPECT_EQ(s.size(34, 0), (32 << 20) + 512 - (8 << 20));
}

TEST(RawSize, EndMarkersAndHeaderSizes) {
  scanned s;
  // A PNG with its end marker (type 6): the marker's end.
  s.add(13, 4096, 0);
  s.add(6, 6000, 12);
  int32_t flag = 0;
  EXPECT_EQ(s.size(13, 0, &flag), 6012 - 4096);
  EXPECT_EQ(flag, 6);
  // A GIF without its marker: doubtful.
  s.add(20, 1 << 20, 0);
  s.size(20, 0, &flag);
  EXPECT_EQ(flag, -1);
  // A WAV whose RIFF size says 10,000 bytes: the file is those and the 8 bytes before them,
  // whatever follows (the rest of its last sector is not the file's).
  s.add(19, 2 << 20, ofstyp_fsizetofid(10000));
  EXPECT_EQ(s.size(19, 0, &flag), 10008);
  EXPECT_EQ(flag, kRawSizeFound);
  // Another file starting inside that size: the header's size is doubtful and kept.
  s.add(34, (2 << 20) + 4096, 0);
  EXPECT_EQ(s.size(19, 0, &flag), 10008);
  EXPECT_EQ(flag, -2);
}

TEST(RawSize, StreamsChainsAndRecalculations) {
  scanned s;
  // MPEG packs: the clock rises, then falls: the falling pack starts a new file.
  s.add(95, 0, 100);
  s.add(95, 4096, 200);
  s.add(95, 8192, 150);
  s.add(95, 12288, 300);
  EXPECT_EQ(s.size(95, 0), 8192);
  // The last part of a sequence carries its length and the end marker's flag.
  s.add(95, 12288 + 4096, kFidUnits | 1000);
  int32_t flag = 0;
  EXPECT_EQ(s.size(95, 2, &flag), 4096 + 4096 + 1000);
  EXPECT_EQ(flag, 9);
  // A tar of three members: the chain of parts ends on a block boundary.
  s.add(40, 1 << 20, ofstyp_fsizetofid(1024));
  s.add(40, (1 << 20) + 1024, ofstyp_fsizetofid(2048));
  s.add(40, (1 << 20) + 3072, ofstyp_fsizetofid(512));
  EXPECT_EQ(s.size(40, 0), 3584);
  // A compound file moves to its own type once its root entry is found.
  s.add(32, 4 << 20, ofstyp_fsizetofid(0x1000));
  s.add(93, (4 << 20) + 0x1000, 3);
  ofstyps_recalcfsizes(s.ctx);
  EXPECT_EQ(s.rec(32).fidsnum(), 0);
  ASSERT_EQ(s.rec(88).fidsnum(), 1);
  EXPECT_EQ(s.rec(88).fids[0].position, 4 << 20);
  EXPECT_TRUE(s.ri().recalcchanged);
}

TEST(RawSize, ZipMembersInsideEarlierArchivesAreSkipped) {
  scanned s;
  // A docx at 0 ending at its end record, 40,000 bytes; a ZIP member header inside it.
  s.add(46, 0, 0);
  s.add(8, 0, 40000);
  s.add(65, 8192, 0);
  s.add(65, 1 << 20, 0);
  ofstyps_recalcfsizes(s.ctx);
  EXPECT_EQ(ofstyp_fidtofsize(s.rec(46).fids[0].third), 40000);
  std::vector<int32_t> cursors(kRawTypeEnd, 0);
  int32_t flag = 0;
  s.size(65, 0, &flag);
  EXPECT_TRUE(ofstyp_zip_toskip(s.ctx, 0, flag, cursors.data(), 0)) << "inside the docx";
  EXPECT_FALSE(ofstyp_zip_toskip(s.ctx, 1, 8, cursors.data(), 0)) << "sized by its own end";
}

}  // namespace
}  // namespace vorn
