// Container images: images made by qemu-img from one raw image must read, byte for byte, as
// `qemu-img convert -O raw` of the same image; hand-made images cover differencing VHDs, VHDX
// block states and sector sizes, grain tables, and damaged headers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "devices/devvhd.h"
#include "devices/devvmdk.h"
#include "devimage_gen.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

using test::ScratchDir;

bool havetool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Opened parameters of a file, released at the end of the test.
struct Opened {
  devinitparams p;
  bool ok = false;
  Opened(const std::string& path, int32_t type = -1) {
    std::u16string w = test::u16(path);
    ok = get_imagedevice_params(nullptr, p, w.c_str(), -1, type);
  }
  ~Opened() { close_device_initparams(p); }
};

// Every byte of the device, read through the engine in pieces of odd sizes.
std::vector<uint8_t> readall(const std::string& path, uint64_t& size, int32_t& imagetype) {
  Opened o(path);
  EXPECT_TRUE(o.ok) << path;
  if (!o.ok) return {};
  imagetype = o.p.imagetype;
  devhandle dev(open_device(&o.p, nullptr));
  EXPECT_NE(dev, nullptr);
  if (!dev) return {};
  size = uint64_t(get_device_size(dev.get()));
  std::vector<uint8_t> out(size);
  uint64_t at = 0, piece = 777 * 1024 + 123;
  while (at < size) {
    uint64_t n = std::min(piece, size - at), done = 0;
    EXPECT_EQ(_readdevi(dev.get(), out.data() + at, n, int64_t(at), &done, 0, 0), 0) << at;
    EXPECT_EQ(done, n);
    at += n;
  }
  return out;
}

// A raw image with data, runs of zeros (unallocated in sparse formats) and a partial grain.
std::vector<uint8_t> sourceimage() {
  std::vector<uint8_t> d(6 << 20, 0);
  auto r = test::randombytes(d.size(), 42);
  for (size_t i = 0; i < d.size(); i++) {
    size_t mib = i >> 20;
    if (mib == 0 || mib == 3 || (mib == 5 && (i & 0xFFFFF) < 70000)) d[i] = r[i];
  }
  return d;
}

class QemuImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havetool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    devcfg::devcfg_reset();
    ASSERT_TRUE(test::writefile(dir.file("src.raw"), sourceimage()));
  }
  ScratchDir dir;
};

TEST_F(QemuImages, EveryByteEqualsQemuRawConversion) {
  struct Case {
    const char* name;
    const char* fmt;
    const char* opts;
    int32_t type;  // the image type vorn must give the file
  } cases[] = {
      {"fixed.vhd", "vpc", "subformat=fixed,force_size=on", 0},
      {"dyn.vhd", "vpc", "subformat=dynamic,force_size=on", 1},
      {"chs.vhd", "vpc", "subformat=dynamic", 1},
      {"dyn.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M", 1},
      {"big.vhdx", "vhdx", "subformat=dynamic", 1},
      {"fixed.vhdx", "vhdx", "subformat=fixed,block_size=1M,log_size=1M", 1},
      {"sparse.vmdk", "vmdk", "subformat=monolithicSparse", 2},
      {"flat.vmdk", "vmdk", "subformat=monolithicFlat", 2},
      {"two.vmdk", "vmdk", "subformat=twoGbMaxExtentSparse", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = dir.file(c.name), oracle = img + ".oracle";
    ASSERT_TRUE(run("qemu-img convert -f raw -O " + std::string(c.fmt) + " -o " + c.opts + " " +
                    dir.file("src.raw") + " " + img));
    ASSERT_TRUE(run("qemu-img convert -f " + std::string(c.fmt) + " -O raw " + img + " " + oracle));
    std::vector<uint8_t> want = test::readfile(oracle);
    uint64_t size = 0;
    int32_t type = -1;
    std::vector<uint8_t> got = readall(img, size, type);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, want.size());
    EXPECT_TRUE(got == want) << "the data differs from qemu-img's";
  }
}

