/*
 * Builds a complete vertex block, header and streams, in the shape of an existing vertex layout
 * from separate arrays of positions, normals, weights, bones, colours and texture coordinates.
 * encode_vertices() first plans where each stream goes, which also fixes the size of the block,
 * then writes a header that points at the new places and finally fills each stream with the
 * encoding that encoding_of() picks from slot, format and size. Planning has to come first because
 * header and streams take their offsets from the plan. What the stream writers share, such as
 * position bounds and texture scale, is worked out once and passed along in an EncodeInput.
 */
#include "quarn/install/vertex_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quarn-rt/sys.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/mesh/mesh_math.hpp"
#include "quarn/mesh/packed_vertex.hpp"

namespace quarn {

namespace {

namespace vd = offsets::vertex_data;
namespace fmt = vertex_formats;

// A multiple of 16 is also even, so the halved offsets that the header stores lose nothing.
constexpr std::uint64_t k_stream_alignment = 16;
constexpr std::uint64_t k_length_alignment = 4;
// Header words that describe streams, and the largest offset / 2 their 24 bits hold.
constexpr std::size_t k_stream_words = 23;
// This word and the texture scale word are copied from the layout's header as they are, not
// computed.
constexpr std::size_t k_host_word = 23;
constexpr std::size_t k_uv_scale_word = 31;
constexpr std::uint64_t k_stream_word_offset_max = 0xFFFFFF;
// An axis along which all positions agree would get a scale of 0, and quantise() would divide by
// it.
constexpr double k_scale_min = 1e-12;
constexpr float k_uv_scale_min = 1e-6f;
constexpr float k_tangent_length_min = 1e-6f;
// A normal this close to the z axis gets its tangent from the x axis instead.
constexpr float k_tangent_axis_switch = 0.9f;
constexpr std::uint32_t k_white = 0xFFFFFFFF;
constexpr std::uint32_t k_opaque = 0xFF000000;
constexpr std::uint32_t k_mid_colour_off = 0x00FFFFFF; // the bytes FF FF FF 00

// The slots whose contents the game reads.
constexpr std::size_t k_slot_position = 0;
constexpr std::size_t k_slot_normal = 4;
constexpr std::size_t k_slot_tangent_first = 9;
constexpr std::size_t k_slot_tangent_last = 10;
constexpr std::size_t k_slot_weights = 16;
constexpr std::size_t k_slot_bones = 20;
constexpr std::size_t k_slot_bone_first = 21;
constexpr std::size_t k_slot_colour = 24;
constexpr std::size_t k_slot_mid_colour = 25;
constexpr std::size_t k_slot_uv_first = 28;
constexpr std::size_t k_slot_uv_last = 31;

using Float3 = std::array<float, 3>;
using Bones = std::array<std::uint16_t, 4>;
using Weights = std::array<float, 4>;

constexpr Float3 k_x_axis = {1, 0, 0};
constexpr Float3 k_z_axis = {0, 0, 1};
// Used with the weights below for vertices without bone data: they hang on bone slot 0 with their
// whole weight.
constexpr Bones k_no_bones = {0, 0, 0, 0};
constexpr Weights k_first_bone_only = {1, 0, 0, 0};

// Zeros stands for any stream the encoder has no rule for; its bytes stay 0. The FirstBone forms
// repeat a vertex's first bone in all four lanes.
enum class Encoding : std::uint8_t {
    Zeros,
    Position,
    Normal1010102,
    NormalOctahedral,
    Tangent1010102,
    Weights,
    BoneBytes,
    FirstBoneBytes,
    BoneWords,
    FirstBoneWords,
    Colour,
    MidColour,
    UvFloats,
    UvShort2,
    UvShort4,
};

// The slot decides what a stream means, while format and size decide how it is written. A
// combination without a rule gives Zeros, so an unfamiliar layout still encodes. For instance,
// slot 20 with 4 bytes takes bone bytes in any format, but with 16 bytes it needs the four-integer
// format.
Encoding encoding_of(std::size_t slot, std::uint8_t format, std::uint8_t size) {
    const bool four = size == 4;
    if (slot == k_slot_position) {
        return size == 8 ? Encoding::Position : Encoding::Zeros;
    }
    if (slot == k_slot_normal || (slot >= k_slot_tangent_first && slot <= k_slot_tangent_last)) {
        if (four && format == fmt::k_r10g10b10a2_unorm) {
            return slot == k_slot_normal ? Encoding::Normal1010102 : Encoding::Tangent1010102;
        }
        return four && format == fmt::k_r32_float ? Encoding::NormalOctahedral : Encoding::Zeros;
    }
    if (slot == k_slot_bones || slot == k_slot_bone_first) {
        const bool first = slot == k_slot_bone_first;
        if (four) {
            return first ? Encoding::FirstBoneBytes : Encoding::BoneBytes;
        }
        if (size == 16 && format == fmt::k_r32g32b32a32_uint) {
            return first ? Encoding::FirstBoneWords : Encoding::BoneWords;
        }
        return Encoding::Zeros;
    }
    if (slot >= k_slot_uv_first && slot <= k_slot_uv_last) {
        // At 8 bytes every format other than two floats is written as four 16-bit values.
        if (size == 8) {
            return format == fmt::k_r32g32_float ? Encoding::UvFloats : Encoding::UvShort4;
        }
        return four && format == fmt::k_r16g16_sint ? Encoding::UvShort2 : Encoding::Zeros;
    }
    // The slots that remain are written only as four 8-bit channels.
    if (!four || format != fmt::k_r8g8b8a8_unorm) {
        return Encoding::Zeros;
    }
    switch (slot) {
    case k_slot_weights:
        return Encoding::Weights;
    case k_slot_colour:
        return Encoding::Colour;
    case k_slot_mid_colour:
        return Encoding::MidColour;
    default:
        return Encoding::Zeros;
    }
}

// A set mask bit is not enough: a slot of size 0 has no stream. Planning, header and writing all
// ask this one function, so they agree on which streams exist.
bool has_stream(const VertexLayout& layout, std::size_t slot) {
    return (layout.slot_mask >> slot & 1) != 0 && layout.slot_sizes[slot] != 0;
}

// Rounds up to a multiple of step: align(4225, 16) is 4240, and 4240 stays 4240.
std::uint64_t align(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, 2);
}

// Lets an input array be empty or shorter than the positions. The result is a reference, so the
// fallback must be a named object that lives on, not a temporary.
template <class T>
const T& entry_or(std::span<const T> list, std::size_t i, const T& fallback) {
    return i < list.size() ? list[i] : fallback;
}

// Per axis bounds and scale of the positions.
struct PositionFrame {
    Float3 minimum{};
    std::array<double, 3> scale{};
};

PositionFrame position_frame(std::span<const Float3> positions) {
    Float3 lo = {0, 0, 0};
    Float3 hi = {0, 0, 0};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            // A component that is not finite counts as 0, since a single NaN or infinity would
            // spoil the bounds for every vertex.
            const float c = std::isfinite(positions[i][k]) ? positions[i][k] : 0.0f;
            lo[k] = i == 0 ? c : std::min(lo[k], c);
            hi[k] = i == 0 ? c : std::max(hi[k], c);
        }
    }
    PositionFrame frame;
    frame.minimum = lo;
    for (std::size_t k = 0; k < 3; ++k) {
        // In double from the bounds themselves: the top of the box quantises to exactly R.
        const double s = (double{hi[k]} - double{lo[k]}) / k_position_ranges[k];
        frame.scale[k] = std::max(s, k_scale_min);
    }
    return frame;
}

