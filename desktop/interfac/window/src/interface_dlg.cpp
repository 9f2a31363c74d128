#include "interfac/interface_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "editors/editor_frame.h"
#include "interfac/about_dlg.h"
#include "interfac/retrieval_dialogs.h"
#include "interfac/device_access.h"
#include "interfac/strings.h"
#include "interfac_text.h"
#include "interfac/utility_settings.h"
#include "pictures.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"
#include "ui/help_file.h"

std::atomic<int> g_cancelTransfer{0};

namespace {

using namespace window_rules;

// The window the status calls write through, and its bridge; set while the window exists.
std::mutex g_statusMutex;
CInterfaceDlg* g_statusWindow = nullptr;
std::shared_ptr<ui::GuiBridge> g_statusBridge;

// The help commands the window uses.
constexpr int kHelpContext = 0x0001;
constexpr int kHelpQuit = 0x0002;
constexpr int kHelpFinder = 0x000B;

constexpr const char* kCommsNotInstalled =
    "Windows CE Services are not installed.\r\nPlease consult your user's manual to install them.";
constexpr const char* kLinkNotInstalled =
    "Microsoft Active Sync is not installed properly.\r\nPlease consult your user's manual to install it.";
constexpr const char* kOrvalisCaption = "Orvalis";

}  // namespace

// The "Name|*.a;*.b|Other|*.c||" filter of the utility's file dialogs in Qt's form.
QString QtFileDialogFilter(const std::string& filter) {
  QStringList parts = Qt8(filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // A name that already shows its patterns ("Orvalis files (*.xls)") is Qt's form as it stands.
    if (parts[i].endsWith(" (" + patterns + ")")) {
      out << parts[i];
    } else {
      out << parts[i] + " (" + patterns + ")";
    }
  }
  return out.join(QStringLiteral(";;"));
}

void UpdateTransferStatus(int code, std::pair<int, int> indexAndCount) {
  const std::string text = StatusText(code, indexAndCount.first, indexAndCount.second);
  CInterfaceDlg* window = nullptr;
  std::shared_ptr<ui::GuiBridge> bridge;
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    window = g_statusWindow;
    bridge = g_statusBridge;
  }
  if (window == nullptr || !bridge) return;
  if (bridge->OnGuiThread()) {
    window->SetStatusText(text);
    return;
  }
  // The bridge is closed before the window goes, so a queued status never outlives it.
  bridge->Post([window, text] { window->SetStatusText(text); });
}

CInterfaceDlg::CInterfaceDlg(int edition, UtilityOperations& operations, QWidget* parent)
    : QDialog(parent), ops_(operations), bridge_(ui::GuiBridge::Create()), edition_(edition) {
  setWindowIcon(QIcon(QPixmap::fromImage(UtilityPicture(picture::kWindowIcon))));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  CreateControls();
  CreateMenus();
  OnInitDialog();
}

CInterfaceDlg::~CInterfaceDlg() {
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (g_statusWindow == this) {
      g_statusWindow = nullptr;
      g_statusBridge.reset();
    }
  }
  // Whatever the threads still queued is dropped (and the progress records with it).
  bridge_->Close();
  WinHelp(0, kHelpQuit);
}

void CInterfaceDlg::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 6, 10, 10);
  layout->setSpacing(8);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);

  auto* top = new QHBoxLayout;
  lockIcon_ = new QLabel(this);
  lockIcon_->setObjectName(QStringLiteral("control_%1").arg(control::kLockIcon));
  lockIcon_->setFixedSize(32, 32);
  lockIcon_->installEventFilter(this);
  lockIcon_->setCursor(Qt::PointingHandCursor);
  top->addWidget(lockIcon_, 0, Qt::AlignTop);
  statusEdit_ = new QTextEdit(this);
  statusEdit_->setObjectName(QStringLiteral("control_%1").arg(control::kStatus));
  statusEdit_->setReadOnly(true);
  statusEdit_->setFocusPolicy(Qt::NoFocus);
  statusEdit_->setFixedHeight(96);
  top->addWidget(statusEdit_, 1);
  layout->addLayout(top);

  file_ = new QProgressBar(this);
  file_->setObjectName(QStringLiteral("control_%1").arg(control::kFileProgress));
  overall_ = new QProgressBar(this);
  overall_->setObjectName(QStringLiteral("control_%1").arg(control::kOverallProgress));
  for (QProgressBar* bar : {file_, overall_}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(16);
    // Hidden bars keep their place, so the window never changes its size.
    QSizePolicy policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    bar->hide();
    layout->addWidget(bar);
  }

  cancel_ = new QPushButton(QStringLiteral("&Cancel Transfer"), this);
  cancel_->setObjectName(QStringLiteral("control_%1").arg(control::kCancelTransfer));
  // Enter must never press it: Enter does nothing in this window.
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { OnCommand(cmd::kCancelTransfer); });
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  setFixedSize(560, 250);
}

