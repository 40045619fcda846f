#include "control/desktop_automation.h"

#include "control/x11_automation.h"

namespace quillon {

DesktopAutomation& desktop_automation() {
  static X11Automation automation;
  return automation;
}

}  // namespace quillon
