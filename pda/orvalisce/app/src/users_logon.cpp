// Log-on, users and PINs: the user list and the users combo, log-on and log-off. The dispatcher
// calls LoadUsers for a second start's "NEWUSERS" and the housekeeping timer calls it while no card
// is found. Until this subject's code is here, the users combo stays as created.
#include "app/orvalisce_app.h"

void COrvalisCeApp::LoadUsers() {}
