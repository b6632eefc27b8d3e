// Chooses a menu item as a user does: a click on the title in the menu bar,
// which first gives the bar's window the focus as the window manager does,
// then on each item along the path, every menu waited for until it is on
// screen. Items are named by their text without the " [x]" mark.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTest>

#include "windowmanager.h"

namespace menuclick {

inline QAction *Item(const QList<QAction *> &actions, const QString &text) {
  for (QAction *a : actions) {
    QString shown = a->text();
    shown.remove(QStringLiteral(" [x]"));
    if (shown == text) {
      return a;
    }
  }
  return nullptr;
}

// The menu along _path that holds its last item, opened; null (after a
// failed check) when an item is missing or a menu never shows.
inline QMenu *OpenTo(QMenuBar *bar, const QStringList &path) {
  QAction *title = Item(bar->actions(), path.first());
  if (title == nullptr || title->menu() == nullptr) {
    qWarning("no menu %s", qPrintable(path.first()));
    return nullptr;
  }
  if (!windowmanager::FocusAsAClickDoes(bar)) {
    return nullptr;
  }
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
  QMenu *menu = title->menu();
  if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) {
    qWarning("menu %s does not open", qPrintable(path.first()));
    return nullptr;
  }
  for (qsizetype i = 1; i + 1 < path.size(); i++) {
    QAction *sub = Item(menu->actions(), path[i]);
    if (sub == nullptr || sub->menu() == nullptr) {
      qWarning("no submenu %s", qPrintable(path[i]));
      return nullptr;
    }
    QTest::mouseMove(menu, menu->actionGeometry(sub).center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(sub).center());
    menu = sub->menu();
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) {
      qWarning("submenu %s does not open", qPrintable(path[i]));
      return nullptr;
    }
  }
  return menu;
}

// Clicks the item at the end of _path; false when the path cannot be
// followed or the menus stay open after the click.
inline bool Choose(QMenuBar *bar, const QStringList &path) {
  QMenu *menu = OpenTo(bar, path);
  if (menu == nullptr) {
    return false;
  }
  QAction *item = Item(menu->actions(), path.last());
  if (item == nullptr) {
    qWarning("no item %s", qPrintable(path.last()));
    return false;
  }
  const QPoint at = menu->actionGeometry(item).center();
  QTest::mouseMove(menu, at);
  QTest::mouseClick(menu, Qt::LeftButton, {}, at);
  return QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000);
}

}  // namespace menuclick
