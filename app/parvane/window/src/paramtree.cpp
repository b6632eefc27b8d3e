/*
 * Fills tree controls from the parameter hierarchy or from a custom file's headings and, in the
 * editing variants, swaps the value pane as the selection moves. Create calls the virtual Build,
 * which makes a fresh control and inserts the items recursively. Items hold bare pointers to the
 * elements they stand for, so those must outlive them. Once the dialog routes selection changes to
 * OnSelChanged, ShowPane replaces the pane, widens the dialog if needed and sets up the scroll
 * bar.
 */
#include "paramtree.h"

#include <QMessageBox>
#include <QScrollBar>

#include "dialogtemplates.h"
#include "editpane.h"
#include "xpmsvcdialog.h"

const ParamTreeLayout kMainTreeLayout{{10, 10, 200, 550}, {220, 10, 400, 550}, 18, 5, 10, 50};
// The plain CParamTree reads only the tree rectangle, so the pane and scroll bar values stay zero.
const ParamTreeLayout kSelectTreeLayout{{10, 10, 225, 400}, {}, 0, 0, 0, 0};

QString CXpNodeAdapter::GetText() const { return Node == nullptr ? QString() : toQString(Node->GetName()); }

QString CXCustomNode::GetText() const { return Heading == nullptr ? QString() : toQString(Heading->Text); }

CParamTree::CParamTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id)
    : Dialog(dialog), Layout(layout), Id(id) {}

CParamTree::~CParamTree() { delete Ctrl; }

void CParamTree::Create(uint8_t *setting, CXpNode *root) {
  Build(setting, root);
  if (Ctrl != nullptr) {
    Ctrl->setFocus(Qt::OtherFocusReason);
  }
}

void CParamTree::CreateCtrl(bool singleExpand) {
  // Deleting null does nothing, so the first build and a rebuild share this path. A pointer taken
  // earlier from TreeCtrl() is dangling afterwards.
  delete Ctrl;
  Ctrl = new CObjTreeCtrl(Id, Dialog);
  Ctrl->setGeometry(Layout.tree);
  Ctrl->SetSingleExpand(singleExpand);
  Ctrl->show();
}

bool CParamTree::Build(uint8_t *setting, CXpNode *root) {
  // Only a stored 1 turns single expand on; null or another value leaves it off.
  CreateCtrl(setting != nullptr && *setting == 1);
  CXpTree *tree = Dialog->GetTree();
  if (root == nullptr && tree != nullptr) {
    root = tree->GetParameters();
  }
  if (root == nullptr) {
    return false;
  }
  // The root gets no item of its own: its children become the top level. AddChildren is virtual,
  // so a derived class filters only the levels below that; a childless element directly under the
  // root still gets an item.
  for (CXNode *child : root->GetChildNodes()) {
    auto *node = static_cast<CXpNode *>(child);
    CObjTreeData *data = Ctrl->Model()->Insert(std::make_unique<CXpNodeAdapter>(node));
    AddChildren(node, data);
  }
  return true;
}

void CParamTree::AddChildren(CXpNode *node, CObjTreeData *parent) {
  for (CXNode *child : node->GetChildNodes()) {
    auto *sub = static_cast<CXpNode *>(child);
    CObjTreeData *data = Ctrl->Model()->Insert(std::make_unique<CXpNodeAdapter>(sub), parent);
    AddChildren(sub, data);
  }
}

CXpNode *CParamTree::GetSelectedNode() const {
  if (Ctrl == nullptr) {
    return nullptr;
  }
  // An item of another kind, such as CXCustomNode, fails the cast and gives null.
  const auto *adapter = dynamic_cast<const CXpNodeAdapter *>(Ctrl->SelectedData());
  return adapter == nullptr ? nullptr : adapter->Node;
}

CParamEditTree::CParamEditTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id)
    : CParamTree(dialog, layout, id) {}

CParamEditTree::~CParamEditTree() {
  PaneObj.reset();
  delete Scroll;
}

void CParamEditTree::Create(uint8_t *setting, CXpNode *root) {
  Scroll = new QScrollBar(Qt::Vertical, Dialog);
  Scroll->setObjectName("paneScrollBar");
  PlaceScrollBar();
  Scroll->hide();
  // The context object is the dialog, not this tree, so the captured pointer stays valid only
  // because the destructor deletes Scroll and the connection with it. PaneObj is null until a
  // section has been shown.
  QObject::connect(Scroll, &QScrollBar::valueChanged, Dialog, [this](int position) {
    if (PaneObj != nullptr) {
      PaneObj->SetFirstRow(position);
    }
  });
  CParamTree::Create(setting, root);
}

