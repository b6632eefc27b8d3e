#include "coreaccess.h"

#include "parvane/xptree.h"

bool XpIsConnected(const CXpTree *tree) { return tree != nullptr; }

void XpDispatchNotifications(CXpTree *tree) {
  if (tree == nullptr) {
    return;
  }
  for (int queue = 0; queue < XPQ_COUNT; queue++) {
    while (tree->DeliverNext(static_cast<XpQueue>(queue))) {
    }
  }
}
