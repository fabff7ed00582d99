/*
 * Reads a mesh file through the injected reader and turns a failure into one log line and a
 * framework error. The log gets the sizes; the caller gets only the kind of failure.
 */
#include "quarn/gltf/glb_file.hpp"

#include "quarn-rt/format.hpp"

namespace quarn {

std::string glb_file_read_error_text(const GlbFileReadError& error) {
    constexpr std::uint64_t k_mib = 1u << 20;
    if (error.kind == GlbFileReadError::Kind::NotFound) {
        return "not found";
    }
    // In whole MiB such a limit would show as 0.
    if (error.limit < k_mib) {
        return rt::format("is {} bytes; the limit is {} bytes", error.size, error.limit);
    }
    // Rounding up keeps a file one byte over 256 MiB from reading as "is 256 MB; the limit is 256
    // MB"; it shows 257.
    const std::uint64_t size_mib = error.size / k_mib + (error.size % k_mib != 0 ? 1 : 0);
    return rt::format("is {} MB; the limit is {} MB", size_mib, error.limit / k_mib);
}

Result<std::vector<std::uint8_t>> read_glb_file(std::string_view path,
                                                const GlbFileServices& services) {
    auto bytes = services.read(path, k_glb_file_limit, services.context);
    if (bytes) {
        return std::move(*bytes);
    }
    // The log sink is optional, while `read` is called without a null check and must be set.
    if (services.log != nullptr) {
        std::string line = "replace: '";
        line += path;
        line += "' ";
        line += glb_file_read_error_text(bytes.error());
        services.log(line, services.context);
    }
    if (bytes.error().kind == GlbFileReadError::Kind::TooBig) {
        return std::unexpected(FrameworkError::refused("the .glb file is too big"));
    }
    return std::unexpected(FrameworkError(ErrorKind::NotFound));
}

} // namespace quarn
