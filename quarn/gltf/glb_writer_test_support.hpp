// Test helper: builds small GLB files in memory (JSON text + BIN chunk) for the reader's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// A GLB with the given JSON text and, when `with_bin`, a BIN chunk of `bin`; both padded to 4.
inline std::vector<std::uint8_t> make_glb(std::string_view json, std::span<const std::uint8_t> bin,
                                          bool with_bin = true) {
    std::string text(json);
    while (text.size() % 4 != 0) {
        text.push_back(' ');
    }
    std::vector<std::uint8_t> data(bin.begin(), bin.end());
    while (data.size() % 4 != 0) {
        data.push_back(0);
    }
    std::vector<std::uint8_t> out;
    const std::uint32_t total =
        static_cast<std::uint32_t>(12 + 8 + text.size() + (with_bin ? 8 + data.size() : 0));
    put_u32(out, 0x46546C67);
    put_u32(out, 2);
    put_u32(out, total);
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    put_u32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    if (with_bin) {
        put_u32(out, static_cast<std::uint32_t>(data.size()));
        put_u32(out, 0x004E4942);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Collects binary data, buffer views and accessors; `glb` wraps them with the rest of a document.
class GlbWriter {
public:
    // Appends raw bytes as one buffer view (aligned to 4) and returns the view's index. `extra`
    // is added to the view's JSON object (for example "\"byteStride\":16").
    int add_view(std::span<const std::uint8_t> bytes, std::string_view extra = {}) {
        while (bin_.size() % 4 != 0) {
            bin_.push_back(0);
        }
        std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin_.size()) +
                        ",\"byteLength\":" + std::to_string(bytes.size());
        if (!extra.empty()) {
            v += ",";
            v += extra;
        }
        v += "}";
        bin_.insert(bin_.end(), bytes.begin(), bytes.end());
        views_.push_back(v);
        return static_cast<int>(views_.size() - 1);
    }

    // A buffer view written as given (for views that break the rules).
    int add_view_json(std::string view) {
        views_.push_back(std::move(view));
        return static_cast<int>(views_.size() - 1);
    }

    // An accessor of a new view over `values`; returns the accessor index.
    template <class T>
    int add(const std::vector<T>& values, int component_type, std::string_view type,
            std::uint64_t count, std::string_view extra = {}) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
        const int view = add_view(std::span<const std::uint8_t>(p, values.size() * sizeof(T)));
        return add_accessor(view, component_type, type, count, extra);
    }

    int add_accessor(int view, int component_type, std::string_view type, std::uint64_t count,
                     std::string_view extra = {}) {
        std::string a = "{\"bufferView\":" + std::to_string(view) +
                        ",\"componentType\":" + std::to_string(component_type) + ",\"type\":\"" +
                        std::string(type) + "\",\"count\":" + std::to_string(count);
        if (!extra.empty()) {
            a += ",";
            a += extra;
        }
        a += "}";
        accessors_.push_back(a);
        return static_cast<int>(accessors_.size() - 1);
    }

    int vec3(const std::vector<float>& v) { return add(v, 5126, "VEC3", v.size() / 3); }
    int vec2(const std::vector<float>& v) { return add(v, 5126, "VEC2", v.size() / 2); }
    int vec4(const std::vector<float>& v) { return add(v, 5126, "VEC4", v.size() / 4); }
    int indices_u16(const std::vector<std::uint16_t>& v) {
        return add(v, 5123, "SCALAR", v.size());
    }
    int indices_u32(const std::vector<std::uint32_t>& v) {
        return add(v, 5125, "SCALAR", v.size());
    }

    // The document: asset, buffers, bufferViews, accessors, then `rest` (members without braces).
    std::string json(std::string_view rest) const {
        std::string j = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                        std::to_string(bin_.size()) + "}],\"bufferViews\":[" + join(views_) +
                        "],\"accessors\":[" + join(accessors_) + "]";
        if (!rest.empty()) {
            j += ",";
            j += rest;
        }
        j += "}";
        return j;
    }

    std::vector<std::uint8_t> glb(std::string_view rest, bool with_bin = true) const {
        return make_glb(json(rest), bin_, with_bin);
    }

    const std::vector<std::uint8_t>& bin() const { return bin_; }

private:
    static std::string join(const std::vector<std::string>& parts) {
        std::string s;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            s += (i == 0 ? "" : ",") + parts[i];
        }
        return s;
    }

    std::vector<std::uint8_t> bin_;
    std::vector<std::string> views_;
    std::vector<std::string> accessors_;
};

// One triangle (0,0,0), (1,0,0), (0,1,0) in mesh 0 on node 0, with the given node members.
inline std::vector<std::uint8_t> triangle_glb(std::string_view node_members = {}) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int idx = w.indices_u16({0, 1, 2});
    std::string node = "{\"mesh\":0";
    if (!node_members.empty()) {
        node += ",";
        node += node_members;
    }
    node += "}";
    return w.glb("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                 std::to_string(pos) + "},\"indices\":" + std::to_string(idx) + "}]}],\"nodes\":[" +
                 node + "],\"scenes\":[{\"nodes\":[0]}],\"scene\":0");
}

} // namespace quarn::test
