// The loaded editor templates.
#include "editor/edtemplates.h"

#include <algorithm>
#include <cstring>

#include "editor/edtemplate_impl.h"
#include "editor/editcfg.h"
#include "editor/hostfile.h"
#include "editor/viewhost.h"
#include "editor/viewt.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr uint16_t kStrUpdateTemplates = 1146;
constexpr uint16_t kStrHelp = 1200;
constexpr int kPathMax = 254;
constexpr uint32_t kFindFiles = 0x27;  // files, hidden, system and read-only included
constexpr size_t kFileMax = 16 << 20;  // bytes of one template file that are read
constexpr int kDigitShortcuts = 9, kLetterShortcuts = 26;

std::vector<std::unique_ptr<editortemplate>> g_templates;
bool g_loaded = false;

// The GUIDs of the template types 128 to 150 in their text form.
constexpr const char* kTypeGuids[] = {
    "E753E591-7808-EB38-A7D0-42CACE180382",  // 128
    "E753E591-7808-EB38-A7D0-42CACE180382",  // 129
    "F377E6DF-E06C-7909-922E-90D58C09259D",  // 130
    "D3F3136D-FE00-3FFD-5CFB-EEF922C334A3",  // 131
    "E39B26A7-C80D-8DB3-ADAC-4251831FD053",  // 132
    "8A4DBD31-8A3A-0AA6-B095-58C6F3416FED",  // 133
    "69AFF35A-367B-8D25-22D2-2DFB6664AD4F",  // 134
    "69AFF35A-367B-8D25-22D2-2DFB6664AD4F",  // 135
    "4496390B-27F1-A0F9-35BD-E144918E7ED0",  // 136
    "1DF5EF71-7AE4-B176-C967-F94C63C5FB7A",  // 137
    "451037AF-3415-2B8F-A8E9-B3B9D72CD284",  // 138
    "27731DAC-F9AB-8526-2EA2-55622ACBBE12",  // 139
    "8D3AD335-7279-D9C2-7C82-1D013C3DA08E",  // 140
    "F40F1A35-FE5D-19C5-3E94-A10992273292",  // 141
    "F40F1A35-FE5D-19C5-3E94-A10992273292",  // 142
    "8C5BE8BC-D060-0D6D-D76F-FC081E1D9187",  // 143
    "95B010BD-E409-FD86-764A-EA95E78BF763",  // 144
    "B0E7A24D-7796-1E8F-C782-FB752E970447",  // 145
    "B0E7A24D-7796-1E8F-C782-FB752E970447",  // 146
    "9B4D6F1E-5D3D-924D-C220-2CCE1C7F9173",  // 147
    "CDB0FA46-17BB-D839-15C5-8B7D9F75E0E2",  // 148
    "650E7E87-71AD-6B45-52FC-FF29F7EE07BB",  // 149
    "2BF504CD-5185-FF23-A9BC-929A1ABDCF79",  // 150
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in the GUID byte layout.
void guidbytes(const char* text, uint8_t out[16]) {
  templ::text t{text};
  templ::guid(t, out);
}

void loadfile(const char16_t* path) {
  const int32_t fd = hostfile_openread(path);
  if (fd < 0) return;
  std::string data;
  const int64_t length = std::min<int64_t>(filelength64(fd), kFileMax);
  if (length > 0) {
    data.resize(size_t(length));
    uint32_t done = 0;
    if (!ReadFile(fd, data.data(), uint32_t(length), done)) done = 0;
    data.resize(done);
  }
  CloseHandle(fd);
  editortemplates_loadfromdata(data);
}

void makeshortcuts() {
  for (size_t i = 0; i < g_templates.size(); i++) {
    char16_t* s = g_templates[i]->shortcut;
    const int k = int(i) + 1;
    s[0] = s[1] = s[2] = 0;
    if (k <= kDigitShortcuts) {
      s[0] = u'&';
      s[1] = char16_t(u'0' + k);
    } else if (k <= kDigitShortcuts + kLetterShortcuts) {
      s[0] = u'&';
      s[1] = char16_t(u'A' + k - kDigitShortcuts - 1);
    }
  }
}

}  // namespace

