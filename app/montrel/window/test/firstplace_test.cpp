// First places where the window tests' desktops do not go: a main dialog
// that hangs over the desktop's edge, a window larger than the desktop.
// Whatever the case, the title bar the user takes a window by is on the
// desktop, and the menu bar and the port settings stay clear wherever the
// desktop has room for that.
#include <QTest>

#include "firstplace.h"

Q_DECLARE_METATYPE(QRect)

class FirstPlaceTest : public QObject {
  Q_OBJECT

 private slots:
  void titleBarStaysOnTheDesktop_data() {
    QTest::addColumn<QRect>("desk");
    QTest::addColumn<QRect>("owner");  // the main dialog's frame
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("least");
    QTest::addColumn<bool>("offMenu");  // the window has a place off the menu bar and the port settings
    const QRect small(0, 0, 800, 600);
    QTest::newRow("menu bar below the desktop, larger than every room")
        << small << QRect(100, 560, 564, 350) << QSize(900, 700) << QSize(700, 560) << false;
    QTest::newRow("larger than the desktop") << small << QRect(118, 138, 564, 324) << QSize(1000, 800)
                                             << QSize(900, 700) << false;
    QTest::newRow("main dialog off the right edge") << small << QRect(700, 100, 564, 324) << QSize(484, 304)
                                                    << QSize(200, 100) << true;
    QTest::newRow("main dialog above the desktop") << QRect(0, 30, 1280, 770) << QRect(300, -300, 564, 324)
                                                   << QSize(672, 498) << QSize(672, 498) << true;
    QTest::newRow("centred, no room beside it") << QRect(0, 0, 1280, 800) << QRect(358, 238, 564, 324)
                                                << QSize(672, 498) << QSize(672, 498) << true;
  }
  void titleBarStaysOnTheDesktop() {
    QFETCH(QRect, desk);
    QFETCH(QRect, owner);
    QFETCH(QSize, frame);
    QFETCH(QSize, least);
    QFETCH(bool, offMenu);
    // The menu bar and the port settings where Montrel's dialog has them.
    montrel::FirstPlaceInput in;
    in.desk = desk;
    in.owner = owner;
    in.menu = QRect(owner.left() + 2, owner.top() + 25, owner.width() - 4, 19);
    in.controls = QRect(owner.left() + 340, owner.top() + 32, 211, 257);
    in.frame = frame;
    in.leastFrame = least;
    QSet<QPoint> taken;
    int turn = 0;
    for (int n = 0; n < 40; n++) {
      const QRect place = montrel::FirstPlace(in, taken, turn);
      const QString at = QString("window %1 at %2,%3 %4x%5")
                             .arg(n)
                             .arg(place.x())
                             .arg(place.y())
                             .arg(place.width())
                             .arg(place.height());
      QVERIFY2(place.width() >= least.width() && place.height() >= least.height(), qPrintable(at));
      QVERIFY2(desk.contains(place.topLeft()) && desk.contains(place.topLeft() + QPoint(0, in.step - 1)),
               qPrintable(at));
      if (offMenu) {
        QVERIFY2(desk.contains(place), qPrintable(at));
        QVERIFY2(!place.intersects(in.menu) && !place.intersects(in.controls), qPrintable(at));
      }
      taken.insert(place.topLeft());
    }
  }
};

QTEST_GUILESS_MAIN(FirstPlaceTest)
#include "firstplace_test.moc"
