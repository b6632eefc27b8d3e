// Parvane's start-up: finds and reads the configuration file, creates the
// one connection core, opens the charts window and the main dialog. Every
// failure is shown in an error box; a configuration that cannot be used ends
// the program, a connection that does not open does not.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "parvaneconfig.h"

class CXpCore;
class CParamTreeDlg;
struct XpWarning;

class CParvaneApp {
 public:
  // Needs the QApplication; sets the numeric locale back to C.
  CParvaneApp();
  ~CParvaneApp();
  CParvaneApp(const CParvaneApp &) = delete;
  CParvaneApp &operator=(const CParvaneApp &) = delete;

  // Start-up up to the main dialog, which is built but not yet run. False
  // when the program must end (the reason was shown).
  bool InitInstance(const std::string &executable, const std::vector<std::string> &args);
  // Runs the main dialog until it closes.
  int Run();

  // The configuration path: the file named after the program in the current
  // folder, the first argument, or the user's choice in a file dialog.
  std::string FindConfigPath(const std::string &executable, const std::vector<std::string> &args);

  const std::string &ConfigPath() const { return configPath_; }
  const ParvaneConfig &Config() const { return config_; }
  CXpCore *Core() const { return core_.get(); }
  QWidget *Charts() const { return charts_.get(); }
  CParamTreeDlg *MainDialog() const { return dialog_.get(); }

 private:
  void showWarning(const XpWarning &warning);

  // Lives as long as the application object: what it posts to the event
  // loop goes with it.
  std::unique_ptr<QObject> context_;
  std::string configPath_;
  ParvaneConfig config_;
  std::unique_ptr<CXpCore> core_;
  std::unique_ptr<QWidget> charts_;
  std::unique_ptr<CParamTreeDlg> dialog_;
  uint8_t singleExpand_ = 0;
};
