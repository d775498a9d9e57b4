// The NTFS module's scan-log sections.
#include "ntfssearch/ntfsscan.h"

#include <cstring>

namespace vorn {

const char* ntfsscan_isloadsection(const char* line) {
  // In this order: "[ntfsscan3.1]" before the shorter names it does not begin with.
  static constexpr const char* kSections[] = {"[ntfsscan3.1]", "[ntfsscan]", "[ntfsscan2]",
                                              "[ntfsscan3]"};
  if (!line) return nullptr;
  for (const char* s : kSections)
    if (std::strncmp(line, s, std::strlen(s)) == 0) return s;
  return nullptr;
}

}  // namespace vorn