TEST_F(QemuImages, DescriptorOpensFromAnotherFolderAndStreamOptimizedIsRefused) {
  std::string img = dir.file("flat.vmdk");
  ASSERT_TRUE(run("qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat " +
                  dir.file("src.raw") + " " + img));
  ASSERT_EQ(::chdir("/"), 0);  // extents are found beside the descriptor, not in the cwd
  {
    Opened o(img);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.p.imagetype, 2);
    EXPECT_EQ(o.p.israidfile, 1);  // its extent lines also describe a spanned set
    EXPECT_EQ(o.p.lbasize, (6u << 20) / 512);
  }
  std::string so = dir.file("stream.vmdk");
  ASSERT_TRUE(run("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " +
                  dir.file("src.raw") + " " + so));
  srcstr_initialize();
  static std::u16string shown;
  SetMessageBoxHook([](const char16_t* text, uint32_t) {
    shown = text;
    return kIdOk;
  });
  devinitparams p;
  std::u16string w = test::u16(so);
  EXPECT_FALSE(get_imagedevice_params(test::ownerwindow(), p, w.c_str(), -1, -1));
  SetMessageBoxHook(nullptr);
  EXPECT_NE(shown.find(u"streamOptimized"), std::u16string::npos) << std::string(shown.begin(), shown.end());
  EXPECT_EQ(p.handle(), -1);
}

