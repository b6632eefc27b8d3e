// Receive-path throughput: a long stream of framed Qdp-sized messages pushed
// byte by byte through link layer 1A and checked by link layer 2A, beside a
// plain memcpy of the same stream (the ceiling) and the CRC-16 alone. The
// closing line gives deframe+check as a fraction of memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crc16.h"
#include "uklp1a.h"
#include "uklp2a.h"

namespace {

constexpr size_t kMessages = 512;
constexpr size_t kMessageBytes = 254;  // plus the CRC: 256 on the wire, unescaped

struct Stream {
  std::vector<uint8_t> Wire;     // framed, escaped, with CRCs
  std::vector<uint8_t> Payload;  // the messages back to back
};

const Stream &TestStream() {
  static Stream s = [] {
    Stream st;
    uint32_t x = 12345;
    for (size_t m = 0; m < kMessages; m++) {
      std::vector<uint8_t> msg(kMessageBytes);
      for (auto &b : msg) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
      }
      st.Payload.insert(st.Payload.end(), msg.begin(), msg.end());
      crc16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, msg.data(), (uint16_t)msg.size());
      msg.push_back((uint8_t)crc);
      msg.push_back((uint8_t)(crc >> 8));
      st.Wire.push_back(0x10);
      st.Wire.push_back(0x01);
      for (uint8_t b : msg) {
        st.Wire.push_back(b);
        if (b == 0x10) {
          st.Wire.push_back(0x10);
        }
      }
      st.Wire.push_back(0x10);
      st.Wire.push_back(0x03);
    }
    return st;
  }();
  return s;
}

struct RxBuf {
  BUFDESC Desc;
  uint8_t Data[300];
};

struct Receiver {
  COMMDESC Cmm{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  RxBuf Bufs[2]{};
  size_t Good = 0;

  Receiver() {
    CommInitialize(&Cmm, 10);
    Klp1AInitialize(&L1, &Cmm);
    Klp2AInitialize(&L2, &Cmm, 0x1021, FALSE, 0xFFFF);
    Cmm.flRunning = TRUE;
    for (auto &b : Bufs) {
      Cmm.RecvBuffPrepare(&Cmm, &b.Desc, sizeof(b.Data));
    }
  }
  // What an engine does with each completed message: check, give back.
  void Drain() {
    while (Cmm.Rcv.flMsgEnd != 0) {
      Cmm.Rcv.flMsgEnd = (uint16_t)(Cmm.Rcv.flMsgEnd - 1);
      RSTSTYPE st;
      BUFDESC *b = Cmm.Recv(&Cmm, &st);
      if (b != nullptr) {
        Good += st == RSTS_OK;
        Cmm.RecvBuffPrepare(&Cmm, b, b->BufSize);
      }
    }
  }
};

void BM_DeframeAndCheck(benchmark::State &_state) {
  const Stream &s = TestStream();
  Receiver rx;
  for (auto _ : _state) {
    for (uint8_t b : s.Wire) {
      rx.Cmm.cbPutChar(&rx.Cmm, b);
      if (rx.Cmm.Rcv.flMsgEnd != 0) {
        rx.Drain();
      }
    }
  }
  if (rx.Good != kMessages * (size_t)_state.iterations()) {
    _state.SkipWithError("a message failed its check");
  }
  _state.SetBytesProcessed((int64_t)(_state.iterations() * s.Wire.size()));
}
BENCHMARK(BM_DeframeAndCheck);

void BM_Memcpy(benchmark::State &_state) {
  const Stream &s = TestStream();
  std::vector<uint8_t> dst(s.Wire.size());
  for (auto _ : _state) {
    std::memcpy(dst.data(), s.Wire.data(), s.Wire.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  _state.SetBytesProcessed((int64_t)(_state.iterations() * s.Wire.size()));
}
BENCHMARK(BM_Memcpy);

void BM_Crc16(benchmark::State &_state) {
  const Stream &s = TestStream();
  for (auto _ : _state) {
    for (size_t m = 0; m < kMessages; m++) {
      benchmark::DoNotOptimize(
          CalcBuffCrc16(0x1021, FALSE, 0xFFFF, &s.Payload[m * kMessageBytes], (uint16_t)kMessageBytes));
    }
  }
  _state.SetBytesProcessed((int64_t)(_state.iterations() * s.Payload.size()));
}
BENCHMARK(BM_Crc16);

// Keeps each benchmark's bytes per second for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &_runs) override {
    for (const auto &r : _runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && !r.error_occurred) {
        mRates[r.run_name.function_name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(_runs);
  }
  void PrintRatio() {
    double deframe = mRates["BM_DeframeAndCheck"];
    double copy = mRates["BM_Memcpy"];
    double crc = mRates["BM_Crc16"];
    if (deframe > 0 && copy > 0) {
      std::printf("deframe+CRC %.1f MB/s, CRC-16 alone %.1f MB/s, memcpy %.1f MB/s: deframe+CRC / memcpy = %.4f\n",
                  deframe / 1e6, crc / 1e6, copy / 1e6, deframe / copy);
    }
  }

 private:
  std::map<std::string, double> mRates;
};

}  // namespace

int main(int _argc, char **_argv) {
  benchmark::Initialize(&_argc, _argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
