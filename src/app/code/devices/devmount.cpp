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
