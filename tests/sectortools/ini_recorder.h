// A target of copy parameters files that records what a file asks for (tests and fuzzing):
// devices are fakes unless it is told to open them.
#pragma once

#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devstore.h"
#include "foundation/windos32_textfile.h"
#include "partitions/diskinfo.h"
#include "sectortools/devprocs_ini.h"

namespace vorn::test {

// Records each request of a copy parameters text as a short string in calls, in the order made, so
// that a test can compare the sequence. load filters the text and runs devcopyini_load with this
// object as the target; its callbacks append to calls and keep the current devices in src and dst.
// Calls and devices carry over from one load to the next.
class IniRecorder : public devcopyini_target {
 public:
  device* raidload(TTextFileEx& reader, char* line) override {
    calls.push_back("raid");
    // Uses up the lines the reader still gives, overwriting line each time; their content is not
    // recorded.
    while (reader.loadgetnextstr(line)) {
    }
    return fake();
  }
  device* loaddevice(const char* text) override {
    calls.push_back(std::string("dev ") + text);
    if (!open) return fake();
    device* d = _device_load(nullptr, base, text);
    // Kept for the destructor; a failed load returns null and adds nothing.
    if (d) opened.push_back(d);
    return d;
  }
  // Only logs the close: a real device stays open until the destructor, so src and dst remain
  // usable after a load.
  void closedevice(device* dev) override { calls.push_back(dev == fake() ? "close" : "close real"); }
  bool hasdevice(bool source) override { return (source ? src : dst) != nullptr; }
  void setdevice(bool source, device* dev) override {
    (source ? src : dst) = dev;
    calls.push_back(source ? "set src" : "set dst");
  }
  void setobject(bool source, int64_t start, int64_t size) override {
    // Start 512 and size 1024 on the source give "obj src 512:1024".
    calls.push_back((source ? "obj src " : "obj dst ") + std::to_string(start) + ":" +
                    std::to_string(size));
  }
  void setfile(bool source, const char16_t* path) override {
    calls.push_back((source ? "file src " : "file dst ") + std::string(path, path + std::char_traits<char16_t>::length(path)));
  }
  void refresh() override { calls.push_back("refresh"); }
  ~IniRecorder() override {
    for (device* d : opened) close_device_ex(d);
  }
  static device* fake() {
    // Only the address matters, as a non-null marker equal on every call; it must never be
    // dereferenced.
    static char tag;
    return reinterpret_cast<device*>(&tag);
  }
  // Loads text through devcopyini_load as the dialog does.
  bool load(devcopyparams& rec, const std::string& raw) {
    const std::string text = devcopyini_filter(raw);
    TTextFileEx reader;
    // One char beyond the limit given to the reader, for the ending zero.
    std::string line(kCopyIniLineMax + 1, '\0');
    reader.loadinitEx(false, -1, text.data(), text.size(), uint32_t(kCopyIniLineMax), '[', 0);
    const bool ok = devcopyini_load(rec, *this, reader, line.data());
    reader.loaddone();
    return ok;
  }

  std::vector<std::string> calls;
  device* src = nullptr;
  device* dst = nullptr;
  bool open = false;
  // Used only when open is true.
  const char16_t* base = nullptr;
  std::vector<device*> opened;
};

}  // namespace vorn::test
