// Runs one sector copy in a process of its own, so that tests can fail its file accesses with a
// preloaded library, kill it part-way and compare it with other copying tools.
//   copyprobe SRC DST LOG SIZE MODE
// MODE letters: r reverse, t writer thread, c continue from the log (exit 3 when it says
// there is nothing to continue), f read SRC as a file (else as an image device). DST is
// created when missing and never cut. Prints the four counters ("read readerr skipped
// writeerr") and the texts of the messages shown, one line each.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/uihooks.h"
#include "sectortools/devprocs_copy.h"
#include "sectortools/devprocs_log.h"
#include "sectortools/fillsec.h"
#include "devices/devlock.h"
#include <vector>
#include "volumes/volhost.h"

namespace vorn {
namespace {

class printhost : public volhost {
 public:
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs* args, uint32_t) override {
    const std::u16string t = DlgTextW(text);
    std::string out;
    for (char16_t c : t) out += c < 128 ? char(c) : '?';
    for (char& c : out)
      if (c == '\n') c = ' ';
    std::printf("message %d %s\n", text.isId() ? int(text.strId()) : -1, out.c_str());
    (void)args;
    return kIdNo;
  }
};

// copyprobe fill IMG START COUNT: AA BB CC aligned over sectors [START, START + COUNT) of the
// image; prints the failed ranges as the fill's report.
int fill(char** argv) {
  const std::string img = argv[2];
  const std::u16string w(img.begin(), img.end());
  devinitparams p;
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0) || devinit_openforwrite(p) != 0) return 2;
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev || !DeviceLockToThread(dev.get())) return 2;
  std::vector<uint8_t> buffer(64 * 1024);
  const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
  uint32_t period = 0;
  if (!fillsec_buildbuffer(pattern, 3, 512, true, buffer, period)) return 2;
  const fillresult r = fillsec_run(fillsec_devwriter(dev.get()), std::strtoll(argv[3], nullptr, 10) * 512,
                                   std::strtoll(argv[4], nullptr, 10) * 512, buffer, period, 512, nullptr);
  DeviceUnlockFromThread(dev.get());
  std::printf("%s", fillsec_report(r).c_str());
  return 0;
}

int run(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "fill") {
    sysfunc_initialize();
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    DriverEx_Initialize();
    printhost host;
    volhost_install(&host);
    return fill(argv);
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: copyprobe SRC DST LOG SIZE MODE\n");
    return 2;
  }
  const std::string src = argv[1], mode = argv[5];
  const auto has = [&](char c) { return mode.find(c) != std::string::npos; };
  sysfunc_initialize();
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  DriverEx_Initialize();
  printhost host;
  volhost_install(&host);
  devcopyparams rec;
  devhandle dev;
  const std::u16string wsrc(src.begin(), src.end());
  if (has('f')) {
    rec.srcfilename = wsrc.c_str();
    rec.srcfile = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (rec.srcfile < 0) return 2;
  } else {
    devinitparams p;
    if (!get_imagedevice_params(nullptr, p, wsrc.c_str(), -1, 0)) return 2;
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
    if (!dev) return 2;
    rec.srcdev = dev.get();
    rec.copyiosets = dev->params.init.iosets;
  }
  rec.srcsize = std::strtoll(argv[4], nullptr, 10);
  rec.copyback = has('r');
  rec.copythreads = has('t');
  rec.dstfilename = u"destination";
  rec.dstfile = ::open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  rec.loghandle = ::open(argv[3], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (rec.dstfile < 0 || rec.loghandle < 0) return 2;
  rec.logopen = 1;
  std::memcpy(rec.copylog, u"copy.log", sizeof u"copy.log");
  if (has('c')) {
    if (!devcopy_loadranges(nullptr, false, rec)) return 2;
    if (!rec.resume.cancontinue) return 3;
    rec.continuefrom = rec.resume.resumepos;
  } else {
    ::lseek(rec.loghandle, 0, SEEK_END);
  }
  int32_t result = 0;
  std::thread([&] { result = CopySectors_ThreadFunc(rec); }).join();
  std::printf("counters %lld %lld %lld %lld\n", (long long)rec.bytesread,
              (long long)rec.bytesreaderr, (long long)rec.bytesskipped,
              (long long)rec.byteswriteerr);
  return result == 1 ? 0 : 1;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) { return vorn::run(argc, argv); }
