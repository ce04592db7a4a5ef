// Speed of the Japanese conversions against glibc iconv on the same 10 MB of mixed text, and of
// HtmlToText and DetectCharset on a 1 MB page. Prints MB/s of each and our speed over iconv's.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/misc.h"

namespace {

// Converts the whole input in one call with a descriptor of its own, to make the reference texts.
// Any failure throws, including a full output buffer, because iconv then returns -1.
std::string Iconv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  // The output buffer holds three bytes per input byte plus 16.
  std::string out(in.size() * 3 + 16, '\0');
  char *ip = const_cast<char *>(in.data()), *op = out.data();
  size_t il = in.size(), ol = out.size();
  // The second call, with no input, is iconv's flush. For a stateful target such as ISO-2022-JP it
  // writes the sequence back to the initial shift state, so the JIS text does not end in kanji
  // mode.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    throw std::runtime_error("iconv");
  iconv_close(cd);
  // op has moved past the last byte written, so op - out.data() is the converted length.
  out.resize(static_cast<size_t>(op - out.data()));
  return out;
}

// Japanese text as it comes in replies: runs of ASCII (markup, numbers) and of kana and kanji,
// with line breaks. Made as EUC-JP; the other two forms come from iconv. No 0x5C or 0x7E:
// glibc's SHIFT_JIS reads those as yen sign and overline.
struct Texts {
  // The same text in three encodings. euc is the source, and sjis and jis are iconv's conversions
  // of it. The benchmarks take their sizes as the expected result sizes.
  std::string euc, sjis, jis;
};

// Each round adds 1–30 ASCII characters, then 1–20 two-byte characters, then a CRLF once the
// current line passes 80 bytes. The size is tested only before a round, and a round adds at most
// 30 + 40 + 2 = 72 bytes, so the result stays below bytes + 72, inside the reserve.
std::string MixedEuc(size_t bytes, std::mt19937 &rng) {
  const std::string ascii = "abcdefghijklmnopqrstuvwxyz0123456789 .,:;=<>/\"'ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string euc;
  euc.reserve(bytes + 128);
  size_t line = 0;
  while (euc.size() < bytes) {
    // rng() % 30 gives 0–29, so n runs from 1 to 30.
    for (int n = 1 + rng() % 30; n > 0; --n) euc += ascii[rng() % ascii.size()];
    for (int n = 1 + rng() % 20; n > 0; --n) {
      int row, cell;
      // One character in three, on average, is hiragana.
      if (rng() % 3 == 0) {
        // The cells run from 0x21 to 0x21 + 0x52 = 0x73.
        row = 0x24, cell = 0x21 + rng() % 0x53;  // hiragana
      } else {
        // The rows run from 0x30 to 0x4E and the cells from 0x21 to 0x7E.
        row = 0x30 + rng() % 0x1F, cell = 0x21 + rng() % 0x5E;  // first-level kanji
      }
      // Setting the high bit of both bytes turns a JIS row/cell pair into EUC-JP's two-byte form;
      // for example, row 0x30 cell 0x21 becomes 0xB0 0xA1.
      euc += static_cast<char>(row | 0x80);
      euc += static_cast<char>(cell | 0x80);
    }
    // line is the offset where the current line began. The break follows the first round that
    // takes the line past 80 bytes, so lines can run longer than 80.
    if (euc.size() - line > 80) {
      euc += "\r\n";
      line = euc.size();
    }
  }
  return euc;
}

// Built once, on the first call, with seed 1, so every benchmark and every run sees the same 10u
// << 20 = 10,485,760 bytes. The first benchmark that asks pays for building it and for the two
// iconv conversions, before its timing loop starts.
const Texts &MixedText() {
  static const Texts t = [] {
    std::mt19937 rng(1);
    std::string euc = MixedEuc(10u << 20, rng);
    return Texts{euc, Iconv("SHIFT_JIS", "EUC-JP", euc), Iconv("ISO-2022-JP", "EUC-JP", euc)};
  }();
  return t;
}

// A 1 MB page with the usual markup, entities, a script and a preformatted block.
std::string Page(bool euc) {
  // A fixed seed of its own makes the page the same on every run. The single rng is shared by the
  // text() calls in order, so each chunk differs.
  std::mt19937 rng(2);
  auto text = [&](size_t n) {
    std::string e = MixedEuc(n, rng);
    // For the Shift-JIS page, each chunk is iconv's conversion of the EUC chunk.
    return euc ? e : Iconv("SHIFT_JIS", "EUC-JP", e);
  };
  std::string page = "<html><head><title>x</title><script>var a = 1 < 2;</script></head><body>\r\n";
  // The loop stops at the first round that brings the page to 1,048,576 bytes, so the page ends
  // slightly above that.
  while (page.size() < (1u << 20)) {
    page += "<table><tr><td>" + text(300) + "&nbsp;&amp;&gt;</td></tr></table><p class=a>" + text(200);
    page += "<br><!-- comment --><pre>a  b\r\n</pre>\r\n";
  }
  return page + "</body></html>";
}

