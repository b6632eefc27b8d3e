// A parameter tree loaded from the test description in a scratch folder,
// and the core's side of the exchange played by hand: values and failures
// put into the notification queues, queued writes looked at and completed.
#pragma once

#include <QTest>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "coreaccess.h"
#include "parvane/xplock.h"
#include "parvane/xptree.h"
#include "testdescription.h"

class TreeFixture {
 public:
  // Loads the test description, or another description text.
  explicit TreeFixture(const QString &xml = testdesc::text()) {
    char tmpl[] = "/tmp/parvane-window-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      qFatal("no scratch folder");
    }
    dir = tmpl;
    description = dir + "/device.xml";
    testdesc::write(description, xml);
    status = tree.Load(description);
  }
  ~TreeFixture() {
    tree.Unload();
    [[maybe_unused]] const int rc = std::system(("rm -rf '" + dir + "'").c_str());
  }

  CXpNode *node(const char16_t *path) { return tree.FindNode(path); }

  // A response for the parameter: its bytes decoded, every subscribed item
  // queued as the core queues them, then dispatched.
  void respond(const char16_t *path, std::vector<uint8_t> bytes) {
    {
      CXpLock lock;
      CXpNode *n = node(path);
      n->SetRawData(bytes.data(), bytes.size());
      const bool changed = n->DecodeRaw();
      if (CXpRComm *list = tree.GetReadList(n->GetParamIndex())) {
        for (CXpRObjItem *item : list->GetItems()) {
          item->Changed = item->Changed || changed;
          item->Done = true;
          tree.QueueReadItem(XPQ_READ_DONE, item);
        }
        list->Done = true;
      }
    }
    XpDispatchNotifications(&tree);
  }
  // The request for the parameter failed.
  void fail(const char16_t *path) {
    {
      CXpLock lock;
      if (CXpRComm *list = tree.GetReadList(node(path)->GetParamIndex())) {
        for (CXpRObjItem *item : list->GetItems()) {
          item->Delivered = false;
          item->Changed = false;
          tree.QueueReadItem(XPQ_READ_FAILED, item);
        }
        list->Done = false;
      }
    }
    XpDispatchNotifications(&tree);
  }
  // The oldest queued write, or null.
  const CXpWObjItem *firstWrite() {
    CXpLock lock;
    const CXpWComm *write = tree.GetFirstWrite();
    return write == nullptr ? nullptr : write->GetItem();
  }
  size_t writes() {
    CXpLock lock;
    return tree.GetWriteCount();
  }
  void completeWrite() {
    {
      CXpLock lock;
      tree.FinishFirstWrite(XPQ_WRITE_DONE);
    }
    XpDispatchNotifications(&tree);
  }
  // Subscribed items of the parameter.
  std::vector<CXpRObjItem *> items(const char16_t *path) {
    CXpLock lock;
    CXpRComm *list = tree.GetReadList(node(path)->GetParamIndex());
    return list == nullptr ? std::vector<CXpRObjItem *>{} : list->GetItems();
  }

  std::string dir;
  std::string description;
  CXpTree tree;
  int status = -1;
};
