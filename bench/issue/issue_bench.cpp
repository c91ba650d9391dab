// Parsing an article whose body is one word of N characters: the word is cut into lines, and
// the time must grow with N, not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/issue/sources.h"

static void OneLongWord(benchmark::State& state) {
    const std::string text = "section: 1\nauthor: a\nemail: a@b\nsubject: s\n\n" +
                             std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n";
    for (auto _ : state) {
        issue::Diagnostics d;
        benchmark::DoNotOptimize(issue::parseArticle(text, "a.txt", issue::SectionTitles{}, d));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(OneLongWord)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
