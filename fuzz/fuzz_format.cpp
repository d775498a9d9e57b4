// The message formatter over arbitrary formats and argument blocks: both outputs, several rooms
// and signature mode. Output buffers are exactly n + 1 units on the heap, so any write past the
// room or read outside the block or a string is caught by the sanitizers.
//
// Input: byte 0 settings (bits 0-2 the direction and unit flags, 3-5 the kilobyte base, 6 an empty
// UTF-16 text, 7 no 8-bit text), bytes 1 and 2 the offsets of the UTF-16 and the 8-bit text
// pointer (bit 7 of byte 1 picks the longer 8-bit text), byte 3 the format's length in units,
// then the format (UTF-16 little-endian), then the raw block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"

namespace {

constexpr size_t kMaxBlock = 512;
constexpr int kRooms[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 13, 40, 300};
constexpr int32_t kBases[] = {1000, 1024, 0, 1, 2, -7, 3, 0x7FFFFFFF};

const char16_t kWide[] = u"a b\u00E9\U0001F600(x)\xDC00~";
const char16_t kWideEmpty[] = u"";
const char kNarrow[] = "q\xC3\xA9 \xE2\x82\xAC\xFF\xC3";
const char kNarrowLong[] = "0123456789abcdefghijklmnopqrstuvwxyz 0123456789";

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void run(const char16_t* fmt, const vorn::FmtArgs* args, int n) {
  std::vector<T> buf(size_t(n) + 1, T(0x5A));
  int r;
  if constexpr (sizeof(T) == 2)
    r = vorn::FormatStrW(buf.data(), fmt, args, n);
  else
    r = vorn::FormatStr8(buf.data(), fmt, args, n);
  check(r >= 0 && r <= n);
  check(buf[size_t(r)] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 4) return 0;
  const uint8_t flags = data[0], p16 = data[1], p8 = data[2];
  size_t units = data[3];
  if (units > (size - 4) / 2) units = (size - 4) / 2;
  std::vector<char16_t> fmt(units + 1, 0);
  for (size_t i = 0; i < units; i++) fmt[i] = char16_t(data[4 + 2 * i] | (data[5 + 2 * i] << 8));
  const uint8_t* rest = data + 4 + 2 * units;
  size_t restLen = size - 4 - 2 * units;
  if (restLen > kMaxBlock) restLen = kMaxBlock;

  FmtArgs args = FmtArgs::raw(std::span<const uint8_t>(rest, restLen));
  // One or two real pointers; offsets past the block are allowed (the block grows to hold them).
  args.at(p16 % 48).s((flags & 0x40) ? kWideEmpty : kWide);
  if (!(flags & 0x80)) args.at(p8 % 48).s8((p16 & 0x80) ? kNarrowLong : kNarrow);

  textrtl = flags & 1;
  textltrmark = (flags >> 1) & 1;
  sizeunitfirst = (flags >> 2) & 1;
  kilobyte = kBases[(flags >> 3) & 7];

  for (int n : kRooms) {
    run<char16_t>(fmt.data(), &args, n);
    run<char>(fmt.data(), &args, n);
  }
  // Signature mode: the same letters in both outputs.
  std::vector<char16_t> sw(301);
  std::vector<char> s8(301);
  int a = FormatStrW(sw.data(), fmt.data(), nullptr, 300);
  int b = FormatStr8(s8.data(), fmt.data(), nullptr, 300);
  check(a == b && sw[size_t(a)] == 0 && s8[size_t(b)] == 0);
  for (int i = 0; i < a; i++) check(sw[size_t(i)] == char16_t(uint8_t(s8[size_t(i)])));
  for (int n : kRooms) {
    run<char16_t>(fmt.data(), nullptr, n);
    run<char>(fmt.data(), nullptr, n);
  }

  kilobyte = 1000;
  textrtl = textltrmark = sizeunitfirst = 0;
  return 0;
}
