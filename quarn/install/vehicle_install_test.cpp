/*
 * Runs the vehicle install and its restore against simulated game memory and compares byte
 * snapshots taken around them, so that a stray write shows up as a differing run. The usual path
 * is snapshot, install of a grid mesh, check that the changed runs lie inside ranges derived from
 * the record, restore, and a diff against the first snapshot that must be empty. Other tests first
 * falsify a pointer, a count or a page to reach the paths where install or restore must refuse.
 * Such tampering has to come before the snapshot it is judged against, otherwise the diff would
 * also hold the test's own writes.
 */
#include "quarn/install/vehicle_install.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "quarn/game/packed_position.hpp"
#include "quarn/install/vehicle_test_support.hpp"

using quarn::GlbMesh;
using quarn::VehicleInstallOptions;
using quarn::VehicleInstallRecord;
using quarn::sim::SimDrawables;
using quarn::sim::SimGeometry;
using quarn::testing::grid_mesh;

namespace {

// Half-open address interval: `end` is the first address past the range, so a run ending exactly
// at `end` is still inside.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The helpers take the install's own record as the claim and the simulated memory as the evidence,
// so they must be called after a successful install and before its restore.
class VehicleInstall : public quarn::testing::VehicleTest {
protected:
    // Every range the record says the install may have written.
    static std::vector<Range> written_ranges(const VehicleInstallRecord& r) {
        // The ranges are upper bounds, not exact writes: both buffers count with their whole saved
        // capacity. The layout range ends at 0x13C, right after the 4-byte capacity word at 0x138,
        // and of a descriptor just the 8-byte word at +8 may change.
        std::vector<Range> out;
        for (const auto& e : r.hosts) {
            out.push_back({e.vertex_data, e.vertex_data + e.saved_vertex_bytes.size()});
            out.push_back({e.meshlet_words, e.meshlet_words + e.saved_meshlet_bytes.size()});
            out.push_back({e.layout, e.layout + 0x13C});
            out.push_back({e.descriptor + 8, e.descriptor + 16});
        }
        for (const auto& h : r.hidden) {
            out.push_back({h.descriptor + 8, h.descriptor + 16});
        }
        for (const auto& f : r.folded) {
            out.push_back({f.slot, f.slot + 8});
        }
        return out;
    }
    static void expect_within(const std::vector<SimDrawables::ByteRun>& runs,
                              const std::vector<Range>& ranges) {
        for (const auto& run : runs) {
            const std::uint64_t end = run.address + run.before.size();
            // A run must fit in one range as a whole. Ranges are not merged, so a single run
            // crossing from one range into a touching one is reported too.
            const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
                return run.address >= r.begin && end <= r.end;
            });
            EXPECT_TRUE(inside) << "a write outside the recorded ranges:\n"
                                << SimDrawables::describe({run});
        }
    }
    // Every position the install wrote decodes within one quantisation step of a mesh vertex
    // in the vehicle's axes, in the encoder's order (z, y, x).
    void expect_positions(const VehicleInstallRecord& r, const GlbMesh& mesh, float scale) {
        // No shift is applied here, so the check suits installs with a zero shift and without
        // recentring. Each point is stored as (z, y, x) to match the order in which the decoded
        // components are compared.
        std::vector<std::array<float, 3>> expected;
        for (const auto& p : mesh.positions) {
            const auto q = quarn::to_vehicle_axes(p, mesh.y_up, scale);
            expected.push_back({q[2], q[1], q[0]});
        }
        for (const auto& e : r.hosts) {
            const auto offset = get<std::uint32_t>(e.layout);
            // The capacity word keeps the vertex count from bit 10 upwards; after an install this
            // is the number of vertices to decode.
            const std::uint32_t n = get<std::uint32_t>(e.layout + 0x138) >> 10;
            float step[3];
            for (int i = 0; i < 3; ++i) {
                // Header words 28, 29 and 30 of the vertex data are the quantisation steps for z,
                // y and x, so the tolerance follows the size of the mesh part in this host.
                step[i] = std::bit_cast<float>(get<std::uint32_t>(e.vertex_data + 4 * (28 + i)));
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto p = quarn::decode_packed_position(e.vertex_data, offset, i);
                // A fatal assertion leaves this helper but not the test that called it; the caller
                // goes on to its restore.
                ASSERT_TRUE(p.has_value());
                // Vertices are matched by position against the whole mesh, because splitting and
                // reordering give them new indices. This proves that nothing foreign was written,
                // not that every mesh vertex is present; the triangle counts in the tests cover
                // that side.
                const bool near = std::any_of(expected.begin(), expected.end(), [&](const auto& x) {
                    // One step, and the rounding of the f32 decode itself.
                    const auto close = [&](float a, float b, float s) {
                        return std::fabs(a - b) <= s + 1e-6f * (std::fabs(b) + 1.0f);
                    };
                    return close(p->x, x[0], step[0]) && close(p->y, x[1], step[1]) &&
                           close(p->z, x[2], step[2]);
                });
                ASSERT_TRUE(near) << "vertex " << i << " at (" << p->x << ", " << p->y << ", "
                                  << p->z << ") steps " << step[0] << " " << step[1] << " "
                                  << step[2];
            }
        }
    }
};

