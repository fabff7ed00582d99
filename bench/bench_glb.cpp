// parse_glb against tinygltf on the same generated files: a 1M-triangle skinned mesh and a file
// of about 100 MB. Both sides read the same bytes from memory. Then the JSON reader against
// simdjson's DOM parse on the same texts: a 10 MB glTF document of many nodes and accessors, and
// 10 MB of long numbers.
//
// What each side does: tinygltf parses the JSON into its model and copies the BIN chunk into a
// buffer (it does not decode accessors). parse_glb also resolves every accessor, applies node
// transforms, merges joints, converts all vertex streams to their fixed forms, builds the
// triangle list and generates tangents (these files have none), so it does more work per byte.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarn-rt/utf8.hpp"
#include "quarn/gltf/json.hpp"
#include "quarn/gltf/parse_glb.hpp"

#if __has_include(<tiny_gltf.h>) && __has_include(<nlohmann/json.hpp>)
// Stays undefined when either header is missing, which #if reads as 0. The tinygltf benchmarks are
// then not registered and print_ratio finds no time for them, so those ratio lines drop out.
#define QUARN_BENCH_TINYGLTF 1
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NOEXCEPTION
#define JSON_NOEXCEPTION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop
#endif

#if QUARN_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Low byte first, as the GLB container requires, whatever the host's byte order: 2 becomes 02
    // 00 00 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Copies the value's bytes as they lie in memory, so the argument's type fixes the stored size:
// 0.0f adds 4 bytes, a plain 0.0 would add 8 and shift all that follows. glTF buffers are
// little-endian, so this relies on a little-endian host.
template <class T>
void append(std::vector<std::uint8_t>& bin, const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bin.insert(bin.end(), p, p + sizeof v);
}

