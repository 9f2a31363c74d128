// The older build's hidden Exit: the main menu offers it only after OK has been tapped on the About
// box's picture more than four times while someone was logged on (or measuring), so that a
// dedicated handheld is not left by accident. The count lives as long as the program; log-off
// (state 0) takes the offer back, and the next such tap brings it again.
#include "app/orvalisce_app.h"

namespace {
constexpr int kPictureOksBeforeExit = 4;
}  // namespace

void COrvalisCeApp::OnAboutPictureOk() {
  if (uiState == kUiLoggedOff) return;
  if (++aboutPictureOks > kPictureOksBeforeExit) exitFlag = 1;
}