// Turns on all three kinds of write (hosts, hidden geometries, LOD slots) so that one restore has
// to undo them together. Scale and shift keep their defaults, which expect_positions relies on.
VehicleInstallOptions finishing(bool multi_host) {
    VehicleInstallOptions o;
    o.multi_host = multi_host;
    o.hide_others = true;
    o.fold_lods = 1;
    return o;
}

// Two installs in a row on the same drawable. The second is compared with the first snapshot as
// well, which works because the first restore must have brought back every byte.
TEST_F(VehicleInstall, RestoreLeavesDrawableByteIdentical) {
    const SimDrawables::Snapshot before = fixture.snapshot();

    // One host: a small mesh fits the largest geometry whole; the two others are hidden.
    const GlbMesh small = grid_mesh(8, 8);
    VehicleInstallRecord one =
        quarn::install_native_vehicle(drawable(), small, finishing(true), false);
    ASSERT_FALSE(one.failed);
    ASSERT_EQ(one.hosts.size(), 1u);
    EXPECT_EQ(one.hosts[0].geometry, v().geometries[1].geometry) << "a later equal host wins";
    // The model has three geometries, so one host leaves two to hide; with three hosts below, none
    // is left.
    EXPECT_EQ(one.hidden.size(), 2u);
    EXPECT_EQ(one.folded.size(), 3u);
    EXPECT_EQ(one.triangles_written, small.indices.size() / 3);
    for (const auto& h : one.hidden) {
        // The low 15 bits of the descriptor word are the meshlet count. Hiding clears just these
        // and keeps the upper bits.
        EXPECT_EQ(get<std::uint64_t>(h.descriptor + 8), h.old_word & ~0x7FFFull);
    }
    for (const std::uint64_t slot : {0x58, 0x60, 0x68}) {
        // Folding makes the LOD 1, 2 and 3 slots hold the same pointer as LOD 0, so the new body
        // stays in use at a distance.
        EXPECT_EQ(get<std::uint64_t>(drawable() + slot), v().lods[0]);
    }
    expect_within(SimDrawables::diff(before, fixture.snapshot()), written_ranges(one));
    expect_positions(one, small, 1.0f);
    quarn::restore_native_vehicle(one, false);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty())
        << SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot()));

    // Three hosts: a mesh none holds alone, split by the binary search.
    const GlbMesh large = grid_mesh(33, 33);
    // 33 x 33 points make 32 x 32 x 2 = 2048 triangles. The largest host takes 896 of them, so
    // even a second one of equal size leaves a remainder for the third.
    VehicleInstallRecord three =
        quarn::install_native_vehicle(drawable(), large, finishing(true), false);
    ASSERT_FALSE(three.failed);
    ASSERT_EQ(three.hosts.size(), 3u);
    // Equality with the mesh's own count shows that the split neither dropped nor repeated
    // triangles in number.
    EXPECT_EQ(three.triangles_written, large.indices.size() / 3);
    EXPECT_GT(three.builds[0], 1u) << "the first host needed a search";
    for (const std::uint32_t builds : three.builds) {
        EXPECT_LE(builds, quarn::k_host_builds_max);
    }
    expect_within(SimDrawables::diff(before, fixture.snapshot()), written_ranges(three));
    expect_positions(three, large, 1.0f);
    for (const auto& e : three.hosts) {
        EXPECT_TRUE(quarn::vehicle_patch_intact(e));
    }
    quarn::restore_native_vehicle(three, false);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty())
        << SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot()));
}

} // namespace

