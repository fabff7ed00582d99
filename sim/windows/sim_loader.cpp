/*
 * Answers LoadLibraryW from images registered beforehand. The exported function carries no
 * context, so it reaches its loader through a file-wide pointer that each constructor takes over
 * and each destructor puts back; nested loaders must therefore end in reverse order of their
 * making. With no loader active, the answer is null.
 */
#include "sim/windows/sim_loader.hpp"

#include "quarn-rt/abi.hpp"
#include "sim/sim_text.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {
namespace {

SimLibraryLoader* g_active_loader = nullptr;

} // namespace

struct SimLoaderAccess {
    static void* QUARN_WINAPI exported_load_library(const char16_t* name) {
        return g_active_loader == nullptr ? nullptr : g_active_loader->load(name);
    }
};

SimLibraryLoader::SimLibraryLoader(SimWindows& windows)
    : windows_(windows), previous_(g_active_loader) {
    g_active_loader = this;
}

SimLibraryLoader::~SimLibraryLoader() {
    g_active_loader = previous_;
}

void SimLibraryLoader::add_loadable(std::unique_ptr<PeImage> image, std::u16string base_name) {
    loadable_.push_back(Loadable{std::move(image), std::move(base_name)});
}

void SimLibraryLoader::install_kernel32() {
    auto kernel32 = std::make_unique<PeImage>("KERNEL32.dll");
    kernel32->add_export("LoadLibraryW", load_library_function());
    windows_.add_image(std::move(kernel32), u"KERNEL32.dll");
}

void* SimLibraryLoader::load_library_function() {
    return reinterpret_cast<void*>(&SimLoaderAccess::exported_load_library);
}

void* SimLibraryLoader::load(const char16_t* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const std::u16string_view wanted(name);
    requests_.emplace_back(wanted);
    for (Loadable& entry : loadable_) {
        if (!same_name(entry.base_name, wanted)) {
            continue;
        }
        // A base of 0 marks an image not yet in the list. The move empties `entry.image`, so this
        // branch may run only once for an entry; storing the base ensures that.
        if (entry.base == 0) {
            PeImage& image = windows_.add_image(std::move(entry.image), entry.base_name);
            entry.base = image.base();
        }
        return reinterpret_cast<void*>(entry.base);
    }
    return nullptr;
}

} // namespace quarn::sim
