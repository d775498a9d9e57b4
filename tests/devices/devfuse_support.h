// A disk with bad sectors as a real block device: the FUSE fixture (tests/fixtures/
// badblocks_fuse.py) shows an image as a file whose listed sectors fail with EIO, and a
// read-only loop device over that file is the disk. The fixture can log every read request it
// receives, which tells how often each sector was asked for. Used by the device tests and the
// bad-sector benchmark; it needs root, /dev/fuse, python3-fusepy and losetup, and says which
// one is missing instead.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

class BadBlockDevice {
 public:
  // Lays data out as dir/disk.img and shows it with the sectors in ranges ("100-107,1000-1000")
  // failing. With log, every request reaching the file is logged.
  BadBlockDevice(const std::string& fixtures, const std::string& dir,
                 const std::vector<uint8_t>& data, const std::string& ranges, bool log)
      : mnt_(dir + "/mnt"), pidfile_(dir + "/fuse.pid"), log_(log ? dir + "/requests.log" : "") {
    if (const char* why = setup(fixtures, dir, data, ranges)) reason_ = why;
    clearlog();
  }
  ~BadBlockDevice() {
    if (!node_.empty()) run("losetup -d " + node_);
    if (!mounted_) return;
    // The loop device lets go of the file a moment after it is detached.
    bool gone = false;
    for (int i = 0; i < 40 && !gone; i++) {
      gone = run("umount " + mnt_ + " 2>/dev/null") == 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) run("umount -l " + mnt_ + " 2>/dev/null");
    run("kill $(cat " + pidfile_ + ") 2>/dev/null");
  }
  BadBlockDevice(const BadBlockDevice&) = delete;
  BadBlockDevice& operator=(const BadBlockDevice&) = delete;

  // The loop device, empty when the machine cannot make one (skipreason says why).
  const std::string& node() const { return node_; }
  // The faulty file itself, which the loop device reads (set whenever node() is).
  std::string file() const { return node_.empty() ? std::string() : mnt_ + "/disk.img"; }
  const std::string& skipreason() const { return reason_; }

  // Forgets the requests logged so far.
  void clearlog() const {
    if (!log_.empty()) std::ofstream(log_, std::ios::trunc);
  }
  // How many logged requests covered each of the given sectors (512 bytes each).
  std::map<uint64_t, uint32_t> requestsper(const std::vector<uint64_t>& sectors) const {
    std::map<uint64_t, uint32_t> n;
    for (uint64_t s : sectors) n[s] = 0;
    std::ifstream f(log_);
    uint64_t offset, size;
    while (f >> offset >> size) {
      if (size == 0) continue;
      for (auto it = n.lower_bound(offset / 512); it != n.end() && it->first <= (offset + size - 1) / 512; ++it)
        it->second++;
    }
    return n;
  }

  // The logged requests, and those of them that covered one of the given sectors (sorted).
  std::pair<uint64_t, uint64_t> requests(const std::vector<uint64_t>& sorted) const {
    std::ifstream f(log_);
    uint64_t offset, size, all = 0, failed = 0;
    while (f >> offset >> size) {
      if (size == 0) continue;
      all++;
      auto it = std::lower_bound(sorted.begin(), sorted.end(), offset / 512);
      if (it != sorted.end() && *it <= (offset + size - 1) / 512) failed++;
    }
    return {all, failed};
  }

  // Runs a shell command; its exit status.
  static int run(const std::string& cmd) {
    int r = std::system(cmd.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
  }

 private:
  // Mounts the file and attaches the loop device; nil, or why that is not possible here.
  const char* setup(const std::string& fixtures, const std::string& dir,
                    const std::vector<uint8_t>& data, const std::string& ranges) {
    if (geteuid() != 0) return "needs root for FUSE and losetup";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
    if (run("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0)
      return "python3-fusepy is not installed (scripts/setup installs it)";
    const std::string img = dir + "/disk.img";
    {
      std::ofstream f(img, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
      if (!f) return "could not write the image";
    }
    if (mkdir(mnt_.c_str(), 0755) != 0) return "could not make the mount point";
    std::string cmd = "/usr/bin/python3 " + fixtures + "/badblocks_fuse.py " + img + " " + mnt_ +
                      " " + ranges + (log_.empty() ? std::string() : " " + log_) + " >" + dir +
                      "/fuse.out 2>&1 & echo $! >" + pidfile_;
    if (run(cmd) != 0) return "the FUSE fixture did not start";
    mounted_ = true;
    const std::string file = mnt_ + "/disk.img";
    for (int i = 0; i < 100 && access(file.c_str(), R_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (access(file.c_str(), R_OK) != 0) return "the FUSE file did not appear (FUSE not usable here)";
    FILE* p = popen(("losetup -r -f --show " + file + " 2>/dev/null").c_str(), "r");
    char node[64] = {};
    bool got = p && fgets(node, sizeof node, p) != nullptr;
    if (p) pclose(p);
    std::string loop(node);
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (!got || loop.rfind("/dev/loop", 0) != 0) return "losetup over the FUSE file failed";
    node_ = loop;
    return nullptr;
  }

  std::string mnt_, pidfile_, log_, node_, reason_;
  bool mounted_ = false;
};

// The largest and the median of the counts.
inline std::pair<uint32_t, uint32_t> maxmedian(const std::map<uint64_t, uint32_t>& counts) {
  std::vector<uint32_t> v;
  for (const auto& [s, c] : counts) v.push_back(c);
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  return {v.back(), v[v.size() / 2]};
}

}  // namespace vorn::test
