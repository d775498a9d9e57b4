// istat's output read back: the clusters of a file's unnamed $DATA and the (type, id) pairs of
// its attributes.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

// The cluster list istat prints under the unnamed $DATA attribute, in file order.
inline std::vector<int64_t> istat_dataclusters(const std::string& istat) {
  std::vector<int64_t> out;
  std::istringstream in(istat);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: $DATA (128-", 0) == 0) {
      data = true;
      continue;
    }
    if (!data) continue;
    if (line.rfind("Type:", 0) == 0) break;
    std::istringstream w(line);
    std::string word;
    while (w >> word && std::isdigit(static_cast<unsigned char>(word[0])))
      out.push_back(std::stoll(word));
  }
  return out;
}

// The attributes istat lists ("Type: $DATA (128-2) ..."): (type, id).
inline std::set<std::pair<unsigned, unsigned>> istat_attributes(const std::string& istat) {
  std::set<std::pair<unsigned, unsigned>> out;
  std::istringstream in(istat);
  for (std::string line; std::getline(in, line);) {
    unsigned type, id;
    const size_t p = line.find(" (");
    if (line.rfind("Type: ", 0) == 0 && p != std::string::npos &&
        std::sscanf(line.c_str() + p, " (%u-%u)", &type, &id) == 2)
      out.insert({type, id});
  }
  return out;
}

}  // namespace vorn::test