// Images made by qemu-img and then damaged the way a cut copy, a failing disk or a hand edit
// leaves them: each still reads as qemu-img reads the undamaged image, through the copy or the
// bound that is sound, or opens as a raw file or is refused with a message that names the
// damaged structure (and the extent file or line it is about); never silently.
TEST_F(QemuImages, DamagedContainersAreReadThroughWhatIsSound) {
  srcstr_initialize();
  static std::u16string shown;
  SetMessageBoxHook([](const char16_t* text, uint32_t) {
    shown += text;
    return kIdOk;
  });
  struct Unhook {
    ~Unhook() { SetMessageBoxHook(nullptr); }
  } unhook;
  using bytes_t = std::vector<uint8_t>;
  auto be32 = [](bytes_t& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  auto rd64 = [](const bytes_t& f, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | f[at + i];
    return v;
  };
  // The dynamic header of a VHD: its offset, and a fresh checksum after a change.
  auto header = [&](const bytes_t& f) { return size_t(rd64(f, f.size() - 512 + 16)); };
  auto resum = [&](bytes_t& f, size_t h) {
    be32(f, h + 36, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < 1024; i++) sum += f[h + i];
    be32(f, h + 36, ~sum);
  };
  // The data offset of a VHD footer set to all ones (a fixed disk's), its checksum made anew
  // when asked.
  auto footersum = [&](bytes_t& f, size_t footer) {
    be32(f, footer + 64, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; i++) sum += f[footer + i];
    be32(f, footer + 64, ~sum);
  };
  auto allones = [&](bytes_t& f, size_t footer, bool resummed) {
    for (int i = 0; i < 8; i++) f[footer + 16 + i] = 0xFF;
    if (resummed) footersum(f, footer);
  };
  // The disk size in a fixed disk's footer set to v, its checksum made anew.
  auto fixedsize = [&](bytes_t& f, uint64_t v) {
    const size_t footer = f.size() - 512;
    for (int i = 0; i < 8; i++) f[footer + 48 + i] = uint8_t(v >> (56 - 8 * i));
    footersum(f, footer);
  };
  // A VMDK descriptor's text edited: its extent line replaced by what edit makes of it, or the
  // text cut at the given offset into that line (negative: before it).
  auto extentline = [](bytes_t& f, const std::function<std::string(std::string)>& edit) {
    std::string t(f.begin(), f.end());
    size_t a = t.find("\nRW ") + 1, b = t.find('\n', a);
    t = t.substr(0, a) + edit(t.substr(a, b - a)) + t.substr(b);
    f.assign(t.begin(), t.end());
  };
  auto cutline = [](bytes_t& f, long at) {
    std::string t(f.begin(), f.end());
    f.resize(size_t(long(t.find("\nRW ") + 1) + at));
  };
  auto size = [](const char* v) {
    return [v](std::string l) { return "RW " + std::string(v) + l.substr(l.find(" FLAT")); };
  };
  struct Case {
    const char* name;
    const char* fmt;
    const char* opts;
    std::function<void(bytes_t&)> damage;
    int32_t type;         // what the file opens as; -1: refused
    int32_t msgid;        // the text shown, 0 for none
    uint64_t readable;    // leading bytes that read as qemu-img's (the rest: not read)
    const char* detail = nullptr;  // what the text names besides the image
  } cases[] = {
      {"cut.vhd", "vpc", "subformat=dynamic", [](bytes_t& f) { f.resize(f.size() - 512); }, 1,
       kMsgVhdFooterCopy, 6u << 20},
      {"footer.vhd", "vpc", "subformat=dynamic", [](bytes_t& f) { f[f.size() - 512] ^= 0xFF; }, 1,
       kMsgVhdFooterCopy, 6u << 20},
      {"cookie.vhd", "vpc", "subformat=dynamic",
       [&](bytes_t& f) {
         size_t h = header(f);
         f[h] = 'X';
         resum(f, h);
       },
       1, 0, 6u << 20},
      {"entries.vhd", "vpc", "subformat=dynamic",
       [&](bytes_t& f) {
         size_t h = header(f);
         be32(f, h + 28, 2);  // 2 MiB blocks: the third cannot be found
         resum(f, h);
       },
       1, 0, 4u << 20},
      {"header.vhd", "vpc", "subformat=dynamic",
       [&](bytes_t& f) { f[header(f)] = 'X'; }, 0, kMsgVhdHeaderDamaged, 0},
      {"regions.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M",
       [](bytes_t& f) {
         f[192 * 1024] = 'X';  // both region tables lose their signature
         f[256 * 1024] = 'X';
       },
       0, kMsgVhdxDamaged, 0},
      {"redundant.vmdk", "vmdk", "subformat=monolithicSparse",
       [](bytes_t& f) {
         for (int i = 0; i < 8; i++) f[48 + i] = 0xFF;  // the redundant directory, far away
       },
       2, 0, 6u << 20},
      {"directories.vmdk", "vmdk", "subformat=monolithicSparse",
       [](bytes_t& f) {
         for (int i = 0; i < 8; i++) f[48 + i] = f[56 + i] = 0xFF;  // both of them
       },
       -1, kMsgVmdkDirectories, 0},
      // Cut inside header 1, inside header 2 and inside the first region table.
      {"cut1.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M",
       [](bytes_t& f) { f.resize(65536 + 1000); }, 0, kMsgVhdxCut, 0},
      {"cut2.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M",
       [](bytes_t& f) { f.resize(65536 + 4095); }, 0, kMsgVhdxCut, 0},
      {"cut3.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M",
       [](bytes_t& f) { f.resize(200000); }, 0, kMsgVhdxCut, 0},
      {"cut.vmdk", "vmdk", "subformat=monolithicSparse", [](bytes_t& f) { f.resize(256); }, -1,
       kMsgImageCut, 0},
      // Both footers of a dynamic disk say "fixed": nothing sound is left of them. Only the one
      // at the end, its checksum made anew: its copy at the start is sound.
      {"allones.vhd", "vpc", "subformat=dynamic",
       [&](bytes_t& f) {
         allones(f, f.size() - 512, false);
         allones(f, 0, false);
       },
       0, kMsgVhdFooterDamaged, 0},
      // Cut before the end of its footer's copy at the start, and just after it.
      {"short.vhd", "vpc", "subformat=dynamic", [](bytes_t& f) { f.resize(256); }, 0,
       kMsgVhdFooterDamaged, 0},
      {"copy-only.vhd", "vpc", "subformat=dynamic", [](bytes_t& f) { f.resize(700); }, 0,
       kMsgVhdFooterDamaged, 0},
      {"allones-end.vhd", "vpc", "subformat=dynamic",
       [&](bytes_t& f) { allones(f, f.size() - 512, true); }, 1, kMsgVhdFooterCopy, 6u << 20},
      // A descriptor cut before its extent line and inside it; the extent's size damaged, zero,
      // and larger than its file; the extent's file name damaged; the descriptor emptied.
      {"before.vmdk", "vmdk", "subformat=monolithicFlat", [&](bytes_t& f) { cutline(f, -1); },
       -1, kMsgVmdkNoExtent, 0},
      {"inside.vmdk", "vmdk", "subformat=monolithicFlat", [&](bytes_t& f) { cutline(f, 20); },
       -1, kMsgVmdkExtentLine, 0, "RW 12288 FLAT"},
      {"letters.vmdk", "vmdk", "subformat=monolithicFlat",
       [&](bytes_t& f) { extentline(f, size("12x88")); }, -1, kMsgVmdkExtentLine, 0, "12x88"},
      {"zero.vmdk", "vmdk", "subformat=monolithicFlat",
       [&](bytes_t& f) { extentline(f, size("0")); }, -1, kMsgVmdkExtentLine, 0},
      {"large.vmdk", "vmdk", "subformat=monolithicFlat",
       [&](bytes_t& f) { extentline(f, size("122880")); }, 2, kMsgVmdkExtentShort, 6u << 20,
       "large-flat.vmdk"},
      {"name.vmdk", "vmdk", "subformat=monolithicFlat",
       [&](bytes_t& f) {
         extentline(f, [](std::string l) { return l.replace(l.find("-flat"), 5, "-flqt"); });
       },
       -1, kMsgVmdkExtentOpen, 0, "name-flqt.vmdk: No such file or directory"},
      {"empty.vmdk", "vmdk", "subformat=monolithicFlat", [](bytes_t& f) { f.clear(); }, -1,
       kMsgImageEmpty, 0},
      // Only the VHDX identifier or the sparse extent's magic damaged: the rest of their
      // structures says what they are.
      {"ident.vhdx", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M",
       [](bytes_t& f) { f[0] = 'X'; }, 1, kMsgVhdxIdentDamaged, 6u << 20},
      {"magic.vmdk", "vmdk", "subformat=monolithicSparse", [](bytes_t& f) { f[0] = 'X'; }, 2,
       kMsgVmdkMagicDamaged, 6u << 20},
      // A fixed disk whose footer gives a size of 2^40, 0, or 100 bytes more than its data, the
      // checksum made anew: its data reads whole, and the disagreement is said.
      {"tera.vhd", "vpc", "subformat=fixed,force_size=on",
       [&](bytes_t& f) { fixedsize(f, uint64_t(1) << 40); }, 0, kMsgVhdFixedSize, 6u << 20,
       "6291456 bytes (footer: 1099511627776 bytes"},
      {"nought.vhd", "vpc", "subformat=fixed,force_size=on",
       [&](bytes_t& f) { fixedsize(f, 0); }, 0, kMsgVhdFixedSize, 6u << 20},
      {"more.vhd", "vpc", "subformat=fixed,force_size=on",
       [&](bytes_t& f) { fixedsize(f, (6u << 20) + 100); }, 0, kMsgVhdFixedSize, 6u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = dir.file(c.name), oracle = img + ".oracle";
    ASSERT_TRUE(run("qemu-img convert -f raw -O " + std::string(c.fmt) + " -o " + c.opts + " " +
                    dir.file("src.raw") + " " + img));
    ASSERT_TRUE(run("qemu-img convert -f " + std::string(c.fmt) + " -O raw " + img + " " + oracle));
    bytes_t file = test::readfile(img);
    c.damage(file);
    ASSERT_TRUE(test::writefile(img, file));
    shown.clear();
    devinitparams p;
    std::u16string w = test::u16(img);
    const bool ok = get_imagedevice_params(test::ownerwindow(), p, w.c_str(), -1, -1);
    EXPECT_EQ(ok, c.type >= 0);
    if (c.msgid) EXPECT_NE(shown.find(loadstrW(c.msgid)), std::u16string::npos);
    else EXPECT_EQ(shown, u"");
    if (c.detail) {
      EXPECT_NE(shown.find(test::u16(c.detail)), std::u16string::npos);
    }
    if (!ok) continue;
    EXPECT_EQ(p.imagetype, c.type);
    if (c.readable) {
      devhandle dev(open_device(&p, nullptr));
      ASSERT_NE(dev, nullptr);
      bytes_t want = test::readfile(oracle), got(c.readable);
      uint64_t done = 0;
      EXPECT_EQ(_readdevi(dev.get(), got.data(), got.size(), 0, &done, 0, 0), 0);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "differs from qemu-img's";
      if (c.readable < (6u << 20)) {  // past the bound: an error, never made-up data
        bytes_t rest(512);
        EXPECT_NE(_readdevi(dev.get(), rest.data(), 512, int64_t(c.readable), &done, 0, 0), 0);
      }
    }
    close_device_initparams(p);
  }
}

TEST_F(QemuImages, RecognisedByExtension) {
  ASSERT_TRUE(run("qemu-img convert -f raw -O vhdx " + dir.file("src.raw") + " " +
                  dir.file("disk.VHDX")));
  test::writefile(dir.file("scan.LOG"), std::vector<uint8_t>(1000, 'x'));
  test::writefile(dir.file("set.vmdk"),
                  std::vector<uint8_t>({'#', ' ', 'D', 'i', 's', 'k', '\n'}));
  test::writefile(dir.file("x.bin"), std::vector<uint8_t>(4096, 1));
  // Text with the extension and a line that starts like an extent line, but no descriptor.
  test::writefile(dir.file("notes.vmdk"), std::vector<uint8_t>({'R', 'W', ' ', 'x', '\n'}));
  struct Case {
    const char* name;
    int32_t type;
    uint8_t raidfile, inifile;
  } cases[] = {{"disk.VHDX", 1, 0, 0}, {"scan.LOG", 0, 1, 1}, {"set.vmdk", 0, 1, 0},
               {"notes.vmdk", 0, 1, 0}, {"x.bin", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(dir.file(c.name));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.p.imagetype, c.type);
    EXPECT_EQ(o.p.israidfile, c.raidfile);
    EXPECT_EQ(o.p.isinifile, c.inifile);
  }
  // A named reader that does not accept the file leaves a raw image without flags.
  Opened forced(dir.file("x.bin"), 1);
  ASSERT_TRUE(forced.ok);
  EXPECT_EQ(forced.p.imagetype, 0);
  EXPECT_EQ(forced.p.lbasize, 8u);
}

// ---- Hand-made images ----

class HandImages : public ::testing::Test {
 protected:
  void SetUp() override { devcfg::devcfg_reset(); }
  std::string write(const std::string& name, const std::vector<uint8_t>& d) {
    std::string p = dir.file(name);
    EXPECT_TRUE(test::writefile(p, d));
    return p;
  }
  ScratchDir dir;
};

std::vector<uint8_t> bitmap(uint32_t bits, std::initializer_list<std::pair<uint32_t, uint32_t>> set) {
  std::vector<uint8_t> b((bits + 7) / 8, 0);
  for (auto [from, to] : set)
    for (uint32_t i = from; i < to; i++) b[i / 8] |= uint8_t(1 << (i % 8));
  return b;
}

TEST_F(HandImages, VhdBlocksBitmapsAndDifferencing) {
  const uint32_t bs = 2 << 20, spb = bs / 512;
  auto d0 = test::randombytes(bs, 1), d1 = test::randombytes(bs, 2);
  std::map<uint32_t, test::VhdBlock> blocks;
  blocks[0] = {bitmap(spb, {{0, 4}, {100, 1000}, {1001, spb}}), d0};
  blocks[1] = {bitmap(spb, {{0, spb}}), d1};
  for (bool diff : {false, true}) {
    SCOPED_TRACE(diff ? "differencing" : "dynamic");
    std::string path = write(diff ? "child.vhd" : "dyn.vhd", test::makevhd(8 << 20, bs, diff, blocks));
    if (diff && havetool("vhdiinfo")) {  // the generator's output is a differencing VHD to libvhdi
      EXPECT_TRUE(run("vhdiinfo " + path + " | grep -q Differential"));
    }
    Opened o(path);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.p.imagetype, 1);
    EXPECT_EQ(o.p.lbasize, 16384u);
    const int absent = diff ? kImgMissing : kImgAbsent;
    std::vector<uint8_t> buf(3000 * 512);
    struct Case {
      int64_t first;
      uint32_t count, wantcount;
      int result;
    } cases[] = {
        {0, 8, 4, kImgRead},         // bits 0-3 present, then a clear run
        {4, 8, 8, absent},           // sectors 4..11 are not in the block
        {96, 8, 4, absent},          // the absent run ends at bit 100
        {4, 200, 96, absent},        // runs that span whole words of the bitmap
        {100, 2000, 900, kImgRead},  // the present run ends at the clear bit 1000
        {1000, 8, 1, absent},
        {1001, 3000, 3000, kImgRead},
        {4092, 8, 4, kImgRead},      // a request never crosses a block
        {spb + 5, 3, 3, kImgRead},
        {2 * spb, 8, 8, absent},     // an unallocated block
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.first);
      uint32_t n = c.count;
      EXPECT_EQ(dev_vhd_readsectors(devio_op::read, false, o.p, 512, c.first, n, buf.data()), c.result);
      EXPECT_EQ(n, c.wantcount);
      if (c.result == kImgRead) {
        const auto& src = c.first < spb ? d0 : d1;
        EXPECT_EQ(0, std::memcmp(buf.data(), src.data() + (c.first % spb) * 512, n * 512));
      }
    }
    // Probing an allocated run answers with its length and reads nothing.
    uint32_t n = 8;
    std::fill(buf.begin(), buf.end(), 0xAB);
    EXPECT_EQ(dev_vhd_readsectors(devio_op::read, true, o.p, 512, 0, n, buf.data()), kImgRead);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buf[0], 0xAB);
    // Through the reader interface: absent sectors are zeros in a dynamic image; a differencing
    // image without its parent never hands them out as data.
    uint32_t done = 0;
    int32_t st = o.p.imagereader()->read(0, 16, 512, buf.data(), done);
    if (diff) {
      EXPECT_EQ(st, kDevSkipMissing);
      EXPECT_EQ(done, 4u);
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(0, std::memcmp(buf.data(), d0.data(), 4 * 512));
      EXPECT_EQ(std::count(buf.begin() + 4 * 512, buf.begin() + 16 * 512, 0), 12 * 512);
    }
    uint32_t wr = 0;
    EXPECT_EQ(o.p.imagereader()->write(0, 1, 512, buf.data(), wr), kDevWriteNotSupported);
  }
}

