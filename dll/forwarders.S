// The memory-primitive forwarders under the C library's names, as only the DLL exports them.
#define QUARN_DLL 1
#include "quarn-rt/sys_forwarders.S"