// Gives the nearest step above minimum, limited to range. With minimum -1 and scale 0.5, the value
// 0.3 gives 1.3 / 0.5 + 0.5 = 3.1, hence step 3. A value that is not finite lands on the minimum,
// step 0.
std::uint32_t quantise(float v, float minimum, double scale, std::uint32_t range) {
    const float c = std::isfinite(v) ? v : minimum;
    const double q = (double{c} - double{minimum}) / scale + 0.5;
    return static_cast<std::uint32_t>(std::clamp(q, 0.0, static_cast<double>(range)));
}

// c clamped to [-1, 1], times 32767, truncated toward zero; NaN gives 0.
std::uint16_t snorm16_truncated(float c) {
    if (!(c == c)) {
        return 0;
    }
    // The clamp keeps the product within 16 bits, so the cast below is defined: 0.5 gives 16383,
    // -0.5 gives -16383 and 3 gives 32767.
    const float scaled = std::clamp(c, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
}

// The cross product of a fixed axis with the normal is perpendicular to both. Near the z axis it
// would shrink to almost nothing, hence the switch: the normal (0, 0, 1) uses the x axis and gives
// (0, -1, 0).
Float3 tangent_of(const Float3& n) {
    const Float3& a = std::fabs(n[2]) < k_tangent_axis_switch ? k_z_axis : k_x_axis;
    const Float3 t = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2],
                      a[0] * n[1] - a[1] * n[0]};
    // The lower limit keeps a zero normal from dividing by zero; its tangent is simply zero.
    const float length =
        std::max(mesh_sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), k_tangent_length_min);
    return {t[0] / length, t[1] / length, t[2] / length};
}

