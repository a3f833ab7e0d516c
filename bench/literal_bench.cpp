// BuildLiteral throughput against a memcpy of the same output size (the ceiling).
// Rows hold 16-byte items whose buffers are shuffled on the heap, as rows typed
// one by one would be; the per-row gather is what costs.
#include "literal/Literal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using quillet::TEntryRow;
using quillet::TLiteralKind;

std::string Item(std::mt19937& rng) {
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text(16, ' ');
    for (char& c : text) {
        c = static_cast<char>(letter(rng));
    }
    return text;
}

// Rows as the tool gets them: appended one by one, each item's buffer its own
// heap block, with unrelated blocks of other sizes allocated in between (as the
// window's own allocations would be). `shuffled` additionally puts the rows in an
// order unrelated to their addresses, the worst case for the per-row gather.
struct RowSet {
    std::vector<TEntryRow> rows;
    std::vector<std::string> fillers;
};

RowSet MakeRows(TLiteralKind kind, std::size_t count, bool shuffled = false) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> fillerSize(16, 96);
    RowSet set;
    set.rows.reserve(count);
    set.fillers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        TEntryRow row;
        row.Caption = Item(rng);
        if (kind == TLiteralKind::lkDictionary) {
            row.SubItems.push_back(Item(rng));
        }
        set.fillers.emplace_back(fillerSize(rng), 'f');
        set.rows.push_back(std::move(row));
    }
    if (shuffled) {
        // Moving the strings keeps their buffers, so iteration order no longer
        // follows allocation order.
        std::shuffle(set.rows.begin(), set.rows.end(), rng);
    }
    return set;
}

void BM_BuildLiteral(benchmark::State& state) {
    const auto kind = static_cast<TLiteralKind>(state.range(0));
    const RowSet set =
        MakeRows(kind, static_cast<std::size_t>(state.range(1)), state.range(2) != 0);
    const auto& rows = set.rows;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string line = quillet::BuildLiteral(kind, rows, "zov");
        bytes = line.size();
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

// Copies as many bytes as the List line of the same row count has, from one
// contiguous buffer into another that has been touched before.
void BM_MemcpyCeiling(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(1));
    const auto kind = static_cast<TLiteralKind>(state.range(0));
    const std::size_t bytes = quillet::BuildLiteral(kind, MakeRows(kind, rows).rows, "zov").size();
    std::vector<char> source(bytes, 'x');
    std::vector<char> target(bytes, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void Sizes(benchmark::internal::Benchmark* bench) {
    for (const int kind : {0, 1, 2}) {
        for (const int rows : {1'000, 100'000, 1'000'000}) {
            bench->Args({kind, rows, 0});
        }
    }
    bench->ArgNames({"kind", "rows", "shuffled"});
}

BENCHMARK(BM_BuildLiteral)->Apply(Sizes)->Args({1, 1'000'000, 1});
BENCHMARK(BM_MemcpyCeiling)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
