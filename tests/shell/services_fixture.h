// Fakes for the shell's services: message boxes and dialogs answered from a script and
// recorded, programs "started" by a recording runner. Built on the scratch tree of
// ShellFixture (dir/bin is the resources folder).
#pragma once

#include <string>
#include <vector>

#include "foundation/procspawn.h"
#include "shell_fixture.h"
#include "uwforms/tdialogs.h"

namespace vorn::testing {

// Line ends as blanks: a box's message is wrapped at blanks.
std::u16string oneLine(std::u16string s);

struct ShownBox {
  std::u16string title;
  std::u16string message;    // the first static text
  std::u16string valueline;  // the read-only line, when there is one
  std::vector<std::u16string> captions;
  int32_t helpcontext = 0;
};

class ServicesFixture : public ShellFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // dir/bin/help with toc.html and a few pages; the real path.
  std::string makeHelp();

 public:
  static std::vector<ShownBox> shown;
  static std::vector<int32_t> answers;  // next results of the boxes (then cmOK)
  static std::vector<TSpawnRequest> started;
  static int spawnresult;
};

}  // namespace vorn::testing
