// The application frame on real widgets: layers as tabs, captioned panels placed by the layout
// modes, splitters, tab cycling, the layout commands, panel lookup, detaching and closing.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QWidget>

#include <string>
#include <vector>

#include "foundation/sysfunc.h"
#include "ui_fixture.h"
#include "uwforms/frames.h"
#include "uwforms/frames_app.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_popup.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

// The handle is a plain cast, not a lookup, so it works only for a handle that really holds a
// QWidget pointer; the callers reach one through uiobj or a splitter entry.
QWidget* Wd(HostObj h) { return reinterpret_cast<QWidget*>(h); }
QMainWindow* mainForm() { return reinterpret_cast<QMainWindow*>(uimainform); }

// The smallest panel the frame will accept: it has no menu or idle work, and adds three hooks for
// the closing tests, which are a refusal code, a count of close queries and a log of destroyed
// names.
class Panel : public TFrame {
 public:
  Panel(TMDIFrame* layer, uint32_t id, const char16_t* name, int32_t devid, int32_t refuse = 0)
      : TFrame(layer, id, name, devid), name(name), refusal(refuse) {}
  // Logging in the destructor makes the log show the real order of destruction. The panel doesn't
  // own the vector, so a panel that outlives it must have log set back to null first.
  ~Panel() override {
    if (log) log->push_back(name);
  }
  bool HandleEscape(void*) override { return false; }
  void GetSZTitle(char16_t* b, int32_t max) override { CStrLCopy(b, name.c_str(), max); }
  void OnInitMenu(TMenuControl*) override {}
  // The two forms let a test tell which one was used: for the name B the short form gives "B" for
  // a tab, the long one "Panel B" for its tooltip.
  int32_t GetMDISZTitle(char16_t* b, bool shortform, int32_t max) override {
    std::u16string t = shortform ? name : u"Panel " + name;
    return CStrLCopy(b, t.c_str(), max);
  }
  bool vValid(int32_t, intptr_t) override { return true; }
  bool Idle() override { return false; }
  int32_t GetHelpCtx() override { return 0; }
  // Zero agrees to close and any other value refuses. Everything else must go on to TFrame,
  // otherwise the panel would swallow commands such as cmClose that the tests send to it.
  int32_t OnCommand(int32_t id, intptr_t info) override {
    if (id == cmQueryClosePanels) {
      ++queried;
      return refusal;
    }
    return TFrame::OnCommand(id, info);
  }
  std::u16string name;
  int32_t refusal;
  int queried = 0;
  std::vector<std::u16string>* log = nullptr;
};

// A frame without menu or accelerators that only records requests to close a panel or layer. Since
// nothing is destroyed here, a panel that was asked to close is still valid when the test compares
// pointers.
class App : public TAppFrame {
 public:
  App() : TAppFrame(u"vorn frames") {}
  TMenuControl* CreateMenu() override { return nullptr; }
  std::vector<TAccelEntry> CreateAccelerators() override { return {}; }
  void UpdateStatusWindow() override {}
  void OnCloseFrame(TFrame* p) override { closedpanels.push_back(p); }
  void OnCloseLayer(TMDIFrame* l) override { closedlayers.push_back(l); }
  int32_t GetHelpCtx() override { return 0; }
  std::vector<TFrame*> closedpanels;
  std::vector<TMDIFrame*> closedlayers;
};

// Gives each test a fresh frame in mode 3. The split mode and ratios are globals that commands and
// drags change, so they are saved before a test and put back after it.
class FramesUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedmode = mainwndsplit;
    savedratios = framesplitratios;
    mainwndsplit = 3;
    // The strips and the list loader are set up before Create, so the frame and its captions find
    // them from the start.
    framestateimages = CreateStateImageList(&framestateiconsize);
    framecaptionimages = LoadImageList(511);
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    app = std::make_unique<App>();
    app->Create();
    ASSERT_NE(uimainform, nullptr);
    mainForm()->resize(900, 560);
    // Geometry is compared in real pixels, so the window should be on screen before a test builds
    // its layers.
    test::pumpUntil([&] { return mainForm()->isVisible(); }, 2000);
  }
  void TearDown() override {
    // The frame goes first, taking its remaining layers and panels with it, while the images and
    // split settings they use are still in place.
    app.reset();
    framestateimages = nullptr;
    framecaptionimages = nullptr;
    mainwndsplit = savedmode;
    framesplitratios = savedratios;
  }
  // Creates a panel with its layer's device id and puts it into the given slot, 0 to 2. The result
  // is a borrowed pointer: tests never delete it, the frame side does.
  Panel* panel(TMDIFrame* layer, int slot, const char16_t* name, uint32_t id = 1, int refuse = 0) {
    Panel* p = AfxNewPanel<Panel>(layer, id, name, layer->devid, refuse);
    layer->NewPanelEx(p, slot, false);
    return p;
  }
  QRect geom(TUIObjectCtrl* o) { return Wd(o->uiobj)->geometry(); }
  QTabBar* tabBar() { return static_cast<QTabBar*>(Wd(app->tabs->uiobj)); }
  // Runs the event loop for a short while so that posted resizes and activations take effect
  // before anything is measured.
  void settle() { test::pumpFor(30); }

  std::unique_ptr<App> app;
  uint8_t savedmode;
  TSplitRatios savedratios;
};

