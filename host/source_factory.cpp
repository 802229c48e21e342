/*
 * Turns a source text such as file:frames.raw into an open FrameSource. openSource cuts the text
 * at its first colon and looks the prefix up in one process-wide table of openers, which starts
 * with the built-in kinds and which registerSourceKind adds to or overrides. Text without a
 * registered prefix is opened as a path to raw frames. The table is guarded by its mutex, which is
 * released before an opener runs.
 */
#include "qzrad/source_factory.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "qzrad/gst_source.hpp"

namespace qzrad {

namespace {

std::unique_ptr<FrameSource> openGst(const std::string &rest, const SourceParams &p) {
    GstSourceOptions o;
    o.pipeline = rest;
    o.width = p.width;
    o.height = p.height;
    o.frameRate = p.frameRate;
    o.timeoutS = p.timeoutS;
    o.reconnect = p.reconnect;
    o.cancelled = p.cancelled;
    o.log = p.log;
    return std::make_unique<GstSource>(std::move(o));
}

std::unique_ptr<FrameSource> openFile(const std::string &path, const SourceParams &p) {
    if (path.empty()) throw std::invalid_argument("file: needs a path (file:frames.raw)");
    return std::make_unique<RawFileSource>(path, p.width, p.height, p.loop, p.frameRate);
}

std::unique_ptr<FrameSource> openStdin(const std::string &rest, const SourceParams &p) {
    if (!rest.empty()) throw std::invalid_argument("stdin: takes nothing after the colon");
    if (p.loop) throw std::invalid_argument("standard input cannot start again (no loop)");
    return std::make_unique<StreamSource>(p.width, p.height, stdin, "standard input", p.frameRate);
}

struct Registry {
    std::mutex m;
    std::map<std::string, SourceOpener> kinds{{"gst", openGst}, {"file", openFile}, {"stdin", openStdin}};
};

Registry &registry() {
    static Registry r;
    return r;
}

// A prefix with a colon could never match, since openSource cuts at the first one. The lambda
// takes unsigned char because isalnum is undefined for negative values.
bool validPrefix(const std::string &p) {
    return !p.empty() && std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

} // namespace

std::unique_ptr<FrameSource> openSource(const std::string &text, const SourceParams &params) {
    if (text.empty()) throw std::invalid_argument("the source is empty (gst:PIPELINE, a frames file, or - for standard input)");
    if (text == "-") return openStdin("", params);
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string prefix = text.substr(0, colon);
        // Copied out so that the opener runs without the lock: one that itself calls sourceKinds
        // or registerSourceKind would otherwise lock the same non-recursive mutex again.
        SourceOpener opener;
        {
            Registry &r = registry();
            std::lock_guard<std::mutex> lock(r.m);
            auto it = r.kinds.find(prefix);
            if (it != r.kinds.end()) opener = it->second;
        }
        if (opener) return opener(text.substr(colon + 1), params);
    }
    // An unknown prefix is no error: with no kind "C" registered, C:frames.raw is opened whole as
    // a path.
    return openFile(text, params);
}

void registerSourceKind(const std::string &prefix, SourceOpener opener) {
    if (!validPrefix(prefix)) throw std::invalid_argument("source kind \"" + prefix + "\": letters, digits and '-' only");
    if (!opener) throw std::invalid_argument("source kind \"" + prefix + "\": no opener given");
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.kinds[prefix] = std::move(opener);
}

std::vector<std::string> sourceKinds() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    std::vector<std::string> out;
    for (const auto &k : r.kinds) out.push_back(k.first);
    return out;
}

} // namespace qzrad