// Files below /dev (a tmpfs at /dev/shm) are images like any other, not disks: a VHD there opens
// through its reader, a raw file as an image file.
TEST_F(HandImages, FilesBelowDevAreImages) {
  struct stat st;
  if (::stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode) || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm here";
  char tmpl[] = "/dev/shm/vorn-devimage-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } remove{folder};
  const uint32_t bs = 2 << 20;
  auto data = test::randombytes(bs, 7);
  std::map<uint32_t, test::VhdBlock> blocks;
  blocks[0] = {bitmap(bs / 512, {{0, bs / 512}}), data};
  ASSERT_TRUE(test::writefile(folder + "/dyn.vhd", test::makevhd(8 << 20, bs, false, blocks)));
  ASSERT_TRUE(test::writefile(folder + "/raw.img", data));
  Opened vhd(folder + "/dyn.vhd");
  ASSERT_TRUE(vhd.ok);
  EXPECT_FALSE(vhd.p.isphysical);
  EXPECT_EQ(vhd.p.imagetype, 1);
  EXPECT_EQ(vhd.p.lbasize, 16384u);
  devhandle dev(open_device(&vhd.p, nullptr));
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(4096);
  ASSERT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, 0, 0), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
  Opened raw(folder + "/raw.img");
  ASSERT_TRUE(raw.ok);
  EXPECT_TRUE(devinitparams_isimagefile(raw.p));
  EXPECT_EQ(raw.p.lbasize, bs / 512);
}

