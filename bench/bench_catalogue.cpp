// Filtering a ped picker's list of 2,000 entries with `ped_search_matches`, as the pickers do on
// every character typed. The catalogue is an invented one of the full size (1,909 named records,
// 93 category-only ones), since the repository ships no records. No other implementation of the
// test exists to compare with: the time per filter of the whole list is the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sembla/catalogue.hpp"

namespace {

struct PedEntry {
    std::uint64_t hash;
    std::string label;
    std::string extra;
};

struct Picker {
    std::vector<std::string> asset_names;
    std::vector<std::string> display_names;
    std::vector<sembla::ModelCatalogEntry> entries;
    std::vector<sembla::ModelCategoryEntry> categories;
    std::vector<PedEntry> peds;
    sembla::CatalogTables tables() const { return {entries, categories}; }
};

// 2,002 models with spread hashes; every model but a few is listed in the picker, the way the
// game's ped list names them.
const Picker& picker() {
    static const Picker built = [] {
        Picker p;
        constexpr std::size_t k_named = 1909;
        constexpr std::size_t k_category_only = 93;
        std::vector<std::uint64_t> hashes;
        std::uint64_t state = 0x9E3779B97F4A7C15;
        for (std::size_t k = 0; k < k_named + k_category_only; ++k) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            hashes.push_back(state);
        }
        std::sort(hashes.begin(), hashes.end());
        const char* words[] = {"beach", "city", "gang", "farm", "dock", "hill", "shop", "club"};
        p.asset_names.reserve(k_named);
        p.display_names.reserve(k_named);
        for (std::size_t k = 0; k < hashes.size(); ++k) {
            const std::string word = words[k % 8];
            if (k % 22 == 21) {
                p.categories.push_back({hashes[k], k % 2 == 0 ? 13u : 14u});
            } else {
                p.asset_names.push_back(k % 5 == 0 ? ""
                                                   : "a_m_y_" + word + "_0" + std::to_string(k));
                p.display_names.push_back(word + " person " + std::to_string(k));
                p.entries.push_back({p.asset_names.back(), hashes[k],
                                     static_cast<std::uint8_t>(k % 16), p.display_names.back()});
            }
            p.peds.push_back({hashes[k], p.display_names.empty() ? "" : p.display_names.back(),
                              k % 3 == 0 ? "wears a hat" : ""});
        }
        return p;
    }();
    return built;
}

void BM_filter_peds(benchmark::State& state, const char* search) {
    const Picker& p = picker();
    const sembla::CatalogTables tables = p.tables();
    std::size_t shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (const PedEntry& ped : p.peds) {
            shown += sembla::ped_search_matches(ped.hash, ped.label, ped.extra, search, tables);
        }
        benchmark::DoNotOptimize(shown);
    }
    state.counters["entries"] = static_cast<double>(p.peds.size());
    state.counters["shown"] = static_cast<double>(shown);
}
// A first letter, a word prefix, a text with a space, hash digits, and a text nothing matches.
BENCHMARK_CAPTURE(BM_filter_peds, letter, "b")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_filter_peds, word, "dock")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_filter_peds, two_words, "person 1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_filter_peds, hash, "0x7f")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_filter_peds, nothing, "zzzz")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