TEST_F(FramesUiTest, TwoTabsAndThreeModesScreenshots) {
  TMDIFrame* disk = AfxGetMainFrame(1, u"Disk 1", -1);
  Panel* a = panel(disk, 0, u"Partitions");
  Panel* b = panel(disk, 1, u"Sectors");
  Panel* c = panel(disk, 2, u"Files");
  a->SetCheckboxState(1, true);
  TMDIFrame* other = AfxGetMainFrame(2, u"Disk 2", -1);
  panel(other, 0, u"Volume");
  ASSERT_EQ(tabBar()->count(), 2);
  EXPECT_EQ(tabBar()->tabText(0), "Partitions");  // retitled from slot 0's short title
  EXPECT_EQ(tabBar()->tabText(1), "Volume");
  disk->Activate();
  settle();
  EXPECT_EQ(app->GetActiveLayer(), disk);
  EXPECT_TRUE(Wd(disk->uiobj)->isVisible());
  EXPECT_FALSE(Wd(other->uiobj)->isVisible());
  EXPECT_EQ(tabBar()->currentIndex(), 0);

  for (int mode : {1, 3, 5}) {
    // For mode 3 this sends cmLayer0 + 4, which is 2309. The same command sets the global mode and
    // lays out the active layer, so the layer must have been activated before.
    AfxSendCommandToWnd(app.get(), cmLayer0 + 1 + mode, 0);  // 2307, 2309, 2311
    settle();
    ASSERT_EQ(mainwndsplit, mode);
    TRect r;
    ASSERT_TRUE(disk->GetFrameRect(r));
    bool occ[3] = {true, true, true};
    // The expected rectangles come from the layer's own positions, so this checks that the widgets
    // follow the layout arithmetic; the numbers themselves are tested without widgets elsewhere.
    TFrameLayout l = FrameLayoutRects(mode, occ, disk->pos, r.Right, r.Bottom);
    Panel* ps[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
      QRect g = geom(ps[k]);
      // TRect holds right and bottom edges while QRect takes width and height, hence the
      // subtractions.
      EXPECT_EQ(g, QRect(l.panel[k].Left, l.panel[k].Top, l.panel[k].Right - l.panel[k].Left,
                         l.panel[k].Bottom - l.panel[k].Top))
          << "mode " << mode << " slot " << k;
      EXPECT_TRUE(ps[k]->sharedlayer);
      // Bit 0 is the detach button and bit 1 the close button, so 3 shows both, as fits a panel
      // that shares its layer.
      EXPECT_EQ(ps[k]->toolbarmask, 3u);
    }
    for (int k = 0; k < 2; ++k) {
      ASSERT_NE(disk->splitters[k], nullptr);
      EXPECT_EQ(Wd(disk->splitters[k])->geometry().x(), l.splitter[k].Left);
      EXPECT_EQ(Wd(disk->splitters[k])->geometry().y(), l.splitter[k].Top);
    }
    QPixmap shot = mainForm()->grab();
    std::string path = test::outputDir() + "/frames_mode" + std::to_string(mode) + ".png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
  }
}

