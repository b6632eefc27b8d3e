// Montrel's child windows on a core the test drives: the scroll windows'
// bounded texts, the XY grid, the keyboard history, the screen's zoom, the
// debug window's refresh and the application information.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWheelEvent>

#include "appinfowindow.h"
#include "debugwindow.h"
#include "fakecore.h"
#include "keyboardwindow.h"
#include "modalbox.h"
#include "screenwindow.h"
#include "scrollwindow.h"
#include "xywindow.h"

namespace {

template <typename W>
W *Child(QWidget *parent, const char *name) {
  W *w = parent->findChild<W *>(QString::fromLatin1(name));
  if (w == nullptr) {
    qFatal("no widget %s", name);
  }
  return w;
}

QStringList Rows(QTreeWidget *tree) {
  QStringList rows;
  for (int i = 0; i < tree->topLevelItemCount(); i++) {
    const QTreeWidgetItem *item = tree->topLevelItem(i);
    rows << item->text(0) + '|' + item->text(1) + '|' + item->text(2);
  }
  return rows;
}

QStringList Groups(QListWidget *list) {
  QStringList names;
  for (int i = 0; i < list->count(); i++) {
    names << list->item(i)->text();
  }
  return names;
}

}  // namespace

class ChildWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { core_ = std::make_unique<FakeCore>(); }

  // Lines reach the scroll window's text from its own queue on the timer,
  // also while it is hidden; the all-communication window takes queue 16.
  void scrollWindowDrainsItsQueue() {
    ScrollWindow w(*core_, 3, nullptr);
    ScrollWindow all(*core_, ScrollWindow::kAllComm, nullptr);
    QCOMPARE(w.windowTitle(), QString("Scroll Window: 3"));
    QSignalSpy filled(&w, &ScrollWindow::filledChanged);
    core_->scroll[3] = {u"one", u"two"};
    core_->scroll[16] = {u"DbgScr[3]: one"};
    core_->scroll[4] = {u"not mine"};
    QVERIFY(QTest::qWaitFor([&] { return !w.Text().isEmpty(); }, 2000));
    QCOMPARE(w.Text(), QString("one\ntwo\n"));
    QVERIFY(QTest::qWaitFor([&] { return !all.Text().isEmpty(); }, 2000));
    QCOMPARE(all.Text(), QString("DbgScr[3]: one\n"));
    QVERIFY(!w.IsEmpty());
    QVERIFY(filled.count() >= 1 && filled.last().at(0).toBool());
    QCOMPARE(core_->scroll[4].size(), size_t{1});
    w.show();
    QCOMPARE(Child<QTextEdit>(&w, "1016")->toPlainText(), QString("one\ntwo\n"));
  }

  void scrollWindowBounds_data() {
    QTest::addColumn<bool>("keepOldest");
    QTest::newRow("drop oldest") << false;
    QTest::newRow("keep oldest") << true;
  }
  void scrollWindowBounds() {
    QFETCH(bool, keepOldest);
    ScrollWindow w(*core_, 0, nullptr);
    w.show();
    if (keepOldest) {
      QTest::mouseClick(Child<QPushButton>(&w, "1017"), Qt::LeftButton);
    }
    QCOMPARE(Child<QPushButton>(&w, "1017")->text(), QString(keepOldest ? "Erase Old" : "Erase New"));
    // Lines of 10 characters and their line end.
    for (int i = 0; i < 600; i++) {
      w.AppendLine(QString::asprintf("line %04d", i) + ' ');
    }
    if (keepOldest) {
      // Taken while shorter than 4501: 410 lines, the rest lost.
      QCOMPARE(w.Text().size(), 4510);
      QVERIFY(w.Text().startsWith("line 0000 \n"));
      QVERIFY(w.Text().endsWith("line 0409 \n"));
    } else {
      // The oldest lines go first; never much more than 2500 characters.
      QVERIFY(w.Text().size() <= 2500);
      QVERIFY(w.Text().size() > 2490);
      QVERIFY(w.Text().endsWith("line 0599 \n"));
      QVERIFY(w.Text().startsWith("line 0373 \n"));
    }
    QCOMPARE(Child<QTextEdit>(&w, "1016")->toPlainText(), w.Text());
    QTest::mouseClick(Child<QPushButton>(&w, "1015"), Qt::LeftButton);
    QVERIFY(w.Text().isEmpty());
    QVERIFY(w.IsEmpty());
  }

  // An empty line adds a line end but leaves the window empty; paused, the
  // view keeps what it showed and Continue shows everything.
  void scrollWindowEmptyLinesAndPause() {
    ScrollWindow w(*core_, 1, nullptr);
    w.show();
    QSignalSpy filled(&w, &ScrollWindow::filledChanged);
    w.AppendLine(QString());
    QCOMPARE(w.Text(), QString("\n"));
    QVERIFY(w.IsEmpty());
    QVERIFY(!filled.last().at(0).toBool());
    QPushButton *pause = Child<QPushButton>(&w, "1020");
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QString("Continue"));
    w.AppendLine("hidden while paused");
    QVERIFY(!w.IsEmpty());
    QCOMPARE(Child<QTextEdit>(&w, "1016")->toPlainText(), QString("\n"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QString("Pause"));
    QCOMPARE(Child<QTextEdit>(&w, "1016")->toPlainText(), QString("\nhidden while paused\n"));
    // Erase All on an empty window leaves it unmarked.
    QTest::mouseClick(Child<QPushButton>(&w, "1015"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(&w, "1015"), Qt::LeftButton);
    QVERIFY(!filled.last().at(0).toBool());
  }

  // Lines come in polls: each poll's lines are taken in order as if one by
  // one, the view shows the outcome, and a hidden window keeps the same
  // text without touching its view until it is shown. A poll entry n > 0 is
  // n lines of 10 characters numbered on ("line 0007 "), n < 0 one line of
  // -n characters.
  void scrollWindowPolls_data() {
    QTest::addColumn<bool>("keepOldest");
    QTest::addColumn<QList<int>>("polls");
    QTest::addColumn<int>("toggleAfter");  // the erase mode changes after this poll
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("size");
    const QList<int> forties(15, 40);
    const QList<int> ones(600, 1);
    QTest::newRow("drop: at the bound") << false << QList<int>{227} << -1 << "line 0000 " << "line 0226 " << 2497;
    QTest::newRow("drop: one past it") << false << QList<int>{228} << -1 << "line 0001 " << "line 0227 " << 2497;
    QTest::newRow("drop: many in one poll") << false << QList<int>{600} << -1 << "line 0373 " << "line 0599 "
                                            << 2497;
    QTest::newRow("drop: polls of 40") << false << forties << -1 << "line 0373 " << "line 0599 " << 2497;
    QTest::newRow("drop: a line a poll") << false << ones << -1 << "line 0373 " << "line 0599 " << 2497;
    // Each line pushes out one old line only, however long it is.
    QTest::newRow("drop: a long line") << false << QList<int>{10, -3000, 1} << -1 << "line 0002 " << "line 0010 "
                                       << 3100;
    QTest::newRow("keep: below the bound") << true << QList<int>{409} << -1 << "line 0000 " << "line 0408 "
                                           << 4499;
    QTest::newRow("keep: the line that passes it") << true << QList<int>{410} << -1 << "line 0000 "
                                                   << "line 0409 " << 4510;
    QTest::newRow("keep: the rest lost") << true << QList<int>{600} << -1 << "line 0000 " << "line 0409 " << 4510;
    QTest::newRow("keep: polls of 40") << true << forties << -1 << "line 0000 " << "line 0409 " << 4510;
    QTest::newRow("drop, then keep") << false << QList<int>{300, 300} << 0 << "line 0073 " << "line 0482 " << 4510;
    QTest::newRow("keep, then drop") << true << QList<int>{600, 1} << 0 << "line 0001 " << "line 0600 " << 4510;
  }
  void scrollWindowPolls() {
    QFETCH(bool, keepOldest);
    QFETCH(QList<int>, polls);
    QFETCH(int, toggleAfter);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, size);
    ScrollWindow shown(*core_, 0, nullptr);
    ScrollWindow hidden(*core_, 1, nullptr);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QTextEdit *shownView = Child<QTextEdit>(&shown, "1016");
    QTextEdit *hiddenView = Child<QTextEdit>(&hidden, "1016");
    auto toggle = [](ScrollWindow &w) { QTest::mouseClick(Child<QPushButton>(&w, "1017"), Qt::LeftButton); };
    if (keepOldest) {
      toggle(shown);
      toggle(hidden);
    }
    int number = 0;
    for (qsizetype p = 0; p < polls.size(); p++) {
      std::deque<std::u16string> lines;
      if (polls[p] < 0) {
        lines.push_back(std::u16string(static_cast<size_t>(-polls[p]), u'x'));
      }
      for (int i = 0; i < polls[p]; i++) {
        lines.push_back(QString::asprintf("line %04d ", number++).toStdU16String());
      }
      core_->scroll[0] = lines;
      core_->scroll[1] = lines;
      shown.Poll();
      hidden.Poll();
      if (p == toggleAfter) {
        toggle(shown);
        toggle(hidden);
      }
    }
    QVERIFY2(shown.Text().startsWith(first + '\n'), qPrintable(shown.Text().left(20)));
    QVERIFY2(shown.Text().endsWith(last + '\n'), qPrintable(shown.Text().right(20)));
    QCOMPARE(shown.Text().size(), size);
    QCOMPARE(shownView->toPlainText(), shown.Text());
    QScrollBar *bar = shownView->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(hidden.Text(), shown.Text());
    QVERIFY(hiddenView->document()->isEmpty());
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    QCOMPARE(hiddenView->toPlainText(), shown.Text());
    QCOMPARE(hiddenView->verticalScrollBar()->value(), hiddenView->verticalScrollBar()->maximum());
  }

  // A device's line may hold line breaks of its own, a carriage return at
  // its end above all: while old lines go off the top, the view, shown or
  // hidden and shown again, stays the text as a whole would be shown.
  void scrollWindowLinesWithBreaksOfTheirOwn_data() {
    QTest::addColumn<QString>("tail");
    QTest::newRow("carriage return at the end") << "\r";
    QTest::newRow("carriage return and line feed") << "\r\nmore";
    QTest::newRow("carriage return inside") << "\rmore";
    QTest::newRow("line feed inside") << "\nmore";
    QTest::newRow("paragraph separator") << QString(QChar::ParagraphSeparator) + "more";
  }
  void scrollWindowLinesWithBreaksOfTheirOwn() {
    QFETCH(QString, tail);
    ScrollWindow shown(*core_, 0, nullptr);
    ScrollWindow hidden(*core_, 1, nullptr);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    int number = 0;
    auto poll = [&](int count) {
      std::deque<std::u16string> lines;
      for (int i = 0; i < count; i++) {
        lines.push_back((QString::asprintf("line %04d", number++) + tail).toStdU16String());
      }
      core_->scroll[0] = lines;
      core_->scroll[1] = lines;
      shown.Poll();
      hidden.Poll();
    };
    auto asShown = [](const QString &text) { return QTextDocument(text).toPlainText(); };
    for (int p = 0; p < 40; p++) {
      poll(7);
      QCOMPARE(Child<QTextEdit>(&shown, "1016")->toPlainText(), asShown(shown.Text()));
    }
    QVERIFY(shown.Text().startsWith("line 0"));
    QVERIFY(!shown.Text().startsWith("line 0000"));
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    poll(7);
    QCOMPARE(Child<QTextEdit>(&hidden, "1016")->toPlainText(), asShown(hidden.Text()));
    hidden.hide();
    poll(30);
    hidden.show();
    QCOMPARE(Child<QTextEdit>(&hidden, "1016")->toPlainText(), asShown(hidden.Text()));
  }

  // With Auto Scroll off the lines on screen stay where they are while old
  // lines go off the top, also when a pause held them; Erase All starts the
  // view afresh.
  void scrollWindowKeepsLinesInPlace() {
    ScrollWindow w(*core_, 2, nullptr);
    w.resize(480, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(Child<QCheckBox>(&w, "1019"), Qt::LeftButton);
    QVERIFY(!w.GetAutoScroll());
    QTextEdit *view = Child<QTextEdit>(&w, "1016");
    QScrollBar *bar = view->verticalScrollBar();
    int number = 0;
    auto poll = [&](int count) {
      for (int i = 0; i < count; i++) {
        core_->scroll[2].push_back(QString::asprintf("line %04d ", number++).toStdU16String());
      }
      w.Poll();
    };
    auto top = [&] { return view->cursorForPosition(QPoint(4, 4)).block().text(); };
    poll(227);
    bar->setValue(bar->maximum() / 2);
    const QString atTop = top();
    QVERIFY(atTop.startsWith("line "));
    poll(20);
    QVERIFY(w.Text().startsWith("line 0020 \n"));
    QCOMPARE(view->toPlainText(), w.Text());
    QCOMPARE(top(), atTop);
    // Pause and Continue show the same lines where they were.
    QPushButton *pause = Child<QPushButton>(&w, "1020");
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(top(), atTop);
    // Paused, the view holds what the text drops; Continue drops it and
    // leaves the lines on screen where they were.
    QTest::mouseClick(pause, Qt::LeftButton);
    const QString held = view->toPlainText();
    const int heldAt = bar->value();
    poll(5);
    QVERIFY(w.Text() != held);
    QCOMPARE(view->toPlainText(), held);
    QCOMPARE(bar->value(), heldAt);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(view->toPlainText(), w.Text());
    QCOMPARE(top(), atTop);
    // Following the end, a paused view stands until Continue.
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(&w, "1019"), Qt::LeftButton);
    const QString frozen = view->toPlainText();
    poll(5);
    QCOMPARE(view->toPlainText(), frozen);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(view->toPlainText(), w.Text());
    QCOMPARE(bar->value(), bar->maximum());
    QTest::mouseClick(Child<QPushButton>(&w, "1015"), Qt::LeftButton);
    QVERIFY(view->document()->isEmpty());
    poll(2);
    QCOMPARE(view->toPlainText(), QString("line 0257 \nline 0258 \n"));
  }

  // Paused with Auto Scroll off in drop-oldest, the view keeps the text it
  // showed when paused, whatever goes off the text's front, whether the
  // window stayed shown or was hidden and shown again, also when Auto
  // Scroll went on before later drops (as a layout file sets it on a hidden
  // window); Continue shows the text as it stands then. After a line of 300
  // characters and 199 of 10 the text is just below its bound: line 0199
  // drops the long line, the lines after it drop nothing until the text is
  // full again. A poll entry is that many lines.
  void scrollWindowPauseHoldsTheView_data() {
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QList<int>>("polls");
    QTest::addColumn<int>("autoScrollAfter");  // Auto Scroll goes on after this poll
    QTest::newRow("shown, the drop in a poll of its own") << false << QList<int>{1, 5} << -1;
    QTest::newRow("shown, lines after the drop in its poll") << false << QList<int>{6} << -1;
    QTest::newRow("hidden, the drop in a poll of its own") << true << QList<int>{1, 5} << -1;
    QTest::newRow("hidden, lines after the drop in its poll") << true << QList<int>{6} << -1;
    QTest::newRow("hidden, Auto Scroll on before the next drops") << true << QList<int>{6, 30} << 0;
  }
  void scrollWindowPauseHoldsTheView() {
    QFETCH(bool, hidden);
    QFETCH(QList<int>, polls);
    QFETCH(int, autoScrollAfter);
    ScrollWindow w(*core_, 3, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(Child<QCheckBox>(&w, "1019"), Qt::LeftButton);
    QVERIFY(!w.GetAutoScroll());
    QTextEdit *view = Child<QTextEdit>(&w, "1016");
    int number = 0;
    auto poll = [&](int count) {
      for (int i = 0; i < count; i++) {
        core_->scroll[3].push_back(QString::asprintf("line %04d ", number++).toStdU16String());
      }
      w.Poll();
    };
    core_->scroll[3].push_back(std::u16string(300, u'x'));
    poll(199);
    QCOMPARE(w.Text().size(), 2490);
    const QString paused = w.Text();
    QPushButton *pause = Child<QPushButton>(&w, "1020");
    QTest::mouseClick(pause, Qt::LeftButton);
    if (hidden) {
      QTest::keyClick(&w, Qt::Key_Escape);
      QVERIFY(!w.isVisible());
    }
    for (qsizetype p = 0; p < polls.size(); p++) {
      poll(polls[p]);
      if (p == autoScrollAfter) {
        w.SetAutoScroll(true);
      }
    }
    if (hidden) {
      w.ShowWin(true);
      QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
    QVERIFY(!w.Text().startsWith('x'));
    QCOMPARE(view->toPlainText(), paused);
    poll(2);
    QCOMPARE(view->toPlainText(), paused);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(view->toPlainText(), w.Text());
  }

  void scrollWindowAutoTopShows() {
    ScrollWindow w(*core_, 2, nullptr);
    QVERIFY(!w.isVisible());
    Child<QCheckBox>(&w, "1018")->click();
    QVERIFY(w.GetAutoTop());
    QVERIFY(w.isVisible());
    ScrollWindow errors(*core_, ScrollWindow::kErrorWindow, nullptr);
    QCOMPARE(errors.windowTitle(), QString("Error window"));
    QVERIFY(errors.findChild<QPushButton *>("1059") != nullptr);
    core_->errors = {u"bad"};
    errors.Poll();
    QCOMPARE(errors.Text(), QString("bad\n"));
  }

  // The grid takes texts inside 240 x 80 only; a shorter text leaves no
  // trace of a longer one it replaces.
  void xyGridAndRepaint() {
    XYWindow w(*core_, 5, nullptr);
    w.resize(XYWindow::kCharWidth * 60, XYWindow::kButtonStrip + XYWindow::kLineHeight * 10);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    core_->xy[5] = {{239, 79, u"corner"}, {240, 0, u"x"}, {0, 80, u"y"}, {2, 3, u"ABCDEF"}};
    core_->xy[6] = {{1, 1, u"other"}};
    QVERIFY(QTest::qWaitFor([&] { return !w.IsEmpty(); }, 2000));
    QCOMPARE(w.Cell(239, 79), QString("corner"));
    QCOMPARE(w.Cell(2, 3), QString("ABCDEF"));
    QCOMPARE(w.Cell(1, 1), QString());
    QCOMPARE(core_->xy[6].size(), size_t{1});

    const QRect area = w.TextArea();
    const QRect tail(area.left() + XYWindow::kCharWidth * 4, area.top() + XYWindow::kLineHeight * 3,
                     XYWindow::kCharWidth * 4, XYWindow::kLineHeight);
    auto inked = [&](const QRect &r) {
      const QImage shot = w.grab(r).toImage();
      for (int y = 0; y < shot.height(); y++) {
        for (int x = 0; x < shot.width(); x++) {
          if (qGray(shot.pixel(x, y)) < 128) {
            return true;
          }
        }
      }
      return false;
    };
    QVERIFY(inked(tail));
    w.PutText(2, 3, "AB");
    QTRY_VERIFY(!inked(tail));
    QVERIFY(inked(tail.translated(-XYWindow::kCharWidth * 2, 0)));

    QTest::mouseClick(Child<QPushButton>(&w, "1021"), Qt::LeftButton);
    QVERIFY(w.IsEmpty());
    QCOMPARE(w.Cell(239, 79), QString());
  }

  // Painting leaves a window's number alone: each keeps taking its own queue.
  void xyWindowsKeepTheirQueues() {
    std::vector<std::unique_ptr<XYWindow>> windows;
    for (int n = 0; n < 16; n++) {
      windows.push_back(std::make_unique<XYWindow>(*core_, n, nullptr));
      windows.back()->show();
      windows.back()->repaint();
    }
    for (int n = 0; n < 16; n++) {
      core_->xy[n] = {{static_cast<uint8_t>(n), 0, u"w" + FakeCore::Num(n)}};
    }
    for (auto &w : windows) {
      w->Poll();
      w->repaint();
    }
    for (int n = 0; n < 16; n++) {
      QCOMPARE(windows[n]->Cell(n, 0), QString("w%1").arg(n));
      QCOMPARE(windows[n]->Number(), n);
    }
  }

  void keyboardHistory() {
    KeyboardWindow w(*core_, 7, nullptr);
    QCOMPARE(w.windowTitle(), QString("Keyboard 7"));
    w.show();
    QComboBox *history = Child<QComboBox>(&w, "1024");
    auto send = [&](const QString &text) {
      history->setEditText(text);
      QTest::keyClick(history->lineEdit(), Qt::Key_Return);
    };
    for (const char *t : {"A", "A", "B", "A", "   "}) {
      send(t);
    }
    QStringList entries;
    for (int i = 0; i < history->count(); i++) {
      entries << history->itemText(i);
    }
    QCOMPARE(entries, QStringList({"A", "B", "A"}));
    QCOMPARE(core_->sent.size(), size_t{5});
    QCOMPARE(core_->sent.back(), (std::pair<uint8_t, std::u16string>{7, u"   "}));

    core_->sendResult = false;
    auto box = CloseNextModal();
    history->setEditText("refused");
    QTest::mouseClick(Child<QPushButton>(&w, "1023"), Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("V tuto chvili nelze odeslat zpravu!"));
    QCOMPARE(history->itemText(0), QString("refused"));
  }

  void screenZoom() {
    ScreenWindow w(nullptr);
    w.show();
    QCOMPARE(w.PixelWidth(), 5);
    QAction *zoomOut = w.findChild<QAction *>("32785");
    QAction *zoomIn = w.findChild<QAction *>("32784");
    for (int i = 0; i < 10; i++) {
      zoomOut->trigger();
    }
    QCOMPARE(w.PixelWidth(), 1);
    QTest::keyClick(&w, Qt::Key_Equal);
    QTest::keyClick(&w, Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(w.PixelWidth(), 3);
    for (int i = 0; i < 5; i++) {
      QTest::keyClick(&w, Qt::Key_Minus, Qt::KeypadModifier);
    }
    QCOMPARE(w.PixelWidth(), 2);
    QWheelEvent away(QPointF(10, 40), w.mapToGlobal(QPointF(10, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &away);
    QCOMPARE(w.PixelWidth(), 3);
    // Zoom stops at 255 instead of wrapping to 0; the grid still paints.
    for (int i = 0; i < 300; i++) {
      zoomIn->trigger();
    }
    QCOMPARE(w.PixelWidth(), 255);
    QCOMPARE(w.PixelHeight(), 255);
    w.findChild<QAction *>("32786")->trigger();
    QVERIFY(w.Grid());
    QVERIFY(!w.grab().isNull());
    QVERIFY(!w.findChild<QAction *>("32890")->isEnabled());
  }

  void debugWindowFirstRefreshSelectsFirstGroup() {
    DebugWindow w(*core_, 2, nullptr);
    QCOMPARE(w.windowTitle(), QString("Debug Window: 2"));
    QCOMPARE(w.GetRefresh(), 100);
    QCOMPARE(w.minimumSize(), QSize(280, 100));
    QTreeWidget *items = Child<QTreeWidget>(&w, "1026");
    QListWidget *groups = Child<QListWidget>(&w, "1025");
    // No link: nothing changes and the item list is greyed.
    w.RefreshTable(false);
    QVERIFY(!items->isEnabled());
    QCOMPARE(groups->count(), 0);

    core_->Connect({{u"Motor", 2}, {u"Inputs", 3}, {u"Misc", 1}});
    w.RefreshTable(false);
    QVERIFY(items->isEnabled());
    QCOMPARE(Groups(groups), QStringList({"Motor", "Inputs", "Misc"}));
    QCOMPARE(groups->currentRow(), 0);
    QCOMPARE(w.GetShownGroup(), 0);
    QCOMPARE(Rows(items), QStringList({"item0.0|u16|0", "item0.1|u16|10"}));

    // A changed value rewrites only its cell; another selection rebuilds.
    core_->table->Groups[0].Items[1].ValueText = u"99";
    w.RefreshTable(false);
    QCOMPARE(Rows(items), QStringList({"item0.0|u16|0", "item0.1|u16|99"}));
    groups->setCurrentRow(1);
    QCOMPARE(w.GetShownGroup(), 0);
    w.RefreshTable(false);
    QCOMPARE(w.GetShownGroup(), 1);
    QCOMPARE(Rows(items).size(), 3);

    // A device that renames its third group keeps the count of entries.
    core_->table->Groups[2].Name = u"Renamed";
    w.RefreshTable(false);
    QCOMPARE(Groups(groups), QStringList({"Motor", "Inputs", "Renamed"}));
    QCOMPARE(w.GetShownGroup(), 1);

    // The device stops answering: the list greys and keeps its rows.
    core_->connected = false;
    w.RefreshTable(false);
    QVERIFY(!items->isEnabled());
    QCOMPARE(Rows(items).size(), 3);
  }

  // The selection is clamped to the last group, and without groups, or
  // without a selection while the groups stay, the item list stays empty.
  void debugWindowSelectionEdges() {
    DebugWindow w(*core_, 0, nullptr);
    QTreeWidget *items = Child<QTreeWidget>(&w, "1026");
    QListWidget *groups = Child<QListWidget>(&w, "1025");
    core_->Connect({{u"A", 1}, {u"B", 2}, {u"C", 4}});
    w.RefreshTable(false);
    groups->setCurrentRow(2);
    w.RefreshTable(false);
    QCOMPARE(w.GetShownGroup(), 2);
    core_->Connect({{u"A", 1}, {u"B", 2}});
    w.RefreshTable(false);
    QCOMPARE(groups->count(), 2);
    QCOMPARE(w.GetShownGroup(), 1);
    QCOMPARE(Rows(items).size(), 2);

    groups->setCurrentRow(-1);
    groups->clearSelection();
    w.RefreshTable(false);
    QCOMPARE(w.GetShownGroup(), -1);
    QCOMPARE(items->topLevelItemCount(), 0);

    core_->Connect({});
    w.RefreshTable(true);
    QCOMPARE(groups->count(), 0);
    QCOMPARE(w.GetShownGroup(), -1);
    QCOMPARE(items->topLevelItemCount(), 0);
  }

  void debugWindowPause() {
    DebugWindow w(*core_, 1, nullptr);
    w.show();
    QTreeWidget *items = Child<QTreeWidget>(&w, "1026");
    QPushButton *pause = Child<QPushButton>(&w, "1029");
    core_->Connect({{u"G", 1}});
    w.RefreshTable(false);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QString("Refresh"));
    QVERIFY(!items->isEnabled());
    core_->table->Groups[0].Items[0].ValueText = u"7";
    w.RefreshTable(false);
    QCOMPARE(Rows(items), QStringList({"item0.0|u16|0"}));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QString("Pause"));
    QCOMPARE(Rows(items), QStringList({"item0.0|u16|7"}));
    // Only a visible window refreshes on its timer.
    const int copies = core_->copies;
    QTRY_VERIFY(core_->copies > copies);
    w.hide();
    const int hidden = core_->copies;
    QTest::qWait(450);
    QCOMPARE(core_->copies, hidden);
    QTest::keyClick(Child<QSlider>(&w, "1028"), Qt::Key_Home);
    QCOMPARE(w.GetRefresh(), 1);
  }

  void appInfoText() {
    montrel::SwInfoBlock info{};
    info.MagicNumber = 0xCEF1;
    info.ProtocolVersion = 2;
    info.ProjectIdent = 4711;
    info.RevisionDate = 0x1A6F;
    info.HWVersion = 1;
    info.HWRevision = 2;
    info.SWVersion = 3;
    info.SWRevision = 4;
    info.DataVersion = 5;
    info.NvDataVersion = 6;
    QCOMPARE(AppInfoWindow::InfoText(info),
             QString("MagicNumber     : 0xCEF1\nProtocolVersion : 2\nProjectIdent    : 4711\n"
                     "RevisionDate    : 15.3.2013\nHWVersion       : 1\nHWRevision      : 2\n"
                     "SWVersion       : 3\nSWRevision      : 4\nDataVersion     : 5\nNvDataVersion   : 6"));

    AppInfoWindow w(*core_, nullptr);
    w.show();
    QLabel *text = Child<QLabel>(&w, "1058");
    QPushButton *refresh = Child<QPushButton>(&w, "1057");
    core_->info = info;
    core_->open = core_->connected = true;
    w.Refresh();
    QVERIFY(text->isEnabled());
    QVERIFY(text->text().contains("RevisionDate    : 15.3.2013"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(core_->infoRequests, 1);
    // Closing the link greys the text and keeps the values.
    core_->open = core_->connected = false;
    w.Refresh();
    QVERIFY(!text->isEnabled());
    QVERIFY(!refresh->isEnabled());
    QVERIFY(text->text().contains("ProjectIdent    : 4711"));
  }

 private:
  std::unique_ptr<FakeCore> core_;
};

QTEST_MAIN(ChildWindowsTest)
#include "childwindows_test.moc"
