/*
 * Runs the readers and writers against a simulated vehicle whose addresses the fixture hands out
 * through `v()`. Most tests overwrite one word of that vehicle, call a function and compare the
 * answer with a known address or with none. The tables that damage memory put the old word back
 * after each row, so each row fails for its own reason. The later tests cover functions that work
 * on a host geometry and the lookup of part names by hash, which needs no vehicle.
 */
#include "quarn/install/vehicle_drawables.hpp"

#include "quarn/game/drawables.hpp"
#include "quarn/install/vehicle_geometry.hpp"
#include "quarn/install/vehicle_test_support.hpp"

using quarn::sim::BadPointer;
using quarn::sim::SimGeometry;

namespace {

class VehicleDrawables : public quarn::testing::VehicleTest {};

TEST_F(VehicleDrawables, ChainFromEntityToBodyDrawable) {
    // The expectations follow the chain link by link, so the first one to fail points at the link
    // that broke.
    EXPECT_EQ(quarn::model_info_by_index(quarn::sim::k_sim_vehicle_model_index), v().model_info);
    EXPECT_EQ(quarn::vehicle_frag_inst(v().entity), v().fragment_instance);
    EXPECT_EQ(quarn::vehicle_frag_type(v().entity), v().fragment_type);
    EXPECT_EQ(quarn::vehicle_drawable(v().entity), drawable());
    // Without offsets the walk stays on the fragment type, which the probe does not take for a
    // drawable.
    EXPECT_EQ(quarn::vehicle_drawable_at(v().entity, {}),
              (quarn::DrawableAt{false, v().fragment_type}));
    const std::uint64_t to_drawable[] = {0x18};
    EXPECT_EQ(quarn::vehicle_drawable_at(v().entity, to_drawable),
              (quarn::DrawableAt{true, drawable()}));
    // The second offset is applied to the drawable, not to the fragment type: 0x18 leads to the
    // drawable, and 0x10 inside it to the shader group.
    const std::uint64_t to_group[] = {0x18, 0x10};
    EXPECT_EQ(quarn::vehicle_drawable_at(v().entity, to_group),
              (quarn::DrawableAt{false, v().shader_group}));
    // The second link finds no plausible pointer, so there is no answer at all, not one with
    // address 0.
    const std::uint64_t broken[] = {0x18, 0x20};
    EXPECT_FALSE(quarn::vehicle_drawable_at(v().entity, broken).has_value());

    const quarn::FragDrawables listed = quarn::vehicle_frag_drawables(v().entity);
    // The second entry lies 272 bytes after the first because the array holds the records
    // themselves.
    EXPECT_EQ(listed.entries, (std::vector<std::uint64_t>{drawable(), drawable() + 272}));
    EXPECT_EQ(listed.alternate, 7);
    EXPECT_EQ(quarn::pool_drawables(v().fragment_type), listed.entries);
    EXPECT_EQ(quarn::drawable_bone_count(drawable()), 4);
    EXPECT_EQ(quarn::shader_pointers(v().shader_group),
              std::vector<std::uint64_t>{v().shader.shader});
}

TEST_F(VehicleDrawables, FragmentInstanceFallsBackToTheEntityWord) {
    // Type 3 whose model info has no fragment instance: the +0x38 word while 0x10 is set.
    put<std::uint64_t>(v().model_info + 0x18, 0);
    // The entity word leads to the same instance as the model info did, so the answer is unchanged
    // although it now comes by the other path.
    EXPECT_EQ(quarn::vehicle_frag_inst(v().entity), v().fragment_instance);
    // Clearing the flags byte closes the second path too, while the pointer at +0x38 is still in
    // place.
    put<std::uint8_t>(v().entity + 0xB0, 0);
    EXPECT_FALSE(quarn::vehicle_frag_inst(v().entity).has_value());
    // A type outside 2 and 3 never asks the model info.
    put<std::uint64_t>(v().model_info + 0x18, v().fragment_instance);
    // The model info is whole again but the flags are still 0, so an answer here could only come
    // from the model info, which type 5 must not reach.
    put<std::uint8_t>(v().entity + 0x30, 5);
    EXPECT_FALSE(quarn::vehicle_frag_inst(v().entity).has_value());
}

TEST_F(VehicleDrawables, ModelInfoByIndex) {
    const std::uint64_t row = v().model_table_row;
    const std::uint32_t index = quarn::sim::k_sim_vehicle_model_index;
    const auto index_table = get<std::uint64_t>(row + 12);
    const auto pairs = get<std::uint64_t>(row + 28);
    struct Row {
        const char* name;
        std::uint64_t address;
        std::uint64_t value;
        std::size_t size;
        std::uint32_t index;
    };
    // A row of size 0 changes no memory and only asks for another index. Adding 1 << 17 keeps the
    // element bits and moves to another row of the table. This model's entry is number 42 of the
    // index table, two bytes each. A base of 0 leaves only entry x stride as the record address,
    // which is too low to be plausible.
    const std::vector<Row> rows = {
        {"other row", 0, 0, 0, index + (1u << 17)},
        {"width 0", row, 0, 4, index},
        {"column 255", row + 77, 255, 1, index},
        {"entry 0xFFFF", index_table + 42 * 2, 0xFFFF, 2, index},
        {"element past the table", 0, 0, 0, index + 100000},
        {"record below the user range", pairs + 32, 0, 8, index},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::uint64_t old = 0;
        // Only `size` bytes are saved and written, so a one-byte field such as the column leaves
        // its neighbours alone.
        if (r.size != 0) {
            fixture.peek(r.address, &old, r.size);
            fixture.poke(r.address, &r.value, r.size);
        }
        EXPECT_FALSE(quarn::model_info_by_index(r.index).has_value());
        // Without this the next row would meet the damage of this one and could pass for the wrong
        // reason.
        if (r.size != 0) {
            fixture.poke(r.address, &old, r.size);
        }
    }
    // A pair whose base is not 4-aligned gives none.
    put<std::uint64_t>(pairs + 32, get<std::uint64_t>(pairs + 32) + 2);
    EXPECT_FALSE(quarn::model_info_by_index(index).has_value());
}

TEST_F(VehicleDrawables, FragmentDrawableLists) {
    // 70 entries announced: 64 listed; the pool looks at 16 only.
    put<std::uint16_t>(v().fragment_type + 0x30, 70);
    // One function computes addresses without reading the entries and lists all 64. The other
    // keeps only what passes as a drawable, here the two real entries among the 16 it looks at.
    EXPECT_EQ(quarn::vehicle_frag_drawables(v().entity).entries.size(), 64u);
    EXPECT_EQ(quarn::pool_drawables(v().fragment_type).size(), 2u)
        << "entries past the buffer do not read";
    // A misaligned array pointer breaks the chain before the alternate word is read, so that word
    // comes back as -1 although its own memory is untouched.
    put<std::uint64_t>(v().fragment_type + 0x18,
                       fixture.bad_pointer(BadPointer::Misaligned, drawable()));
    EXPECT_TRUE(quarn::vehicle_frag_drawables(v().entity).entries.empty());
    EXPECT_EQ(quarn::vehicle_frag_drawables(v().entity).alternate, -1);
    EXPECT_TRUE(quarn::pool_drawables(v().fragment_type).empty());
}

TEST_F(VehicleDrawables, SetGeometryShaderIndexStaysInsideTheModel) {
    const std::uint64_t indices = v().shader_indices;
    // The array has room for a fourth index: it belongs to no geometry of the model.
    struct Row {
        const char* name;
        std::uint32_t model;
        std::uint32_t geometry;
        bool written;
    };
    // The model has three geometries, so 2 is the last valid index and 3 the first refused one.
    // LOD 0 has a single model, so model 1 is already past the end.
    for (const Row r : {Row{"last geometry", 0, 2, true}, Row{"at the count", 0, 3, false},
                        Row{"no such model", 1, 0, false}}) {
        SCOPED_TRACE(r.name);
        // Comparing snapshots shows every byte that changed, so a write to the wrong place is
        // caught as well as a missing one.
        const auto before = fixture.snapshot();
        const auto old = quarn::set_geometry_shader_index(drawable(), r.model, r.geometry, 9);
        EXPECT_EQ(old.has_value(), r.written);
        const auto runs = quarn::sim::SimDrawables::diff(before, fixture.snapshot());
        if (r.written) {
            // The answer is the value before the write, not the 9 just written.
            EXPECT_EQ(*old, 0);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].address, indices + 2 * r.geometry);
            // Puts the index back, so the array is unchanged for what follows.
            put<std::uint16_t>(indices + 2 * r.geometry, 0);
        } else {
            EXPECT_TRUE(runs.empty());
        }
    }
    // The indices can still be read, as the last expectation does, so the refusal comes from the
    // test for writing.
    fixture.protect(indices, 8, 0x02);
    EXPECT_FALSE(quarn::set_geometry_shader_index(drawable(), 0, 0, 9).has_value());
    EXPECT_EQ(get<std::uint16_t>(indices), 0);
}

