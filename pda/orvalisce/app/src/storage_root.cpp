// The storage root and the data folders: which card the data lives on. The dispatcher calls
// OnStorageChanged for every card notice; the housekeeping timer calls DetectStorageCard while no
// root is chosen. Until this subject's code is here no card is usable: the root stays empty and the
// timer keeps asking.
#include "app/orvalisce_app.h"

void COrvalisCeApp::OnStorageChanged(bool /*attached*/) {}

int DetectStorageCard(COrvalisCeApp& app) {
  app.storageRoot.clear();
  return 0;
}
