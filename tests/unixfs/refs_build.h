// ReFS test support: node pages built as the reader expects them (a page header of version 1
// or 3, a root record, an index header, rows and their key index), the real structure samples,
// and an in-memory device.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "foundation/bytes.h"

namespace vorn::test {

// A structure sample of tests/fixtures/refs.
inline std::vector<uint8_t> refssample(const std::string& name) {
  return readfile(std::string(VORN_TEST_FIXTURES) + "/refs/" + name);
}

// An in-memory device of 512-byte sectors.
struct refsmemdev {
  explicit refsmemdev(std::vector<uint8_t> data) {
    data.resize((data.size() + 511) / 512 * 512);
    devinitparams p = devfaulty_params(std::move(data), 512, {}, &image);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
  }
  devhandle dev;
  TFaultyImage* image = nullptr;
};

struct refsrow {
  std::vector<uint8_t> key;
  std::vector<uint8_t> value;
  uint16_t flags = 0;
};

inline std::vector<uint8_t> le64bytes(uint64_t v) {
  std::vector<uint8_t> b(8);
  bytes::putle64(b, 0, v);
  return b;
}

// A 16-byte inner-row value that refers to a child page.
inline std::vector<uint8_t> pageref(int64_t page) {
  std::vector<uint8_t> v(16);
  bytes::putle64(v, 0, uint64_t(page));
  bytes::putle32(v, 8, 0x08020000);
  bytes::putle32(v, 12, 8);
  return v;
}

// The node bytes behind a header: root record of rootsize bytes (typed with roottype when at
// least 40), index header, rows, key index. Rows are laid out in order; keyslots may replace
// the slots written (for hostile tests).
inline std::vector<uint8_t> refsnodebytes(const std::vector<refsrow>& rows, uint32_t roottype = 0,
                                          uint32_t rootsize = 40) {
  std::vector<uint8_t> root(rootsize);
  bytes::putle32(root, 0, rootsize);
  if (rootsize >= 40) {
    bytes::putle16(root, 4, 40);
    bytes::putle32(root, 0x0C, roottype);
    bytes::putle32(root, 0x10, roottype);
  }
  std::vector<uint8_t> body(40);  // index header (32) + 8 spare before the first row
  std::vector<uint32_t> slots;
  for (const refsrow& r : rows) {
    const uint32_t at = uint32_t(body.size());
    const uint32_t keyofs = 16, valofs = uint32_t(16 + r.key.size());
    const uint32_t size = uint32_t(16 + r.key.size() + r.value.size());
    std::vector<uint8_t> row(size);
    bytes::putle32(row, 0, size);
    bytes::putle16(row, 4, uint16_t(keyofs));
    bytes::putle16(row, 6, uint16_t(r.key.size()));
    bytes::putle16(row, 8, r.flags);
    bytes::putle16(row, 10, uint16_t(r.value.empty() ? 0 : valofs));
    bytes::putle32(row, 12, uint32_t(r.value.size()));
    if (!r.key.empty()) std::memcpy(row.data() + 16, r.key.data(), r.key.size());
    if (!r.value.empty()) std::memcpy(row.data() + valofs, r.value.data(), r.value.size());
    body.insert(body.end(), row.begin(), row.end());
    slots.push_back(at);
  }
  body.resize((body.size() + 7) / 8 * 8 + 16);
  const uint32_t keyindex = uint32_t(body.size());
  for (uint32_t s : slots) {
    body.resize(body.size() + 4);
    bytes::putle32(body, body.size() - 4, s);
  }
  bytes::putle32(body, 0x00, 32);
  bytes::putle32(body, 0x10, keyindex);
  bytes::putle32(body, 0x14, uint32_t(slots.size()));
  bytes::putle32(body, 0x18, uint32_t(keyindex + 4 * slots.size()));
  root.insert(root.end(), body.begin(), body.end());
  return root;
}

// A whole page: header then node, padded to size. Version 3 writes "MSB+", the volume
// signature, the sequence number and the four own addresses.
inline std::vector<uint8_t> refspage(bool v3, uint32_t size, int64_t page, int64_t tableid,
                                     const std::vector<refsrow>& rows, uint32_t roottype = 0,
                                     uint32_t volsig = 0, uint64_t seq = 1,
                                     const int64_t* clusters = nullptr) {
  std::vector<uint8_t> p(v3 ? 80 : 48);
  if (v3) {
    std::memcpy(p.data(), "MSB+", 4);
    bytes::putle32(p, 0x04, 2);
    bytes::putle32(p, 0x0C, volsig);
    bytes::putle64(p, 0x10, seq);
    for (int j = 0; j < 4; j++)
      bytes::putle64(p, 0x20 + 8 * size_t(j), uint64_t(clusters ? clusters[j] : (j == 0 ? page : 0)));
    bytes::putle64(p, 0x48, uint64_t(tableid));
  } else {
    bytes::putle64(p, 0x00, uint64_t(page));
    bytes::putle64(p, 0x08, seq);
    bytes::putle64(p, 0x18, uint64_t(tableid));
  }
  const std::vector<uint8_t> node = refsnodebytes(rows, roottype);
  p.insert(p.end(), node.begin(), node.end());
  p.resize(size);
  return p;
}

}  // namespace vorn::test
