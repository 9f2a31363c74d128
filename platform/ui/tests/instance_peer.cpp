// A second start of a program, for the instance channel's tests: finds the running instance of a
// name and scope and hands it one message.
//   platform_ui_instance_peer find <name> <scope>             exit 0 when an instance answers
//   platform_ui_instance_peer post <name> <scope> <m> <w> <l>  exit 0 when the message was confirmed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "ui/instance_channel.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s find|post <name> <scope> [message wParam lParam]\n", argv[0]);
    return 2;
  }
  ui::InstanceChannel channel(platform::FromUtf8(argv[2]), argv[3]);
  if (std::strcmp(argv[1], "find") == 0) return channel.FindRunningInstance() ? 0 : 1;
  if (std::strcmp(argv[1], "post") == 0 && argc == 7) {
    const auto number = [](const char* s) { return uint32_t(std::strtoul(s, nullptr, 0)); };
    return channel.Post(number(argv[4]), number(argv[5]), number(argv[6]), 2000) ? 0 : 1;
  }
  return 2;
}