namespace {

// Compares whole lines, so a changed word or number in a log text makes the caller fail.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(VehicleInstall, AxesAndMeshletWordVectors) {
    struct Row {
        const char* name;
        bool y_up;
        std::array<float, 3> expected;
    };
    // The point (1, 2, 3) at scale 2 gives (-2, 6, 4) for Y up, where y and z swap, and (-2, -4,
    // 6) for Z up, where y is negated instead. The products are exact in float, so plain equality
    // is enough.
    for (const Row& row : {Row{"y up", true, {-2, 6, 4}}, Row{"z up", false, {-2, -4, 6}}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quarn::to_vehicle_axes({1, 2, 3}, row.y_up, 2.0f), row.expected);
    }
    // The mask for bits 17..30 is 0x7FFE0000. The host gives 0x7DF20000 and loses its low 0x10;
    // the new word keeps 0x80000003, that is bit 31 and its low bits; together they are
    // 0xFDF20003.
    EXPECT_EQ(quarn::merge_meshlet_word0(0x80000003, 0x7DF20010), 0xFDF20003u);
    // The opposite extreme: all 17 low bits come from the new word and all 14 middle bits from the
    // host. Bit 31 stays 0 although the host has it set.
    EXPECT_EQ(quarn::merge_meshlet_word0(0x0001FFFF, 0xFFFFFFFF), 0x7FFFFFFFu);
}

