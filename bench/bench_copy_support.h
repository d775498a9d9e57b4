// One copy through the Copy Sectors engine, as the application runs it: shared by the copy
// benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench_pairs.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "sectortools/devprocs_copy.h"

namespace vorn::bench {

// Copies size bytes of the image device of source into the file dst (made anew) with a log, on
// a worker; the bytes read and the bytes that failed come back in the counts. False when the
// copy could not run.
inline bool enginecopy(const std::string& source, const std::string& dst, const std::string& log,
                       int64_t size, bool threads, bool reverse, int64_t& read,
                       int64_t& readerr) {
  devinitparams p;
  std::u16string w(source.begin(), source.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return false;
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev) return false;
  devcopyparams rec;
  rec.srcdev = dev.get();
  rec.copyiosets = dev->params.init.iosets;
  rec.srcsize = size;
  rec.copythreads = threads;
  rec.copyback = reverse;
  rec.dstfilename = u"dst";
  rec.dstfile = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  rec.loghandle = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  rec.logopen = 1;
  const bool ok = rec.dstfile >= 0 && rec.loghandle >= 0 &&
                  onworker([&] { return CopySectors_ThreadFunc(rec); }) == 1;
  if (rec.dstfile >= 0) ::close(rec.dstfile);
  if (rec.loghandle >= 0) ::close(rec.loghandle);
  read = rec.bytesread;
  readerr = rec.bytesreaderr;
  return ok;
}

}  // namespace vorn::bench
