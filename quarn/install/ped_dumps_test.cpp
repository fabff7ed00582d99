/*
 * Checks the text of the ped dump against simulated game memory, and the byte layout of the
 * vertex-buffer dump file. The helpers of the fixture read the same memory as the dump and format
 * the lines it should write, so a changed offset, order or wording shows up as one differing line.
 * Further dump tests damage a single word or page first and look at what is still written. The
 * file tests start from a hand-made header and counted bytes instead. Dump output depends on the
 * global debug switch, which the fixture turns on before a test and off after it.
 */
#include "quarn/install/ped_dumps.hpp"
#include "quarn/install/vb_dump_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "sim/win_constants.hpp"

namespace {

using quarn::rt::format;
using quarn::sim::BadPointer;
using namespace quarn;

// Copies the bytes out instead of casting the pointer, because the file is packed: the 8-byte slot
// mask starts at byte 4. The offset is not checked here, so the tests assert the file's size
// before they read from it.
template <typename T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset) {
    T value{};
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// Slots 0 (position), 16 (weights) and 20 (bone slots) of a 1,000-vertex layout.
VbDumpHeader three_slots() {
    VbDumpHeader h;
    h.slot_mask = 1ull << 0 | 1ull << 16 | 1ull << 20;
    h.vertex_capacity = 1000;
    // The slots lie back to back: 128 + 8 * 1000 = 8128, 8128 + 4 * 1000 = 12128, and the last one
    // ends at 12128 + 4 * 1000 = 16128. The sizes expected in the file tests rest on these sums.
    h.slot_offsets[0] = 128;
    h.slot_sizes[0] = 8;
    h.slot_offsets[16] = 8128;
    h.slot_sizes[16] = 4;
    h.slot_offsets[20] = 12128;
    h.slot_sizes[20] = 4;
    h.slot_formats[0] = 7;
    h.slot_formats[16] = 28;
    h.slot_formats[20] = 30;
    return h;
}

// Bytes that count up from `start` and wrap after 255, so a block copied from a few bytes too
// early or too late compares unequal. Giving vertices and meshlets different starts also tells the
// two blocks apart.
std::vector<std::uint8_t> counting(std::size_t length, std::uint8_t start) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return bytes;
}

// Builds the expected lines from the fixture's records and raw memory. The `add_` helpers append
// in the order in which the dump walks a drawable, so a new dump line needs its counterpart at the
// same place here.
class PedDump : public quarn::testing::DrawablesTest {
protected:
    PedDump() { quarn::rt::set_debug_enabled(true); }
    // The switch is global and outlives the test, so it is reset here, where a failed assertion in
    // the test body cannot skip it.
    ~PedDump() override { quarn::rt::set_debug_enabled(false); }