TEST_F(FramesUiTest, StripsContactSheet) {
  // Every strip as the framework loads it, one row each, on grey.
  const int32_t ids[] = {401, 502, 501, 512, 511, 604, 611, 622, 620, 630, 642, 640};
  // The icon size setting is global. It stays at 1 through both passes below, so the sizes
  // measured first match the lists loaded later.
  const uint8_t saved = smallicons;
  smallicons = 1;
  int width = 0, height = 8;
  for (int32_t id : ids) {
    const TImageStripInfo* info = ImageStripInfo(id);
    // Icons are drawn at double size with a margin of 8 on both sides: a strip of 10 icons of 16
    // pixels needs 10 * 16 * 2 + 16 = 336. The widest strip sets the sheet's width.
    width = std::max(width, info->size * info->count * 2 + 16);
    height += info->size * 2 + 8;
  }
  QImage sheet(width, height, QImage::Format_ARGB32);
  sheet.fill(QColor(200, 200, 200));
  QPainter p(&sheet);
  // Starts and advances exactly like height in the measuring pass, so the last row ends 8 pixels
  // above the bottom edge.
  int y = 8;
  for (int32_t id : ids) {
    TCustomImageList* list = LoadImageList(id);
    ASSERT_NE(list, nullptr) << id;
    for (int32_t k = 0; k < list->Count(); ++k) {
      // The pixels are copied with their alpha, so transparent parts let the grey sheet show
      // through when the icon is drawn.
      QImage icon(list->width, list->height, QImage::Format_ARGB32);
      const TPicture* pic = list->Bitmap(k);
      for (int yy = 0; yy < list->height; ++yy)
        for (int xx = 0; xx < list->width; ++xx) icon.setPixel(xx, yy, pic->Pixel(xx, yy));
      p.drawImage(QRect(8 + k * list->width * 2, y, list->width * 2, list->height * 2), icon);
    }
    y += list->height * 2 + 8;
  }
  // The painter has to finish with the image before the image is saved.
  p.end();
  smallicons = saved;
  EXPECT_TRUE(sheet.save(QString::fromStdString(test::outputDir() + "/picture_strips.png"), "PNG"));
}

TEST_F(FramesUiTest, LonePanelAndModeZero) {
  TMDIFrame* l = AfxGetMainFrame(1, u"Disk", -1);
  // Slot 1 is used on purpose: a lone panel fills the layer whichever slot it sits in.
  Panel* a = panel(l, 1, u"Only");
  l->Activate();
  settle();
  TRect r;
  ASSERT_TRUE(l->GetFrameRect(r));
  EXPECT_EQ(geom(a), QRect(0, 0, r.Right, r.Bottom));
  EXPECT_EQ(l->splitters[0], nullptr);
  EXPECT_EQ(l->splitters[1], nullptr);
  EXPECT_FALSE(a->sharedlayer);
  EXPECT_EQ(a->toolbarmask, 2u);  // only the close button
  ASSERT_NE(a->toolbar, nullptr);
  EXPECT_EQ(a->toolbar->showmask, 2u);
  a->PanelMaximize(true);         // detaching the only panel does nothing
  EXPECT_EQ(a->layer, l);
  EXPECT_EQ(app->layerlist.size(), 1u);

  // Mode 0: the layer never moves its panels, and no splitter shows.
  mainwndsplit = 0;
  // The arguments are edges, not sizes: 10, 10, 50, 60 gives a widget 40 wide and 50 high, as
  // checked below.
  a->UISetBoundRect(10, 10, 50, 60);
  Panel* b = panel(l, 0, u"Second");
  b->UISetBoundRect(100, 100, 140, 160);
  l->FrameOnSize();
  l->FrameAdjustPanels();
  EXPECT_EQ(geom(a), QRect(10, 10, 40, 50));
  EXPECT_EQ(geom(b), QRect(100, 100, 40, 60));
  EXPECT_EQ(l->splitters[0], nullptr);
  // The layout command sets mode 3 on the active layer even from mode 0.
  AfxSendCommandToWnd(app.get(), cmLayer0 + 4, 0);
  EXPECT_EQ(mainwndsplit, 3);
  EXPECT_NE(l->splitters[0], nullptr);
  // The second panel sits in slot 0, the left column of mode 3, so it moves from x = 100 to the
  // left edge.
  EXPECT_EQ(geom(b).x(), 0);
}