TEST_F(HandImages, FixedVhdHidesItsFooter) {
  auto data = test::randombytes(1 << 20, 5);
  auto dyn = test::makevhd(1 << 20, 1 << 20, false, {});
  std::vector<uint8_t> f = data;
  f.insert(f.end(), dyn.end() - 512, dyn.end());
  f[f.size() - 512 + 16] = 0xFF;  // data offset: all bits set
  for (int i = 1; i < 8; i++) f[f.size() - 512 + 16 + i] = 0xFF;
  Opened o(write("fixed.vhd", f));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.p.imagetype, 0);
  EXPECT_EQ(o.p.filesize, 1u << 20);
  EXPECT_EQ(o.p.lbasize, 2048u);
}

TEST_F(HandImages, VhdxStatesSectorSizesAndRegionTables) {
  for (uint32_t ss : {512u, 4096u}) {
    SCOPED_TRACE(ss);
    test::VhdxSpec s;
    s.sectorsize = ss;
    const uint32_t spb = s.blocksize / ss;
    auto d0 = test::randombytes(s.blocksize, 10), d3 = test::randombytes(s.blocksize, 13);
    s.blocks[0] = {6, d0, {}, 0};
    s.blocks[1] = {2, {}, {}, 5 << 20};  // zero state with an offset: zeros all the same
    s.blocks[2] = {0, {}, {}, 0};
    s.blocks[3] = {7, d3, bitmap(spb, {{0, spb / 2}}), 0};
    for (int bad : {0, 1, 3}) {
      SCOPED_TRACE(bad);
      s.badregions = bad;  // the second table, or the first with the signature, is used
      Opened o(write("d.vhdx", test::makevhdx(s)));
      ASSERT_TRUE(o.ok);
      ASSERT_EQ(o.p.imagetype, 1);
      EXPECT_EQ(o.p.bps, ss);
      EXPECT_EQ(o.p.lbasize, s.size / ss);
      EXPECT_FALSE(devimage_isstale(o.p));
      std::vector<uint8_t> buf(s.size);
      uint32_t done = 0;
      ASSERT_EQ(o.p.imagereader()->read(0, uint32_t(s.size / ss), ss, buf.data(), done), 0);
      std::vector<uint8_t> want(s.size, 0);
      std::copy(d0.begin(), d0.end(), want.begin());
      std::copy(d3.begin(), d3.begin() + s.blocksize / 2, want.begin() + 3 * s.blocksize);
      EXPECT_TRUE(buf == want);
      // 4 KiB sectors refuse 512-byte units; larger multiples are served.
      uint32_t n = 8;
      EXPECT_EQ(dev_vhd_readsectors(devio_op::read, false, o.p, 512, 0, n, buf.data()),
                ss == 512 ? kImgRead : kImgError);
      n = 2;
      EXPECT_EQ(dev_vhd_readsectors(devio_op::read, false, o.p, 8192, 0, n, buf.data()), kImgRead);
      EXPECT_EQ(0, std::memcmp(buf.data(), d0.data(), 8192));
    }
  }
}