    // Returns just the lines this call added. The log keeps growing during a test, and several
    // tests dump more than once and compare the results.
    std::vector<std::string> dump() {
        const std::size_t before = log_texts().size();
        quarn::dump_ped_drawables(ped.entity);
        const std::vector<std::string> all = log_texts();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // Counts characters, not lines: a value that does not read may turn into "none" inside a line
    // that is still written, which a line count would miss.
    static std::size_t length(const std::vector<std::string>& lines) {
        std::size_t n = 0;
        for (const std::string& l : lines) {
            n += l.size();
        }
        return n;
    }
    // Every word is followed by a space, the last one too, so the expected text has a space before
    // its closing bracket.
    std::string words(std::uint64_t address, std::uint32_t count) const {
        std::string out;
        for (std::uint32_t i = 0; i < count; ++i) {
            out += format("{:08x} ", get<std::uint32_t>(address + 4ull * i));
        }
        return out;
    }
    // An entry is 96 bytes and holds a drawable and shader group pair per detail level, at 0x30,
    // 0x18 and 0x00 from high to low. Entry 2 thus starts at table + 192, with its high-detail
    // drawable at table + 240.
    std::string entry_line(std::uint64_t table, std::uint32_t j) const {
        const std::uint64_t e = table + 96ull * j;
        return format(
            "native_mesh:   comp[{}] flags={:#04x} hd=(drw={:#x} sg={:#x}) mid=(drw={:#x} "
            "sg={:#x}) low=(drw={:#x} sg={:#x})",
            j, get<std::uint8_t>(e + 0x4B), get<std::uint64_t>(e + 0x30),
            get<std::uint64_t>(e + 0x38), get<std::uint64_t>(e + 0x18),
            get<std::uint64_t>(e + 0x20), get<std::uint64_t>(e + 0x00),
            get<std::uint64_t>(e + 0x08));
    }
    // `index` is the geometry's place within its model, as printed, while `g` is its place in the
    // fixture's flat list. The first geometry of drawable 1 has index 0 but g = 2.
    std::string geometry_line(std::size_t index, std::size_t g) const {
        const auto& s = geometry(g);
        return format("native_mesh:       geom[{}]={:#x} vb=(n={} stride={} gpu={:#x}) ib=(n={} "
                      "stride=2 gpu={:#x}) vdecl_mask={:#x} preskin=0x0 md=(cnt={} hdr={:#x} "
                      "buf={:#x} gpu={:#x})",
                      index, s.geometry, s.vertex_count, get<std::uint16_t>(s.vertex_buffer + 0xC),
                      s.vertex_data, get<std::uint32_t>(s.index_buffer + 8),
                      get<std::uint64_t>(s.index_buffer + 0x38), s.slot_mask, s.meshlet_count,
                      s.descriptor_word, s.meshlet_buffer,
                      get<std::uint64_t>(s.meshlet_buffer + 0x38));
    }
    // The detailed lines of a host geometry: streams, header words, the position sample and
    // the first 64 meshlet words.
    void add_streams(std::vector<std::string>& out, std::size_t g) const {
        const auto& s = geometry(g);
        std::string channels;
        // Channels come in rising slot order and only for set mask bits, so bits 0 and 16 give ch0
        // and then ch16, with nothing printed for the slots between them.
        for (std::size_t c = 0; c < 52; ++c) {
            if ((s.slot_mask >> c & 1) != 0) {
                channels += format("ch{}(fmt={} off={:#x} str={}) ", c, s.slot_formats[c],
                                   s.slot_offsets[c], s.slot_sizes[c]);
            }
        }
        // The vertex count lies above the low 10 bits of the capacity word, hence the shift: 1,000
        // vertices are stored as 1000 << 10 = 1,024,000 plus the low bits.
        out.push_back(format("native_mesh:         soa vcl={:#x} actual_verts={} channels=[{}]",
                             s.layout, s.capacity_word >> 10, channels));
        out.push_back(format("native_mesh:         vb flags=0x0000 tf=0x0000 hdr[0..32]=[{}]",
                             words(s.vertex_data, 32)));
        // Two vertices of 8 bytes each, the second at `at` + 8. The offset 0x80 and the stride 8
        // are fixed text, so this holds as long as the fixture puts slot 0 at byte 128 with 8-byte
        // elements.
        const std::uint64_t at = s.vertex_data + s.slot_offsets[0];
        out.push_back(format("native_mesh:         sample ch0 off=0x80 str=8: v0=[{:08x} {:08x}] "
                             "v1=[{:08x} {:08x}]",
                             get<std::uint32_t>(at), get<std::uint32_t>(at + 4),
                             get<std::uint32_t>(at + 8), get<std::uint32_t>(at + 12)));
        out.push_back(format("native_mesh:         md_buf elems={} flags=0x0000 tf=0x0000 "
                             "cpu={:#x} gpu={:#x}",
                             s.meshlet_word_count, s.meshlet_words,
                             get<std::uint64_t>(s.meshlet_buffer + 0x38)));
        // Four rows of 16 words. The label counts words but the address counts bytes, so the row
        // labelled 16 is read 64 bytes into the buffer.
        for (std::uint32_t first = 0; first < 64; first += 16) {
            out.push_back(format("native_mesh:         md_u32[{}..]=[{}]", first,
                                 words(s.meshlet_words + 4 * first, 16)));
        }
    }
    // The first shader's texture parameters of a group, as the fixture made them.
    void add_shader(std::vector<std::uint64_t>::size_type group, std::size_t shader,
                    std::vector<std::string>& out) const {
        const auto& s = r().shaders[shader];
        (void)group;
        out.push_back(format("native_mesh:     shader[0]={:#x} eff={:#x} locals={}", s.shader,
                             s.parameters, s.hashes.size()));
        for (std::size_t i = 0; i < s.hashes.size(); ++i) {
            // Parameter entries are 16 bytes, and only those with a zero at byte 12 get a line.
            // The printed index still counts the skipped ones: bytes of 0, 1, 0 give local[0] and
            // local[2].
            if (get<std::uint8_t>(s.entries + 16 * i + 12) == 0) {
                out.push_back(format("native_mesh:       tex local[{}] name={:#010x} "
                                     "sem=0x00000000 slot={}",
                                     i, s.hashes[i], i));
            }
        }
    }
    void add_drawable(std::vector<std::string>& out, std::size_t d, bool detailed) const {
        const std::uint64_t drawable = r().drawables[d];
        const std::uint64_t group = get<std::uint64_t>(drawable + 0x10);
        out.push_back(format("native_mesh:   comp drw={:#x} sg={:#x} (shaders={}) lod0={:#x} "
                             "bucket0={:#x}",
                             drawable, group, get<std::uint16_t>(group + 0x18), r().lods[d],
                             get<std::uint64_t>(drawable + 0x80)));
        if (detailed) {
            // The fixture keeps all shaders in one flat list, in which the first shader of
            // drawable 0 is number 0 and that of drawable 1 is number 2. Other drawables are not
            // asked for with details.
            add_shader(0, d == 1 ? 2 : 0, out);
        }
        const std::uint64_t model = r().models[d];
        out.push_back(format("native_mesh:     model[0]={:#x} geoms=2 mat_cnt={} mask=0x0 "
                             "flags=0x0",
                             model, r().palette_tags[d].size()));
        // Each drawable has one model with two geometries, so drawable d owns numbers 2d and 2d +
        // 1. Stream lines follow the first geometry directly, before the second one's line.
        out.push_back(geometry_line(0, 2 * d));
        if (detailed) {
            add_streams(out, 2 * d);
        }
        out.push_back(geometry_line(1, 2 * d + 1));
    }
    std::vector<std::string> expected() const {
        const std::uint64_t dh = r().draw_object;
        const std::uint64_t skel = r().skeleton;
        std::vector<std::string> out = {
            format("native_mesh: ped={:#x} skel={:#x} bones=(prim=10 total=12 active=12) "
                   "idx=(pelvis=1 spine3=5 head=7 l_arm=8 r_arm=9 l_thigh=10 r_thigh=11)",
                   wearer.address, skel),
            "native_mesh: facial idx=(root=none fb_root=none jaw=none rjaw=none chin=none "
            "l_eye=none r_eye=none l_lid=none r_lid=none l_brow=none l_lip=none r_lip=none "
            "tongue=none)",
            format("native_mesh: draw_handler={:#x} direct_drw=0x0 rd_render={:#x} "
                   "rd_main={:#x}",
                   dh, r().render_data[0], r().render_data[1]),
        };
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint64_t rd = r().render_data[k];
            const std::uint32_t parts = get<std::uint32_t>(rd + 0x1C);
            out.push_back(format("native_mesh: render_data[{}]={:#x} comps={} entries={:#x} "
                                 "low_lod={} hidden=[0x00000000, 0x00000000]",
                                 k == 0 ? "render" : "main", rd, parts, r().component_tables[k],
                                 get<std::uint32_t>(rd + 0x170)));
            for (std::uint32_t j = 0; j < parts; ++j) {
                out.push_back(entry_line(r().component_tables[k], j));
                // Drawables are listed under the first render data only; the second stops at its
                // entry lines. Part j uses drawable j in the fixture, and the first two parts are
                // the detailed ones.
                if (k == 0) {
                    add_drawable(out, j, j < 2);
                }
            }
        }
        return out;
    }
};

