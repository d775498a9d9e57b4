// Language files: line grammar, escapes, list entries, reports, version range, signature and
// placeholder checks, run over arbitrary bytes.
#include <cstring>

#include "foundation/srcstr_file.h"
#include "foundation/uihooks.h"

namespace {
// Yes to the unverified-translation question; OK to the first few load reports of a read, then
// Cancel, which turns the reports off: one read of a file that differs from English everywhere
// would otherwise format thousands of reports.
int reportsanswered = 0;
int answer(const char16_t*, uint32_t flags) {
  if (flags == 785) return vorn::kIdYes;
  return ++reportsanswered <= 3 ? vorn::kIdOk : vorn::kIdCancel;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    vorn::SetMessageBoxHook(&answer);
    vorn::srcstr_initialize();
    return true;
  }();
  (void)ready;
  // One state for every input: a fresh one costs more than the read of a small file.
  static vorn::LngReadState st;
  for (int headeronly = 0; headeronly < 2; headeronly++) {
    reportsanswered = 0;
    for (auto& e : st.entries) e.reset();
    st.reports = !headeronly;
    st.filename = u"fuzz.lng";
    size_t pos = 0;
    // Blocks of 4 KiB: lines of a larger input cross block ends.
    vorn::LngLineReader reader(
        [&](uint8_t* dst, size_t n) {
          size_t k = std::min(n, size - pos);
          if (k) std::memcpy(dst, data + pos, k);
          pos += k;
          return k;
        },
        4096);
    vorn::lng_read_entries(reader, headeronly, st);
    vorn::LngBuild how;
    how.full = !headeronly;
    how.translation = true;
    how.english = vorn::GetLangTable(0);
    vorn::lng_build_table(st, how);
  }
  return 0;
}
