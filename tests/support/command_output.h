// What a shell command writes to its standard output, for tests that run a
// reader of our files (pdftotext, ncdump, qzrad info). `status`, when
// given, receives pclose()'s status.
#pragma once

#include <cstdio>
#include <string>

namespace qztest {

inline std::string commandOutput(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = ::pclose(p);
    if (status) *status = st;
    return out;
}

} // namespace qztest
