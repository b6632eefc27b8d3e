// What the windows ask of the connection core through the tree they observe.
#pragma once

class CXpTree;

// True while the tree's core holds an open connection; a tree that is no
// core (a description loaded on its own) counts as connected, so that its
// queued notifications are shown.
bool XpIsConnected(const CXpTree *tree);

// Drains the core's notification queues into the observers (GUI thread).
void XpDispatchNotifications(CXpTree *tree);
