// libFuzzer target for the encoders, built and run by tools/fuzz.
//
// The input is a declaration as game memory may hold it (mask, formats, sizes, old offsets and
// header words, any values) followed by attribute lists, meshlets and colours as a mesh file may
// give them (any lengths, any floats). Every result is checked against the promises of the
// headers: lengths, offsets and counts in bounds, failures only where a limit is broken, the
// triangle order a permutation that leaves trailing indices alone.
// fuzz-options: -rss_limit_mb=2048 -timeout=10 -max_len=8192
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/install/fuzz_input_test_support.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/colour_palette.hpp"
#include "quarn/mesh/triangle_order.hpp"

namespace {

using namespace quarn;

// Builds a declaration that is often plausible but may hold arbitrary values in its mask, in some
// offsets and in every fourth header word.
VertexLayout layout_from(FuzzReader& in) {
    VertexLayout layout;
    layout.slot_mask = in.take<std::uint64_t>();
    // Mostly the formats and sizes the encoder knows, so that every writer is reached.
    static constexpr std::uint8_t k_formats[] = {3, 16, 24, 28, 38, 41, 30, 0};
    // Holds sizes no ordinary attribute has, such as 0, 3 and 255, next to common ones, so size
    // checks are exercised as well as writers.
    static constexpr std::uint8_t k_sizes[] = {0, 4, 8, 16, 4, 8, 255, 3};
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        // One byte steers a slot: bits 0 to 2 pick the format, bits 3 to 5 the size, and bit 6
        // says whether the offset comes from the input. A pick of 0x0B gives format 28, size 4 and
        // the regular offset, which for slot 2 is 0xA0.
        const auto pick = in.take<std::uint8_t>();
        layout.slot_formats[s] = k_formats[pick & 7];
        layout.slot_sizes[s] = k_sizes[pick >> 3 & 7];
        layout.slot_offsets[s] = (pick & 0x40) != 0 ? in.take<std::uint32_t>() : 0x80 + 0x10 * s;
    }
    for (std::size_t i = 0; i < 32; ++i) {
        // The other words are derived from a slot offset, so they agree with the layout: word 1
        // with an offset of 0x90 becomes 0x4801.
        layout.header[i] = (i % 4 == 0) ? in.take<std::uint32_t>()
                                        : (layout.slot_offsets[i % k_slot_count] / 2) << 8 | i;
    }
    return layout;
}

template <class T>
std::vector<T> list_from(FuzzReader& in, std::size_t most) {
    // The length is read before the items and does not depend on how much input is left. Items
    // past the end of the input are zeros, so a short input can still give a long list.
    const std::size_t n = std::min<std::size_t>(in.take<std::uint16_t>() % (most + 1), most);
    std::vector<T> list(n);
    for (T& item : list) {
        item = in.take<T>();
    }
    return list;
}

// The six lists are drawn separately, so their lengths need not match the number of positions.
// Full lists would take 18000 bytes, more than the longest input, and the later ones then end in
// zeros.
void fuzz_vertices(FuzzReader& in) {
    const VertexLayout layout = layout_from(in);
    const auto positions = list_from<std::array<float, 3>>(in, 300);
    const auto normals = list_from<std::array<float, 3>>(in, 300);
    const auto uvs = list_from<std::array<float, 2>>(in, 300);
    const auto colours = list_from<std::uint32_t>(in, 300);
    const auto bones = list_from<std::array<std::uint16_t, 4>>(in, 300);
    const auto weights = list_from<std::array<float, 4>>(in, 300);
    const VertexEncodeOptions options{in.take<std::uint8_t>() % 2 == 0 ? 24u : 48u,
                                      in.take<std::uint8_t>() % 2 == 0};
    const auto out =
        encode_vertices(layout, {positions, normals, uvs, colours, bones, weights}, options);
    if (!out) {
        // There are at most 300 positions, so a vertex count error is acceptable only when there
        // are none. Other errors are accepted, because the layout may be arbitrary.
        check(positions.empty() || out.error() != VertexEncodeError::VertexCount);
        return;
    }
    check(!positions.empty() && out->vertex_count == positions.size());
    check(out->bytes.size() <= k_encoded_bytes_max && out->bytes.size() % 4 == 0);
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        const std::uint64_t offset = out->slot_offsets[s];
        // Zero marks a slot that was not written, so it has no range to check.
        if (offset == 0) {
            continue;
        }
        check(offset >= 128 && offset % 16 == 0);
        // Widened to 64 bits before multiplying. A slot of size 8 with 300 positions needs 2400
        // bytes after its offset.
        check(offset + std::uint64_t{layout.slot_sizes[s]} * positions.size() <= out->bytes.size());
    }
}

