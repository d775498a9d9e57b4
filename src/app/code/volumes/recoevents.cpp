// The recovery's events: the process-wide event settings and their table, and the two handlers
// that apply a stored action or ask the user about an open or read failure and about a
// directory or file that cannot be created or written.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/device.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "volumes/drvdata.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Decides how a recovery goes on after a failed open, read, create or write.
// SetRecoveryErrHandlers ties the context to the process-wide settings and has to run before
// either handler, since both dereference ctx.events untested. A handler first looks for a stored
// action it can apply by itself and otherwise asks the user in a loop until there is an answer or
// the break dialog ends it. Answers meant for all later cases are written back to the same
// settings, which the events table also shows and edits.
constexpr uint16_t kStrEventsTitle = 2973, kStrEventsGroup = 2972;
constexpr uint16_t kStrRequest = 2974, kStrIgnore = 2975, kStrIgnoreHide = 2976, kStrSkip = 2977,
                   kStrRename = 2978, kStrMerge = 2979, kStrSplit = 2980, kStrMoveBad = 2981;
constexpr uint16_t kStrRowOpen = 2983, kStrRowRead = 2984, kStrRowFirstWrite = 2985,
                   kStrDirLimit = 2995, kStrFileLimit = 2996;
constexpr uint16_t kStrErrorOpening = 1696, kStrErrorReading = 1759;
constexpr uint16_t kListReadChoices = 1740, kStrSkipOne = 1744, kStrSkipAll = 1745,
                   kStrMoveAllBad = 2982;
constexpr uint16_t kStrReadAtSector = 2962, kStrReadAtOffset = 2963, kStrWhyDevice = 2964,
                   kStrWhySkipped = 2965, kStrWhyPastEnd = 2966, kStrWhyNoData = 2967,
                   kStrWhyDamaged = 2968, kStrWhyCode = 2969;
constexpr uint16_t kListDirChoices = 1761, kListFileChoices = 1733;
constexpr uint16_t kStrThresholdTitle = 1699, kStrDirThreshold = 1746, kStrFileThreshold = 1747;
constexpr int kItemTextMax = 1023;
constexpr int32_t kThresholdDigits = 10;

// A choice of the events table: its text and the action it stores.
struct eventchoice {
  uint16_t text;
  int32_t action;
};

// The table reports a choice by its position in such a list, so makerow and chosenaction must be
// given the same list in the same order.
const std::initializer_list<eventchoice> kOpenChoices = {{kStrRequest, kActAsk},
                                                         {kStrSkip, kReadSkip}};
const std::initializer_list<eventchoice> kReadChoices = {
    {kStrRequest, kActAsk},     {kStrSkip, kReadSkip},         {kStrIgnore, kReadIgnore},
    {kStrIgnoreHide, kReadIgnoreHide}, {kStrMoveBad, kReadMoveBad}};

// The choices the events table offers for write event ev (1-10); the first is Request.
std::vector<eventchoice> writechoices(int32_t ev) {
  // Positions differ between events: for kEvDirExists Merge is at index 3, after Rename, but for
  // kEvDirThreshold, which has no Rename, it is at index 2. An index therefore means something
  // only together with its own event.
  std::vector<eventchoice> c = {{kStrRequest, kActAsk}, {kStrSkip, kWriteSkip}};
  if (ev == kEvDirCreate || ev == kEvDirExists || ev == kEvFileCreate || ev == kEvFileExists)
    c.push_back({kStrRename, kWriteRename});
  if (ev == kEvDirExists || ev == kEvDirThreshold) c.push_back({kStrMerge, kWriteMerge});
  if (ev == kEvWriteFailed || ev == kEvWriteShort) c.push_back({kStrSplit, kWriteSplit});
  return c;
}

// The actions applied without asking for write event ev.
bool isautomatic(int32_t ev, int32_t action) {
  switch (action) {
    case kWriteSkip:
      return true;
    // For the new-name and threshold events a stored rename is not applied by itself, so the
    // question comes up again each time.
    case kWriteRename:
      return ev == kEvDirCreate || ev == kEvDirExists || ev == kEvFileCreate ||
             ev == kEvFileExists;
    case kWriteMerge:
      return ev >= kEvDirCreate && ev <= kEvFileThreshold;
    case kWriteSplit:
      return ev == kEvWriteFailed || ev == kEvWriteShort;
    default:
      return false;
  }
}

