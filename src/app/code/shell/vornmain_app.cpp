#include "shell/vornmain_app.h"

#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_menu.h"

namespace vorn {

DORIDOda* mainapp = nullptr;

DORIDOda::DORIDOda(const char16_t* title) : TMainWindow(title) {}

std::unique_ptr<DORIDOda> DORIDOda::New(const char16_t* title) {
  auto app = std::make_unique<DORIDOda>(title);
  app->menu = GetMainMenu(0);
  app->CreateForm();
  if (!app->uiobj) return nullptr;
  return app;
}

int32_t DORIDOda::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case cmExit:
    case cmCloseRequest:
      AfxPostQuitMessage(0);
      return 1;
    default:
      return TMainWindow::OnCommand(id, info);
  }
}

}  // namespace vorn
