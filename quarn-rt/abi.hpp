// The calling convention of everything that crosses into the host, the game or Windows.
//
// Both builds use the Windows x64 convention for such functions, so the native build calls and
// is called exactly as the game would.
#pragma once

#define QUARN_WINAPI __attribute__((ms_abi))
