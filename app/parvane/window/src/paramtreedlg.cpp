/*
 * Joins the template-built dialog to an editable parameter tree and passes selection changes, edit
 * focus and the single-expand box on to it. Create picks the tree variant but leaves it unfilled.
 * SetSingleExpand and SetRoot must come before InitDialog, which does its work once, whether
 * called directly or by the first show. The single-expand byte is read and written through the
 * caller's pointer, so it must outlive the dialog's use.
 */
#include "paramtreedlg.h"

#include <QCheckBox>
#include <QItemSelectionModel>

#include "editpane.h"
#include "paramtree.h"

std::unique_ptr<CParamTreeDlg> CParamTreeDlg::Create(CXpTree *tree, const QString &caption, const QIcon &icon,
                                                     const std::string &customTreeFile) {
  auto buffer = std::make_unique<DlgTemplateBuffer>();
  const std::u16string title = caption.toStdU16String();
  WriteParamTreeTemplate(*buffer, title.c_str());
  std::unique_ptr<CParamTreeDlg> dialog(new CParamTreeDlg(*buffer, tree));
  dialog->buffer_ = std::move(buffer);
  dialog->setWindowIcon(icon);
  if (customTreeFile.empty()) {
    dialog->tree_ = std::make_unique<CParamEditTree>(dialog.get(), kMainTreeLayout, DlgId::kTree);
  } else {
    dialog->tree_ =
        std::make_unique<CCustomParamEditTree>(dialog.get(), kMainTreeLayout, DlgId::kTree, customTreeFile);
  }
  return dialog;
}

CParamTreeDlg::CParamTreeDlg(const DlgTemplateBuffer &buffer, CXpTree *tree) : CXpMsvcDialog(buffer, tree) {
  if (auto *box = control<QCheckBox>(DlgId::kSingleExpand)) {
    connect(box, &QCheckBox::toggled, this, &CParamTreeDlg::toggleSingleExpand);
  }
}

CParamTreeDlg::~CParamTreeDlg() {
  // The pane's controls unsubscribe through this dialog's observer.
  tree_.reset();
}

void CParamTreeDlg::showEvent(QShowEvent *event) {
  if (!initialised_) {
    InitDialog();
  }
  CXpMsvcDialog::showEvent(event);
}

void CParamTreeDlg::InitDialog() {
  if (initialised_) {
    return;
  }
  initialised_ = true;
  startNotifications();
  tree_->Create(singleExpand_, root_);
  // The control exists only after Create, and the connection belongs to this one control's
  // selection model.
  if (CObjTreeCtrl *ctrl = tree_->TreeCtrl()) {
    connect(ctrl->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { tree_->OnSelChanged(); });
  }
  if (auto *box = control<QCheckBox>(DlgId::kSingleExpand)) {
    // Without the blocker, checking the box for a stored 1 would run toggleSingleExpand, which
    // would flip the setting to 0.
    const QSignalBlocker quiet(box);
    box->setChecked(singleExpand_ != nullptr && *singleExpand_ == 1);
  }
  Attach();
}

// The destructor's reset() nulls tree_ before deleting the tree, so a call arriving during
// teardown gets false.
bool CParamTreeDlg::OnEditFocus(int controlId) { return tree_ != nullptr && tree_->OnEditFocus(controlId); }

// The new state comes from the stored byte, not from the box: 1 becomes 0, and any other value
// becomes 1.
void CParamTreeDlg::toggleSingleExpand(bool) {
  CObjTreeCtrl *ctrl = tree_ == nullptr ? nullptr : tree_->TreeCtrl();
  const bool wasOn = singleExpand_ != nullptr && *singleExpand_ == 1;
  if (ctrl != nullptr) {
    ctrl->SetSingleExpand(!wasOn);
  }
  if (singleExpand_ != nullptr) {
    *singleExpand_ = wasOn ? 0 : 1;
  }
}
