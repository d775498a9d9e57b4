// The mounted/held check of write targets.
#include "devices/devmount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace vorn {
namespace {

devmount_roots g_roots;

// At most this many entries of a folder and lines of the mount table are read.
constexpr int kMaxEntries = 65536;

std::string readsmall(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  if (f) std::getline(f, s);
  return s;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
    if (int(out.size()) >= kMaxEntries) break;
  }
  ::closedir(d);
  return out;
}

// The device's folder and those of its partitions, with their "MAJ:MIN".
void devfolders(const std::string& folder, std::vector<std::pair<std::string, std::string>>& out) {
  out.push_back({folder, readsmall(folder + "/dev")});
  for (const std::string& e : entries(folder)) {
    const std::string sub = folder + "/" + e;
    struct stat st;
    if (::stat((sub + "/partition").c_str(), &st) == 0) out.push_back({sub, readsmall(sub + "/dev")});
  }
}

bool blockinuse(dev_t rdev, std::string& what) {
  const std::string id = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  std::vector<std::pair<std::string, std::string>> folders;
  char resolved[PATH_MAX];
  const std::string link = g_roots.sysdevblock + "/" + id;
  if (::realpath(link.c_str(), resolved)) devfolders(resolved, folders);
  else folders.push_back({"", id});
  std::set<std::string> ids;
  for (const auto& [folder, devid] : folders) {
    if (!devid.empty()) ids.insert(devid);
    if (folder.empty()) continue;
    for (const std::string& h : entries(folder + "/holders")) {
      what = "held by " + h;
      return true;
    }
  }
  std::ifstream mi(g_roots.mountinfo);
  std::string line;
  for (int n = 0; n < kMaxEntries && std::getline(mi, line); n++) {
    // id parent MAJ:MIN root mountpoint ...
    std::istringstream in(line);
    std::string mid, parent, majmin, root, point;
    if (!(in >> mid >> parent >> majmin >> root >> point)) continue;
    if (ids.count(majmin)) {
      what = "mounted at " + point;
      return true;
    }
  }
  return false;
}

bool fileinuse(const struct stat& st, std::string& what) {
  for (const std::string& e : entries(g_roots.sysblock)) {
    const std::string backing = readsmall(g_roots.sysblock + "/" + e + "/loop/backing_file");
    if (backing.empty()) continue;
    struct stat b;
    if (::stat(backing.c_str(), &b) == 0 && b.st_dev == st.st_dev && b.st_ino == st.st_ino) {
      what = "backs " + e;
      return true;
    }
  }
  return false;
}

}  // namespace

void devmount_setroots(const devmount_roots& roots) { g_roots = roots; }

void devmount_resetroots() { g_roots = devmount_roots{}; }

bool devmount_inuse(const char* path, std::string& what) {
  what.clear();
  if (!path || !*path) return false;
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return blockinuse(st.st_rdev, what);
  if (S_ISREG(st.st_mode)) return fileinuse(st, what);
  return false;
}

}  // namespace vorn

