// Receive-path throughput: a long stream of framed Qdp-sized messages taken
// through link layer 1A and checked by link layer 2A, the way a host
// transport hands them over (the chunk entry, one call per read) and the way
// an interrupt handler does (one cbPutChar per byte). Beside them, in the
// same run, the peers they are measured against: memcpy of the same bytes
// (the ceiling) and a plain table-driven CRC-16 over the same bytes. The
// closing lines give each receive path as a ratio to both.
#include <benchmark/benchmark.h>

#include <algorithm>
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
  RxBuf Bufs[4]{};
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

// The host transports read at most this much at once.
constexpr size_t kReadBytes = 10000;

void BM_DeframeAndCheck(benchmark::State &_state) {
  const Stream &s = TestStream();
  Receiver rx;
  for (auto _ : _state) {
    for (size_t pos = 0; pos < s.Wire.size();) {
      size_t len = std::min(kReadBytes, s.Wire.size() - pos);
      size_t end = pos + len;
      // A short answer means every buffer holds a message: the engine runs,
      // then the rest of the read goes in.
      while (pos < end) {
        pos += rx.Cmm.cbPutChunk(&rx.Cmm, &s.Wire[pos], end - pos);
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

void BM_DeframeAndCheckByBytes(benchmark::State &_state) {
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
BENCHMARK(BM_DeframeAndCheckByBytes);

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

// The textbook CRC-16/CCITT-FALSE: one 256-entry table, one lookup a byte.
// Kept here rather than taken from the library, so that the peer stays the
// same whatever the library's CRC becomes.
struct PlainCrc16 {
  uint16_t Table[256];
  PlainCrc16() {
    for (unsigned i = 0; i < 256; i++) {
      uint16_t crc = (uint16_t)(i << 8);
      for (int bit = 0; bit < 8; bit++) {
        crc = (crc & 0x8000u) ? (uint16_t)((crc << 1) ^ 0x1021u) : (uint16_t)(crc << 1);
      }
      Table[i] = crc;
    }
  }
  uint16_t operator()(const uint8_t *_data, size_t _len) const {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < _len; i++) {
      crc = (uint16_t)((crc << 8) ^ Table[(uint8_t)((crc >> 8) ^ _data[i])]);
    }
    return crc;
  }
};

void BM_PlainCrc16(benchmark::State &_state) {
  const Stream &s = TestStream();
  static const PlainCrc16 crc;
  for (auto _ : _state) {
    benchmark::DoNotOptimize(crc(s.Wire.data(), s.Wire.size()));
  }
  _state.SetBytesProcessed((int64_t)(_state.iterations() * s.Wire.size()));
}
BENCHMARK(BM_PlainCrc16);

// Keeps each benchmark's bytes per second for the closing ratios. With
// --benchmark_repetitions every repetition is reported and then the mean,
// median, standard deviation and coefficient of variation under the same
// name: the median stands for the benchmark (the deviation's "bytes per
// second" is no rate). Without an aggregate the median of the runs is used.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &_runs) override {
    for (const auto &r : _runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end() || r.error_occurred) {
        continue;
      }
      Rates &rates = mRates[r.run_name.function_name];
      if (r.run_type == Run::RT_Iteration) {
        rates.Runs.push_back(it->second.value);
      } else if (r.aggregate_name == "median") {
        rates.Median = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(_runs);
  }
  double Rate(const std::string &_name) {
    Rates &r = mRates[_name];
    if (r.Median > 0 || r.Runs.empty()) {
      return r.Median;
    }
    std::vector<double> v = r.Runs;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  void PrintRatios() {
    double copy = Rate("BM_Memcpy");
    double crc = Rate("BM_PlainCrc16");
    // A filter may leave a peer out: a ratio needs both of its rates.
    if (copy <= 0 || crc <= 0) {
      std::printf("no ratios: memcpy and the plain CRC-16 must both run\n");
      return;
    }
    std::printf("memcpy %.1f MB/s, plain table-driven CRC-16 %.1f MB/s over the same bytes\n", copy / 1e6,
                crc / 1e6);
    for (const char *name : {"BM_DeframeAndCheck", "BM_DeframeAndCheckByBytes"}) {
      double rate = Rate(name);
      if (rate > 0) {
        std::printf("%s: deframe+CRC %.1f MB/s = %.4f of memcpy, %.2f of the plain CRC\n", name, rate / 1e6,
                    rate / copy, rate / crc);
      }
    }
  }

 private:
  struct Rates {
    std::vector<double> Runs;
    double Median = 0;
  };
  std::map<std::string, Rates> mRates;
};

}  // namespace

int main(int _argc, char **_argv) {
  benchmark::Initialize(&_argc, _argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
