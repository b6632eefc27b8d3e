// The trees of the description's parameter sections. CParamTree shows the
// element hierarchy below "Parameters"; CParamEditTree shows only the
// sections and lists the selected section's parameters in the value pane;
// CCustomParamEditTree builds the tree from a custom tree file.
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>
#include <string>

#include "customtree.h"
#include "objtree.h"

class CEditPane;
class CXpMsvcDialog;
class QScrollBar;

// Geometry of a tree dialog, in pixels.
struct ParamTreeLayout {
  QRect tree;
  QRect pane;
  int scrollWidth = 0;
  int rightMargin = 0;
  int top = 0;
  int bottomMargin = 0;
};

// The main dialog's and the selection dialog's layouts.
extern const ParamTreeLayout kMainTreeLayout;
extern const ParamTreeLayout kSelectTreeLayout;

// Item data wrapping a parameter-tree element (not owned).
class CXpNodeAdapter : public CObjTreeData {
 public:
  explicit CXpNodeAdapter(CXpNode *node) : Node(node) {}
  QString GetText() const override;
  CXpNode *Node;
};

// Item data of a heading of the custom tree.
class CXCustomNode : public CObjTreeData {
 public:
  explicit CXCustomNode(const CustomTreeNode *heading) : Heading(heading) {}
  QString GetText() const override;
  const CustomTreeNode *Heading;  // owned by the custom tree's load result
};

class CParamTree {
 public:
  CParamTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id);
  virtual ~CParamTree();
  CParamTree(const CParamTree &) = delete;
  CParamTree &operator=(const CParamTree &) = delete;

  // Builds the tree (setting: the single-expand setting or null; root: the
  // section to show or null for "Parameters") and focuses it.
  virtual void Create(uint8_t *setting, CXpNode *root);
  virtual void OnSelChanged() {}
  // The parameter-tree element of the selected item, or null.
  virtual CXpNode *GetSelectedNode() const;
  virtual bool OnEditFocus(int) { return false; }

  CObjTreeCtrl *TreeCtrl() const { return Ctrl; }

 protected:
  virtual bool Build(uint8_t *setting, CXpNode *root);
  virtual void AddChildren(CXpNode *node, CObjTreeData *parent);
  void CreateCtrl(bool singleExpand);

  CXpMsvcDialog *Dialog;
  ParamTreeLayout Layout;
  int Id;
  CObjTreeCtrl *Ctrl = nullptr;
};

class CParamEditTree : public CParamTree {
 public:
  static constexpr int kPaneFirstId = 10024;

  CParamEditTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id);
  ~CParamEditTree() override;

  void Create(uint8_t *setting, CXpNode *root) override;
  // A new value pane for the selected section.
  void OnSelChanged() override;
  // For an edit of the pane: runs the dialog's editor and answers true.
  bool OnEditFocus(int id) override;

  CEditPane *Pane() const { return PaneObj.get(); }
  QScrollBar *ScrollBar() const { return Scroll; }

 protected:
  void AddChildren(CXpNode *node, CObjTreeData *parent) override;
  // Replaces the pane by one for the section's parameters.
  void ShowPane(CXpNode *section);
  // Widens the dialog when the pane's rows reach past the room left of the
  // scroll bar (it never narrows, so it does not jump between sections).
  void FitDialogToPane();
  // Puts the scroll bar at the dialog's right edge.
  void PlaceScrollBar();

  std::unique_ptr<CEditPane> PaneObj;
  QScrollBar *Scroll = nullptr;
};

class CCustomParamEditTree : public CParamEditTree {
 public:
  CCustomParamEditTree(CXpMsvcDialog *dialog, const ParamTreeLayout &layout, int id, std::string path);
  ~CCustomParamEditTree() override;

  void OnSelChanged() override;
  // Loads the file into the tree; a fault is shown in an error box and the
  // tree keeps the headings read before it. False on a fault.
  bool Load();
  // The fault of the last load; empty after a good one.
  const std::string &LoadError() const { return Result.error; }

 protected:
  bool Build(uint8_t *setting, CXpNode *root) override;

 private:
  void AddNodes(const CustomTreeNode &heading, CObjTreeData *parent);

  std::string Path;
  CustomTreeResult Result;
};
