// One step of each memory scan, as it runs inside one game frame, beside a plain loop doing the
// same comparisons over the same memory in the same run:
//   - a full `PointerScan` step (192 MiB of pseudo-random words, with a few hits) for 1 and for
//     16 targets, beside std::find over the words (for 16 targets, std::find over the targets
//     for every word);
//   - a `BlockScan` step (400,000 compares of 256 bytes, one per 64 KiB), beside memcmp per
//     candidate. Its memory is a read-only reservation that reads as zeros, as untouched game
//     memory does; both sides read the same pages.
// The memory map is the simulated game's, so each region costs one simulated query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quarn-rt/win32.hpp"
#include "quarn/game/memory_scan.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::uint64_t k_words = k_pointer_step_bytes / 8;
constexpr int k_planted_hits = 64;
constexpr std::uint64_t k_block_offset = 0x1230;

struct World {
    sim::SimHost host;
    sim::SimGame game{host};
    std::uint64_t words = 0;  // k_pointer_step_bytes of pseudo-random words
    std::uint64_t blocks = 0; // k_block_step_compares blocks of 64 KiB, read-only
    std::vector<std::uint64_t> targets;
    std::array<std::uint8_t, k_block_size> sample{};

    World() {
        host.allow_leaks();
        rt::forget_game_imports();
        words = game.virtual_alloc(0, k_pointer_step_bytes, sim::k_mem_reserve | sim::k_mem_commit,
                                   sim::k_page_readwrite);
        auto* w = reinterpret_cast<std::uint64_t*>(words);
        std::uint64_t x = 0x9E3779B97F4A7C15;
        for (std::uint64_t i = 0; i < k_words; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17; // xorshift: a target only where planted
            w[i] = x;
        }
        for (int t = 0; t < 16; ++t) {
            targets.push_back(0x7FF612340000 + 0x1000 * static_cast<std::uint64_t>(t));
        }
        for (int h = 0; h < k_planted_hits; ++h) {
            w[(h + 1) * (k_words / (k_planted_hits + 1))] = targets[h % 16];
        }
        blocks = game.virtual_alloc(0, k_block_step_compares * k_block_stride,
                                    sim::k_mem_reserve | sim::k_mem_commit, sim::k_page_readonly);
        sample.fill(0xA5);
    }
};

World& world() {
    static World* w = new World; // built once, outside the timed runs
    return *w;
}

void pointer_scan(benchmark::State& state) {
    World& w = world();
    const std::span<const std::uint64_t> targets(w.targets.data(),
                                                 static_cast<std::size_t>(state.range(0)));
    const ScanRange range{w.words, w.words + k_pointer_step_bytes};
    std::size_t hits = 0;
    for (auto _ : state) {
        PointerScan scan = PointerScan::make(targets, std::span<const ScanRange>(&range, 1));
        scan.step();
        hits = scan.hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_pointer_step_bytes));
}

void find_words(benchmark::State& state) {
    World& w = world();
    const auto* begin = reinterpret_cast<const std::uint64_t*>(w.words);
    const auto* end = begin + k_words;
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const auto* t_begin = w.targets.data();
    const auto* t_end = t_begin + count;
    std::vector<ScanHit> hits;
    for (auto _ : state) {
        hits.clear();
        if (count == 1) {
            for (const std::uint64_t* p = begin; (p = std::find(p, end, *t_begin)) != end; ++p) {
                hits.push_back({reinterpret_cast<std::uintptr_t>(p), *p});
            }
        } else {
            for (const std::uint64_t* p = begin; p != end; ++p) {
                if (std::find(t_begin, t_end, *p) != t_end) {
                    hits.push_back({reinterpret_cast<std::uintptr_t>(p), *p});
                }
            }
        }
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["hits"] = static_cast<double>(hits.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_pointer_step_bytes));
}

void block_scan(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        BlockScan scan;
        scan.source_address = w.blocks + k_block_offset;
        scan.sample = w.sample;
        scan.cursor = w.blocks;
        scan.step();
        benchmark::DoNotOptimize(scan.compare_count);
    }
}

void memcmp_blocks(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        std::size_t equal = 0;
        for (std::uint64_t b = 0; b < k_block_step_compares; ++b) {
            const auto* candidate =
                reinterpret_cast<const void*>(w.blocks + b * k_block_stride + k_block_offset);
            equal += std::memcmp(candidate, w.sample.data(), k_block_size) == 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(equal);
    }
}

void BM_PointerScanStep(benchmark::State& s) {
    pointer_scan(s);
}
void BM_FindWords(benchmark::State& s) {
    find_words(s);
}
void BM_BlockScanStep(benchmark::State& s) {
    block_scan(s);
}
void BM_MemcmpBlocks(benchmark::State& s) {
    memcmp_blocks(s);
}
BENCHMARK(BM_PointerScanStep)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindWords)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockScanStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcmpBlocks)->Unit(benchmark::kMillisecond);

// Console output as usual, and the real times kept for the ratio lines at the end: the
// medians when the runs are repeated (--benchmark_repetitions; memory-bound times vary with the
// machine's other work), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void print_ratio(const char* what, const std::string& ours, const std::string& theirs) const {
        const auto a = time_of(ours);
        const auto b = time_of(theirs);
        if (a != times_.end() && b != times_.end() && b->second > 0) {
            std::printf("%s: %.2f ms per step, reference %.2f ms, scan / reference time = %.2f\n",
                        what, a->second, b->second, a->second / b->second);
        }
    }

private:
    std::map<std::string, double>::const_iterator time_of(const std::string& name) const {
        const auto median = times_.find(name + "_median");
        return median != times_.end() ? median : times_.find(name);
    }
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    world();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("pointer scan, 1 target", "BM_PointerScanStep/1", "BM_FindWords/1");
    reporter.print_ratio("pointer scan, 16 targets", "BM_PointerScanStep/16", "BM_FindWords/16");
    reporter.print_ratio("block scan", "BM_BlockScanStep", "BM_MemcmpBlocks");
    benchmark::Shutdown();
    return 0;
}
