// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of kelvaro's line rules over whole real tool outputs, in bytes of
// output per second: the discovery cut over hwinfo's listing, the PTUUID cut
// over blkid's line, and each of the seven extractors (and all seven in the
// order the reader applies them, and SMART::parseLine, which the reader
// calls for every line and which passes over a line that holds no key)
// over smartctl's output for an ATA disk and for the large output. Every line
// is handed over as the program sees it, newline kept. The tagged lines the
// extractors print go to a stream that discards them. Then the health
// verdict (judgeHealth) over the same two outputs, kept as the reader keeps
// them, line by line.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "health.h"
#include "listing.h"
#include "smart.h"

namespace {

struct Output {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
};

Output readOutput(const std::string& name) {
  std::ifstream in(std::string(KELVARO_BENCH_FIXTURES) + "/" + name);
  if (!in) {
    std::cerr << "cannot read fixture " << name << "\n";
    std::exit(1);
  }
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  Output out;
  out.bytes = text.size();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

const Output& output(const std::string& name) {
  static std::vector<std::pair<std::string, Output>> cache;
  for (auto& [n, o] : cache)
    if (n == name) return o;
  cache.emplace_back(name, readOutput(name));
  return cache.back().second;
}

// Swallows what the extractors print while a benchmark runs.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class Quiet {
 public:
  Quiet() : saved(std::cout.rdbuf(&null)) {}
  ~Quiet() { std::cout.rdbuf(saved); }

 private:
  NullBuffer null;
  std::streambuf* saved;
};

void BM_Discovery(benchmark::State& state) {
  const Output& out = output("hwinfo-short-disk.txt");
  for (auto _ : state)
    for (const std::string& line : out.lines)
      benchmark::DoNotOptimize(diskPathFromLine(line));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(out.bytes));
}
BENCHMARK(BM_Discovery);

void BM_Ptuuid(benchmark::State& state) {
  const Output& out = output("blkid-sda.txt");
  for (auto _ : state)
    for (const std::string& line : out.lines)
      benchmark::DoNotOptimize(ptuuidFromLine(line));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(out.bytes));
}
BENCHMARK(BM_Ptuuid);

// Each extractor takes its line by value, so the copy it is handed is part
// of what it costs; SMART::parseLine takes the line by reference.
using Extract = void (*)(const std::string&);

void readWith(benchmark::State& state, const std::string& fixture,
              Extract extract) {
  const Output& out = output(fixture);
  Quiet quiet;
  for (auto _ : state) {
    SMART::clearSlots();
    for (const std::string& line : out.lines) extract(line);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(out.bytes));
}

void allSeven(const std::string& line) {
  SMART::parseModelFamily(line);
  SMART::parseModelName(line);
  SMART::parseSerial(line);
  SMART::parseCapacity(line);
  SMART::parseErrorCount(line);
  SMART::parsePowerOnHours(line);
  SMART::KELVARO_COUNTER_NAME(parsePowerCycle, parseSpinUpCount)(line);
}

struct Extractor {
  const char* name;
  Extract extract;
};

const Extractor kExtractors[] = {
    {"parseModelFamily",
     [](const std::string& l) { SMART::parseModelFamily(l); }},
    {"parseModelName", [](const std::string& l) { SMART::parseModelName(l); }},
    {"parseSerial", [](const std::string& l) { SMART::parseSerial(l); }},
    {"parseCapacity", [](const std::string& l) { SMART::parseCapacity(l); }},
    {"parseErrorCount",
     [](const std::string& l) { SMART::parseErrorCount(l); }},
    {"parsePowerOnHours",
     [](const std::string& l) { SMART::parsePowerOnHours(l); }},
    {KELVARO_COUNTER_NAME("parsePowerCycle", "parseSpinUpCount"),
     [](const std::string& l) {
       SMART::KELVARO_COUNTER_NAME(parsePowerCycle, parseSpinUpCount)(l);
     }},
    {"allSeven", allSeven},
    {"parseLine", [](const std::string& l) { SMART::parseLine(l); }},
};

const struct {
  const char* name;
  const char* fixture;
} kSmartOutputs[] = {
    {"ata", "smartctl-sde.json"},
    {"large", "smartctl-large.json"},
};

int registerExtractors() {
  for (const auto& o : kSmartOutputs)
    for (const Extractor& e : kExtractors) {
      const std::string fixture = o.fixture;
      const auto extract = e.extract;
      benchmark::RegisterBenchmark(
          (std::string("BM_") + e.name + "/" + o.name).c_str(),
          [fixture, extract](benchmark::State& state) {
            readWith(state, fixture, extract);
          });
    }
  return 0;
}
const int registered = registerExtractors();

void judgeOutput(benchmark::State& state, const std::string& fixture) {
  const Output& out = output(fixture);
  SmartctlOutput kept;
  for (const std::string& line : out.lines) kept.add(line);
  SmartctlEnd end;
  end.exitStatus = 0;
  for (auto _ : state) benchmark::DoNotOptimize(judgeHealth(end, kept));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(out.bytes));
}

int registerVerdicts() {
  for (const auto& o : kSmartOutputs) {
    const std::string fixture = o.fixture;
    benchmark::RegisterBenchmark(
        (std::string("BM_judgeHealth/") + o.name).c_str(),
        [fixture](benchmark::State& state) { judgeOutput(state, fixture); });
  }
  return 0;
}
const int verdictsRegistered = registerVerdicts();

}  // namespace

BENCHMARK_MAIN();
