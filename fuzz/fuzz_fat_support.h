// What the FAT image targets share: a small image in memory from the input's records (file 0 of
// `forrecords`), opened as a device, and a volume on parameters taken from its boot sector and
// changed by the input's header, so that hostile parameter records are tried as well as hostile
// volumes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fat/fatparams.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"
#include "fuzz_image_support.h"
#include "fuzz_small.h"

namespace vorn::fuzz {

// The header before the records: a mode byte (bit 0: 4,096-byte device sectors; bit 1: the
// exFAT boot sector test decides the kind) and three changes of 5 bytes each (a field number,
// a 32-bit value).
constexpr size_t kFatHeader = 16;
constexpr uint64_t kFatImageMax = uint64_t(4) << 20;

struct fatvolume {
  devhandle dev;
  fat_initparams params;
  std::unique_ptr<_tfat_volume> vol;
  uint8_t mode = 0;
};

inline void changeparam(fat_initparams& p, uint8_t field, uint32_t v) {
  switch (field % 13) {
    case 0: p.bps = v; break;
    case 1: p.spc = v; break;
    case 2: p.reserved = v; break;
    case 3: p.nfats = uint16_t(v); break;
    case 4: p.spf = v; break;
    case 5: p.rootcluster = v; break;
    case 6: p.rootentries = uint16_t(v); break;
    case 7: p.totalsectors = int64_t(v) * (v & 1 ? 4096 : 1); break;
    case 8: p.fatchoice = v % 5; break;
    case 9: p.firstdatasector = v; break;
    case 10: p.clustercount = v; break;
    case 11: p.fattype = uint8_t(v % 4); break;
    default: p.volstart = int64_t(int32_t(v)) * 512; break;
  }
}

// Nil volume when the input is too short or the device cannot be made.
inline fatvolume openfat(const uint8_t* data, size_t size) {
  fatvolume f;
  if (size < kFatHeader) return f;
  f.mode = data[0];
  const uint32_t bps = (f.mode & 1) ? 4096 : 512;
  std::vector<uint8_t> image;
  forrecords(data + kFatHeader, size - kFatHeader,
             [&](int file, uint64_t off, const uint8_t* bytes, size_t len) {
               if (file != 0 || off + len > kFatImageMax) return;
               if (image.size() < off + len) image.resize(size_t(off + len), 0);
               if (len) std::memcpy(image.data() + off, bytes, len);
             });
  image.resize(std::max<size_t>((image.size() + bps - 1) / bps * bps, bps), 0);
  const bool exfat = testexfatbootsector(image, bps) != kTestInvalid || (f.mode & 2);
  fat_setinitparams(std::span<const uint8_t>(image).first(512), exfat, f.params, 0, 1, 0, 0);
  for (int k = 0; k < 3; k++)
    changeparam(f.params, data[1 + 5 * k], bytes::le32({data, size}, 2 + 5 * size_t(k)));
  devcfg::devcfg_reset();
  smalldevices();
  devinitparams p = devfaulty_params(std::move(image), bps, {}, nullptr);
  f.dev.reset(open_device(&p, nullptr));
  close_device_initparams(p);
  if (f.dev) f.vol = _tfat_volume::Open(f.dev.get(), f.params);
  return f;
}

}  // namespace vorn::fuzz
