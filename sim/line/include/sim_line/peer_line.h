// The life of a simulated peer on its line: a pseudo-terminal at the peer's speed, the thread that
// serves it, and the link that publishes it under a device root. The module simulator and the older
// handheld's peer are both built on it and differ only in what they do with the line.
//
// One lock (`m`) guards this and the peer's own state. The serving thread holds it except while it
// waits for the line or a wake-up, and calls the peer's hooks with it held. A peer stops its line
// before its own state goes, so that no hook runs on a peer being destroyed.
#pragma once
#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "sim_line/pty_line.h"

namespace simline {

class PeerLine {
 public:
  explicit PeerLine(speed_t speed);
  virtual ~PeerLine();  // the owner has stopped the line
  PeerLine(const PeerLine&) = delete;
  PeerLine& operator=(const PeerLine&) = delete;

  mutable std::mutex m;

  // These take the lock themselves.
  // A fresh pseudo-terminal and the thread that serves it; the path of the program's side
  // ("/dev/pts/N"), empty on failure (LastError). A running line returns its path.
  std::string Start();
  // Starts (when not yet started) and publishes the program's side as <root>/dev/COM<port>, a
  // link replaced in one step. False on failure (LastError).
  bool Publish(const std::filesystem::path& root, uint32_t port);
  // Stops the thread, closes the line and removes the published link (unless another peer has
  // taken the name since).
  void Stop();
  bool Running() const;
  std::string SlavePath() const;
  std::filesystem::path PublishedPath() const;  // empty when not published
  std::string LastError() const;

  // These want the lock held.
  bool started() const { return running_; }
  // The peer's side of the line; -1 while it is closed.
  int Master() const { return line_.master; }
  // Makes the serving thread look at the peer's state again at once.
  void Wake();
  // Closes the line: the program's reads and writes fail from now on (the hang-up has landed when it
  // returns). LineClosed follows.
  void CloseLine();
  // A fresh pseudo-terminal in place of the line, with the published link pointed at it; the new
  // path of the program's side, empty when the line is not started or the new one fails.
  std::string ReopenLine();

 protected:
  // The serving thread's hooks, called with the lock held.
  // Before each wait: its longest time in milliseconds (-1: no limit); `wantWrite` set to be woken
  // as well when the line takes output again.
  virtual int BeforeWait(bool& wantWrite) = 0;
  // Bytes from the program, in the order they came.
  virtual void Received(const uint8_t* bytes, size_t count) = 0;
  // The line has been closed (a hang-up, a reopening or the stop), on whatever thread closed it.
  virtual void LineClosed() {}

 private:
  void Serve();

  const speed_t speed_;
  int wake_ = -1;
  PtyLine line_;
  std::filesystem::path published_;
  std::string lastError_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  // The serving thread waits on the line without the lock. Its wait holds the line's side open, so
  // the line closed meanwhile hangs up only once that wait ends: a close waits for it.
  bool waiting_ = false;
  uint64_t waitsEnded_ = 0;
  std::condition_variable_any waitEnded_;
};

}  // namespace simline
