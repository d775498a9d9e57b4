// The shipped templates on images made by the real tools: every field a template shows that the
// oracle also reports has the oracle's value (exFAT boot sector against fsstat, ext4 superblock
// against dumpe2fs, HFS+ volume header against fsstat, Apple map entries against mmls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../devices/devjournal_support.h"
#include "../support/testcmd.h"
#include "devices/devio.h"
#include "editor/editcfg.h"
#include "editor/edtemplates.h"
#include "editor/templview.h"
#include "editor/textexport.h"
#include "foundation/_utf8.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

// The shipped templates loaded as the default configuration names them.
struct Shipped {
  Shipped() {
    saved = editortemplates;
    editortemplates = std::string(VORN_TEMPLATES) + "/*.tpl";
    UpdateEditorTemplates(true);
  }
  ~Shipped() {
    editortemplates = saved;
    editortemplates_free();
  }
  std::string saved;
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return s.substr(i);
}

// The lines record `record` of an image shows through the template of a type.
std::vector<std::string> drawn(const std::string& image, uint32_t type, int64_t record) {
  std::vector<std::string> out;
  const int32_t n = templates_fortype(type);
  EXPECT_GE(n, 0) << type;
  if (n < 0) return out;
  devhandle dev = test::openimage(image);
  EXPECT_TRUE(dev);
  if (!dev) return out;
  test::Viewed<TTemplateViewer> v(dev.get(), record);
  v->setTemplate(n, 0);
  v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, kMaxColumns, 200};
  v->OnDraw(dc);
  std::istringstream lines(dc.text());
  for (std::string l; std::getline(lines, l);) out.push_back(l);
  return out;
}

// The fields of record `record` of an image through the template of a type: field name (the
// caption after its offset) to the text from column 36 on.
std::map<std::string, std::string> fields(const std::string& image, uint32_t type, int64_t record) {
  std::map<std::string, std::string> out;
  for (const std::string& l : drawn(image, type, record)) {
    if (l.size() < 37 || l.compare(0, 2, "0x") != 0) continue;
    out[trim(l.substr(7, 29))] = trim(l.substr(36));
  }
  return out;
}

// The rows of a table template (each starting with its hexadecimal offset) split at blanks.
std::vector<std::vector<std::string>> rows(const std::string& image, uint32_t type, int64_t record) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : drawn(image, type, record)) {
    std::istringstream in(l);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty() || words[0].size() != 4 ||
        !std::all_of(words[0].begin(), words[0].end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    out.push_back(std::move(words));
  }
  return out;
}

// The value of a "Key: value" line of a tool's output.
std::string oracle(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2, end = text.find('\n', from);
  return trim(text.substr(from, end - from));
}

// The field starts with the expected text, followed by a blank, the end, or the dots of the
// zero bytes that pad a text field.
void expectfield(const std::map<std::string, std::string>& f, const std::string& name,
                 const std::string& want) {
  auto it = f.find(name);
  ASSERT_NE(it, f.end()) << name;
  EXPECT_EQ(it->second.compare(0, want.size(), want), 0) << name << ": " << it->second;
  if (it->second.size() > want.size()) {
    EXPECT_TRUE(it->second[want.size()] == ' ' || it->second[want.size()] == '.')
        << name << ": " << it->second;
  }
}

class ShippedTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.path().size());
  }
  std::string run(const std::string& cmd) { return test::capture(cmd + " 2>/dev/null"); }
  test::ScratchDir scratch;
  Shipped shipped;
};

