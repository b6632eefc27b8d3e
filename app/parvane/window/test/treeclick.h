// Chooses an item of a dialog's parameter tree as the user does.
#pragma once

#include <QStringList>
#include <QTest>

#include "objtree.h"

// Clicks the items of the path in the tree, each below the one before,
// expanding each but the last with the right arrow key. True when the last
// is then the current item.
inline bool ClickTreePath(CObjTreeCtrl *tree, const QStringList &path) {
  QModelIndex at;
  for (int i = 0; i < path.size(); i++) {
    const QModelIndex parent = at;
    at = {};
    for (int row = 0; row < tree->Model()->rowCount(parent) && !at.isValid(); row++) {
      if (tree->Model()->index(row, 0, parent).data().toString() == path[i]) {
        at = tree->Model()->index(row, 0, parent);
      }
    }
    if (!at.isValid()) {
      return false;
    }
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at).center());
    if (i + 1 < path.size() && !tree->isExpanded(at)) {
      QTest::keyClick(tree, Qt::Key_Right);
    }
  }
  return tree->currentIndex() == at;
}
