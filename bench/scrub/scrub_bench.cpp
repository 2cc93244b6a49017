#include "utils/error_sanitizer.h"

#include <benchmark/benchmark.h>

#include <functional>

using namespace orvel;

namespace {

QString repeatTo(const QString &unit, qsizetype size) {
  QString out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

// Inputs that make naive patterns backtrack: long runs that almost match.
const std::vector<std::pair<const char *, QString>> &shapes() {
  static const std::vector<std::pair<const char *, QString>> s = {
      {"ordinary", repeatTo(QStringLiteral("Exception: request failed (503) for user a@b.io token=abcdefghijkl "), 1 << 20)},
      {"base64_run_no_padding", repeatTo(QStringLiteral("QUJD"), 1 << 20) + QStringLiteral("!=")},
      {"urls_without_spaces", repeatTo(QStringLiteral("https://x/"), 1 << 20)},
      {"email_local_parts", repeatTo(QStringLiteral("a.a.a.a."), 1 << 20) + QStringLiteral("@")},
      {"keywords", repeatTo(QStringLiteral("token:token="), 1 << 20)},
  };
  return s;
}

void BM_SanitizeError(benchmark::State &state, const QString &input) {
  for (auto _ : state) benchmark::DoNotOptimize(ErrorSanitizer::sanitizeError(input));
  state.SetBytesProcessed(state.iterations() * input.size() * 2);
}

void BM_SanitizeShortText(benchmark::State &state) {
  const QString text = QStringLiteral("Exception: Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789 (401)");
  for (auto _ : state) benchmark::DoNotOptimize(ErrorSanitizer::sanitizeError(text));
}
BENCHMARK(BM_SanitizeShortText);

// Whole megabytes are cut at the limit; below it the cost grows linearly.
const bool registered = []() {
  for (const auto &[name, input] : shapes()) {
    benchmark::RegisterBenchmark((std::string("BM_SanitizeError_1MiB/") + name).c_str(), [input = input](benchmark::State &s) {
      BM_SanitizeError(s, input);
    })->Unit(benchmark::kMicrosecond);
    for (qsizetype size : {qsizetype(2048), qsizetype(8192), ErrorSanitizer::kMaxScrubbedLength}) {
      benchmark::RegisterBenchmark((std::string("BM_SanitizeError_") + std::to_string(size) + "/" + name).c_str(),
                                   [input = input.left(size)](benchmark::State &s) { BM_SanitizeError(s, input); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

} // namespace

BENCHMARK_MAIN();