// Our conversion and iconv's on the same input; the result sizes must agree.
template <class F>
void Ours(benchmark::State &state, const std::string &in, size_t expectedSize, F convert) {
  // Each iteration converts the whole input. The only check compares the result's length with the
  // length of iconv's result for the same input.
  for (auto _ : state) {
    std::string out = convert(in);
    // Keeps the compiler from dropping a conversion whose result is otherwise unused.
    benchmark::DoNotOptimize(out.data());
    // A run marked this way is left out of the reporter's rates and ratios.
    if (out.size() != expectedSize) state.SkipWithError("output differs from iconv's");
  }
  // Counts input bytes, so the MB/s figures are per input megabyte.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// One descriptor and one output buffer serve all iterations, so opening and allocating stay
// outside the timing. The return values of iconv_open and of the flush are not checked.
void WithIconv(benchmark::State &state, const std::string &in, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 3 + 16);
  for (auto _ : state) {
    // The call with all pointers null resets the shift state left by the previous iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) state.SkipWithError("iconv failed");
    // The flush writes the closing shift sequence, as in Iconv.
    iconv(cd, nullptr, nullptr, &op, &ol);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The expected size is that of iconv's Shift-JIS text from the same EUC source.
void EucToSjis_Velk(benchmark::State &s) {
  Ours(s, MixedText().euc, MixedText().sjis.size(), [](const std::string &in) { return EucToSjis(in); });
}
void EucToSjis_Iconv(benchmark::State &s) { WithIconv(s, MixedText().euc, "SHIFT_JIS", "EUC-JP"); }
void JisToSjis_Velk(benchmark::State &s) {
  Ours(s, MixedText().jis, MixedText().sjis.size(), [](const std::string &in) { return JisToSjis(in); });
}
void JisToSjis_Iconv(benchmark::State &s) { WithIconv(s, MixedText().jis, "SHIFT_JIS", "ISO-2022-JP"); }
// The sizes agree only if our escape sequences between ASCII and kanji add up to as many bytes as
// iconv's.
void SjisToJis_Velk(benchmark::State &s) {
  Ours(s, MixedText().sjis, MixedText().jis.size(), [](const std::string &in) { return SjisToJis(in); });
}
void SjisToJis_Iconv(benchmark::State &s) { WithIconv(s, MixedText().sjis, "ISO-2022-JP", "SHIFT_JIS"); }

// Page(false) is the Shift-JIS page. The output buffer is one byte larger than the page, and the
// result is not checked.
void HtmlToText_1MB(benchmark::State &state) {
  static const std::string page = Page(false);
  std::vector<char> out(page.size() + 1);
  for (auto _ : state) {
    HtmlToText(out.data(), page.c_str(), page.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// Both pages are built on the first call, even when only one is needed. The bool indexes them:
// false is the Shift-JIS page, true the EUC page.
void DetectCharset_1MB(benchmark::State &state, bool euc) {
  static const std::string pages[2] = {Page(false), Page(true)};
  const std::string &page = pages[euc];
  const char *expected = euc ? "EUC" : "";
  // Any guess other than the one expected for the page fails the run.
  for (auto _ : state)
    if (DetectCharset(page.c_str()) != expected) state.SkipWithError("wrong guess");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
void DetectCharset_ShiftJisPage(benchmark::State &s) { DetectCharset_1MB(s, false); }
void DetectCharset_EucPage(benchmark::State &s) { DetectCharset_1MB(s, true); }

// Milliseconds is only the unit shown in the console report.
BENCHMARK(EucToSjis_Velk)->Unit(benchmark::kMillisecond);
BENCHMARK(EucToSjis_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(JisToSjis_Velk)->Unit(benchmark::kMillisecond);
BENCHMARK(JisToSjis_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(SjisToJis_Velk)->Unit(benchmark::kMillisecond);
BENCHMARK(SjisToJis_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(HtmlToText_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(DetectCharset_ShiftJisPage)->Unit(benchmark::kMillisecond);
BENCHMARK(DetectCharset_EucPage)->Unit(benchmark::kMillisecond);

// The console report, then our speed over iconv's for each conversion.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Passes the runs to the console report unchanged, then keeps the bytes_per_second counter of
  // each run without an error, by benchmark name. The runs fill that counter through
  // SetBytesProcessed.
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (!r.error_occurred && it != r.counters.end()) rate_[r.benchmark_name()] = it->second.value;
    }
  }
  // A pair's line is printed only when both rates are known, so a filtered-out or failed benchmark
  // drops its pair. For example, 250e6 against 100e6 bytes/s prints 250.0, 100.0 and ratio 2.50.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char *name : {"EucToSjis", "JisToSjis", "SjisToJis"}) {
      // operator[] inserts 0 for a name never reported, and the > 0 test then skips that pair.
      double ours = rate_[std::string(name) + "_Velk"], theirs = rate_[std::string(name) + "_Iconv"];
      if (ours > 0 && theirs > 0)
        std::printf("%-10s %8.1f MB/s, iconv %8.1f MB/s, ratio %.2f\n", name, ours / 1e6, theirs / 1e6,
                    ours / theirs);
    }
    // These benchmarks have no iconv counterpart and get their rate alone.
    for (const char *name : {"HtmlToText_1MB", "DetectCharset_ShiftJisPage", "DetectCharset_EucPage"})
      if (rate_[name] > 0) std::printf("%-26s %8.1f MB/s\n", name, rate_[name] / 1e6);
  }

 private:
  // Bytes per second, keyed by benchmark name.
  std::map<std::string, double> rate_;
};

}  // namespace

// The reporter lives on main's stack, so it outlives RunSpecifiedBenchmarks, which also calls its
// Finalize at the end.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
