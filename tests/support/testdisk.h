// testdisk as an oracle of lost partitions: its quick and deeper searches run non-interactively
// (/log /cmd) on an image, the starts read back from its log.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testcmd.h"

namespace vorn::test {

// Starts (sectors) of what testdisk finds: its quick search (the table it proposes) and its
// deeper search (every candidate it lists).
struct TestdiskFinds {
  std::set<int64_t> quick, deeper;
  bool ran = false;
};
inline TestdiskFinds testdisk(const std::string& image) {
  TestdiskFinds f;
  if (!havetool("testdisk")) return f;
  char dir[] = "/tmp/vorn-testdisk-XXXXXX";
  if (!mkdtemp(dir)) return f;
  const std::string cmd = std::string("cd ") + dir + " && testdisk /log /cmd " + image +
                          " partition_i386,analyze,search >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return f;
  std::ifstream log(std::string(dir) + "/testdisk.log");
  int64_t heads = 255, spt = 63;
  int section = 0;  // 1 the quick search's table, 2 the deeper search
  int searches = 0;
  for (std::string line; std::getline(log, line);) {
    long long c, h, s2;
    if (size_t at = line.find(" - CHS ");
        at != std::string::npos &&
        std::sscanf(line.c_str() + at, " - CHS %lld %lld %lld", &c, &h, &s2) == 3) {
      heads = h;
      spt = s2;
    }
    if (line.rfind("search_part()", 0) == 0 && ++searches == 2) section = 2;
    if (line.rfind("interface_write()", 0) == 0 && section == 0) {
      section = 1;
      continue;
    }
    if (line.empty() && section == 1) section = 0;
    if (section == 0) continue;
    // The extended partition testdisk proposes to hold logical ones is no volume it found.
    if (line.find(" extended ") != std::string::npos) continue;
    // "... TYPE   C H S   C H S   size [label]": the seven numbers before the label.
    std::istringstream in(line.substr(0, line.find('[')));
    std::vector<std::string> tok;
    for (std::string t; in >> t;) tok.push_back(t);
    if (tok.size() < 8) continue;
    std::vector<long long> n;
    for (size_t k = tok.size() - 7; k < tok.size(); k++) {
      char* end = nullptr;
      n.push_back(std::strtoll(tok[k].c_str(), &end, 10));
      if (*end) n.clear();
      if (n.empty()) break;
    }
    if (n.size() != 7) continue;
    const int64_t start = (n[0] * heads + n[1]) * spt + n[2] - 1;
    (section == 1 ? f.quick : f.deeper).insert(start);
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  f.ran = true;
  return f;
}

}  // namespace vorn::test
