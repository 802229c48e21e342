// The shared library exports the twelve C entry points and nothing else, and
// each second name is the same code as its first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <dlfcn.h>

namespace {

// Reads the library's dynamic symbol table through nm and keeps the name column as a set, so order
// and addresses play no part in the comparison. If popen fails the set is empty, and the caller's
// comparison with the twelve names fails.
std::set<std::string> definedDynamicSymbols(const std::string &so) {
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only '" + so + "'";
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char addr[64], type[8], name[400];
        // A defined symbol prints as address, type and name, and a line without three fields is
        // skipped. Each width leaves one byte of its buffer for the terminator: 63 of 64, 7 of 8,
        // 399 of 400.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    pclose(f);
    return names;
}

// Null while the variable is unset. Each test asserts on it first, because building a std::string
// from a null pointer is undefined.
const char *libraryPath() { return std::getenv("QZRAD_SO"); }

TEST(Exports, ExactlyTheTwelveEntryPoints) {
    ASSERT_NE(libraryPath(), nullptr) << "QZRAD_SO names the built shared library";
    const std::set<std::string> expected = {
        "QZ_GetMemSize", "QZ_GetMemSize_OL", "QZ_Create",  "QZ_Create_OL",     "QZ_SetConfig",   "QZ_SetConfig_OL",
        "QZ_GetConfig",  "QZ_GetConfig_OL",  "QZ_Process", "QZ_Process_OL",    "QZ_SubFunction", "QZ_SubFunction_OL"};
    std::set<std::string> found = definedDynamicSymbols(libraryPath());
    found.erase("QZRAD_1.0");  // the version node of the export map, if any
    EXPECT_EQ(found, expected);
}

TEST(Exports, SecondNamesAreAliasesAndProcessVariantsDiffer) {
    ASSERT_NE(libraryPath(), nullptr);
    // RTLD_NOW resolves function references at load, so an unresolved one fails here and not at a
    // later call.
    void *lib = dlopen(libraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : {"QZ_GetMemSize", "QZ_Create", "QZ_SetConfig", "QZ_GetConfig", "QZ_SubFunction"}) {
        void *a = dlsym(lib, name);
        void *b = dlsym(lib, (std::string(name) + "_OL").c_str());
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a, b) << name << " and its second name must be one function";
    }
    EXPECT_NE(dlsym(lib, "QZ_Process"), dlsym(lib, "QZ_Process_OL"));
    dlclose(lib);
}

// The library needs nothing at run time but the C library and libm.
TEST(Exports, NeedsOnlyLibcAndLibm) {
#ifdef QZ_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer build links its runtime into the library";
#endif
    ASSERT_NE(libraryPath(), nullptr);
    const std::string cmd = "readelf -d '" + std::string(libraryPath()) + "'";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::set<std::string> needed;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const std::string l(line);
        const auto open = l.find("Shared library: [");
        if (open == std::string::npos) continue;
        // 17 is the length of the searched text up to and including the bracket.
        const auto start = open + 17;
        needed.insert(l.substr(start, l.find(']', start) - start));
    }
    // A readelf that failed shows in its exit status, not as a misleading empty set.
    ASSERT_EQ(pclose(f), 0);
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libm.so.6"}));
}

}  // namespace
