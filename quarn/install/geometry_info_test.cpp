/*
 * Checks the geometry snapshot against simulated game records, mostly by comparing it whole with
 * the one expected() builds from the fixture. The cases overwrite words of the records, aim
 * pointers at bad addresses, take away page access or cut records short, then check which fields
 * fall to 0 and which stay. Loops that break one pointer at a time put the good one back before
 * the next round, since later rounds compare against the same sound snapshot.
 */
#include "quarn/install/geometry_info.hpp"

#include "quarn/game/drawables_test_support.hpp"

using quarn::read_geometry_info;
using quarn::sim::BadPointer;
using quarn::sim::SimGeometry;
using Info = quarn::GeometryInfo;

namespace {

// The suite's fixture: a ped wearing the simulated drawables.
class GeometryInfo : public quarn::testing::DrawablesTest {
protected:
    // What the snapshot of fixture geometry `i` holds.
    Info expected(std::size_t i) const {
        // Most values come from the fixture's own bookkeeping, but the three words at +0x38 are
        // fetched at the time of the call. A test that changes the pre-skin word first therefore
        // gets the new value here, while changed strides must be set by hand.
        const SimGeometry& g = geometry(i);
        Info e;
        e.found = 1;
        e.geometry = g.geometry;
        e.vertex_buffer = g.vertex_buffer;
        e.vertex_data = g.vertex_data;
        e.index_buffer = g.index_buffer;
        e.index_gpu_address = get<std::uint64_t>(g.index_buffer + 0x38);
        e.vertex_format = g.vertex_format;
        e.slot_mask = g.slot_mask;
        e.pre_skin_data = get<std::uint64_t>(g.geometry + 0x38);
        e.meshlet_descriptor = g.meshlet_descriptor;
        e.meshlet_buffer = g.meshlet_buffer;
        e.descriptor_word = g.descriptor_word;
        e.meshlet_gpu_address = get<std::uint64_t>(g.meshlet_buffer + 0x38);
        e.vertex_count = g.vertex_count;
        // Three indices per triangle, so 12 triangles give a count of 36.
        e.index_count = 3 * g.triangle_count;
        e.meshlet_count = g.meshlet_count;
        e.vertex_stride = static_cast<std::uint16_t>(8 + 4 + g.slot_sizes[20]);
        e.index_stride = 2;
        return e;
    }
    // A record page of the fixture put back to read-write after a test made it unreadable.
    void readable_again(std::uint64_t address) {
        // The same 8 bytes are named as in the calls that took the access away.
        fixture.protect(address, 8, quarn::sim::k_page_readwrite);
    }
};

} // namespace

TEST_F(GeometryInfo, ReadsEveryFieldOfTheFixturesGeometries) {
    put<std::uint64_t>(geometry(1).geometry + 0x38, 0x5A5A0001);  // copied, never followed
    put<std::uint16_t>(geometry(1).vertex_buffer + 0x0C, 0xF010); // stride in the low 12 bits
    put<std::uint16_t>(geometry(1).index_buffer + 0x0C, 0x7004);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Info want = expected(i);
        if (i == 1) {
            // 0xF010 & 0xFFF is 0x010, and 0x7004 & 0xFFF is 0x004; the upper four bits must not
            // reach the stride.
            want.vertex_stride = 0x010;
            want.index_stride = 0x004;
        }
        EXPECT_EQ(read_geometry_info(geometry(i).geometry), want);
    }
    // If the fixture held 0 in these words, the comparison above would pass even for a reader that
    // never reached them.
    EXPECT_NE(expected(0).index_gpu_address, 0u);
    EXPECT_NE(expected(0).meshlet_gpu_address, 0u);
}

TEST_F(GeometryInfo, AnAddressThatIsNotPlausibleIsNotFound) {
    // Null, a low address that is 2 mod 4, a multiple of 4 that is too low, the end of the user
    // range, and a real record's address moved off its alignment by 2.
    for (const std::uint64_t address :
         {std::uint64_t{0}, std::uint64_t{0x10002}, std::uint64_t{0xFFF0}, quarn::k_user_end,
          geometry(0).geometry + 2}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(read_geometry_info(address), Info{});
    }
}

TEST_F(GeometryInfo, DescriptorWordGivesTheMeshletCount) {
    const SimGeometry& g = geometry(0);
    // Bit 15 is set as well, so a mask one bit too wide would give 0x8005 instead of 5.
    put<std::uint64_t>(g.meshlet_descriptor + 8, 0x0001'0002'8005);
    Info got = read_geometry_info(g.geometry);
    EXPECT_EQ(got.descriptor_word, 0x0001'0002'8005u);
    EXPECT_EQ(got.meshlet_count, 5u);
    // A meshlet buffer that is not plausible keeps the word and count; its GPU address is 0.
    put<std::uint64_t>(g.meshlet_descriptor, g.meshlet_buffer + 2);
    got = read_geometry_info(g.geometry);
    // The misaligned address is reported as read; being implausible only stops it from being
    // followed.
    EXPECT_EQ(got.meshlet_buffer, g.meshlet_buffer + 2);
    EXPECT_EQ(got.meshlet_count, 5u);
    EXPECT_EQ(got.meshlet_gpu_address, 0u);
}

