// Parvane's main window: the parameter tree on the left, the value pane of
// the selected section on the right, "Single expand" and Close.
#pragma once

#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>

#include "dialogtemplates.h"
#include "xpmsvcdialog.h"

class CParamTree;
class CParamEditTree;

class CParamTreeDlg : public CXpMsvcDialog {
  Q_OBJECT

 public:
  // Builds the dialog with the plain editable tree, or with the custom tree
  // of the file when customTreeFile is not empty.
  static std::unique_ptr<CParamTreeDlg> Create(CXpTree *tree, const QString &caption, const QIcon &icon,
                                               const std::string &customTreeFile = {});
  ~CParamTreeDlg() override;

  // Set before the dialog is shown: the single-expand setting (owned by the
  // caller; 1 = single expand) and the section to show (null = all).
  void SetSingleExpand(uint8_t *setting) { singleExpand_ = setting; }
  void SetRoot(CXpNode *root) { root_ = root; }

  // Builds the tree, starts the notification timer and attaches the
  // observer; runs on the first show.
  void InitDialog();

  CParamEditTree *Tree() const { return tree_.get(); }
  bool OnEditFocus(int controlId) override;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  CParamTreeDlg(const DlgTemplateBuffer &buffer, CXpTree *tree);
  void toggleSingleExpand(bool checked);

  // One template per dialog object; the buffer outlives the dialog's build.
  std::unique_ptr<DlgTemplateBuffer> buffer_;
  std::unique_ptr<CParamEditTree> tree_;
  uint8_t *singleExpand_ = nullptr;
  CXpNode *root_ = nullptr;
  bool initialised_ = false;
};