template <class Choices>
recoeventrow makerow(uint16_t label, const Choices& choices, int32_t stored) {
  recoeventrow row;
  row.label = DlgTextW(TextArg::id(label));
  int32_t k = 0;
  for (const eventchoice& c : choices) {
    row.choices.push_back(DlgTextW(TextArg::id(c.text)));
    // An action the row does not offer, such as a stored rename for kEvDirThreshold, leaves chosen
    // at its default, just as kActAsk does.
    if (c.action == stored && c.action != kActAsk) row.chosen = k;
    k++;
  }
  return row;
}

template <class Choices>
int32_t chosenaction(const Choices& choices, int32_t chosen) {
  int32_t k = 0;
  // An index outside the list, such as -1 or 5 for the five read choices, falls through to
  // kActAsk.
  for (const eventchoice& c : choices)
    if (k++ == chosen) return c.action;
  return kActAsk;
}

std::u16string listitem(uint16_t list, int index) {
  // A missing list entry becomes an empty string, because a string must not be built from a null
  // pointer.
  const char16_t* t = _dlgliststrW(TListStr::id(list), index, nullptr);
  return t ? std::u16string(t) : std::u16string();
}

// The item a question is about: the relative path and the item's name, at most 1023
// characters.
std::u16string itemtext(const recoctx& ctx) {
  // A negative length is raised to 0 first; cast directly to size_t it would become a huge count.
  std::u16string t(ctx.relpath ? ctx.relpath : u"", size_t(std::max(ctx.relpathlen, 0)));
  t.append(ctx.item.name, size_t(WideStrLen(ctx.item.name, kFindNameMax)));
  if (t.size() > size_t(kItemTextMax)) t.resize(size_t(kItemTextMax));
  return t;
}

// The reason a read of the recovered file failed, in words.
std::u16string readreason(int32_t error) {
  uint16_t id = 0;
  switch (logerror(error)) {
    case kLeReadError: id = kStrWhyDevice; break;
    case kLeSkipped: id = kStrWhySkipped; break;
    case kLePastEnd: id = kStrWhyPastEnd; break;
    case kLeNoData: id = kStrWhyNoData; break;
    case kLeDamaged: id = kStrWhyDamaged; break;
    default: break;
  }
  if (id) return DlgTextW(TextArg::id(id));
  char16_t buf[64];
  FmtArgs a;
  // Only the low 16 bits of an unlisted code are shown: 0x12345678 is passed on as 0x5678.
  a.h(uint16_t(error));
  DlgFormatStrW(buf, TextArg::id(kStrWhyCode), &a, 63);
  return buf;
}

// The read-error question's text: the item, the reason, and where the failing read began: the
// device sector when the object maps that file offset onto its device, else the byte offset.
std::u16string readerrortext(const recoctx& ctx, int64_t failpos, int32_t error) {
  const std::u16string item = itemtext(ctx), why = readreason(error);
  const drvdata* dd = ctx.params ? ctx.params->drivedata : nullptr;
  // The value -1 stands for no device position and makes the text fall back to the byte offset.
  const int64_t devpos = dd && failpos >= 0 ? drvdata_record_disk_position(*dd, failpos) : -1;
  const bool sector = devpos >= 0 && dd->dev && dd->dev->sectorsize > 0;
  FmtArgs a;
  a.s(item.c_str()).s(why.c_str());
  // Division rounds down to the sector holding the position: 5000 with 512-byte sectors gives
  // sector 9.
  a.I(sector ? devpos / int64_t(dd->dev->sectorsize) : std::max<int64_t>(failpos, 0));
  // There is room for the longest item text plus 512 characters for the reason and the wording;
  // the limit passed below keeps one for the terminator.
  std::vector<char16_t> t(size_t(kItemTextMax) + 512, u'\0');
  DlgFormatStrW(t.data(), TextArg::id(sector ? kStrReadAtSector : kStrReadAtOffset), &a,
                int(t.size()) - 1);
  return std::u16string(t.data());
}

}  // namespace

