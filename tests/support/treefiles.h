// The regular files a recovery wrote below a folder, by relative path, for comparing with what
// an oracle (tsk_recover, icat) wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testcmd.h"

namespace vorn::test {

// Regular files below a folder by relative path: their size and SHA-256, and the bytes of the
// small ones.
struct filesum {
  uint64_t size = 0;
  std::string sha256, head;
  bool operator==(const filesum& o) const { return size == o.size && sha256 == o.sha256; }
};

inline std::map<std::string, filesum> files(const std::string& root) {
  std::map<std::string, filesum> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    filesum& f = out[e.path().string().substr(root.size())];
    f.size = e.file_size();
    std::ifstream in(e.path(), std::ios::binary);
    f.head.resize(64);
    in.read(f.head.data(), 64);
    f.head.resize(size_t(in.gcount()));
  }
  // sha256sum digests the large outputs far faster than a checked build could.
  for (const std::string& l : lines(capture(
           "cd " + quote(root) + " && find . -type f -print0 | xargs -0r sha256sum"))) {
    if (l.size() < 67) continue;
    auto it = out.find(l.substr(68));
    if (it != out.end()) it->second.sha256 = l.substr(0, 64);
  }
  return out;
}

}  // namespace vorn::test
