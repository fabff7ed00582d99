#include "sembla/overlay/raster_fill.hpp"

#include <algorithm>
#include <limits>

#include "sembla/overlay/raster_math.hpp"

namespace sembla {

void OverlayCanvases::reset(std::uint32_t new_width, std::uint32_t new_height) {
    width = new_width;
    height = new_height;
    const std::size_t n = std::size_t{new_width} * new_height;
    color.assign(n, 0);
    depth.assign(n, std::numeric_limits<float>::infinity());
}

namespace {

// The pixel box of the triangle, inside the canvas; empty when first > last.
struct PixelBox {
    std::uint32_t first_column = 1, last_column = 0, first_row = 1, last_row = 0;
};

// Canvas range [floor(lo), ceil(hi)] limited to [0, size - 1]; false when empty.
bool pixel_range(float lo, float hi, std::uint32_t size, std::uint32_t& out_first,
                 std::uint32_t& out_last) {
    const float first = max_keep(floor_exact(lo), 0.0f);
    const float last = min_keep(ceil_exact(hi), static_cast<float>(size - 1));
    if (!(first <= last)) {
        return false;
    }
    out_first = saturate_to<std::uint32_t>(first);
    out_last = saturate_to<std::uint32_t>(last);
    return true;
}

PixelBox pixel_box(const OverlayCanvases& c, const ScreenVertex& p0, const ScreenVertex& p1,
                   const ScreenVertex& p2) {
    PixelBox box;
    const float min_x = min_keep(min_keep(p0.x, p1.x), p2.x);
    const float max_x = max_keep(max_keep(p0.x, p1.x), p2.x);
    const float min_y = min_keep(min_keep(p0.y, p1.y), p2.y);
    const float max_y = max_keep(max_keep(p0.y, p1.y), p2.y);
    if (!pixel_range(min_x, max_x, c.width, box.first_column, box.last_column) ||
        !pixel_range(min_y, max_y, c.height, box.first_row, box.last_row)) {
        return PixelBox{};
    }
    return box;
}

// The clamp leaves 0..255 (NaN gives 0), so the conversion cannot overflow.
std::uint32_t channel_byte(float value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamp_keep(value, 0.0f, 255.0f)));
}

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// The edge functions of the triangle: weight k of the sample (px, py) is
// ((py - ay) * ex - (px - ax) * ey) / E over the edge from a to b, (ex, ey) = b - a. The row
// term is computed once per row; the arithmetic is the same as per pixel.
struct Edge {
    float ax, ay, ex, ey;
    float row_term(float py) const { return (py - ay) * ex; }
    float weight(float row, float px, float area) const { return (row - (px - ax) * ey) / area; }
};

// Within this size every product of the edge arithmetic is finite.
constexpr float k_span_safe = 16777216.0f;

bool span_safe(const ScreenVertex& p) {
    return p.x > -k_span_safe && p.x < k_span_safe && p.y > -k_span_safe && p.y < k_span_safe;
}

// Every step of a weight's arithmetic rounds monotonically, so along a row each weight is a
// monotonic function of the column, and the columns where all three are >= 0 form one interval.
// Narrows [lo, hi] to where the weight of `e` is >= 0: from the exact crossing, corrected by
// testing neighbouring columns with the very arithmetic of the pixel loop, so that the pixels
// are the same as when every column of the box is tested.
void narrow_to_edge(const Edge& e, float row, float area, std::int64_t& lo, std::int64_t& hi) {
    const auto inside = [&](std::int64_t j) {
        return e.weight(row, static_cast<float>(j) + 0.5f, area) >= 0.0f;
    };
    if (e.ey == 0.0f) { // the same for the whole row
        if (!inside(lo)) {
            hi = lo - 1;
        }
        return;
    }
    const float crossing = e.ax + row / e.ey - 0.5f;
    const auto start = static_cast<std::int64_t>(
        clamp_keep(floor_exact(crossing), static_cast<float>(lo), static_cast<float>(hi)));
    std::int64_t j = start;
    if ((e.ey < 0.0f) == (area > 0.0f)) { // rising with the column: find the first inside
        while (j > lo && inside(j - 1)) {
            --j;
        }
        while (j <= hi && !inside(j)) {
            ++j;
        }
        lo = j;
    } else { // falling: find the last inside
        while (j < hi && inside(j + 1)) {
            ++j;
        }
        while (j >= lo && !inside(j)) {
            --j;
        }
        hi = j;
    }
}

// Pixels are done in runs of at most this many columns: loops of plain arithmetic over the
// columns of the run, which the compiler may do several columns at a time (each lane rounds as
// one-column code would), then one loop that tests depth and writes.
constexpr std::uint32_t k_chunk = 8;

struct RunWeights {
    float w0[k_chunk], w1[k_chunk], w2[k_chunk], iz[k_chunk], z[k_chunk];
};

