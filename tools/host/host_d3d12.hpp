// A game's rendering on the platform's Direct3D 12, for quarn-host.exe --d3d12 and the overlay's
// tests on real Direct3D 12: a window, a device, a direct queue and a two-buffer flip-sequential
// swap chain (its buffers keep their contents), made as a game makes them; each frame clears the
// current back buffer with one command list submitted to the queue, then presents. Everything is
// called through the platform's own headers and loaded with LoadLibraryW, as a game does.
//
// Needs a display (under Wine: an X server such as Xvfb, and a Vulkan driver). One renderer per
// thread: its window belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_d3d12 {

// The clear colour of every frame, R, G, B, A: exact in 8 bits (0.2, 0.4, 0.6, 1.0).
inline constexpr std::uint8_t k_clear_rgba[4] = {51, 102, 153, 255};

struct Renderer;

// Makes the window and the Direct3D 12 objects for `width` x `height` pixels in `format` (a DXGI
// format number); null, with the step that failed in `out_error`, when it cannot.
Renderer* start(unsigned width, unsigned height, unsigned format, std::string& out_error);
void stop(Renderer* renderer);

// One frame: waits for the last one, clears the current back buffer, submits, and presents (sync
// interval 0). Answers Present's result.
long present_frame(Renderer& renderer);

// The buffer the last frame presented, read back: rows of `width` pixels without padding.
std::vector<std::uint8_t> read_presented(Renderer& renderer);

// Waits (at most 5 s) until the queue has done everything submitted; false when it did not.
bool gpu_idle(Renderer& renderer);

// The objects, for a test that looks at their function tables.
void* swap_chain(const Renderer& renderer);
void* queue(const Renderer& renderer);

} // namespace host_d3d12