TEST_F(VehicleDrawables, HiddenGeometriesIntact) {
    const SimGeometry& g = v().geometries[0];
    const std::vector<quarn::HiddenGeometry> hidden = {{g.meshlet_descriptor, g.descriptor_word}};
    EXPECT_TRUE(quarn::hidden_geometries_intact({}));
    // The word still holds its count, so a geometry that was never hidden does not pass as intact.
    EXPECT_FALSE(quarn::hidden_geometries_intact(hidden));
    // Writes exactly what hiding leaves behind: the old word with its low 15 bits cleared and
    // every other bit kept.
    put<std::uint64_t>(g.meshlet_descriptor + 8, g.descriptor_word & ~0x7FFFull);
    EXPECT_TRUE(quarn::hidden_geometries_intact(hidden));
    // The mask rounds down to the start of the page. The right value is still stored there, but a
    // word that cannot be read counts as not intact.
    fixture.protect(g.meshlet_descriptor & ~0xFFFull, 0x1000, 0x01);
    EXPECT_FALSE(quarn::hidden_geometries_intact(hidden));
}

TEST_F(VehicleDrawables, TouchPagesCountsAndChangesNothing) {
    const std::uint64_t page = fixture.scratch(2 * 4096);
    // The first words differ from each other and from 0, so a touch that altered or cleared one
    // would show up in the comparison below.
    put<std::uint32_t>(page, 0x11223344);
    put<std::uint32_t>(page + 4096, 0x55667788);
    struct Row {
        const char* name;
        std::uint64_t address;
        std::uint64_t length;
        std::uint32_t touched;
    };
    const auto before = fixture.snapshot();
    // Two bytes from page + 4095 end at page + 4097, past the start of the second page, so both
    // are touched. With length 0 the end is the address itself: at a page start nothing lies below
    // it, but at page + 4 the page start does, so that page counts. The fourth row spans two
    // pages, of which only the first is writable.
    for (const Row r :
         {Row{"2 bytes across a boundary", page + 4095, 2, 2},
          Row{"page start, length 0", page, 0, 0}, Row{"page + 4, length 0", page + 4, 0, 1},
          Row{"into the untouchable page", page + 4096, 8192, 1},
          Row{"unmapped", fixture.bad_pointer(BadPointer::Unmapped, 0), 4096, 0}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(quarn::touch_pages(r.address, r.length), r.touched);
    }
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, fixture.snapshot()).empty());
    // Added without a clamp, this length would wrap to page - 1 and the answer would be 0.
    EXPECT_EQ(quarn::touch_pages(page, ~0ull), 2u) << "a huge length stops at unwritable pages";
}

