// What the DLL alone defines because it links no C runtime: the global allocation functions over
// the host's heap, the hooks libstdc++ throws through, and the few C functions that static
// libstdc++, libmingwex and libgcc call. Test programs link their normal C runtime instead.
#include <cstddef>
#include <new>

#include "quarn-rt/sys.hpp"

using quarn::rt::fatal_error;
using quarn::rt::heap_alloc;
using quarn::rt::heap_free;

void* operator new(std::size_t size) {
    return heap_alloc(size);
}
void* operator new[](std::size_t size) {
    return heap_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap_alloc(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return heap_alloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return heap_alloc(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return heap_alloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return heap_alloc(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept {
    heap_free(p);
}
void operator delete[](void* p) noexcept {
    heap_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    heap_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    heap_free(p);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    heap_free(p, static_cast<std::size_t>(a));
}

// libstdc++ reports a broken container precondition (length, range) through these. Every one is
// defined here, so the archive's own versions, which throw, are never linked.
namespace std {
[[noreturn]] void __throw_bad_exception() {
    fatal_error("bad exception");
}
[[noreturn]] void __throw_bad_alloc() {
    fatal_error("out of memory");
}
[[noreturn]] void __throw_bad_array_new_length() {
    fatal_error("bad array length");
}
[[noreturn]] void __throw_bad_cast() {
    fatal_error("bad cast");
}
[[noreturn]] void __throw_bad_typeid() {
    fatal_error("bad typeid");
}
[[noreturn]] void __throw_logic_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_domain_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_invalid_argument(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_length_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_out_of_range(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_out_of_range_fmt(const char* what, ...) {
    fatal_error(what);
}
[[noreturn]] void __throw_runtime_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_range_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_overflow_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_underflow_error(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_system_error(int) {
    fatal_error("system error");
}
[[noreturn]] void __throw_future_error(int) {
    fatal_error("future error");
}
[[noreturn]] void __throw_bad_function_call() {
    fatal_error("bad function call");
}
[[noreturn]] void __throw_regex_error(int) {
    fatal_error("regex error");
}
[[noreturn]] void __throw_ios_failure(const char* what) {
    fatal_error(what);
}
[[noreturn]] void __throw_ios_failure(const char* what, int) {
    fatal_error(what);
}
} // namespace std

extern "C" {
// Headers built without exceptions call abort where they would have thrown.
[[noreturn]] void abort() {
    fatal_error("abort");
}
[[noreturn]] void __cxa_pure_virtual() {
    fatal_error("pure virtual call");
}

// libmingwex's maths functions report domain errors through these; nothing reads them. The C
// library's header declares _errno as imported; this definition replaces the import.
#pragma GCC diagnostic ignored "-Wattributes"
constinit int quarn_errno_value = 0;
int* _errno() {
    return &quarn_errno_value;
}
int __mingw_raise_matherr(int, const char*, double, double, double) {
    return 0;
}
}

// The compiler and libstdc++'s string code call these C functions by name.
extern "C" std::size_t strlen(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

extern "C" void* memchr(const void* s, int c, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(s);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == static_cast<unsigned char>(c)) {
            return const_cast<unsigned char*>(p + i);
        }
    }
    return nullptr;
}