TEST_F(GeometryInfo, ANullIndexBufferLeavesOnlyItsFieldsZero) {
    const SimGeometry& g = geometry(2);
    put<std::uint64_t>(g.geometry + 0x10, 0);
    // expected() goes through the fixture's own index buffer address, not the word just set to
    // null, so the four index fields have to be cleared by hand.
    Info want = expected(2);
    want.index_buffer = 0;
    want.index_count = 0;
    want.index_stride = 0;
    want.index_gpu_address = 0;
    EXPECT_EQ(read_geometry_info(g.geometry), want);
}

TEST_F(GeometryInfo, RecordsThatDoNotReadGiveZeros) {
    const SimGeometry& g = geometry(0);
    // Taken while all pointers are good; each round below starts from it and clears just what its
    // broken pointer hides.
    const Info sound = expected(0);
    struct Pointer {
        const char* name;
        std::uint64_t word; // the geometry's word that points at the record
        std::uint64_t good;
    };
    // The last entry's word lies in the meshlet descriptor, not in the geometry, so breaking it
    // costs less than breaking the descriptor itself.
    const Pointer pointers[] = {
        {"vertex buffer", g.geometry + 0x08, g.vertex_buffer},
        {"index buffer", g.geometry + 0x10, g.index_buffer},
        {"declaration", g.geometry + 0x20, g.vertex_format},
        {"meshlet descriptor", g.geometry + 0x40, g.meshlet_descriptor},
        {"meshlet buffer", g.meshlet_descriptor, g.meshlet_buffer},
    };
    for (const Pointer& p : pointers) {
        for (const BadPointer kind : quarn::sim::k_bad_pointers) {
            if (kind == BadPointer::Stale) {
                continue; // leftovers that read are read: nothing tells them apart
            }
            SCOPED_TRACE(std::string(p.name) + ", " + quarn::sim::bad_pointer_name(kind));
            const std::uint64_t bad = fixture.bad_pointer(kind, p.good);
            put<std::uint64_t>(p.word, bad);
            const Info got = read_geometry_info(g.geometry);
            Info want = sound;
            // A std::string, so that the comparisons below test the characters and not the
            // pointers.
            const std::string name = p.name;
            if (name == "vertex buffer") {
                want.vertex_buffer = bad;
                want.vertex_data = want.vertex_count = want.vertex_stride = 0;
            } else if (name == "index buffer") {
                want.index_buffer = bad;
                want.index_gpu_address = want.index_count = want.index_stride = 0;
            } else if (name == "declaration") {
                want.vertex_format = bad;
                want.slot_mask = 0;
            } else if (name == "meshlet descriptor") {
                want.meshlet_descriptor = bad;
                // Losing the descriptor also loses the GPU address two steps away, because the
                // meshlet buffer's address is never learned.
                want.meshlet_buffer = want.descriptor_word = want.meshlet_gpu_address = 0;
                want.meshlet_count = 0;
            } else {
                // The descriptor word and the count stay, as they sit in the descriptor beside the
                // broken pointer.
                want.meshlet_buffer = bad;
                want.meshlet_gpu_address = 0;
            }
            EXPECT_EQ(got, want);
            // Without this the next kind or record would be tested with two broken pointers.
            put<std::uint64_t>(p.word, p.good);
        }
    }
    // A geometry the game has freed: found, with nothing read.
    fixture.protect(g.geometry, 8, quarn::sim::k_page_noaccess);
    Info freed;
    freed.found = 1;
    freed.geometry = g.geometry;
    EXPECT_EQ(read_geometry_info(g.geometry), freed);
    readable_again(g.geometry);
    // Records on pages that no longer read: their fields are 0.
    fixture.protect(g.vertex_buffer, 8, quarn::sim::k_page_noaccess);
    fixture.protect(g.meshlet_descriptor, 8, quarn::sim::k_page_noaccess);
    // The geometry itself still reads, so the two record addresses stay in the snapshot and just
    // the fields behind them go to 0.
    Info want = sound;
    want.vertex_data = want.vertex_count = want.vertex_stride = 0;
    want.meshlet_buffer = want.descriptor_word = want.meshlet_gpu_address = 0;
    want.meshlet_count = 0;
    EXPECT_EQ(read_geometry_info(g.geometry), want);
    readable_again(g.vertex_buffer);
    readable_again(g.meshlet_descriptor);
}

