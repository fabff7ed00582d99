// Parsing a 16 MiB settings file with the framework's reader, and the same file with toml++ as a
// reference; prints the ratio of the two times.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "quarn-rt/config.hpp"

namespace {

constexpr std::size_t k_file_size = 16u << 20;

// Valid TOML that uses every form the reader knows: sections, comments, basic strings with
// escapes, literal strings, integers, floats, booleans, long rule lists. Keys are unique, as TOML
// requires, and there are fewer than the reader's entry limit.
const std::string& settings_file() {
    static const std::string text = [] {
        std::string t;
        t.reserve(k_file_size + 256);
        t += "# generated settings\nenabled = true\n";
        for (std::size_t section = 0; t.size() < k_file_size; ++section) {
            t += "[mod.section_" + std::to_string(section) + "]\n";
            for (int i = 0; i < 200 && t.size() < k_file_size; ++i) {
                const std::string key = "key_" + std::to_string(i);
                switch (i % 6) {
                case 0:
                    t += key + " = \"a basic \\\"quoted\\\" value\\twith escapes\"\n";
                    break;
                case 1:
                    t += key + " = 'C:\\game\\mods\\models\\file.glb'\n";
                    break;
                case 2:
                    t += key + " = " + std::to_string(i * 7919) + " # a number\n";
                    break;
                case 3:
                    t += key + " = 0.75\n";
                    break;
                case 4:
                    t += key + " = false\n";
                    break;
                default:
                    // A rule list as the mod keeps it: one long value.
                    t += "# a comment line between entries\n" + key + " = \"";
                    for (int r = 0; r < 12; ++r) {
                        t += "jason>0x00000000A1B2C3D4:0x44E21C90, ";
                    }
                    t += "lucia>npc\"\n";
                    break;
                }
            }
        }
        return t;
    }();
    return text;
}

void BM_parse_config(benchmark::State& state) {
    const std::string& text = settings_file();
    for (auto _ : state) {
        quarn::rt::SettingsDoc doc = quarn::rt::parse_config(text);
        benchmark::DoNotOptimize(doc.entries.data());
        if (!doc.warnings.empty() || doc.entries.size() >= quarn::rt::k_max_entries) {
            state.SkipWithError("the generated file gave warnings or too many entries");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_config)->Unit(benchmark::kMillisecond);

void BM_tomlpp_parse(benchmark::State& state) {
    const std::string& text = settings_file();
    for (auto _ : state) {
        toml::parse_result result = toml::parse(text);
        if (!result) {
            state.SkipWithError("toml++ refused the generated file");
        }
        benchmark::DoNotOptimize(&result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_tomlpp_parse)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the time of ours over the reference.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = times_.find("BM_parse_config");
        const auto ref = times_.find("BM_tomlpp_parse");
        if (ours != times_.end() && ref != times_.end() && ref->second > 0) {
            std::printf("parse_config / toml++ time: %.3f (file %zu bytes, %zu entries)\n",
                        ours->second / ref->second, settings_file().size(),
                        quarn::rt::parse_config(settings_file()).entries.size());
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
