/*
 * Shows one group of the device's watch table and keeps it current by polling. A timer calls
 * RefreshTable, which takes a copy of the table into latest_, compares it with shown_ (what the
 * widgets display), writes the differences and then makes latest_ the new shown_. While paused,
 * shown_ itself serves as the source, so the values stand still but another group can still be
 * selected. The main dialog reads the shown group and the refresh value from here to tell the core
 * which groups to poll and how often.
 */
#include "debugwindow.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "corelink.h"

DebugWindow::DebugWindow(montrel::CoreLink &core, int number, QWidget *parent)
    : ChildWindow(parent), core_(core), number_(number) {
  setObjectName(QStringLiteral("debug%1").arg(number));
  setWindowTitle(QString::asprintf("Debug Window: %d", number));
  setSizeGripEnabled(true);
  setMinimumSize(kMinWidth, kMinHeight);

  groups_ = new QListWidget(this);
  groups_->setObjectName(QStringLiteral("1025"));
  items_ = new QTreeWidget(this);
  items_->setObjectName(QStringLiteral("1026"));
  items_->setRootIsDecorated(false);
  items_->setColumnCount(3);
  items_->setHeaderLabels({QStringLiteral("Text"), QStringLiteral("Type"), QStringLiteral("Value")});
  items_->setColumnWidth(0, 110);
  items_->setColumnWidth(1, 65);
  items_->setColumnWidth(2, 75);
  refreshLabel_ = new QLabel(QStringLiteral("Refresh:"), this);
  refreshLabel_->setObjectName(QStringLiteral("1027"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("1028"));
  slider_->setRange(1, 100);
  slider_->setValue(100);
  // The slider got its value before valueChanged was connected, so the signal could not carry it
  // over; without this line the header's 10 would stay.
  refresh_ = slider_->value();
  pause_ = new QPushButton(QStringLiteral("Pause"), this);
  pause_->setObjectName(QStringLiteral("1029"));
  // A push button in a dialog takes Enter by default; this keeps Enter from toggling the pause.
  pause_->setAutoDefault(false);

  // The group list keeps its width, the item list and the window grow; the
  // slider row moves with the bottom edge.
  auto *grid = new QGridLayout(this);
  grid->addWidget(groups_, 0, 0);
  grid->addWidget(items_, 0, 1, 1, 3);
  grid->addWidget(refreshLabel_, 1, 0);
  grid->addWidget(slider_, 1, 1, 1, 2);
  grid->addWidget(pause_, 1, 3);
  grid->setColumnStretch(1, 1);
  groups_->setFixedWidth(110);
  resize(420, 260);

  connect(slider_, &QSlider::valueChanged, this, [this](int value) { refresh_ = value; });
  connect(pause_, &QPushButton::clicked, this, &DebugWindow::TogglePause);
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("refreshTimer"));
  connect(timer_, &QTimer::timeout, this, [this] {
    // The timer runs for hidden windows too; this check spares them the copying and leaves their
    // tables unmade until they are first shown.
    if (isVisible()) {
      RefreshTable(false);
    }
  });
  timer_->start(kRefreshPeriod);
}

// Defined here because the header only declares DbgwTable, and the unique_ptr members need the
// complete type to delete it.
DebugWindow::~DebugWindow() = default;

void DebugWindow::SetRefresh(int value) {
  slider_->setValue(value);
  // The slider limits itself to 1..100 but refresh_ takes the number as given: 150 would leave the
  // slider at 100 and refresh_ at 150. Pass a value within the range to keep the two equal.
  refresh_ = value;
}

void DebugWindow::RefreshTable(bool full) {
  if (!core_.IsOpen() || !core_.IsDeviceConnected() || !core_.IsInitialized() || !core_.IsGroupCountKnown() ||
      !core_.IsGroupListLoaded()) {
    items_->setEnabled(false);
    return;
  }
  if (!shown_) {
    shown_ = std::make_unique<montrel::DbgwTable>();
    latest_ = std::make_unique<montrel::DbgwTable>();
  }
  if (paused_) {
    // The table on screen becomes the latest one, so no cell differs and only a new selection or a
    // full refresh changes the lists.
    montrel::CDbgwMaster::CopyUsed(*shown_, *latest_);
  } else {
    core_.CopyTable(*latest_);
  }
  const montrel::DbgwTable &latest = *latest_;
  const montrel::DbgwTable &shown = *shown_;
  const int count = latest.GroupCount;

  // Read before clear(), which drops the selection; it is put back below.
  int sel = groups_->currentRow();
  bool groupsChanged = full || latest.GroupCount != shown.GroupCount;
  if (groupsChanged) {
    groups_->clear();
  }
  for (int g = 0; g < count; g++) {
    // Once one name differs, this group and those after it are rewritten: with a change at group
    // 2, rows 0 and 1 stay untouched.
    if (!groupsChanged && latest.Groups[g].Name != shown.Groups[g].Name) {
      groupsChanged = true;
    }
    if (groupsChanged) {
      const QString name = QString::fromStdU16String(latest.Groups[g].Name);
      if (groups_->count() <= g) {
        groups_->addItem(name);
      } else {
        groups_->item(g)->setText(name);
      }
    }
  }
  // A list without a selection selects its first group; a selection past
  // the last group (and none at all without groups) shows no items.
  if (groupsChanged && count > 0) {
    // With three groups, no selection (-1) becomes 0 and a former selection of 5 becomes 2.
    sel = std::clamp(sel, 0, count - 1);
    groups_->setCurrentRow(sel);
  }
  if (sel >= count) {
    sel = -1;
  }
  // Rows can be compared cell by cell only while they belong to the same group; another selection
  // needs new rows.
  const bool rebuild = groupsChanged || sel != shownGroup_;
  if (sel < 0) {
    items_->clear();
  } else if (!rebuild) {
    const montrel::DbgwGroup &now = latest.Groups[sel];
    const montrel::DbgwGroup &was = shown.Groups[sel];
    for (int i = 0; i < now.ItemCount && i < items_->topLevelItemCount(); i++) {
      const montrel::DbgwItem &a = now.Items[i];
      const montrel::DbgwItem &b = was.Items[i];
      if (a.Name != b.Name || a.TypeText != b.TypeText || a.ValueText != b.ValueText) {
        QTreeWidgetItem *row = items_->topLevelItem(i);
        row->setText(0, QString::fromStdU16String(a.Name));
        row->setText(1, QString::fromStdU16String(a.TypeText));
        row->setText(2, QString::fromStdU16String(a.ValueText));
      }
    }
  } else {
    items_->clear();
    const montrel::DbgwGroup &now = latest.Groups[sel];
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < now.ItemCount; i++) {
      const montrel::DbgwItem &a = now.Items[i];
      rows.append(
          new QTreeWidgetItem({QString::fromStdU16String(a.Name), QString::fromStdU16String(a.TypeText),
                               QString::fromStdU16String(a.ValueText)}));
    }
    items_->addTopLevelItems(rows);
  }
  items_->setEnabled(core_.IsOpen() && core_.IsDeviceConnected());
  // Only the entries below the counts are compared, so only they are kept.
  montrel::CDbgwMaster::CopyUsed(latest, *shown_);
  shownGroup_ = sel;
}

void DebugWindow::TogglePause() {
  paused_ = !paused_;
  if (paused_) {
    pause_->setText(QStringLiteral("Refresh"));
    items_->setEnabled(false);
    return;
  }
  pause_->setText(QStringLiteral("Pause"));
  items_->setEnabled(true);
  // A full refresh rebuilds both lists from the core's present table, since it may have changed a
  // lot during the pause.
  RefreshTable(true);
}
