// The drawable probe: the candidate count, the drawables and hosts it logs, the host it picks and
// the dump file it writes of the simulated drawables, byte for byte.
#include "sembla/drawable_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sim/game/sim_drawables.hpp"

using namespace sembla;

namespace {

// Gives the simulated player drawables to search and keeps the debug switch on for a whole test,
// so every line the probe can write is there to compare. Tests change the simulated memory through
// `drawables`, call probe(), then look at the log lines and the dump file. Expected values come
// from the fixture's records, not from the probe.
class DrawableProbe : public sembla::testing::ModWorldTest {
protected:
    DrawableProbe() {
        quarn::rt::accept_game_table();
        drawables.wear(world.player().address);
        quarn::rt::set_debug_enabled(true);
    }
    // The debug switch, the imports and the entry state outlive a fixture, so they are put back
    // here; otherwise the next test would start with debugging still on.
    ~DrawableProbe() override {
        quarn::rt::set_debug_enabled(false);
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }
    // Stands in for the `native_dump` key: it raises the request itself and checks that the run
    // cleared it, whatever the probe found. Each call is one full request.
    void probe() {
        auto held = state.borrow_mut();
        held->probe_requested = true;
        run_drawable_probe(*held, ctx());
        EXPECT_FALSE(held->probe_requested);
    }
    // Keeps the order of the log. Tests that probe more than once take the last match, which
    // belongs to the latest run.
    std::vector<std::string> lines(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : log_texts()) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::filesystem::path dump_path() { return host.folder().path_of("quarn_vbdump.bin"); }
    // A missing file reads as an empty vector. A comparison with expected_file() then fails, and
    // the bad pointer test takes empty as "nothing was written".
    std::vector<std::uint8_t> dump_file() {
        std::ifstream in(dump_path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    const quarn::sim::SimDrawableRecords& r() const { return drawables.records(); }
    // The first geometry of component 1's drawable: the fixture's best host (1008 vertices).
    const quarn::sim::SimGeometry& host_geometry() const {
        for (const quarn::sim::SimGeometry& g : r().geometries) {
            if (g.vertex_count == quarn::sim::k_sim_host_vertices + 8) {
                return g;
            }
        }
        return r().geometries[0];
    }
    // Component 0's host with 1000 vertices. It loses to host_geometry() with 490 against 690
    // until a test makes the scores equal.
    const quarn::sim::SimGeometry& other_host() const {
        for (const quarn::sim::SimGeometry& g : r().geometries) {
            if (g.vertex_count == quarn::sim::k_sim_host_vertices) {
                return g;
            }
        }
        return r().geometries[0];
    }
    // A size of 0 gives an empty vector, which is how expected_file() leaves out the meshlet words
    // when M is 0.
    std::vector<std::uint8_t> arena(std::uint64_t address, std::size_t size) const {
        std::vector<std::uint8_t> out(size);
        drawables.peek(address, out.data(), size);
        return out;
    }
    // The file as its layout says, from the fixture's records: V bytes of vertex data, M of
    // meshlet words.
    std::vector<std::uint8_t> expected_file(const quarn::sim::SimGeometry& g, std::uint64_t v,
                                            std::uint64_t m) const {
        // The header is 336 bytes: magic 4, slot mask 8, vertex count 4, 52 formats, 52 offsets of
        // 4 bytes (208), 52 sizes, then V and M with 4 bytes each. V therefore sits at byte 328
        // and M at 332, which the tests below read directly.
        std::vector<std::uint8_t> out = {'V', 'B', 'D', '1'};
        // Lowest byte first: 1008 is 0x3F0, so le(1008, 4) appends F0 03 00 00.
        const auto le = [&](std::uint64_t value, int bytes) {
            for (int b = 0; b < bytes; ++b) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
            }
        };
        le(g.slot_mask, 8);
        // The vertex count is in the bits above the lowest ten, so 1008 vertices are stored as
        // 1008 << 10 plus whatever the low bits hold.
        le(g.capacity_word >> 10, 4);
        out.insert(out.end(), g.slot_formats.begin(), g.slot_formats.end());
        for (const std::uint32_t offset : g.slot_offsets) {
            le(offset, 4);
        }
        out.insert(out.end(), g.slot_sizes.begin(), g.slot_sizes.end());
        le(v, 4);
        le(m, 4);
        const std::vector<std::uint8_t> vertices = arena(g.vertex_data, v);
        out.insert(out.end(), vertices.begin(), vertices.end());
        const std::vector<std::uint8_t> words = arena(g.meshlet_words, m);
        out.insert(out.end(), words.begin(), words.end());
        return out;
    }
    std::string dumped_line(std::uint32_t component, const quarn::sim::SimGeometry& g,
                            std::uint64_t v, std::uint64_t m, bool ok) const {
        // The path in the line is the one the simulated game sees, while dump_path() is where the
        // test finds the same file on the host.
        return quarn::rt::format("native_mesh: dumped comp[{}] geom={:#x} verts={} vb_len={} "
                                 "md_len={} mesh_hdr={:#x} -> C:\\game\\quarn_vbdump.bin ok={}",
                                 component, g.geometry, g.capacity_word >> 10, v, m,
                                 g.descriptor_word, ok);
    }

    // Built on the base class's `game` before the constructor body calls wear(), and destroyed
    // before `game` is.
    quarn::sim::SimDrawables drawables{game};
};

} // namespace

TEST_F(DrawableProbe, TheBestHostIsDumpedByteForByte) {
    probe();
    const quarn::sim::SimGeometry& g = host_geometry();
    const std::uint64_t m = g.meshlet_word_count * 4ull;
    EXPECT_EQ(dump_file(), expected_file(g, g.vertex_data_bytes, m));
    EXPECT_EQ(lines("native_mesh: drawable probe: "),
              std::vector<std::string>{"native_mesh: drawable probe: 384 candidate pointers"})
        << "128 words each of the draw object and its two render data";
    // The third covered bone is worth 200 points here. The 8 extra vertices add nothing, as the
    // test for equal scores shows: with 2 covered bones this component scores 490 as well.
    EXPECT_EQ(lines("native_mesh: host "),
              (std::vector<std::string>{
                  "native_mesh: host candidate comp[0] verts=1000 covered=2 score=490",
                  "native_mesh: host candidate comp[1] verts=1008 covered=3 score=690"}));
    EXPECT_EQ(lines("native_mesh: dumped "),
              std::vector<std::string>{dumped_line(1, g, g.vertex_data_bytes, m, true)});
}

TEST_F(DrawableProbe, VertexBytesEndWhereTheLastUsedSlotEnds) {
    // Every used slot of the host at offset 40, 4 bytes a vertex, 2000 vertices.
    const quarn::sim::SimGeometry& g = host_geometry();
    // The layout holds 52 slots: offsets of 4 bytes from the start, then one size byte per slot
    // from 4 * 52 = 0xD0. Only slots in the mask are changed, since the length is taken from the
    // used ones.
    for (std::size_t slot = 0; slot < 52; ++slot) {
        if ((g.slot_mask >> slot) & 1) {
            drawables.put<std::uint32_t>(g.layout + 4 * slot, 40);
            drawables.put<std::uint8_t>(g.layout + 0xD0 + slot, 4);
        }
    }
    drawables.put<std::uint32_t>(g.layout + 0x138, 2000u << 10);
    probe();
    const std::vector<std::uint8_t> file = dump_file();
    ASSERT_GE(file.size(), 336u);
    // A slot's data starts at its offset and takes its size for each vertex, so the last byte
    // needed is at 40 + 2000 * 4 = 8040. This is V, read from byte 328 of the header.
    EXPECT_EQ(file[328] | file[329] << 8 | file[330] << 16 | file[331] << 24, 8040);
    EXPECT_EQ(file.size(), 336u + 8040u + g.meshlet_word_count * 4ull);
}

TEST_F(DrawableProbe, OfEqualScoresTheFirstIsDumped) {
    // Component 1's model loses one of its body bones: both score 490.
    const std::uint64_t entry = r().component_tables[0] + 96;
    std::uint64_t drawable = 0;
    // An entry has three places for a drawable; the first that is not null is used. The entry of
    // component 1 starts 96 bytes into the table.
    for (const std::uint64_t at : {0x30, 0x18, 0x00}) {
        if ((drawable = drawables.get<std::uint64_t>(entry + at)) != 0) {
            break;
        }
    }
    // From the drawable to the bone list: the pointer at 0x50 leads to a list whose first element
    // is the model, and the model holds the palette at 0x28 and its 16-bit length at 0x14.
    const auto lod = drawables.get<std::uint64_t>(drawable + 0x50);
    const auto model = drawables.get<std::uint64_t>(drawables.get<std::uint64_t>(lod));
    const auto palette = drawables.get<std::uint64_t>(model + 0x28);
    const auto count = drawables.get<std::uint16_t>(model + 0x14);
    const auto& body = quarn::offsets::skeleton::k_body_tags;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto tag = drawables.get<std::uint32_t>(palette + 4 * i);
        if (std::find(body.begin(), body.end(), tag) != body.end()) {
            drawables.put<std::uint32_t>(palette + 4 * i, 0x0BADF00D);
            // One bone only: covered falls from 3 to 2 and the score from 690 to 490, level with
            // component 0. A second one would make component 1 lose outright and the tie would go
            // untested.
            break;
        }
    }
    probe();
    const std::vector<std::string> hosts = lines("native_mesh: host candidate ");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_TRUE(hosts[1].ends_with("covered=2 score=490")) << hosts[1];
    // Component 0 is scored first, so a later equal score must not replace it.
    const quarn::sim::SimGeometry& g = other_host();
    EXPECT_EQ(dump_file(), expected_file(g, g.vertex_data_bytes, g.meshlet_word_count * 4ull));
}

