// What a disk-editor window does apart from the window itself: the viewer factory of the view
// types, the normalisation of a record's view-type fields, the navigation history of visited
// objects, the window title and the texts of the bottom status line. The window library
// (diskobjwnd_ui.h) builds its panels on these; tests and the shell call them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/recview.h"
#include "editor/viewt.h"
#include "volumes/drvdata.h"

namespace vorn {

class tvolmanager;

constexpr int32_t kHistoryMax = 1024;

// One visited object: its record (object, position, view type), the viewer's own history data
// and whether the entry owns the object (it then releases it when cleared).
struct edhistentry {
  drvdata dd;
  std::vector<uint8_t> data;
  bool owns = false;
};

// The navigation history of a window. It owns every object it holds; a window's viewer works on
// a copy of the current entry's record and never releases the object itself.
struct edithist {
  edithist() = default;
  edithist(const edithist&) = delete;
  edithist& operator=(const edithist&) = delete;
  edithist(edithist&& other) noexcept { *this = std::move(other); }
  edithist& operator=(edithist&& other) noexcept;
  ~edithist();

  int32_t count = 0;
  int32_t position = -1;
  uint8_t lastback = 0;  // 1 when the last move through the history went backwards
  std::vector<edhistentry> entries;  // count of them
};

// Releases the entries [from, to) and closes the gap.
void edithist_clear(edithist& h, int32_t from, int32_t to);
// Appends an entry after the current one (dropping those ahead of it, and the oldest when full).
bool edithist_push(edithist& h, const drvdata& desc, const void* data, int32_t size, bool owns);
// Moves one step and copies that entry's record into dst; false when there is none that way.
bool edithist_pop(edithist& h, bool forward, drvdata& dst);
// Whether a history move is possible: with escape the viewer's return mark or the direction of
// the last move, else the given direction.
bool edithist_can(const edithist& h, const TSpecViewer* viewer, bool escape, bool forward);
// The window's history handed over whole to dst (the window keeps an empty one), after the
// viewer's record and history data are saved into the current entry. Unless takeonly, one step
// is taken first and its record copied into target; false (nothing handed over) when impossible.
bool edithist_take(edithist& h, TSpecViewer* viewer, edithist& dst, drvdata* target,
                   bool takeonly, bool escape, bool forward);

// Normalises the view-type fields of a record: template types become view type 20 on their
// loaded template, or the default view when none is loaded.
void UpdateTemplateParams(drvdata& desc);
// A viewer for the record (moved into it); its volume manager is set. Never nil here.
std::unique_ptr<TSpecViewer> _NewViewer(drvdata& desc, tvolmanager* volman);
// The view type a viewer shows (its record's `viewkind` without the posted bit).
inline viewt viewer_viewt(const TSpecViewer* v) { return v ? v->dd.viewkind & ~kViewPosted : 0; }

// The window title: the object, a mark for hidden changes or changes, then the device.
std::u16string viewer_gettitle(TSpecViewer* viewer, bool modified, bool shortform,
                               int32_t capacity);

// The bottom status line's position parts: part 1 the sector and offset on the device of the
// device position p (-1: sector -1, offset 0), part 2 the cursor's byte in the object (empty
// without a viewer).
std::u16string editor_lbatext(int64_t position, uint32_t sectorsize);
std::u16string editor_objtext(int64_t objpos);
// The cursor's device position from the viewer, -1 without one.
int64_t viewer_devposition(TSpecViewer* viewer);
// The cursor's byte position in the object, -1 without one.
int64_t viewer_objposition(TSpecViewer* viewer);

// Where the cursor goes in a new view of the same object: the record and offset of the object
// position, keeping the old record number when it still covers the position in the new view.
void viewer_keepposition(TSpecViewer& newviewer, int64_t position, int64_t oldrecord,
                         int64_t& record, uint32_t& offset);

// The view type a view-mode command (5744 to 5751) switches to from the current one; for 5747
// the sector under the cursor's device position decides (-1: none). 0 for other commands.
viewt editor_modeviewt(int32_t command, viewt current, device* dev, int64_t devpos);
// The mode item (5744 to 5755) ticked for a view type, 0 none.
int32_t editor_modecommand(viewt type);
// Whether Undo or Redo must first move the cursor to the change at device position p, the cursor
// being at c with an item of itemsize bytes under it (0 unknown).
bool editor_undomoves(int64_t p, int64_t c, int32_t itemsize);

}  // namespace vorn