TEST_F(FramesUiTest, SelectNextTabAndKeyboardPanels) {
  EXPECT_FALSE(app->SelectNextTab());  // no layers
  TMDIFrame* l1 = AfxGetMainFrame(1, u"One", -1);
  Panel* a = panel(l1, 0, u"A");
  Panel* b = panel(l1, 1, u"B");
  Panel* c = panel(l1, 2, u"C");
  l1->Activate();
  EXPECT_TRUE(app->SelectNextTab());  // one layer: re-activated
  EXPECT_EQ(app->GetActiveLayer(), l1);
  TMDIFrame* l2 = AfxGetMainFrame(2, u"Two", -1);
  panel(l2, 0, u"D");
  TMDIFrame* l3 = AfxGetMainFrame(3, u"Three", 1);  // inserted between
  panel(l3, 0, u"E");
  EXPECT_EQ(app->GetTabLayer(1), l3);
  l2->Activate();
  // Inserting at index 1 pushed the second layer back, so the tabs now run One, Three, Two.
  EXPECT_EQ(app->getTabNumber(l2), 2);
  AfxSendCommandToWnd(app.get(), cmNextLayer, 0);  // last -> first
  EXPECT_EQ(app->GetActiveLayer(), l1);
  AfxSendCommandToWnd(app.get(), cmNextLayer, 0);
  EXPECT_EQ(app->GetActiveLayer(), l3);
  // Picking a tab activates its layer.
  tabBar()->setCurrentIndex(2);
  EXPECT_TRUE(test::pumpUntil([&] { return app->GetActiveLayer() == l2; }, 2000));

  // Tab cycles slot 0, slot 2, slot 1; Shift+Tab the other way.
  l1->Activate();
  a->Activate();
  EXPECT_EQ(l1->GetActivePanel(), a);
  std::vector<TFrame*> seen;
  for (int i = 0; i < 3; ++i) {
    TQueueEvent ev;
    ev.kind = evKeyDown;
    ev.keycode = 0x0F00;
    // The event is handed over directly, not posted, so the active panel can be read right after
    // the call.
    app->HandleEvent(ev);
    seen.push_back(l1->GetActivePanel());
  }
  EXPECT_EQ(seen, (std::vector<TFrame*>{c, b, a}));
  TQueueEvent back;
  back.kind = evKeyDown;
  back.keycode = 0x0F03;
  app->HandleEvent(back);
  EXPECT_EQ(l1->GetActivePanel(), b);
}

TEST_F(FramesUiTest, PanelLookupActiveLayerFirst) {
  // Only the address matters; it serves as an owner identity to search by.
  static int owner = 0;
  TMDIFrame* l1 = AfxGetMainFrame(5, u"One", -1);
  Panel* a = panel(l1, 0, u"A", 7);
  TMDIFrame* l2 = AfxGetMainFrame(6, u"Two", -1);
  Panel* b = panel(l2, 0, u"B", 7);
  Panel* c = panel(l2, 1, u"C", 9);
  l2->ownerobject = &owner;
  l1->Activate();
  EXPECT_EQ(afxGetPanelbyId(0, nullptr, 7), a);
  l2->Activate();
  EXPECT_EQ(afxGetPanelbyId(0, nullptr, 7), b);  // the active layer first
  // A device id narrows the search, so the first layer's panel is found although the second layer
  // is active.
  EXPECT_EQ(afxGetPanelbyId(5, nullptr, 7), a);
  EXPECT_EQ(afxGetPanelbyId(0, &owner, 9), c);
  EXPECT_EQ(afxGetPanelbyId(5, &owner, 7), b);  // the owner decides, not the device
  EXPECT_EQ(afxGetPanelbyId(0, nullptr, -1), nullptr);
  EXPECT_EQ(afxGetPanelbyId(0, nullptr, 0), b);  // id 0 matches any panel
  EXPECT_TRUE(afxPanelExists(c));
  // The last argument is a mask of slots: 2 is bit 1, so only layers with slot 1 occupied count,
  // while 7 below accepts any slot.
  EXPECT_EQ(AfxGetMDIFrames(0, nullptr, 2).size(), 1u);  // only l2 has slot 1
  EXPECT_EQ(AfxGetMDIFrames(6, nullptr, 7), std::vector<TMDIFrame*>{l2});
  EXPECT_EQ(app->getdevids(), (std::vector<int32_t>{5, 6}));
  // A long tab title is cut to 79 characters.
  std::u16string longt(100, u'x');
  app->updateTitle(l1, longt.c_str());
  EXPECT_EQ(std::u16string(app->getTabTitle(0)).size(), 79u);
  EXPECT_EQ(tabBar()->tabText(0).size(), 79);
  char16_t tt[64];
  // The tooltip takes the long title of the panel in slot 0, and the call returns its length:
  // "Panel B" has 7 characters.
  EXPECT_EQ(app->getTabTTText(1, tt, 63), 7);
  EXPECT_EQ(std::u16string(tt), u"Panel B");
}

