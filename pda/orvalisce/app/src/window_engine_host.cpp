/*
 * Carries an engine's requests to the window side: each method packs its arguments into a closure
 * and Queue posts it on the bridge. Closures look at g_pApp only when they run, since the
 * application may have ended while they waited. Requests with a reply first check whether it has
 * been cancelled, and cancel it themselves when there is no application to answer, so that whoever
 * holds the reply learns that no answer will come.
 */
#include "app/window_engine_host.h"

#include <QString>
#include <string>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"

WindowEngineHost::WindowEngineHost(std::shared_ptr<ui::GuiBridge> bridge, uint64_t source)
    : bridge_(std::move(bridge)), source_(source) {}

void WindowEngineHost::Queue(std::function<void()> call, const std::shared_ptr<engine::HostReply>& reply) {
  if (bridge_ && bridge_->Post(std::move(call))) return;
  // The window has ended: nobody will answer.
  if (reply) reply->Cancel();
}

void WindowEngineHost::Post(uint32_t message, uint64_t wParam, int64_t lParam) {
  // Copied to a local so that the closure holds the number and not this host, which may be gone by
  // the time it runs.
  const uint64_t source = source_;
  Queue(
      [source, message, wParam, lParam] {
        if (g_pApp != nullptr) g_pApp->DeliverEngineMessage(source, message, wParam, lParam, nullptr);
      },
      nullptr);
}

void WindowEngineHost::Send(uint32_t message, uint64_t wParam, int64_t lParam,
                            std::shared_ptr<engine::HostReply> reply) {
  const uint64_t source = source_;
  Queue(
      [source, message, wParam, lParam, reply] {
        if (reply->IsCancelled()) return;
        if (g_pApp == nullptr) {
          reply->Cancel();
          return;
        }
        g_pApp->DeliverEngineMessage(source, message, wParam, lParam, reply);
      },
      reply);
}

void WindowEngineHost::ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                                      std::shared_ptr<engine::HostReply> reply) {
  Queue(
      [text, caption, flags, reply] {
        if (reply->IsCancelled()) return;
        if (g_pApp == nullptr || g_pApp->mainWindowDestroyed()) {
          reply->Cancel();
          return;
        }
        const int button = ui::ShowMessageBox(g_pApp->mainWindow(), QString::fromStdU16String(text),
                                              QString::fromStdU16String(caption), flags);
        reply->Complete(button);
      },
      reply);
}

void WindowEngineHost::SelectFile(const engine::FileSelectorRequest& request,
                                  std::shared_ptr<engine::HostReply> reply) {
  Queue(
      [request, reply] {
        if (reply->IsCancelled()) return;
        if (g_pApp == nullptr || g_pApp->mainWindowDestroyed()) {
          reply->Cancel();
          return;
        }
        std::u16string path;
        const int64_t result = g_pApp->RunSelectFileDialog(request, path);
        // The path goes along only with result 0; with another result the reply gets an empty one,
        // whatever the dialog left in path.
        reply->Complete(result, result == 0 ? path : std::u16string());
      },
      reply);
}

void WindowEngineHost::PlaySound(const char16_t* name, bool /*loop*/) {
  // A beep per named sound: there is nothing to loop or to stop.
  if (name == nullptr || *name == 0) return;
  // The closure needs its own copy: the caller's characters need not outlive this call.
  std::u16string sound(name);
  Queue(
      [sound] {
        if (g_pApp != nullptr) g_pApp->PlayAppSound(sound.c_str());
      },
      nullptr);
}