// A grid of (side x side) vertices, two triangles per cell, skinned to 64 joints in a chain.
std::vector<std::uint8_t> grid_file(std::uint32_t side) {
    const std::uint32_t n = side * side;
    const std::uint64_t triangles = 2ull * (side - 1) * (side - 1);
    std::vector<std::uint8_t> bin;
    // A vertex takes 12 + 12 + 8 + 4 + 16 = 52 bytes, a triangle 12 and a joint matrix 64, so the
    // estimate is a little high and the vector never regrows while it is filled.
    bin.reserve(n * 56ull + triangles * 12 + 64 * 64);
    for (std::uint32_t v = 0; v < n; ++v) {
        const float x = static_cast<float>(v % side), y = static_cast<float>(v / side);
        append(bin, x), append(bin, y), append(bin, std::sin(x * 0.01f));
    }
    // The size at this point is both the end of the positions and the start of the normals. The
    // marks after each stream become the buffer views' bounds, so streams must be written in the
    // order of those views.
    const std::size_t normals = bin.size();
    for (std::uint32_t v = 0; v < n; ++v) {
        append(bin, 0.0f), append(bin, 0.0f), append(bin, 1.0f);
    }
    const std::size_t uvs = bin.size();
    for (std::uint32_t v = 0; v < n; ++v) {
        // The division is done in float, so both values run from 0 up to (side - 1) / side, below
        // 1.
        append(bin, static_cast<float>(v % side) / side),
            append(bin, static_cast<float>(v / side) / side);
    }
    const std::size_t joints = bin.size();
    for (std::uint32_t v = 0; v < n; ++v) {
        // Multiplying before dividing spreads the rows over the chain; dividing first would give 0
        // for every row. With side 708, row 354 gives 354 x 63 / 708 = 31, so its vertices follow
        // joints 31 and 32. The last row gives 62, whose partner is 63.
        const std::uint8_t j = static_cast<std::uint8_t>((v / side) * 63 / side);
        bin.insert(bin.end(), {j, static_cast<std::uint8_t>(j + 1 < 64 ? j + 1 : j), 0, 0});
    }
    const std::size_t weights = bin.size();
    for (std::uint32_t v = 0; v < n; ++v) {
        // Three quarters go to joint j and one quarter to the next; the sum is 1 and the two
        // unused joint entries weigh nothing.
        append(bin, 0.75f), append(bin, 0.25f), append(bin, 0.0f), append(bin, 0.0f);
    }
    const std::size_t indices = bin.size();
    // Written as r + 1 < side because side - 1 would wrap for an unsigned side of 0.
    for (std::uint32_t r = 0; r + 1 < side; ++r) {
        for (std::uint32_t c = 0; c + 1 < side; ++c) {
            const std::uint32_t a = r * side + c, b = a + 1, d = a + side, e = d + 1;
            // Both triangles turn the same way, facing +z like the normals. With side 708 the
            // first cell gives 0, 1, 708 and 708, 1, 709.
            append(bin, a), append(bin, b), append(bin, d), append(bin, d), append(bin, b),
                append(bin, e);
        }
    }
    const std::size_t ibm = bin.size();
    for (int j = 0; j < 64; ++j) {
        // glTF matrices are stored by columns, so the translation is in elements 12 to 14. Joint j
        // stands at y = j in the chain, and moving by -j undoes that: at rest, skinning leaves the
        // vertices where they are.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -static_cast<float>(j), 0, 1};
        for (float f : m) {
            append(bin, f);
        }
    }
    // The mesh takes node 0, so joint j is node j + 1 and its child is node j + 2. Joint 0 stays
    // at the origin, each later one is 1 above its parent, and joint 63 has no child.
    std::string nodes = "{\"mesh\":0,\"skin\":0}";
    std::string joint_list;
    for (int j = 0; j < 64; ++j) {
        nodes += ",{\"name\":\"bone" + std::to_string(j) + "\",\"translation\":[0," +
                 (j ? "1" : "0") + ",0]" +
                 (j + 1 < 64 ? ",\"children\":[" + std::to_string(j + 2) + "]" : std::string()) +
                 "}";
        joint_list += j ? "," : "";
        joint_list += std::to_string(j + 1);
    }
    // Gives no stride, so the entries of a view are read as tightly packed, which is how append
    // laid them down.
    auto view = [&](std::size_t from, std::size_t to) {
        return "{\"buffer\":0,\"byteOffset\":" + std::to_string(from) +
               ",\"byteLength\":" + std::to_string(to - from) + "}";
    };
    const std::string count = std::to_string(n);
    // Accessor k uses view k, and the attributes, indices and skin refer to accessors by those
    // numbers, so a stream put in the middle renumbers everything after it. Component types 5126,
    // 5121 and 5125 are glTF's float, unsigned byte and unsigned int, and must agree with the
    // types given to append. The scene lists nodes 0 and 1: the mesh, and the root of the joint
    // chain.
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
        std::to_string(bin.size()) + "}],\"bufferViews\":[" + view(0, normals) + "," +
        view(normals, uvs) + "," + view(uvs, joints) + "," + view(joints, weights) + "," +
        view(weights, indices) + "," + view(indices, ibm) + "," + view(ibm, bin.size()) +
        "],\"accessors\":[" +
        "{\"bufferView\":0,\"componentType\":5126,\"type\":\"VEC3\",\"count\":" + count +
        ",\"min\":[0,0,-1],\"max\":[" + std::to_string(side) + "," + std::to_string(side) +
        ",1]}," + "{\"bufferView\":1,\"componentType\":5126,\"type\":\"VEC3\",\"count\":" + count +
        "}," + "{\"bufferView\":2,\"componentType\":5126,\"type\":\"VEC2\",\"count\":" + count +
        "}," + "{\"bufferView\":3,\"componentType\":5121,\"type\":\"VEC4\",\"count\":" + count +
        "}," + "{\"bufferView\":4,\"componentType\":5126,\"type\":\"VEC4\",\"count\":" + count +
        "}," + "{\"bufferView\":5,\"componentType\":5125,\"type\":\"SCALAR\",\"count\":" +
        std::to_string(triangles * 3) + "}," +
        "{\"bufferView\":6,\"componentType\":5126,\"type\":\"MAT4\",\"count\":64}]," +
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":"
        "2," +
        "\"JOINTS_0\":3,\"WEIGHTS_0\":4},\"indices\":5}]}],\"skins\":[{\"joints\":[" + joint_list +
        "],\"inverseBindMatrices\":6}],\"nodes\":[" + nodes +
        "],\"scenes\":[{\"nodes\":[0,1]}],\"scene\":0}";
    // GLB chunks must be a multiple of 4 bytes long: JSON is filled up with spaces, which a parser
    // skips, and BIN with zeros. This has to come before the lengths are written below.
    while (json.size() % 4 != 0) {
        json += ' ';
    }
    while (bin.size() % 4 != 0) {
        bin.push_back(0);
    }
    std::vector<std::uint8_t> file;
    // The 28 bytes are the 12-byte file header and two chunk headers of 8 bytes each.
    file.reserve(28 + json.size() + bin.size());
    put_u32(file, 0x46546C67);
    put_u32(file, 2);
    // The total length covers the headers and the padding too. The field has 32 bits, which limits
    // the file to under 4 GiB.
    put_u32(file, static_cast<std::uint32_t>(28 + json.size() + bin.size()));
    // Each chunk is its length, its type and then its data, and the JSON chunk must come first.
    put_u32(file, static_cast<std::uint32_t>(json.size()));
    put_u32(file, 0x4E4F534A);
    file.insert(file.end(), json.begin(), json.end());
    put_u32(file, static_cast<std::uint32_t>(bin.size()));
    put_u32(file, 0x004E4942);
    file.insert(file.end(), bin.begin(), bin.end());
    return file;
}

