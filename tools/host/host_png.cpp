/*
 * Encodes RGBA pixels as PNG with stb_image_write, whose output reaches the file through a
 * callback that remembers any failed write.
 */
#include "tools/host/host_png.hpp"

#include <cstdio>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

struct Output {
    std::FILE* file;
    bool ok;
};

void write_bytes(void* context, void* data, int size) {
    auto* out = static_cast<Output*>(context);
    const auto n = static_cast<std::size_t>(size);
    // Once a write fails, `ok` stays false and later data is skipped.
    out->ok = out->ok && std::fwrite(data, 1, n, out->file) == n;
}

} // namespace

bool write_png(const std::wstring& path, const std::vector<std::uint8_t>& rgba, unsigned width,
               unsigned height) {
    // Also refuses the empty vector of a failed readback, before any file is created.
    if (rgba.size() != std::size_t{width} * height * 4) {
        return false;
    }
    // Opened here by its wide name: the library's own writer would take a narrow one.
    Output out{_wfopen(path.c_str(), L"wb"), true};
    if (out.file == nullptr) {
        return false;
    }
    const int made = stbi_write_png_to_func(&write_bytes, &out, static_cast<int>(width),
                                            static_cast<int>(height), 4, rgba.data(),
                                            static_cast<int>(width * 4));
    // Closing comes first so that it happens whatever the encoder answered, and it can report a
    // failed flush.
    return std::fclose(out.file) == 0 && made != 0 && out.ok;
}
