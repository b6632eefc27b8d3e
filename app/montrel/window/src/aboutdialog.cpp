/*
 * Builds the About box once, in the constructor, from fixed texts and an OK button. The project
 * ident and version numbers are literals that repeat those in kVerInfo of the configuration code,
 * so a version change has to be made in both places.
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pictures.h"

MontrelAboutDialog::MontrelAboutDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Montrel"));
  setObjectName(QStringLiteral("about"));
  auto *icon = new QLabel(this);
  icon->setPixmap(montrelIcon().pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto *name = new QLabel(QString::asprintf("Montrel %d.%d", 3, 2), this);
  name->setObjectName(QStringLiteral("1001"));
  auto *data =
      new QLabel(QString::asprintf("Magic number: 0x%X\nProject ident: %d\nVersion: %d.%d\nData version: "
                                   "%d\nNvData version: %d\nPstData version: %d\nProtocol version: %d",
                                   0xCEF1, 32769, 3, 2, 1, 1, 1, 2),
                 this);
  data->setObjectName(QStringLiteral("1002"));
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // This layout and row start without a parent; addLayout gives each to the layout around it.
  auto *texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(data);
  auto *row = new QHBoxLayout;
  row->addWidget(icon);
  row->addLayout(texts, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  // Holds the dialog at its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
