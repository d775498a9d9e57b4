// Generated MFT records for the NTFS search's tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn::test {

// An in-use 1,024-byte FILE record numbered mft with a small resident $DATA, its update
// sequence applied (two sectors).
inline void inuserecord(uint8_t* r, uint32_t mft) {
  constexpr uint32_t rec = 1024;
  auto put16 = [](uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); };
  auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
  std::memset(r, 0, rec);
  std::memcpy(r, "FILE", 4);
  put16(r + 0x04, 0x30);  // update sequence at 0x30, 3 words
  put16(r + 0x06, 3);
  put16(r + 0x10, 1);     // sequence number
  put16(r + 0x12, 1);     // links
  put16(r + 0x14, 0x38);  // first attribute
  put16(r + 0x16, 1);     // in use
  put32(r + 0x18, 0x60);  // bytes in use
  put32(r + 0x1C, rec);
  put16(r + 0x28, 1);     // next attribute id
  put32(r + 0x2C, mft);
  uint8_t* a = r + 0x38;  // $DATA, resident, 8 bytes
  put32(a, 0x80);
  put32(a + 4, 0x20);
  put16(a + 0x0A, 0x18);
  put32(a + 0x10, 8);
  put16(a + 0x14, 0x18);
  put32(a + 0x18, mft * 2654435761u);
  put32(r + 0x58, 0xFFFFFFFF);
  const uint16_t usn = 7;
  put16(r + 0x30, usn);
  for (int s = 0; s < 2; s++) {
    std::memcpy(r + 0x32 + 2 * s, r + 512 * (s + 1) - 2, 2);
    put16(r + 512 * (s + 1) - 2, usn);
  }
}

}  // namespace vorn::test