void CInterfaceDlg::CreateMenus() {
  for (const Menu& m : MenuBar()) {
    QMenu* menu = menuBar_->addMenu(QString::fromUtf8(m.title));
    connect(menu, &QMenu::aboutToShow, this, [this] { OnInitMenu(); });
    for (const MenuItem& item : m.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      if (item.id == -1) {
        comMenu_ = menu->addMenu(QString::fromUtf8(item.text));
        comMenu_->menuAction()->setCheckable(true);
        for (const MenuItem& com : ComPortItems()) {
          QAction* a = comMenu_->addAction(QString::fromUtf8(com.text));
          a->setCheckable(true);
          a->setData(com.id);
          actions_[com.id] = a;
          connect(a, &QAction::triggered, this, [this, id = com.id] { OnCommand(id); });
        }
        continue;
      }
      QAction* a = menu->addAction(QString::fromUtf8(item.text));
      a->setData(item.id);
      actions_[item.id] = a;
      connect(a, &QAction::triggered, this, [this, id = item.id] { OnCommand(id); });
    }
    if (QString::fromUtf8(m.title) == QStringLiteral("&Communications")) commMenu_ = menu;
  }
  actions_[cmd::kDeviceLink]->setCheckable(true);
  // The Security item names what it will do: unlock while locked.
  actions_[cmd::kToggleLock]->setText(Text(206));
}

void CInterfaceDlg::OnInitDialog() {
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statusWindow = this;
    g_statusBridge = bridge_;
  }
  remoteApiPresent_ = ops_.DeviceLinkPresent();
  const utility_settings::StartSettings settings = utility_settings::ReadStartSettings();
  SelectCommPort(settings.commPort);
  LastDataDir().Set(settings.lastDataDir);
  LastCfgDir().Set(settings.lastCfgDir);
  UpdateTransferStatus(0);
  SetTransferIdle(true);
  setWindowTitle(Text(edition_ == 1 ? 222 : 223));
  SetLockIcon();
  OnInitMenu();
}

QAction* CInterfaceDlg::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

std::string CInterfaceDlg::lastDataDir() const { return LastDataDir().Get(); }
std::string CInterfaceDlg::lastCfgDir() const { return LastCfgDir().Get(); }