TEST_F(PedDump, FixtureLines) {
    const std::vector<std::string> lines = dump();
    const std::vector<std::string> want = expected();
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the expected
    // size.
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i], want[i]);
    }
}

TEST_F(PedDump, NothingWithDebugOff) {
    // The constructor has already turned the switch on, so it has to go off here, before the walk
    // starts.
    quarn::rt::set_debug_enabled(false);
    EXPECT_TRUE(dump().empty());
}

// One handle has the right address but a later generation, the other call passes an address that
// is no ped. Each is refused with a single line, and since the whole log is compared, nothing else
// may have been written.
TEST_F(PedDump, GoneOrForeignPeds) {
    quarn::dump_ped_drawables(
        quarn::EntityRef{wearer.address, wearer.generation + 1, quarn::EntityKind::Ped});
    quarn::dump_ped_drawables(0x1234);
    const std::vector<std::string> lines = log_texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "native_mesh: ped is not alive");
    EXPECT_EQ(lines[1], "native_mesh: ped is not alive");
}

TEST_F(PedDump, SameRenderDataTwiceIsDumpedOnce) {
    // Puts the first render data's address where the draw object keeps the second, so both lead to
    // the same records. Without a check for equal pointers the header would appear twice.
    put<std::uint64_t>(r().draw_object + 0x150, r().render_data[0]);
    std::size_t headers = 0;
    for (const std::string& l : dump()) {
        headers += l.starts_with("native_mesh: render_data[") ? 1 : 0;
    }
    EXPECT_EQ(headers, 1u);
}