void SetRecoveryErrHandlers(recoctx& ctx) {
  recoevents& ev = recoglobal().events;
  // This is set before the early return, so the handlers have their settings even when the
  // parameters were given.
  ctx.events = &ev;
  // With given parameters the settings stay as they are, including actions stored by earlier
  // answers. Otherwise they start afresh, with the configured rename limits.
  if (ctx.params && ctx.params->paramsgiven) return;
  ev = recoevents{};
  ev.dirrenames = maxdirrenames;
  ev.filerenames = maxfilerenames;
}

void SetRecoveryEventHandler(TWindow*, recoevents& events) {
  recoeventsdlgrec rec;
  rec.title = DlgTextW(TextArg::id(kStrEventsTitle));
  for (int g = 0; g < 2; g++) {
    char16_t head[64];
    FmtArgs a;
    a.l(int32_t(g + 1));
    DlgFormatStrW(head, TextArg::id(kStrEventsGroup), &a, 63);
    rec.groupheader[g] = head;
  }
  rec.rows[0].push_back(makerow(kStrRowOpen, kOpenChoices, events.openaction));
  rec.rows[0].push_back(makerow(kStrRowRead, kReadChoices, events.readaction));
  // Events count from 1 but writeactions from 0, hence ev - 1. Row texts have consecutive ids:
  // event 1 uses 2985 and event 10 uses 2994, just below the limit labels.
  for (int32_t ev = 1; ev <= kWriteEventCount; ev++)
    rec.rows[ev <= kEvDirThreshold ? 0 : 1].push_back(makerow(
        uint16_t(kStrRowFirstWrite + ev - 1), writechoices(ev), events.writeactions[ev - 1]));
  rec.limitlabel[0] = DlgTextW(TextArg::id(kStrDirLimit));
  rec.limitlabel[1] = DlgTextW(TextArg::id(kStrFileLimit));
  rec.limit[0] = events.dirrenames;
  rec.limit[1] = events.filerenames;
  // The dialog edits only rec, so leaving here changes none of the settings.
  if (!rui().eventsdlg(rec)) return;
  // The fixed indexes below rely on these row counts, and rec has been in the dialog's hands since
  // it was filled.
  if (rec.rows[0].size() != 2 + kEvDirThreshold ||
      rec.rows[1].size() != size_t(kWriteEventCount - kEvDirThreshold))
    return;
  events.openaction = chosenaction(kOpenChoices, rec.rows[0][0].chosen);
  events.readaction = chosenaction(kReadChoices, rec.rows[0][1].chosen);
  for (int32_t ev = 1; ev <= kWriteEventCount; ev++) {
    // Two rows for open and read precede the directory events, so event 1 is at rows[0][2]. The
    // file events begin the second group: event 5 is at rows[1][0] and event 10 at rows[1][5].
    const recoeventrow& row =
        ev <= kEvDirThreshold ? rec.rows[0][size_t(ev + 1)] : rec.rows[1][size_t(ev - 5)];
    events.writeactions[ev - 1] = chosenaction(writechoices(ev), row.chosen);
  }
  // Limits are entered as 64-bit numbers but kept as 32-bit ones: -3 becomes 0 and 5000000000
  // becomes 2147483647.
  events.dirrenames = int32_t(std::clamp<int64_t>(rec.limit[0], 0, INT32_MAX));
  events.filerenames = int32_t(std::clamp<int64_t>(rec.limit[1], 0, INT32_MAX));
}

int32_t readerror_to_recolog(int32_t error) {
  return error == int32_t(kLeReadError) || error == int32_t(kLeSkipped) ? kReadKindError
                                                                         : kReadKindOther;
}

