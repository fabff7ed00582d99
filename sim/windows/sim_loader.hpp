// A simulated LoadLibraryW over a SimWindows loader list: images registered as loadable join the
// list when first asked for (by base name, ASCII case ignored) and later requests answer the same
// base; any other name fails with null. Every requested name is recorded.
//
//   SimLibraryLoader loader(windows);
//   loader.add_loadable(std::move(image), u"xinput1_3.dll");
//   loader.install_kernel32();   // a "KERNEL32.dll" exporting LoadLibraryW
//
// One instance at a time is the active loader (the exported function has no context).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/windows/pe_image.hpp"

namespace quarn::sim {

class SimWindows;

class SimLibraryLoader {
public:
    explicit SimLibraryLoader(SimWindows& windows);
    ~SimLibraryLoader();
    SimLibraryLoader(const SimLibraryLoader&) = delete;
    SimLibraryLoader& operator=(const SimLibraryLoader&) = delete;

    void add_loadable(std::unique_ptr<PeImage> image, std::u16string base_name);
    // Adds a "KERNEL32.dll" image whose only export is LoadLibraryW.
    void install_kernel32();
    const std::vector<std::u16string>& requests() const { return requests_; }

    static void* load_library_function();

private:
    struct Loadable {
        std::unique_ptr<PeImage> image;
        std::u16string base_name;
        std::uint64_t base = 0;
    };
    void* load(const char16_t* name);
    friend struct SimLoaderAccess;

    SimWindows& windows_;
    std::vector<Loadable> loadable_;
    std::vector<std::u16string> requests_;
    SimLibraryLoader* previous_ = nullptr;
};

} // namespace quarn::sim