TEST_F(ShippedTemplates, ExfatBootSectorAgainstFsstat) {
  if (!test::havetool("mkfs.exfat") || !test::havetool("fsstat")) GTEST_SKIP() << "no exfatprogs";
  const std::string img = scratch.file("exfat.img");
  ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.exfat -L VORN " + img +
                         " >/dev/null 2>&1").c_str()), 0);
  const std::string fs = "\n" + run("timeout 60 fsstat -f exfat " + img);
  for (int64_t record : {0, 12}) {  // the boot sector and its copy
    SCOPED_TRACE(record);
    const auto f = fields(img, record ? 135 : 134, record);
    // fsstat prints the serial's four bytes, high first, each without its leading zero and a dash
    // in the middle ("ef6b-19d" for EF6B019D), so the template's value is printed that way too.
    const auto sn = f.find("Volume serial number");
    ASSERT_NE(sn, f.end());
    ASSERT_GE(sn->second.size(), 8u) << sn->second;
    std::string printed;
    for (int k = 0; k < 4; k++) {
      const unsigned byte = unsigned(std::stoul(sn->second.substr(size_t(2 * k), 2), nullptr, 16));
      char hex[4];
      std::snprintf(hex, sizeof hex, "%x", byte);
      printed += (k == 2 ? "-" : "") + std::string(hex);
    }
    EXPECT_EQ(printed, oracle(fs, "Volume Serial Number")) << sn->second;
    expectfield(f, "File system name", trim(oracle(fs, "File System Name (from MBR)")));
    expectfield(f, "Partition offset (sectors)", oracle(fs, "Partition Offset"));
    expectfield(f, "Number of FATs", oracle(fs, "Number of FATs"));
    // "* FAT 1: 2048 - 2063", "** Cluster Heap: 4096 - 16383", "Range: 0 - 16383",
    // "Cluster Range: 2 - 1537", "Sector Size: 512", "Cluster Size: 4096"
    long fat0, fat1, heap0, heap1, last, c0, c1;
    ASSERT_EQ(std::sscanf(fs.c_str() + fs.find("* FAT 1:"), "* FAT 1: %ld - %ld", &fat0, &fat1), 2);
    ASSERT_EQ(std::sscanf(fs.c_str() + fs.find("** Cluster Heap:"), "** Cluster Heap: %ld - %ld",
                          &heap0, &heap1), 2);
    ASSERT_EQ(std::sscanf(fs.c_str() + fs.find("\nRange:"), "\nRange: 0 - %ld", &last), 1);
    ASSERT_EQ(std::sscanf(fs.c_str() + fs.find("Cluster Range:"), "Cluster Range: %ld - %ld", &c0,
                          &c1), 2);
    expectfield(f, "FAT offset (sectors)", std::to_string(fat0));
    expectfield(f, "FAT length (sectors)", std::to_string(fat1 - fat0 + 1));
    expectfield(f, "Cluster heap offset", std::to_string(heap0));
    expectfield(f, "Volume length (sectors)", std::to_string(last + 1));
    expectfield(f, "Cluster count", std::to_string(c1 - c0 + 1));
    const long sector = std::stol(oracle(fs, "Sector Size"));
    const long cluster = std::stol(oracle(fs, "Cluster Size"));
    EXPECT_NE(f.at("Bytes per sector (shift)").find("= " + std::to_string(sector) + " bytes"),
              std::string::npos);
    EXPECT_NE(f.at("Sectors per cluster (shift)").find("= " + std::to_string(cluster / sector) +
                                                       " sectors"),
              std::string::npos);
    expectfield(f, "Boot signature", "AA55");
    int major, minor;  // "1.0"
    ASSERT_EQ(std::sscanf(oracle(fs, "File System Revision").c_str(), "%d.%d", &major, &minor), 2);
    char revision[16];
    std::snprintf(revision, sizeof revision, "%d.%02d", major, minor);
    expectfield(f, "File system revision", revision);
  }
}

