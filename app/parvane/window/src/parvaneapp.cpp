#include "parvaneapp.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <clocale>
#include <filesystem>
#include <system_error>

#include "messagebox.h"
#include "paramchartframe.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"

namespace {

void errorBox(const QString &text) { ShowMessageBox(nullptr, QMessageBox::Critical, "Error", text); }

}  // namespace

CParvaneApp::CParvaneApp() : context_(std::make_unique<QObject>()) {
  // QApplication took the user's numeric locale; files, the wire and the
  // dialogs' numbers use the C locale.
  std::setlocale(LC_NUMERIC, "C");
}

CParvaneApp::~CParvaneApp() {
  // The dialog observes the core: it goes first.
  context_.reset();
  dialog_.reset();
  charts_.reset();
  core_.reset();
}

std::string CParvaneApp::FindConfigPath(const std::string &executable, const std::vector<std::string> &args) {
  std::string path = FindParvaneConfigPath(executable, args);
  if (path.empty()) {
    const QString chosen =
        QFileDialog::getOpenFileName(nullptr, {}, QDir::currentPath(), "XML files (*.xml);;All files (*.*)");
    path = chosen.toStdString();
  }
  return path;
}

bool CParvaneApp::InitInstance(const std::string &executable, const std::vector<std::string> &args) {
  configPath_ = FindConfigPath(executable, args);
  std::error_code ec;
  if (configPath_.empty() || !std::filesystem::is_regular_file(configPath_, ec)) {
    errorBox(QString("Configuration file %1 not found").arg(QString::fromStdString(configPath_)));
    return false;
  }
  std::string error;
  if (!ReadParvaneConfig(configPath_, config_, error)) {
    errorBox(QString("Configuration file %1 loading error:\n%2")
                 .arg(QString::fromStdString(configPath_), QString::fromStdString(error)));
    return false;
  }

  dialog_.reset();
  core_ = CXpCore::Create(std::filesystem::path(config_.paramFileName), XFromUtf8(config_.commPort));
  // Shown from the event loop, not inside the dispatcher that hands it over.
  core_->SetWarningSink([this](const XpWarning &warning) {
    QTimer::singleShot(0, context_.get(), [this, warning] { showWarning(warning); });
  });
  if (const int status = core_->GetOpenStatus(); status != 0) {
    errorBox(QString("Device description %1 or its connection could not be opened:\n%2")
                 .arg(QString::fromStdString(config_.paramFileName),
                      QString::fromStdString(OpenStatusText(status))));
  }

  charts_ = std::make_unique<CMultiParamChartFrame>(core_.get());
  charts_->setWindowTitle("Charts");
  charts_->setGeometry(50, 50, 800 - 50, 700 - 50);
  charts_->show();

  dialog_ = CParamTreeDlg::Create(core_.get(), QString::fromStdString(config_.caption),
                                  QApplication::windowIcon(), config_.customTreeFile);
  singleExpand_ = 0;
  dialog_->SetSingleExpand(&singleExpand_);
  dialog_->SetRoot(nullptr);
  return true;
}

int CParvaneApp::Run() {
  if (dialog_ == nullptr) {
    return 1;
  }
  dialog_->InitDialog();
  // Modal to its owner only: it has none, so the Charts window beside it
  // keeps taking input while this loop runs (exec alone would block every
  // other window of the program).
  dialog_->setWindowModality(Qt::WindowModal);
  dialog_->exec();
  return 0;
}

void CParvaneApp::showWarning(const XpWarning &warning) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(warning.Caption),
                  QString::fromStdString(warning.Text));
  box.setObjectName("versionWarning");
  FitCaption(box);
  box.exec();
}
