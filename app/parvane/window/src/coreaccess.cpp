#include "coreaccess.h"

#include "parvane/xpcore.h"

bool XpIsConnected(const CXpTree *tree) {
  if (const auto *core = dynamic_cast<const CXpCore *>(tree)) {
    return core->IsConnected();
  }
  return tree != nullptr;
}

void XpDispatchNotifications(CXpTree *tree) {
  if (auto *core = dynamic_cast<CXpCore *>(tree)) {
    core->DispatchNotifications();
    return;
  }
  // A description loaded without a connection: its queues are filled by
  // hand (tests), and drained here as the core would.
  if (tree != nullptr) {
    for (int queue = 0; queue < XPQ_COUNT; queue++) {
      while (tree->DeliverNext(static_cast<XpQueue>(queue))) {
      }
    }
  }
}
