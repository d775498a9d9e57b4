// fls listings of the fixture images as (path, MFT number, size) items, and istat's clusters of
// a file, for the tests that compare a tree of the NTFS manager with The Sleuth Kit.
#pragma once

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/_utf8.h"
#include "ntfstest_support.h"

namespace vorn::test {

inline std::string utf8(std::u16string_view w) {
  std::string s(w.size() * 3 + 1, '\0');
  s.resize(size_t(std::max(0, wc_to_utf8(w.data(), s.data(), int(w.size()), int(s.size())))));
  return s;
}

// One listed item: its path, MFT number and (files) size; -1: fls shows no unnamed data.
struct item {
  std::string path;
  uint32_t mft = 0;
  int64_t size = -1;
  bool dir = false;
  bool operator<(const item& o) const { return std::tie(path, mft) < std::tie(o.path, o.mft); }
  bool operator==(const item& o) const {
    return path == o.path && mft == o.mft && dir == o.dir &&
           (size == o.size || size < 0 || o.size < 0 || dir);
  }
};
inline std::ostream& operator<<(std::ostream& os, const item& i) {
  return os << i.path << " (" << i.mft << (i.dir ? ", dir" : "") << ", " << i.size << ")";
}

// fls -r -p -l -u: allocated names, their stream lines folded into the file they belong to.
// fls descends 128 levels at most: below that its listing goes on from the deepest
// directories it listed.
inline std::vector<item> flslist(const std::string& image, const std::string& inode = "",
                          const std::string& prefix = "") {
  std::istringstream in(test::capture("fls -r -p -l -u " + image + " " + inode));
  std::map<std::string, item> byname;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() < 7 || line.compare(0, 4, "V/V ") == 0) continue;
    // A folder's stream, listed as "folder:s" and "folder/.:s": folded like a file's.
    if (line.compare(0, 4, "d/r ") == 0) continue;
    const bool dir = line.compare(0, 4, "d/d ") == 0;
    const uint32_t mft = uint32_t(std::stoul(f[0].substr(4)));
    std::string path = f[1];
    const int64_t size = std::stoll(f[6]);
    const size_t slash = path.rfind('/');
    const size_t colon = path.find(':', slash == std::string::npos ? 0 : slash + 1);
    bool stream = false;
    if (colon != std::string::npos) {
      // A stream line names a file listed before it, or a system file known only by its
      // "$" streams; a name with a colon of its own is neither.
      const std::string base = path.substr(0, colon);
      auto it = byname.find(base);
      stream = (it != byname.end() && it->second.mft == mft) || path[colon + 1] == '$';
      if (stream) {
        if (it == byname.end()) byname[base] = item{base, mft, -1, false};
        continue;
      }
    }
    byname[path] = item{path, mft, dir ? 0 : size, dir};
  }
  constexpr size_t kFlsDepth = 127;
  std::vector<item> out;
  for (auto& [k, v] : byname) {
    out.push_back(v);
    out.back().path = prefix + v.path;
    if (v.dir && size_t(std::count(v.path.begin(), v.path.end(), '/')) == kFlsDepth)
      for (item& below : flslist(image, std::to_string(v.mft), prefix + v.path + "/"))
        out.push_back(below);
  }
  // The deepest directories come with both listings.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(),
                        [](const item& a, const item& b) { return !(a < b) && !(b < a); }),
            out.end());
  return out;
}

// The clusters of an MFT entry's unnamed $DATA as istat lists them (sparse runs left out).
inline std::set<int64_t> istatclusters(const std::string& image, int32_t mft) {
  std::istringstream in(test::capture("istat " + image + " " + std::to_string(mft)));
  std::set<int64_t> out;
  bool data = false;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "Type: ") == 0) {
      data = line.find("$DATA (128-") != std::string::npos &&
             line.find("Name: N/A") != std::string::npos &&
             line.find("Non-Resident") != std::string::npos;
      continue;
    }
    if (!data) continue;
    std::istringstream nums(line);
    for (int64_t c; nums >> c;)
      if (c != 0 || mft == 7) out.insert(c);  // istat shows a sparse cluster as 0
  }
  return out;
}

}  // namespace vorn::test
