// Test helpers of the cluster map: a volume whose objects are lists of device runs given by the
// test, a manager that opens the items of its tree as such objects, and a host that records
// what the volume services post and answers their dialogs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "volumes/tvollinkmanager.h"
#include "volumes/tvolservman.h"
#include "volumes/tvolume.h"
#include "volumes/volhost.h"

namespace vorn::test {

struct fakerun {
  int64_t position = 0;  // device byte position, negative for a hole
  int64_t bytes = 0;
  bool isinline = false;
  int64_t virt = 0;
};
using fakestream = std::vector<fakerun>;

struct fakeobj : objdata {
  std::vector<fakestream> streams;
  size_t stream = 0;
};

class FakeVolume : public tvolume {
 public:
  using tvolume::tvolume;
  void clearobject(objdata* o) override { delete o; }
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& position, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override {
    auto* f = dynamic_cast<const fakeobj*>(o);
    if (!f || f->stream >= f->streams.size()) return false;
    const fakestream& s = f->streams[f->stream];
    if (index < 0 || size_t(index) >= s.size()) return false;
    position = s[size_t(index)].position;
    bytelength = s[size_t(index)].bytes;
    virtlength = s[size_t(index)].virt;
    isinline = s[size_t(index)].isinline;
    kind = 0;
    return true;
  }
  void objdata_position2record(const objdata*, int64_t& record, uint32_t& offset,
                               int64_t position) override {
    record = position / 512;
    offset = uint32_t(position % 512);
  }
};

// A manager of any level whose items are objects of the fake volume.
template <class Base>
class FakeItems : public Base {
 public:
  explicit FakeItems(device* dev) : Base(dev), vol(dev) {}

  // Adds a directory keyed (fsid, 0) under parent.
  int32_t dir(int32_t fsid, int32_t parent, const char16_t* name, uint32_t status = 0) {
    bool created;
    int32_t d = this->InsDirExEx(nullptr, parent, created, 0, nullptr, tname(name), status, 0, 0, 0,
                                 fsid);
    if (parent >= 0) this->_InsSubDir(parent, d);
    return d;
  }
  // Adds a file entry with its streams.
  int32_t file(int32_t d, const char16_t* name, std::vector<fakestream> streams,
               uint32_t flags = 0) {
    int32_t e = this->InsDirFile(d, flags, nullptr, tname(name), 0, 0);
    items[{d, e}] = {name, std::move(streams)};
    return e;
  }
  // The reserved directories 0-7 as the panel level makes them (the root only linked).
  void roots() {
    static const int32_t kinds[8] = {-1, -6, -3, -7, -2, -4, -5, -7};
    for (int32_t i = 0; i < 8; i++) {
      bool created;
      uint32_t status = (i == 1 || i == 2 || i == 3 || i == 7) ? kDirVirtual : 0;
      this->InsDirExEx(nullptr, -1, created, kInsNew, nullptr, tname(), status | kDirFixedKey, 0,
                       kRefNone, i == 3 || i == 7 ? i : 0, kinds[i]);
    }
  }

  bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                          int32_t) override {
    opens++;
    auto it = items.find({id.dir, id.entry});
    if (it == items.end()) return false;
    if (breakat >= 0 && opens == breakat && this->popstatus)
      popstatus_setbreakex(this->popstatus, true, true);
    _clear_drive_object(dd);
    dd.dev = this->dev;
    dd.volume = &vol;
    auto* o = new fakeobj;
    o->streams = it->second.second;
    dd.object = o;
    if (path) {
      int32_t n = this->FileFId2Path(id, path, width);
      std::u16string name = it->second.first;
      for (size_t i = 0; i < name.size() && width > 0; i++, width--) path[n++] = name[i];
      path[n] = 0;
    }
    return true;
  }
  bool FileLinkObjectNextStream(FId, char16_t*, int32_t&, drvdata& dd, int32_t) override {
    auto* o = dynamic_cast<fakeobj*>(dd.object);
    return o && ++o->stream < o->streams.size();
  }

  FakeVolume vol;
  std::map<std::pair<int32_t, int32_t>, std::pair<std::u16string, std::vector<fakestream>>> items;
  int32_t opens = 0;
  int32_t breakat = -1;  // the open at which the user breaks the build
};

// Records posted commands and broadcasts; dialogs answer with what the test set.
class RecordingHost : public volhost {
 public:
  RecordingHost() { previous = volhost_install(this); }
  ~RecordingHost() override { volhost_install(previous); }
  void postcommand(int32_t command, intptr_t param) override { posted.push_back({command, param}); }
  intptr_t sendcommand(int32_t command, intptr_t param) override {
    sent.push_back({command, param});
    return 0;
  }
  void broadcast(device*, const void*, int32_t command, intptr_t param) override {
    broadcasts.push_back({command, param});
  }
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs*, uint32_t) override {
    messages.push_back(text.text() ? std::u16string(text.text()) : std::u16string());
    return answer;
  }
  bool linkvolumedlg(TWindow*, tvollinkmanager&, linkvolumedlgrec& rec) override {
    linkasked = rec;
    if (linkanswer) linkanswer(rec);
    return linkok;
  }
  bool cmapreportdlg(TWindow*, tvollinkmanager&, cmapreportdlgrec& rec) override {
    reportasked = rec;
    if (reportanswer) reportanswer(rec);
    return reportok;
  }

  int32_t reconstrdlg(TWindow*, reconstrdlgrec& rec) override {
    reconstrasked.push_back(rec);
    if (reconstranswer) return reconstranswer(rec);
    return kDlgCancel;
  }
  bool rawfilterdlg(TWindow*, TVolServManager&, rawfilter& f) override {
    if (rawanswer) rawanswer(f);
    return rawok;
  }
  bool expertmode() override { return expert; }
  int32_t layercount(TVolServManager&) override { return layers; }

  volhost* previous = nullptr;
  std::vector<std::pair<int32_t, intptr_t>> posted, sent, broadcasts;
  std::vector<reconstrdlgrec> reconstrasked;
  std::function<int32_t(reconstrdlgrec&)> reconstranswer;
  std::function<void(rawfilter&)> rawanswer;
  bool rawok = true, expert = false;
  int32_t layers = 1;
  std::vector<std::u16string> messages;
  int32_t answer = 1;
  bool linkok = true, reportok = true;
  linkvolumedlgrec linkasked;
  cmapreportdlgrec reportasked;
  std::function<void(linkvolumedlgrec&)> linkanswer;
  std::function<void(cmapreportdlgrec&)> reportanswer;
};

}  // namespace vorn::test