TEST_F(VehicleDrawables, ReadersAnswerNoneOnEveryBadLink) {
    // Each address is that of a pointer word, not of what it points to, so a bad value can be put
    // in its place.
    const std::vector<std::pair<const char*, std::uint64_t>> links = {
        {"model info", v().entity + 0x20},
        {"fragment", v().entity + 0x38},
        {"model info fragment", v().model_info + 0x18},
        {"fragment type", v().fragment_instance + 0x1A8},
        {"drawables", v().fragment_type + 0x18},
        {"skeleton data", drawable() + 0x18},
        {"shader array", v().shader_group + 0x10},
        {"index table", v().model_table_row + 12},
        {"pairs", v().model_table_row + 28},
    };
    for (const auto& [name, at] : links) {
        // Kept so that the word can be restored once every bad kind has been tried, and only one
        // link is broken at a time.
        const auto good = get<std::uint64_t>(at);
        for (const BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(std::string(name) + " " + quarn::sim::bad_pointer_name(kind));
            put<std::uint64_t>(at, fixture.bad_pointer(kind, good));
            // Whatever plausible word the broken chain leads to is never taken for a drawable.
            const std::uint64_t body[] = {0x18};
            const auto at = quarn::vehicle_drawable_at(v().entity, body);
            // Three outcomes are right: no answer, the true drawable, or an address the probe
            // rejects. The true drawable still appears when the broken link is not on this path or
            // has a fallback, as when the model info's fragment fails and the entity word takes
            // over. The calls that follow have no expected value; they pass by returning.
            EXPECT_TRUE(!at || at->address == drawable() || !at->drawable_like);
            (void)quarn::vehicle_frag_drawables(v().entity);
            (void)quarn::pool_drawables(v().fragment_type);
            (void)quarn::drawable_bone_count(drawable());
            (void)quarn::shader_pointers(v().shader_group);
            (void)quarn::model_info_by_index(quarn::sim::k_sim_vehicle_model_index);
        }
        put<std::uint64_t>(at, good);
    }
}