TEST_F(FramesUiTest, DestroyPanelsQueryAndReplacement) {
  std::vector<std::u16string> log;
  TMDIFrame* l1 = AfxGetMainFrame(1, u"One", -1);
  Panel* a = panel(l1, 0, u"A");
  Panel* b = panel(l1, 1, u"B", 1, 5);  // refuses to close
  Panel* c = panel(l1, 2, u"C");
  l1->Activate();
  for (Panel* p : {a, b, c}) p->log = &log;
  TMDIFrame* layers[] = {l1};
  // All panels are asked before any is destroyed, so a single refusal leaves the whole layer as it
  // was. Mask 7 covers the three slots.
  EXPECT_FALSE(app->DestroyPanels(layers, 7, nullptr, nullptr, cmQueryClosePanels));
  EXPECT_TRUE(log.empty());  // nothing closed, not even the panel asked before
  EXPECT_EQ(a->queried, 1);
  EXPECT_EQ(b->queried, 1);
  EXPECT_EQ(c->queried, 0);  // asked in slot order: the refusal of slot 1 ends it
  b->refusal = 0;
  // Close slots 0 and 2, keep b: l1 survives with b laid out alone.
  c->Activate();
  // Mask 5 is bits 0 and 2. The active panel is among those closed, so activation has to pass to
  // the one that stays.
  EXPECT_TRUE(app->DestroyPanels(layers, 5, nullptr, nullptr, cmQueryClosePanels));
  EXPECT_EQ(log, (std::vector<std::u16string>{u"A", u"C"}));
  EXPECT_EQ(l1->panelsNumber(7), 1);
  EXPECT_EQ(l1->GetActivePanel(), b);
  settle();
  TRect r;
  ASSERT_TRUE(l1->GetFrameRect(r));
  EXPECT_EQ(geom(b), QRect(0, 0, r.Right, r.Bottom));

  // Count 0 with an extra panel alone in its layer: the tab and the layer go.
  TMDIFrame* l2 = AfxGetMainFrame(2, u"Two", -1);
  Panel* d = panel(l2, 0, u"D");
  d->log = &log;
  ASSERT_EQ(app->layerlist.size(), 2u);
  // The panel is named directly instead of through a layer and mask. It was the last one in its
  // layer, which is why the tab disappears too.
  EXPECT_TRUE(app->DestroyPanels({}, 7, d, nullptr, cmQueryClosePanels));
  EXPECT_EQ(log.back(), u"D");
  EXPECT_EQ(app->layerlist.size(), 1u);
  EXPECT_EQ(tabBar()->count(), 1);
  // The kept panel is never touched.
  EXPECT_TRUE(app->DestroyPanels(layers, 7, nullptr, b, 0));
  EXPECT_EQ(l1->GetPanelNumber(b), 1);
  EXPECT_EQ(app->layerlist.size(), 1u);
  // The log is a local that ends with this function, while the panel lives until TearDown destroys
  // the frame; without this its destructor would write to a dead vector.
  b->log = nullptr;
}

TEST_F(FramesUiTest, DetachMovesPanelToNewTab) {
  TMDIFrame* l1 = AfxGetMainFrame(4, u"One", -1);
  Panel* a = panel(l1, 0, u"A");
  Panel* b = panel(l1, 2, u"B");
  TMDIFrame* l2 = AfxGetMainFrame(8, u"Two", -1);
  // A layer behind the first one shows that the detached panel's tab is inserted between them and
  // not appended.
  panel(l2, 0, u"Z");
  static int owner = 0;
  l1->ownerobject = &owner;
  b->Activate();
  settle();
  ASSERT_NE(b->toolbar, nullptr);
  EXPECT_EQ(b->toolbar->showmask, 3u);
  b->toolbar->UIOnButtonClick(0);  // the caption's detach button posts 2305 to the panel
  // The click only posts its command, so the move happens once the event loop runs.
  EXPECT_TRUE(test::pumpUntil([&] { return b->layer != l1; }, 2000));
  ASSERT_NE(b->layer, nullptr);
  EXPECT_NE(b->layer, l1);
  EXPECT_EQ(app->getTabNumber(b->layer), 1);  // right after the old layer's tab
  EXPECT_EQ(b->layer->devid, 4);
  EXPECT_EQ(b->layer->ownerobject, &owner);
  // The panel keeps its slot number in the new layer, even though it is alone there.
  EXPECT_EQ(b->layer->GetPanelNumber(b), 2);
  EXPECT_EQ(app->GetActiveLayer(), b->layer);
  EXPECT_EQ(l1->panelsNumber(7), 1);
  EXPECT_FALSE(a->sharedlayer);
  // The close button asks the frame.
  AfxSendCommandToWnd(a, cmClose, 0);
  // The frame class of these tests merely records the request, so the panel still exists here.
  EXPECT_EQ(app->closedpanels, std::vector<TFrame*>{a});
}