TEST_F(HandImages, VhdxDirtyParentAndHostileTables) {
  test::VhdxSpec s;
  s.dirty = true;
  s.hasparent = true;
  s.blocks[0] = {6, test::randombytes(s.blocksize, 3), {}, 0};
  s.blocks[1] = {3, {}, {}, 0};
  static int warned = 0;
  SetMessageBoxHook([](const char16_t*, uint32_t) {
    warned++;
    return kIdOk;
  });
  {
    devinitparams p;
    std::u16string w = test::u16(write("dirty.vhdx", test::makevhdx(s)));
    ASSERT_TRUE(get_imagedevice_params(test::ownerwindow(), p, w.c_str(), -1, -1));
    EXPECT_TRUE(devimage_isstale(p));
    EXPECT_EQ(warned, 1);
    EXPECT_FALSE(devpar_writesupported(p));
    uint32_t n = 4;
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(dev_vhd_readsectors(devio_op::read, false, p, 512, 2048, n, buf.data()), kImgMissing);
    close_device_initparams(p);
  }
  SetMessageBoxHook(nullptr);
  // A table entry that points past the end of the file is an error, not data.
  test::VhdxSpec h;
  h.blocks[0] = {6, {}, {}, 1ull << 40};
  auto f = test::makevhdx(h);
  test::putle(f, 2 << 20, (1ull << 40) | 6, 8);
  Opened o(write("hostile.vhdx", f));
  ASSERT_TRUE(o.ok);
  std::vector<uint8_t> buf(512);
  uint32_t done = 0;
  EXPECT_EQ(o.p.imagereader()->read(0, 1, 512, buf.data(), done), kDevNoErrorInfo);
  // Illegal block sizes and a table that does not cover the disk leave the file raw.
  for (int k = 0; k < 3; k++) {
    auto g = test::makevhdx(test::VhdxSpec{});
    if (k == 0) test::putle(g, (1 << 20) + 65536, 0, 4);          // block size 0
    if (k == 1) test::putle(g, (1 << 20) + 65536 + 16, 520, 4);   // sector size 520
    if (k == 2) test::putle(g, (1 << 20) + 65536 + 8, 1ull << 45, 8);  // size past the table
    Opened r(write("bad" + std::to_string(k) + ".vhdx", g));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.p.imagetype, 0) << k;
  }
}