TEST_F(GeometryInfo, TruncatedRecordsGiveTheFieldsThatRead) {
    const SimGeometry& g = geometry(3);
    const Info sound = expected(3);
    // The geometry's record cut after `length` bytes (what follows does not read), and the same
    // for its vertex buffer and meshlet descriptor.
    for (std::uint64_t length = 4; length <= 0x48; length += 4) {
        // Steps of 4 also cut 8-byte words in half: at length 0x44 the word at +0x40 must give 0,
        // not its lower half.
        SCOPED_TRACE(length);
        const std::uint64_t copy = fixture.scratch(length);
        std::vector<std::uint8_t> bytes(length);
        fixture.peek(g.geometry, bytes.data(), length);
        fixture.poke(copy, bytes.data(), length);
        const Info got = read_geometry_info(copy);
        // A word counts when all 8 bytes lie inside the cut: the one at +0x08 is lost at length 12
        // and present at 16.
        const auto holds = [&](std::uint64_t offset) { return offset + 8 <= length; };
        EXPECT_EQ(got.found, 1u);
        EXPECT_EQ(got.vertex_buffer, holds(0x08) ? sound.vertex_buffer : 0);
        // The records behind the pointers are whole here, so a count is present exactly when its
        // pointer is.
        EXPECT_EQ(got.vertex_count, holds(0x08) ? sound.vertex_count : 0);
        EXPECT_EQ(got.index_buffer, holds(0x10) ? sound.index_buffer : 0);
        EXPECT_EQ(got.index_count, holds(0x10) ? sound.index_count : 0);
        EXPECT_EQ(got.vertex_format, holds(0x20) ? sound.vertex_format : 0);
        EXPECT_EQ(got.slot_mask, holds(0x20) ? sound.slot_mask : 0);
        EXPECT_EQ(got.meshlet_descriptor, holds(0x40) ? sound.meshlet_descriptor : 0);
        EXPECT_EQ(got.meshlet_count, holds(0x40) ? sound.meshlet_count : 0);
    }
    struct Record {
        const char* name;
        std::uint64_t word; // the geometry's word that points at it
        std::uint64_t address;
        std::uint64_t size;
    };
    for (const Record& r :
         {Record{"vertex buffer", g.geometry + 0x08, g.vertex_buffer, 0x48},
          Record{"index buffer", g.geometry + 0x10, g.index_buffer, 0x40},
          Record{"meshlet descriptor", g.geometry + 0x40, g.meshlet_descriptor, 0x10}}) {
        for (std::uint64_t length = 4; length <= r.size; length += 4) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(length));
            const std::uint64_t copy = fixture.scratch(length);
            std::vector<std::uint8_t> bytes(length);
            fixture.peek(r.address, bytes.data(), length);
            fixture.poke(copy, bytes.data(), length);
            put<std::uint64_t>(r.word, copy);
            const Info got = read_geometry_info(g.geometry);
            // Fields differ in width here: a vertex buffer cut at 12 bytes gives the count (8 + 4)
            // but not the stride (12 + 2), and the data address needs 32 bytes.
            const auto holds = [&](std::uint64_t offset, std::uint64_t width) {
                return offset + width <= length;
            };
            if (r.address == g.vertex_buffer) {
                EXPECT_EQ(got.vertex_count, holds(0x08, 4) ? sound.vertex_count : 0);
                EXPECT_EQ(got.vertex_stride, holds(0x0C, 2) ? sound.vertex_stride : 0);
                EXPECT_EQ(got.vertex_data, holds(0x18, 8) ? sound.vertex_data : 0);
            } else if (r.address == g.index_buffer) {
                EXPECT_EQ(got.index_count, holds(0x08, 4) ? sound.index_count : 0);
                EXPECT_EQ(got.index_stride, holds(0x0C, 2) ? sound.index_stride : 0);
                EXPECT_EQ(got.index_gpu_address, holds(0x38, 8) ? sound.index_gpu_address : 0);
            } else {
                EXPECT_EQ(got.meshlet_buffer, holds(0x00, 8) ? sound.meshlet_buffer : 0);
                // Depends on the descriptor's first word alone, because the meshlet buffer it
                // points at is not cut.
                EXPECT_EQ(got.meshlet_gpu_address, holds(0x00, 8) ? sound.meshlet_gpu_address : 0);
                EXPECT_EQ(got.descriptor_word, holds(0x08, 8) ? sound.descriptor_word : 0);
            }
            // The geometry points at the whole record again before the next cut.
            put<std::uint64_t>(r.word, r.address);
        }
    }
}