void editortemplates_loadfromdata(std::string_view data) {
  templreader reader(data);
  std::string line;
  int64_t lines = 0;
  for (;;) {
    auto t = std::make_unique<editortemplate>();
    const bool more = editortemplates_loadsinglenext(reader, line, *t, lines);
    if (t->usable()) g_templates.push_back(std::move(t));
    if (!more) break;
  }
  g_loaded = true;
  makeshortcuts();
}

void editortemplates_load() {
  g_loaded = true;
  if (editortemplates.empty()) return;
  const std::u16string mask = ehost().fullpath(editortemplates.c_str(), kPathMax);
  if (mask.empty()) return;
  // The folder of the mask, where the entries found are.
  const size_t slash = mask.find_last_of(u'/');
  const std::u16string folder = slash == std::u16string::npos ? u"" : mask.substr(0, slash + 1);
  std::vector<std::u16string> names;
  TExtFindRec rec;
  char16_t name[kMaxPathUnits + 1];
  for (bool ok = EXTFindFirstFileExW(mask.c_str(), kFindFiles, rec, name, kMaxPathUnits); ok;
       ok = EXTFindNextFileExW(rec, name, kMaxPathUnits))
    names.emplace_back(name);
  EXTFindClose(rec);
  // Name order keeps the template numbers the same from one start to the next.
  std::sort(names.begin(), names.end());
  for (const std::u16string& n : names) loadfile((folder + n).c_str());
  makeshortcuts();
}

void editortemplates_free() {
  g_templates.clear();
  g_loaded = false;
}

void UpdateEditorTemplates(bool force) {
  if (g_loaded && !force) return;
  editortemplates_free();
  editortemplates_load();
}

int32_t templates_count() { return int32_t(g_templates.size()); }

const editortemplate* templates_get(int32_t n) {
  return n >= 0 && size_t(n) < g_templates.size() ? g_templates[size_t(n)].get() : nullptr;
}

std::vector<templmenuitem> templates_menuitems() {
  std::vector<templmenuitem> items;
  const int32_t n = templates_count();
  for (int32_t i = 0; i < n; i++) {
    const editortemplate& t = *g_templates[size_t(i)];
    items.push_back({i + 1, t.name, t.shortcut});
  }
  if (n > 0) items.push_back({});
  char16_t text[128];
  getstrW(text, kStrUpdateTemplates, 127);
  items.push_back({n + 1, text, u"&0"});
  getstrW(text, kStrHelp, 127);
  items.push_back({n + 2, text, u"F1"});
  return items;
}

int32_t TemplatesOnSelected(int32_t id, int32_t& command) {
  command = 0;
  const int32_t n = templates_count();
  if (id >= 1 && id <= n) return id - 1;
  if (id == n + 1) {
    UpdateEditorTemplates(true);
    command = kCmdTemplatesUpdated;
  } else if (id > n + 1) {
    command = kCmdHelpTopic;
  }
  return -1;
}

bool templtype_guid(uint32_t type, uint8_t guid[16]) {
  if (type < kTemplTypeFirst || type > kTemplTypeLast) return false;
  guidbytes(kTypeGuids[type - kTemplTypeFirst], guid);
  return true;
}

int32_t templates_forguid(const uint8_t guid[16]) {
  for (size_t i = 0; i < g_templates.size(); i++)
    if (std::memcmp(g_templates[i]->guid, guid, 16) == 0) return int32_t(i);
  return -1;
}

int32_t templates_fortype(uint32_t type) {
  uint8_t guid[16];
  if (!templtype_guid(type, guid)) return -1;
  if (!g_loaded) UpdateEditorTemplates(false);
  return templates_forguid(guid);
}

uint32_t gettempltype_for_template(uint32_t previous, int32_t n) {
  const editortemplate* t = templates_get(n);
  if (!t) return 0;
  uint8_t guid[16];
  if (templtype_guid(previous, guid) && std::memcmp(guid, t->guid, 16) == 0) return previous;
  for (uint32_t type = kTemplTypeFirst; type <= kTemplTypeLast; type++)
    if (templtype_guid(type, guid) && std::memcmp(guid, t->guid, 16) == 0) return type;
  return 0;
}

void templates_installhook() { gettemplate_hook = templates_fortype; }

}  // namespace vorn
