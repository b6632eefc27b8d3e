// Montrel's connection to one device: the transport (a COM port, the FIFO
// pair or a TCP connection), its link layers, the protocol proxy and the five
// masters. Tick, run every millisecond on the tick thread, checks that the
// device answers test messages, probes the boot loader when it does not,
// reads the software information every 10 s and reloads the debug windows
// when it changes, and steps every master.
//
// One core lock guards the masters against the two threads: Tick holds it
// for its whole step, and every call a window makes into the core or a
// master is made holding it (Lock()). It is the outermost lock: the proxy's
// session and client locks and the fast lock are taken inside it, never the
// other way round, and it is never held across a sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "blmaster.h"
#include "dbgwmaster.h"
#include "mtmasters.h"
#include "stmachine.h"
#include "tcpclient.h"
#include "uart.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "vpipe.h"
#include "xor8.h"

namespace montrel {

class CQdpMProxy;

class MTCore {
 public:
  MTCore();
  ~MTCore();
  MTCore(const MTCore &) = delete;
  MTCore &operator=(const MTCore &) = delete;

  // Opens the connection on a closed core: with usePipes the FIFO pair named
  // by text ("<text>A" read, "<text>B" written); else with useTcp the TCP
  // connection to "<host>:<port>" (port 1-65535); else COM port comPort with
  // 8 data bits, the parity index (0 none, 1 even, 2 odd) and stop-bit index
  // (0 one, 1 two). Link layer 1A, then the CRC-16 layer or, with useXor,
  // the xor8 layer. False when anything fails; what was opened is closed again.
  bool Open(uint8_t comPort, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits, bool usePipes,
            const std::u16string &text, bool useTcp, bool useXor, uint32_t comOption, uint32_t unused);
  // Why the last Open failed, as its transport or layer told; empty when
  // it did not say (or did not fail).
  const std::string &OpenFailure() const { return mOpenFailure; }
  // False when not open. Resets the bootloader master, detaches the others,
  // waits 500 ms for requests in flight, stops the masters and closes.
  bool Close();
  // One step; does nothing unless open. Tick thread, every millisecond.
  void Tick();

  bool IsOpen() const { return mOpen != 0; }
  bool IsReady() const { return mOpen != 0; }
  bool IsDeviceConnected() const { return mConnected != 0; }
  bool IsSwInfoKnown() const { return mSwInfoKnown != 0; }
  // The last software information accepted (zero until one is).
  SwInfoBlock GetSwInfo() const;
  bool IsCrcUsed() const { return mCrcUsed != 0; }

  void AttachBootloader(uint16_t pollPeriod);
  void AttachBootloaderNoPoll();
  void ResetBootloader();

  // The core lock: held by Tick; windows hold it around their calls.
  std::recursive_mutex &Lock() { return mLock; }
  CBLoaderMaster &Bootloader() { return *mBootloader; }
  CDbgwMaster &Dbgw() { return *mDbgw; }
  CSwInfoMaster &SwInfo() { return *mSwInfo; }
  CTstMsgMaster &TstMsg() { return *mTstMsg; }
  CKeyMaster &Key() { return *mKey; }
  // The device's messages the proxy still keeps for a client (0 while closed).
  size_t InboundCount() const;

 private:
  void MainStep();
  void RunSwInfoMachine();
  COMMDESC *Transport();
  void CloseTransport();
  bool OpenTransport(uint8_t comPort, uint32_t baud, uint8_t parity, uint8_t stopBits,
                     const std::u16string &text, uint32_t comOption);

  std::atomic<uint8_t> mInitialized{0};
  std::unique_ptr<CBLoaderMaster> mBootloader;
  std::unique_ptr<CDbgwMaster> mDbgw;
  std::unique_ptr<CSwInfoMaster> mSwInfo;
  std::unique_ptr<CTstMsgMaster> mTstMsg;
  std::unique_ptr<CKeyMaster> mKey;
  SwInfoBlock mInfo{};  // guarded by the fast lock
  STMACHINE mMain;
  STMACHINE mSwInfoStm;
  lticks_t mMainTimer = 0;
  lticks_t mSwInfoTimer = 0;
  lticks_t mSwInfoRetryTimer = 0;
  VPIPEDESC mPipe{};
  UARTDESC mUart{};
  TCPDESC mTcp{};
  KLP1ADESC mL1{};
  KLP2ADESC mL2{};
  KLPXORDESC mLx{};
  uint32_t mTestCounter = 1;
  std::unique_ptr<CQdpMProxy> mProxy;
  std::atomic<uint8_t> mBootloaderBusy{0};
  std::atomic<uint8_t> mConnected{0};
  std::atomic<uint8_t> mOpen{0};
  std::atomic<uint8_t> mPipeUsed{0};
  std::atomic<uint8_t> mTcpUsed{0};
  std::atomic<uint8_t> mCrcUsed{0};
  std::atomic<uint8_t> mSwInfoKnown{0};
  std::string mOpenFailure;  // GUI thread only, like Open
  mutable std::recursive_mutex mLock;
};

}  // namespace montrel
