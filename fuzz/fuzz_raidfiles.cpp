// RAID descriptions read from files: the input is a set of files stored as the records of
// fuzz_image_support.h. File 0 is written into a temporary folder as a description ("set.ini"), or
// with bit 2 of the first byte as a VMDK descriptor ("set.vmdk"); files 1-3 become the member
// images "m1.img" to "m3.img" beside it. Lines naming anything outside the folder (any '/' or '\')
// are dropped, so that only those files are opened. The description is read as a set and as a
// scan log; a set that opens is read through its members, stored as text and as a file and
// opened again from what was stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devstore.h"
#include "devices/devtitle.h"
#include "foundation/windos32_textfile.h"
#include "fuzz_image_support.h"
#include "fuzz_small.h"

namespace {

using namespace vorn;

std::string folder() {
  static const std::string f = [] {
    struct stat st;
    std::string base = ::stat("/dev/shm", &st) == 0 && ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : (::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp");
    std::string t = base + "/fuzzraid_XXXXXX";
    if (!::mkdtemp(t.data())) return std::string();
    // The folder and the files the inputs left in it go when the run ends. The path is kept
    // outside the string, which may be destroyed before this handler runs.
    static char made[4096];
    if (t.size() < sizeof made) {
      t.copy(made, t.size());
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
      });
    }
    return t;
  }();
  return f;
}

// The file's text without the lines that could name something outside the folder.
std::string confined(int fd, uint64_t size) {
  std::string in(size_t(std::min<uint64_t>(size, 1 << 20)), '\0');
  if (!in.empty() && ::pread(fd, in.data(), in.size(), 0) < 0) return {};
  std::string out;
  for (size_t at = 0; at < in.size();) {
    size_t nl = in.find('\n', at);
    if (nl == std::string::npos) nl = in.size();
    const std::string line = in.substr(at, nl - at);
    if (line.find_first_of("/\\") == std::string::npos) out += line + "\n";
    at = nl + 1;
  }
  return out;
}

bool writefile(const std::string& path, int fd, uint64_t size) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return false;
  std::vector<char> buf(65536);
  bool ok = ::ftruncate(out, off_t(size)) == 0;
  // Holes stay holes: only the source's data regions are copied (a member of gigabytes of
  // holes was read and tested byte by byte, seconds per input).
  for (off_t at = 0; ok && uint64_t(at) < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 || uint64_t(data) >= size) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || uint64_t(hole) > size) hole = off_t(size);
    for (off_t p = data; ok && p < hole;) {
      const size_t want = size_t(std::min<off_t>(off_t(buf.size()), hole - p));
      const ssize_t got = ::pread(fd, buf.data(), want, p);
      if (got <= 0) break;
      ok = ::pwrite(out, buf.data(), size_t(got), p) == got;
      p += got;
    }
    at = hole;
  }
  ::close(out);
  return ok;
}

// A few sectors from the start, the middle and the end of the device.
void readaround(device* dev) {
  const uint64_t bytes = uint64_t(get_device_size(dev));
  std::vector<uint8_t> buf(16 * 4096);
  for (uint64_t pos : {uint64_t(0), bytes / 2, bytes > buf.size() ? bytes - buf.size() : 0}) {
    uint64_t done = 0;
    (void)_readdevi(dev, buf.data(), std::min<uint64_t>(buf.size(), bytes - std::min(bytes, pos)),
                    int64_t(pos), &done, 0, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = folder();
  if (dir.empty() || size < 7) return 0;
  fuzz::sparsefiles files(data, size);
  const bool vmdk = data[0] & 4;
  const std::string desc = dir + (vmdk ? "/set.vmdk" : "/set.ini");
  const std::string text = confined(files.fd(0), files.size(0));
  {
    const int fd = ::open(desc.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!ok) return 0;
  }
  for (int i = 1; i < fuzz::sparsefiles::kFiles; i++)
    writefile(dir + "/m" + std::to_string(i) + ".img", files.fd(i), files.size(i));
  fuzz::smalldevices();
  const std::u16string desc16(desc.begin(), desc.end());

  raidparams r;
  if (raid_loadinfofromfile(nullptr, desc16.c_str(), "[RAID]", r)) {
    for (uint64_t s : {uint64_t(0), r.lbasize / 2, r.lbasize ? r.lbasize - 1 : 0})
      raid_mapsector(r, s, 64, false);
    if (device* dev = open_device(nullptr, &r)) {
      readaround(dev);
      // Stored as text and as a file, then compared and opened again from the file.
      uint32_t crc = 0;
      devicetostr_crc32(dev, crc);
      const std::string quoted = devicetostr(dev, false), plain = devicetostr(dev, true);
      device_is_str(dev, quoted.c_str(), plain.c_str());
      const std::string stored = dir + "/stored.ini";
      const int fd = ::open(stored.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const std::u16string stored16(stored.begin(), stored.end());
        if (device_storeinfo(dev, stored16.c_str(), fd, "dev=", "[RAID]", false)) {
          ::lseek(fd, 0, SEEK_SET);
          TTextFileEx reader;
          reader.loadinit(fd, nullptr, kRaidLineMax, '[', 0);
          if (device* again = device_raidload(nullptr, stored16.c_str(), "[RAID]", reader, nullptr))
            (void)!_close_device(again);
          reader.source = -1;
          reader.loaddone();
        }
        ::close(fd);
      }
      (void)!_close_device(dev);
    }
  }
  close_devraidparams_ex(r);

  const int fd = ::open(desc.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    devinitparams scanned;
    if (dev_loadfromIniHandle(nullptr, desc16.c_str(), fd, scanned)) close_device_initparams(scanned);
    ::close(fd);
  }
  return 0;
}