TEST_F(VehicleInstall, RestoringTwiceDoesNothing) {
    VehicleInstallRecord r = quarn::install_native_vehicle(drawable(), grid_mesh(8, 8), {}, false);
    ASSERT_FALSE(r.failed);
    quarn::restore_native_vehicle(r, false);
    EXPECT_TRUE(r.restored);
    // The game happens to hold the written bytes again: a second restore still writes nothing.
    const auto& e = r.hosts[0];
    // Without this the second restore would stop at the intact check, as the old bytes are back.
    // Writing the head and the descriptor word again makes that check pass, so the restored flag
    // alone has to hold it off.
    fixture.poke(e.vertex_data, e.written_head.data(), e.written_head.size());
    put<std::uint64_t>(e.descriptor + 8, e.new_descriptor_word);
    ASSERT_TRUE(quarn::vehicle_patch_intact(e));
    const SimDrawables::Snapshot held = fixture.snapshot();
    // Debug is on here and was off before, so an empty log also shows that the second call returns
    // before it reports anything.
    quarn::restore_native_vehicle(r, true);
    EXPECT_TRUE(SimDrawables::diff(held, fixture.snapshot()).empty());
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(VehicleInstall, ChangedSecondHostRestoresOnlyTheFirst) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    // 24 x 24 x 2 = 1152 triangles exceed the 896 one host takes and fit in two, which leaves the
    // third geometry hidden.
    VehicleInstallRecord r =
        quarn::install_native_vehicle(drawable(), grid_mesh(25, 25), finishing(true), false);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.hosts.size(), 2u);
    ASSERT_EQ(r.hidden.size(), 1u);
    // The game points the second host at another vertex buffer record.
    const auto& second = r.hosts[1];
    // The word at geometry + 8 is the vertex buffer pointer, an early link of the recorded chain.
    // The host's data stays untouched, so the refusal comes from the changed pointer and not from
    // changed bytes.
    put<std::uint64_t>(second.geometry + 8, v().low_geometry.vertex_buffer);
    EXPECT_FALSE(quarn::vehicle_patch_intact(second));
    // Taken after the pointer change, so the last diff holds the restore's writes alone.
    const SimDrawables::Snapshot installed = fixture.snapshot();
    quarn::restore_native_vehicle(r, true);
    // This line is expected although the first host does get its bytes back, as the next checks
    // show. What stays in place is the second host, the hidden geometry and the folded slots.
    EXPECT_TRUE(has_line(log_texts(), quarn::rt::format("native_vehicle: drawable {:#x} streamed "
                                                        "out; nothing restored",
                                                        drawable())));
    const auto& first = r.hosts[0];
    std::vector<std::uint8_t> now(first.saved_vertex_bytes.size());
    fixture.peek(first.vertex_data, now.data(), now.size());
    EXPECT_EQ(now, first.saved_vertex_bytes) << "the first host is put back";
    EXPECT_EQ(get<std::uint64_t>(first.descriptor + 8), first.old_descriptor_word);
    std::vector<std::uint8_t> second_now(64);
    fixture.peek(second.vertex_data, second_now.data(), 64);
    EXPECT_TRUE(std::equal(second_now.begin(), second_now.end(), second.written_head.begin()))
        << "the second host is left alone";
    // Hidden geometries and LOD slots wait until all hosts are back. As one was refused, the count
    // must still be zero and the slots must still point at LOD 0.
    EXPECT_EQ(get<std::uint64_t>(r.hidden[0].descriptor + 8), r.hidden[0].old_word & ~0x7FFFull);
    for (const auto& f : r.folded) {
        EXPECT_EQ(get<std::uint64_t>(f.slot), v().lods[0]);
    }
    // Nothing but the first host's ranges changed.
    std::vector<Range> first_ranges = written_ranges(VehicleInstallRecord{.hosts = {first}});
    expect_within(SimDrawables::diff(installed, fixture.snapshot()), first_ranges);
    (void)before;
}