TEST_F(HandImages, VmdkGrainTables) {
  test::VmdkSpec s;
  s.capacity = 4 * 512 * 128 + 100;  // five tables, the last one short
  auto g0 = test::randombytes(128 * 512, 20), g1 = test::randombytes(128 * 512, 21);
  s.grains[0] = g0;
  s.grains[1] = g1;
  s.grains[2] = {};  // a zero grain
  s.skiptables = {3};  // a directory entry of 0: nothing allocated there
  Opened o(write("s.vmdk", test::makevmdk(s)));
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.p.imagetype, 2);
  EXPECT_EQ(o.p.lbasize, s.capacity);
  std::vector<uint8_t> buf(64 * 512);
  struct Case {
    int64_t first;
    uint32_t count, wantcount, bps;
    bool probe;
    int result;
  } cases[] = {
      {120, 16, 16, 512, false, kImgRead},  // two grains that lie one after the other
      {250, 16, 6, 512, false, kImgRead},   // ends with the run of contiguous grains
      {256, 8, 8, 512, false, kImgAbsent},  // zero grain
      {256, 8, 8, 512, true, kImgAbsent},
      {384, 8, 8, 512, false, kImgAbsent},  // unallocated grain
      {384, 8, 8, 512, true, kImgMissing},
      {3 * 65536 + 5, 8, 8, 512, false, kImgAbsent},  // no grain table
      {15, 2, 2, 4096, false, kImgRead},    // f = 8
      {0, 1, 1, 520, false, kImgError},
      {int64_t(s.capacity), 1, 1, 512, false, kImgError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    uint32_t n = c.count;
    EXPECT_EQ(dev_vmdk_readsectors(devio_op::read, c.probe, o.p, c.bps, c.first, n, buf.data()), c.result);
    EXPECT_EQ(n, c.wantcount);
  }
  uint32_t n = 16;
  ASSERT_EQ(dev_vmdk_readsectors(devio_op::read, false, o.p, 512, 120, n, buf.data()), kImgRead);
  EXPECT_EQ(0, std::memcmp(buf.data(), g0.data() + 120 * 512, 8 * 512));
  EXPECT_EQ(0, std::memcmp(buf.data() + 8 * 512, g1.data(), 8 * 512));
}