void CInterfaceDlg::SetStatusText(const std::string& text) {
  status_ = text;
  QString shown = Qt8(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  statusEdit_->setPlainText(shown);
  QTextCursor cursor(statusEdit_->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(centred);
}

void CInterfaceDlg::SetLockIcon() {
  lockIcon_->setPixmap(QPixmap::fromImage(UtilityPicture(locked_ ? picture::kLockedIcon : picture::kUnlockedIcon)));
}

void CInterfaceDlg::SelectCommPort(int port) {
  // Clears every mark, then sets the new mode's: a port above 10 is serial mode with no COM item.
  actions_[cmd::kDeviceLink]->setChecked(false);
  comMenu_->menuAction()->setChecked(false);
  for (const MenuItem& com : ComPortItems()) actions_[com.id]->setChecked(false);
  commPort_ = port;
  if (port == 0) {
    actions_[cmd::kDeviceLink]->setChecked(true);
  } else {
    comMenu_->menuAction()->setChecked(true);
    if (port >= 1 && port <= utility_settings::kLastCommPort) actions_[cmd::kCom1 + port - 1]->setChecked(true);
  }
}

void CInterfaceDlg::OnInitMenu() {
  const MenuState state{busy_, locked_, remoteApiPresent_, commPort_};
  for (auto& [id, a] : actions_) a->setEnabled(!IsGrayed(id, state));
}

void CInterfaceDlg::SetTransferIdle(bool idle) {
  if (!bridge_->OnGuiThread()) {
    bridge_->Post([this, idle] { SetTransferIdle(idle); });
    return;
  }
  busy_ = !idle;
  cancel_->setEnabled(!idle);
  commMenu_->menuAction()->setEnabled(CommunicationsEnabled(busy_));
  menuBar_->update();
}

void CInterfaceDlg::OnCommand(int id) {
  // The program is ending: a command still queued (a click, a key) starts nothing.
  if (CommandsEnded()) return;
  if (id >= cmd::kCom1 && id < cmd::kCom1 + utility_settings::kLastCommPort) {
    SelectCommPort(id - cmd::kCom1 + 1);
    return;
  }
  const int operation = OperationOf(id);
  if (operation >= op::kRetrieveDatalog && operation <= op::kDownloadTestDefinition) {
    Dispatch(operation);
    return;
  }
  switch (id) {
    case cmd::kExit: ExitCommand(); break;
    case cmd::kDeviceLink:
      if (remoteApiPresent_) {
        SelectCommPort(0);
      } else {
        ui::ShowMessageBox(this, kCommsNotInstalled, kOrvalisCaption, ui::kBoxFlagOk);
      }
      break;
    case cmd::kToggleLock:
    case cmd::kLockIcon: ToggleLock(); break;
    case cmd::kChangePassword: ops_.ChangePassword(); break;
    case cmd::kInstallSoftware:
    case cmd::kLaunchDeviceSoftware:
    case cmd::kShutdownDeviceSoftware: DeviceMenuCommand(id); break;
    case cmd::kWindowSystems: StartSystemListEditor(); break;
    case cmd::kWindowTests: StartTestDefinitionEditor(); break;
    case cmd::kWindowUsers: StartUserListEditor(); break;
    case cmd::kHelpContents: WinHelp(0, kHelpFinder); break;
    case cmd::kHelpMainWindow: WinHelp(1000, kHelpContext); break;
    case cmd::kAbout: ShowAbout(); break;
    case cmd::kCancelTransfer: CancelTransfer(); break;
    default: break;  // Window > Main has no handler
  }
}

void CInterfaceDlg::DeviceMenuCommand(int id) {
  const QString caption = Text(231);
  int operation = -1;
  if (id == cmd::kInstallSoftware) {
    if (ui::ShowMessageBox(this, Text(251), caption, ui::kBoxFlagYesNo) != ui::kBoxYes) return;
    if (ui::ShowMessageBox(this, Text(252), caption, ui::kBoxFlagOkCancel) != ui::kBoxOk) return;
    operation = op::kInstallSoftware;
  } else if (id == cmd::kLaunchDeviceSoftware) {
    if (ui::ShowMessageBox(this, Text(263), caption, ui::kBoxFlagOkCancel) != ui::kBoxOk) return;
    operation = op::kStartDeviceProgram;
  } else {
    if (ui::ShowMessageBox(this, Text(262), caption, ui::kBoxFlagYesNo) != ui::kBoxYes) return;
    if (ui::ShowMessageBox(this, Text(263), caption, ui::kBoxFlagOkCancel) != ui::kBoxOk) return;
    operation = op::kStopDeviceProgram;
  }
  Dispatch(operation);
}

void CInterfaceDlg::Dispatch(int operation) {
  if (commPort_ != 0) {
    if (ops_.SerialSessionRunning()) {
      ui::ShowMessageBox(this, Text(120), Text(121), ui::kBoxFlagOk);
      return;
    }
    // The older link has no system list to send back.
    if (operation == op::kRetrieveSystemList) return;
    serialOperation_ = operation;
    if (ops_.StartSerialSession(operation, commPort_)) {
      SetTransferIdle(false);
      UpdateTransferStatus(1);
    }
    return;
  }
  if (!remoteApiPresent_) {
    ui::ShowMessageBox(this, kLinkNotInstalled, kOrvalisCaption, ui::kBoxFlagOk);
    return;
  }
  if (ops_.RemoteTransferRunning()) {
    ui::ShowMessageBox(this, Text(120), Text(121), ui::kBoxFlagOk);
    return;
  }
  switch (operation) {
    case op::kRetrieveDatalog: ops_.RetrieveDatalogs(); break;
    case op::kRetrieveCalCheck:
    case op::kRetrieveSystemList:
    case op::kRetrieveUserList:
    case op::kRetrieveTestResults: ops_.RetrieveHistory(RetrievalKind(operation)); break;
    case op::kStopDeviceProgram: ops_.StopDeviceProgram(); break;
    case op::kStartDeviceProgram: ops_.StartDeviceProgram(); break;
    default:
      if (operation >= op::kDownloadWaferConfig && operation <= op::kInstallSoftware) ops_.RunDeviceJob(operation);
      break;
  }
}

void CInterfaceDlg::PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress) {
  // The posted call owns the record: it is freed once, after the window used it or when the bridge
  // drops the call at the window's end.
  std::shared_ptr<const TransferProgress> record(std::move(progress));
  bridge_->Post([this, code, value, record] { OnTransferProgress(code, value, record.get()); });
}

void CInterfaceDlg::SendTransferProgress(int code, int64_t value) { OnTransferProgress(code, value, nullptr); }

void CInterfaceDlg::PostTransferEnd(int code, int64_t value, const std::string& outcome) {
  bridge_->Post([this, code, value, outcome] {
    OnTransferProgress(code, value, nullptr);
    if (!outcome.empty()) SetStatusText(OutcomeStatusText(outcome));
  });
}

void CInterfaceDlg::HideBars() {
  file_->hide();
  overall_->hide();
}

void CInterfaceDlg::OnTransferProgress(int code, int64_t value, const TransferProgress* progress) {
  switch (code) {
    case 0:
    case 1:
      // A new transfer starts: an Esc pressed while none ran must not cancel it at its first error.
      g_cancelTransfer = 0;
      SetStatusText(InterfacString(227));
      break;
    case kProgressFileCount:
      file_->setValue(0);
      file_->show();
      overall_->setRange(0, 100);
      if (value > 1) {
        overall_->setValue(0);
        overall_->show();
      }
      break;
    case 3:
    case 4: {
      if (progress == nullptr) break;
      const ProgressView view = ComputeProgress(*progress);
      file_->setValue(std::clamp(view.filePercent, 0, 100));
      overall_->setValue(std::clamp(view.overallPercent, 0, 100));
      SetStatusText(view.status);
      break;
    }
    case 5:
    case 6:
    case 7:
    case 8:
      if (code >= 7) ops_.CloseDeviceConnection();
      HideBars();
      SetTransferIdle(true);
      g_cancelTransfer = 0;
      SetStatusText(EndStatusText(code, value));
      break;
    default: break;  // unknown codes are ignored
  }
}

void CInterfaceDlg::ReportTransferResult(int result) {
  if (!bridge_->OnGuiThread()) {
    // A worker waits until the box has been answered, as it would for a sent message.
    bridge_->Send([this, result] {
      ReportTransferResult(result);
      return int64_t(0);
    });
    return;
  }
  const std::string text = ResultText(result);
  if (ResultOnlyBeeps(result)) {
    QApplication::beep();
  } else {
    ui::ShowMessageBox(this, Qt8(text), Text(119), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
  }
  SetStatusText(text + "\r\n" + InterfacString(105));
}

void CInterfaceDlg::CancelTransfer() {
  g_cancelTransfer = 1;
  ++cancelCount_;
  // A transfer thread that waits on its error dialog is answered there; the dialog comes to the front.
  if (errorDialog_ != nullptr) {
    errorDialog_->raise();
    errorDialog_->activateWindow();
    return;
  }
  if (ops_.RemoteTransferRunning()) ops_.CancelRemoteTransfer();
}

bool CInterfaceDlg::WaitUntilDone(const std::function<bool()>& done, int timeoutMs, int pollMs, bool* cancelled) {
  if (cancelled) *cancelled = false;
  const int cancelsBefore = cancelCount_;
  const bool wasBusy = busy_;
  SetTransferIdle(false);
  QElapsedTimer clock;
  clock.start();
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    // File > Exit, chosen while the window waits, ends the wait as Cancel Transfer does: the window
    // is gone, and nothing of the command may run after it.
    if (cancelCount_ != cancelsBefore || CommandsEnded()) {
      if (cancelled) *cancelled = true;
      break;
    }
    if (clock.elapsed() >= timeoutMs) break;
    QEventLoop pause;
    QTimer::singleShot(pollMs, &pause, &QEventLoop::quit);
    pause.exec();
  }
  SetTransferIdle(!wasBusy);
  return result;
}

void CInterfaceDlg::ToggleLock() {
  if (!ops_.ApproveLockChange(locked_)) return;
  if (!locked_ && !CloseEditors(EditorCloseReason::Lock)) return;
  locked_ = !locked_;
  SetLockIcon();
  actions_[cmd::kToggleLock]->setText(Text(locked_ ? 206 : 205));
  OnInitMenu();
}

void CInterfaceDlg::ExitCommand() { PrepareExit(); }

void CInterfaceDlg::StartSystemListEditor() { ops_.OpenEditor(EditorKind::SystemList); }
void CInterfaceDlg::StartTestDefinitionEditor() { ops_.OpenEditor(EditorKind::TestDefinitions); }
void CInterfaceDlg::StartUserListEditor() { ops_.OpenEditor(EditorKind::UserList); }

void CInterfaceDlg::KeepOnEnd(const char* editor) {
  if (std::find(keptOnEnd_.begin(), keptOnEnd_.end(), editor) == keptOnEnd_.end()) keptOnEnd_.push_back(editor);
}

bool CInterfaceDlg::CloseEditors(EditorCloseReason reason) {
  const struct {
    EditorKind kind;
    int exitMessage, lockMessage;
    const char* name;
  } editors[] = {{EditorKind::SystemList, 17, 20, "System Editor"},
                 {EditorKind::TestDefinitions, 102, 21, "Test Editor"},
                 {EditorKind::UserList, 15, 19, "User List Editor"}};
  // The program's end does not wait long for an editor: its dialogs have ended, so its close is quick.
  constexpr int kEndingWaitMs = 2000;
  for (const auto& e : editors) {
    if (!ops_.EditorOpen(e.kind)) continue;
    if (ops_.AbortEditor(e.kind) == 0) {
      if (endRequested_) {
        KeepOnEnd(e.name);
        continue;
      }
      const int message = reason == EditorCloseReason::Exit ? e.exitMessage : e.lockMessage;
      ui::ShowMessageBox(this, Text(message), Text(16), ui::kBoxFlagOk | ui::kBoxFlagIconInformation);
      return false;
    }
    // The editor is closing (its own Close may still ask about unsaved changes); its window ends on
    // this thread, so events keep running while the window waits, disabled.
    setEnabled(false);
    QEventLoop wait;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, &wait, [&] {
      if (!ops_.EditorClosing(e.kind) || (endRequested_ && waited.elapsed() > kEndingWaitMs)) wait.quit();
    });
    poll.start(20);
    if (ops_.EditorClosing(e.kind)) wait.exec();
    setEnabled(true);
    if (!ops_.EditorOpen(e.kind)) continue;
    // The program is ending: the editor keeps what it holds, and the end goes on.
    if (endRequested_) {
      KeepOnEnd(e.name);
      continue;
    }
    // Its user kept unsaved edits (Yes, then no file written): the exit or the Lock is given up, as
    // the user chose; the editors closed so far stay closed.
    return false;
  }
  return true;
}

