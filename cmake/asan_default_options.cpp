// AddressSanitizer's default options, compiled into every executable built with it (the
// sanitizer and fuzz builds). ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: GCC 12's libasan (and clang 14's runtime in the fuzz build) still
// applies an old glibc guess in its __tls_get_addr interceptor: for a TLS block that starts 16
// bytes into a page it reads the 16 bytes before the block as {size, start}. glibc 2.36
// allocates the TLS blocks of dlopen'ed libraries (the plug-ins, the desktop module) with
// malloc, so those bytes are ASan's chunk header, the recorded range is garbage, and
// LeakSanitizer's scan at exit can fault ("Tracer caught signal 11"). The option switches off
// only that interceptor, which never records a usable range on this runtime anyway. The
// sanitizer fix made upstream is not in this toolchain; this file can go once the compiler's
// runtime carries it.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "intercept_tls_get_addr=0";
}
