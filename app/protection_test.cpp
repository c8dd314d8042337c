// The entry point, the order of the checks and the boxes that show their verdicts.
#include "app/protection_test.h"

namespace {

// Both boxes are shown with no guard armed, after the probe has returned.
void ShowBox(LPCSTR Caption, bool Right) {
  if (Right) {
    MessageBoxA(NULL, "It's right!", Caption, MB_OK | MB_ICONINFORMATION);
  } else {
    MessageBoxA(NULL, "It's wrong!", Caption, MB_OK | MB_ICONERROR);
  }
}

}  // namespace

void ShowVerdict(const ProtectionCheck& Check, ProbeOutcome Outcome) {
  ShowBox(Check.Caption, Outcome == Check.Expected);
}

int RunProtectionTest() {
  const ProbeRegion Region = ReserveProbeRegion();
  for (const ProtectionCheck& Check : ProtectionChecks) {
    // With no reservation there is no address to probe: the platform has failed both checks.
    if (Region.Base == NULL) {
      ShowBox(Check.Caption, false);
    } else {
      ShowVerdict(Check, TryWriteByte(Region.Base + Check.Offset, ProbeValue));
    }
  }
  if (Region.Base != NULL) ReleaseProbeRegion(Region);
  return 0;
}

// Nothing on the command line, in the show command or in the instance handles changes the run.
int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int /*nShowCmd*/) {
  return RunProtectionTest();
}
