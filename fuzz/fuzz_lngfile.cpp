// Language files: line grammar, escapes, list entries, reports, version range, signature and
// placeholder checks, run over arbitrary bytes.
#include <cstring>

#include "foundation/srcstr_file.h"
#include "foundation/uihooks.h"

namespace {
int answer_yes(const char16_t*, uint32_t flags) { return flags == 785 ? vorn::kIdYes : vorn::kIdOk; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    vorn::SetMessageBoxHook(&answer_yes);
    vorn::srcstr_initialize();
    return true;
  }();
  (void)ready;
  for (int headeronly = 0; headeronly < 2; headeronly++) {
    vorn::LngReadState st;
    st.reports = !headeronly;
    st.filename = u"fuzz.lng";
    size_t pos = 0;
    vorn::LngLineReader reader(
        [&](uint8_t* dst, size_t n) {
          size_t k = std::min(n, size - pos);
          if (k) std::memcpy(dst, data + pos, k);
          pos += k;
          return k;
        },
        headeronly ? 4096 : 65536);
    vorn::lng_read_entries(reader, headeronly, st);
    vorn::LngBuild how;
    how.full = !headeronly;
    how.translation = true;
    how.english = vorn::GetLangTable(0);
    vorn::lng_build_table(st, how);
  }
  return 0;
}
