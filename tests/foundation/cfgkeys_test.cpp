// A subsystem's table of configuration keys and the kinds of value it reads.
#include <gtest/gtest.h>

#include <string>

#include "foundation/cfgkeys.h"

namespace vorn {
namespace {

// Cases fill this by position, as in {1, 7, 9, 4194304}, so the order of the fields matters. The
// defaults of the numbers are not zero, so a refused value that was stored as 0 would show.
struct Vars {
  uint8_t on = 0;
  int32_t count = 7;
  int32_t positive = 9;
  int32_t block = 4194304;
};
// The handlers in kKeys capture nothing, so what they write to must have static storage.
Vars vars;

const cfgkey kKeys[] = {
    {"on=", [](const char* l, const char* k) { cfg_flag(l, k, vars.on); }},
    {"count=", [](const char* l, const char* k) { cfg_int32(l, k, vars.count); }},
    {"positive=", [](const char* l, const char* k) { cfg_positive(l, k, vars.positive); }},
    {"block=",
     [](const char* l, const char* k) { cfg_pow2(l, k, kMinVolumesEachBlock, vars.block); }},
};

// The result tells only whether a key matched the start of the line: a known key with a bad value
// still returns true and leaves its variable alone. Block sizes round down to a power of two, so
// 65537 becomes 65536, while 100 is raised to the least block, 4096.
TEST(CfgKeys, ATableTakesItsKeysAndKeepsWhatItCannotRead) {
  struct Case {
    const char* line;
    bool taken;
    Vars want;
  } cases[] = {
      {"on=5", true, {1, 7, 9, 4194304}},
      {"on=", true, {0, 7, 9, 4194304}},     // empty: unchanged
      {"on=x", true, {0, 7, 9, 4194304}},    // refused: unchanged
      {"count=-3", true, {0, -3, 9, 4194304}},
      {"count=0x10", true, {0, 16, 9, 4194304}},
      {"positive=0", true, {0, 7, 9, 4194304}},
      {"positive=-1", true, {0, 7, 9, 4194304}},
      {"positive=12", true, {0, 7, 12, 4194304}},
      {"block=5000000", true, {0, 7, 9, 4194304}},
      {"block=100", true, {0, 7, 9, 4096}},    // never below the least block
      {"block=-3", true, {0, 7, 9, 4194304}},  // not positive: unchanged
      {"block=65537", true, {0, 7, 9, 65536}},
      {"On=1", false, {0, 7, 9, 4194304}},     // keys are matched as written
      {" on=1", false, {0, 7, 9, 4194304}},
      {"other=1", false, {0, 7, 9, 4194304}},
  };
  for (const Case& c : cases) {
    // Handlers write to shared state, so without this reset one case's value would leak into the
    // next.
    vars = Vars{};
    EXPECT_EQ(cfg_setline(kKeys, c.line), c.taken) << c.line;
    EXPECT_EQ(vars.on, c.want.on) << c.line;
    EXPECT_EQ(vars.count, c.want.count) << c.line;
    EXPECT_EQ(vars.positive, c.want.positive) << c.line;
    EXPECT_EQ(vars.block, c.want.block) << c.line;
  }
  EXPECT_FALSE(cfg_setline(kKeys, nullptr));
}

TEST(CfgKeys, NumbersByWidth) {
  int64_t v = 0;
  EXPECT_TRUE(cfg_num("n=65535", "n=", u"%h", v));
  EXPECT_EQ(v, -1);  // a 16-bit value, signed
  EXPECT_TRUE(cfg_num("n=9000000000", "n=", u"%I", v));
  EXPECT_EQ(v, 9000000000);
  // The line must start with the key asked for; "n=" does not answer to "m=".
  EXPECT_FALSE(cfg_num("n=1", "m=", u"%l", v));
  EXPECT_EQ(cfg_largestpow2(1), 1);
  EXPECT_EQ(cfg_largestpow2(1000), 512);
  // The result is capped at 2^30, the largest power of two that an int32_t holds.
  EXPECT_EQ(cfg_largestpow2(int64_t(1) << 40), 1 << 30);
}

}  // namespace
}  // namespace vorn
