// Setting keys in the configuration text and writing the file back.
#include "shell/vornmain_iniwrite.h"

#include <cstring>

#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "shell/vornmain_inifile.h"
#include "shell/vornmain_iniread.h"
#include "shell/vornmain_params.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

namespace {

constexpr uint16_t kStrCouldNotWrite = 1652;
constexpr int kLangFieldFileName = 7, kLangFieldFolder = 8;
constexpr int kRelPathMax = 511;

}  // namespace

// One pass over the logical lines finds the place for the key, then the text is edited there. A
// rejected key or value returns before buf is touched. changed is set but not cleared here, so
// several keys can share one buffer and one flag.
bool ini_setval(std::string& buf, const char* key, bool& changed, const char16_t* pattern,
                const FmtArgs* args) {
  const size_t klen = key ? std::strlen(key) : 0;
  if (klen == 0 || klen > kIniKeyMax) return false;
  char value[kIniLineMax];
  // The limit leaves room for the key and the terminator within one logical line: for "lngfile="
  // it is 2048 - 1 - 8 = 2039 bytes.
  FormatStr8(value, pattern, args, int(kIniLineMax - 1 - klen));
  if (std::strpbrk(value, "\r\n")) return false;
  // The reader stops at the first zero byte, so a key appended behind one would not be found
  // again.
  buf.resize(strnlen(buf.data(), buf.size()));

  // The indexed form "name[i]=": other lines of the same name mark where a new one goes.
  const char* bracket = std::strchr(key, '[');
  const size_t namelen = bracket ? size_t(bracket - key) + 1 : 0;
  bool target = false, insert = false;
  size_t tstart = 0, tend = 0, at = 0;
  char line[kIniLineMax];
  size_t pos = 0, start = 0, end = 0;
  bool lineend = false;
  while (ReadIniString(line, buf.data(), buf.size(), start, lineend, pos, end)) {
    if (line[0] == ';' || line[0] == '#') continue;
    if (ini_iskey(line, key)) {
      if (!target) {
        target = true;
        tstart = start;
        tend = end;
      } else {
        // The extra byte shifts the rest of the text, so pos moves with it. tstart and tend lie
        // before this line and stay valid.
        buf.insert(start, 1, ';');
        pos++;
        changed = true;
      }
    } else if (bracket && !target && std::strncmp(line, key, namelen) == 0) {
      insert = true;
      at = end;
    }
  }

  std::string text;
  if (!target) {
    bool open = !buf.empty() && buf.back() != '\n' && buf.back() != '\r';
    // An insertion point is the end of a line's content, before its line end, so the new line must
    // bring its own.
    if (insert || open) text = "\n";
  }
  text += key;
  text += value;
  if (target) {
    // Identical bytes are left alone, but changed may already be set by a duplicate disabled
    // above.
    if (tend - tstart == text.size() && buf.compare(tstart, text.size(), text) == 0) return true;
    buf.replace(tstart, tend - tstart, text);
  } else if (insert) {
    buf.insert(at, text);
  } else {
    buf += text;
  }
  changed = true;
  return true;
}

// Only a failed write shows the message; a rejected key or value returns false without one.
bool ini_updateval(const char* key, const char16_t* pattern, const FmtArgs* args) {
  std::string buf;
  if (!inifile_getbuf(buf, true)) return false;
  bool changed = false;
  if (!ini_setval(buf, key, changed, pattern, args)) return false;
  if (inifile_flushbuf(buf, changed)) return true;
  std::u16string text = loadstrW(kStrCouldNotWrite);
  text += u"\n";
  if (mainparams) text += mainparams->inipath;
  FoundationMessageBox(text.c_str(), kMbOk | 2);
  return false;
}

bool ini_update() {
  std::string buf;
  if (!inifile_getbuf(buf, true)) return false;
  bool changed = false;

  // The language file, relative to the resources when it lies there.
  char rel[kRelPathMax + 1] = "";
  // Without a table or a file name rel stays empty and "lngfile=" is written without a value,
  // which its reader ignores.
  const TLangTable* t = GetLangTable(GetCurLangId());
  if (const char16_t* name = t ? t->get(kLangFieldFileName) : nullptr) {
    // A file found by the language-file mask is registered by its name within its folder.
    const char16_t* folder = t->get(kLangFieldFolder);
    const std::u16string full = std::u16string(folder ? folder : u"") + name;
    FullToRelPath8(full.c_str(), rel, kRelPathMax);
  }
  FmtArgs lng;
  lng.s8(rel);
  ini_setval(buf, "lngfile=", changed, u"%s8", &lng);

  FmtArgs cp;
  cp.h(applylngcodepage);
  ini_setval(buf, "applylngcodepage=", changed, u"%h", &cp);
  FmtArgs tr;
  tr.h(viewtranslit);
  ini_setval(buf, "viewtranslit=", changed, u"%h", &tr);

  FmtArgs on, step, popup;
  on.l(uint32_t(hints.on));
  step.l(uint32_t(hints.step));
  popup.l(uint32_t(hints.popup));
  ini_setval(buf, "hints=", changed, u"%l", &on);
  ini_setval(buf, "stephints=", changed, u"%l", &step);
  ini_setval(buf, "popuphints=", changed, u"%l", &popup);
  // Reading "stephints=" sets this field too, so it follows the value held in the configuration
  // text.
  if (mainparams) mainparams->savedstephints = hints.step;
  return inifile_flushbuf(buf, changed);
}

void ini_fileclose() {
  if (mainparams && mainparams->iniautosave) ini_update();
  inifile_close();
}

}  // namespace vorn
