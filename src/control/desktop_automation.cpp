#include "control/desktop_automation.h"

#include "control/x11_automation.h"

namespace quillon {

DesktopAutomation& desktop_automation() {
  // Never destroyed: a blocking job may still be using it while the process exits.
  static auto* automation = new X11Automation;
  return *automation;
}

}  // namespace quillon
