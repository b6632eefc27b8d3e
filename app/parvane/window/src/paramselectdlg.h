// Picks one parameter from the tree: OK on a parameter gives its path, OK
// on a section an empty path, Close cancels.
#pragma once

#include <memory>

#include "dialogtemplates.h"
#include "xpmsvcdialog.h"

class CParamTree;

class CParamSelectDlg : public CXpMsvcDialog {
  Q_OBJECT

 public:
  static std::unique_ptr<CParamSelectDlg> Create(CXpTree *tree, QWidget *parent, const QString &caption);
  ~CParamSelectDlg() override;

  const XString &GetSelectedPath() const { return selectedPath_; }
  CParamTree *Tree() const { return tree_.get(); }

 protected:
  void onOk() override;
  void showEvent(QShowEvent *event) override;

 private:
  CParamSelectDlg(const DlgTemplateBuffer &buffer, CXpTree *tree, QWidget *parent);

  std::unique_ptr<DlgTemplateBuffer> buffer_;
  std::unique_ptr<CParamTree> tree_;
  XString selectedPath_;
  bool initialised_ = false;
};