bool CInterfaceDlg::PrepareExit() {
  if (!CloseEditors(EditorCloseReason::Exit)) return false;
  utility_settings::SaveExitSettings(commPort_, LastDataDir().Get(), LastCfgDir().Get());
  exiting_ = true;
  EndTransferWaits();
  done(0);
  return true;
}

void CInterfaceDlg::EndTransferWaits() {
  // From now on every wait of a transfer thread on this window answers Cancel All, and so does the
  // error dialog that File > Exit may come during: the window's loop cannot end inside the dialog's.
  workerWaits_.Cancel();
  if (errorDialog_ != nullptr) errorDialog_->done(kXferCancelAll);
}

void CInterfaceDlg::RequestEnd() {
  endRequested_ = true;
  ui::EndAllDialogs();
}

void CInterfaceDlg::ExitOnRequest() {
  endRequested_ = true;
  // File > Exit's sequence, unless it ran already (the request came while it waited for an editor):
  // after the request no editor stops it.
  if (!exiting_) PrepareExit();
  // Whichever way the exit began, every editor the end left with its edits is named, once.
  for (const std::string& name : keptOnEnd_)
    std::fprintf(stderr, "interfac: ended on request; the %s's unsaved changes were not saved\n", name.c_str());
  keptOnEnd_.clear();
}

