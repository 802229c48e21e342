// The image outputs of a run: float TIFF pages of every frame, and pictures
// (PNG, SVG, PDF) of the last frame, of one frame or of every Nth.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qzrad/outputs.hpp"

namespace qzrad {

namespace {

class TiffOutput : public Output {
public:
    TiffOutput(const std::string &path, const OutputContext &c) : writer_(path, c.width, c.height, options(c)) {}

    void frame(const FrameOutput &f) override {
        std::vector<TiffPage> extra;
        // The page refers to the caller's uncertainty values without copying them here. It is
        // marked as a temperature difference, as an uncertainty has no zero point to shift.
        if (f.uncertaintyK) extra.push_back({"uncertainty (k=1)", PageQuantity::TemperatureDifference, f.uncertaintyK->data()});
        writer_.writeFrame(*f.mapC, extra);
    }
    void commit(const RunEnd &) override { writer_.commit(); }

private:
    // Static because it runs while writer_ is being initialized, from the context alone.
    static TiffOptions options(const OutputContext &c) {
        TiffOptions o;
        o.unit = c.unit;
        o.provenance = c.provenance;
        return o;
    }
    FloatTiffWriter writer_;
};

// Works in one of two ways: with every > 0 pictures are drawn as frames arrive, otherwise one
// frame is kept and drawn at commit().
class Pictures : public Output {
public:
    Pictures(const PictureOptions &o, const OutputContext &c) : o_(o), c_(c) {
        if (o.pngPath.empty() && o.svgPath.empty() && o.pdfPath.empty()) throw std::invalid_argument("pictures: no file to write");
        // An every of 0 or less and a negative frame both mean "not asked for"; with neither set,
        // the last frame is drawn.
        if (o.every > 0 && o.frame >= 0) throw std::invalid_argument("pictures: every N frames and one frame exclude each other");
    }

    void frame(const FrameOutput &f) override {
        const uint64_t n = f.result->frame;
        if (o_.every > 0) {
            // With every = 10, frames 0, 10 and 20 are drawn, each under its own numbered name.
            if (n % static_cast<uint64_t>(o_.every) == 0) draw(f, true);
        } else if (o_.frame < 0 || n == static_cast<uint64_t>(o_.frame)) {
            // Kept until the end: the last frame (or the one asked for) is drawn at commit().
            lastMap_ = *f.mapC;
            // Copied, like the map, because the drawing happens after this call has returned.
            // Missing spots clear those of an earlier frame.
            lastSpots_ = f.spots ? *f.spots : std::vector<Reading>{};
            lastFrame_ = n;
            lastRange_ = f.rangeIndex;
            have_ = true;
        }
        // Frame numbers start at 0, so after frame 99 the count is 100.
        seen_ = n + 1;
    }

    void commit(const RunEnd &end) override {
        // For a sequence of 100 frames, --frame 99 is the last one accepted and --frame 100
        // throws. The larger of the two counts is used, so neither alone can reject a frame the
        // other covers.
        if (o_.frame >= 0 && static_cast<uint64_t>(o_.frame) >= std::max<uint64_t>(seen_, end.frames))
            throw std::invalid_argument("--frame " + std::to_string(o_.frame) + ": the sequence has only " +
                                        std::to_string(std::max<uint64_t>(seen_, end.frames)) + " frames");
        if (o_.every > 0 || !have_) return;
        // Rebuilds just the fields draw() reads. If draw() comes to use another one, frame() has
        // to keep it and it has to be set here.
        FrameResult r;
        r.frame = lastFrame_;
        FrameOutput f;
        f.result = &r;
        f.mapC = &lastMap_;
        f.spots = &lastSpots_;
        f.rangeIndex = lastRange_;
        draw(f, false);
    }

private:
    void draw(const FrameOutput &f, bool numbered) {
        const std::vector<float> &map = *f.mapC;
        // A map without a single finite value leaves no picture, and this is not an error.
        if (map.empty() || std::none_of(map.begin(), map.end(), [](float v) { return std::isfinite(v); })) return;
        // A copy per picture: unit, markers and caption are set on it, so the markers of one frame
        // do not pile up on the next.
        RenderOptions ro = o_.render;
        ro.unit = c_.unit;
        ro.markers = extremeMarkers(map.data(), c_.width, c_.height);
        if (f.spots)
            for (size_t i = 0; i < f.spots->size(); ++i) {
                const Reading &p = (*f.spots)[i];
                // Labels count from 1: the first spot is SP1.
                ro.markers.push_back({Marker::Kind::Spot, p.x, p.y, p.temperatureC, "SP" + std::to_string(i + 1)});
            }
        ro.caption = pictureCaption(f.result->frame, c_, f.rangeIndex);
        const std::pair<const std::string *, DrawingFormat> formats[] = {
            {&o_.pngPath, DrawingFormat::Png}, {&o_.svgPath, DrawingFormat::Svg}, {&o_.pdfPath, DrawingFormat::Pdf}};
        // Each format with a path gets its own file from the same map and options; an empty path
        // skips the format.
        for (const auto &[file, format] : formats)
            if (!file->empty())
                writeDrawing(numbered ? numberedPath(*file, f.result->frame) : *file, format, map.data(), c_.width, c_.height, ro,
                             c_.provenance);
    }

    const PictureOptions o_;
    const OutputContext c_;
    std::vector<float> lastMap_;
    std::vector<Reading> lastSpots_;
    uint64_t lastFrame_ = 0, seen_ = 0;
    int lastRange_ = 0;
    bool have_ = false;
};

} // namespace

std::unique_ptr<Output> openFloatTiff(const std::string &path, const OutputContext &context) {
    return std::make_unique<TiffOutput>(path, context);
}

std::unique_ptr<Output> openPictures(const PictureOptions &options, const OutputContext &context) {
    return std::make_unique<Pictures>(options, context);
}

} // namespace qzrad
