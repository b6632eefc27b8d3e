// Parvane's core object: the parameter tree of one device description with
// the connection to the device. It turns the tree's due read subscriptions
// and queued writes into Qdp requests, one at a time, on the 1 ms tick
// thread, and turns the replies into entries of the tree's notification
// queues, which DispatchNotifications empties into the observers on the GUI
// thread.
//
// The program has one core: it sets up the tick source and is the first and
// last user of the program-wide lock. The tick hook reaches it through a
// process-wide pointer that is set only once the core is fully built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qelxml/xfile.h>

#include "parvane/xpcommtext.h"
#include "parvane/xplinkrules.h"
#include "parvane/xptree.h"
#include "tcpclient.h"
#include "uart.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

// Results of CXpCore::Open besides the description's load status.
enum XpOpenStatus : int {
  XPO_OK = 0,
  XPO_COMM_FAILED = 6,   // the transport did not open
  XPO_ALREADY_OPEN = 8,  // the core is connected already
};

// A warning the core records for the user (it never shows anything itself).
struct XpWarning {
  std::string Text;     // UTF-8
  std::string Caption;  // UTF-8
};

class CXpCore : public CXpTree, private CXpLinkRules::Actions {
 public:
  // Default reply time-outs, ms.
  static constexpr int kComTimeout = 600;
  static constexpr int kPipeTimeout = 600;
  static constexpr int kTcpTimeout = 6000;
  static constexpr uint8_t kRetries = 3;

  // Constructs a core and runs Open with the arguments; the core is returned
  // whatever Open returned (see GetStatus). A time-out of 0 selects the
  // default.
  static std::unique_ptr<CXpCore> Create(const std::filesystem::path& parameterFile, XStringView commPort,
                                         int comTimeout = 0, int pipeTimeout = 0, int tcpTimeout = 0);

  CXpCore();
  CXpCore(const CXpCore&) = delete;
  CXpCore& operator=(const CXpCore&) = delete;
  // Closes, stops the tick source and restores the tick tasks.
  ~CXpCore() override;

  // Loads the description and opens the connection named by commPort (or, when
  // it is empty, by the "CommPort" element of the companion file: the
  // description's name with ".xml" replaced by "Conf.xml"); then sends the
  // software-information request. XpOpenStatus or the load status.
  int Open(XStringView commPort, const std::filesystem::path& parameterFile, int comTimeout = 0,
           int pipeTimeout = 0, int tcpTimeout = 0);
  // Opens the transport, the link layers and the master engine: 0 or 6.
  int OpenComm(XStringView commPort, int comTimeout = 0, int pipeTimeout = 0, int tcpTimeout = 0);
  // Stops and closes the engine and the transport; waits without the lock.
  int CloseComm();
  // Disconnects and unloads the tree. Must not be called with the lock held.
  void Close();
  // Unloading a core closes it.
  void Unload() override;

  // The tick hook's steps (the tick thread only).
  void Tick();
  void ProcessRequests();
  // One tick's pump: Tick, ProcessRequests, Tick; then, while a request is on
  // its way and the tick has time left, its reply is taken as soon as it
  // arrives and the next request leaves in the same step.
  void PumpStep();
  // Builds the next read request from the due read lists (under the lock).
  void BuildReadRequest();
  // Empties the notification queues into the observers (the GUI thread). A
  // version warning recorded since the last call goes to the warning sink
  // first.
  void DispatchNotifications();

  // Receives each version warning on the GUI thread, from the dispatcher.
  void SetWarningSink(std::function<void(const XpWarning&)> sink);
  // The warnings not yet handed to a sink (taken out).
  std::vector<XpWarning> TakeWarnings();

  // What Create's Open returned.
  int GetOpenStatus() const { return OpenStatus; }
  bool IsConnected() const;
  bool IsLinkUp() const override;
  // What the last OpenComm chose, and the engine's reply time-out.
  const XpCommTarget& GetCommTarget() const { return Target; }
  uint16_t GetReplyTimeout() const;
  // The current read request: parameter indexes in request order.
  std::vector<int> GetRequestIndexes() const;
  // Lengths of the write queue and of a notification queue.
  size_t GetQueueLength(XpQueue queue) const { return GetQueueSize(queue); }