TEST_F(ShippedTemplates, ExtSuperblockAgainstDumpe2fs) {
  if (!test::havetool("mke2fs") || !test::havetool("dumpe2fs")) GTEST_SKIP() << "no e2fsprogs";
  const std::string img = scratch.file("ext4.img");
  ASSERT_EQ(std::system(("truncate -s 4M " + img + " && mke2fs -q -t ext4 -F -L vornext " + img +
                         " >/dev/null 2>&1").c_str()), 0);
  const std::string d = "\n" + run("dumpe2fs -h " + img);
  const auto f = fields(img, 128, 2);  // the superblock at byte 1,024 (sector 2)
  for (const auto& [field, key] : std::map<std::string, std::string>{
           {"Inode count", "Inode count"},
           {"Block count", "Block count"},
           {"Reserved block count", "Reserved block count"},
           {"Free blocks", "Free blocks"},
           {"Free inodes", "Free inodes"},
           {"First block", "First block"},
           {"Block size", "Block size"},
           {"Blocks per group", "Blocks per group"},
           {"Inodes per group", "Inodes per group"},
           {"Inode size", "Inode size"},
           {"Volume name", "Filesystem volume name"},
           {"Group descriptor size", "Group descriptor size"},
           {"First inode", "First inode"},
       })
    expectfield(f, field, oracle(d, key));
  expectfield(f, "Magic number", "EF53");
  std::string uuid = oracle(d, "Filesystem UUID");
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  std::string shown = f.at("UUID");
  shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
  for (char& c : shown) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(shown.substr(0, 32), uuid);
}