TEST_F(DrawableProbe, ASecondRequestReplacesTheWholeFile) {
    // The old file holds nothing but x, so bytes left over from it would show in the comparison.
    // The second probe would show a file that is appended to.
    host.folder().write("quarn_vbdump.bin", std::string(100000, 'x'));
    probe();
    const std::vector<std::uint8_t> first = dump_file();
    probe();
    EXPECT_EQ(dump_file(), first);
    const quarn::sim::SimGeometry& g = host_geometry();
    EXPECT_EQ(first, expected_file(g, g.vertex_data_bytes, g.meshlet_word_count * 4ull));
}

TEST_F(DrawableProbe, UnreadableRangesAreNeverCopied) {
    const quarn::sim::SimGeometry& g = host_geometry();
    constexpr std::uint32_t k_no_access = 0x01;
    // The meshlet words unreadable: the file ends after the vertex bytes.
    drawables.protect(g.meshlet_words, 4, k_no_access);
    probe();
    EXPECT_EQ(dump_file(), expected_file(g, g.vertex_data_bytes, 0));
    EXPECT_EQ(lines("native_mesh: dumped ").back(),
              dumped_line(1, g, g.vertex_data_bytes, 0, true));
    // The last vertex page unreadable: no file, and the line says so.
    std::filesystem::remove(dump_path());
    // Only the last byte is named, yet the whole range must be refused. The line still gives the
    // full vertex length, with ok=false.
    drawables.protect(g.vertex_data + g.vertex_data_bytes - 1, 1, k_no_access);
    probe();
    EXPECT_FALSE(std::filesystem::exists(dump_path()));
    EXPECT_EQ(lines("native_mesh: dumped ").back(),
              dumped_line(1, g, g.vertex_data_bytes, 0, false));
}

