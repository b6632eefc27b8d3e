// Copying the items of one popup menu into another, the way the chart panes
// assemble their context menus from smaller menus.
#pragma once

class QMenu;

// Appends copies of the source's items to the target, in order: plain items
// with their text, identifier (the action's data), check and gray (enabled)
// state; separators as separators; submenus as new submenus owned by the
// target, copied the same way. When the source has items and the target
// already has some, a separator comes first if either separator flag is set.
// An empty source changes nothing. Returns false when an item could not be
// made (the target keeps what was appended before).
bool CopyMenuItems(QMenu *target, const QMenu *source, bool separator, int separatorArgument);