// What a run's shading gives each column: its colour, and whether the texel may be drawn.
struct RunColours {
    std::uint32_t pixel[k_chunk];
    bool keep[k_chunk];
};

RunWeights weights_of_run(const Edge& e0, const Edge& e1, const Edge& e2, float r0, float r1,
                          float r2, float area, const ScreenVertex& p0, const ScreenVertex& p1,
                          const ScreenVertex& p2, std::uint32_t first, std::uint32_t count) {
    RunWeights r;
    for (std::uint32_t t = 0; t < count; ++t) {
        const float px = static_cast<float>(first + t) + 0.5f;
        r.w0[t] = e0.weight(r0, px, area);
        r.w1[t] = e1.weight(r1, px, area);
        r.w2[t] = e2.weight(r2, px, area);
        r.iz[t] = r.w0[t] * p0.inv_z + r.w1[t] * p1.inv_z + r.w2[t] * p2.inv_z;
        r.z[t] = 1.0f / r.iz[t];
    }
    return r;
}

// Marks the first `count` columns of a run that lie inside the triangle and in front of the
// depth canvas; returns how many do.
std::uint32_t visible_in_run(const OverlayCanvases& c, std::size_t at, std::uint32_t count,
                             const RunWeights& r, bool (&out_visible)[k_chunk]) {
    std::uint32_t n = 0;
    for (std::uint32_t t = 0; t < count; ++t) {
        out_visible[t] = r.w0[t] >= 0.0f && r.w1[t] >= 0.0f && r.w2[t] >= 0.0f &&
                         r.iz[t] > k_min_inv_depth && c.depth[at + t] > r.z[t];
        n += out_visible[t] ? 1 : 0;
    }
    return n;
}

// Writes the visible columns the shading kept; true when one was written.
bool write_run(OverlayCanvases& c, std::size_t at, std::uint32_t count, const RunWeights& r,
               const bool (&visible)[k_chunk], const RunColours& colours) {
    bool drawn = false;
    for (std::uint32_t t = 0; t < count; ++t) {
        if (visible[t] && colours.keep[t]) {
            c.depth[at + t] = r.z[t];
            c.color[at + t] = colours.pixel[t];
            drawn = true;
        }
    }
    return drawn;
}

// Fills the box row by row; `shade` colours the `count` columns of a run from their weights.
template <class Shade>
bool fill_box(OverlayCanvases& c, const PixelBox& box, const ScreenVertex& p0,
              const ScreenVertex& p1, const ScreenVertex& p2, float area, Shade&& shade) {
    const Edge e2{p0.x, p0.y, p1.x - p0.x, p1.y - p0.y};
    const Edge e0{p1.x, p1.y, p2.x - p1.x, p2.y - p1.y};
    const Edge e1{p2.x, p2.y, p0.x - p2.x, p0.y - p2.y};
    // A box no wider than one run is done in one run per row anyway.
    const bool spans = box.last_column - box.first_column >= k_chunk && span_safe(p0) &&
                       span_safe(p1) && span_safe(p2);
    bool drawn = false;
    RunColours colours;
    for (std::uint32_t i = box.first_row; i <= box.last_row; ++i) {
        const float py = static_cast<float>(i) + 0.5f;
        const float r0 = e0.row_term(py);
        const float r1 = e1.row_term(py);
        const float r2 = e2.row_term(py);
        const std::size_t row = std::size_t{i} * c.width;
        std::int64_t lo = box.first_column;
        std::int64_t hi = box.last_column;
        if (spans) {
            narrow_to_edge(e0, r0, area, lo, hi);
            if (lo <= hi) {
                narrow_to_edge(e1, r1, area, lo, hi);
            }
            if (lo <= hi) {
                narrow_to_edge(e2, r2, area, lo, hi);
            }
        }
        for (std::int64_t first = lo; first <= hi; first += k_chunk) {
            const auto column = static_cast<std::uint32_t>(first);
            const auto count =
                static_cast<std::uint32_t>(std::min<std::int64_t>(hi - first + 1, k_chunk));
            const RunWeights r =
                weights_of_run(e0, e1, e2, r0, r1, r2, area, p0, p1, p2, column, count);
            bool visible[k_chunk];
            // Small triangles leave most runs without a visible column: no shading for those.
            if (visible_in_run(c, row + column, count, r, visible) == 0) {
                continue;
            }
            shade(r, count, colours);
            drawn |= write_run(c, row + column, count, r, visible, colours);
        }
    }
    return drawn;
}

// Index into `size` texels (below 2^24) of a wrapped coordinate: its fraction, kept below 1,
// scaled. NaN gives 0.
std::uint32_t texel_index(float t, std::uint32_t size) {
    const float f = min_keep(max_keep(t - floor_exact(t), 0.0f), 0.999999f);
    const auto i = static_cast<std::int32_t>(f * static_cast<float>(size));
    return static_cast<std::uint32_t>(std::min(i, static_cast<std::int32_t>(size) - 1));
}