TEST_F(DrawableProbe, AGeometryAnnouncingHugeCountsIsCappedAndRefused) {
    // A layout claiming 4 million vertices of 32 bytes: 64 MiB at most, which the vertex pages
    // do not hold, so nothing is copied or written.
    const quarn::sim::SimGeometry& g = host_geometry();
    // Slot 0 gets the size 32, and the count word gives 0xFFFFFC00 >> 10 = 4194303 vertices. That
    // asks for 4194303 * 32 = 134217696 bytes, so the cap of 67108864 applies. The meshlet words
    // stay readable, but md_len is 0 because the vertex range was refused first.
    drawables.put<std::uint8_t>(g.layout + 0xD0, 32);
    drawables.put<std::uint32_t>(g.layout + 0x138, 0xFFFFFC00u);
    probe();
    EXPECT_FALSE(std::filesystem::exists(dump_path()));
    const std::string line = lines("native_mesh: dumped ").back();
    EXPECT_NE(line.find(" verts=4194303 vb_len=67108864 md_len=0 "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" ok=false")) << line;
}

TEST_F(DrawableProbe, ADrawableAmongTheValuesIsDescribed) {
    // The pointer goes into the second 8-byte word of the draw object, hence "dh+0x8" in the line.
    drawables.put<std::uint64_t>(r().draw_object + 8, r().drawables[0]);
    probe();
    const std::vector<std::string> described = lines("native_mesh: drawable dh+");
    ASSERT_EQ(described.size(), 1u);
    const std::string head =
        quarn::rt::format("native_mesh: drawable dh+0x8 {:#x} ", r().drawables[0]);
    EXPECT_TRUE(described[0].starts_with(head)) << described[0];
    EXPECT_NE(described[0].find("m0(geoms="), std::string::npos) << described[0];
    EXPECT_NE(described[0].find(" verts~1000) "), std::string::npos) << described[0];
}