TEST_F(HandImages, VmdkHeaderVariants) {
  auto g = test::randombytes(128 * 512, 30);
  // The redundant directory is used when flag bit 1 is set; a primary directory that names grain
  // tables outside the file gives way to the redundant one.
  test::VmdkSpec r;
  r.redundantdiffers = true;
  r.grains[0] = g;
  for (uint32_t flags : {3u, 1u}) {
    r.flags = flags;
    Opened o(write("r" + std::to_string(flags) + ".vmdk", test::makevmdk(r)));
    ASSERT_TRUE(o.ok);
    std::vector<uint8_t> buf(512);
    uint32_t n = 1;
    EXPECT_EQ(dev_vmdk_readsectors(devio_op::read, false, o.p, 512, 0, n, buf.data()), kImgRead);
    EXPECT_EQ(0, std::memcmp(buf.data(), g.data(), 512));
  }
  // COWD: 4,096-entry tables; with 1-sector grains sector 4,096 lies in the second table.
  test::VmdkSpec c;
  c.cowd = true;
  c.grainsize = 1;
  c.capacity = 8192;
  c.grains[4096] = test::randombytes(512, 31);
  Opened o(write("c.vmdk", test::makevmdk(c)));
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.p.imagetype, 2);
  std::vector<uint8_t> buf(512);
  uint32_t n = 1;
  EXPECT_EQ(dev_vmdk_readsectors(devio_op::read, false, o.p, 512, 4096, n, buf.data()), kImgRead);
  EXPECT_EQ(0, std::memcmp(buf.data(), c.grains[4096].data(), 512));
  // Impossible headers are refused, never read.
  for (int k = 0; k < 3; k++) {
    test::VmdkSpec b;
    auto f = test::makevmdk(b);
    if (k == 0) test::putle(f, 20, 0, 8);            // grain size 0
    if (k == 1) test::putle(f, 20, 96, 8);           // not a power of two
    if (k == 2) test::putle(f, 56, 1ull << 40, 8);   // both directories past the file
    if (k == 2) test::putle(f, 48, 1ull << 40, 8);
    Opened x(write("bad" + std::to_string(k) + ".vmdk", f));
    EXPECT_FALSE(x.ok) << k;
  }
}

TEST_F(HandImages, VmdkDescriptorExtents) {
  auto flat = test::randombytes(64 * 512, 40);
  test::writefile(dir.file("a-flat.bin"), flat);
  test::VmdkSpec s;
  s.capacity = 256;
  s.grains[1] = test::randombytes(128 * 512, 41);
  test::writefile(dir.file("b.vmdk"), test::makevmdk(s));
  std::string desc =
      "# Disk DescriptorFile\nversion=1\nparentCID=ffffffff\n"
      "RW 32 FLAT \"a-flat.bin\" 16\nRW 8 ZERO\nRDONLY 256 SPARSE \"b.vmdk\"\n";
  test::writefile(dir.file("d.vmdk"), std::vector<uint8_t>(desc.begin(), desc.end()));
  Opened o(dir.file("d.vmdk"));
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.p.imagetype, 2);
  ASSERT_EQ(o.p.lbasize, 296u);
  std::vector<uint8_t> buf(296 * 512);
  uint32_t done = 0;
  ASSERT_EQ(o.p.imagereader()->read(0, 296, 512, buf.data(), done), 0);
  std::vector<uint8_t> want(296 * 512, 0);
  std::copy(flat.begin() + 16 * 512, flat.begin() + 48 * 512, want.begin());
  std::copy(s.grains[1].begin(), s.grains[1].end(), want.begin() + (40 + 128) * 512);
  EXPECT_TRUE(buf == want);
  // A child without its parent: unallocated grains are missing, not zeros.
  std::string child = desc;
  child.replace(child.find("ffffffff"), 8, "12345678");
  test::writefile(dir.file("c.vmdk"), std::vector<uint8_t>(child.begin(), child.end()));
  Opened c(dir.file("c.vmdk"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.p.imagereader()->read(40, 8, 512, buf.data(), done), kDevSkipMissing);
  // An extent that cannot be opened fails the open.
  std::string missing = "RW 32 FLAT \"nothere.bin\" 0\n";
  test::writefile(dir.file("m.vmdk"), std::vector<uint8_t>(missing.begin(), missing.end()));
  Opened m(dir.file("m.vmdk"));
  EXPECT_FALSE(m.ok);
}

}  // namespace
}  // namespace vorn
