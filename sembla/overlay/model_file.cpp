/*
 * Reads a mesh file whole and turns a failed read into messages: a log line each time, and for a
 * file over the limit a notice to the player as well. read_model_file hands too-large errors to
 * announce_too_big, which records the path in the shared notice cell and queues the text made by
 * too_big_notice.
 */
#include "sembla/overlay/model_file.hpp"

#include <algorithm>
#include <string>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/overlay/model_notices.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

constexpr std::uint64_t k_mib = 1024 * 1024;

std::string_view file_name_of(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Queues the player's notice unless this path was announced before.
void announce_too_big(std::string_view path, const quarn::rt::FileReadError& error) {
    // Borrowed until the function returns, so too_big_notice, called below with the cell held,
    // must not borrow it itself: that would be fatal.
    auto held = model_notice_cell().borrow_mut();
    std::vector<std::string>& reported = held->reported_paths;
    if (std::find(reported.begin(), reported.end(), path) != reported.end()) {
        return;
    }
    reported.emplace_back(path);
    held->pending.push_back(too_big_notice(path, error));
}

} // namespace

std::string too_big_notice(std::string_view path, const quarn::rt::FileReadError& error) {
    // A file one byte over 256 MiB gives 256 whole and a remainder of 1, so 257, and does not read
    // as equal to the limit.
    const std::uint64_t size_mib = error.size / k_mib + (error.size % k_mib != 0 ? 1 : 0);
    const std::string size = quarn::rt::format("{}", size_mib);
    const std::string limit = quarn::rt::format("{}", error.limit / k_mib);
    return quarn::tr_args(mod_catalog(), "notify.model_too_big",
                          {{"file", file_name_of(path)}, {"size", size}, {"limit", limit}});
}

std::expected<std::vector<std::uint8_t>, quarn::rt::FileReadError>
read_model_file(std::string_view path, std::string_view label) {
    auto bytes = quarn::rt::read_whole_file(path);
    if (bytes) {
        return bytes;
    }
    const quarn::rt::FileReadError error = bytes.error();
    quarn::rt::log("sembla: {}: '{}' {}", label, path, quarn::rt::file_read_error_text(error));
    if (error.kind == quarn::rt::FileReadError::Kind::TooBig) {
        announce_too_big(path, error);
    }
    return bytes;
}

} // namespace sembla
