// Command-line checks of the tool: numbers in decimal only, within their
// ranges, and the options every simulating command shares.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace qztool {


inline std::string numText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Whole numbers are read in decimal only: a leading zero is no octal
// prefix and "0x10" no hexadecimal, and a minus sign never wraps an
// unsigned option round. The text is rewritten to plain decimal for the
// conversion that follows.
inline CLI::Validator wholeIn(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string &in) -> std::string {
            const char *s = in.c_str();
            if (*s == '-' || *s == '+') ++s;
            if (*s == 0 || std::strspn(s, "0123456789") != std::strlen(s)) return "\"" + in + "\" is not a whole number";
            errno = 0;
            const long long v = std::strtoll(in.c_str(), nullptr, 10);
            if (errno == ERANGE || v < lo || v > hi)
                return "must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " + in;
            in = std::to_string(v);
            return {};
        },
        "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

inline CLI::Validator unsignedWhole() {
    return CLI::Validator(
        [](std::string &in) -> std::string {
            if (in.empty() || std::strspn(in.c_str(), "0123456789") != in.size()) return "\"" + in + "\" is not a whole number of 0 or more";
            errno = 0;
            const unsigned long long v = std::strtoull(in.c_str(), nullptr, 10);
            if (errno == ERANGE) return in + " is too large";
            in = std::to_string(v);
            return {};
        },
        "");
}

// A finite decimal number within [lo, hi] (no hexadecimal, nan or inf).
inline CLI::Validator numberIn(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string &in) -> std::string {
            char *end = nullptr;
            const double v = std::strtod(in.c_str(), &end);
            if (in.empty() || *end != 0 || !std::isfinite(v) || in.find_first_of("xX") != std::string::npos)
                return "\"" + in + "\" is not a number";
            if (v < lo || v > hi) return "must be " + numText(lo) + ".." + numText(hi) + ", not " + in;
            return {};
        },
        "FLOAT in [" + numText(lo) + " - " + numText(hi) + "]");
}

inline void sceneOptions(CLI::App *cmd, SceneOptions &s) {
    cmd->add_option("--frames", s.frames, "number of frames to simulate")->capture_default_str()->transform(wholeIn(1, 10000));
    cmd->add_option("--seed", s.seed, "seed of the detector noise")->capture_default_str()->transform(unsignedWhole());
    cmd->add_option("--noise", s.noise, "detector noise, standard deviation in gray (0 = off)")->capture_default_str()->check(numberIn(0.0, 1000.0));
    cmd->add_option("--emissivity", s.emissivity, "emissivity of the scene objects")->capture_default_str()->check(numberIn(0.01, 1.0));
    cmd->add_option("--reflected", s.reflected, "reflected temperature, degC")->capture_default_str()->check(numberIn(-273.0, 2000.0));
    cmd->add_option("--distance", s.distance, "target distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    cmd->add_option("--width", s.width, "frame width")->capture_default_str()->transform(wholeIn(32, 4096));
    cmd->add_option("--height", s.height, "frame height")->capture_default_str()->transform(wholeIn(32, 4096));
    cmd->add_option("--range", s.range, "temperature range of the camera: 0 (-20..150 degC) or 1 (0..600 degC)")->capture_default_str()
        ->transform(wholeIn(0, 1));
}

} // namespace qztool
