"""qzrad watch --rtsp and qzrad view --rtsp with real RTSP clients (ffprobe and
ffmpeg) on loopback: the stream's size, frames whose colours are the
palette's, several clients at once, a client killed mid-stream leaving the
server serving, credentials from a file (digest and basic), and the refusal
of an address off loopback without them."""

import os
import re
import select
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

import qzrad

pytestmark = pytest.mark.skipif(not shutil.which("ffmpeg") or not shutil.which("ffprobe"), reason="ffmpeg is not installed")


class Streaming:
    """A qzrad command serving RTSP on a free loopback port; its address and
    image size as it states them on standard error."""

    def __init__(self, tool, *args):
        self.proc = subprocess.Popen([tool, *args, "--rtsp", "127.0.0.1:0"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.err = ""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if ready:
                line = self.proc.stderr.readline()
                if not line:
                    break
                self.err += line
                m = re.search(r"RTSP stream (rtsp://\S+) \((\d+) x (\d+), H.264\)", line)
                if m:
                    self.url, self.width, self.height = m.group(1), int(m.group(2)), int(m.group(3))
                    return
        self.proc.kill()
        raise AssertionError("no RTSP address stated: " + self.err)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out = self.proc.communicate(timeout=30)[1]
        return self.proc.returncode, self.err + out

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def frames_of(url, width, height, count=4, timeout=60):
    """`count` decoded RGB frames of the stream, read by ffmpeg."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", str(count),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=timeout)
    assert out.returncode == 0, out.stderr.decode()
    data = np.frombuffer(out.stdout, dtype=np.uint8)
    assert data.size == count * width * height * 3
    return data.reshape(count, height, width, 3)


def near_palette(image, name, tolerance=24):
    """The fraction of pixels within `tolerance` (sum over R, G, B) of a colour of the palette."""
    pal = np.asarray(qzrad.palette(name)).astype(np.int16)
    img = image.astype(np.int16)
    nearest = np.abs(img[:, :, None, :] - pal[None, None, :, :]).sum(-1).min(axis=2)
    return float((nearest <= tolerance).mean())


def probe(url, *extra):
    return subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", *extra, "-show_entries",
                           "stream=codec_name,width,height", "-of", "csv=p=0", url], capture_output=True, text=True, timeout=60)


def test_watch_streams_the_palettes_colours_to_several_clients(tool):
    s = Streaming(tool, "watch", "--simulate", "--fps", "9", "--roi", "box:door:150,60,40,80", "--no-stats")
    try:
        p = probe(s.url)
        assert p.returncode == 0, p.stderr
        assert p.stdout.strip() == f"h264,{s.width},{s.height}"
        # Two clients at once, and one killed while it reads.
        leaver = subprocess.Popen(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", s.url, "-f", "null", "-"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = subprocess.Popen(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", s.url, "-frames:v", "3",
                                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        second = frames_of(s.url, s.width, s.height)
        out, err = first.communicate(timeout=60)
        assert first.returncode == 0, err.decode()
        assert len(out) == 3 * s.width * s.height * 3
        time.sleep(1)
        leaver.kill()
        leaver.wait()
        # The palette's colours: most of the image is the map in iron; the
        # same image is no rainbow.
        last = second[-1]
        assert near_palette(last, "iron") > 0.6
        assert near_palette(last, "rainbow") < 0.2
        # Many palette steps: a picture of the scene, not a flat field.
        assert len(np.unique(last.reshape(-1, 3), axis=0)) > 100
        # After the client went away the server still serves.
        again = frames_of(s.url, s.width, s.height, count=2)
        assert again.shape == (2, s.height, s.width, 3)
        assert s.proc.poll() is None
        code, err = s.stop()
        assert code == 0, err
    finally:
        s.kill()


def test_view_streams_its_palette(tool):
    s = Streaming(tool, "view", "--simulate", "--fps", "9", "--palette", "rainbow", "--listen", "127.0.0.1:0")
    try:
        last = frames_of(s.url, s.width, s.height, count=2)[-1]
        assert near_palette(last, "rainbow") > 0.6
        assert near_palette(last, "iron") < 0.2
        code, err = s.stop()
        assert code == 0, err
    finally:
        s.kill()


@pytest.mark.parametrize("method", ["digest", "basic"])
def test_credentials_from_a_file(tool, tmp_path, method):
    cred = tmp_path / "rtsp.cred"
    cred.write_text("viewer:s3cret:with-colon\n")
    os.chmod(cred, 0o600)
    s = Streaming(tool, "watch", "--simulate", "--no-stats", "--rtsp-credentials", str(cred), "--rtsp-auth", method)
    try:
        refused = probe(s.url)
        assert refused.returncode != 0
        assert "401" in refused.stderr or "Unauthorized" in refused.stderr, refused.stderr
        wrong = probe(s.url.replace("rtsp://", "rtsp://viewer:nope@"))
        assert wrong.returncode != 0
        ok = probe(s.url.replace("rtsp://", "rtsp://viewer:s3cret%3Awith-colon@"))
        assert ok.returncode == 0, ok.stderr
        assert ok.stdout.strip() == f"h264,{s.width},{s.height}"
    finally:
        s.kill()


def test_refusals(tool, tmp_path):
    off = subprocess.run([tool, "watch", "--simulate", "--rtsp", "0.0.0.0:0", "--frames-limit", "1"], capture_output=True, text=True)
    assert off.returncode == 1
    assert "off loopback needs --rtsp-credentials" in off.stderr
    assert off.stderr.count("\n") == 1
    cred = tmp_path / "open.cred"
    cred.write_text("viewer:pw\n")
    os.chmod(cred, 0o644)
    loose = subprocess.run([tool, "watch", "--simulate", "--rtsp", "127.0.0.1:0", "--rtsp-credentials", str(cred),
                            "--frames-limit", "1"], capture_output=True, text=True)
    assert loose.returncode == 1
    assert "accessible by group or others" in loose.stderr
    bad = subprocess.run([tool, "watch", "--simulate", "--rtsp", "::1:8554", "--frames-limit", "1"], capture_output=True, text=True)
    assert bad.returncode == 1
    assert "brackets" in bad.stderr
