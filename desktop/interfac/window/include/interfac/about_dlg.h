// The About box: the utility's picture, five lines of the host program's string table and the host's
// version. A click into it ends it as Cancel does.
#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <string>

// The host's string (empty when the host has none) and its file version (empty when it has none).
std::string HostString(int id);
std::string HostFileVersion();

class COVAboutDlg : public QDialog {
 public:
  explicit COVAboutDlg(QWidget* parent = nullptr);

  // The host's lines in the order they are drawn, then the version text.
  static constexpr int kHostLines[] = {138, 137, 139, 140, 151};
  const QString& versionText() const { return version_; }
  QStringList DrawnLines() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QImage bitmap_;
  QString version_;
};
