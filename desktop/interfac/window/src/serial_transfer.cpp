#include "serial_transfer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "interfac/interface_dlg.h"
#include "interfac_text.h"
#include "platform/file_identity.h"
#include "ui/dialog_service.h"

namespace {

// The window as the session sees it: the status line is posted, dialogs and boxes are sent to the
// GUI thread and waited for, cancellably.
class WindowSessionHost : public v2link::SerialSessionHost {
 public:
  WindowSessionHost(CInterfaceDlg* window, std::shared_ptr<ui::GuiBridge> bridge, ui::CancelToken cancel)
      : window_(window), bridge_(std::move(bridge)), cancel_(std::move(cancel)) {}

  void UpdateTransferStatus(int code, std::pair<int, int> indexAndCount) override {
    ::UpdateTransferStatus(code, indexAndCount);
  }

  std::optional<v2link::SerialFileChoice> AskFileName(const v2link::SerialFileDialog& dialog) override {
    // Shared with the GUI thread, which may still answer after a cancelled wait.
    auto chosen = std::make_shared<std::optional<v2link::SerialFileChoice>>();
    CInterfaceDlg* window = window_;
    const ui::SendResult r = bridge_->Send(
        [window, dialog, chosen] {
          ui::FileDialogRequest request;
          request.parent = window;
          request.kind = dialog.save ? ui::FileDialogKind::Save : ui::FileDialogKind::Open;
          request.caption = Qt8(dialog.title);
          request.folder = Qt8(dialog.initialFolder);
          request.fileName = Qt8(dialog.proposedName);
          request.filter = QtFileDialogFilter(dialog.filter);
          // The dialog completes the name first, so that its one question is about the file that
          // will be written.
          request.extension = Qt8(dialog.extension);
          request.confirmOverwrite = dialog.overwritePrompt;
          platform::FileAtName agreed;
          if (const std::optional<QString> path = ui::ShowFileDialog(request, &agreed))
            *chosen = v2link::SerialFileChoice{path->toStdString(), std::move(agreed)};
          return int64_t(0);
        },
        cancel_);
    if (r.cancelled) return std::nullopt;
    return std::move(*chosen);
  }

  void ShowWarning(const std::string& text, const std::string& caption) override {
    CInterfaceDlg* window = window_;
    bridge_->Send(
        [window, text, caption] {
          return int64_t(ui::ShowMessageBox(window, Qt8(text), Qt8(caption), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation));
        },
        cancel_);
  }

 private:
  CInterfaceDlg* window_;
  std::shared_ptr<ui::GuiBridge> bridge_;
  ui::CancelToken cancel_;
};

}  // namespace

SerialTransfer::SerialTransfer(CInterfaceDlg& window, v2link::SerialFileReaders readers)
    : window_(window), bridge_(window.bridge()), readers_(std::move(readers)) {}

SerialTransfer::~SerialTransfer() {
  if (thread_.joinable()) {
    g_cancelTransfer = 1;
    cancel_.Cancel();
    thread_.join();
  }
}

bool SerialTransfer::Start(int operation, int port) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // the last transfer has ended: immediate
  running_ = true;
  try {
    thread_ = std::thread([this, operation, port, edition = window_.edition()] {
      SerialTransferThread(operation, port, edition);
    });
  } catch (...) {
    running_ = false;
    return false;
  }
  return true;
}

void SerialTransfer::Wait() {
  if (thread_.joinable()) thread_.join();
}

void SerialTransfer::SerialTransferThread(int operation, int port, int edition) noexcept {
  int result = v2link::kRecordNoMemory;
  try {
    WindowSessionHost host(&window_, bridge_, cancel_);
    v2link::SerialSessionParams params;
    params.operation = operation;
    params.portNumber = uint32_t(port);
    params.edition = edition;
    params.baudRate = v2link::kLinkBaudRate;
    params.host = &host;
    params.cancelFlag = &g_cancelTransfer;
    params.readers = readers_;
    result = v2link::RunSerialSession(params);
  } catch (...) {
  }
  // The report waits for the window's box; the window's end gives the wait up. Only calls through
  // the bridge reach the window, so none of them outlives it.
  CInterfaceDlg* window = &window_;
  bridge_->Send(
      [window, result] {
        window->ReportTransferResult(result);
        return int64_t(0);
      },
      cancel_);
  running_ = false;
  bridge_->Post([window] { window->SetTransferIdle(true); });
}