const std::vector<std::uint8_t>& file_1m_triangles() {
    // Built on the first call and kept until exit, so every benchmark on this file reads the same
    // bytes.
    static const std::vector<std::uint8_t> f = grid_file(708); // 2 x 707^2 = 999,698 triangles
    return f;
}

const std::vector<std::uint8_t>& file_100mb() {
    static const std::vector<std::uint8_t> f = grid_file(1270); // about 100 MB
    return f;
}

void run_quarn(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    for (auto _ : state) {
        auto mesh = quarn::parse_glb(file);
        if (!mesh) {
            state.SkipWithError("parse_glb failed");
            // Leaves before the failed result is dereferenced below.
            break;
        }
        // The mesh is released at the end of each iteration, so freeing it is part of the time.
        benchmark::DoNotOptimize(mesh->positions.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

#if QUARN_BENCH_TINYGLTF
void run_tinygltf(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    for (auto _ : state) {
        // A new loader and model for each run, so allocation and release are timed here as they
        // are for parse_glb.
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err, warn;
        // The size parameter is an unsigned int, so a file must stay under 4 GiB, as the GLB
        // length field already demands.
        if (!loader.LoadBinaryFromMemory(&model, &err, &warn, file.data(),
                                         static_cast<unsigned>(file.size()))) {
            state.SkipWithError("tinygltf failed");
            break;
        }
        benchmark::DoNotOptimize(model.buffers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
#endif

void BM_ParseGlb_1MTriangles(benchmark::State& s) {
    run_quarn(s, file_1m_triangles());
}
void BM_ParseGlb_100MB(benchmark::State& s) {
    run_quarn(s, file_100mb());
}
BENCHMARK(BM_ParseGlb_1MTriangles)->Unit(benchmark::kMillisecond);
#if QUARN_BENCH_TINYGLTF
void BM_Tinygltf_1MTriangles(benchmark::State& s) {
    run_tinygltf(s, file_1m_triangles());
}
void BM_Tinygltf_100MB(benchmark::State& s) {
    run_tinygltf(s, file_100mb());
}
BENCHMARK(BM_Tinygltf_1MTriangles)->Unit(benchmark::kMillisecond);
#endif
// Registered between the two tinygltf groups so that the results for one file stand next to each
// other in the table.
BENCHMARK(BM_ParseGlb_100MB)->Unit(benchmark::kMillisecond);
#if QUARN_BENCH_TINYGLTF
BENCHMARK(BM_Tinygltf_100MB)->Unit(benchmark::kMillisecond);
#endif

// ---- the JSON reader ----

// A glTF document of about `size` bytes: nodes with names (some escaped), TRS members and children,
// then accessors with their bounds.
const std::string& gltf_json_text() {
    static const std::string text = [] {
        // The first 60 percent, 6,291,456 bytes, is nodes and the rest accessors. The loops test
        // the size after each record, so the text runs over by less than one record.
        constexpr std::size_t size = 10u << 20;
        std::string s = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"nodes\":[";
        char buf[512];
        std::uint32_t r = 5;
        // The state wraps at 32 bits; the shift drops the lowest 8 bits, which repeat with short
        // periods in a generator of this kind.
        auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
        for (int i = 0; s.size() < size * 6 / 10; ++i) {
            std::snprintf(buf, sizeof buf,
                          "%s{\"name\":\"Bone_%d_\\u00e9l\\u00e9ment\",\"translation\":[%.6f,%.6f,"
                          "%.6f],\"rotation\":[%.8f,%.8f,%.8f,%.8f],\"scale\":[1,1,1],"
                          "\"children\":[%d,%d]}",
                          i ? "," : "", i, (next() % 20000) / 1000.0 - 10,
                          (next() % 20000) / 1000.0, (next() % 20000) / 1000.0,
                          (next() % 2000) / 1000.0 - 1, (next() % 2000) / 1000.0 - 1,
                          (next() % 2000) / 1000.0 - 1, (next() % 1000) / 1000.0, i + 1, i + 2);
            s += buf;
        }
        s += "],\"accessors\":[";
        for (int a = 0; s.size() < size; ++a) {
            // The bounds grow with a, so the numbers differ in length: accessor 0 has 0 or -0 in
            // its first places, accessor 1 has -1.234568 and 1.234568.
            std::snprintf(
                buf, sizeof buf,
                "%s{\"bufferView\":%d,\"byteOffset\":%d,\"componentType\":5126,"
                "\"count\":%d,\"type\":\"VEC3\",\"min\":[%.7g,%.7g,%.7g],\"max\":[%.7g,%.7g,"
                "%.7g]}",
                a ? "," : "", a, a * 12, 100 + a, -1.2345678 * a, -0.5, -2.0, 1.2345678 * a, 0.5,
                2.0);
            s += buf;
        }
        s += "]}";
        return s;
    }();
    return text;
}

// An array of about 10 MB of numbers printed with 17 significant digits, over a wide range of
// exponents: the conversions dominate.
const std::string& numbers_json_text() {
    static const std::string text = [] {
        constexpr std::size_t size = 10u << 20;
        std::string s = "{\"values\":[";
        char buf[64];
        std::uint64_t r = 7;
        // The flag holds for the first number only, which keeps a comma from opening the array.
        for (bool first = true; s.size() < size; first = false) {
            r = r * 6364136223846793005ull + 1442695040888963407ull;
            // The shift keeps the top 53 bits, as many as a double holds exactly, and dividing by
            // 2 to the 53rd gives a value from 0 up to, but not including, 1.
            const double mantissa = static_cast<double>(r >> 11) / 9007199254740992.0;
            // The cast to int comes before the subtraction, which would wrap in unsigned
            // arithmetic. The exponents run from -20 to 19.
            const double v = mantissa * std::pow(10.0, static_cast<int>(r % 40) - 20);
            // The multiplier and the increment are both odd, so the low bit of r flips at each
            // step and the signs alternate. From 7 the first r is even, so the first number is
            // negative.
            std::snprintf(buf, sizeof buf, "%s%.17g", first ? "" : ",", (r & 1) ? v : -v);
            s += buf;
        }
        s += "]}";
        return s;
    }();
    return text;
}

// What parse_glb does with a JSON chunk: the UTF-8 check, then the parse.
void run_quarn_json(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Inside the loop on purpose: simdjson checks the encoding while it parses, so leaving
        // this out of the time would favour our side.
        if (!quarn::rt::is_valid_utf8(text)) {
            state.SkipWithError("not UTF-8");
            break;
        }
        auto doc = quarn::parse_json(text);
        if (!doc) {
            state.SkipWithError("parse_json failed");
            break;
        }
        // Reached only with a parsed document, which is freed at the end of the iteration and so
        // within the time.
        benchmark::DoNotOptimize(&doc->root());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Json_Gltf10MB(benchmark::State& s) {
    run_quarn_json(s, gltf_json_text());
}
void BM_Json_Numbers10MB(benchmark::State& s) {
    run_quarn_json(s, numbers_json_text());
}
BENCHMARK(BM_Json_Gltf10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_Numbers10MB)->Unit(benchmark::kMillisecond);

#if QUARN_BENCH_SIMDJSON
// simdjson validates UTF-8 as part of its parse. `warm`: one parser for every run, as simdjson
// is meant to be used over many documents (its memory stays mapped and in use); otherwise a new
// parser each time, which allocates and first touches its memory as our reader does for every
// document.
void run_simdjson(benchmark::State& state, const std::string& text, bool warm) {
    // simdjson may read a little past the end of its input, so the text is copied once into a
    // block with spare bytes. This happens before the loop and is not timed.
    const simdjson::padded_string padded(text);
    simdjson::dom::parser reused;
    for (auto _ : state) {
        // Declared before root, because the element points into the memory of the parser that made
        // it. In warm runs this one is built but never parses.
        simdjson::dom::parser fresh;
        simdjson::dom::parser& parser = warm ? reused : fresh;
        simdjson::dom::element root;
        // get returns the error code and fills root only on success, hence the test before root is
        // used.
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The Fresh variants differ only in the last argument; comparing the pair shows what reusing the
// parser's memory saves.
void BM_Simdjson_Gltf10MB(benchmark::State& s) {
    run_simdjson(s, gltf_json_text(), true);
}
void BM_SimdjsonFresh_Gltf10MB(benchmark::State& s) {
    run_simdjson(s, gltf_json_text(), false);
}
void BM_Simdjson_Numbers10MB(benchmark::State& s) {
    run_simdjson(s, numbers_json_text(), true);
}
void BM_SimdjsonFresh_Numbers10MB(benchmark::State& s) {
    run_simdjson(s, numbers_json_text(), false);
}
BENCHMARK(BM_Simdjson_Gltf10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonFresh_Gltf10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_Numbers10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonFresh_Numbers10MB)->Unit(benchmark::kMillisecond);
#endif

// Console output as usual, and the real times kept for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With --benchmark_repetitions the median is kept; otherwise the one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        // The table is printed first; the loop after it only stores times and prints nothing.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // An aggregate carries the same run_name as its repetitions, so the median
                // replaces the last single time under that key. Recording the name stops a later
                // single run from overwriting it.
                times_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
    }
    void print_ratio(const char* what, const char* ours, const char* theirs,
                     const char* names = "parse_glb / tinygltf") const {
        const auto a = times_.find(ours);
        const auto b = times_.find(theirs);
        // Prints nothing when either side has no time, be it filtered out or not compiled in. The
        // result is a plain quotient, so both benchmarks must use the same unit: 300 ms against
        // 600 ms prints 0.50.
        if (a != times_.end() && b != times_.end() && b->second > 0) {
            std::printf("%s: %s time = %.2f\n", what, names, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> times_;
    // Names whose entry in times_ is a median.
    std::set<std::string> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Asking for the sizes also builds both files here, even if a filter leaves out their
    // benchmarks. The JSON texts are built later, on first use, but still ahead of the timed loop.
    std::printf("files: 1M triangles %zu bytes, large %zu bytes\n", file_1m_triangles().size(),
                file_100mb().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("1M-triangle skinned mesh", "BM_ParseGlb_1MTriangles",
                         "BM_Tinygltf_1MTriangles");
    reporter.print_ratio("100 MB file", "BM_ParseGlb_100MB", "BM_Tinygltf_100MB");
    // Our one time is set against two references, the reused parser and the new one, so the two
    // ratios of a text differ only in the divisor.
    reporter.print_ratio("10 MB glTF JSON", "BM_Json_Gltf10MB", "BM_Simdjson_Gltf10MB",
                         "parse_json / simdjson DOM (parser reused)");
    reporter.print_ratio("10 MB glTF JSON", "BM_Json_Gltf10MB", "BM_SimdjsonFresh_Gltf10MB",
                         "parse_json / simdjson DOM (new parser)");
    reporter.print_ratio("10 MB of long numbers", "BM_Json_Numbers10MB", "BM_Simdjson_Numbers10MB",
                         "parse_json / simdjson DOM (parser reused)");
    reporter.print_ratio("10 MB of long numbers", "BM_Json_Numbers10MB",
                         "BM_SimdjsonFresh_Numbers10MB", "parse_json / simdjson DOM (new parser)");
    benchmark::Shutdown();
    return 0;
}