// One above the limit of 64. The header shows the count as stored, and no part follows, not even
// the first 64: such a count marks the record as unusable.
TEST_F(PedDump, PartCountAboveTheCapLogsTheHeaderOnly) {
    const std::uint64_t rd = r().render_data[0];
    put<std::uint32_t>(rd + 0x1C, 65);
    quarn::dump_render_data("render", rd, true);
    const std::vector<std::string> lines = log_texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("native_mesh: render_data[render]=")) << lines[0];
    EXPECT_NE(lines[0].find(" comps=65 "), std::string::npos) << lines[0];
}

TEST_F(PedDump, UnplausibleHighDetailFallsBackToTheMiddleThenTheLowest) {
    // The bad high-detail pointer stays in place for both halves of the test. First the middle
    // level leads part 1 to drawable 2, then that level is cleared and the lowest leads it to
    // drawable 0. Either way the borrowed drawable is listed twice, once for its own part.
    const std::uint64_t e = r().component_tables[0] + 96; // part 1
    put<std::uint64_t>(e + 0x30, 0x13);
    put<std::uint64_t>(e + 0x18, r().drawables[2]);
    std::vector<std::string> lines = dump();
    // The space at the end keeps the prefix from matching a longer address that begins with the
    // same digits.
    const std::string d2 = format("native_mesh:   comp drw={:#x} ", r().drawables[2]);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(d2); }),
              2); // parts 1 and 2
    put<std::uint64_t>(e + 0x18, 0);
    put<std::uint64_t>(e + 0x00, r().drawables[0]);
    lines = dump();
    const std::string d0 = format("native_mesh:   comp drw={:#x} ", r().drawables[0]);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(d0); }),
              2); // parts 0 and 1
}

// Breaks one pointer at a time along the way from the ped to the meshlet words of geometry 0, with
// every kind of bad pointer, and puts the good value back before the next try.
TEST_F(PedDump, BrokenChainGivesShorterOutput) {
    const std::vector<std::string> full = dump();
    const auto& g0 = geometry(0);
    const std::uint64_t drawable = r().drawables[0];
    struct Step {
        const char* name;
        std::uint64_t word; // where the pointer lies
    };
    const Step steps[] = {
        {"draw object", wearer.address + 0x28},
        {"render data", r().draw_object + 0x158},
        {"part table", r().render_data[0] + 0x48},
        {"shader group", drawable + 0x10},
        {"detail level", drawable + 0x50},
        {"model array", r().lods[0]},
        {"model", r().model_arrays[0]},
        {"geometry array", r().models[0] + 0x08},
        {"geometry", r().geometry_arrays[0]},
        {"vertex buffer", g0.geometry + 0x08},
        {"stream layout", g0.vertex_buffer + 0x40},
        {"vertex data", g0.vertex_buffer + 0x18},
        {"declaration", g0.geometry + 0x20},
        {"meshlet descriptor", g0.geometry + 0x40},
        {"meshlet buffer", g0.meshlet_descriptor},
        {"meshlet words", g0.meshlet_buffer + 0x18},
    };
    for (const Step& step : steps) {
        const std::uint64_t good = get<std::uint64_t>(step.word);
        for (const BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(format("{} {}", step.name, quarn::sim::bad_pointer_name(kind)));
            put<std::uint64_t>(step.word, fixture.bad_pointer(kind, good));
            const std::vector<std::string> lines = dump();
            if (kind != BadPointer::Stale) { // leftovers may read as more records
                EXPECT_LT(length(lines), length(full));
            }
            put<std::uint64_t>(step.word, good);
        }
    }
    // Every word has been restored, so the dump must match the first one again; a difference would
    // mean a step was not undone or a dump changed what it reads.
    EXPECT_EQ(dump(), full);
}