bool fill_textured(OverlayCanvases& c, const PixelBox& box, const ScreenVertex& p0,
                   const ScreenVertex& p1, const ScreenVertex& p2, float area,
                   const TriangleShading& shading) {
    const DecodedTexture& tex = *shading.texture;
    const auto& tint = shading.tint;
    // Texture coordinates over depth, and the lit colours times the tint, once per corner.
    const float u0 = p0.u * p0.inv_z, u1 = p1.u * p1.inv_z, u2 = p2.u * p2.inv_z;
    const float v0 = p0.v * p0.inv_z, v1 = p1.v * p1.inv_z, v2 = p2.v * p2.inv_z;
    std::array<std::array<float, 3>, 3> ct{};
    for (int k = 0; k < 3; ++k) {
        ct[0][k] = p0.lit[k] * tint[k];
        ct[1][k] = p1.lit[k] * tint[k];
        ct[2][k] = p2.lit[k] * tint[k];
    }
    return fill_box(
        c, box, p0, p1, p2, area, [&](const RunWeights& r, std::uint32_t count, RunColours& out) {
            std::uint32_t columns[k_chunk], rows[k_chunk], texels[k_chunk];
            for (std::uint32_t t = 0; t < count; ++t) {
                const float u = (r.w0[t] * u0 + r.w1[t] * u1 + r.w2[t] * u2) * r.z[t];
                const float v = (r.w0[t] * v0 + r.w1[t] * v1 + r.w2[t] * v2) * r.z[t];
                columns[t] = texel_index(u, tex.width);
                rows[t] = texel_index(v, tex.height);
            }
            for (std::uint32_t t = 0; t < count; ++t) {
                texels[t] = tex.pixels[std::size_t{rows[t]} * tex.width + columns[t]];
            }
            for (std::uint32_t t = 0; t < count; ++t) {
                const std::uint32_t texel = texels[t];
                out.keep[t] =
                    !(static_cast<float>(texel >> 24) * tint[3] < k_texel_alpha_threshold);
                std::uint32_t channels[3];
                for (int k = 0; k < 3; ++k) {
                    const float byte = static_cast<float>((texel >> (8 * k)) & 0xFF);
                    channels[k] = channel_byte(
                        byte * (r.w0[t] * ct[0][k] + r.w1[t] * ct[1][k] + r.w2[t] * ct[2][k]));
                }
                out.pixel[t] = rgba(channels[0], channels[1], channels[2]);
            }
        });
}

bool fill_untextured(OverlayCanvases& c, const PixelBox& box, const ScreenVertex& p0,
                     const ScreenVertex& p1, const ScreenVertex& p2, float area,
                     const TriangleShading& shading) {
    if (shading.tint[3] < k_untextured_alpha_threshold) {
        return false;
    }
    // Per-corner colours, limited to bytes.
    std::array<std::array<float, 3>, 3> k{};
    const ScreenVertex* corners[3] = {&p0, &p1, &p2};
    for (int v = 0; v < 3; ++v) {
        for (int ch = 0; ch < 3; ++ch) {
            k[v][ch] = clamp_keep(corners[v]->lit[ch] * shading.tint[ch] * 255.0f, 0.0f, 255.0f);
        }
    }
    return fill_box(
        c, box, p0, p1, p2, area, [&](const RunWeights& r, std::uint32_t count, RunColours& out) {
            for (std::uint32_t t = 0; t < count; ++t) {
                std::uint32_t channels[3];
                for (int ch = 0; ch < 3; ++ch) {
                    channels[ch] =
                        channel_byte(r.w0[t] * k[0][ch] + r.w1[t] * k[1][ch] + r.w2[t] * k[2][ch]);
                }
                out.pixel[t] = rgba(channels[0], channels[1], channels[2]);
                out.keep[t] = true;
            }
        });
}

} // namespace

bool fill_screen_triangle(OverlayCanvases& canvases, const ScreenVertex& p0, const ScreenVertex& p1,
                          const ScreenVertex& p2, const TriangleShading& shading) {
    if (canvases.width == 0 || canvases.height == 0) {
        return false;
    }
    const float area = (p2.y - p0.y) * (p1.x - p0.x) - (p2.x - p0.x) * (p1.y - p0.y);
    // NaN counts as degenerate: every weight would be NaN.
    if (!(area >= k_degenerate_area || area <= -k_degenerate_area)) {
        return false;
    }
    const PixelBox box = pixel_box(canvases, p0, p1, p2);
    if (box.first_column > box.last_column || box.first_row > box.last_row) {
        return false;
    }
    if (shading.texture != nullptr) {
        return fill_textured(canvases, box, p0, p1, p2, area, shading);
    }
    return fill_untextured(canvases, box, p0, p1, p2, area, shading);
}

} // namespace sembla
