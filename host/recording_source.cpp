// A recording replayed as a frame source, with each frame's runtime
// parameters set on the camera before the frame goes in.
#include "qzrad/recording.hpp"

#include "recording_readahead.hpp"

namespace qzrad {

RecordingSource::RecordingSource(std::shared_ptr<const Recording> recording, bool loop, uint64_t first, unsigned threads)
    : recording_(std::move(recording)), loop_(loop), next_(first) {
    if (!recording_) throw std::invalid_argument("no recording given");
    if (recording_->frames() == 0) throw RecordingError(recording_->path() + ": no frames in the recording");
    if (first >= recording_->frames()) throw std::out_of_range("first frame beyond the recording's end");
    readAhead_ = recording::ReadAhead::open(*recording_, first, loop, threads ? threads : recording::defaultReadAheadThreads());
}

RecordingSource::~RecordingSource() = default;

unsigned RecordingSource::readAheadThreads() const noexcept { return readAhead_ ? readAhead_->threads() : 0; }

void RecordingSource::apply(Camera &camera, uint64_t i) const {
    for (const HostParamValue &hp : recording_->hostParams(i))
        if (camera.param(hp.id) != hp.value) camera.setParam(hp.id, hp.value);
}

bool RecordingSource::next(std::vector<uint16_t> &frame) {
    if (next_ == recording_->frames()) {
        if (!loop_) return false;
        next_ = 0;
    }
    // A frame the read-ahead could not decode is read through the NetCDF
    // library, which returns it or says what is wrong with it; after such a
    // refusal every frame is read that way (a caller that goes on asks for
    // the same frame again).
    if (!readAhead_) recording_->frame(next_, frame);
    else if (!readAhead_->next(next_, frame)) {
        try {
            recording_->frame(next_, frame);
        } catch (...) {
            readAhead_.reset();
            throw;
        }
    }
    if (camera_) apply(*camera_, next_);
    last_ = next_++;
    return true;
}

} // namespace qzrad
