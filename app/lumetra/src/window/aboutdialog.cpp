/*
 * Lays out the program's icon beside its name and version, above an OK button that closes the
 * dialog; the widgets are children of the dialog, which deletes them with itself.
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pictures.h"

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle(tr("About Lumetra"));
  setObjectName("about");

  auto *icon = new QLabel(this);
  icon->setPixmap(lumetraIcon().pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto *text = new QLabel(
      tr("Lumetra, Version %1\nSimulated lambda-probe sensor board").arg(QStringLiteral(LUMETRA_VERSION)),
      this);

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto *row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  // The dialog keeps the size its contents ask for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
