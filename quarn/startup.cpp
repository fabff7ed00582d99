/*
 * Builds the process's runtime in a fixed order: link check, log, record, `Services`, bus. The
 * link comes first because finding the log's folder calls through one of its cells, and a stop
 * there leaves nothing allocated. The finished record goes back to the caller as a raw pointer.
 */
#include "quarn/startup.hpp"

#include <cstddef>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/bus_join.hpp"

namespace quarn {

namespace {

// GetModuleFileNameW buffer, in characters; an answer that fills it is a cut path.
constexpr std::uint32_t k_module_path_capacity = 520;
constexpr std::u16string_view k_log_name = u"quarn.log";

// The game executable's folder with its trailing separator, or empty when the path is unknown.
std::u16string exe_dir() {
    const auto module_file_name =
        rt::cell_function<rt::ModuleFileNameFn>(QUARN_LINK.get_module_file_name);
    if (module_file_name == nullptr) {
        return {};
    }
    char16_t buffer[k_module_path_capacity] = {};
    const std::uint32_t length = module_file_name(nullptr, buffer, k_module_path_capacity);
    // A cut path comes back with a length equal to the capacity, so a usable one has at most 519
    // characters.
    if (length == 0 || length >= k_module_path_capacity) {
        return {};
    }
    const std::u16string_view path(buffer, length);
    // Either separator counts and the last one is kept: `C:\game\a.exe` gives `C:\game\`.
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? std::u16string()
                                              : std::u16string(path.substr(0, slash + 1));
}

} // namespace

StartResult start_runtime(bool from_hook, std::uint32_t home_thread_id) {
    if (!rt::link_ready()) {
        return {rt::RunState::Stopped, nullptr};
    }
    std::u16string log_path = exe_dir();
    log_path += k_log_name;
    rt::open_log(log_path.c_str());

    auto* runtime = new Runtime();
    runtime->package_id = k_package_id;
    runtime->home_thread_id = from_hook ? home_thread_id : 0;
    {
        // The block ends the writing borrow before the join receives the runtime; with it still
        // held, a `borrow_mut` made there would be fatal.
        auto services = runtime->services.borrow_mut();
        services->package_id = k_package_id;
        services->store.emplace(k_package_id);
    }
    const rt::ExportEntry exports[] = {{"speech_host", rt::k_export_speech_host, "1"}};
    join_bus_at_startup(*runtime, k_package_version, exports, rt::now_us() / 1000);
    return {rt::RunState::Running, runtime};
}

} // namespace quarn