TEST_F(DrawableProbe, WithoutDebuggingOnlyTheCountIsLogged) {
    quarn::rt::set_debug_enabled(false);
    probe();
    EXPECT_EQ(lines("native_mesh: drawable probe: ").size(), 1u);
    EXPECT_TRUE(lines("native_mesh: host ").empty());
    EXPECT_TRUE(lines("native_mesh: dumped ").empty());
    EXPECT_TRUE(std::filesystem::exists(dump_path())) << "the file is written all the same";
}

TEST_F(DrawableProbe, NoPlayerNoDrawableNoFile) {
    // With no player even the candidate count is missing, but probe() still checks that the
    // request was used up.
    game.write<std::uint64_t>(quarn::sim::k_sim_player_ped, 0);
    probe();
    EXPECT_TRUE(lines("native_mesh: ").empty());
    EXPECT_FALSE(std::filesystem::exists(dump_path()));
}

// Every pointer the probe follows, replaced by each kind of bad pointer: the probe reads nothing
// it may not, and what it writes is still a whole file of the layout.
TEST_F(DrawableProbe, BadPointersAlongTheWayEndTheirBranchQuietly) {
    // The addresses come from the fixture's records, so they stay good while the pointers in
    // simulated memory are damaged.
    const quarn::sim::SimGeometry& g = host_geometry();
    const std::uint64_t entry = r().component_tables[0] + 96;
    struct Pointer {
        const char* name;
        std::uint64_t word;
    };
    const Pointer pointers[] = {
        {"first render data", r().draw_object + 0x158},
        {"component table", r().render_data[0] + 0x48},
        {"component drawable", entry + 0x30},
        {"vertex buffer", g.geometry + 0x08},
        {"declaration", g.geometry + 0x20},
        {"meshlet descriptor", g.geometry + 0x40},
        {"meshlet buffer", g.meshlet_descriptor},
        {"layout", g.vertex_buffer + 0x40},
        {"vertex data", g.vertex_buffer + 0x18},
        {"meshlet words", g.meshlet_buffer + 0x18},
    };
    for (const Pointer& p : pointers) {
        const auto good = drawables.get<std::uint64_t>(p.word);
        for (const quarn::sim::BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(std::string(p.name) + ", " + quarn::sim::bad_pointer_name(kind));
            std::filesystem::remove(dump_path());
            drawables.put<std::uint64_t>(p.word, drawables.bad_pointer(kind, good));
            probe();
            // Put back before anything is checked, so exactly one pointer is bad in each run.
            drawables.put<std::uint64_t>(p.word, good);
            EXPECT_TRUE(host.take_problems().empty());
            const std::vector<std::uint8_t> file = dump_file();
            // No file is a correct result. So is a file of the other host, which is why only the
            // lengths are checked below and not the bytes of one geometry.
            if (file.empty()) {
                continue;
            }
            ASSERT_GE(file.size(), 336u);
            const auto le32 = [&](std::size_t at) {
                // The top byte is widened before its shift, as a value of 0x80 or more would reach
                // the sign bit of an int.
                return std::uint64_t{file[at]} | file[at + 1] << 8 | file[at + 2] << 16 |
                       std::uint64_t{file[at + 3]} << 24;
            };
            EXPECT_EQ(file.size(), 336 + le32(328) + le32(332));
        }
    }
}
