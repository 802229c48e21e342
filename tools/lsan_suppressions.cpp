// Under LeakSanitizer (the sanitizer build): GLib, which GStreamer loads,
// allocates a block while the library is initialised, before main, and keeps
// it for the life of the process. GLib is built without frame pointers, so
// the report's stack ends in g_malloc and the block can only be named by the
// library it comes from: allocations whose stack is in GLib are passed over.
// Fontconfig, which Pango uses for the pictures' text, likewise keeps its
// configuration and font caches for the life of the process.
// GCC says __SANITIZE_ADDRESS__; clang before 17 only __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_LSAN_SUPPRESSIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_LSAN_SUPPRESSIONS)
extern "C" const char *__lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libfontconfig.so\n"; }
// Quietly: the tool's standard error is what its users and tests read.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif
