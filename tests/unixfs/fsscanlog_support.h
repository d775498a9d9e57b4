// Scan-log sections of the file-system scan modules in tests: a module's section written to text,
// and a section text read into a module as the scan log's reader hands it over.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"

namespace vorn::test {

template <class M>
std::string storesection(M& m) {
  logwriter_memory w;
  EXPECT_TRUE(m.store(w));
  return w.text;
}

template <class M>
void loadsection(M& m, const std::string& text) {
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  ASSERT_TRUE(reader.loadgetnextstrex(line.data(), true));
  EXPECT_TRUE(m.load(&reader, line.data()));
  reader.loaddone();
}

}  // namespace vorn::test
