// The older build shares these dialogs and the card's moves (a card out leaves the device's own
// store as the root there): it runs the same cases as the current build.
#include "../card_questions_test.cpp"
