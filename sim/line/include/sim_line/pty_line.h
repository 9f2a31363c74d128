// The line a simulated peer offers: a pseudo-terminal pair whose slave side the peer holds raw,
// published under a device root as a link (dev/COM<N>) that the program under test opens.
#pragma once
#include <termios.h>

#include <filesystem>
#include <string>

namespace simline {

struct PtyLine {
  int master = -1;     // the peer's side
  int slaveHold = -1;  // our own hold on the program's side
  std::string slavePath;
};

// Opens a pair and puts the slave side in raw mode at `speed`. The peer's hold on the slave keeps
// the line up while no program has it open (the master would otherwise report a hang-up over and
// over) and makes it raw before a program opens it, so nothing is echoed back. False with `error`
// set when a step fails; nothing stays open then.
bool OpenRawPty(speed_t speed, PtyLine& line, std::string& error);
void ClosePty(PtyLine& line);

// Points `link` at `target` in one step (a temporary link beside it renamed over it), creating its
// folder. False with `error` naming the link when it cannot be made.
bool PublishLink(const std::filesystem::path& link, const std::string& target, std::string& error);
// Removes `link` when it still points at `target` (another peer may have taken the name since).
void UnpublishLink(const std::filesystem::path& link, const std::string& target);

}  // namespace simline