void CInterfaceDlg::ShowAbout() {
  COVAboutDlg about(this);
  ui::RunModalDialog(about, QDialog::Rejected);
}

void CInterfaceDlg::WinHelp(int data, int command) {
  (void)data;
  if (command == kHelpQuit) return;
  ui::OpenHelpFileBeside(reinterpret_cast<const void*>(&UpdateTransferStatus));
}

int CInterfaceDlg::ShowMessage(const std::string& text, const std::string& caption, unsigned style) {
  return ui::ShowMessageBox(this, Qt8(text), Qt8(caption), style);
}

std::vector<std::string> CInterfaceDlg::AskForFiles(const FileDialogRequest& request) {
  ui::FileDialogRequest r;
  r.parent = this;
  r.caption = Qt8(request.title);
  r.folder = Qt8(request.initialFolder);
  r.filter = QtFileDialogFilter(request.filter);
  std::vector<std::string> chosen;
  if (request.multiSelect) {
    for (const QString& path : ui::ShowOpenFilesDialog(r)) chosen.push_back(path.toStdString());
  } else if (const std::optional<QString> path = ui::ShowFileDialog(r)) {
    chosen.push_back(path->toStdString());
  }
  return chosen;
}

std::string CInterfaceDlg::AskSaveFile(const FileDialogRequest& request) {
  ui::FileDialogRequest r;
  r.parent = this;
  r.kind = ui::FileDialogKind::Save;
  r.caption = Qt8(request.title);
  r.folder = Qt8(request.initialFolder);
  r.filter = QtFileDialogFilter(request.filter);
  // The caller completes the name and asks about replacing the file itself, once.
  r.confirmOverwrite = false;
  const std::optional<QString> path = ui::ShowFileDialog(r);
  return path ? path->toStdString() : std::string();
}

