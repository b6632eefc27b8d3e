/*
 * Appends copies of one menu's entries to another, walking the source's actions and calling itself
 * for submenus. The copies are new actions with the state of that moment: later changes to the
 * source do not reach them, and signal connections are not carried over.
 */
#include "copymenu.h"

#include <QAction>
#include <QMenu>

bool CopyMenuItems(QMenu *target, const QMenu *source, bool separator, int separatorArgument) {
  if (target == nullptr || source == nullptr) {
    return false;
  }
  // The list is taken before anything is appended, so additions to the target cannot lengthen the
  // loop.
  const QList<QAction *> items = source->actions();
  if (items.isEmpty()) {
    return true;
  }
  if (!target->actions().isEmpty() && (separator || separatorArgument != 0)) {
    target->addSeparator();
  }
  for (const QAction *item : items) {
    if (item->isSeparator()) {
      target->addSeparator();
      continue;
    }
    if (const QMenu *sub = item->menu()) {
      auto *popup = new QMenu(item->text(), target);
      if (!CopyMenuItems(popup, sub, false, 0)) {
        // The popup is already a child of the target and would otherwise live on unseen until the
        // target goes.
        delete popup;
        return false;
      }
      QAction *entry = target->addMenu(popup);
      entry->setEnabled(item->isEnabled());
      continue;
    }
    QAction *copy = target->addAction(item->text());
    copy->setData(item->data());
    copy->setObjectName(item->objectName());
    copy->setCheckable(item->isCheckable());
    copy->setChecked(item->isChecked());
    copy->setEnabled(item->isEnabled());
  }
  return true;
}