TEST_F(PedDump, UnreadableBytesAreNotPrinted) {
    const auto& g0 = geometry(0);
    // Only the data pages are closed. The records pointing to them still read, which is why the
    // header line stays and shows "none" for its words.
    fixture.protect(g0.vertex_data, 4096, quarn::sim::k_page_noaccess);
    fixture.protect(g0.meshlet_words, 4096, quarn::sim::k_page_noaccess);
    const std::vector<std::string> lines = dump();
    const auto has = [&](std::string_view start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(has("native_mesh:         vb flags=0x0000 tf=0x0000 hdr[0..32]=[none]"));
    // Geometry 2's sample and meshlet words still print; geometry 0's do not.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("native_mesh:         sample ch0");
                            }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("native_mesh:         md_u32[0..]");
                            }),
              1);
}

// The fixed part is 336 bytes: magic at 0, mask at 4, capacity at 12, formats at 16, offsets at
// 68, sizes at 276 and the two block lengths at 328 and 332. With 16,128 vertex bytes and 100
// meshlet words of 4 bytes, the file has 336 + 16128 + 400 = 16864 bytes.
TEST_F(PedDump, DumpFileLayout) {
    const VbDumpHeader h = three_slots();
    const std::uint64_t v = vb_dump_vertex_bytes(h);
    const std::uint64_t m = vb_dump_meshlet_bytes(100);
    ASSERT_EQ(v, 16128u);
    ASSERT_EQ(m, 400u);
    const std::vector<std::uint8_t> vertices = counting(v, 1);
    const std::vector<std::uint8_t> meshlets = counting(m, 0x80);
    const std::vector<std::uint8_t> file = encode_vb_dump_file(h, vertices, meshlets);
    ASSERT_EQ(file.size(), 16864u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(file.data()), 4), "VBD1");
    EXPECT_EQ(at<std::uint64_t>(file, 4), h.slot_mask);
    EXPECT_EQ(at<std::uint32_t>(file, 12), 1000u);
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(file[16 + s], h.slot_formats[s]);
        EXPECT_EQ(at<std::uint32_t>(file, 68 + 4 * s), h.slot_offsets[s]);
        EXPECT_EQ(file[276 + s], h.slot_sizes[s]);
    }
    EXPECT_EQ(at<std::uint32_t>(file, 328), 16128u);
    EXPECT_EQ(at<std::uint32_t>(file, 332), 400u);
    EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), file.begin() + 336));
    EXPECT_TRUE(std::equal(meshlets.begin(), meshlets.end(), file.begin() + 336 + 16128));
}

// The vertex bytes reach to the furthest end, offset + size * capacity, among the slots in the
// mask, with 128 as the least and 64 MiB as the most. Slot 16 alone gives 8128 + 4 * 1000 = 12128;
// 64 bytes times 0x3FFFFF vertices is about 256 MiB and is cut to the cap.
TEST_F(PedDump, DumpFileRanges) {
    struct Row {
        const char* name;
        std::uint64_t mask;
        std::uint32_t capacity;
        std::uint8_t size20;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {"undeclared slots count nothing", 1ull << 16, 1000, 4, 12128},
        {"no slot keeps the header", 0, 1000, 4, 128},
        {"no vertex: the largest offset", 1ull << 0 | 1ull << 20, 0, 4, 12128},
        {"a wide slot", 1ull << 20, 1000, 255, 12128 + 255000},
        {"a huge capacity is capped", 1ull << 20, 0x3FFFFF, 64, 64ull << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VbDumpHeader h = three_slots();
        h.slot_mask = row.mask;
        h.vertex_capacity = row.capacity;
        h.slot_sizes[20] = row.size20;
        EXPECT_EQ(vb_dump_vertex_bytes(h), row.expected);
    }
    EXPECT_EQ(vb_dump_meshlet_bytes(0), 0u);
    EXPECT_EQ(vb_dump_meshlet_bytes(0xFFFFFFFF), 64ull << 20);
}

// The header describes 16,128 vertex bytes but 200 are passed, and 200 is what the file records:
// block lengths come from the data given, not from the slot layout.
TEST_F(PedDump, DumpFileWithoutMeshlets) {
    const std::vector<std::uint8_t> vertices = counting(200, 3);
    const std::vector<std::uint8_t> file = encode_vb_dump_file(three_slots(), vertices, {});
    ASSERT_EQ(file.size(), 336u + 200u);
    EXPECT_EQ(at<std::uint32_t>(file, 328), 200u);
    EXPECT_EQ(at<std::uint32_t>(file, 332), 0u);
    EXPECT_EQ(file.back(), vertices.back());
}

} // namespace
