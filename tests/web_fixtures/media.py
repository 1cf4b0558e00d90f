"""Fixture media for tests, made with ffmpeg into a cache folder the caller names.

    from web_fixtures import media
    folder = media.make(cache_dir)   # kept once made; remade when this module's recipe changes

Everything is one short clip (8 s, 320x180, H.264 with a 440 Hz AAC tone, a key frame every
2 s) in the shapes media servers use, each path relative to the returned folder:

    clip.mp4                 progressive, moov first
    hls/index.m3u8           HLS VOD, four 2 s MPEG-TS segments (hls/seg-N.ts)
    hls-audio/master.m3u8    HLS master: a video-only variant and an alternate audio rendition
                             (EXT-X-MEDIA TYPE=AUDIO), in video/ and audio/
    hls-aes/index.m3u8       AES-128 encrypted HLS; its key is key.bin beside it
    dash/manifest.mpd        DASH, SegmentTemplate, separate video and audio adaptation sets
    drm/manifest.mpd         the DASH manifest with ContentProtection elements (same segments)
    drm/index.m3u8           the HLS playlist under a FairPlay EXT-X-KEY (same segments)

The live stream is served from hls/seg-N.ts by the media origin (origins.py), which writes its
playlist as time passes. SEGMENTS and SEGMENT_SECONDS describe the segments for it.
"""

import os
import re
import shutil
import subprocess
import tempfile

SECONDS = 8
SEGMENT_SECONDS = 2
SEGMENTS = SECONDS // SEGMENT_SECONDS
# Bumped with every change below, so that a cache made by an older recipe is made again.
RECIPE = "1"
# Fixed so that a test may check what it decrypts.
AES_KEY = bytes(range(16))


def _ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL)


def _clip(out):
    # A key frame exactly every segment, so every rendition cuts at the same 2 s marks.
    fps = 25
    _ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=%d:duration=%d" % (fps, SECONDS),
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % SECONDS,
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline",
            "-g", str(fps * SEGMENT_SECONDS), "-keyint_min", str(fps * SEGMENT_SECONDS),
            "-sc_threshold", "0", "-b:v", "300k", "-c:a", "aac", "-b:a", "64k",
            "-movflags", "+faststart", "-shortest", out)


def _hls(clip, folder, *extra, playlist="index.m3u8", segment="seg-%d.ts"):
    os.makedirs(folder, exist_ok=True)
    _ffmpeg("-i", clip, "-c", "copy", "-f", "hls", "-hls_time", str(SEGMENT_SECONDS),
            "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(folder, segment),
            *extra, os.path.join(folder, playlist))


def _hls_alternate_audio(clip, folder):
    os.makedirs(folder, exist_ok=True)
    _hls(clip, folder, "-map", "0:v", "-map", "0:a", "-master_pl_name", "master.m3u8",
         "-var_stream_map", "v:0,agroup:audio,name:video a:0,agroup:audio,name:audio,default:yes",
         playlist="%v/index.m3u8", segment="%v/seg-%d.ts")


def _hls_aes(clip, folder):
    os.makedirs(folder, exist_ok=True)
    key = os.path.join(folder, "key.bin")
    with open(key, "wb") as f:
        f.write(AES_KEY)
    info = os.path.join(folder, "key.info")
    with open(info, "w") as f:
        # The key's address in the playlist, the file ffmpeg encrypts with, no fixed IV.
        f.write("key.bin\n%s\n" % key)
    _hls(clip, folder, "-hls_key_info_file", info)
    os.remove(info)


def _dash(clip, folder):
    os.makedirs(folder, exist_ok=True)
    _ffmpeg("-i", clip, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "dash",
            "-seg_duration", str(SEGMENT_SECONDS), "-use_template", "1", "-use_timeline", "0",
            "-adaptation_sets", "id=0,streams=v id=1,streams=a",
            "-init_seg_name", "init-$RepresentationID$.m4s",
            "-media_seg_name", "chunk-$RepresentationID$-$Number%05d$.m4s",
            os.path.join(folder, "manifest.mpd"))


# The common encryption scheme and Widevine's system id: what protected manifests carry.
CONTENT_PROTECTION = (
    '<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>'
    '<ContentProtection schemeIdUri="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"/>')
FAIRPLAY_KEY = ('#EXT-X-KEY:METHOD=SAMPLE-AES,URI="skd://fixture-key",'
                'KEYFORMAT="com.apple.streamingkeydelivery",KEYFORMATVERSIONS="1"')


def _drm(root):
    folder = os.path.join(root, "drm")
    os.makedirs(folder)
    with open(os.path.join(root, "dash", "manifest.mpd"), encoding="utf-8") as f:
        manifest = f.read()
    manifest = re.sub(r"(<AdaptationSet[^>]*>)", r"\1" + CONTENT_PROTECTION, manifest)
    manifest = manifest.replace("<Period", "<BaseURL>../dash/</BaseURL><Period", 1)
    with open(os.path.join(folder, "manifest.mpd"), "w", encoding="utf-8") as f:
        f.write(manifest)
    with open(os.path.join(root, "hls", "index.m3u8"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    playlist = []
    for line in lines:
        if line.startswith("#EXTINF") and FAIRPLAY_KEY not in playlist:
            playlist.append(FAIRPLAY_KEY)
        playlist.append("../hls/" + line if line.endswith(".ts") else line)
    with open(os.path.join(folder, "index.m3u8"), "w", encoding="utf-8") as f:
        f.write("\n".join(playlist) + "\n")


def make(cache_dir):
    """Makes the fixture media into cache_dir/media-RECIPE (once) and returns that folder."""
    target = os.path.join(cache_dir, "media-" + RECIPE)
    if os.path.isdir(target):
        return target
    os.makedirs(cache_dir, exist_ok=True)
    # Made aside and renamed into place, so an interrupted run or a second maker at the same
    # time never leaves a half folder that looks finished.
    work = tempfile.mkdtemp(prefix="making-", dir=cache_dir)
    try:
        clip = os.path.join(work, "clip.mp4")
        _clip(clip)
        _hls(clip, os.path.join(work, "hls"))
        _hls_alternate_audio(clip, os.path.join(work, "hls-audio"))
        _hls_aes(clip, os.path.join(work, "hls-aes"))
        _dash(clip, os.path.join(work, "dash"))
        _drm(work)
        try:
            os.rename(work, target)
        except OSError:
            if not os.path.isdir(target):
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return target
