// VMDK descriptor files: the extent lines ("RW 2097152 FLAT "name-flat.vmdk" 0") and the parent
// link, opened as one reader over the extent files beside the descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "devices/devvmdk.h"

namespace vorn {
namespace {

constexpr size_t kMaxExtents = 4096;
constexpr size_t kMaxExtentName = 512;  // bytes of an extent's file name
constexpr uint64_t kMaxSectors = uint64_t(1) << 48;
constexpr uint64_t kSS = 512;
constexpr size_t kMaxDetail = 200;  // bytes of a damaged line shown to the user
constexpr std::string_view kHeaderLine = "# Disk DescriptorFile";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view word(std::string_view& s) {
  s = trim(s);
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') n++;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

bool number(std::string_view w, uint64_t& v) {
  if (w.empty() || w.size() > 19) return false;
  v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  return true;
}

}  // namespace

bool vmdk_parseextent(std::string_view s, vmdk_extentline& l) {
  l = vmdk_extentline{};
  l.access = std::string(word(s));
  if (l.access != "RW" && l.access != "RDONLY" && l.access != "NOACCESS") return false;
  if (!number(word(s), l.sectors)) return false;
  l.type = std::string(word(s));
  s = trim(s);
  if (l.type == "ZERO" && s.empty()) return true;
  if (s.empty() || s.front() != '"') return false;
  size_t close = s.find('"', 1);
  if (close == std::string_view::npos || close == 1 || close > kMaxExtentName) return false;
  l.name = std::string(s.substr(1, close - 1));
  for (unsigned char c : l.name)
    if (c < 0x20) return false;
  s.remove_prefix(close + 1);
  s = trim(s);
  if (!s.empty() && !number(word(s), l.offset)) return false;
  return trim(s).empty();
}

bool vmdk_isextentline(std::string_view line) {
  std::string_view w = word(line);
  return w == "RW" || w == "RDONLY" || w == "NOACCESS";
}

int vmdk_openfile(const std::string& path, uint64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = uint64_t(st.st_size);
  return fd;
}

imgopen vmdk_opendescriptor(const std::string& text, const std::string& folder,
                            std::unique_ptr<TVmdkReader>& out, imgnote& note,
                            const vmdk_opener& open) {
  out.reset();
  note = imgnote{};
  // The text ends at the first zero byte (descriptors are padded to whole sectors).
  std::string_view all(text.data(), std::min(text.size(), text.find('\0')));
  auto r = std::make_unique<TVmdkReader>();
  r->descriptor = true;
  // Recognised by its header line, a line of its own keys or an extent line that parses; only
  // then is what keeps it from being read said (any other small file with the extension, a
  // small flat extent say, is a raw image).
  bool recognised = trim(all.substr(0, all.find('\n'))) == kHeaderLine;
  std::string_view damaged;  // the first extent line that does not parse
  auto refuse = [&](int32_t id, std::string_view what) {
    note.set(id, std::string(what.substr(0, kMaxDetail)));
    return imgopen::refused;
  };
  std::vector<vmdk_extentline> lines;
  std::vector<std::string_view> texts;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view line = trim(all.substr(0, nl));
    all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 10) == "parentCID=") {
      std::string v(trim(line.substr(10)));
      for (char& c : v) c = char(c | 0x20);
      r->hasparent = v != "ffffffff";
      recognised = true;
      continue;
    }
    if (line.substr(0, 11) == "createType=") recognised = true;
    if (!vmdk_isextentline(line)) continue;
    vmdk_extentline l;
    if (!vmdk_parseextent(line, l) || l.sectors == 0 || lines.size() >= kMaxExtents) {
      if (damaged.empty()) damaged = line;
      continue;
    }
    recognised = true;
    lines.push_back(std::move(l));
    texts.push_back(line);
  }
  if (!recognised) return imgopen::notformat;
  // An extent line that does not parse (cut, a damaged size or name) would shift every extent
  // after it: the descriptor cannot be read.
  if (!damaged.empty()) return refuse(kMsgVmdkExtentLine, damaged);
  if (lines.empty()) return refuse(kMsgVmdkNoExtent, {});
  for (size_t k = 0; k < lines.size(); k++) {
    const vmdk_extentline& l = lines[k];
    if (l.sectors > kMaxSectors - r->totalsectors) return refuse(kMsgVmdkExtentLine, texts[k]);
    TVmdkReader::Extent e;
    e.start = r->totalsectors;
    e.sectors = l.sectors;
    if (l.type == "ZERO") {
      e.type = TVmdkReader::zero;
    } else if (l.access == "NOACCESS") {
      e.type = TVmdkReader::noaccess;
    } else {
      bool isflat = l.type == "FLAT" || l.type == "VMFS";
      bool issparse = l.type == "SPARSE" || l.type == "VMFSSPARSE";
      if (!isflat && !issparse) return refuse(kMsgVmdkExtentLine, texts[k]);
      if (isflat && l.offset > kMaxSectors) return refuse(kMsgVmdkExtentLine, texts[k]);
      std::string path = l.name.front() == '/' ? l.name : folder + l.name;
      uint64_t size = 0;
      errno = 0;
      int fd = open ? open(path, size) : -1;
      if (fd < 0) {
        const int err = errno;
        return refuse(kMsgVmdkExtentOpen, err ? path + ": " + std::strerror(err) : path);
      }
      uint64_t holds = 0;  // sectors of the extent that its file holds
      if (isflat) {
        e.type = TVmdkReader::flat;
        e.fd = fd;
        e.offset = l.offset;
        holds = size / kSS > l.offset ? size / kSS - l.offset : 0;
      } else {
        e.type = TVmdkReader::sparse;
        int32_t id = 0;
        imgopen o = VmdkSparseExtent::open(fd, size, true, e.sparse, id);
        if (o != imgopen::accepted) {
          if (!e.sparse) ::close(fd);
          return refuse(o == imgopen::notformat ? kMsgVmdkExtentHeader : id, path);
        }
        if (e.sparse->hasparent) r->hasparent = true;
        holds = e.sparse->capacity;
        if (id != 0 && note.msgid == 0) note.set(id, path);  // read through a damaged magic
      }
      // Sectors past what the file holds fail when read; the rest of the image reads.
      if (holds < l.sectors && note.msgid == 0) note.set(kMsgVmdkExtentShort, path);
    }
    r->totalsectors += l.sectors;
    r->extents.push_back(std::move(e));
  }
  out = std::move(r);
  return imgopen::accepted;
}

}  // namespace vorn