TEST_F(FramesUiTest, SplitterDragUpdatesRatios) {
  mainwndsplit = 1;
  TMDIFrame* l = AfxGetMainFrame(1, u"One", -1);
  Panel* a = panel(l, 0, u"A");
  panel(l, 1, u"B");
  panel(l, 2, u"C");
  l->Activate();
  settle();
  TRect r;
  ASSERT_TRUE(l->GetFrameRect(r));
  const int32_t target = r.Right / 2;
  l->UIOnSplitterDrag(0, target);
  EXPECT_EQ(l->pos[0], target);
  EXPECT_EQ(geom(a).width(), target);
  // Ratios are in 1024ths, rounded down: a splitter at 400 in a layer 800 wide gives 400 * 1024 /
  // 800 = 512.
  EXPECT_EQ(framesplitratios.r[0], target * 1024 / r.Right);
  // Far to the right: the ratio stays inside its clamp.
  l->UIOnSplitterDrag(0, r.Right);
  EXPECT_EQ(framesplitratios.r[0], 819);
  // Together the two outer columns may take 921 of 1024, which keeps at least 103 parts for the
  // middle one and the splitters.
  EXPECT_LE(framesplitratios.r[0] + framesplitratios.r[2], 921);
  // A resize recomputes the positions from the ratios.
  mainForm()->resize(700, 500);
  // Positions round up: at a width of 700, 819 * 700 / 1024 is 559.9 and becomes 560. The
  // rectangle is read again on each try because the resize arrives through events.
  EXPECT_TRUE(test::pumpUntil(
      [&] { return l->GetFrameRect(r) && l->pos[0] == ceil1024(int64_t(819) * r.Right); }, 2000));
}

TEST_F(FramesUiTest, StepHintsFollowThePanelsAndTheHintCommands) {
  TMDIFrame* l = AfxGetMainFrame(1, u"Disk", -1);
  Panel* a = panel(l, 1, u"Tree");
  Panel* b = panel(l, 2, u"List");
  l->Activate();
  settle();
  THintDesc desc;
  // The set and its description are locals, but the frame keeps a pointer to the set and outlives
  // this function, so it must be told to let go before the end.
  THintSet set;
  hints_initex(&set, app.get(), &desc, false, true);
  EXPECT_EQ(hints_add(&set, a, 65536, u"Pick a disk"), 0);
  EXPECT_EQ(hints_add(&set, b, 65536, u"Open a file"), 1);
  desc.step = 0;  // hints off: nothing is bound
  app->SetPopupHints(&set);
  EXPECT_EQ(app->stephints, nullptr);
  desc.step = 1;
  app->SetPopupHints(&set);
  ASSERT_EQ(app->stephints, &set);
  // Shows item 0, the one bound to the first panel. The popup appears through the event loop,
  // hence the wait.
  hints_activateex(&set, 0, 0, true, true);
  ASSERT_TRUE(test::pumpUntil([&] { return set.popup && set.popup->Visible(); }, 2000));
  EXPECT_EQ(set.popup->text, u"Pick a disk");  // step mode: no number

  // Another panel activated: the hint of the first gives way to the marker, then the hint bound
  // to the panel shows.
  app->OnChildActivated(true, b);
  EXPECT_EQ(set.current, -2);
  // The same call again: from the marker, -2, the set now moves on to item 1, which belongs to
  // this panel.
  app->OnChildActivated(true, b);
  EXPECT_EQ(set.current, 1);
  ASSERT_TRUE(test::pumpUntil([&] { return set.popup->Visible() && set.popup->text == u"Open a file"; }, 2000));

  // The hint commands reach the set through the frame.
  AfxSendCommandToWnd(app.get(), kCmdHintsShow, 0);
  // Step 2 is the collapsed state, so the open hint is replaced by the marker.
  EXPECT_EQ(desc.step, 2);
  EXPECT_EQ(set.current, -2);
  app->SetPopupHints(nullptr);
  EXPECT_EQ(app->stephints, nullptr);
  EXPECT_EQ(set.count, 0);  // let go and cleared
}

}  // namespace
}  // namespace vorn
