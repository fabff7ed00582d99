// quarn-host.exe --frame-png: a frame's pixels written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `rgba` (rows of `width` R, G, B, A pixels) to the file at the Windows path `path`;
// false when the file cannot be written.
bool write_png(const std::wstring& path, const std::vector<std::uint8_t>& rgba, unsigned width,
               unsigned height);