// Everything the per-slot writers need besides the slot itself.
struct EncodeInput {
    // Held by reference, so the caller's arrays must outlive this object.
    const VertexStreams& streams;
    std::size_t n;
    PositionFrame frame;
    float uv_scale;
    bool mid_colour;
};

void write_positions(const EncodeInput& in, std::uint8_t* out) {
    const PositionFrame& f = in.frame;
    for (std::size_t i = 0; i < in.n; ++i) {
        const Float3& p = in.streams.positions[i];
        std::uint32_t q[3];
        for (std::size_t k = 0; k < 3; ++k) {
            q[k] = quantise(p[k], f.minimum[k], f.scale[k], k_position_ranges[k]);
        }
        // Three values share 8 bytes: the first takes the upper 24 bits of word 0, the second is
        // split between the low byte of word 0 and the low half of word 1, and the third fills the
        // upper half of word 1. For 1, 0x203 and 4 the words are 0x103 and 0x40002. The ranges
        // must keep the first two values within 24 bits and the third within 16, or they run into
        // each other.
        put_u32(out + 8 * i, q[0] << 8 | (q[1] & 0xFF));
        put_u32(out + 8 * i + 4, q[1] >> 8 | q[2] << 16);
    }
}

void write_normals(const EncodeInput& in, Encoding e, const Float3& fallback, std::uint8_t* out) {
    for (std::size_t i = 0; i < in.n; ++i) {
        Float3 v = entry_or(in.streams.normals, i, fallback);
        if (e == Encoding::Tangent1010102) {
            // The input has no tangents, so they are derived from the normal, or from the fallback
            // where the normal is missing.
            v = tangent_of(v);
        }
        put_u32(out + 4 * i, e == Encoding::NormalOctahedral
                                 ? pack_normal_octahedral(v[0], v[1], v[2])
                                 : pack_normal_1010102(v[0], v[1], v[2]));
    }
}

// The bone slot each of the four lanes names: its own where its weight counts, else the first.
std::array<std::uint16_t, 4> weighted_bones(const EncodeInput& in, std::size_t i) {
    const Bones& bones = entry_or(in.streams.bone_slots, i, k_no_bones);
    const Weights& w = entry_or(in.streams.weights, i, k_first_bone_only);
    std::array<std::uint16_t, 4> lanes{};
    for (std::size_t k = 0; k < 4; ++k) {
        // A lane without weight still names a bone the vertex uses: bones 5, 7, 9, 0 with weights
        // 0.6, 0.4, 0, 0 become 5, 7, 5, 5.
        lanes[k] = w[k] > 0.0f ? bones[k] : bones[0];
    }
    return lanes;
}

void write_bones(const EncodeInput& in, Encoding e, std::uint8_t* out) {
    for (std::size_t i = 0; i < in.n; ++i) {
        std::array<std::uint16_t, 4> lanes = weighted_bones(in, i);
        if (e == Encoding::FirstBoneBytes || e == Encoding::FirstBoneWords) {
            lanes.fill(entry_or(in.streams.bone_slots, i, k_no_bones)[0]);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            if (e == Encoding::BoneBytes || e == Encoding::FirstBoneBytes) {
                // A byte cannot name a slot above 255, so larger ones stop there: 300 becomes 255
                // and does not wrap to 44.
                out[4 * i + k] = static_cast<std::uint8_t>(std::min<std::uint16_t>(lanes[k], 255));
            } else {
                put_u32(out + 16 * i + 4 * k, lanes[k]);
            }
        }
    }
}

