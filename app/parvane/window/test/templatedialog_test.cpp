// Dialogs built from templates, and menus copied into menus.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "copymenu.h"
#include "dialogtemplates.h"
#include "templatedialog.h"

// Builds dialogs from templates written into a buffer and checks the resulting widgets, their
// focus order and the result of exec(); separately, it copies menus and checks the copies. A
// dialog test first lets one of the Write functions fill the buffer, then constructs a
// TemplateDialog from it and finds the controls by their template number. The menu tests need no
// template: they fill a source and a target QMenu, call CopyMenuItems() and compare the target's
// actions.
class TemplateDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void widgetsFollowTheTemplate() {
    DlgTemplateBuffer buffer;
    QVERIFY(WriteEditNumTemplate(buffer));
    TemplateDialog dialog(buffer);
    QVERIFY(dialog.isBuilt());
    QCOMPARE(dialog.windowTitle(), QString("My dialog box"));
    // Template units become two pixels each: 159 by 66 units give 318 by 132 pixels. The edit
    // below follows the same scale, its 306 by 28 pixels being 153 by 14 units.
    QCOMPARE(dialog.size(), QSize(159 * 2, 66 * 2));
    auto *edit = dialog.control<QLineEdit>(202);
    QVERIFY(edit != nullptr);
    QCOMPARE(edit->geometry(), QRect(6, 66, 306, 28));
    QCOMPARE(edit->objectName(), QString("202"));
    auto *ok = dialog.control<QPushButton>(1);
    QVERIFY(ok != nullptr && ok->isDefault());
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(!dialog.control<QPushButton>(2)->isDefault());
    QCOMPARE(dialog.control<QPushButton>(2)->text(), QString("Storno"));
    QCOMPARE(dialog.control<QLabel>(203)->text(), QString("name"));
    QVERIFY(dialog.control<QLabel>(208)->alignment() & Qt::AlignRight);
    QVERIFY(dialog.control<QLabel>(205)->alignment() & Qt::AlignLeft);
    // Direct children only, so that widgets a control creates inside itself are not counted.
    QCOMPARE(dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 10);
  }

  void kindsOfEveryClass() {
    DlgTemplateBuffer buffer;
    QVERIFY(WriteEditTimeTemplate(buffer));
    TemplateDialog time(buffer);
    QCOMPARE(time.control<QGroupBox>(351)->title(), QString("Datum"));
    QCOMPARE(time.control<QGroupBox>(353)->title(), QString("Cas"));
    // One buffer serves all four templates, each write replacing the one before. The checks on a
    // dialog are therefore finished before the next write.
    QVERIFY(WriteEditBoolTemplate(buffer));
    TemplateDialog boolean(buffer);
    QVERIFY(boolean.control<QListWidget>(252)->isSortingEnabled());
    QVERIFY(WriteEditEnumTemplate(buffer, EnumListHeight(3)));
    TemplateDialog enumeration(buffer);
    // The enumeration's list keeps the order in which its entries are added, unlike the list of
    // the boolean dialog above.
    QVERIFY(!enumeration.control<QListWidget>(227)->isSortingEnabled());
    // For three entries the list is 37 units high, so 74 pixels.
    QCOMPARE(enumeration.control(227)->height(), 37 * 2);
    QVERIFY(WriteParamTreeTemplate(buffer, nullptr));
    TemplateDialog tree(buffer);
    QCOMPARE(tree.windowTitle(), QString("Parameter tree"));
    QVERIFY(tree.control<QCheckBox>(1051) != nullptr);
    QCOMPARE(tree.control<QLabel>(1050)->text(), QString("Single expand: "));
  }

  // Tab goes through the focusable controls in the template's order.
  void tabOrderIsCreationOrder() {
    DlgTemplateBuffer buffer;
    QVERIFY(WriteEditNumTemplate(buffer));
    TemplateDialog dialog(buffer);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.control(202)->setFocus();
    QList<int> order;
    // The number is noted before Tab is pressed, so the starting control comes first in the list.
    // The fourth Tab leaves 201 and has to wrap round to 202, which the last check confirms.
    for (int i = 0; i < 4; i++) {
      order << QApplication::focusWidget()->property("dlgId").toInt();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QList<int>{202, 1, 2, 201}));
    QCOMPARE(QApplication::focusWidget()->property("dlgId").toInt(), 202);
  }

  void buttonsAndKeysEndTheDialog_data() {
    QTest::addColumn<int>("button");  // 0: Escape key
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << 1 << int(QDialog::Accepted);
    QTest::newRow("Storno") << 2 << int(QDialog::Rejected);
    QTest::newRow("Escape") << 0 << int(QDialog::Rejected);
  }
  void buttonsAndKeysEndTheDialog() {
    QFETCH(int, button);
    QFETCH(int, result);
    DlgTemplateBuffer buffer;
    QVERIFY(WriteEditBoolTemplate(buffer));
    TemplateDialog dialog(buffer);
    // exec() does not return until the dialog ends, so the input is queued beforehand and
    // delivered by the dialog's own event loop. With &dialog as context, the call is dropped if
    // the dialog is gone by then.
    QTimer::singleShot(0, &dialog, [&] {
      if (button == 0) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        QTest::mouseClick(dialog.control(button), Qt::LeftButton);
      }
    });
    QCOMPARE(dialog.exec(), result);
  }

  void unreadableTemplateIsNotBuilt() {
    DlgTemplateBuffer buffer;  // nothing written
    TemplateDialog dialog(buffer);
    QVERIFY(!dialog.isBuilt());
    // No input is queued here: exec() has to return by itself, and the test would hang if it
    // waited for the user.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
  }

  void copyMenuItems() {
    QMenu source;
    QAction *plain = source.addAction("Plain");
    plain->setData(32771);
    QAction *checked = source.addAction("Checked");
    checked->setCheckable(true);
    checked->setChecked(true);
    QAction *gray = source.addAction("Gray");
    gray->setEnabled(false);
    source.addSeparator();
    QMenu *sub = source.addMenu("Sub");
    sub->addAction("Inner")->setData(5);
    QMenu *inner = sub->addMenu("Deeper");
    inner->addAction("Deepest");

    QMenu target;
    QVERIFY(CopyMenuItems(&target, &source, true, 0));  // empty target: no separator first
    const QList<QAction *> got = target.actions();
    // Three plain items, the separator and the submenu make five; a leading separator would make
    // six and shift every index below.
    QCOMPARE(got.size(), 5);
    QCOMPARE(got[0]->text(), QString("Plain"));
    QCOMPARE(got[0]->data().toInt(), 32771);
    QVERIFY(got[1]->isCheckable() && got[1]->isChecked());
    QVERIFY(!got[2]->isEnabled());
    QVERIFY(got[3]->isSeparator());
    QVERIFY(got[4]->menu() != nullptr && got[4]->menu() != sub);
    QCOMPARE(got[4]->text(), QString("Sub"));
    // The copied submenu belongs to the target, which deletes it along with itself.
    QCOMPARE(got[4]->menu()->parent(), &target);
    const QList<QAction *> subItems = got[4]->menu()->actions();
    QCOMPARE(subItems.size(), 2);
    QCOMPARE(subItems[0]->data().toInt(), 5);
    // The second level shows that submenus within submenus are copied too.
    QCOMPARE(subItems[1]->menu()->actions().at(0)->text(), QString("Deepest"));
    // The copies are independent of the source.
    checked->setChecked(false);
    QVERIFY(got[1]->isChecked());
  }

  void copyMenuSeparatorRules_data() {
    QTest::addColumn<int>("targetItems");
    QTest::addColumn<int>("sourceItems");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("argument");
    // The expected total is target items plus source items plus one for a separator: 2 + 1 + 1 = 4
    // with it, 2 + 1 = 3 without.
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("separatorAdded");
    QTest::newRow("empty source changes nothing") << 2 << 0 << true << 1 << 2 << false;
    QTest::newRow("flag adds a separator") << 2 << 1 << true << 0 << 4 << true;
    QTest::newRow("argument adds a separator") << 2 << 1 << false << 7 << 4 << true;
    QTest::newRow("neither: none") << 2 << 1 << false << 0 << 3 << false;
    QTest::newRow("empty target: none") << 0 << 1 << true << 1 << 1 << false;
  }
  void copyMenuSeparatorRules() {
    QFETCH(int, targetItems);
    QFETCH(int, sourceItems);
    QFETCH(bool, flag);
    QFETCH(int, argument);
    QFETCH(int, after);
    QFETCH(bool, separatorAdded);
    QMenu target, source;
    for (int i = 0; i < targetItems; i++) {
      target.addAction(QString("t%1").arg(i));
    }
    for (int i = 0; i < sourceItems; i++) {
      source.addAction(QString("s%1").arg(i));
    }
    // Copying from an empty source also counts as success, although the target stays as it was.
    QVERIFY(CopyMenuItems(&target, &source, flag, argument));
    QCOMPARE(target.actions().size(), after);
    // A separator would stand right behind the old items, at index 2 when there were two. With
    // nothing added that index does not exist, and with an empty target the count alone shows that
    // no separator came first.
    if (targetItems > 0 && after > targetItems) {
      QCOMPARE(target.actions().at(targetItems)->isSeparator(), separatorAdded);
    }
  }
};

QTEST_MAIN(TemplateDialogTest)
#include "templatedialog_test.moc"
