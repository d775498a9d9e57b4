/*
 * Hands out the numbered icon strips as shared image lists. A requested number is first mapped to
 * the variant for the current icon size, then looked up in a fixed table, and the picture is
 * loaded only when that variant has no list yet. Later requests return the same pointer from one
 * process-wide map.
 */
#include "uwforms/vorndata_images.h"

#include <array>
#include <map>

#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"

namespace vorn {

namespace {

constexpr std::array<TImageStripInfo, 12> kStrips{{
    {401, 48, 5},  {501, 16, 9},  {502, 24, 9},  {511, 16, 4},
    {512, 24, 4},  {604, 24, 14}, {611, 16, 7},  {620, 16, 11},
    {622, 24, 11}, {630, 16, 6},  {640, 16, 57}, {642, 24, 57},
}};

// The holder of the shared lists: made on first use, kept for the process.
std::map<int32_t, std::unique_ptr<TCustomImageList>>& Lists() {
  // The map is never deleted, so no destructor frees the lists at exit while other static objects
  // may still point to them.
  static auto* lists = new std::map<int32_t, std::unique_ptr<TCustomImageList>>;
  return *lists;
}

}  // namespace

const TImageStripInfo* ImageStripInfo(int32_t id) {
  if (id == 602) id = 604;
  for (const auto& s : kStrips)
    if (s.id == id) return &s;
  return nullptr;
}

int32_t DefIconSize() { return smallicons == 0 && uilineheight >= 23 ? 24 : 16; }

int32_t ImageStripId(int32_t id) {
  if (id == 602) return 604;
  if (DefIconSize() != 24) return id;
  switch (id) {
    case 501: return 502;
    case 511: return 512;
    case 620: return 622;
    case 640: return 642;
    default: return id;
  }
}

TCustomImageList* LoadImageList(int32_t id) {
  // The mapped number is also the cache key: 501 with large icons is stored under 502, so both
  // sizes can exist side by side.
  id = ImageStripId(id);
  const TImageStripInfo* info = ImageStripInfo(id);
  if (!info) return nullptr;
  auto& slot = Lists()[id];
  // A failed load leaves the slot empty, and the next request tries again.
  if (!slot) {
    std::unique_ptr<TPicture> strip = UILoadStripPicture(id);
    // A strip that does not match its table entry gives no list: callers then show no icons.
    if (!strip || strip->Height() != info->size || strip->Width() < info->size * info->count)
      return nullptr;
    ImageListAdd(slot, strip.get());
  }
  return slot.get();
}

TCustomImageList* PanelImageList_Create() { return LoadImageList(640); }
TCustomImageList* PartViewImageList_Create() { return LoadImageList(620); }

TCustomImageList* CreateStateImageList(int32_t* iconsize) {
  TCustomImageList* list = LoadImageList(501);
  if (iconsize) *iconsize = list ? list->height : 0;
  return list;
}

}  // namespace vorn