void write_colours(const EncodeInput& in, Encoding e, std::uint8_t* out) {
    for (std::size_t i = 0; i < in.n; ++i) {
        const std::uint32_t colour = entry_or(in.streams.colours, i, k_white);
        std::uint32_t value = colour;
        if (e == Encoding::MidColour) {
            // Switched on, the stream repeats the vertex colour with its top byte forced to FF;
            // switched off, every vertex gets the same constant.
            value = in.mid_colour ? colour | k_opaque : k_mid_colour_off;
        }
        put_u32(out + 4 * i, value);
    }
}

void write_uvs(const EncodeInput& in, Encoding e, std::uint8_t* out) {
    constexpr std::array<float, 2> k_origin = {0, 0};
    for (std::size_t i = 0; i < in.n; ++i) {
        const std::array<float, 2>& uv = entry_or(in.streams.uvs, i, k_origin);
        if (e == Encoding::UvFloats) {
            std::memcpy(out + 8 * i, uv.data(), 8);
            continue;
        }
        // Stored values are fractions of the texture scale: with a scale of 2, a coordinate of 1
        // is stored as 16383. Coordinates beyond the scale in either direction are cut off at the
        // limit.
        const std::uint16_t u = snorm16_truncated(uv[0] / in.uv_scale);
        const std::uint16_t v = snorm16_truncated(uv[1] / in.uv_scale);
        const std::size_t stride = e == Encoding::UvShort2 ? 4 : 8;
        put_u16(out + stride * i, u);
        put_u16(out + stride * i + 2, v);
        // The four-value form holds the same pair twice.
        if (e == Encoding::UvShort4) {
            put_u16(out + stride * i + 4, u);
            put_u16(out + stride * i + 6, v);
        }
    }
}

void write_stream(const EncodeInput& in, Encoding e, std::uint8_t* out) {
    switch (e) {
    case Encoding::Zeros:
        return; // the block starts zeroed
    case Encoding::Position:
        return write_positions(in, out);
    case Encoding::Normal1010102:
        return write_normals(in, e, k_x_axis, out);
    case Encoding::NormalOctahedral:
    case Encoding::Tangent1010102:
        return write_normals(in, e, k_z_axis, out);
    case Encoding::Weights:
        for (std::size_t i = 0; i < in.n; ++i) {
            const Weights& w = entry_or(in.streams.weights, i, k_first_bone_only);
            put_u32(out + 4 * i, quantize_weights(w[0], w[1], w[2], w[3]));
        }
        return;
    case Encoding::BoneBytes:
    case Encoding::FirstBoneBytes:
    case Encoding::BoneWords:
    case Encoding::FirstBoneWords:
        return write_bones(in, e, out);
    case Encoding::Colour:
    case Encoding::MidColour:
        return write_colours(in, e, out);
    case Encoding::UvFloats:
    case Encoding::UvShort2:
    case Encoding::UvShort4:
        return write_uvs(in, e, out);
    }
}

// The new stream offsets and the total length, before anything is allocated.
struct StreamPlan {
    std::array<std::uint32_t, k_slot_count> offsets{};
    std::uint64_t length = 0;
};

// Lays the streams out in slot order after the header, each on a 16-byte boundary. With a 128-byte
// header and 512 vertices, an 8-byte stream starts at 128 and the next at 128 + 4096 = 4224. Slots
// without a stream keep offset 0.
std::expected<StreamPlan, VertexEncodeError> plan_streams(const VertexLayout& layout,
                                                          std::uint64_t n) {
    StreamPlan plan;
    std::uint64_t length = vd::k_header_size;
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        if (!has_stream(layout, s)) {
            continue;
        }
        length = align(length, k_stream_alignment);
        plan.offsets[s] = static_cast<std::uint32_t>(length);
        length += n * layout.slot_sizes[s]; // at most 52 x 255 x 65535: no overflow
        // Tested after each stream, so an oversized request stops early; the final padding is
        // tested again below.
        if (length > k_encoded_bytes_max) {
            return std::unexpected(VertexEncodeError::TooLarge);
        }
    }
    plan.length = align(length, k_length_alignment);
    if (plan.length > k_encoded_bytes_max) {
        return std::unexpected(VertexEncodeError::TooLarge);
    }
    return plan;
}