// Returns the action to take for a failed open or read. A read that began at 65536 with 4096 good
// bytes is reported as failing at 69632.
int32_t RecoHandleReadError(recoctx& ctx, int64_t got, int64_t good, int64_t position,
                            int32_t error) {
  // A negative position marks a failed open. The other two kinds share one stored action and one
  // set of options; they differ only in what the log and the break dialog are told.
  const int32_t kind = position < 0 ? kReadKindOpen : readerror_to_recolog(error);
  // A break is looked for before the stored action, so a stopped recovery neither logs this
  // failure nor asks about it.
  if (recover_getbreak(ctx, false) || error == int32_t(kLeAborted)) ctx.skipfile = 1;
  if (ctx.skipfile || ctx.dirbreak || ctx.aborted) return kReadSkip;
  recoevents& ev = *ctx.events;
  const int32_t stored = kind == kReadKindOpen ? ev.openaction : ev.readaction;
  // kActAsk has to lie outside this range, or the question would never be shown.
  if (stored >= kReadSkip && stored <= kReadMoveBad) {
    Reco_Log(ctx, 0, kind, stored, position, got, good, nullptr);
    return stored;
  }
  for (;;) {
    recooptionrec rec;
    rec.title = DlgTextW(TextArg::id(kind == kReadKindOpen ? kStrErrorOpening : kStrErrorReading));
    // The failing read began after the bytes read well.
    rec.text = kind == kReadKindOpen ? itemtext(ctx) : readerrortext(ctx, position + good, error);
    rec.actionbutton = 1;
    // The answer is an index into these options, so their order must match the branches that
    // evaluate it below.
    if (kind == kReadKindOpen) {
      rec.options = {listitem(kListReadChoices, 0), DlgTextW(TextArg::id(kStrSkipOne)),
                     DlgTextW(TextArg::id(kStrSkipAll))};
    } else {
      rec.options = {listitem(kListReadChoices, 0), listitem(kListReadChoices, 1),
                     listitem(kListReadChoices, 2), listitem(kListReadChoices, 3),
                     DlgTextW(TextArg::id(kStrMoveAllBad)), DlgTextW(TextArg::id(kStrSkipOne)),
                     DlgTextW(TextArg::id(kStrSkipAll))};
    }
    rec.enabled.assign(rec.options.size(), 1);
    // Option 1 is Skip for a failed open but Ignore for a failed read, in both cases for this
    // failure only.
    rec.preselected = 1;
    const int32_t answer = rui().optionrequest(rec);
    // A negative result means that no option was taken, so each action returned from here must be
    // zero or more.
    int32_t result = -1;
    if (kind == kReadKindOpen) {
      if (answer == 0) result = kReadRetry;
      else if (answer == 1) result = kReadSkip;
      else if (answer == 2) result = ev.openaction = kReadSkip;
    } else {
      switch (answer) {
        case 0: result = kReadRetry; break;
        case 1: result = kReadIgnore; break;
        case 2: result = ev.readaction = kReadIgnore; break;
        case 3: result = ev.readaction = kReadIgnoreHide; break;
        case 4:
          // If the place for bad files cannot be created, the question is shown again and nothing
          // is stored; otherwise later failures would be sent to a place that does not exist.
          if (!RecoverCreateBadPath(ctx)) continue;
          result = ev.readaction = kReadMoveBad;
          break;
        case 5: result = kReadSkip; break;
        case 6: result = ev.readaction = kReadSkip; break;
        default: break;
      }
    }
    // Answers are logged like stored actions, Retry included.
    if (result >= 0) {
      Reco_Log(ctx, 0, kind, result, position, got, good, nullptr);
      return result;
    }
    // Closed otherwise, the "Action..." button among them: the break dialog decides.
    if (recover_abortrq(ctx, true, false, true, kind, position, false, false, true))
      return kReadSkip;
  }
}

