// The device parameter line: "kind:class:third:-1:0xflags:bps:size:" followed by the path,
// quoted or running to the end of the line.
#include <cstring>
#include <string>

#include "devices/devinitopen.h"
#include "devices/devparams.h"
#include "foundation/_utf8.h"
#include "foundation/argblock.h"
#include "foundation/scanblock.h"
#include "foundation/scanner.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

bool iscontrol(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The folder of a path (everything before its file name).
std::u16string folderof(const char16_t* path) {
  if (!path) return {};
  const char16_t* name = NameOfPathW(path);
  return std::u16string(path, size_t(name - path));
}

std::string toutf8(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  int n = wc_to_utf8(s.c_str(), out.data(), int(s.size()), int(out.size() - 1));
  out.resize(size_t(n));
  return out;
}

// UTF-8 to UTF-16; false when the text is not valid UTF-8 (a path must reach the system
// byte for byte, so no repair is accepted).
bool fromutf8(const std::string& s, std::u16string& out) {
  out.assign(s.size() + 1, u'\0');
  int n = utf8_to_wc(s.c_str(), out.data(), int(s.size()), int(s.size()));
  out.resize(size_t(n));
  return toutf8(out) == s;
}

// The line itself as the path of a refused line (at most kDevPathMax characters).
void linetopath(const char* line, char16_t* path) {
  path[0] = 0;
  if (line) utf8_to_wc(line, path, -1, kDevPathMax);
}

}  // namespace

bool devimg_isabspath(const char16_t* path) {
  if (!path || !path[0]) return false;
  return path[0] == u'/' || path[0] == u'\\' || path[0] == u'.' || path[1] == u':';
}

int devinit_paramstostring(const devinitparams& p, void* out, bool wide, int max,
                           const char16_t* basepath, bool raw, bool unquoted) {
  if (!out || max < 0) return 0;
  std::string s;
  size_t pathlen = strnlen(p.path8, sizeof p.path8 - 1);
  if (p.isnull && raw && pathlen > 0) {
    s.assign(p.path8, pathlen);
  } else {
    int32_t kind, second = p.devclass, third;
    bool image = devinitparams_isimagefile(p);
    if (p.isnull) {
      kind = 0;
      third = 0;
    } else if (image) {
      kind = 2;
      third = p.imagetype;
    } else {
      kind = 1;
      third = p.serviceid;
      if (p.devclass == -1 && p.isphysical) second = 0;
    }
    FmtArgs a;
    a.l(kind).l(second).l(third).l(int32_t(-1)).l(uint32_t(p.accessflags)).l(p.bps).I(p.lbasize);
    char num[160];
    int n = FormatStr8(num, u"%l:%l:%l:%l:0x%lX:%l:%I:", &a, sizeof num - 1);
    s.assign(num, size_t(n));
    std::string path;
    if (!p.isnull) {
      path.assign(p.path8, pathlen);
      for (unsigned char c : path)
        if (iscontrol(c)) {  // a line cannot carry it: it would break the line apart
          if (wide) static_cast<char16_t*>(out)[0] = 0; else static_cast<char*>(out)[0] = 0;
          return 0;
        }
      if (image && basepath) {
        std::string folder = toutf8(folderof(basepath));
        if (!folder.empty() && path.size() > folder.size() &&
            path.compare(0, folder.size(), folder) == 0) {
          std::string rest = path.substr(folder.size());
          std::u16string rest16;
          // A remainder that would read back as absolute ("./x", ".x") keeps the full path.
          if (fromutf8(rest, rest16) && !devimg_isabspath(rest16.c_str())) path = rest;
        }
      }
    }
    if (unquoted) {
      s += path;
    } else {
      s += '"';
      for (char c : path) {
        s += c;
        if (c == '"') s += '"';  // doubled, so that the line reads back
      }
      s += '"';
    }
  }
  if (wide) {
    return utf8_to_wc(s.c_str(), static_cast<char16_t*>(out), int(s.size()), max);
  }
  char* o = static_cast<char*>(out);
  size_t n = std::min(s.size(), size_t(max));
  while (n > 0 && n < s.size() && (uint8_t(s[n]) & 0xC0) == 0x80) n--;  // whole characters only
  std::memcpy(o, s.data(), n);
  o[n] = 0;
  return int(n);
}