// A stream word holds half the stream's offset in its upper 24 bits and other data in its low
// byte, which is kept. 0x84004 names offset 0x840 * 2 = 4224; if that stream moves to 2176, the
// word becomes 0x44004.
std::expected<void, VertexEncodeError> write_header(const VertexLayout& layout,
                                                    const StreamPlan& plan,
                                                    const PositionFrame& frame, std::uint8_t* out) {
    std::array<std::uint32_t, vd::k_header_words> h{};
    for (std::size_t i = 0; i < k_stream_words; ++i) {
        const std::uint32_t w = layout.header[i];
        h[i] = w;
        // An empty word must stay empty. It would otherwise match a stream whose old offset is 0.
        if (w == 0) {
            continue;
        }
        const std::uint64_t old_offset = std::uint64_t{w >> 8} * 2;
        for (std::size_t s = 0; s < k_slot_count; ++s) {
            // Words are tied to slots by their old offset alone. A word that matches no stream
            // keeps its old value.
            if (has_stream(layout, s) && layout.slot_offsets[s] == old_offset) {
                const std::uint64_t half = plan.offsets[s] / 2;
                if (half > k_stream_word_offset_max) {
                    return std::unexpected(VertexEncodeError::OffsetOutOfReach);
                }
                h[i] = static_cast<std::uint32_t>(half << 8) | (w & 0xFF);
                break;
            }
        }
    }
    h[k_host_word] = layout.header[k_host_word];
    h[k_uv_scale_word] = layout.header[k_uv_scale_word];
    for (std::size_t k = 0; k < 3; ++k) {
        h[vd::k_position_offsets + k] = std::bit_cast<std::uint32_t>(frame.minimum[k]);
        h[vd::k_position_scales + k] =
            std::bit_cast<std::uint32_t>(static_cast<float>(frame.scale[k]));
    }
    // Set regardless of the layout's header, because write_positions() has one fixed component
    // order.
    h[vd::k_axis_order] = 0;
    std::memcpy(out, h.data(), vd::k_header_size);
    return {};
}

} // namespace

std::string_view vertex_encode_error_text(VertexEncodeError error) {
    switch (error) {
    case VertexEncodeError::VertexCount:
        return "the vertex count must be 1 to 65535";
    case VertexEncodeError::TooLarge:
        return "the vertex data would be larger than 64 MiB";
    case VertexEncodeError::OffsetOutOfReach:
        return "a vertex stream would start beyond what the header can name";
    }
    return "?";
}

std::expected<EncodedVertices, VertexEncodeError>
encode_vertices(const VertexLayout& layout, const VertexStreams& streams,
                const VertexEncodeOptions& options) {
    const std::size_t n = streams.positions.size();
    if (n == 0 || n > k_encoded_vertices_max) {
        return std::unexpected(VertexEncodeError::VertexCount);
    }
    // Size limits are checked before any memory is allocated.
    const std::expected<StreamPlan, VertexEncodeError> plan = plan_streams(layout, n);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    // The scale is a float stored as raw bits. The comparison further down replaces zero, negative
    // and NaN values with the minimum, which keeps write_uvs() from dividing by them.
    const float t = std::bit_cast<float>(layout.header[k_uv_scale_word]);
    const EncodeInput in{
        streams, n, position_frame(streams.positions), t > k_uv_scale_min ? t : k_uv_scale_min,
        options.lod_offset == offsets::component::k_drawable_mid && options.npc_mid_ch25};
    EncodedVertices out;
    // The new bytes are zero, which the Zeros encoding and the gaps between streams depend on.
    out.bytes.resize(plan->length);
    const std::expected<void, VertexEncodeError> header =
        write_header(layout, *plan, in.frame, out.bytes.data());
    if (!header) {
        return std::unexpected(header.error());
    }
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        if (has_stream(layout, s)) {
            const Encoding e = encoding_of(s, layout.slot_formats[s], layout.slot_sizes[s]);
            write_stream(in, e, out.bytes.data() + plan->offsets[s]);
        }
    }
    out.slot_offsets = plan->offsets;
    out.vertex_count = static_cast<std::uint32_t>(n);
    return out;
}

