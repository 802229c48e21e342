// A recording replayed as a frame source, with each frame's runtime
// parameters set on the camera before the frame goes in.
#include "qzrad/recording.hpp"

namespace qzrad {

RecordingSource::RecordingSource(std::shared_ptr<const Recording> recording, bool loop, uint64_t first)
    : recording_(std::move(recording)), loop_(loop), next_(first) {
    if (!recording_) throw std::invalid_argument("no recording given");
    if (recording_->frames() == 0) throw RecordingError(recording_->path() + ": no frames in the recording");
    if (first >= recording_->frames()) throw std::out_of_range("first frame beyond the recording's end");
}

void RecordingSource::apply(Camera &camera, uint64_t i) const {
    for (const HostParamValue &hp : recording_->hostParams(i))
        if (camera.param(hp.id) != hp.value) camera.setParam(hp.id, hp.value);
}

bool RecordingSource::next(std::vector<uint16_t> &frame) {
    if (next_ == recording_->frames()) {
        if (!loop_) return false;
        next_ = 0;
    }
    recording_->frame(next_, frame);
    if (camera_) apply(*camera_, next_);
    last_ = next_++;
    return true;
}

} // namespace qzrad