// ---- Values of a host geometry -----------------------------------------------------------

TEST_F(VehicleDrawables, DominantValueTieGoesToTheLargerByteString) {
    // Two values held by two vertices each: ff 00 00 00 against 00 00 00 01.
    const SimGeometry& g = v().geometries[2];
    // The edits to `host` below change only this local description, while the poke changes the
    // simulated vertex bytes it describes.
    auto host = *quarn::read_geometry(g.geometry);
    host.vertex_count = 4;
    // Stored little-endian, 0x01000000 becomes 00 00 00 01 and 0x000000FF becomes ff 00 00 00. As
    // numbers the first is larger, as byte strings the second, so the test tells the two orders
    // apart. The losing value also comes first, so taking the first one seen would fail.
    const std::uint32_t values[4] = {0x01000000, 0x000000FF, 0x01000000, 0x000000FF};
    fixture.poke(g.vertex_data + g.slot_offsets[24], values, sizeof values);
    const auto d = quarn::dominant_slot_value(host, 24);
    ASSERT_TRUE(d.has_value());
    // The slot fills four bytes of the 16-byte value, and the rest must stay 0.
    EXPECT_EQ(d->value, (std::array<std::uint8_t, 16>{0xFF}));
    EXPECT_EQ(d->count, 2u);
    EXPECT_EQ(d->distinct, 2u);
    // Sizes outside 1..16 and unreadable bytes give none.
    host.slot_sizes[24] = 17;
    EXPECT_FALSE(quarn::dominant_slot_value(host, 24).has_value());
    host.slot_sizes[24] = 4;
    // So many vertices would run past the readable vertex data, and no partial result may come
    // back.
    host.vertex_count = 100000;
    EXPECT_FALSE(quarn::dominant_slot_value(host, 24).has_value());
    // Slots are numbered 0 to 51, so 52 is the first number past the end.
    EXPECT_FALSE(quarn::dominant_slot_value(host, 52).has_value());
}

TEST_F(VehicleDrawables, PackedPositionBoundsInStoredOrder) {
    auto host = *quarn::read_geometry(v().geometries[0].geometry);
    host.header[27] = 2; // an axis order the box ignores
    const auto box = quarn::packed_position_bounds(host);
    ASSERT_TRUE(box.has_value());
    // The three axes have different extents, so a box with swapped axes cannot match.
    const float expected_min[3] = {-1.0f, -2.0f, -0.5f};
    const float expected_max[3] = {1.0f, 2.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box->min[i], expected_min[i], 1e-5f) << i;
        EXPECT_NEAR(box->max[i], expected_max[i], 1e-5f) << i;
    }
    // Only the size of the position slot changes here, so the refusal is due to that alone.
    host.slot_sizes[0] = 4;
    EXPECT_FALSE(quarn::packed_position_bounds(host).has_value());
}

TEST(VehicleNames, NameForHash) {
    const struct {
        std::uint32_t value;
        const char* name;
    } rows[] = {{0xD418625E, "chassis"},
                {0x625E, "chassis"},
                {0x7570E9F7, "bodyshell"},
                {0xC5632281, "wheel_lf"},
                {0x1234, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto found = quarn::name_for_hash(quarn::k_vehicle_part_names, row.value);
        EXPECT_EQ(found.has_value(), row.name != nullptr);
        if (row.name != nullptr && found) {
            EXPECT_EQ(*found, row.name);
        }
    }
    const std::string_view upper[] = {"CHASSIS"};
    // The hash that found the lower-case name also finds this one, so case does not affect it, and
    // the answer keeps the spelling of the list searched.
    EXPECT_EQ(quarn::name_for_hash(upper, 0xD418625E), "CHASSIS");
    // Pins the length of the list, so adding or dropping a name has to be a deliberate change here
    // too.
    EXPECT_EQ(quarn::k_vehicle_part_names.size(), 42u);
}

} // namespace
