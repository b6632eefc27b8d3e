/*
 * Backs a one-column tree view with items that own their data. Items enter through Insert, always
 * at the end of their parent's children, and are never removed or moved, so a stored row and the
 * Item pointer inside a QModelIndex stay valid as long as the model lives. The map leads from a
 * data pointer back to its item, for Insert and IndexOf.
 */
#include "objtree.h"

#include <QHeaderView>

CObjTreeModel::CObjTreeModel(QObject *parent) : QAbstractItemModel(parent) {}
CObjTreeModel::~CObjTreeModel() = default;

// An invalid index stands for the invisible root, so callers handle the top level like any other
// parent. A valid index must come from this model, since its pointer is cast without a check.
CObjTreeModel::Item *CObjTreeModel::itemOf(const QModelIndex &index) const {
  return index.isValid() ? static_cast<Item *>(index.internalPointer()) : const_cast<Item *>(&root_);
}

CObjTreeModel::Item *CObjTreeModel::find(const CObjTreeData *data) const {
  const auto it = items_.find(data);
  return it == items_.end() ? nullptr : it->second;
}

CObjTreeData *CObjTreeModel::Insert(std::unique_ptr<CObjTreeData> data, CObjTreeData *parent) {
  Item *under = parent == nullptr ? &root_ : find(parent);
  if (under == nullptr || data == nullptr) {
    return nullptr;
  }
  const QModelIndex parentIndex = under == &root_ ? QModelIndex() : createIndex(under->row, 0, under);
  const int row = static_cast<int>(under->children.size());
  // Qt wants the range announced before the children change. With two children present, the new
  // row is 2 and the range runs from 2 to 2.
  beginInsertRows(parentIndex, row, row);
  auto item = std::make_unique<Item>();
  item->data = std::move(data);
  item->parent = under;
  item->row = row;
  CObjTreeData *raw = item->data.get();
  items_[raw] = item.get();
  under->children.push_back(std::move(item));
  endInsertRows();
  return raw;
}

CObjTreeData *CObjTreeModel::DataOf(const QModelIndex &index) const {
  return index.isValid() ? itemOf(index)->data.get() : nullptr;
}

QModelIndex CObjTreeModel::IndexOf(const CObjTreeData *data) const {
  Item *item = data == nullptr ? nullptr : find(data);
  return item == nullptr ? QModelIndex() : createIndex(item->row, 0, item);
}

QModelIndex CObjTreeModel::index(int row, int column, const QModelIndex &parent) const {
  const Item *under = itemOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(under->children.size())) {
    return {};
  }
  return createIndex(row, 0, under->children[static_cast<size_t>(row)].get());
}

QModelIndex CObjTreeModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) {
    return {};
  }
  Item *up = itemOf(child)->parent;
  // The root never gets an index of its own, so top-level items report an invalid parent.
  return up == nullptr || up == &root_ ? QModelIndex() : createIndex(up->row, 0, up);
}

int CObjTreeModel::rowCount(const QModelIndex &parent) const {
  // By Qt's convention only column 0 has children. An invalid index has column -1 and so still
  // counts the top level.
  if (parent.column() > 0) {
    return 0;
  }
  return static_cast<int>(itemOf(parent)->children.size());
}

int CObjTreeModel::columnCount(const QModelIndex &) const { return 1; }

QVariant CObjTreeModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) {
    return {};
  }
  return itemOf(index)->data->GetText();
}

// The view is the model's QObject parent and deletes it; setModel alone would not take ownership.
CObjTreeCtrl::CObjTreeCtrl(int id, QWidget *parent) : QTreeView(parent), model_(new CObjTreeModel(this)) {
  setObjectName(QString::number(id));
  setProperty("dlgId", id);
  setModel(model_);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
    if (singleExpand_) {
      collapseSiblings(index);
    }
  });
}

CObjTreeData *CObjTreeCtrl::SelectedData() const { return model_->DataOf(currentIndex()); }

void CObjTreeCtrl::collapseSiblings(const QModelIndex &expanded) {
  const QModelIndex parent = expanded.parent();
  for (int row = 0; row < model_->rowCount(parent); row++) {
    const QModelIndex sibling = model_->index(row, 0, parent);
    // The expanded item itself is skipped, or it would close at once. Collapsing does not emit
    // expanded, so the handler is not entered again.
    if (sibling != expanded && isExpanded(sibling)) {
      collapse(sibling);
    }
  }
}
