// The base of Montrel's child windows: modeless dialogs the main dialog owns,
// created hidden and shown from its Window menu. A window tells the menu when
// it is shown or hidden, so the item's check mark follows it; closing (close
// box or Esc) only hides it.
#pragma once

#include <QDialog>
#include <QFont>
#include <functional>
#include <optional>

#include "montrelcfg.h"

class ChildWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ChildWindow(QWidget *parent);

  // Shows or hides the window; showing also checks its menu item.
  virtual void ShowWin(bool show);
  // Restores the window to a rectangle of the layout file. Where the window
  // fits wholly in the desktop's available area at that place, frame and
  // all, it goes there, at the bottom, and true. Elsewhere (saved with a
  // larger desktop, or any number a file may hold) it takes the
  // rectangle's size, cut to that area, and no place of its own: it opens
  // as a window shown for the first time does; false. A frame not yet
  // built is taken to be like the main dialog's.
  bool MoveToRect(const montrel::CfgRect &rect);
  // The same at the rectangle's left and top, keeping the window's size
  // (the bootloader window).
  bool MoveOnto(const montrel::CfgRect &rect);
  // Moves and sizes any window (the main dialog) to the rectangle, cut and
  // moved as far as needed to lie wholly in the desktop's available area,
  // frame and all; again once the window manager has framed it.
  static void PlaceAt(QWidget *window, const montrel::CfgRect &rect);
  // The rectangle of the layout file that did not fit, while the window
  // has not been shown since: a save keeps it for a desktop it fits on.
  const std::optional<montrel::CfgRect> &UnfitRect() const { return unfitRect_; }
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
  // MoveToRect and MoveOnto; _wanted null keeps the window's size.
  bool Restore(const montrel::CfgRect &rect, QSize wanted);

  FirstPlacement firstPlacement_;
  std::optional<montrel::CfgRect> unfitRect_;
};
