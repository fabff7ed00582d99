/*
 * Exercises the functions that read drawables, geometries, shaders and skeletons out of raw
 * addresses, and those that patch such data and put it back. Each fixture test starts from sound
 * objects whose addresses come from r() and geometry(), damages a count, pointer or page with put,
 * poke or protect, and compares the answer with the undamaged one. Tables of rows hold the limits
 * on both sides, and a row's change is undone or overwritten before the next one counts. The undo
 * tests take a snapshot before the change and compare the whole arena after the restore, so stray
 * writes show up as well as missing ones.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quarn/game/drawables.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/own_textures.hpp"
#include "quarn/game/packed_position.hpp"
#include "quarn/game/ped_drawables.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::testing::DrawablesTest;

namespace {

// Adds two helpers to the shared fixture: one builds pointer lists longer than the fixture's own,
// the other copies bytes out so that a block can be planted again at a different address.
class Drawables : public DrawablesTest {
protected:
    // A scratch array of `count` copies of `pointer`.
    std::uint64_t pointer_array(std::size_t count, std::uint64_t pointer) {
        // The list takes exactly count * 8 bytes. The geometry clamp test relies on this: reading
        // past the last entry has to fail, not find further memory.
        const std::uint64_t at = fixture.scratch(count * 8);
        for (std::size_t i = 0; i < count; ++i) {
            put<std::uint64_t>(at + 8 * i, pointer);
        }
        return at;
    }
    // Reads through the fixture, not the code under test, so a copied block doesn't depend on the
    // readers being checked.
    std::vector<std::uint8_t> arena_bytes(std::uint64_t address, std::size_t size) const {
        std::vector<std::uint8_t> bytes(size);
        fixture.peek(address, bytes.data(), size);
        return bytes;
    }
};

} // namespace

// ---- Drawable walk --------------------------------------------------------------------------

TEST_F(Drawables, ProbeAcceptsSoundDrawablesAndBoundsItsCounts) {
    for (const std::uint64_t d : r().drawables) {
        EXPECT_TRUE(probe_drawable(d));
    }
    // Table entries are 272 bytes apart, so this is the address of entry 3, which follows the
    // three drawables.
    EXPECT_FALSE(probe_drawable(r().drawable_table + 3 * 272)); // the empty entry
    struct Row {
        const char* name;
        std::uint64_t field;
        std::uint16_t value;
        bool accepted;
    };
    // The three fields are the 16-bit counts the probe bounds: shaders in the group at +0x18,
    // models in the LOD list at +0x08, and geometries in the model at +0x10.
    const std::uint64_t group = r().shader_groups[0] + 0x18;
    const std::uint64_t models = r().lods[0] + 0x08;
    const std::uint64_t geometries = r().models[0] + 0x10;
    // Each count is tried just inside and just outside both limits: 1 to 512 shaders, 1 to 1024
    // models, 1 to 512 geometries. Only the count changes, not the list it describes, so the
    // accepted upper limits also show that the probe doesn't demand a real object for each
    // announced entry.
    const Row rows[] = {
        {"shaders 0", group, 0, false},
        {"shaders 1", group, 1, true},
        {"shaders 512", group, 512, true},
        {"shaders 513", group, 513, false},
        {"models 0", models, 0, false},
        {"models 1", models, 1, true},
        {"models 1024", models, 1024, true},
        {"models 1025", models, 1025, false},
        {"geometries 0", geometries, 0, false},
        {"geometries 1", geometries, 1, true},
        {"geometries 512", geometries, 512, true},
        {"geometries 513", geometries, 513, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count is saved and put back in the same round. A refused value left behind would
        // make the later rows fail for the wrong reason.
        const auto saved = get<std::uint16_t>(row.field);
        put<std::uint16_t>(row.field, row.value);
        EXPECT_EQ(probe_drawable(r().drawables[0]), row.accepted);
        put<std::uint16_t>(row.field, saved);
    }
}

TEST_F(Drawables, ModelAndGeometryListsClampAndSkip) {
    // The sound case comes first: the LOD list holds one model, and the second model holds
    // geometries 2 and 3, in list order.
    EXPECT_EQ(read_models(r().lods[0]), (std::vector<std::uint64_t>{r().models[0]}));
    EXPECT_EQ(read_geometries(r().models[1]),
              (std::vector<std::uint64_t>{geometry(2).geometry, geometry(3).geometry}));
    EXPECT_TRUE(read_models(0).empty());
    // 300 models announced: 128 taken; entries that do not read are skipped.
    const std::uint64_t models = pointer_array(300, r().models[0]);
    // Entry 1 becomes null and entry 2 is 2 bytes off a real model. Both lie within the first 128,
    // so 128 entries are visited and 126 come back: the limit applies to entries looked at, not to
    // results.
    put<std::uint64_t>(models + 8, 0);
    put<std::uint64_t>(models + 16, r().models[1] + 2);
    put<std::uint64_t>(r().lods[0], models);
    put<std::uint16_t>(r().lods[0] + 8, 300);
    EXPECT_EQ(read_models(r().lods[0]).size(), 126u);
    struct Row {
        std::uint16_t count;
        std::size_t expected;
    };
    // A count of 1 stops before the two bad entries. 128 and 129 give the same 126, which puts the
    // limit at 128 exactly.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{128, 126}, Row{129, 126}}) {
        SCOPED_TRACE(row.count);
        put<std::uint16_t>(r().lods[0] + 8, row.count);
        EXPECT_EQ(read_models(r().lods[0]).size(), row.expected);
    }
    // A count that does not read counts 0.
    fixture.protect(r().lods[0], 8, k_page_noaccess);
    // Protection works on whole pages, so asking for the 8 bytes of the list pointer also takes
    // away the count at +8.
    EXPECT_TRUE(read_models(r().lods[0]).empty());
    // 100 geometries announced: 64 taken, and a list running past its array's end stops there.
    const std::uint64_t geometries = pointer_array(100, geometry(0).geometry);
    put<std::uint64_t>(r().models[0] + 8, geometries);
    put<std::uint16_t>(r().models[0] + 0x10, 100);
    EXPECT_EQ(read_geometries(r().models[0]).size(), 64u);
    // The list now starts at entry 90 of 100. The count still says 100 and is cut to 64, but only
    // 10 entries can be read, and those 10 are kept, not thrown away.
    put<std::uint64_t>(r().models[0] + 8, geometries + 8 * 90);
    EXPECT_EQ(read_geometries(r().models[0]).size(), 10u);
}

TEST_F(Drawables, NextValidDrawableSkipsWhatDoesNotProbe) {
    put<std::uint16_t>(r().shader_groups[1] + 0x18, 0); // D1 fails its probe
    // The cursor starts at entry 0 and ends before entry 6. Each call resumes at next, so the same
    // cursor has to be passed again to continue the walk.
    DrawableCursor cursor{r().table_word, 0, 6};
    EXPECT_EQ(next_valid_drawable(cursor), r().drawables[0]);
    // After a hit, next is one past the entry returned. Otherwise the following call would answer
    // the same drawable again.
    EXPECT_EQ(cursor.next, 1u);
    // Entry 1 was broken above, so the walk goes from 0 to 2 within one call and leaves next at 3.
    EXPECT_EQ(next_valid_drawable(cursor), r().drawables[2]);
    EXPECT_EQ(cursor.next, 3u);
    // Entry 3 is empty; entries 4 and 5 lie past the table, on an untouchable page.
    EXPECT_EQ(next_valid_drawable(cursor), std::nullopt);
    // A walk that finds nothing more still moves to the end, so a caller looping on the cursor
    // finishes even when the last entries can't be read.
    EXPECT_EQ(cursor.next, 6u);
    // When the starting word itself can't be read, the result is the same as for an exhausted
    // table.
    DrawableCursor unreadable{fixture.bad_pointer(BadPointer::Freed, 0), 0, 3};
    EXPECT_EQ(next_valid_drawable(unreadable), std::nullopt);
}

TEST_F(Drawables, VertexTotalSumsTheLod0GeometriesWithWrapAround) {
    // Drawable 0 has geometry 0 with 1000 vertices and geometry 1 with 40, which gives 1040.
    EXPECT_EQ(drawable_vertex_total(r().drawables[0]), 1040u);
    EXPECT_EQ(drawable_vertex_total(r().drawables[1]), 1032u);
    EXPECT_EQ(drawable_vertex_total(r().drawables[2]), 96u);
    fixture.protect(geometry(1).layout, 4, k_page_noaccess); // every layout of the page
    // A layout that can't be read adds 0 to the sum and isn't reported as an error, so a total of
    // 0 doesn't prove that the drawable has no vertices.
    EXPECT_EQ(drawable_vertex_total(r().drawables[0]), 0u);
    fixture.protect(geometry(1).layout, 4, k_page_readwrite);
    // 17 models of 64 geometries of 0x3FFFFF vertices: 4 563 401 664 wraps to 268 434 368.
    put<std::uint32_t>(geometry(0).layout + 0x138, 0xFFFFFC00u);
    // The vertex count sits above the low 10 bits of the word at +0x138, so 0xFFFFFC00 stands for
    // 0x3FFFFF. All 17 x 64 = 1088 entries lead to this one geometry, so a single changed word
    // feeds the whole sum.
    const std::uint64_t geometries = pointer_array(64, geometry(0).geometry);
    put<std::uint64_t>(r().models[0] + 8, geometries);
    put<std::uint16_t>(r().models[0] + 0x10, 64);
    put<std::uint64_t>(r().lods[0], pointer_array(17, r().models[0]));
    put<std::uint16_t>(r().lods[0] + 8, 17);
    // 1088 x 4 194 303 is 4 563 401 664, and taking away 2^32 leaves 268 434 368. The sum is
    // expected to wrap at 32 bits, neither saturating nor widening.
    EXPECT_EQ(drawable_vertex_total(r().drawables[0]), 268434368u);
}

// ---- Geometry and layout --------------------------------------------------------------------

TEST_F(Drawables, ReadGeometryCapturesEveryField) {
    const SimGeometry& g = geometry(0);
    const std::optional<HostGeometry> h = read_geometry(g.geometry);
    ASSERT_TRUE(h);
    // The header is the first 32 words of the vertex data, 128 bytes in all, which is why the
    // position stream starts at offset 128.
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(h->header[i], get<std::uint32_t>(g.vertex_data + 4 * i)) << i;
    }
    EXPECT_EQ(h->slot_offsets, g.slot_offsets);
    EXPECT_EQ(h->geometry, g.geometry);
    EXPECT_EQ(h->vertex_buffer, g.vertex_buffer);
    EXPECT_EQ(h->layout, g.layout);
    EXPECT_EQ(h->vertex_format, g.vertex_format);
    EXPECT_EQ(h->vertex_data, g.vertex_data);
    EXPECT_EQ(h->slot_mask, g.slot_mask);
    EXPECT_EQ(h->vertex_data_bytes, g.vertex_data_bytes);
    EXPECT_EQ(h->vertex_data_bytes, 16128u); // slot 20's stream: 12128 + 4 x 1000
    EXPECT_EQ(h->meshlet_descriptor, g.meshlet_descriptor);
    EXPECT_EQ(h->descriptor_word, g.descriptor_word);
    EXPECT_EQ(h->meshlet_buffer, g.meshlet_buffer);
    EXPECT_EQ(h->meshlet_words, g.meshlet_words);
    // The fixture counts meshlet data in 32-bit words while the reader answers bytes, hence the
    // factor 4.
    EXPECT_EQ(h->meshlet_bytes, g.meshlet_word_count * 4ull);
    EXPECT_EQ(h->vertex_count, 1000u);
    EXPECT_EQ(h->slot_formats, g.slot_formats);
    EXPECT_EQ(h->slot_sizes, g.slot_sizes);
    // The index buffer holds three indices for each triangle.
    EXPECT_EQ(h->index_count, 3 * g.triangle_count);
    EXPECT_EQ(h->first_meshlet_words,
              (std::array<std::uint32_t, 3>{16 | 0x80000000u, g.triangle_count, 1000}));
    EXPECT_TRUE(geometry_buffers_readable(*h));
}

TEST_F(Drawables, ReadGeometryKeepsGoingWhereTheRestIsOptional) {
    const SimGeometry& g = geometry(0);
    // Three parts are broken at once: the index buffer, the meshlet words and the vertex data. The
    // geometry must still be read, with zeros in the fields that came from those parts.
    put<std::uint64_t>(g.geometry + 0x10, 0); // no index buffer
    // The added 2 also makes the address misaligned. It must come back in meshlet_words unchanged,
    // which shows that the address is reported even where its contents can't be read.
    const std::uint64_t nowhere = fixture.bad_pointer(BadPointer::Unmapped, 0) + 2;
    put<std::uint64_t>(g.meshlet_buffer + 0x18, nowhere); // meshlet words unreadable
    put<std::uint64_t>(g.vertex_buffer + 0x18, fixture.bad_pointer(BadPointer::Guard, 0));
    std::optional<HostGeometry> h = read_geometry(g.geometry);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->index_count, 0u);
    EXPECT_EQ(h->header, (std::array<std::uint32_t, 32>{}));
    EXPECT_EQ(h->vertex_data_bytes, 16128u); // the length comes from the layout
    EXPECT_EQ(h->meshlet_words, nowhere);
    EXPECT_EQ(h->first_meshlet_words, (std::array<std::uint32_t, 3>{}));
    // A successful read_geometry therefore doesn't promise usable buffers. A caller has to ask
    // geometry_buffers_readable before touching them.
    EXPECT_FALSE(geometry_buffers_readable(*h));
    // From here the chain is cut one link earlier each time: first the descriptor's buffer
    // pointer, then the descriptor. What lies before the cut keeps its value and what lies behind
    // it becomes 0.
    put<std::uint64_t>(g.meshlet_descriptor, 0); // no meshlet buffer
    h = read_geometry(g.geometry);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->descriptor_word, g.descriptor_word);
    EXPECT_EQ(h->meshlet_buffer, 0u);
    EXPECT_EQ(h->meshlet_bytes, 0u);
    put<std::uint64_t>(g.geometry + 0x40, 0); // no descriptor
    h = read_geometry(g.geometry);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->meshlet_descriptor, 0u);
    EXPECT_EQ(h->descriptor_word, 0u);
}

TEST_F(Drawables, VertexDataLengthFollowsTheLayout) {
    const SimGeometry& g = geometry(0);
    struct Row {
        const char* name;
        std::uint32_t capacity_word;
        std::uint64_t slot_mask;
        std::uint64_t expected;
    };
    // The length is the end of the furthest stream. With every slot that is slot 20, 12128 + 4 x
    // 1000 = 16128; with positions alone it is 128 + 8 x 1000 = 8128; with no slot only the
    // 128-byte header remains. 0x3FF fills just the low 10 bits, which aren't part of the count,
    // so it means 0 vertices. From 0x100000 vertices on, the length is 0, meaning unknown.
    const Row rows[] = {
        {"1000 vertices", 1000u << 10, g.slot_mask, 16128},
        {"position slot only", 1000u << 10, 1, 8128},
        {"no vertex", 0x3FF, g.slot_mask, 12128}, // slot 20 starts at 12128
        {"no slot", 1000u << 10, 0, 128},
        {"0xFFFFF vertices", 0xFFFFFu << 10, 1, 128 + 8ull * 0xFFFFF},
        {"0x100000 vertices", 0x100000u << 10, g.slot_mask, 0},
        {"all bits", 0xFFFFFFFFu, g.slot_mask, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both words are written in each row, so no row depends on the one before it.
        put<std::uint32_t>(g.layout + 0x138, row.capacity_word);
        put<std::uint64_t>(g.vertex_format + 8, row.slot_mask);
        const std::optional<HostGeometry> h = read_geometry(g.geometry);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->vertex_data_bytes, row.expected);
        // The real buffer has 16128 bytes. A length of 0 counts as not readable, and so does a
        // longer computed length, such as 128 + 8 x 0xFFFFF = 8 388 728.
        EXPECT_EQ(geometry_buffers_readable(*h), row.expected != 0 && row.expected <= 16128);
    }
}

TEST_F(Drawables, VertexLayoutCopiesTheDeclaration) {
    // Geometry 5 is used because its blend indices take 16 bytes per vertex, while those of
    // geometry 0 take 4.
    const SimGeometry& g = geometry(5);
    const std::optional<VertexLayout> layout = read_vertex_layout(g.vertex_format, g.vertex_buffer);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->slot_offsets, g.slot_offsets);
    EXPECT_EQ(layout->slot_mask, g.slot_mask);
    EXPECT_EQ(layout->slot_formats, g.slot_formats);
    EXPECT_EQ(layout->slot_sizes, g.slot_sizes);
    // Word 27 selects the axis order of packed positions, as the unpacking test further down
    // shows. Zero keeps x, y, z.
    EXPECT_EQ(layout->header[27], 0u);
    EXPECT_EQ(layout->header[31], std::bit_cast<std::uint32_t>(1.0f));
    // A format address that is 2 bytes off is refused outright, as is a missing vertex buffer.
    EXPECT_FALSE(read_vertex_layout(g.vertex_format + 2, g.vertex_buffer));
    EXPECT_FALSE(read_vertex_layout(g.vertex_format, 0));
    put<std::uint64_t>(g.vertex_buffer + 0x18, g.vertex_data + 2); // must be plausible here
    // This is stricter than read_geometry, which still succeeds when the vertex data lies on a
    // guarded page and then leaves the header zeroed.
    EXPECT_FALSE(read_vertex_layout(g.vertex_format, g.vertex_buffer));
}

TEST_F(Drawables, ShaderIndexOfAGeometryStaysInsideItsArray) {
    // In model 0 the order is crossed: geometry 0 uses shader 1 and geometry 1 uses shader 0.
    // Mixing up the two kinds of index would therefore give a wrong answer here.
    EXPECT_EQ(geometry_shader_index(r().models[0], 0), 1);
    EXPECT_EQ(geometry_shader_index(r().models[0], 1), 0);
    EXPECT_EQ(geometry_shader_index(r().models[0], 2), std::nullopt); // past the count
    // Raising the count to 3 takes away the first barrier, so this time it is the end of the
    // array's readable memory that must stop the lookup.
    put<std::uint16_t>(r().models[0] + 0x10, 3);
    EXPECT_EQ(geometry_shader_index(r().models[0], 2), std::nullopt); // past the array's page
    EXPECT_EQ(geometry_shader_index(0, 0), std::nullopt);
}

TEST_F(Drawables, BlendIndicesReadSlot20ByItsSize) {
    // Slot 20 takes 4 bytes per vertex in the first geometry and 16 in the other, so one call
    // covers each way of reading it.
    const SimGeometry& narrow = geometry(0);
    const SimGeometry& wide = geometry(5);
    const std::vector<BlendIndices> first =
        read_blend_indices(narrow.layout, narrow.vertex_data, 2, 7);
    ASSERT_EQ(first.size(), 5u);
    // The range is half open: asking for 2 to 7 gives vertices 2, 3, 4, 5 and 6, and result 0
    // belongs to vertex 2.
    for (std::uint16_t v = 2; v < 7; ++v) {
        const std::uint16_t bone = v % 4;
        EXPECT_EQ(first[v - 2], (BlendIndices{bone, bone, bone, bone}));
    }
    const std::vector<BlendIndices> second =
        read_blend_indices(wide.layout, wide.vertex_data, 0, 36);
    ASSERT_EQ(second.size(), 36u);
    EXPECT_EQ(second[35], (BlendIndices{1, 1, 1, 1}));
    // A 16-byte slot reads the first index's 16 bits.
    put<std::uint16_t>(wide.vertex_data + wide.slot_offsets[20] + 16 * 3, 0x1234);
    // The stride is 16, so the value planted at 16 * 3 belongs to vertex 3. A reader taking a
    // single byte would answer 0x34 and lose the upper half.
    EXPECT_EQ(read_blend_indices(wide.layout, wide.vertex_data, 3, 4)[0][0], 0x1234);
    struct Row {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t first, end;
        std::size_t expected;
    };
    // The end is cut to the layout's vertex count, so 990 to 5000 leaves 10 of 1000. With 1100
    // vertices announced, slot 20 would end at 12128 + 4400 = 16528, beyond the 16128 bytes
    // present. The answer is then empty although the first 1000 could be read: the whole span is
    // required.
    const Row rows[] = {
        {"empty range", 1000, 5, 5, 0},
        {"reversed range", 1000, 9, 5, 0},
        {"clamped to the layout", 1000, 990, 5000, 10},
        {"last vertex", 1000, 999, 1000, 1},
        {"past the layout", 1000, 1000, 1001, 0},
        {"layout past the buffer", 1100, 0, 1100, 0}, // the span runs onto the untouchable page
        {"huge layout", 0x3FFFFF, 0, 0xFFFFFFFF, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count is shifted up by 10 because the low 10 bits of this word aren't part of it.
        put<std::uint32_t>(narrow.layout + 0x138, row.capacity << 10);
        EXPECT_EQ(read_blend_indices(narrow.layout, narrow.vertex_data, row.first, row.end).size(),
                  row.expected);
    }
    EXPECT_TRUE(read_blend_indices(0, narrow.vertex_data, 0, 1).empty());
    // With a sound layout but freed vertex data the result is empty too, so a caller can't tell an
    // unreadable buffer from an empty range by the size alone.
    EXPECT_TRUE(
        read_blend_indices(narrow.layout, fixture.bad_pointer(BadPointer::Freed, 0), 0, 1).empty());
}

TEST_F(Drawables, PositionsDecodeThePackedStream) {
    const SimGeometry& g = geometry(1);
    // The arguments after the data are the stream's byte offset, just past the header, and the
    // half-open vertex range.
    const std::vector<Vec3> positions = read_positions(g.layout, g.vertex_data, 128, 0, 40);
    ASSERT_EQ(positions.size(), 40u);
    for (std::uint32_t v = 0; v < 40; ++v) {
        SCOPED_TRACE(v);
        // The bulk reader and the single decoder must agree exactly, so equality is tested without
        // a tolerance.
        const std::optional<Vec3> one = decode_packed_position(g.vertex_data, 128, v);
        ASSERT_TRUE(one);
        EXPECT_EQ(positions[v], *one);
    }
    // The last vertex climbs to the top of the column: c = 65535 gives z = 1.8.
    EXPECT_FLOAT_EQ(positions[39].z, 65535.0f * (1.8f / 65535.0f));
    EXPECT_FLOAT_EQ(positions[0].z, 0.0f);
    // The layout has 40 vertices, so the end 100 is cut to 40 and only vertex 39 is left.
    EXPECT_EQ(read_positions(g.layout, g.vertex_data, 128, 39, 100).size(), 1u);
    // A stream offset that carries the span past the buffer gives nothing.
    EXPECT_TRUE(read_positions(g.layout, g.vertex_data, g.vertex_data_bytes, 0, 1).empty());
    // An offset equal to the buffer's length points at the first byte behind it, so even vertex 0
    // is out of reach.
    EXPECT_EQ(decode_packed_position(g.vertex_data, g.vertex_data_bytes, 0), std::nullopt);
    // At 8 bytes per vertex, multiplying this index wraps to -8 in 64 bits. Without an overflow
    // check the address would land just before the buffer, where a read might succeed and give a
    // meaningless position.
    EXPECT_EQ(decode_packed_position(g.vertex_data, 0, ~0ull), std::nullopt);
    EXPECT_EQ(decode_packed_position(fixture.bad_pointer(BadPointer::NoAccess, 0), 128, 0),
              std::nullopt);
}

TEST(PackedPosition, AxisOrderFollowsHeaderWord27) {
    // Words 24 to 26 hold the origin added to a, b and c, words 28 to 30 their scales, and word 27
    // the axis order.
    VertexHeader header{};
    header[24] = std::bit_cast<std::uint32_t>(1.0f);
    header[25] = std::bit_cast<std::uint32_t>(2.0f);
    header[26] = std::bit_cast<std::uint32_t>(3.0f);
    for (std::size_t i = 28; i <= 30; ++i) {
        header[i] = std::bit_cast<std::uint32_t>(0.5f);
    }
    // a = 0x000010, b = 0x000220, c = 0x0004: w0 = a << 8 | 0x20, w1 = 0x0002 | 0x0004 << 16.
    const std::uint32_t words[2] = {0x10u << 8 | 0x20, 0x0002u | 0x0004u << 16};
    std::array<std::byte, 8> packed{};
    std::memcpy(packed.data(), words, 8);
    struct Row {
        std::uint32_t order;
        Vec3 expected;
    };
    // With scale 0.5, a = 16 gives 8, b = 544 gives 272 and c = 4 gives 2, each added to its own
    // origin. These values are exact in a float, so the comparison can be exact.
    const Vec3 a_b_c{1 + 8, 2 + 272, 3 + 2};
    // Order 1 swaps y and z, order 2 swaps x and z, and 7 acts like 2. Origin and scale stay with
    // the component and are applied before the swap: under order 1, y becomes 3 + 2 = 5 and not 2
    // + 2 = 4.
    for (const Row& row :
         {Row{0, a_b_c}, Row{1, {a_b_c.x, a_b_c.z, a_b_c.y}}, Row{2, {a_b_c.z, a_b_c.y, a_b_c.x}},
          Row{7, {a_b_c.z, a_b_c.y, a_b_c.x}}}) {
        SCOPED_TRACE(row.order);
        header[27] = row.order;
        EXPECT_EQ(unpack_position(header, packed), row.expected);
    }
}

// ---- Shaders --------------------------------------------------------------------------------

TEST_F(Drawables, ShadersAndTheirParameterSlots) {
    // Shader 0 has no diffuse parameter while shader 1 has one, so the lookups below get both a
    // hit and a miss from the same drawable.
    const SimShader& s0 = r().shaders[0];
    const SimShader& s1 = r().shaders[1];
    EXPECT_EQ(drawable_shader(r().drawables[0], 1), (DrawableShader{s1.shader, s1.parameters}));
    EXPECT_EQ(drawable_shader(r().drawables[0], 2), std::nullopt);
    EXPECT_EQ(drawable_shader(r().drawables[1], 0),
              (DrawableShader{r().shaders[2].shader, r().shaders[2].parameters}));
    // The answer is the parameter's position in the description. Diffuse is at 0 and normal at 2,
    // with another parameter between them.
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), 0);
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_normal), 2);
    EXPECT_EQ(shader_param_slot(s0.shader, k_sim_diffuse), std::nullopt);
    EXPECT_EQ(shader_param_slot(s0.shader + 2, k_sim_normal), std::nullopt);
    // The argument is the address of the word at +0x50, which points to the entries, and not the
    // address of the entries themselves.
    EXPECT_EQ(shader_param_hash(s0.parameters + 0x50, 0), k_sim_normal);
    EXPECT_EQ(shader_param_hash(s0.parameters + 0x50, 1), std::nullopt); // not a texture
    EXPECT_EQ(shader_param_hash(s0.parameters + 0x50, 2), std::nullopt); // past the entries
    const std::uint64_t d0 = word_holding(r().drawables[0]);
    // The second argument picks a shader: 1 is the one with the diffuse texture at slot 0, whereas
    // geometry 1 of the model uses shader 0.
    EXPECT_EQ(geometry_diffuse_slot(d0, 1), (ParamSlot{true, 0}));
    EXPECT_EQ(geometry_diffuse_slot(d0, 0), ParamSlot{});
    // The answer is the first matching shader's index within its group, so it can't be carried
    // over to another group.
    EXPECT_EQ(shader_with_param(r().shader_groups[0]), 1u);
    EXPECT_EQ(shader_with_param(r().shader_groups[1]), 0u);
    // The game's answer must lie within the description's parameters.
    game.place_function(k_sim_fn_parameter_number, nullptr, 4);
    // The game's function numbers parameters from 1. Its answer 4 would mean slot 3, but the
    // description has three parameters, slots 0 to 2, so it is refused. The answer 3 below becomes
    // slot 2.
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), std::nullopt);
    game.place_function(k_sim_fn_parameter_number, nullptr, 3);
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), 2);
}

TEST_F(Drawables, ParameterLookupIsNotAskedAboutUnreadableEntries) {
    const SimShader& s1 = r().shaders[1];
    // The recorded calls are cleared so that the checks below count only the lookups made in this
    // test.
    game.clear_calls();
    // The byte at +4 is the number of parameters. At 16 bytes per entry, 200 of them need 3200
    // bytes.
    put<std::uint8_t>(s1.parameters + 4, 200); // entries would run past their page
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), std::nullopt);
    put<std::uint8_t>(s1.parameters + 4, 0);
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), std::nullopt);
    // Checking afterwards isn't enough: the game's function would walk the entries itself, so a
    // bad description has to be refused before the call.
    EXPECT_TRUE(game.calls_to(k_sim_fn_parameter_number).empty());
    put<std::uint8_t>(s1.parameters + 4, 3);
    // With the count put right the lookup works again and makes exactly one call, which shows that
    // the silence above came from the check.
    EXPECT_EQ(shader_param_slot(s1.shader, k_sim_diffuse), 0);
    EXPECT_EQ(game.calls_to(k_sim_fn_parameter_number).size(), 1u);
}

TEST_F(Drawables, ShaderWithParamVisitsAtMost128Shaders) {
    const std::uint64_t s0 = r().shaders[0].shader;
    const std::uint64_t s1 = r().shaders[1].shader;
    const std::uint64_t group = r().shader_groups[0];
    struct Row {
        std::uint16_t count;
        std::size_t diffuse_at;
        std::optional<std::uint32_t> expected;
    };
    // Position 127 is the last one visited and 128 is not, although 200 are announced. The last
    // two rows differ only in the count: the match sits at position 0 both times, but with a count
    // of 0 it isn't looked at.
    for (const Row row :
         {Row{200, 127, 127}, Row{200, 128, std::nullopt}, Row{1, 0, 0}, Row{0, 0, std::nullopt}}) {
        SCOPED_TRACE(row.diffuse_at);
        const std::uint64_t array = pointer_array(200, s0);
        // The match is the only shader in the list with a diffuse parameter; all other places hold
        // shader 0, which has none.
        put<std::uint64_t>(array + 8 * row.diffuse_at, s1);
        put<std::uint64_t>(group + 0x10, array);
        put<std::uint16_t>(group + 0x18, row.count);
        EXPECT_EQ(shader_with_param(group), row.expected);
    }
    // A description with less than 256 readable bytes does not count.
    put<std::uint64_t>(group + 0x10, pointer_array(1, s1));
    put<std::uint16_t>(group + 0x18, 1);
    const std::uint64_t short_description = fixture.scratch(0x80);
    // The first 0x80 bytes are a true copy of a working description, so the short readable length
    // is the only thing that can make the shader fail.
    std::vector<std::uint8_t> description = arena_bytes(r().shaders[1].parameters, 0x80);
    fixture.poke(short_description, description.data(), description.size());
    put<std::uint64_t>(r().shaders[1].effect, short_description);
    EXPECT_EQ(shader_with_param(group), std::nullopt);
}

TEST_F(Drawables, DescribeShaderGroupGolden) {
    // Registering this texture as one of our own puts the asterisk behind the hash of the
    // parameter it is bound to. The other shaders show no mark.
    remember_own_texture(r().shaders[1].textures[0]);
    EXPECT_EQ(describe_shader_group(r().shader_groups[0]),
              "[sh0 eff 0x44524157b000: d7c38241] "
              "[sh1 eff 0x44524157b100: c8e8c282* c1c01cc4 d7c38241] ");
    // Shader numbers start again at sh0 in each group.
    EXPECT_EQ(describe_shader_group(r().shader_groups[1]),
              "[sh0 eff 0x44524157b200: c8e8c282 d7c38241] ");
    EXPECT_EQ(describe_shader_group(0), "");
}

TEST_F(Drawables, DescribeShaderGroupSkipsAndClamps) {
    const std::uint64_t group = r().shader_groups[0];
    // A shader whose parameter block does not read is left out.
    put<std::uint64_t>(r().shaders[0].shader + 0x10, fixture.bad_pointer(BadPointer::NoAccess, 0));
    // The remaining shader keeps its number sh1 and doesn't move up to sh0, so the text still
    // matches the indices in the group. No texture was registered in this test, hence no asterisk.
    EXPECT_EQ(describe_shader_group(group),
              "[sh1 eff 0x44524157b100: c8e8c282 c1c01cc4 d7c38241] ");
    // 17 shaders: 16 listed. 25 texture parameters: 24 listed.
    std::vector<std::uint8_t> entries(25 * 16, 0);
    // An entry is 16 bytes long with its hash in the first 4. The hashes count up from 0xA0000000,
    // so the text shows how far the listing got.
    for (std::uint32_t j = 0; j < 25; ++j) {
        const std::uint32_t hash = 0xA0000000 + j;
        std::memcpy(entries.data() + 16 * j, &hash, 4);
    }
    const std::uint64_t many = fixture.scratch(entries.size());
    fixture.poke(many, entries.data(), entries.size());
    const std::uint64_t description = r().shaders[1].parameters;
    put<std::uint64_t>(description + 0x50, many);
    put<std::uint8_t>(description + 4, 25);
    // All 17 places name the same shader, which is enough because the listing numbers places and
    // doesn't merge repeated shaders.
    put<std::uint64_t>(group + 0x10, pointer_array(17, r().shaders[1].shader));
    put<std::uint16_t>(group + 0x18, 17);
    const std::string text = describe_shader_group(group);
    // Counting from 0, sh15 is the sixteenth shader and a0000017 the 24th parameter. The closing
    // bracket right behind that hash proves that nothing follows it in the list.
    EXPECT_NE(text.find("[sh15 "), std::string::npos);
    EXPECT_EQ(text.find("[sh16 "), std::string::npos);
    EXPECT_NE(text.find(" a0000017]"), std::string::npos);
    EXPECT_EQ(text.find("a0000018"), std::string::npos);
}

TEST_F(Drawables, BoundTextureNeedsTheBlocksSlot) {
    const SimShader& s1 = r().shaders[1];
    EXPECT_EQ(bound_texture(s1.block, 1), s1.textures[1]);
    // The successful call above has reached the game's function, so its record is cleared before
    // counting the refused ones.
    game.clear_calls();
    EXPECT_EQ(bound_texture(s1.block, 3), 0u); // past the slots' page
    EXPECT_EQ(bound_texture(s1.block + 2, 0), 0u);
    // Reading a guarded page raises a fault and removes the guard, which is a side effect on the
    // owner of the page. The slot has to be judged by the page's protection and not by trying to
    // read it.
    fixture.protect(s1.slots, 8, k_page_guard | k_page_readwrite);
    EXPECT_EQ(bound_texture(s1.block, 0), 0u);
    // None of the three refused lookups may reach the game, which would follow the bad address
    // itself.
    EXPECT_TRUE(game.calls_to(k_sim_fn_bound_texture).empty());
}

// ---- The render data of a ped ---------------------------------------------------------------

TEST_F(Drawables, PedDrawableAndItsRenderData) {
    // The overloads take a ped reference, a bare address or an entity reference. All three must
    // arrive at the same draw object.
    EXPECT_EQ(ped_drawable(ped), r().draw_object);
    EXPECT_EQ(ped_drawable(wearer.address), r().draw_object);
    // A generation one too high stands for a ped whose pool slot was reused. The address still
    // reads well, so the generation is all that tells them apart.
    EXPECT_EQ(ped_drawable(PedRef::make(wearer.address, wearer.generation + 1)), 0u);
    EXPECT_EQ(ped_drawable(ped.entity), r().draw_object);
    EXPECT_EQ(ped_drawable(EntityRef{wearer.address, wearer.generation + 1, EntityKind::Ped}), 0u);
    // Address and generation are right here and only the kind is wrong, which is enough for a
    // refusal.
    EXPECT_EQ(ped_drawable(EntityRef{wearer.address, wearer.generation, EntityKind::Vehicle}), 0u);
    EXPECT_EQ(ped_drawable(wearer.address + 0x200), 0u); // a free slot of the pool
    EXPECT_EQ(render_data_list(r().draw_object),
              (std::vector<std::uint64_t>{r().render_data[0], r().render_data[1]}));
    put<std::uint64_t>(r().draw_object + 0x150, r().render_data[0]);
    // When both places of the draw object name the same render data, it is listed once. Otherwise
    // callers would handle its components twice.
    EXPECT_EQ(render_data_list(r().draw_object), (std::vector<std::uint64_t>{r().render_data[0]}));
    put<std::uint64_t>(r().draw_object + 0x150, r().render_data[1]);
    fixture.protect(r().render_data[0], 8, k_page_guard | k_page_readwrite);
    // An unreadable first entry is dropped and the second moves to the front, so a position in
    // this list doesn't tell which place it came from.
    EXPECT_EQ(render_data_list(r().draw_object), (std::vector<std::uint64_t>{r().render_data[1]}));
    EXPECT_TRUE(render_data_list(r().draw_object + 2).empty());
    fixture.protect(r().draw_object, 8, k_page_noaccess);
    EXPECT_EQ(ped_drawable(ped), 0u);
}

TEST_F(Drawables, MatrixPaletteBoundsItsCount) {
    EXPECT_EQ(model_matrix_palette(r().models[0]), r().palette_tags[0]);
    struct Row {
        std::uint16_t count;
        std::size_t expected;
    };
    // The palette's buffer holds 4 tags before an untouchable page.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{4, 4}, Row{5, 0}, Row{1024, 0}, Row{1025, 0}}) {
        SCOPED_TRACE(row.count);
        put<std::uint16_t>(r().models[0] + 0x14, row.count);
        EXPECT_EQ(model_matrix_palette(r().models[0]).size(), row.expected);
    }
    put<std::uint16_t>(r().models[0] + 0x14, 4);
    const std::uint32_t ids[] = {k_sim_bone_tags[7], k_sim_bone_tags[1], 0x12345678,
                                 k_sim_bone_tags[7]};
    // Each id asked for is counted, repeats included. Model 0 has both known tags, so tag 7 counts
    // twice and tag 1 once, which makes 3. Model 1 has tag 1 alone and model 2 has tag 7, counted
    // twice.
    EXPECT_EQ(count_bones_in_model(ids, r().models[0]), 3u);
    EXPECT_EQ(count_bones_in_model(ids, r().models[1]), 1u);
    EXPECT_EQ(count_bones_in_model(ids, r().models[2]), 2u);
}

TEST_F(Drawables, ComponentEntriesOfThePedsRenderData) {
    const std::uint64_t first = r().component_tables[0];
    const std::uint64_t second = r().component_tables[1];
    // Asking for an index gives that component's entry from each render data that has one. Both
    // have entry 0, but only the first has entry 2, at 2 * 96 bytes into its table.
    EXPECT_EQ(geometry_records(ped, 0), (std::vector<std::uint64_t>{first, second}));
    EXPECT_EQ(geometry_records(ped, 2), (std::vector<std::uint64_t>{first + 2 * 96}));
    EXPECT_TRUE(geometry_records(ped, 3).empty());
    put<std::uint32_t>(r().render_data[0] + 0x1C, 100); // 64 at most; and the table ends at 3
    EXPECT_TRUE(geometry_records(ped, 64).empty());
    // Index 3 is below the limit of 64 and within the announced 100, but it lies behind the three
    // real entries, so it is the read that fails.
    EXPECT_TRUE(geometry_records(ped, 3).empty());
    put<std::uint32_t>(r().render_data[0] + 0x1C, 3);

    // One pointer comes back for each entry of the first render data, in table order, taken from
    // the given byte offset inside the entry.
    EXPECT_EQ(geometry_pointers(ped, 0x30),
              (std::vector<std::uint64_t>{r().drawables[0], r().drawables[1], r().drawables[2]}));
    EXPECT_EQ(geometry_pointers(ped, 0x38),
              (std::vector<std::uint64_t>{r().shader_groups[0], r().shader_groups[1],
                                          r().shader_groups[0]}));
    // Zeros are kept, so the position in the result always equals the component's index.
    EXPECT_EQ(geometry_pointers(ped, 0x40), (std::vector<std::uint64_t>{0, 0, 0}));
    // Eight bytes are read from +0x48 in little-endian order, so the byte at +0x4B is the fourth
    // one and 1 becomes 1 << 24.
    EXPECT_EQ(geometry_pointers(ped, 0x48)[0], 0x01000000u); // the flag byte 1 at +0x4B
    // An entry has 96 bytes and the value 8, so 88 is the last offset that fits. 89 would reach
    // into the next entry.
    EXPECT_EQ(geometry_pointers(ped, 88).size(), 3u);
    EXPECT_TRUE(geometry_pointers(ped, 89).empty());
    put<std::uint64_t>(first + 96 + 0x30, r().drawables[1] + 1);
    // A misaligned pointer becomes 0 in its own place and isn't removed, as that would shift the
    // components behind it.
    EXPECT_EQ(geometry_pointers(ped, 0x30)[1], 0u);
    put<std::uint64_t>(first + 96 + 0x30, r().drawables[1]);

    const std::vector<std::array<std::uint32_t, 3>> counts = geometry_counts(ped);
    ASSERT_EQ(counts.size(), 3u);
    // The first number of each triple equals the drawable's LOD 0 vertex total, 1040, 1032 and 96,
    // as in the vertex total test.
    EXPECT_EQ(counts[0], (std::array<std::uint32_t, 3>{1040, 1040, 1040}));
    EXPECT_EQ(counts[1], (std::array<std::uint32_t, 3>{1032, 1032, 1032}));
    EXPECT_EQ(counts[2], (std::array<std::uint32_t, 3>{96, 96, 96}));
    put<std::uint32_t>(r().render_data[0] + 0x1C, 4); // a fourth entry would run off the table
    // One entry too many empties the whole answer, unlike the geometry list of a model, which
    // keeps its readable part.
    EXPECT_TRUE(geometry_counts(ped).empty());
    EXPECT_TRUE(geometry_pointers(ped, 0).empty());
    put<std::uint32_t>(r().render_data[0] + 0x1C, 0);
    EXPECT_TRUE(geometry_counts(ped).empty());
    EXPECT_TRUE(geometry_counts(PedRef::make(wearer.address, wearer.generation + 1)).empty());
}

TEST_F(Drawables, TextureSlotsOncePerShaderGroup) {
    const std::uint64_t mask = geometry(0).slot_mask;
    // Components 2 and 0 share shader group 0, so it appears once for the two. Component 1 brings
    // group 1, and 7 names no entry and is passed over.
    const std::uint32_t all[] = {2, 1, 0, 7};
    EXPECT_EQ(geometry_texture_slots(ped, all),
              (std::vector<TextureSlots>{{r().shader_groups[0], 1, mask},
                                         {r().shader_groups[1], 0, mask}}));
    const std::uint32_t last[] = {2};
    // Asked for alone, component 2 does report group 0, so the group was left out above only
    // because it was a repeat.
    EXPECT_EQ(geometry_texture_slots(ped, last),
              (std::vector<TextureSlots>{{r().shader_groups[0], 1, mask}}));
    EXPECT_TRUE(geometry_texture_slots(ped, {}).empty());
    // A drawable without a layout mask adds nothing.
    put<std::uint64_t>(geometry(2).vertex_format + 8, 0);
    const std::uint32_t second[] = {1};
    EXPECT_TRUE(geometry_texture_slots(ped, second).empty());
    // The value answered is the slot mask of the drawable's vertex format: it turned 0 when the
    // mask of geometry 2 was cleared, while drawable 0 keeps its own.
    EXPECT_EQ(linked_buffer_of(r().drawables[1]), 0u);
    EXPECT_EQ(linked_buffer_of(r().drawables[0]), mask);
    EXPECT_EQ(linked_buffer_of(0), 0u);
}

// ---- Writes and their undo ------------------------------------------------------------------

TEST_F(Drawables, ShaderIndexPatchIsUndoneByteForByte) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    const std::vector<ShaderIndexWrite> writes = patch_shader_indices(r().drawables[0], 7);
    const std::uint64_t array = r().shader_index_arrays[0];
    // A record holds the address, the old index and the new one. The undo needs both values: the
    // new one to recognise its own write, the old one to put back.
    EXPECT_EQ(writes, (std::vector<ShaderIndexWrite>{{array, 1, 7}, {array + 2, 0, 7}}));
    const std::vector<SimDrawables::ByteRun> changed =
        SimDrawables::diff(before, fixture.snapshot());
    // The indices are 16 bits wide, but 1 to 7 and 0 to 7 change only the low byte. The unchanged
    // high byte separates the two changes into runs of one byte each.
    ASSERT_EQ(changed.size(), 2u) << SimDrawables::describe(changed);
    EXPECT_EQ(changed[0].address, array);
    EXPECT_EQ(changed[0].after, (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(changed[1].address, array + 2);
    EXPECT_EQ(changed[1].after, (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(restore_shader_indices(writes), 2u);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    // Each address is compared with the written value before it is restored, so undoing twice does
    // no harm and the second pass counts 0.
    EXPECT_EQ(restore_shader_indices(writes), 0u); // nothing holds the written value any more
}

TEST_F(Drawables, AShaderIndexReachedTwiceIsRecordedOnce) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> models;
    };
    const Row rows[] = {{"a model listed twice", {r().models[0], r().models[0]}},
                        {"an array shared by two models", {r().models[0], r().models[1]}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both models now use the same index array, so in the second row the same two words are
        // reached through different models.
        put<std::uint64_t>(r().models[1] + 0x20, r().shader_index_arrays[0]);
        const std::uint64_t list = fixture.scratch(row.models.size() * 8);
        fixture.poke(list, row.models.data(), row.models.size() * 8);
        put<std::uint64_t>(r().lods[0], list);
        put<std::uint16_t>(r().lods[0] + 8, static_cast<std::uint16_t>(row.models.size()));
        // The snapshot is taken after the list has been planted, so the comparison sees only the
        // patch and its undo.
        const SimDrawables::Snapshot before = fixture.snapshot();
        const std::vector<ShaderIndexWrite> writes = patch_shader_indices(r().drawables[0], 9);
        // Four visits, but two records. A second record of the same word would hold 9 as its old
        // value, and an undo using it could leave the 9 in place.
        EXPECT_EQ(writes.size(), 2u);
        restore_shader_indices(writes);
        EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty())
            << SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot()));
    }
}

TEST_F(Drawables, ShaderIndexUndoLeavesWhatTheGameRewrote) {
    const std::vector<ShaderIndexWrite> writes = patch_shader_indices(r().drawables[0], 7);
    put<std::uint16_t>(r().shader_index_arrays[0], 5);
    // The first word now holds 5 instead of the written 7, so it belongs to the game again and is
    // left. Only the second word goes back, to 0.
    EXPECT_EQ(restore_shader_indices(writes), 1u);
    EXPECT_EQ(get<std::uint16_t>(r().shader_index_arrays[0]), 5);
    EXPECT_EQ(get<std::uint16_t>(r().shader_index_arrays[0] + 2), 0);
    // A page the game made read-only meanwhile is left alone.
    const std::vector<ShaderIndexWrite> again = patch_shader_indices(r().drawables[0], 7);
    fixture.protect(r().shader_index_arrays[0], 4, k_page_readonly);
    // Both words lie on the read-only page, so none is restored, and the undo doesn't lift the
    // protection to get its way.
    EXPECT_EQ(restore_shader_indices(again), 0u);
    EXPECT_TRUE(patch_shader_indices(r().drawables[0], 3).empty()); // nor is it patched
}

TEST_F(Drawables, ShaderIndexPatchBoundsModelsAndGeometries) {
    // Ten models of 40 geometries, each with its own index array: 8 x 32 words are patched.
    const std::uint64_t models = fixture.scratch(10 * 0x30);
    const std::uint64_t arrays = fixture.scratch(10 * 80);
    std::vector<std::uint64_t> list;
    for (std::uint64_t k = 0; k < 10; ++k) {
        // Only the geometry count and the index array's address are filled in. The patch works
        // from these two and the test plants no geometries.
        put<std::uint16_t>(models + 0x30 * k + 0x10, 40);
        put<std::uint64_t>(models + 0x30 * k + 0x20, arrays + 80 * k);
        list.push_back(models + 0x30 * k);
    }
    const std::uint64_t table = fixture.scratch(list.size() * 8);
    fixture.poke(table, list.data(), list.size() * 8);
    put<std::uint64_t>(r().lods[0], table);
    put<std::uint16_t>(r().lods[0] + 8, 10);
    const SimDrawables::Snapshot before = fixture.snapshot();
    const std::vector<ShaderIndexWrite> writes = patch_shader_indices(r().drawables[0], 1);
    EXPECT_EQ(writes.size(), 8u * 32u);
    // The last write is word 31 of model 7, both counted from 0. This shows that the first 8
    // models and the first 32 words of each were taken, and not some other 256.
    EXPECT_EQ(writes.back().address, arrays + 80 * 7 + 2 * 31);
    EXPECT_EQ(restore_shader_indices(writes), 8u * 32u);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    put<std::uint16_t>(r().lods[0] + 8, 0);
    EXPECT_TRUE(patch_shader_indices(r().drawables[0], 1).empty());
}

namespace {

// Hides components 1 and 2 of the first render data as the install's hiding does, and answers
// its record.
HiddenComponents hide_others(SimDrawables& fixture, std::uint64_t render_data,
                             std::uint64_t table) {
    HiddenComponents record;
    record.render_data = render_data;
    record.old_mask = fixture.get<std::uint64_t>(render_data + 0x38C);
    record.old_word = fixture.get<std::uint32_t>(render_data + 0x170);
    // Bits 1 and 2 stand for the components to hide. Bits already set stay set, so the old mask
    // has to be kept in the record to undo this.
    record.written_mask = record.old_mask | 0b110;
    record.written_word = 0;
    for (std::uint64_t j = 0; j < 3; ++j) {
        const std::uint64_t component = table + 96 * j;
        const auto flags = fixture.get<std::uint8_t>(component + 0x4B);
        // Bit 0 of the flag byte is cleared for components 1 and 2. Component 0 is recorded with
        // equal old and new values, so it takes part in the undo without changing.
        const auto written = static_cast<std::uint8_t>(j == 0 ? flags : flags & ~1);
        record.components.push_back({component, flags, written});
        fixture.put<std::uint8_t>(component + 0x4B, written);
    }
    fixture.put<std::uint64_t>(render_data + 0x38C, record.written_mask);
    fixture.put<std::uint32_t>(render_data + 0x170, record.written_word);
    return record;
}

} // namespace

TEST_F(Drawables, HiddenComponentsComeBackOnlyWhereStillHidden) {
    const std::uint64_t data = r().render_data[0];
    const std::uint64_t table = r().component_tables[0];
    struct Row {
        const char* name;
        std::uint64_t tamper_at; // 0: nothing
        std::size_t tamper_size;
        std::size_t restored;
    };
    // An untouched record restores five values: the mask, the word and three flag bytes. Each
    // tampered row spoils one of them, and the other four must still come back.
    const Row rows[] = {
        {"intact", 0, 0, 5},
        {"the mask is another ped's", data + 0x38C, 8, 4},
        {"the word was rewritten", data + 0x170, 4, 4},
        {"a flag byte was rewritten", table + 96 + 0x4B, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimDrawables::Snapshot before = fixture.snapshot();
        const HiddenComponents record = hide_others(fixture, data, table);
        if (row.tamper_at != 0) {
            const std::uint64_t other = 0xA5A5A5A5A5A5A5A5;
            // Only as many bytes as the field is wide are overwritten, so the neighbouring fields
            // can't be the reason for a refusal.
            fixture.poke(row.tamper_at, &other, row.tamper_size);
        }
        const SimDrawables::Snapshot tampered = fixture.snapshot();
        EXPECT_EQ(restore_hidden_components(std::span(&record, 1)), row.restored);
        const std::vector<SimDrawables::ByteRun> left =
            SimDrawables::diff(before, fixture.snapshot());
        if (row.tamper_at == 0) {
            EXPECT_TRUE(left.empty()) << SimDrawables::describe(left);
        } else {
            // Only the tampered bytes differ from before the hiding, and they are as tampered.
            ASSERT_EQ(left.size(), 1u) << SimDrawables::describe(left);
            EXPECT_EQ(left[0].address, row.tamper_at);
            EXPECT_EQ(left[0].after, std::vector<std::uint8_t>(row.tamper_size, 0xA5));
            // The tampered field is put back from the snapshot. Left as it is, it would become the
            // old value recorded in the next row.
            fixture.poke(row.tamper_at, before.bytes.data() + (row.tamper_at - before.base),
                         row.tamper_size);
        }
        (void)tampered;
    }
}

TEST_F(Drawables, HiddenComponentsUndoNewestFirstAndSkipWhatTheyCannotWrite) {
    const std::uint64_t data = r().render_data[0];
    const std::uint64_t table = r().component_tables[0];
    const SimDrawables::Snapshot before = fixture.snapshot();
    // Hidden twice: the second record's old values are the first one's written ones.
    std::vector<HiddenComponents> records;
    records.push_back(hide_others(fixture, data, table));
    records.push_back(hide_others(fixture, data, table));
    // The extra bit makes the two written masks differ, so the order matters. Undone oldest first,
    // the first record wouldn't recognise the mask and would skip it, and the second would then
    // put back the first one's hidden state. Newest first, each record finds the value it wrote.
    records[1].written_mask |= 1ull << 40;
    put<std::uint64_t>(data + 0x38C, records[1].written_mask);
    restore_hidden_components(records);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    // A read-only render data and implausible addresses are left alone.
    records.assign(1, hide_others(fixture, data, table));
    fixture.protect(data, 8, k_page_readonly);
    HiddenComponents implausible = records[0];
    // An address 2 bytes off is refused even though the memory there can be read. The components
    // are shifted too, so nothing in this record may be written.
    implausible.render_data = data + 2;
    for (HiddenComponent& c : implausible.components) {
        c.component += 2;
    }
    EXPECT_EQ(restore_hidden_components(std::span(&implausible, 1)), 0u);
    // The mask and the word share the protected page, while the flag bytes are in the component
    // table and can still be written. One blocked part doesn't stop the others.
    EXPECT_EQ(restore_hidden_components(records), 3u); // only the flag bytes
    EXPECT_EQ(get<std::uint64_t>(data + 0x38C), records[0].written_mask);
}

// ---- Skeletons ------------------------------------------------------------------------------

TEST_F(Drawables, SkeletonOfALivePedAndItsBones) {
    EXPECT_EQ(skeleton_of(ped), r().skeleton);
    game.clear_calls();
    EXPECT_EQ(skeleton_of(PedRef::make(wearer.address, wearer.generation + 1)), 0u);
    EXPECT_EQ(skeleton_of(PedRef{}), 0u);
    // For a stale or empty reference the answer is 0 without asking the game, whose function would
    // follow the old address.
    EXPECT_TRUE(game.calls_to(k_sim_fn_skeleton_of).empty());
    const SimEntity other = world.spawn_ped({0, 0, 0});
    // A live ped without a skeleton also gives 0, so 0 alone doesn't mean that the ped is gone.
    EXPECT_EQ(skeleton_of(PedRef::make(other.address, other.generation)), 0u);

    EXPECT_EQ(bone_index_of(r().skeleton, k_sim_bone_tags[7]), (BoneIndex{true, 7}));
    // Index 0 is a valid bone. The flag in BoneIndex is needed to tell it from a failed lookup.
    EXPECT_EQ(bone_index_of(r().skeleton, k_sim_bone_tags[0]), (BoneIndex{true, 0}));
    EXPECT_EQ(bone_index_of(r().skeleton, 0x12345678), BoneIndex{});
    fixture.answer_without_index(k_sim_bone_tags[3]);
    EXPECT_EQ(bone_index_of(r().skeleton, k_sim_bone_tags[3]), BoneIndex{});
    game.clear_calls();
    EXPECT_EQ(bone_index_of(r().skeleton + 2, k_sim_bone_tags[7]), BoneIndex{});
    EXPECT_EQ(bone_index_of(0, k_sim_bone_tags[7]), BoneIndex{});
    // A misaligned or null skeleton is refused before the call, so the game isn't given such an
    // address.
    EXPECT_TRUE(game.calls_to(k_sim_fn_bone_index).empty());
}

TEST_F(Drawables, ReadSkeletonGivesItsPartsAndCounts) {
    const std::optional<SkeletonView> view = read_skeleton(r().skeleton);
    ASSERT_TRUE(view);
    // A part holds its first bone, its bone count and two array addresses. The first bone isn't
    // stored but summed: the second part starts at 8 because the first has 8 bones.
    EXPECT_EQ(view->parts, (std::vector<SkeletonPart>{{0, 8, r().parents[0], r().poses[0]},
                                                      {8, 4, r().parents[1], r().poses[1]}}));
    EXPECT_EQ(view->bone_array, r().bone_array);
    EXPECT_EQ(view->transform_count, 12u);
    EXPECT_EQ(view->bone_count, 12u);
    EXPECT_EQ(view->third_bone_count, 10u);
    EXPECT_FALSE(read_skeleton(r().skeleton + 2));
    EXPECT_FALSE(read_skeleton(0));
}

TEST_F(Drawables, ReadSkeletonBoundsEveryCount) {
    const std::uint64_t s = r().skeleton;
    struct Row {
        const char* name;
        std::uint64_t field;
        std::int32_t value;
        bool read;
        std::uint32_t third; // when read
        std::size_t parts;   // when read
    };
    // Bones and transforms must lie between 1 and 4096, or the whole read fails. The third count
    // is more lenient: 0, negative, or more than the bones, it is replaced by the bone count, so
    // 13 of 12 becomes 12, and with 1 bone the stored 10 becomes 1. A part with 0 or more than
    // 4096 bones is dropped alone.
    const Row rows[] = {
        {"bones 0", s + 0x1D4, 0, false, 0, 0},
        {"bones 1", s + 0x1D4, 1, true, 1, 2},
        {"bones 4096", s + 0x1D4, 4096, true, 10, 2},
        {"bones 4097", s + 0x1D4, 4097, false, 0, 0},
        {"transforms 0", s + 0x1D8, 0, false, 0, 0},
        {"transforms -1", s + 0x1D8, -1, false, 0, 0},
        {"transforms 4096", s + 0x1D8, 4096, true, 10, 2},
        {"transforms 4097", s + 0x1D8, 4097, false, 0, 0},
        {"third 0", s + 0x1D0, 0, true, 12, 2},
        {"third -3", s + 0x1D0, -3, true, 12, 2},
        {"third 1", s + 0x1D0, 1, true, 1, 2},
        {"third 12", s + 0x1D0, 12, true, 12, 2},
        {"third 13", s + 0x1D0, 13, true, 12, 2},
        {"parts -1", s + 0x14, -1, true, 10, 0},
        {"parts 0", s + 0x14, 0, true, 10, 0},
        {"parts 1", s + 0x14, 1, true, 10, 1},
        {"parts 16", s + 0x14, 16, true, 10, 2}, // slots 2..15 hold no part
        {"part bones 0", r().skeleton_parts[0] + 0x6C, 0, true, 10, 1},
        {"part bones 4096", r().skeleton_parts[0] + 0x6C, 4096, true, 10, 2},
        {"part bones 4097", r().skeleton_parts[0] + 0x6C, 4097, true, 10, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimDrawables::Snapshot before = fixture.snapshot();
        // The bone count of a part is 16 bits wide. Writing 32 bits would also change the field
        // behind it.
        const bool half = row.field == r().skeleton_parts[0] + 0x6C;
        if (half) {
            put<std::uint16_t>(row.field, static_cast<std::uint16_t>(row.value));
        } else {
            put<std::int32_t>(row.field, row.value);
        }
        const std::optional<SkeletonView> view = read_skeleton(s);
        ASSERT_EQ(view.has_value(), row.read);
        if (row.read) {
            EXPECT_EQ(view->third_bone_count, row.third);
            EXPECT_EQ(view->parts.size(), row.parts);
        }
        // Four bytes are put back in each case. For the 16-bit field this includes two
        // neighbouring bytes, which the snapshot holds unchanged.
        fixture.poke(row.field, before.bytes.data() + (row.field - before.base), 4);
    }
    // 17 parts announced: 16 read, each first bone after the ones before.
    for (std::uint64_t j = 0; j < 17; ++j) {
        // Parts of 8 and 4 bones alternate, so each pair adds 12.
        put<std::uint64_t>(s + 0x18 + 8 * j, r().skeleton_parts[j % 2]);
    }
    put<std::int32_t>(s + 0x14, 17);
    const std::optional<SkeletonView> view = read_skeleton(s);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->parts.size(), 16u);
    // Before part 15 come seven pairs and one more part of 8 bones: 7 x 12 + 8 = 92.
    EXPECT_EQ(view->parts[15].first_bone, 7u * 12 + 8);
    // Arrays that are not plausible are 0; the part stays.
    put<std::uint64_t>(r().skeleton_parts[0] + 0x40, r().parents[0] + 2);
    put<std::uint64_t>(r().skeleton_parts[0] + 0x28, 0);
    // The first address is misaligned and the second null. Both are answered as 0, so callers must
    // check each array before using it, even in a part that was accepted.
    EXPECT_EQ(read_skeleton(s)->parts[0], (SkeletonPart{0, 8, 0, 0}));
}

TEST_F(Drawables, HeadPositionOfAPed) {
    // Turned a quarter: right = +y, forward = -x, up = +z.
    const float axes[3][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
    // 44 bytes are copied, not 48, so the fourth float of the third row keeps its old value.
    std::memcpy(reinterpret_cast<void*>(wearer.address + 0x40), axes, 44);
    // There are 12 bones, in two runs of 48-byte records after a 0x30-byte start. The 16-bit slots
    // follow at 96 * 12, and the head is bone 7. Its offset is taken from the second run, in
    // record 12 + 7.
    const std::uint64_t d = 12;
    const std::uint64_t slot = r().bone_array + 0x30 + 96 * d + 2 * 7;
    const std::uint64_t head = r().bone_array + 0x30 + 48 * (d + 7) + 16;
    const SimEntity bare = world.spawn_ped({0, 0, 0});
    struct Row {
        const char* name;
        std::uint64_t field; // 0: nothing changed
        std::uint32_t value;
        const char* refused; // null: the good case
        std::uint64_t page_protection = 0;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A slot is valid from 0 up to but not including 12: 0xFFFF is -1 when signed, 12 is one too
    // many and 0x7FFF is the largest positive value. With the bone count lowered to 7, the head's
    // index 7 is itself out of range.
    const Row rows[] = {
        {"good", 0, 0, nullptr},
        {"no skeleton", 0, 0, "the ped has no skeleton"},
        {"unreadable skeleton", r().skeleton, 0, "the ped's skeleton isn't readable",
         k_page_noaccess},
        {"head bone beyond the bones", r().skeleton + 0x1D4, 7,
         "the ped's head bone isn't readable"},
        {"slot -1", slot, 0xFFFF, "the ped's head bone isn't readable"},
        {"slot at d", slot, 12, "the ped's head bone isn't readable"},
        {"slot above d", slot, 0x7FFF, "the ped's head bone isn't readable"},
        {"non-finite offset", head + 4, std::bit_cast<std::uint32_t>(nan),
         "the ped's head bone isn't readable"},
        {"infinite offset", head + 8, std::bit_cast<std::uint32_t>(-INFINITY),
         "the ped's head bone isn't readable"},
        {"unreadable bone array", r().bone_array, 0, "the ped's head bone isn't readable",
         k_page_guard | k_page_readwrite},
        {"no head bone", 0, 0, "the ped has no head bone"}, // last: the lookup keeps failing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The snapshot comes before the change and the protection, so it can supply the original
        // bytes when the row is over.
        const SimDrawables::Snapshot before = fixture.snapshot();
        PedRef who = ped;
        // These two rows have no field to change, so they are recognised by their names. Renaming
        // a row means changing the comparison here as well.
        if (std::string(row.name) == "no skeleton") {
            who = PedRef::make(bare.address, bare.generation);
        } else if (std::string(row.name) == "no head bone") {
            fixture.answer_without_index(k_sim_bone_tags[7]);
        } else if (row.page_protection != 0) {
            fixture.protect(row.field, 8, static_cast<std::uint32_t>(row.page_protection));
        } else if (row.field == slot) {
            // The neighbouring slots are 2 bytes away, so a 32-bit write would damage the next
            // bone's slot too.
            put<std::uint16_t>(row.field, static_cast<std::uint16_t>(row.value));
        } else if (row.field != 0) {
            put<std::uint32_t>(row.field, row.value);
        }
        const Result<Vec3> at = head_position(who);
        if (row.refused == nullptr) {
            ASSERT_TRUE(at);
            // The offset (0.02, 0.05, 1.62) is turned with the ped: its y runs along forward,
            // which is -x, and its x along right, which is +y. So 0.05 is taken from x = 10 and
            // 0.02 is added to y = 20. Without the turn the two would be swapped.
            EXPECT_FLOAT_EQ(at->x, 10.0f - 0.05f);
            EXPECT_FLOAT_EQ(at->y, 20.0f + 0.02f);
            EXPECT_FLOAT_EQ(at->z, 30.0f + 1.62f);
        } else {
            ASSERT_FALSE(at);
            // The full text is compared, so each cause has to be reported in its own words.
            EXPECT_EQ(at.error(), FrameworkError::refused(row.refused));
        }
        if (row.page_protection != 0) {
            // A protected row changed no bytes, so giving back the access is all it needs. Without
            // this the following rows would fail on the same page.
            fixture.protect(row.field, 8, k_page_readwrite);
        } else if (row.field != 0) {
            fixture.poke(row.field, before.bytes.data() + (row.field - before.base), 4);
        }
    }
    // The ped's own errors come through once the skeleton answered.
    const SimEntity gone = wearer;
    world.remove(gone.address);
    EXPECT_EQ(head_position(ped).error().kind, ErrorKind::Refused); // no longer live: no skeleton
}

TEST_F(Drawables, QueriesPerCall) {
    if (real_queries) {
        GTEST_SKIP() << "the system's own memory query is not counted";
    }
    // The counter keeps running through the test, so each cost is the difference between two
    // readings.
    std::uint64_t at = queries();
    EXPECT_TRUE(probe_drawable(r().drawables[0]));
    // The cost is fixed exactly, not as an upper limit. A change that adds or saves a memory query
    // in the probe has to change this number too, and the same goes for the 15 of read_geometry.
    EXPECT_EQ(queries() - at, 12u);
    at = queries();
    EXPECT_TRUE(read_geometry(geometry(0).geometry));
    EXPECT_EQ(queries() - at, 15u);
}
