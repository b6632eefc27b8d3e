// A tree control that keeps one data object per item: the item model owns
// the data objects, the view shows their texts. Items are appended under a
// parent item; the top level hangs from an invisible root.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <memory>
#include <unordered_map>
#include <vector>

// Data of one tree item.
class CObjTreeData {
 public:
  virtual ~CObjTreeData() = default;
  virtual QString GetText() const = 0;
};

class CObjTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit CObjTreeModel(QObject *parent = nullptr);
  ~CObjTreeModel() override;

  // Appends the data (ownership taken) as the last item under parent (null =
  // the top level) and returns it; a parent that is not an item of this
  // model deletes the data and returns null.
  CObjTreeData *Insert(std::unique_ptr<CObjTreeData> data, CObjTreeData *parent = nullptr);
  // The data of an item, or null.
  CObjTreeData *DataOf(const QModelIndex &index) const;
  QModelIndex IndexOf(const CObjTreeData *data) const;

  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

 private:
  struct Item {
    std::unique_ptr<CObjTreeData> data;
    Item *parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Item>> children;
  };
  Item *itemOf(const QModelIndex &index) const;
  Item *find(const CObjTreeData *data) const;

  Item root_;
  std::unordered_map<const CObjTreeData *, Item *> items_;  // every item by its data
};

// The view: named after its control identifier. With single expand set,
// expanding an item collapses its siblings.
class CObjTreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  CObjTreeCtrl(int id, QWidget *parent);

  CObjTreeModel *Model() const { return model_; }
  void SetSingleExpand(bool on) { singleExpand_ = on; }
  bool SingleExpand() const { return singleExpand_; }
  // The data of the current item, or null.
  CObjTreeData *SelectedData() const;

 private:
  void collapseSiblings(const QModelIndex &expanded);

  CObjTreeModel *model_;
  bool singleExpand_ = false;
};