// Every way the install refuses leaves the game as it was and says why (with debug on).
TEST_F(VehicleInstall, FailuresChangeNothing) {
    GlbMesh out_of_range = grid_mesh(4, 4);
    // An index equal to the vertex count is the smallest invalid one, which catches a bound tested
    // with > instead of >=.
    out_of_range.indices[4] = static_cast<std::uint32_t>(out_of_range.positions.size());
    GlbMesh empty = grid_mesh(4, 4);
    // Two indices are one short of a single triangle, so the mesh counts as empty although the
    // list is not.
    empty.indices.resize(2);
    VehicleInstallOptions explicit_missing;
    explicit_missing.explicit_host = 1;
    // Model 0 has geometries 0 to 2, so 3 is the first index past the end. The unusable case takes
    // the existing geometry 2, whose descriptor word is zeroed in the loop.
    explicit_missing.geometry_index = 3;
    VehicleInstallOptions explicit_unusable = explicit_missing;
    explicit_unusable.geometry_index = 2;
    struct Row {
        const char* name;
        std::uint64_t drawable;
        GlbMesh mesh;
        VehicleInstallOptions options;
        bool empty_host_2;
        std::string line;
    };
    // An empty expected line means that the log is not checked for that row. In the last row 896
    // is where halving 2048 down to a 64-triangle window can settle: 1024 is too many, 512, 768
    // and 896 fit, 960 does not.
    const std::vector<Row> rows = {
        {"not a drawable",
         v().entity,
         grid_mesh(4, 4),
         {},
         false,
         quarn::rt::format("native_vehicle: install aborted (drawable {:#x} invalid or empty "
                           "mesh)",
                           v().entity)},
        {"two indices",
         drawable(),
         empty,
         {},
         false,
         quarn::rt::format("native_vehicle: install aborted (drawable {:#x} invalid or empty "
                           "mesh)",
                           drawable())},
        {"index equal to the vertex count",
         drawable(),
         out_of_range,
         {},
         false,
         "native_vehicle: install aborted (index out of range)"},
        {"explicit host missing", drawable(), grid_mesh(4, 4), explicit_missing, false, ""},
        {"explicit host unusable", drawable(), grid_mesh(4, 4), explicit_unusable, true,
         "native_vehicle: host geometry not usable (layout/meshlets/memory)"},
        {"one host too small",
         drawable(),
         grid_mesh(33, 33),
         {},
         false,
         "native_vehicle: install aborted: only 896/2048 triangles fit the 1 host geometr(ies); "
         "decimate the mesh or allow more hosts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimGeometry& g2 = v().geometries[2];
        // Written for each row, so the zero of one row is undone by the next. It precedes the
        // snapshot and so does not count as a change by the install.
        put<std::uint64_t>(g2.meshlet_descriptor + 8, row.empty_host_2 ? 0 : g2.descriptor_word);
        // The log keeps growing over the rows; the mark limits the search to lines of this row,
        // since two rows could share a text.
        const std::size_t mark = log_texts().size();
        const SimDrawables::Snapshot before = fixture.snapshot();
        const VehicleInstallRecord r =
            quarn::install_native_vehicle(row.drawable, row.mesh, row.options, true);
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(r.hosts.empty());
        EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
        if (!row.line.empty()) {
            const std::vector<std::string> lines = log_texts();
            EXPECT_TRUE(has_line({lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end()},
                                 row.line));
        }
    }
}

TEST_F(VehicleInstall, RemainderThatDoesNotFitSkipsTheHostWithoutASearch) {
    // 50 triangles on a host whose meshlet buffer announces 16 words.
    const SimGeometry& g2 = v().geometries[2];
    // 16 words of 4 bytes are the 64B in the expected log line, too little for the meshlets of 50
    // triangles.
    put<std::uint32_t>(g2.meshlet_buffer + 8, 16);
    VehicleInstallOptions o;
    o.explicit_host = 1;
    o.geometry_index = 2;
    const GlbMesh mesh = grid_mesh(6, 6);
    ASSERT_EQ(mesh.indices.size(), 150u);
    const VehicleInstallRecord r = quarn::install_native_vehicle(drawable(), mesh, o, true);
    EXPECT_TRUE(r.failed);
    // 5 x 5 x 2 = 50 triangles are already within the 64-triangle search window, so after the
    // failed full build there is nothing to halve: one build, no search.
    EXPECT_EQ(r.builds, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(has_line(log_texts(),
                         "native_vehicle: host model[0] geom[2] too small (vb 7296B, md 64B)"));
    EXPECT_TRUE(has_line(log_texts(), "native_vehicle: install aborted: only 0/50 triangles fit "
                                      "the 1 host geometr(ies); decimate the mesh or allow more "
                                      "hosts"));
}

TEST_F(VehicleInstall, LyingMetadataNeverWritesOutOfBounds) {
    // The true extent of every record the install may touch.
    std::vector<Range> records;
    // These bounds come from the simulation's own sizes. The record's ranges would not do here,
    // because the install derives them from the very metadata that is being falsified.
    for (const SimGeometry& g : v().geometries) {
        records.push_back({g.vertex_data, g.vertex_data + g.vertex_data_bytes});
        records.push_back({g.meshlet_words, g.meshlet_words + 4ull * g.meshlet_word_count});
        records.push_back({g.layout, g.layout + 0x13C});
        records.push_back({g.meshlet_descriptor + 8, g.meshlet_descriptor + 16});
    }
    // Three 8-byte LOD slots, at 0x58, 0x60 and 0x68.
    records.push_back({drawable() + 0x58, drawable() + 0x70});
    const SimGeometry& g1 = v().geometries[1];
    struct Lie {
        const char* name;
        std::uint64_t address;
        std::uint64_t value;
        std::size_t size;
    };
    // Each row falsifies one field of geometry 1, the host preferred by default. The values are
    // either absurd or modestly too large; 0x7FFFFFFF words, for example, are 0x1FFFFFFFC bytes,
    // which no longer fit in 32 bits.
    const std::vector<Lie> lies = {
        {"vertex capacity", g1.layout + 0x138, 0xFFFFFu << 10, 4},
        {"vertex capacity past the buffer", g1.layout + 0x138, 600u << 10, 4},
        {"meshlet words", g1.meshlet_buffer + 8, 0x7FFFFFFF, 4},
        {"meshlet words past the buffer", g1.meshlet_buffer + 8, 2049, 4},
        {"stream offset", g1.layout + 4 * 28, 0x7FFFFF00, 4},
        {"meshlet count", g1.meshlet_descriptor + 8, 0x7FFF, 8},
        {"slot size", g1.layout + 0xD0 + 24, 16, 1},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        std::uint64_t old = 0;
        fixture.peek(lie.address, &old, lie.size);
        // Copies the first `size` bytes of a 64-bit value, which are its low bytes on a
        // little-endian machine. `old` is read with the same size, so the field can be put back
        // exactly.
        fixture.poke(lie.address, &lie.value, lie.size);
        const SimDrawables::Snapshot before = fixture.snapshot();
        VehicleInstallRecord r =
            quarn::install_native_vehicle(drawable(), grid_mesh(25, 25), finishing(true), false);
        // Success is not required: the install may refuse the host, use it within its real size or
        // choose others. What counts is that no write leaves the true records.
        expect_within(SimDrawables::diff(before, fixture.snapshot()), records);
        // Called for failed records as well, which hold no hosts and must make the restore do
        // nothing.
        quarn::restore_native_vehicle(r, false);
        EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
        fixture.poke(lie.address, &old, lie.size);
    }
}

TEST_F(VehicleInstall, StreamedOutVehicleIsNeitherWrittenNorRestored) {
    VehicleInstallRecord r =
        quarn::install_native_vehicle(drawable(), grid_mesh(25, 25), finishing(true), false);
    ASSERT_FALSE(r.failed);
    // The game frees the first host's vertex data and makes the second's read-only.
    fixture.decommit(r.hosts[0].vertex_data & ~0xFFFull, 0x1000);
    // This host can still be read and is intact, so the refusal has to come from the test for
    // writable ranges. It must cover all ranges before the first write, or the vertex data would
    // change before the meshlets are found read-only.
    fixture.protect(r.hosts[1].meshlet_words, r.hosts[1].saved_meshlet_bytes.size(), 0x02);
    const SimDrawables::Snapshot gone = fixture.snapshot();
    quarn::restore_native_vehicle(r, false);
    EXPECT_TRUE(SimDrawables::diff(gone, fixture.snapshot()).empty());

    // A drawable whose records are gone fails before any write.
    fixture.decommit(v().lods[0] & ~0xFFFull, 0x1000);
    // A fresh snapshot is needed, as the first install was never undone and a further page is
    // gone.
    const SimDrawables::Snapshot before = fixture.snapshot();
    EXPECT_TRUE(quarn::install_native_vehicle(drawable(), grid_mesh(4, 4), {}, false).failed);
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
}

} // namespace

namespace {

TEST_F(VehicleInstall, RecentringTakesTheHostBoxInTheOrderCBA) {
    // Header word 27 of the primary says another axis order: the box is still read as (C, B, A).
    const SimGeometry& g1 = v().geometries[1];
    // Must be set before the install, which replaces the header of this host with its own.
    put<std::uint32_t>(g1.vertex_data + 4 * 27, 2);
    VehicleInstallOptions o;
    o.recentre = true;
    o.shift = {5, 5, 5}; // ignored while recentring
    VehicleInstallRecord r = quarn::install_native_vehicle(drawable(), grid_mesh(8, 8), o, true);
    ASSERT_FALSE(r.failed);
    const std::vector<std::string> lines = log_texts();
    const auto box = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("native_vehicle: glb box");
    });
    ASSERT_NE(box, lines.end());
    // The shift is host centre minus mesh centre: x is (-0.5 + 1.0) / 2 - 0 = 0.25, y is 0, and z
    // is 0 minus the mesh's small offset of about 0.004. The option's 5s do not appear.
    EXPECT_EQ(*box, "native_vehicle: glb box (vehicle space, before shift) [-0.90,0.90]x"
                    "[-0.40,0.40]x[-0.09,0.10] shift=[0.25, 0.0, -0.003968809]; host box (bone "
                    "space, "
                    "axis_sel 2) [-0.5, -2.0, -1.0]..[1.0, 2.0, 1.0]");
    // The written positions are centred on the host's box: their (z, y, x) bounds in the new
    // header's offsets and scales.
    const auto& e = r.hosts[0];
    const auto header_float = [&](std::size_t w) {
        return std::bit_cast<float>(get<std::uint32_t>(e.vertex_data + 4 * w));
    };
    const float x_min = header_float(26);
    // Positions are 16-bit steps from an offset, so the largest is offset + step * 65535. Words 26
    // and 30 hold the offset and step for x, the third component in (z, y, x) order.
    const float x_max = x_min + header_float(30) * 65535.0f;
    EXPECT_NEAR((x_min + x_max) / 2, 0.25f, 1e-3f);
    quarn::restore_native_vehicle(r, false);
}

} // namespace

