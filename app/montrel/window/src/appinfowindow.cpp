/*
 * Shows the core's software info block as a table of text. The constructor builds the widgets and
 * starts a timer, and each tick runs Refresh, which fetches the block, rewrites the label if it
 * changed and enables label and button while a device is connected. The button only sends a
 * request; a new block shows up at a later tick.
 */
#include "appinfowindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "corelink.h"

AppInfoWindow::AppInfoWindow(montrel::CoreLink &core, QWidget *parent) : ChildWindow(parent), core_(core) {
  setObjectName(QStringLiteral("appInfo"));
  setWindowTitle(QStringLiteral("Application Info"));
  auto *group = new QGroupBox(QStringLiteral("Application Info"), this);
  text_ = new QLabel(group);
  text_->setObjectName(QStringLiteral("1058"));
  text_->setFont(FixedFont(14));
  text_->setTextFormat(Qt::PlainText);
  // Room for every line at its widest, before the first block arrives: a
  // window does not grow when its text does.
  montrel::SwInfoBlock widest;
  std::memset(&widest, 0xFF, sizeof widest);
  // With every bit set the date comes out as 31.15.2063, the largest value its masks allow.
  text_->setMinimumSize(text_->fontMetrics().size(0, InfoText(widest)));
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setEnabled(false);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  refresh_->setObjectName(QStringLiteral("1057"));
  refresh_->setEnabled(false);
  refresh_->setAutoDefault(false);
  auto *inner = new QVBoxLayout(group);
  inner->addWidget(text_);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(refresh_, 0, Qt::AlignRight);

  // Every byte 1, so that the first comparison finds a difference.
  std::memset(&shown_, 1, sizeof shown_);
  connect(refresh_, &QPushButton::clicked, this, [this] { core_.RequestSwInfo(); });
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("infoTimer"));
  connect(timer_, &QTimer::timeout, this, &AppInfoWindow::Refresh);
  timer_->start(kPeriod);
}

QString AppInfoWindow::InfoText(const montrel::SwInfoBlock &info) {
  // The date is packed: bits 0 to 4 hold the day, 5 to 8 the month and 9 to 14 the years since
  // 2000. 0x3261 gives 1, 3 and 25, printed as 1.3.2025.
  const unsigned date = info.RevisionDate;
  return QString::asprintf(
      "MagicNumber     : 0x%X\nProtocolVersion : %u\nProjectIdent    : %u\nRevisionDate    : %u.%u.%u\n"
      "HWVersion       : %u\nHWRevision      : %u\nSWVersion       : %u\nSWRevision      : %u\n"
      "DataVersion     : %u\nNvDataVersion   : %u",
      unsigned{info.MagicNumber}, unsigned{info.ProtocolVersion}, unsigned{info.ProjectIdent}, date & 0x1Fu,
      (date >> 5) & 0x0Fu, 2000u + ((date >> 9) & 0x3Fu), unsigned{info.HWVersion}, unsigned{info.HWRevision},
      unsigned{info.SWVersion}, unsigned{info.SWRevision}, unsigned{info.DataVersion},
      unsigned{info.NvDataVersion});
}

void AppInfoWindow::Refresh() {
  if (core_.IsOpen()) {
    const montrel::SwInfoBlock now = core_.SwInfo();
    // Comparing the raw bytes with the block last shown saves setting the same text on each tick.
    if (std::memcmp(&now, &shown_, sizeof now) != 0) {
      shown_ = now;
      text_->setText(InfoText(shown_));
    }
  }
  // An open port without a device still updates the text above but leaves it greyed; after
  // closing, the last text stays, greyed too.
  const bool live = core_.IsOpen() && core_.IsDeviceConnected();
  text_->setEnabled(live);
  refresh_->setEnabled(live);
}