int32_t RecoHandleWriteError(recoctx& ctx, uint16_t message, const char16_t* name,
                             int32_t event, bool askthreshold, bool namereplaced) {
  // The test guards the array access below, where event - 1 is the index.
  if (event < 1 || event > kWriteEventCount) return kWriteSkip;
  recoevents& ev = *ctx.events;
  // This is a reference into the process-wide settings, so each assignment to stored below
  // outlasts this call.
  int32_t& stored = ev.writeactions[event - 1];
  if (isautomatic(event, stored)) return stored;
  const bool direvent = event <= kEvDirThreshold;
  // Options: Retry, then the list: change destination, merge/split, merge/split all, rename,
  // auto rename all, skip, skip all.
  enum { kRetry, kChange, kOne, kAll, kRenameOne, kAutoRename, kSkipOne, kSkipAllOpt };
  for (;;) {
    recooptionrec rec;
    rec.title = DlgTextW(TextArg::id(message));
    char16_t dest[kRecoRelPathBuf + 1];
    rec.text = recovery_destpath(dest, ctx, kRecoRelPathBuf);
    rec.text += u"\n";
    rec.text += name && name[0] ? std::u16string(name) : std::u16string(u"?");
    rec.actionbutton = 1;
    // Retry is borrowed from the read list, which shifts the event's own list by one: its entry 0
    // becomes option 1, kChange.
    rec.options.push_back(listitem(kListReadChoices, 0));
    for (int i = 0; i < 7; i++)
      rec.options.push_back(listitem(direvent ? kListDirChoices : kListFileChoices, i));
    const bool renames = event <= kEvFileThreshold;
    const bool merges = event == kEvDirExists || event == kEvDirThreshold;
    const bool splits = event == kEvWriteFailed || event == kEvWriteShort;
    // The flags follow the order of the enum. For kEvDirCreate they are 1, 1, 0, 0, 1, 1, 1, 1:
    // renaming is possible, merging and splitting are not.
    rec.enabled = {1, 1, uint8_t(merges || splits), uint8_t(merges || splits), uint8_t(renames),
                   uint8_t(renames), 1, 1};
    if (renames)
      rec.preselected = (event == kEvDirNewName || event == kEvFileNewName) && namereplaced
                            ? kChange
                            : kRenameOne;
    else if (event == kEvWriteFailed)
      rec.preselected = kChange;
    else
      rec.preselected = kOne;
    const int32_t answer = rui().optionrequest(rec);
    // A disabled option counts as no answer and goes on to the break dialog, like a closed
    // question.
    if (answer >= 0 && answer < int32_t(rec.enabled.size()) && rec.enabled[size_t(answer)]) {
      switch (answer) {
        case kRetry: return kWriteRetry;
        case kChange: return kWriteChangeDest;
        case kOne: return merges ? kWriteMerge : kWriteSplit;
        // The choice is stored for this event alone: merging all for kEvDirExists still leaves
        // kEvDirThreshold to ask.
        case kAll: return stored = merges ? kWriteMerge : kWriteSplit;
        // A single rename returns kWriteAsk and stores nothing, unlike the automatic one below,
        // which stores and returns kWriteRename.
        case kRenameOne: return kWriteAsk;
        case kAutoRename: {
          int32_t& limit = direvent ? ev.dirrenames : ev.filerenames;
          if (askthreshold) {
            const bool threshold = event == kEvDirNewName || event == kEvDirThreshold ||
                                   event == kEvFileNewName || event == kEvFileThreshold;
            // Once a limit is involved, its double is proposed: 100 becomes 200, while other
            // events propose 100 itself. The product is 64-bit because doubling 2000000000 would
            // overflow an int32_t.
            int64_t value = threshold ? int64_t(limit) * 2 : limit;
            // Cancelling the number input returns to the question with both the limit and the
            // stored action unchanged.
            if (!rui().numberinput(DlgTextW(TextArg::id(kStrThresholdTitle)),
                                   DlgTextW(TextArg::id(direvent ? kStrDirThreshold
                                                                 : kStrFileThreshold)),
                                   value, kThresholdDigits))
              continue;
            limit = int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
          }
          return stored = kWriteRename;
        }
        case kSkipOne: return kWriteSkip;
        case kSkipAllOpt: return stored = kWriteSkip;
        default: break;
      }
    }
    // If the break dialog does not stop the recovery, the loop builds the question anew and asks
    // again.
    if (recover_abortrq(ctx, true, !direvent, true, event, 0, false, false, false))
      return kWriteSkip;
  }
}

}  // namespace vorn
