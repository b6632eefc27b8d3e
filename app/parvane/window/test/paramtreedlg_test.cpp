// The main dialog and the selection dialog over a loaded parameter tree:
// the tree of sections, the value pane and its scrolling, single expand,
// the dialog-level editor of the pane's edits, the custom tree file.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QAbstractItemModelTester>
#include <QTest>
#include <fstream>

#include "editloop.h"
#include "editpane.h"
#include "modal.h"
#include "paramselectdlg.h"
#include "paramtree.h"
#include "paramtreedlg.h"
#include "showswhole.h"
#include "treefixture.h"

namespace {

int gBeeps = 0;
void countBeep() { gBeeps++; }

QStringList childTexts(const CObjTreeModel *model, const QModelIndex &parent = {}) {
  QStringList texts;
  for (int row = 0; row < model->rowCount(parent); row++) {
    texts << model->index(row, 0, parent).data().toString();
  }
  return texts;
}

QModelIndex find(const CObjTreeModel *model, const QStringList &path) {
  QModelIndex at;
  for (const QString &name : path) {
    const QModelIndex parent = at;
    at = {};
    for (int row = 0; row < model->rowCount(parent); row++) {
      if (model->index(row, 0, parent).data().toString() == name) {
        at = model->index(row, 0, parent);
      }
    }
  }
  return at;
}

}  // namespace

class ParamTreeDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetEditorBeep(countBeep); }
  void init() {
    fixture_ = std::make_unique<TreeFixture>();
    QCOMPARE(fixture_->status, 0);
    gBeeps = 0;
    setting_ = 0;
  }
  void cleanup() {
    stopWaitingModals();
    dialog_.reset();
    fixture_.reset();
  }

  void sectionsOnlyInTheTree() {
    open();
    const CObjTreeModel *model = dialog_->Tree()->TreeCtrl()->Model();
    QAbstractItemModelTester tester(dialog_->Tree()->TreeCtrl()->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(dialog_->windowTitle(), QString("Parameter tree"));
    QCOMPARE(dialog_->size(), QSize(856, 730));
    QCOMPARE(childTexts(model), QStringList{"Param"});
    const QModelIndex param = model->index(0, 0);
    QCOMPARE(childTexts(model, param), (QStringList{"Values", "Bulk", "Outer", "Outer2", "Other"}));
    // A section of parameters only is an item without children.
    QCOMPARE(model->rowCount(find(model, {"Param", "Values"})), 0);
    QCOMPARE(childTexts(model, find(model, {"Param", "Outer"})), (QStringList{"Inner1", "Inner2"}));
    QCOMPARE(dialog_->Tree()->TreeCtrl()->geometry(), QRect(10, 10, 200, 550));
    QVERIFY(QApplication::focusWidget() == dialog_->Tree()->TreeCtrl());
  }

  void paneListsTheSectionsParameters() {
    open();
    select({"Param", "Values"});
    CEditPane *pane = dialog_->Tree()->Pane();
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->RowCount(), 12);
    QVERIFY(!dialog_->Tree()->ScrollBar()->isVisible());
    // label, edit, unit from 10024 on, at the row geometry.
    auto *label = dialog_->findChild<QLabel *>("10024");
    auto *edit = dialog_->findChild<QLineEdit *>("10025");
    auto *unit = dialog_->findChild<QLabel *>("10026");
    QCOMPARE(label->text(), QString("Unsigned 16"));
    QCOMPARE(unit->text(), QString("rpm"));
    // The section's date-time needs a wider edit than the standard 120
    // pixels; the unit moves with it.
    const int width = pane->Columns().edit;
    QVERIFY(width > 120);
    QCOMPARE(label->geometry(), QRect(230, 10, 180, 20));
    QCOMPARE(edit->geometry(), QRect(430, 10, width, 20));
    QCOMPARE(unit->geometry(), QRect(430 + width + 20, 10, 50, 20));
    QCOMPARE(dialog_->findChild<QLabel *>("10027")->geometry().top(), 33);
    QCOMPARE(dialog_->findChild<QLineEdit *>("10028")->geometry(), QRect(430, 33, width, 20));
    // Subscribed, cyclic at 100 ms, for the label and the unit.
    const auto items = fixture_->items(u"Param.Values.U16");
    QCOMPARE(items.size(), size_t{1});
    QCOMPARE(items[0]->Mode, int(XPM_CYCLIC));
    QCOMPARE(items[0]->Period, 100);
    QCOMPARE(items[0]->Binding1, 10024);
    QCOMPARE(items[0]->Binding2, 10025);
    QCOMPARE(items[0]->Binding3, 10026);
    fixture_->respond(u"Param.Values.U16", {0x10, 0x00});
    QVERIFY(edit->text().contains("16"));
    // Another section replaces the pane and its subscriptions.
    select({"Param", "Other"});
    QVERIFY(fixture_->items(u"Param.Values.U16").empty());
    QCOMPARE(dialog_->Tree()->Pane()->RowCount(), 1);
    // Its one small number keeps the standard row.
    QCOMPARE(dialog_->findChild<QLabel *>("10024")->geometry(), QRect(230, 10, 180, 20));
    QCOMPARE(dialog_->findChild<QLineEdit *>("10025")->geometry(), QRect(430, 10, 120, 20));
    QCOMPARE(dialog_->findChild<QLabel *>("10026")->geometry(), QRect(570, 10, 50, 20));
  }

  // 30 rows in 550 pixels: tops 0 to 529 lie inside, 24 rows. The bar
  // stops at the last full page (first row 6), not at the last row.
  void paneScrollsItsRows() {
    open();
    select({"Param", "Bulk"});
    CEditPane *pane = dialog_->Tree()->Pane();
    QCOMPARE(pane->RowCount(), 30);
    QCOMPARE(pane->VisibleRows(), 24);
    QScrollBar *bar = dialog_->Tree()->ScrollBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 6);
    QCOMPARE(bar->pageStep(), 24);
    QCOMPARE(bar->value(), 0);
    auto editOfRow = [&](int row) {
      return dialog_->findChild<QLineEdit *>(QString::number(10025 + 3 * row));
    };
    QVERIFY(editOfRow(23)->isVisible());
    QVERIFY(!editOfRow(24)->isVisible());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(pane->FirstRow(), 6);
    QVERIFY(editOfRow(29)->isVisible());
    QCOMPARE(editOfRow(29)->geometry().top(), 10 + 23 * 23);
    QCOMPARE(editOfRow(6)->geometry().top(), 10);
    QVERIFY(!editOfRow(5)->isVisible());
    // Scrolling past the end by other means stops there too.
    pane->SetFirstRow(29);
    QCOMPARE(pane->FirstRow(), 6);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(pane->FirstRow(), 0);
    QVERIFY(editOfRow(0)->isVisible());
    QVERIFY(!editOfRow(24)->isVisible());
    // A section of sections only: an empty pane and no bar.
    select({"Param", "Outer"});
    QCOMPARE(dialog_->Tree()->Pane()->RowCount(), 0);
    QVERIFY(!bar->isVisible());
  }

  // A section of a thousand parameters: the first rows are made and
  // subscribed at once, the rest from the event loop; scrolling to the end
  // makes the rows it shows at once; leaving the section ends every read
  // at once and the old controls go without a lookup finding them, nor
  // taking the reads of the new rows that have their identifiers.
  void largeSectionIsMadeInSlices() {
    QVERIFY(testdesc::write(fixture_->description, testdesc::text(1000)));
    QCOMPARE(fixture_->tree.Load(fixture_->description), 0);
    open();
    select({"Param", "Bulk"});
    CEditPane *pane = dialog_->Tree()->Pane();
    QCOMPARE(pane->RowCount(), 1000);
    QCOMPARE(pane->MadeRows(), CEditPane::kFirstSlice);
    QVERIFY(!fixture_->items(u"Param.Bulk.B0").empty());
    QVERIFY(fixture_->items(u"Param.Bulk.B999").empty());
    QCOMPARE(dialog_->Tree()->ScrollBar()->maximum(), 1000 - 24);
    dialog_->Tree()->ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(pane->MadeRows() == 1000 || !fixture_->items(u"Param.Bulk.B999").empty());
    auto *last = dialog_->findChild<QLineEdit *>(QString::number(10025 + 3 * 999));
    QVERIFY(last != nullptr && last->isVisible());
    QCOMPARE(last->geometry().top(), 10 + 23 * 23);
    fixture_->respond(u"Param.Bulk.B999", {0x2A});
    QVERIFY(last->text().contains("42"));
    QTRY_COMPARE(pane->MadeRows(), 1000);
    QCOMPARE(fixture_->items(u"Param.Bulk.B500").size(), size_t{1});
    // The values reach the rows made later as well.
    fixture_->respond(u"Param.Bulk.B500", {0x07});
    QVERIFY(dialog_->findChild<QLineEdit *>(QString::number(10025 + 3 * 500))->text().contains("7"));

    select({"Param", "Values"});
    QVERIFY(fixture_->items(u"Param.Bulk.B0").empty());
    QVERIFY(fixture_->items(u"Param.Bulk.B999").empty());
    // The new pane's first edit is the one its identifier finds.
    auto *first = dialog_->findChild<QLineEdit *>("10025");
    QVERIFY(first != nullptr && first->isVisible());
    fixture_->respond(u"Param.Values.U16", {0x10, 0x00});
    QVERIFY(first->text().contains("16"));
    QTRY_COMPARE(dialog_->findChildren<QLineEdit *>().size(), qsizetype{12});
    QVERIFY(!fixture_->items(u"Param.Values.U16").empty());
  }

  // A value wider than its field (a text: texts scroll in their field)
  // shows its start and the whole text in the tool tip; a value that fits
  // has none. The field keeps its size, which a date-time fits.
  void wideValuesShowTheirStart() {
    open();
    select({"Param", "Values"});
    struct Case {
      QString label;
      const char16_t *path;
      std::vector<uint8_t> bytes;
      bool fits;
    };
    std::vector<uint8_t> longName(31, 'W');
    longName.push_back(0);
    const Case cases[] = {
        {"Unsigned 16", u"Param.Values.U16", {0x10, 0x00}, true},
        {"Time stamp", u"Param.Values.Stamp", {0x6E, 0x8B, 0x0B, 0x51}, true},  // 01/02/2013 10:20:30
        {"Name", u"Param.Values.Name", longName, false},
        {"Unsigned 16", u"Param.Values.U16", {0x11, 0x00}, true},  // fits again: the tool tip goes
    };
    const QSize size = editOf("Name")->size();
    QVERIFY(size.width() >= 120 && size.height() == 20);
    for (const Case &c : cases) {
      QLineEdit *edit = editOf(c.label);
      QVERIFY2(edit != nullptr, qPrintable(c.label));
      fixture_->respond(c.path, c.bytes);
      const QString text = toQString(fixture_->node(c.path)->GetValueText());
      QCOMPARE(edit->text(), text);
      QCOMPARE(edit->cursorPosition(), 0);
      QCOMPARE(edit->size(), size);
      const bool fits = edit->fontMetrics().horizontalAdvance(text) <= LineEditTextRoom(edit);
      QVERIFY2(fits == c.fits, qPrintable(text));
      QCOMPARE(edit->toolTip(), c.fits ? QString() : text);
    }
  }

  // Whatever a number, date-time or duration receives (the wire's extreme
  // bit patterns, kept within the parameter's limits), its edit shows whole.
  void wireExtremesShowWhole() {
    open();
    select({"Param", "Values"});
    const std::vector<CXNode *> &rows = fixture_->node(u"Param.Values")->GetChildNodes();
    for (size_t row = 0; row < rows.size(); row++) {
      const auto *node = static_cast<const CXpNode *>(rows[row]);
      const int type = node->GetType();
      if (type != XPT_UNSIGNED && type != XPT_SIGNED && type != XPT_REAL && type != XPT_DATETIME &&
          type != XPT_TIME) {
        continue;
      }
      auto *edit = dialog_->findChild<QLineEdit *>(
          QString::number(CParamEditTree::kPaneFirstId + 3 * static_cast<int>(row) + 1));
      QVERIFY(edit != nullptr);
      const size_t size = node->GetSize();
      QVERIFY(size > 0);
      // Little endian: the sign is in the last byte.
      std::vector<uint8_t> highestSigned(size - 1, 0xFF);
      highestSigned.push_back(0x7F);
      std::vector<uint8_t> lowestSigned(size - 1, 0x00);
      lowestSigned.push_back(0x80);
      for (const auto &bytes : {std::vector<uint8_t>(size, 0x00), std::vector<uint8_t>(size, 0xFF),
                                highestSigned, lowestSigned}) {
        fixture_->respond(node->GetPath().c_str(), bytes);
        QCOMPARE(edit->text(), toQString(node->GetValueText()));
        QVERIFY2(LineEditPanel::ShowsWhole(edit), qPrintable(edit->text()));
      }
    }
  }

  // Every text a choice can show, however long, is whole in its edit:
  // each item of an enumeration, numbered or not, and both truth values.
  void choicesShowWhole() {
    QString text = testdesc::text();
    for (const char *item : {"On", "Black", "Middle"}) {
      const QString desc = QString("Desc_A=\"%1\"").arg(item);
      QVERIFY(text.contains(desc));
      text.replace(desc, QString("Desc_A=\"%1, as a description may well name it\"").arg(item));
    }
    QVERIFY(testdesc::write(fixture_->description, text));
    QCOMPARE(fixture_->tree.Load(fixture_->description), 0);
    open();
    select({"Param", "Values"});
    const struct {
      const char16_t *path;
      std::vector<uint8_t> values;
    } rows[] = {
        {u"Param.Values.Flag", {0, 1}},
        {u"Param.Values.Bare", {0, 1}},
        {u"Param.Values.Color", {0, 1, 2, 3}},
        {u"Param.Values.Level", {10, 20, 30}},
    };
    for (const auto &row : rows) {
      QLineEdit *edit = editOf(toQString(fixture_->node(row.path)->GetDesc()));
      QVERIFY(edit != nullptr);
      for (uint8_t value : row.values) {
        fixture_->respond(row.path, {value});
        QCOMPARE(edit->text(), toQString(fixture_->node(row.path)->GetValueText()));
        QVERIFY2(LineEditPanel::ShowsWhole(edit), qPrintable(edit->text()));
      }
    }
  }

  void singleExpandFollowsTheCheckBox() {
    open();
    CObjTreeCtrl *tree = dialog_->Tree()->TreeCtrl();
    const QModelIndex outer = find(tree->Model(), {"Param", "Outer"});
    const QModelIndex outer2 = find(tree->Model(), {"Param", "Outer2"});
    tree->expand(outer.parent());
    tree->expand(outer);
    tree->expand(outer2);
    QVERIFY(tree->isExpanded(outer));
    auto *box = dialog_->control<QCheckBox>(1051);
    QVERIFY(!box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QCOMPARE(setting_, uint8_t{1});
    tree->collapse(outer2);
    tree->expand(outer2);
    QVERIFY(!tree->isExpanded(outer));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QCOMPARE(setting_, uint8_t{0});
    tree->expand(outer);
    QVERIFY(tree->isExpanded(outer2));
  }

  void singleExpandSettingShowsOnOpen() {
    setting_ = 1;
    open();
    QVERIFY(dialog_->control<QCheckBox>(1051)->isChecked());
    QVERIFY(dialog_->Tree()->TreeCtrl()->SingleExpand());
  }

  // The dialog's editor opens once for a pane edit; Cancel beeps, and the
  // focus given back opens nothing more.
  void paneEditOpensOneEditor() {
    open();
    select({"Param", "Values"});
    auto *edit = dialog_->findChild<QLineEdit *>("10025");
    fixture_->respond(u"Param.Values.U16", {3, 0});
    int opened = 0;
    auto every = handleEveryModal(
        &opened, [](QWidget *w) { QTest::mouseClick(w->findChild<QPushButton *>("2"), Qt::LeftButton); });
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_COMPARE(gBeeps, 1);
    QTest::qWait(300);
    every->waiting = false;
    QCOMPARE(opened, 1);
    QCOMPARE(every->title, QString("My dialog box"));
    QVERIFY(QApplication::focusWidget() != edit);
    // The offscreen platform leaves the dialog inactive after the modal one.
    dialog_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    // And with OK the value goes out.
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, [](QWidget *w) {
      w->findChild<QLineEdit *>("202")->setText("4321");
      QTest::mouseClick(w->findChild<QPushButton *>("1"), Qt::LeftButton);
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_COMPARE(fixture_->writes(), size_t{1});
    QCOMPARE(fixture_->firstWrite()->Value.Bits, 4321ull);
    QCOMPARE(fixture_->firstWrite()->Binding1, 10025);
  }

  void customTreeShowsItsHeadings() {
    writeCustom(
        "<CustomTree>"
        "<node Desc=\"Main\"><leaf Param=\"Param.Values.U16\" Desc=\"%desc (raw)\"/>"
        "<leaf Param=\"Param.Values.S32\" Desc=\"Load 100%%\"/><leaf Param=\"Param.Other.Z\" Desc=\"Zed\"/>"
        "<node Desc=\"Sub\"><leaf Param=\"Param.Bulk.B3\"/></node></node>"
        "<NODE Desc=\"Second\"/>"
        "<leaf Param=\"Param.Values.Flag\"/>"
        "</CustomTree>");
    open(custom_);
    const CObjTreeModel *model = dialog_->Tree()->TreeCtrl()->Model();
    QCOMPARE(childTexts(model), (QStringList{"Main", "Second"}));
    QCOMPARE(childTexts(model, find(model, {"Main"})), QStringList{"Sub"});
    QVERIFY(dialog_->Tree()->TreeCtrl()->SingleExpand());
    select({"Main"});
    QCOMPARE(dialog_->Tree()->Pane()->RowCount(), 3);
    QCOMPARE(dialog_->findChild<QLabel *>("10024")->text(), QString("Unsigned 16 (raw)"));
    QCOMPARE(dialog_->findChild<QLabel *>("10027")->text(), QString("Load 100%"));
    // Z has no description of its own in the description: the leaf's shows.
    QCOMPARE(dialog_->findChild<QLabel *>("10030")->text(), QString("Zed"));
    // The copies are bound by path: values of the real parameters arrive.
    fixture_->respond(u"Param.Values.U16", {9, 0});
    QVERIFY(dialog_->findChild<QLineEdit *>("10025")->text().contains("9"));
    select({"Main", "Sub"});
    QCOMPARE(dialog_->findChild<QLabel *>("10024")->text(), QString("Byte 3"));
  }

  void customTreeFaultsShowAndKeepWhatCameBefore_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("wrong root") << "<Tree><node Desc=\"A\"/></Tree>"
                                << "Wrong file format" << QStringList{};
    QTest::newRow("node without Desc") << "<CustomTree><node Desc=\"A\"/><node/></CustomTree>"
                                       << "Wrong file format - missing node description" << QStringList{"A"};
    QTest::newRow("leaf without Param") << "<CustomTree><node Desc=\"A\"><leaf/></node></CustomTree>"
                                        << "Wrong file format - leaf doesn't have Param" << QStringList{"A"};
    QTest::newRow("leaf with a path not there")
        << "<CustomTree><node Desc=\"A\"/><node Desc=\"B\"><leaf Param=\"Param.Values.Nope\"/></node>"
           "<node Desc=\"C\"/></CustomTree>"
        << "Wrong file format - leaf has invalid path" << QStringList{"A", "B"};
    QTest::newRow("other element")
        << "<CustomTree><node Desc=\"A\"/><group Desc=\"G\"/><node Desc=\"B\"/></CustomTree>"
        << "Wrong file format - invalid xml node" << QStringList{"A"};
    QTest::newRow("not XML") << "<CustomTree><node Desc=\"A\"></CustomTree>"
                             << "is not well-formed XML" << QStringList{};
  }
  void customTreeFaultsShowAndKeepWhatCameBefore() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QStringList, headings);
    writeCustom(text.toStdString());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal);
    open(custom_);
    QTRY_VERIFY(modal->seen);
    QCOMPARE(modal->title, QString("Error"));
    QCOMPARE(modal->icon, QMessageBox::Critical);
    QVERIFY2(modal->text.contains(error), qPrintable(modal->text));
    QCOMPARE(childTexts(dialog_->Tree()->TreeCtrl()->Model()), headings);
    QVERIFY(dialog_->isVisible());
  }

  void selectionDialogGivesAParameterPath_data() {
    QTest::addColumn<QStringList>("item");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("path");
    QTest::newRow("parameter") << QStringList{"Param", "Values", "S32"} << 1 << int(QDialog::Accepted)
                               << "Param.Values.S32";
    QTest::newRow("section") << QStringList{"Param", "Values"} << 1 << int(QDialog::Accepted) << "";
    QTest::newRow("nothing") << QStringList{} << 1 << int(QDialog::Accepted) << "";
    QTest::newRow("close") << QStringList{"Param", "Values", "S32"} << 2 << int(QDialog::Rejected) << "";
  }
  void selectionDialogGivesAParameterPath() {
    QFETCH(QStringList, item);
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(QString, path);
    auto dialog = CParamSelectDlg::Create(&fixture_->tree, nullptr, "");
    QTimer::singleShot(0, dialog.get(), [&] {
      QCOMPARE(dialog->windowTitle(), QString("Select parameter"));
      CObjTreeCtrl *tree = dialog->Tree()->TreeCtrl();
      QCOMPARE(tree->geometry(), QRect(10, 10, 225, 400));
      if (!item.isEmpty()) {
        tree->setCurrentIndex(find(tree->Model(), item));
      }
      QTest::mouseClick(dialog->control(button), Qt::LeftButton);
    });
    QCOMPARE(dialog->exec(), result);
    // Paths are given below "Parameters", from "Param" down.
    QCOMPARE(toQString(dialog->GetSelectedPath()), path);
  }

 private:
  void open(const std::string &customTree = {}) {
    dialog_ = CParamTreeDlg::Create(&fixture_->tree, "", QIcon(), customTree);
    dialog_->SetSingleExpand(&setting_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  }
  void select(const QStringList &path) {
    CObjTreeCtrl *tree = dialog_->Tree()->TreeCtrl();
    const QModelIndex at = find(tree->Model(), path);
    QVERIFY(at.isValid());
    tree->setCurrentIndex(at);
  }
  // The edit of the row with the label, or null.
  QLineEdit *editOf(const QString &label) {
    for (QLabel *l : dialog_->findChildren<QLabel *>()) {
      if (l->text() == label) {
        return dialog_->findChild<QLineEdit *>(QString::number(l->property("dlgId").toInt() + 1));
      }
    }
    return nullptr;
  }
  void writeCustom(const std::string &text) {
    custom_ = fixture_->dir + "/custom.xml";
    std::ofstream(custom_) << text;
  }

  std::unique_ptr<TreeFixture> fixture_;
  std::unique_ptr<CParamTreeDlg> dialog_;
  uint8_t setting_ = 0;
  std::string custom_;
};

QTEST_MAIN(ParamTreeDlgTest)
#include "paramtreedlg_test.moc"