  // The engine's callbacks, by the core's handlers.
  void CheckVersion(const QDP_SWINFO& info);
  void OnGetParamRsp(uint32_t code, const uint8_t* data, uint16_t size);
  void OnSetParamRsp(uint32_t code);
  void OnGetBlockParamRsp(uint8_t count, const uint32_t* codes, const uint8_t* data, uint16_t size);
  void OnTimeout(uint8_t msgId);
  void OnErrorRsp(uint8_t msgId, uint16_t status);
  // A reply that answers nothing awaited (a late one).
  void OnLateRsp(const QDPBUFDESC& reply);
  // The device answers again (after the link was lost, or for the first
  // time): the once-per-connection reads are due again, every read that
  // failed is due at once, and the software information is owed.
  void OnConnected();

 private:
  // The link rules' decisions (under the lock).
  void FailReads(int index) override;
  void WriteDone(uint64_t write) override;
  void WriteFailed(uint64_t write, XpWriteFailure why, uint16_t status) override;
  void LinkLost() override;
  void LinkBack() override { OnConnected(); }

  // A read reply's value bytes for one request entry, read at readAt.
  void CompleteRead(const XpRequestEntry& entry, const uint8_t* data, lticks_t readAt, lticks_t now, bool up);
  // A read reply's values, in the order of the entries it answers, from the
  // first, as far as their codes and sizes place them; the link rules learn
  // how far that was.
  void TakeValues(const CXpLinkRules::Reply& reply, uint8_t count, const uint32_t* codes, const uint8_t* data,
                  size_t size);
  // The read time a due item takes from a reply to the request of
  // requestTime: the last time on its grid of periods from the time it was
  // due that is not after the request.
  static lticks_t OnItsGrid(const CXpRObjItem& item, lticks_t requestTime);
  // The read time the due items of a request's reply take: the latest of
  // their times on their own grids.
  lticks_t ReadTimeOf(const std::vector<XpRequestEntry>& entries, lticks_t requestTime, lticks_t now, bool up);
  // The item's owner is handed a failure, unless its last notification was
  // one; the item is read again on its grid a period later.
  void FailItem(CXpRObjItem* item, lticks_t now, bool quiet);
  // The oldest queued write fails, and why.
  void FailFirstWrite(XpWriteFailure why, uint16_t status);
  // The link rules' verdict is on the write sent and still the oldest
  // queued; it waits for none from then on.
  bool IsSentWrite(uint64_t write);
  // Leaves without code go to the failed queues instead of the wire.
  void FailUncoded();
  // A request of the pump (or the software information) awaits its reply.
  bool RequestInFlight();
  // Sends the current read request, the oldest queued write, or the
  // software-information request, with what the link rules give it.
  void SendReadRequest();
  void SendWrite();
  void SendSwInfo();
  // Sets the engine's attempts for the next request.
  void SetAttempts(CXpLinkRules::Kind kind, const std::vector<XpRequestEntry>& entries);
  // Tells the link rules what the engine has just sent.
  void Sent(CXpLinkRules::Kind kind, const std::vector<XpRequestEntry>& entries, uint64_t write = 0);
  // Follows the TCP connection: a connection closed or reset by the peer
  // ends what was in flight at once, and the link rules learn of it.
  void FollowTcpLink();
  // Without a TCP connection every due read fails, and a queued write,
  // instead of going out.
  void FailWithoutLink();

  int OpenStatus = 0;           // Create's Open result
  bool Connected = false;       // between a successful Open and Close
  bool PumpBusy = false;        // re-entrancy of Tick and ProcessRequests
  bool DispatchBusy = false;    // re-entrancy of DispatchNotifications
  bool SwInfoDue = false;       // a software-information request is owed
  std::unique_ptr<CXDocument> ConfDocument;  // the companion configuration document
  XpCommTarget Target;
  UARTDESC ComTransport{};
  VPIPEDESC PipeTransport{};
  TCPDESC TcpTransport{};
  KLP1ADESC Link1A{};
  KLP2ADESC Link2A{};
  QDPDESC Engine{};
  bool EngineOpen = false;
  CXpLinkRules Rules{*this, *this};
  uint64_t SentWrite = 0;           // the write on its way or awaiting its verdict (its id)
  bool TcpSeenUp = false;           // the TCP connection existed at the last look
  uint32_t TcpSeenConnects = 0;     // and had this count
  std::vector<XpWarning> Warnings;  // recorded on the tick thread
  std::function<void(const XpWarning&)> WarningSink;
};

// The process-wide core the tick hook drives; null while none is fully built.
CXpCore* XpCurrentCore();
