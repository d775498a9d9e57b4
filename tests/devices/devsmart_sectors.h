// Recorded-style drive sectors for the SMART tests: the IDENTIFY sector of a SATA SSD and
// SMART value and threshold sectors built entry by entry.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devsmart.h"

namespace vorn::test::smart {

using Sector = std::vector<uint8_t>;

// ATA strings hold the first character of each pair in the high byte.
inline void atastring(Sector& s, int word, int words, const char* text) {
  std::string t(text);
  t.resize(size_t(words) * 2, ' ');
  for (int i = 0; i < words * 2; i += 2) {
    s[size_t(word * 2 + i)] = uint8_t(t[size_t(i) + 1]);
    s[size_t(word * 2 + i) + 1] = uint8_t(t[size_t(i)]);
  }
}

inline void word(Sector& s, int w, uint16_t v) {
  s[size_t(w) * 2] = uint8_t(v);
  s[size_t(w) * 2 + 1] = uint8_t(v >> 8);
}

// The IDENTIFY sector of a 500 GB SATA SSD with SMART supported (word 82) and, unless told
// otherwise, enabled (word 85); signed with the checksum of word 255.
inline Sector identify(bool smartenabled = true, bool goodsum = true) {
  Sector s(512, 0);
  word(s, 0, 0x0040);
  word(s, 1, 16383);
  word(s, 3, 16);
  word(s, 6, 63);
  atastring(s, 10, 10, "S3Z9NB0K123456A");
  atastring(s, 23, 4, "RVT04B6Q");
  atastring(s, 27, 20, "Samsung SSD 860 EVO 500GB");
  word(s, 60, 0xFFFF);
  word(s, 61, 0x0FFF);
  word(s, 82, 0x7469);
  word(s, 83, 0x7400 | 0x4000);
  word(s, 85, smartenabled ? 0x7469 : 0x7468);
  const uint64_t capacity = 976773168;
  for (int i = 0; i < 4; ++i) word(s, 100 + i, uint16_t(capacity >> (16 * i)));
  word(s, 106, 0x4000);
  s[510] = 0xA5;
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = uint8_t(sum + s[size_t(i)]);
  s[511] = uint8_t(-sum + (goodsum ? 0 : 1));
  return s;
}

inline void entry(Sector& s, int i, uint8_t id, uint8_t current, uint8_t worst, uint64_t raw) {
  const size_t e = 2 + size_t(i) * 12;
  s[e] = id;
  s[e + 1] = 0x32;
  s[e + 3] = current;
  s[e + 4] = worst;
  for (int k = 0; k < 7; ++k) s[e + 5 + size_t(k)] = uint8_t(raw >> (8 * k));
}

inline void threshold(Sector& s, int i, uint8_t id, uint8_t value) {
  s[2 + size_t(i) * 12] = id;
  s[2 + size_t(i) * 12 + 1] = value;
}

// The drive behind a mocked ATA pass-through while the object lives: it answers IDENTIFY and
// the two SMART reads from its sectors and records what it was sent.
struct MockDrive {
  Sector id = identify();
  Sector values, thresholds;
  bool answers = true;
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<uint32_t> timeouts;
  int fd = -1;

  MockDrive() {
    current() = this;
    dev_setatapassthrough(passthrough);
  }
  ~MockDrive() {
    dev_setatapassthrough(nullptr);
    current() = nullptr;
  }
  static MockDrive*& current() {
    static MockDrive* d = nullptr;
    return d;
  }
  static int passthrough(int fd, const uint8_t* cdb, uint32_t cdblen, uint8_t* data,
                         uint32_t len, uint32_t timeout) {
    MockDrive* d = current();
    d->cdbs.emplace_back(cdb, cdb + cdblen);
    d->timeouts.push_back(timeout);
    d->fd = fd;
    if (!d->answers || len != 512) return EIO;
    const Sector* s = cdb[14] == 0xEC                   ? &d->id
                      : cdb[14] == 0xB0 && cdb[4] == 0xD0 ? &d->values
                      : cdb[14] == 0xB0 && cdb[4] == 0xD1 ? &d->thresholds
                                                          : nullptr;
    if (!s || s->size() != 512) return EIO;
    std::memcpy(data, s->data(), 512);
    return 0;
  }
};

}  // namespace vorn::test::smart
