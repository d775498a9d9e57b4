// Placement of the hint balloon.
#include "uwforms/twindows_popup.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// Chooses where a hint balloon goes. PlaceAt computes one position and size for a given rectangle,
// wrapping the text, turning the balloon above when it would run past the bottom and shifting it
// in from the side edges. PlaceBalloon takes that as its answer, unless an in-window balloon with
// a pointer has rectangles to keep clear; then it tries several places and keeps the one for which
// hidden returns the least.
TBalloonPlacement PlaceAt(const TBalloonInput& in, TRectF r, bool pointinto, bool forceabove,
                          float limitw = 0);

float overlap(const TRectF& a, const TRectF& b) {
  const float w = std::min(a.Right, b.Right) - std::max(a.Left, b.Left);
  const float h = std::min(a.Bottom, b.Bottom) - std::max(a.Top, b.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

// What a placement hides of the rectangles to keep clear, with the part beyond the area
// counted as hidden too.
float hidden(const TBalloonInput& in, const TBalloonPlacement& p) {
  const TRectF b{p.x, p.y, p.x + p.width, p.y + p.height};
  float sum = 0;
  for (const TRectF& k : in.keepclear) sum += overlap(b, k);
  const TRectF area{0, 0, in.areaw, in.areah};
  sum += b.Width() * b.Height() - overlap(b, area);
  return sum;
}

}  // namespace

TBalloonPlacement PlaceBalloon(const TBalloonInput& in) {
  const TBalloonPlacement first = PlaceAt(in, in.rect, in.pointinto, false);
  if (in.keepclear.empty() || in.popupwindow || !in.pointer) return first;
  const TRectF t = in.target.Width() > 0 && in.target.Height() > 0 ? in.target : in.rect;
  std::vector<TBalloonPlacement> places;
  // Into the free part of a list, below its rows, wrapped to the list's width and kept inside
  // it, its pointer moved to the list's middle.
  if (in.freefrom > t.Top && in.freefrom + float(in.ch) < t.Bottom) {
    TBalloonPlacement p = PlaceAt(in, TRectF{t.Left, in.freefrom, t.Right, in.freefrom + 1},
                                  false, false, t.Width() - 2 * float(in.cw));
    // std::clamp needs a lower bound that is not above the upper one, so the balloon is moved only
    // if it is no wider than the list.
    if (p.width <= t.Width()) {
      const float c = in.c;
      p.x = std::clamp(p.x, t.Left, t.Right - p.width);
      p.pointeroffset =
          std::clamp(std::round((t.Left + t.Right) / 2 - c / 2 - p.x), 2.f, p.width - c - 2);
    }
    places.push_back(p);
  }
  places.push_back(PlaceAt(in, t, false, false));  // below the bottom edge
  places.push_back(PlaceAt(in, t, false, true));   // above the top edge
  places.push_back(first);
  TBalloonPlacement best = places.front();
  float least = hidden(in, best);
  for (const TBalloonPlacement& p : places) {
    const float h = hidden(in, p);
    // The strict comparison keeps the earlier place on a tie, so the order of places is the order
    // of preference.
    if (h < least) {
      least = h;
      best = p;
    }
  }
  return best;
}

namespace {

TBalloonPlacement PlaceAt(const TBalloonInput& in, TRectF r, bool pointinto, bool forceabove,
                          float limitw) {
  TBalloonPlacement p;
  const float cw = float(in.cw), ch = float(in.ch), c = in.c;
  float W, H;
  if (in.popupwindow) {
    W = in.areaw;
    H = in.areah - 4 * (ch + c);
  } else {
    W = in.areaw - cw / 2;
    H = in.areah - ch;
  }
  W = std::max(W, 40 * cw);
  H = std::max(H, 4 * ch);
  float ml = in.ml, mt = in.mt, mr = in.mr, mb = in.mb;
  if (!in.pointer) {
    if (in.rightaligned)
      mt = mb = 0;
    else
      ml = mr = 0;
  }
  float x = in.rightaligned ? r.Right - cw - 1 : std::round((r.Left + r.Right) / 2);
  float ref = r.Bottom;
  if (pointinto && r.Height() > 2 * ch) {
    // Top 100 and Bottom 400 give 600 / 3 = 200, a third of the way down; the rectangle shrinks to
    // that one-pixel line.
    float y = std::trunc(std::round(2 * r.Top + r.Bottom) / 3);
    r.Top = y;
    r.Bottom = y + 1;
    ref = y;
  }
  float tw = in.textw + 2 * cw, th = in.texth;
  float maxw = W - cw - (ml + mr);
  if (limitw > 0) maxw = std::min(maxw, limitw - (ml + mr));
  if (tw > maxw && maxw > 0) {
    // One line of text 500 wide in a width of 200 needs 2.5 lines; adding 0.5 before rounding
    // makes that 3.
    th = std::round(th * tw / maxw / ch + 0.5f) * ch;
    tw = maxw;
  }
  p.above = forceabove || ref + th + (mt + mb) + c + ch / 2 >= H;
  float o = cw;
  x -= in.rightaligned ? 2 * std::round(c) + 1 : std::round(cw + c);
  if (x < 2 && o > 0) {
    // The sum x + o is kept, so the pointer stays put while the balloon moves right: x -3 and o 8
    // become 2 and 3.
    if (2 - x > o) {
      x += o;
      o = 0;
    } else {
      o = x - 2 + o;
      x = 2;
    }
  }
  p.multiline = th > ch;
  float leftpad = p.multiline ? cw : 0;
  TRectF anchor = r;
  // Without a pointer the balloon is placed against a strip 32 high at point, not against rect.
  if (!in.pointer) anchor = TRectF{in.point.x, in.point.y, in.point.x + 1, in.point.y + 32};
  p.height = th + ch / 2 + (mt + mb) + c;
  p.width = std::max(tw + ml + mr + leftpad, 2 * c + 2 * cw);
  if (in.pointer && x + p.width >= W) {
    float d = x - (W - p.width);
    x = W - p.width;
    // The offset grows by the distance moved left, but is capped to keep the pointer clear of the
    // balloon's right end.
    o = std::min(o + d, p.width - (2 * c + cw));
  }
  p.pointeroffset = o;
  p.x = x;
  p.y = p.above ? anchor.Top - p.height : anchor.Bottom;
  p.tw = tw;
  p.th = th;
  p.anchor = anchor;
  return p;
}

}  // namespace

}  // namespace vorn
