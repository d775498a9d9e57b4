// Language files: line grammar, escapes, list entries, reports, version range, signature and
// placeholder checks, run over arbitrary bytes.
#include <cstring>
#include <vector>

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

// Inputs of at most 4 KiB unless the run asks for another limit: an input costs in proportion
// to its length, and with the shipped 40 KB English file as a seed the inputs would otherwise
// all be that long (a few hundred a second instead of thousands). Longer seeds are read up to
// the limit: a real file's header and first entries.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; i++)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char*>("-max_len=4096"));
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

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
    // Blocks of 1 KiB: lines of most inputs cross block ends.
    vorn::LngLineReader reader(
        [&](uint8_t* dst, size_t n) {
          size_t k = std::min(n, size - pos);
          if (k) std::memcpy(dst, data + pos, k);
          pos += k;
          return k;
        },
        1024);
    vorn::lng_read_entries(reader, headeronly, st);
    vorn::LngBuild how;
    how.full = !headeronly;
    how.translation = true;
    how.english = vorn::GetLangTable(0);
    vorn::lng_build_table(st, how);
  }
  return 0;
}