void CParamEditTree::PlaceScrollBar() {
  // At the dialog's right edge, between the top and the bottom margin.
  Scroll->setGeometry(Dialog->width() - Layout.rightMargin - Layout.scrollWidth, Layout.top,
                      Layout.scrollWidth, Dialog->height() - Layout.top - Layout.bottomMargin);
}

void CParamEditTree::FitDialogToPane() {
  // The right margin counts twice, before and after the bar. With the main layout's 18 and 5, a
  // Right() of 640 needs 640 + 5 + 18 + 5 = 668 pixels, and PlaceScrollBar then puts the bar at
  // 668 - 5 - 18 = 645.
  const int needed = PaneObj->Right() + Layout.rightMargin + Layout.scrollWidth + Layout.rightMargin;
  if (needed <= Dialog->width()) {
    return;
  }
  // The Close button keeps its place at the right edge.
  if (QWidget *close = Dialog->control(DlgId::kCancel)) {
    // This must come before the resize, because the shift is taken from the old width: from 650 to
    // 668 the button moves 18 pixels.
    close->move(close->x() + needed - Dialog->width(), close->y());
  }
  Dialog->setFixedWidth(needed);
  if (Scroll != nullptr) {
    PlaceScrollBar();
  }
}

void CParamEditTree::AddChildren(CXpNode *node, CObjTreeData *parent) {
  for (CXNode *child : node->GetChildNodes()) {
    auto *sub = static_cast<CXpNode *>(child);
    // Parameters are not items: the pane shows them.
    if (sub->GetChildCount() == 0) {
      continue;
    }
    CObjTreeData *data = Ctrl->Model()->Insert(std::make_unique<CXpNodeAdapter>(sub), parent);
    AddChildren(sub, data);
  }
}

void CParamEditTree::ShowPane(CXpNode *section) {
  // The old pane goes first; assignment alone would build the new one while the old still exists,
  // both with identifiers from kPaneFirstId.
  PaneObj.reset();
  PaneObj = std::make_unique<CEditPane>(kPaneFirstId, Dialog, Layout.pane, section);
  FitDialogToPane();
  if (Scroll == nullptr) {
    return;
  }
  if (PaneObj->VisibleRows() < PaneObj->RowCount()) {
    // Keeps the new range and position from calling SetFirstRow through valueChanged while the bar
    // is being set up.
    const QSignalBlocker quiet(Scroll);
    // The last position shows the last full page.
    Scroll->setRange(0, PaneObj->LastFirstRow());
    Scroll->setPageStep(PaneObj->VisibleRows());
    Scroll->setValue(0);
    Scroll->show();
  } else {
    Scroll->hide();
  }
}

void CParamEditTree::OnSelChanged() { ShowPane(GetSelectedNode()); }

bool CParamEditTree::OnEditFocus(int id) {
  // False leaves the focus change to the caller, as the control is not one of the pane's edits.
  if (PaneObj == nullptr || !PaneObj->IsPaneEdit(id)) {
    return false;
  }
  Dialog->EditFocusedControl();
  return true;
}

CCustomParamEditTree::CCustomParamEditTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id,
                                           std::string path)
    : CParamEditTree(dialog, layout, id), Path(std::move(path)) {}

// Result is destroyed before the base destructor runs, so leaving the pane to the base would let
// it outlive the data its rows show.
CCustomParamEditTree::~CCustomParamEditTree() {
  // The pane's rows show copies the load result owns.
  PaneObj.reset();
}

bool CCustomParamEditTree::Build(uint8_t *, CXpNode *) { return Load(); }

bool CCustomParamEditTree::Load() {
  // Old items and pane rows point into Result, so the control and the pane are both dropped before
  // Result is assigned anew.
  CreateCtrl(true);
  PaneObj.reset();
  CXpTree *tree = Dialog->GetTree();
  if (tree == nullptr) {
    return false;
  }
  Result = LoadCustomTree(Path, *tree);
  AddNodes(Result.root, nullptr);
  if (!Result.ok) {
    QMessageBox::critical(Dialog, "Error", QString::fromStdString(Result.error));
  }
  return Result.ok;
}

void CCustomParamEditTree::AddNodes(const CustomTreeNode &heading, CObjTreeData *parent) {
  for (const auto &child : heading.Children) {
    CObjTreeData *data = Ctrl->Model()->Insert(std::make_unique<CXCustomNode>(child.get()), parent);
    AddNodes(*child, data);
  }
}

void CCustomParamEditTree::OnSelChanged() {
  // Items here are CXCustomNode, for which GetSelectedNode gives null, hence the separate lookup.
  // Without a selected heading, or with one whose Container is null, the pane is built for a null
  // section.
  const auto *custom = Ctrl == nullptr ? nullptr : dynamic_cast<const CXCustomNode *>(Ctrl->SelectedData());
  ShowPane(custom == nullptr ? nullptr : custom->Heading->Container.get());
}
