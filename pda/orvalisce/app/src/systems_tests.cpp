// Systems, modules and tests: the system list, the selection combos and the current test
// definition. The dispatcher calls LoadSystems for "NEWSYSTEMS" and after a test definition was
// deleted. Until this subject's code is here the selection combos stay as created and no test
// definition is current.
#include "app/orvalisce_app.h"

void COrvalisCeApp::LoadSystems() {}

bool COrvalisCeApp::HasTestDefinition() const { return false; }

const CCeTestSpec* COrvalisCeApp::CurrentTestSpec() const { return nullptr; }
const char16_t* COrvalisCeApp::SelectedTrackName() const { return nullptr; }
const char16_t* COrvalisCeApp::SelectedModuleName() const { return nullptr; }