namespace {

// Whatever a mesh file holds, the install either fails with the game untouched or writes what
// its restore puts back byte for byte.
TEST_F(VehicleInstall, HostileMeshesFailCleanlyOrRestoreExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        GlbMesh mesh;
        float scale;
    };
    std::vector<Row> rows;
    // Starts each row from a valid 50-triangle grid and changes one aspect of it, so a failure
    // points at that aspect.
    const auto with = [&](const char* name, auto change, float scale = 1.0f) {
        GlbMesh m = grid_mesh(6, 6);
        change(m);
        rows.push_back({name, m, scale});
    };
    with("NaN positions", [&](GlbMesh& m) { m.positions[3] = {nan, nan, nan}; });
    with("infinite positions", [&](GlbMesh& m) { m.positions[0] = {inf, -inf, inf}; });
    with(
        "NaN scale", [](GlbMesh&) {}, nan);
    with(
        "zero scale", [](GlbMesh&) {}, 0.0f);
    // 151 indices: 50 whole triangles and one index left over.
    with("trailing partial triangle", [](GlbMesh& m) { m.indices.push_back(0); });
    with("degenerate triangles only", [](GlbMesh& m) {
        for (auto& i : m.indices) {
            i = 7;
        }
    });
    // The lists become shorter than the 36 positions, so an attribute read by vertex index would
    // run past their end.
    with("short attribute lists", [](GlbMesh& m) {
        m.normals.resize(3);
        m.uvs.clear();
        m.colors.resize(1);
    });
    with("NaN normals and uvs", [&](GlbMesh& m) {
        m.normals[1] = {nan, nan, nan};
        m.uvs[2] = {nan, inf};
    });
    with("Z up", [](GlbMesh& m) { m.y_up = false; });
    // One snapshot serves all rows, so bytes left behind by one row also fail the rows after it.
    const SimDrawables::Snapshot before = fixture.snapshot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VehicleInstallOptions o;
        o.scale = row.scale;
        // Recentring, the palette and the flipped winding are switched on so that bad positions,
        // colours and indices pass through the code that computes with them.
        o.recentre = true;
        o.colour_palette = true;
        o.flip_winding = 1;
        o.hide_others = true;
        VehicleInstallRecord r = quarn::install_native_vehicle(drawable(), row.mesh, o, false);
        if (r.failed) {
            EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
            continue;
        }
        expect_within(SimDrawables::diff(before, fixture.snapshot()), written_ranges(r));
        quarn::restore_native_vehicle(r, false);
        EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    }
}

} // namespace
