// The engine tests' stand-in for the recovery's destination and output (recodouble.cpp): what
// it was asked to make and write, and what the test scripts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vorn::test {

struct recodouble {
  // Scripted.
  std::vector<int32_t> dialogresults;    // answers of the recovery dialog, in turn
  std::u16string dest;                   // the destination the dialog confirms
  std::set<std::u16string> failfolders;  // relative paths whose directories cannot be made
  std::set<std::u16string> unreadable;   // names whose reads fail
  // Noted.
  std::vector<std::u16string> folders;
  std::vector<std::u16string> outputs;

  void reset() { *this = recodouble{}; }
  static recodouble& get();
};

}  // namespace vorn::test
