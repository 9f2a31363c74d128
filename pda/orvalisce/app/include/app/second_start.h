// What a later start of the handheld program tells the running one: the desktop utility's command-
// line keywords, the messages they become, and the channel the two starts meet on (the main window's
// class name on this device root).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/instance_channel.h"

// A keyword that the desktop utility starts the program with, and what it asks of the running
// instance. A start with a keyword never opens a window: without a running instance it just ends.
struct StartKeyword {
  enum class Action { EndOtherInstances, Post };
  const char* keyword;  // compared with the whole command line, without regard to case
  Action action;
  uint32_t message;     // what Post posts
};
extern const std::vector<StartKeyword> kStartKeywords;

// The messages the running instance takes from a second start, exactly as listed.
extern const std::vector<ui::InstanceMessage> kSecondStartMessages;

// The channel of this program on the current device root (ORVALIS_DEVICE_ROOT).
std::u16string MainWindowClassName();
std::string InstanceScope();