// Maps each component from [-1, 1] to 10 bits with rounding: -1 gives 0, 0 gives 512 and 1 gives
// 1023. The top two bits are set on every result.
std::uint32_t pack_normal_1010102(float x, float y, float z) {
    const auto unorm10 = [](float c) -> std::uint32_t {
        const float u = c * 0.5f + 0.5f;
        if (!(u >= 0.0f)) {
            return 0; // below 0 or NaN
        }
        return static_cast<std::uint32_t>(std::min(u, 1.0f) * 1023.0f + 0.5f);
    };
    return unorm10(x) | unorm10(y) << 10 | unorm10(z) << 20 | 0xC0000000u;
}

// Scales the vector so that its absolute components add up to 1, keeps x and y, and folds the half
// with negative z outward over the corners. (0, 0, 1) gives 512 for both values and (0, 0, -1)
// gives 1023 for both. A zero or NaN vector is packed like (0, 0, 1).
std::uint32_t pack_normal_octahedral(float x, float y, float z) {
    const float s = std::fabs(x) + std::fabs(y) + std::fabs(z);
    float u = 0.0f;
    float v = 0.0f;
    if (s > 1e-12f) {
        u = x / s;
        v = y / s;
        if (z < 0.0f) {
            // Both results need the unfolded u and v, so neither may be overwritten until both are
            // computed.
            const float fu = (1.0f - std::fabs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
            const float fv = (1.0f - std::fabs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
            u = fu;
            v = fv;
        }
    }
    const auto unorm10 = [](float c) -> std::uint32_t {
        const float q = (c + 1.0f) * 0.5f * 1023.0f + 0.5f;
        if (!(q > 0.0f)) {
            return 0; // below 0 or NaN
        }
        return static_cast<std::uint32_t>(std::min(q, 1023.0f));
    };
    return unorm10(u) | unorm10(v) << 10 | 512u << 20 | 0x80000000u;
}

// The order picks the source axis for each result: with order 2, 1, 0 the first scale comes from
// the bounds and range of axis 2. An index above 2 is fatal, as it would read outside the arrays.
std::array<float, 3> axis_quant_scales(const std::array<std::uint32_t, 3>& order,
                                       const std::array<float, 3>& maxima,
                                       const std::array<float, 3>& minima,
                                       const std::array<float, 3>& ranges) {
    std::array<float, 3> scales{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t o = order[i];
        if (o > 2) {
            rt::fatal_error("axis_quant_scales: an axis order index above 2");
        }
        const float q = (maxima[o] - minima[o]) / ranges[o];
        // Written so that a zero, negative or NaN quotient also ends up as the minimum.
        scales[i] = q > 1e-12f ? q : 1e-12f;
    }
    return scales;
}

namespace {

// Lane i receives values[order[i]], so order 3, 0, 0, 1 turns a, b, c, d into d, a, a, b. Repeated
// indices are allowed, while one above 3 is fatal.
template <class T>
std::array<T, 4> permute_lanes(const std::array<std::uint32_t, 4>& order,
                               const std::array<T, 4>& values) {
    std::array<T, 4> lanes{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (order[i] > 3) {
            rt::fatal_error("permute_lanes: a lane index above 3");
        }
        lanes[i] = values[order[i]];
    }
    return lanes;
}

} // namespace

std::array<float, 4> permute_lanes_f32(const std::array<std::uint32_t, 4>& order,
                                       const std::array<float, 4>& values) {
    return permute_lanes(order, values);
}

std::array<std::uint16_t, 4> permute_lanes_u16(const std::array<std::uint32_t, 4>& order,
                                               const std::array<std::uint16_t, 4>& values) {
    return permute_lanes(order, values);
}

} // namespace quarn