// The ext inode template on an inode of a fresh volume, against debugfs stat.
TEST_F(ShippedTemplates, ExtInodeAgainstDebugfsStat) {
  if (!test::havetool("mke2fs") || !test::havetool("debugfs")) GTEST_SKIP() << "no e2fsprogs";
  const std::string img = scratch.file("ext4i.img"), data = scratch.file("data.bin");
  ASSERT_EQ(std::system(("head -c 5000 /dev/urandom >" + data + " && truncate -s 4M " + img +
                         " && mke2fs -q -t ext4 -I 256 -F " + img + " >/dev/null 2>&1 && debugfs -w -R 'write " +
                         data + " a' " + img + " >/dev/null 2>&1 && debugfs -w -R 'write " + data +
                         " b' " + img + " >/dev/null 2>&1 && debugfs -w -R 'sif b uid 70000' " + img +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // Inode 13 ("b") lies at an even slot of its table: at the start of a sector.
  const std::string imap = run("debugfs -R 'imap <13>' " + img);
  long block = -1, offset = -1;
  const size_t at = imap.find("located at block ");
  ASSERT_NE(at, std::string::npos) << imap;
  ASSERT_EQ(std::sscanf(imap.c_str() + at, "located at block %ld, offset 0x%lx", &block, &offset), 2);
  const std::string bs = oracle("\n" + run("dumpe2fs -h " + img), "Block size");
  const int64_t pos = block * std::stol(bs) + offset;
  ASSERT_EQ(pos % 512, 0);
  const auto f = fields(img, 132, pos / 512);
  const std::string st = run("debugfs -R 'stat <13>' " + img);
  auto after = [&](const std::string& key) {
    const size_t k = st.find(key);
    if (k == std::string::npos) return std::string();
    size_t b = k + key.size();
    while (b < st.size() && st[b] == ' ') b++;
    size_t e = b;
    while (e < st.size() && st[e] != ' ' && st[e] != '\n' && st[e] != '\t') e++;
    return st.substr(b, e - b);
  };
  expectfield(f, "Size", after("Size:"));
  expectfield(f, "User", after("User:"));
  expectfield(f, "Links count", after("Links:"));
  expectfield(f, "Block count", after("Blockcount:"));
  EXPECT_EQ(after("User:"), "70000");
}

// The ext group descriptor templates (32- and 64-byte descriptors) on the first table of a
// volume of eight groups, against dumpe2fs: every group's bitmaps, inode table, free counts,
// directories, flags and checksum.
TEST_F(ShippedTemplates, ExtGroupDescriptorsAgainstDumpe2fs) {
  if (!test::havetool("mke2fs") || !test::havetool("dumpe2fs")) GTEST_SKIP() << "no e2fsprogs";
  for (const auto& [type, features] :
       {std::pair<uint32_t, std::string>{130, "^64bit"}, {131, "64bit"}}) {
    SCOPED_TRACE(type);
    const std::string img = scratch.file("gdt" + std::to_string(type) + ".img");
    ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mke2fs -q -F -t ext4 -b 1024 -g 1024 -O " +
                           features + " " + img + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // "Group 1: (Blocks 1025-2048) csum 0xedf3 [INODE_UNINIT, BLOCK_UNINIT, ITABLE_ZEROED]"
    struct group {
      std::string bb, ib, it, fb, fi, dirs, csum;
      unsigned flags = 0;
    };
    std::vector<group> want;
    const std::regex head(R"(^Group (\d+): .*csum 0x([0-9a-f]+)(?: \[(.*)\])?)"),
        at(R"(^  (Block bitmap|Inode bitmap|Inode table) at (\d+))"),
        counts(R"(^  (\d+) free blocks, (\d+) free inodes, (\d+) directories)");
    std::istringstream dump(run("dumpe2fs " + img));
    for (std::string l; std::getline(dump, l);) {
      std::smatch m;
      if (std::regex_search(l, m, head)) {
        want.emplace_back();
        want.back().csum = m[2];
        const std::string f = m[3];
        want.back().flags = (f.find("INODE_UNINIT") != std::string::npos ? 1 : 0) |
                            (f.find("BLOCK_UNINIT") != std::string::npos ? 2 : 0) |
                            (f.find("ITABLE_ZEROED") != std::string::npos ? 4 : 0);
      } else if (!want.empty() && std::regex_search(l, m, at)) {
        (m[1] == "Block bitmap" ? want.back().bb : m[1] == "Inode bitmap" ? want.back().ib
                                                                          : want.back().it) = m[2];
      } else if (!want.empty() && std::regex_search(l, m, counts)) {
        want.back().fb = m[1], want.back().fi = m[2], want.back().dirs = m[3];
      }
    }
    ASSERT_EQ(want.size(), 8u);
    // The table is block 2 (byte 2,048): 16 or 8 descriptors in the record of 512 bytes.
    const auto got = rows(img, type, 4);
    ASSERT_EQ(got.size(), type == 130 ? 16u : 8u);
    for (size_t g = 0; g < want.size() && g < got.size(); g++) {
      SCOPED_TRACE(g);
      const std::vector<std::string>& r = got[g];
      ASSERT_EQ(r.size(), 9u);
      EXPECT_EQ(std::stoul(r[0], nullptr, 16), g * (type == 130 ? 32 : 64));
      EXPECT_EQ(r[1], want[g].bb);
      EXPECT_EQ(r[2], want[g].ib);
      EXPECT_EQ(r[3], want[g].it);
      EXPECT_EQ(r[4], want[g].fb);
      EXPECT_EQ(r[5], want[g].fi);
      EXPECT_EQ(r[6], want[g].dirs);
      EXPECT_EQ(std::stoul(r[7], nullptr, 16) & 7, want[g].flags);
      EXPECT_EQ(std::stoul(r[8], nullptr, 16), std::stoul(want[g].csum, nullptr, 16));
    }
  }
}

// The ext directory block template on a root directory, entry by entry, against debugfs ls
// (inode, record length, name).
TEST_F(ShippedTemplates, ExtDirectoryBlockAgainstDebugfsLs) {
  if (!test::havetool("mke2fs") || !test::havetool("debugfs")) GTEST_SKIP() << "no e2fsprogs";
  const std::string img = scratch.file("dir.img"), tree = scratch.file("tree");
  ASSERT_EQ(std::system(("mkdir -p " + tree + " && for f in alpha beta 'a name with blanks'; do "
                         "echo \"$f\" >\"" + tree + "/$f\"; done && truncate -s 4M " + img +
                         " && mke2fs -q -F -t ext4 -b 1024 -d " + tree + " " + img +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // " 2  (12) .    2  (12) ..    11  (20) lost+found    12  (968) alpha   "
  std::vector<std::tuple<std::string, std::string, std::string>> want;
  const std::string ls = run("debugfs -R 'ls /' " + img);
  const std::regex entry(R"((\d+)  \((\d+)\) (.+?)(?=\s{2,}\d+  \(|\s*$))");
  for (auto it = std::sregex_iterator(ls.begin(), ls.end(), entry); it != std::sregex_iterator();
       ++it)
    want.emplace_back((*it)[1], (*it)[2], (*it)[3]);
  ASSERT_GE(want.size(), 6u) << ls;
  const std::string blocks = trim(run("debugfs -R 'blocks /' " + img));
  ASSERT_FALSE(blocks.empty());
  const int64_t block = std::stoll(blocks);
  // The record of 512 bytes shows the entries that start in it.
  const auto got = rows(img, 133, block * 2);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& r = got[i];
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(r[1], std::get<0>(want[i]));
    EXPECT_EQ(r[2], std::get<1>(want[i]));
    std::string name = r[5];
    for (size_t k = 6; k < r.size(); k++) name += " " + r[k];
    EXPECT_EQ(name, std::get<2>(want[i]));
  }
}

TEST_F(ShippedTemplates, HfsPlusVolumeHeaderAgainstFsstat) {
  const std::string img = "/work/shared/fixtures/external/hfsplus.raw";
  if (!test::havetool("fsstat") || std::system(("test -r " + img).c_str()) != 0)
    GTEST_SKIP() << "no HFS+ sample";
  const std::string fs = "\n" + run("fsstat " + img);
  const auto f = fields(img, 141, 2);  // the header at byte 1,024
  expectfield(f, "Signature", "H+");
  expectfield(f, "Files", oracle(fs, "Number of files"));
  expectfield(f, "Folders", oracle(fs, "Number of folders"));
  expectfield(f, "Block size", oracle(fs, "Allocation Block Size"));
  expectfield(f, "Free blocks", oracle(fs, "Number of Free Blocks"));
  long first, last;
  ASSERT_EQ(std::sscanf(oracle(fs, "Block Range").c_str(), "%ld - %ld", &first, &last), 2);
  expectfield(f, "Total blocks", std::to_string(last - first + 1));
  // "2022-01-14 07:19:46 (UTC)"
  expectfield(f, "Modified", oracle(fs, "Last Written Date").substr(0, 19));
  expectfield(f, "Checked", oracle(fs, "Last Checked Date").substr(0, 19));
}

// The catalog and extents-overflow node templates on the other system's HFS+ volume: every
// catalog leaf is shown record by record, and the file record of /a_directory/a_file carries
// the values istat reports.
TEST_F(ShippedTemplates, HfsPlusCatalogNodesAgainstIstat) {
  const std::string img = "/work/shared/fixtures/external/hfsplus.raw";
  if (!test::havetool("istat") || std::system(("test -r " + img).c_str()) != 0)
    GTEST_SKIP() << "no HFS+ sample";
  const std::string st = "\n" + run("TZ=UTC istat -f hfs " + img + " 19");
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  std::vector<uint8_t> vh(512);
  uint64_t done = 0;
  ASSERT_EQ(_readdevi(dev.get(), vh.data(), 512, 1024, &done, 0, 0), 0);
  auto be32 = [&](size_t o) { return uint32_t(vh[o]) << 24 | vh[o + 1] << 16 | vh[o + 2] << 8 | vh[o + 3]; };
  const uint32_t bs = be32(40);
  // The lines of node n of a tree whose fork starts at `start`, as (caption, value).
  auto node = [&](uint32_t type, int64_t start, uint32_t nodesize, int64_t n) {
    std::vector<std::pair<std::string, std::string>> out;
    drvdata t;
    _alldevicesectors(t, dev.get());
    t.object->recsize = nodesize;
    t.object->start = start;
    t.object->records = n + 1;
    t.object->size = (n + 1) * nodesize;
    t.currec = n;
    TTemplateViewer v(t);
    test::FakePort port;
    v.attach(&port);
    v.setTemplate(templates_fortype(type), 0);
    v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, n);
    TCDCTextFile dc(1 << 20, -1);
    dc.clip = TRect{0, 0, kMaxColumns, 4000};
    v.OnDraw(dc);
    std::istringstream lines(dc.text());
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 36 && l.compare(0, 2, "0x") == 0)
        out.push_back({trim(l.substr(7, 29)), trim(l.substr(36))});
    _clear_drive_object(v.dd);
    return out;
  };
  const int64_t cat = int64_t(be32(272 + 16)) * bs;
  const uint32_t catblocks = be32(272 + 20);
  bool seen = false;
  // The header node gives the node size; then every node is searched for CNID 19's record.
  std::vector<uint8_t> hdr(512);
  ASSERT_EQ(_readdevi(dev.get(), hdr.data(), 512, cat, &done, 0, 0), 0);
  const uint32_t ns = uint32_t(hdr[32]) << 8 | hdr[33];
  ASSERT_GE(ns, 512u);
  for (int64_t n = 1; n < int64_t(catblocks) * bs / ns && !seen; n++) {
    const auto lines = node(143, cat, ns, n);
    for (size_t i = 2; i + 12 < lines.size(); i++) {
      // The CNID of a file record (type 2), two lines after its type.
      if (lines[i].first != "CNID" || lines[i].second != "19" ||
          lines[i - 2].first != "Record type" || lines[i - 2].second.rfind("2 ", 0) != 0)
        continue;
      seen = true;
      std::map<std::string, std::string> f;
      for (size_t k = i; k < lines.size() && lines[k].first.rfind("Record", 0) != 0; k++)
        f.insert(lines[k]);
      expectfield(f, "Owner ID", "501");
      expectfield(f, "Group ID", "20");
      expectfield(f, "Data fork size", oracle(st, "Size"));
      expectfield(f, "Created", oracle(st, "Created").substr(0, 19));
      expectfield(f, "Content modified", oracle(st, "Content Modified").substr(0, 19));
      expectfield(f, "Attributes modified", oracle(st, "Attributes Modified").substr(0, 19));
      expectfield(f, "Accessed", oracle(st, "Accessed").substr(0, 19));
      expectfield(f, "Mode", "81A4");
    }
  }
  EXPECT_TRUE(seen);
  // The extents-overflow header node is shown as a header without records.
  const int64_t ext = int64_t(be32(192 + 16)) * bs;
  const auto e = node(144, ext, 4096, 0);
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(e[2].first, "Kind");
  EXPECT_EQ(e[2].second.substr(0, 1), "1");
}

TEST_F(ShippedTemplates, ApplePartitionMapAgainstMmls) {
  if (!test::havetool("parted") || !test::havetool("mmls")) GTEST_SKIP() << "no parted";
  const std::string img = scratch.file("apm.img");
  ASSERT_EQ(std::system(("truncate -s 4M " + img + " && parted -s " + img +
                         " mklabel mac mkpart primary hfs+ 2048s 4095s mkpart primary ext2 "
                         "4096s 6143s").c_str()), 0);
  std::istringstream rows(run("mmls " + img));
  int checked = 0;
  for (std::string l; std::getline(rows, l);) {
    int slot;
    long start, end, length;
    char desc[64];
    if (std::sscanf(l.c_str(), "%*d: %d %ld %ld %ld %63s", &slot, &start, &end, &length, desc) != 5)
      continue;
    SCOPED_TRACE(l);
    const auto f = fields(img, 140, slot + 1);  // slot n is the map's block n + 1
    expectfield(f, "Signature", "504D");
    expectfield(f, "First block", std::to_string(start));
    expectfield(f, "Blocks", std::to_string(length));
    expectfield(f, "Type", desc);
    checked++;
  }
  EXPECT_GE(checked, 4);
}

}  // namespace
}  // namespace vorn