void fuzz_meshlets(FuzzReader& in) {
    const auto vertex_count = in.take<std::uint16_t>();
    std::vector<Meshlet> meshlets(in.take<std::uint8_t>() % 8);
    for (Meshlet& m : meshlets) {
        m.vertices = list_from<std::uint32_t>(in, 130);
        for (std::uint32_t& v : m.vertices) {
            // Gives 0 to vertex_count + 1, so the top two values lie outside the mesh. Adding 2
            // also keeps the divisor above zero for an empty mesh.
            v %= vertex_count + 2u; // now and then one past the mesh
        }
        m.triangles = list_from<std::array<std::uint8_t, 3>>(in, 130);
        for (auto& t : m.triangles) {
            for (std::uint8_t& c : t) {
                // A corner may equal the vertex list's length, one past its last entry. With at
                // most 130 vertices the result fits a byte, and the added 1 avoids a division by
                // zero for an empty list.
                c = static_cast<std::uint8_t>(c % (m.vertices.size() + 1));
            }
        }
        m.radius = in.take<float>();
    }
    const auto table = encode_meshlet_table(vertex_count, meshlets);
    // A refusal is accepted whatever its reason; only a table that was produced is checked.
    if (!table) {
        return;
    }
    std::size_t t = 0;
    std::size_t v = 0;
    for (const Meshlet& m : meshlets) {
        t += m.triangles.size();
        v += m.vertices.size();
    }
    // Three fixed words, four per meshlet, one per triangle, and vertices packed two to a word
    // with an odd one rounded up. Two meshlets with 5 triangles and 7 vertices in all need 3 + 8 +
    // 5 + 4 = 20 words.
    check(table->words.size() == 3 + 4 * meshlets.size() + t + (v + 1) / 2);
    // The descriptor packs the meshlet count into bits 0 to 15, the triangle count into bits 16 to
    // 39 and the vertex count above them.
    check((table->descriptor_word & 0xFFFF) == meshlets.size());
    check((table->descriptor_word >> 16 & 0xFFFFFF) == t && table->descriptor_word >> 40 == v);
}

void fuzz_order_and_palette(FuzzReader& in) {
    const auto positions = list_from<std::array<float, 3>>(in, 200);
    std::vector<std::uint32_t> indices = list_from<std::uint32_t>(in, 600);
    for (std::uint32_t& i : indices) {
        // Lets an index run up to three past the end of the positions, and keeps the divisor above
        // zero when there are none.
        i %= positions.size() + 3;
    }
    // The ordering works in place, so the input must be copied first to compare against.
    std::vector<std::uint32_t> before = indices;
    morton_order_triangles(positions, indices);
    // Eight indices hold two whole triangles; the last two must come out unchanged and in the same
    // place.
    const std::size_t whole = before.size() / 3 * 3;
    check(std::equal(before.begin() + static_cast<std::ptrdiff_t>(whole), before.end(),
                     indices.begin() + static_cast<std::ptrdiff_t>(whole)));
    std::vector<std::array<std::uint32_t, 3>> a;
    std::vector<std::array<std::uint32_t, 3>> b;
    for (std::size_t i = 0; i < whole; i += 3) {
        a.push_back({before[i], before[i + 1], before[i + 2]});
        b.push_back({indices[i], indices[i + 1], indices[i + 2]});
    }
    // Sorting both lists removes the order of the triangles but not that of the corners. A lost,
    // repeated or rotated triangle therefore still makes them differ.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    check(a == b);

    // Up to 2000 colours, more than byte indices can tell apart, so the palette may have to merge
    // some.
    const auto colours = list_from<std::uint32_t>(in, 2000);
    const ColourPalette palette = build_colour_palette(colours);
    check(palette.colours.size() <= k_palette_colours_max);
    check(palette.indices.size() == colours.size());
    check(colours.empty() == palette.colours.empty());
    for (const std::uint8_t i : palette.indices) {
        check(i < palette.colours.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    // The first byte picks the target and the rest feeds it: 7 % 3 = 1 runs the meshlets. An empty
    // input reads as 0 and runs the vertex encoder on zeros.
    switch (in.take<std::uint8_t>() % 3) {
    case 0:
        fuzz_vertices(in);
        break;
    case 1:
        fuzz_meshlets(in);
        break;
    default:
        fuzz_order_and_palette(in);
        break;
    }
    return 0;
}