namespace vorn {
namespace {

// Devices stacked under one file system are followed at most this far.
constexpr int kMaxStackSteps = 256;

std::string majmin(unsigned long long d) {
  return std::to_string(major(dev_t(d))) + ":" + std::to_string(minor(dev_t(d)));
}

// The sysfs folder of a device number, or empty.
std::string devfolder(const std::string& id) {
  char resolved[PATH_MAX];
  const std::string link = g_roots.sysdevblock + "/" + id;
  return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The whole disk of a device number: its own, or its parent's for a partition.
std::string diskof(const std::string& id) {
  const std::string folder = devfolder(id);
  struct stat st;
  if (folder.empty() || ::stat((folder + "/partition").c_str(), &st) != 0) return id;
  const std::string parent = readsmall(folder.substr(0, folder.rfind('/')) + "/dev");
  return parent.empty() ? id : parent;
}

// The mount source of a file system without a block device of its own (btrfs and FUSE report
// anonymous numbers): the device or file named in the mount table, or empty.
std::string mountsource(const std::string& id) {
  std::ifstream mi(g_roots.mountinfo);
  std::string line;
  for (int n = 0; n < kMaxEntries && std::getline(mi, line); n++) {
    std::istringstream in(line);
    std::string mid, parent, mm;
    if (!(in >> mid >> parent >> mm) || mm != id) continue;
    const size_t sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string fstype, source;
    if ((rest >> fstype >> source) && source.rfind("/", 0) == 0) return source;
  }
  return {};
}

}  // namespace

bool devmount_sourceoffd(int fd, devsource& out) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  out = devsource{};
  if (S_ISBLK(st.st_mode)) {
    out.block = true;
    out.rdev = st.st_rdev;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return true;
}

bool devmount_sourceof(const char* path, devsource& out) {
  if (!path || !*path) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = devmount_sourceoffd(fd, out);
  ::close(fd);
  return ok;
}

namespace {

struct sourceset {
  std::set<std::string> disks;
  std::set<std::pair<unsigned long long, unsigned long long>> files;
};

bool makesourceset(const devsource* sources, int count, sourceset& set) {
  if (!sources || count <= 0) return false;
  for (int i = 0; i < count; i++) {
    if (sources[i].block) set.disks.insert(diskof(majmin(sources[i].rdev)));
    else set.files.insert({sources[i].dev, sources[i].ino});
  }
  return true;
}

// Follows the block device id down what it is built from (its disk, the devices under a device
// mapper or md device, a loop device's backing file and the file system holding it) until one
// of the sources is met.
bool stackedon(const std::string& start, const sourceset& set, std::string& what) {
  const auto& disks = set.disks;
  const auto& files = set.files;
  std::vector<std::string> work{start};
  std::set<std::string> seen;
  for (int steps = 0; !work.empty() && steps < kMaxStackSteps; steps++) {
    std::string id = work.back();
    work.pop_back();
    if (id.empty() || !seen.insert(id).second) continue;
    std::string folder = devfolder(id);
    if (folder.empty()) {
      // No device of its own: follow what the mount table names (a device or an image file).
      const std::string source = mountsource(id);
      struct stat m;
      if (source.empty() || ::stat(source.c_str(), &m) != 0) continue;
      if (S_ISBLK(m.st_mode)) work.push_back(majmin(m.st_rdev));
      else if (S_ISREG(m.st_mode)) {
        if (files.count({m.st_dev, m.st_ino})) {
          what = "in " + source;
          return true;
        }
        work.push_back(majmin(m.st_dev));
      }
      continue;
    }
    const std::string disk = diskof(id);
    if (disks.count(disk) || disks.count(id)) {
      what = "on " + folder.substr(folder.rfind('/') + 1);
      return true;
    }
    if (disk != id) work.push_back(disk);
    for (const std::string& s : entries(folder + "/slaves")) {
      const std::string sub = folder + "/slaves/" + s;
      char resolved[PATH_MAX];
      if (::realpath(sub.c_str(), resolved)) work.push_back(readsmall(std::string(resolved) + "/dev"));
    }
    const std::string backing = readsmall(folder + "/loop/backing_file");
    struct stat b;
    if (!backing.empty() && ::stat(backing.c_str(), &b) == 0) {
      if (files.count({b.st_dev, b.st_ino})) {
        what = "in " + backing;
        return true;
      }
      work.push_back(majmin(b.st_dev));
    }
  }
  return false;
}

// The deepest existing ancestor of path (missing levels are allowed); false when none.
bool deepestexisting(const char* dest, struct stat& st) {
  std::string path = dest;
  while (::stat(path.c_str(), &st) != 0) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) path = ".";
    else path.resize(slash == 0 ? 1 : slash);
    if (path == "." && ::stat(path.c_str(), &st) != 0) return false;
  }
  return true;
}

}  // namespace

bool devmount_destonsource(const devsource* sources, int count, const char* dest,
                           std::string& what) {
  what.clear();
  sourceset set;
  if (!dest || !*dest || !makesourceset(sources, count, set)) return false;
  struct stat st;
  return deepestexisting(dest, st) && stackedon(majmin(st.st_dev), set, what);
}

bool devmount_destonotherfs(const devsource* sources, int count, const char* dest) {
  if (!sources || count <= 0 || !dest || !*dest) return false;
  struct stat st;
  if (!deepestexisting(dest, st)) return false;
  for (int i = 0; i < count; ++i)
    if (sources[i].block || sources[i].dev == (unsigned long long)st.st_dev) return false;
  return true;
}

bool devmount_blockonsource(const devsource* sources, int count, unsigned long long rdev,
                            std::string& what) {
  what.clear();
  sourceset set;
  if (!makesourceset(sources, count, set)) return false;
  return stackedon(majmin(rdev), set, what);
}

}  // namespace vorn
