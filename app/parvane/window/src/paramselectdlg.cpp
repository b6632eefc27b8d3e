/*
 * Runs a pick-one dialog around a plain parameter tree and turns the item selected at OK into a
 * path. Create prepares the template and an unfilled tree, the first show fills it, and onOk
 * stores the path before accepting, so the caller reads it after the dialog closes.
 */
#include "paramselectdlg.h"

#include "paramtree.h"

std::unique_ptr<CParamSelectDlg> CParamSelectDlg::Create(CXpTree *tree, QWidget *parent,
                                                         const QString &caption) {
  auto buffer = std::make_unique<DlgTemplateBuffer>();
  const std::u16string title = caption.toStdU16String();
  WriteParamSelectTemplate(*buffer, title.c_str());
  std::unique_ptr<CParamSelectDlg> dialog(new CParamSelectDlg(*buffer, tree, parent));
  dialog->buffer_ = std::move(buffer);
  dialog->tree_ = std::make_unique<CParamTree>(dialog.get(), kSelectTreeLayout, DlgId::kTree);
  return dialog;
}

CParamSelectDlg::CParamSelectDlg(const DlgTemplateBuffer &buffer, CXpTree *tree, QWidget *parent)
    : CXpMsvcDialog(buffer, tree, parent) {}

// The tree deletes its control, which is also a Qt child of this dialog, so it must go before the
// base destructor deletes the remaining children.
CParamSelectDlg::~CParamSelectDlg() { tree_.reset(); }

void CParamSelectDlg::showEvent(QShowEvent *event) {
  if (!initialised_) {
    // Not attached: this dialog shows no values, but its timer keeps the
    // notifications flowing to the dialogs beneath it.
    initialised_ = true;
    startNotifications();
    selectedPath_.clear();
    tree_->Create(nullptr, nullptr);
  }
  CXpMsvcDialog::showEvent(event);
}

void CParamSelectDlg::onOk() {
  const CXpNode *node = tree_->GetSelectedNode();
  // An element without children counts as a parameter; otherwise the path keeps its present value.
  if (node != nullptr && node->GetChildCount() == 0) {
    selectedPath_ = node->GetPath();
  }
  accept();
}
