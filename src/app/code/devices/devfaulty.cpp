// The faulty image.
#include "devices/devfaulty.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/devinitopen.h"
#include "devices/devioerr.h"

namespace vorn {
namespace {

constexpr uint8_t kJunk = 0xEE;

}  // namespace

const devfault* TFaultyImage::faultof(uint64_t sector) const {
  for (const devfault& f : faults_)
    if (sector >= f.first && sector <= f.last) return &f;
  return nullptr;
}

bool TFaultyImage::inside(uint64_t s, uint32_t count, uint32_t bps) const {
  const uint64_t sectors = bps ? data_.size() / bps : 0;
  return s <= sectors && count <= sectors - s;
}

int32_t TFaultyImage::read(uint64_t s, uint32_t count, uint32_t bps, void* buffer,
                           uint32_t& done) {
  calls_++;
  asked_ += count;
  done = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // As a file does: sectors past the image are refused, not read.
  if (!inside(s, count, bps)) return kDevInvalidSector;
  if (positionless_ && count > 1) {
    const devfault* first = nullptr;
    for (uint32_t i = 0; i < count; i++) {
      const devfault* f = faultof(s + i);
      if (!f) continue;
      uint32_t n = ++attempts_[s + i];
      if (!first && (f->goodafter == 0 || n <= f->goodafter)) first = f;
    }
    if (trace_)
      for (uint32_t i = 0; i < count; i++) touched_[s + i]++;
    if (first) {
      std::memset(out, 0xEE, uint64_t(count) * bps);  // what a failed transfer left behind
      return first->status;
    }
    std::memcpy(out, data_.data() + s * bps, uint64_t(count) * bps);
    done = count;
    return 0;
  }
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t x = s + i;
    uint8_t* dst = out + uint64_t(i) * bps;
    const uint8_t* src = data_.data() + x * bps;
    if (trace_) touched_[x]++;
    if (const devfault* f = faultof(x)) {
      uint32_t n = ++attempts_[x];
      if (f->goodafter == 0 || n <= f->goodafter) {
        switch (f->kind) {
          case devfault::eio:
            return f->status;
          case devfault::shortread:
            return 0;  // a transfer that ended short, reported as success
          case devfault::junk:
            std::memset(dst, kJunk, bps);
            return f->status;
          case devfault::unstable:
            std::memcpy(dst, src, bps);
            if (unstable_) {
              unstable_(x, n, dst, bps);
            } else {
              for (uint32_t k = 0; k < 4; k++) dst[(n + k) % bps] ^= 0x5A;
            }
            return f->status;
        }
      }
    }
    std::memcpy(dst, src, bps);
    done++;
  }
  return 0;
}

int32_t TFaultyImage::write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer,
                            uint32_t& done) {
  done = 0;
  if (!inside(s, count, bps)) return kDevInvalidSector;
  uint32_t n = count;
  for (auto [first, last] : writefaults_)
    if (first < s + n && last >= s) n = uint32_t(std::max(first, s) - s);
  std::memcpy(data_.data() + s * bps, buffer, uint64_t(n) * bps);
  done = n;
  return n < count ? EIO : 0;
}

devinitparams devfaulty_params(std::vector<uint8_t> data, uint32_t bps,
                               const std::vector<devfault>& faults, TFaultyImage** image) {
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  p.devclass = -1;
  p.devindex = -1;
  p.bps = bps;
  p.lbasize = data.size() / bps;
  p.filesize = data.size();
  p.heads = 255;
  p.sectors = 63;
  p.cylinders = p.lbasize / 16065;
  auto img = std::make_unique<TFaultyImage>(std::move(data));
  for (const devfault& f : faults) img->addfault(f);
  if (image) *image = img.get();
  devinit_attachreader(p, std::move(img));
  return p;
}

}  // namespace vorn