devline_error devinit_scanline(const char16_t* basepath, const char* line, bool open,
                               devline_fields& out) {
  out = devline_fields{};
  if (!line) return devline_error::syntax;
  ScanArgs a;
  a.l().l().l().l().l().l().I();
  int used = Scanf(line, u"%l:%l:%l:%l:%l:%l:%I:", &a, true);
  if (used < 0) return devline_error::syntax;
  out.kind = int32_t(a.readSigned(0, 4));
  out.devclass = int32_t(a.readSigned(4, 4));
  out.third = int32_t(a.readSigned(8, 4));
  out.fourth = int32_t(a.readSigned(12, 4));
  out.accessflags = uint16_t(a.readUnsigned(16, 4));
  int64_t bps = a.readSigned(20, 4);
  out.lbasize = a.readSigned(24, 8);
  if (bps != 0 && (bps < 128 || bps > 65536)) return devline_error::badbps;
  out.bps = uint32_t(bps);

  // The path: quoted (two quotes in a row stand for one) or running to the end of the line.
  const char* r = line + used;
  std::string path;
  if (*r == '"') {
    const char* q = r + 1;
    for (;;) {
      if (*q == 0) return devline_error::badquote;
      if (*q == '"') {
        if (q[1] == '"') {
          path += '"';
          q += 2;
          continue;
        }
        break;
      }
      path += *q++;
    }
    for (q++; *q; q++)
      if (*q != ' ' && *q != '\t' && *q != '\r' && *q != '\n') return devline_error::badquote;
  } else {
    path = r;
    while (!path.empty() && (path.back() == '\r' || path.back() == '\n')) path.pop_back();
  }
  for (unsigned char c : path)
    if (iscontrol(c)) return devline_error::control;
  if (path.size() > size_t(kDevPathMax)) return devline_error::toolong;
  std::u16string p16;
  if (!fromutf8(path, p16)) return devline_error::badutf8;
  if (out.kind == 2 && basepath && !p16.empty() && !devimg_isabspath(p16.c_str())) {
    std::u16string folder = folderof(basepath);
    if (folder.size() > size_t(kDevPathMax)) return devline_error::toolong;
    p16 = folder + p16;
  }
  // The joined path must fit, as UTF-16 and as the UTF-8 that reaches the system; a path cut
  // short would name another file.
  if (p16.size() > size_t(kDevPathMax) || toutf8(p16).size() > size_t(kDevPathMax))
    return devline_error::toolong;
  out.path = std::move(p16);

  if (!open || out.kind == 0) {
    out.kind = 0;
    if (open && out.lbasize == 0) out.lbasize = 1;
  } else if (out.kind == 2 && out.devclass == -1) {
    if (out.third < 0 || out.third > 2) out.third = -1;
  } else if (out.third != kServiceOS) {
    out.third = -1;
  }
  return devline_error::ok;
}

bool _dev_paramsfromstring_(const char16_t* basepath, const char* line, bool open,
                            int64_t& lbasize, uint32_t& bps, uint16_t& accessflags,
                            int32_t& fourth, int32_t& third, int32_t& devclass, int32_t& kind,
                            char16_t* path) {
  devline_fields f;
  if (devinit_scanline(basepath, line, open, f) != devline_error::ok) return false;
  lbasize = f.lbasize;
  bps = f.bps;
  accessflags = f.accessflags;
  fourth = f.fourth;
  third = f.third;
  devclass = f.devclass;
  kind = f.kind;
  if (path) {
    std::memcpy(path, f.path.c_str(), (f.path.size() + 1) * sizeof(char16_t));
  }
  return true;
}

namespace {

// The null-device record of a line of kind 0.
void nullparams(devinitparams& p, const devline_fields& f) {
  p = devinitparams{};
  p.isnull = 1;
  p.devclass = -1;
  p.devindex = -1;
  p.cylinders = 1;
  p.heads = 255;
  p.sectors = 63;
  p.bps = f.bps;
  p.lbasize = uint64_t(f.lbasize);
  devinit_setdefiosets(p.iosets);
}

// A sector size stated by the line replaces the measured one; the size follows it unless the
// line states that too.
void applyline(devinitparams& p, const devline_fields& f) {
  p.callertag = 0;
  p.accessflags = f.accessflags;
  if (f.bps != 0 && f.bps != p.bps) {
    p.bps = f.bps;
    p.lbasize = p.filesize / p.bps + (p.filesize % p.bps != 0);
    p.tailbytes = uint32_t(p.filesize % p.bps);
    p.cylinders = p.lbasize / 16065;
  }
  if (f.lbasize > 0) {
    p.lbasize = uint64_t(f.lbasize);
    p.tailbytes = 0;
    if (p.filesize > 0 && p.filesize % p.bps != 0 && p.filesize / p.bps + 1 == p.lbasize)
      p.tailbytes = uint32_t(p.filesize % p.bps);
    p.cylinders = p.lbasize / 16065;
  }
}

}  // namespace

bool devinit_paramsfromstring_ex(TUIObjectCtrl* owner, devinitparams& p, const char16_t* basepath,
                                 bool open, const char* line) {
  devline_fields f;
  if (devinit_scanline(basepath, line, open, f) != devline_error::ok) {
    linetopath(line, p.path);
    return false;
  }
  if (f.kind == 0) {
    nullparams(p, f);
    return true;
  }
  bool ok;
  if (f.kind == 2) {
    ok = get_imagedevice_params(owner, p, f.path.c_str(), -1, f.third);
  } else {
    ok = get_imagedevice_params(nullptr, p, f.path.c_str(), 0, -1);
    if (ok) {
      p.devclass = -1;
      if (p.isphysical && f.third != -1) p.serviceid = f.third;
    }
  }
  if (!ok) {
    linetopath(line, p.path);
    return false;
  }
  applyline(p, f);
  return true;
}

bool _devinit_paramsfromstring(TUIObjectCtrl* owner, devinitparams& p, const char16_t* basepath,
                               const char* line) {
  return devinit_paramsfromstring_ex(owner, p, basepath, true, line);
}

uint32_t _devinit_bpsfromstring(const char* line) {
  devline_fields f;
  if (devinit_scanline(nullptr, line, false, f) != devline_error::ok) return 0;
  return f.bps;
}

void devinit_pathfromstring(const char16_t* basepath, const char* line, char16_t* path) {
  if (!path) return;
  devline_fields f;
  if (devinit_scanline(basepath, line, false, f) != devline_error::ok) {
    linetopath(line, path);
    return;
  }
  std::memcpy(path, f.path.c_str(), (f.path.size() + 1) * sizeof(char16_t));
}

}  // namespace vorn
