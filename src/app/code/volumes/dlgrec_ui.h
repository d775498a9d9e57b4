// Packing of the dialog data records the framework's dialogs read and fill: values are
// appended in field order and read back in the same order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn::dlgrec {

template <class T> void part(std::vector<uint8_t>& rec, const T& v) {
  const size_t at = rec.size();
  rec.resize(at + sizeof v);
  std::memcpy(rec.data() + at, &v, sizeof v);
}

// A read past the record's end gives a zero value; `at` still moves on so later fields stay
// in place.
template <class T> T readpart(const std::vector<uint8_t>& rec, size_t& at) {
  T v{};
  if (at + sizeof v <= rec.size()) std::memcpy(&v, rec.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

}  // namespace vorn::dlgrec
