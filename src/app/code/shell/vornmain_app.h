// The application object: the main frame of the program with its main menu. So far it only
// shows the frame and ends the program on Exit or when the frame is closed; the toolbar, the
// status line, menu states and command dispatch come with the rest of the application object.
#pragma once

#include <memory>

#include "uwforms/twindows.h"

namespace vorn {

class DORIDOda : public TMainWindow {
 public:
  explicit DORIDOda(const char16_t* title);
  // Constructs the object and creates its frame with menu variant 0; null when there is no
  // frame.
  static std::unique_ptr<DORIDOda> New(const char16_t* title);

  int32_t OnCommand(int32_t id, intptr_t info) override;
};

// The application object; nil until VORNInitialize has built it.
extern DORIDOda* mainapp;

}  // namespace vorn
