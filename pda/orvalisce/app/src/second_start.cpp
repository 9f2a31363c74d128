/*
 * Supplies the tables and names for a second start: keywords that end other instances or post a
 * message, the list of messages, the main window's class name and the device root as the
 * instance's scope.
 */
#include "app/second_start.h"

#include "app/orvalisce_app.h"
#include "app/window_messages.h"
#include "app/strings.h"
#include "platform/device_root.h"

const std::vector<StartKeyword> kStartKeywords = {
    {"TERMINATEOV3", StartKeyword::Action::EndOtherInstances, 0},
    {"NEWUSERS", StartKeyword::Action::Post, WM_ORVALIS_NEW_USERS},
    {"NEWSYSTEMS", StartKeyword::Action::Post, WM_ORVALIS_NEW_SYSTEMS},
};

const std::vector<ui::InstanceMessage> kSecondStartMessages = {
    {WM_ORVALIS_ACTIVATE, 0, 0},
    {WM_ORVALIS_NEW_USERS, 0, 0},
    {WM_ORVALIS_NEW_SYSTEMS, 0, 0},
};

std::u16string MainWindowClassName() { return AppString(kClassNameString); }

std::string InstanceScope() { return platform::DeviceRoot().string(); }