int CInterfaceDlg::SelectDeviceLogs(CFileList& chosen, bool& deleteAfter) {
  CPdaLogSelectDlg dialog(this);
  const int answer = dialog.Run();
  if (answer == CPdaLogSelectDlg::kNothingToRetrieve) return kAnswerNoLogs;
  if (answer != QDialog::Accepted) return kAnswerCancel;
  chosen.CopyFrom(dialog.chosen());
  deleteAfter = dialog.deleteFlag();
  return kAnswerOk;
}

std::optional<std::string> CInterfaceDlg::ChooseFolder(const std::string& start) {
  CDirectorySelectDlg dialog(start, this);
  if (ui::RunModalDialog(dialog, QDialog::Rejected) != QDialog::Accepted) return std::nullopt;
  return dialog.ResultFolder();
}

int CInterfaceDlg::ShowTransferError(const std::string& text, int mask) {
  // Shown without blocking the window, so that Cancel Transfer stays at hand and fronts it. Ended
  // from outside (the program's end), it answers Cancel All.
  const ui::SendResult r = bridge_->Send(
      [this, text, mask]() -> int64_t {
        CFileXferErrorDlg dialog(Qt8(text), mask, this);
        errorDialog_ = &dialog;
        const int result = ui::RunModelessDialog(dialog, kXferCancelAll);
        errorDialog_ = nullptr;
        return result;
      },
      workerWaits_);
  return r.cancelled ? kXferCancelAll : int(r.value);
}

int CInterfaceDlg::ShowMessageFromWorker(const std::string& text, const std::string& caption, unsigned style) {
  const ui::SendResult r = bridge_->Send(
      [this, text, caption, style]() -> int64_t { return ui::ShowMessageBox(this, Qt8(text), Qt8(caption), style); },
      workerWaits_);
  return r.cancelled ? kAnswerCancel : int(r.value);
}

void CInterfaceDlg::SetWaitCursor(bool waiting) {
  if (waiting) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void CInterfaceDlg::closeEvent(QCloseEvent* e) {
  // The window's close button is File > Exit; the window ends only through the exit sequence.
  e->ignore();
  if (!exiting_) ExitCommand();
}

void CInterfaceDlg::accept() {}

void CInterfaceDlg::reject() { CancelTransfer(); }

bool CInterfaceDlg::event(QEvent* e) {
  // The editors post their requests for one another to this window (found by its title); once the
  // program is ending they open nothing.
  if (endRequested_ && (e->type() == editor_frame::RequestEventType(editor_frame::kWmShowSystemEditor) ||
                        e->type() == editor_frame::RequestEventType(editor_frame::kWmShowUserEditor) ||
                        e->type() == editor_frame::RequestEventType(editor_frame::kWmShowTestEditor)))
    return true;
  if (e->type() == editor_frame::RequestEventType(editor_frame::kWmShowSystemEditor)) {
    StartSystemListEditor();
    return true;
  }
  if (e->type() == editor_frame::RequestEventType(editor_frame::kWmShowUserEditor)) {
    StartUserListEditor();
    return true;
  }
  if (e->type() == editor_frame::RequestEventType(editor_frame::kWmShowTestEditor)) {
    StartTestDefinitionEditor();
    return true;
  }
  return QDialog::event(e);
}

bool CInterfaceDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lockIcon_ && e->type() == QEvent::MouseButtonRelease) {
    OnCommand(cmd::kLockIcon);
    return true;
  }
  return QDialog::eventFilter(watched, e);
}
