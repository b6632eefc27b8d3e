// The base of Montrel's child windows: modeless dialogs the main dialog owns,
// created hidden and shown from its Window menu. A window tells the menu when
// it is shown or hidden, so the item's check mark follows it; closing (close
// box or Esc) only hides it.
#pragma once

#include <QDialog>
#include <QFont>
#include <functional>

#include "montrelcfg.h"

class ChildWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ChildWindow(QWidget *parent);

  // Shows or hides the window; showing also checks its menu item.
  virtual void ShowWin(bool show);
  // Moves and sizes the window to the rectangle and puts it at the bottom.
  void MoveToRect(const montrel::CfgRect &rect);
  // The same for any window, the main dialog too.
  static void PlaceAt(QWidget *window, const montrel::CfgRect &rect);
  // Moves any window to left, top keeping its size; a place where no part
  // of it would be on the desktop gives the nearest place inside.
  static void MoveOnto(QWidget *window, int32_t left, int32_t top);
  // The window's rectangle with the window manager's frame around it, as
  // the window system has it now; the window's own while no frame is known.
  static QRect FrameRect(const QWidget *window);
  // The restored rectangle, also of a minimised or maximised window.
  montrel::CfgRect Rect() const;
  // Shows the window and brings it to the top without moving it.
  void ShowOnTop();

  // Courier New of the given cell height, or the system's fixed font.
  static QFont FixedFont(int height);

  // Places the window the first time it is shown without a position of its
  // own (none from the layout file, never moved); without one it is centred
  // over its parent. Later shows keep where it was left.
  using FirstPlacement = std::function<void(ChildWindow &)>;
  void SetFirstPlacement(FirstPlacement placement) { firstPlacement_ = std::move(placement); }
  // Whether the window has a position of its own: it was shown, or placed
  // (from the layout file, or by a move).
  bool HasOwnPlace() const { return testAttribute(Qt::WA_Moved); }
  // Gives a window never sized the size its first show would give it.
  void TakeFirstSize();
  void setVisible(bool visible) override;

 signals:
  void shownChanged(bool shown);

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  // Gives a window without a position of its own the size and the place it
  // first opens with; does nothing to a window that has one.
  void TakeFirstPlace();

  FirstPlacement firstPlacement_;
};
