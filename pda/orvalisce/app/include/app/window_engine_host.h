// The main window as the measurement engine's host: what the executive's worker posts or sends, the
// boxes it shows and the configuration file chooser it opens all go through the window's GUI-thread
// bridge and run on the GUI thread, in the order they were made.
//
// One host is made for each executive and carries that executive's source number: a message that
// arrives after its executive was deleted is dropped there (COrvalisCeApp::DeliverEngineMessage),
// so a late WM_KORA_STOPPED never ends the next measurement. A call that waits (a sent message, a
// box, the chooser) is only queued here; the executive waits on its reply and gives up on it when
// the measurement is stopped, and a queued call whose reply was given up is skipped. When the window
// has ended nothing is queued any more and every waiting call is given up at once. No lock is held
// while anything runs on the GUI thread.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/engine_host.h"

namespace ui {
class GuiBridge;
}

class WindowEngineHost : public engine::EngineHost {
 public:
  WindowEngineHost(std::shared_ptr<ui::GuiBridge> bridge, uint64_t source);

  void Post(uint32_t message, uint64_t wParam, int64_t lParam) override;
  void Send(uint32_t message, uint64_t wParam, int64_t lParam, std::shared_ptr<engine::HostReply> reply) override;
  void ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                      std::shared_ptr<engine::HostReply> reply) override;
  void SelectFile(const engine::FileSelectorRequest& request, std::shared_ptr<engine::HostReply> reply) override;
  void PlaySound(const char16_t* name, bool loop) override;

  uint64_t source() const { return source_; }

 private:
  // Queues `call` for the GUI thread; a refused call gives up `reply` (when there is one).
  void Queue(std::function<void()> call, const std::shared_ptr<engine::HostReply>& reply);
  std::shared_ptr<ui::GuiBridge> bridge_;
  const uint64_t source_;
};
