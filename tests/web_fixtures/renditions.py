"""Fixture media with something to choose, made with ffmpeg into renditions/ of the fixture media
folder (media.py's), and the site's pages that play it. Each picture is one solid colour, so a
test can tell from the screen which rendition shows.

    from web_fixtures import renditions
    renditions.make(media_folder)

    renditions/hls/master.m3u8     HLS master: three video renditions (COLOURS: 320x180,
                                   640x360, 960x540 in v0/, v1/, v2/), two audio renditions
                                   (English 440 Hz, the default, in audio-en/; Deutsch 880 Hz in
                                   audio-de/), a WebVTT subtitle rendition (subs/en.m3u8) that
                                   nothing marks default
    renditions/dash/manifest.mpd   DASH: two video representations (v0 and v1 as above), one
                                   audio, and a text adaptation set (en.vtt beside it)
    renditions/clip-180.mp4, clip-360.mp4   progressive files in v0's and v1's colours
    renditions/subs/en.vtt, fr.srt, de.ttml the same cue in three formats

Pages (PAGES): hls-choices.html, dash-choices.html, and subtitled.html, which names its files and
subtitles in a script player's set-up, so that the extractor gives them (subtitles in VTT, SRT
and TTML) and the page's markup names nothing.
"""

import os
import shutil
import string
import subprocess
import tempfile

SECONDS = 60
SEGMENT_SECONDS = 2
RECIPE = "3"
# (width, height, colour as ffmpeg names it, its RGB, bit rate the master declares)
RENDITIONS = [
    (320, 180, "red", (255, 0, 0), 300000),
    (640, 360, "lime", (0, 255, 0), 800000),
    (960, 540, "blue", (0, 0, 255), 1500000),
]
AUDIO = [("en", "English", 440), ("de", "Deutsch", 880)]
CUE = "SUBTITLES SHOWN HERE"
# Cues over the whole clip, so a subtitle shows wherever playback is.
VTT = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n" \
      "00:00:00.000 --> 00:01:00.000\n%s\n" % CUE
SRT = "1\r\n00:00:00,000 --> 00:01:00,000\r\n<i>%s</i>\r\n\r\n" % CUE
TTML = ('<?xml version="1.0" encoding="utf-8"?>\n<tt xmlns="http://www.w3.org/ns/ttml" '
        'xmlns:ttp="http://www.w3.org/ns/ttml#parameter" ttp:tickRate="10000000"><body><div>'
        '<p begin="0t" end="600000000t">%s</p></div></body></tt>\n' % CUE)


def _ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL)


def _colour(colour, width, height):
    return ["-f", "lavfi", "-i", "color=c=%s:size=%dx%d:rate=25:duration=%d"
            % (colour, width, height, SECONDS)]


def _tone(frequency):
    return ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%d"
            % (frequency, SECONDS)]


H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-g", "50",
        "-keyint_min", "50", "-sc_threshold", "0"]
AAC = ["-c:a", "aac", "-b:a", "64k"]


def _hls(folder, inputs, codecs):
    os.makedirs(folder)
    _ffmpeg(*inputs, *codecs, "-f", "hls", "-hls_time", str(SEGMENT_SECONDS),
            "-hls_playlist_type", "vod", "-hls_segment_filename",
            os.path.join(folder, "seg-%d.ts"), os.path.join(folder, "index.m3u8"))


def _write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def _make_hls(root):
    folder = os.path.join(root, "hls")
    lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
    for lang, name, frequency in AUDIO:
        _hls(os.path.join(folder, "audio-" + lang), _tone(frequency), AAC)
        lines.append('#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="%s",LANGUAGE="%s",'
                     'DEFAULT=%s,AUTOSELECT=YES,URI="audio-%s/index.m3u8"'
                     % (name, lang, "YES" if lang == "en" else "NO", lang))
    os.makedirs(os.path.join(folder, "subs"))
    _write(os.path.join(folder, "subs", "en.vtt"), VTT)
    _write(os.path.join(folder, "subs", "en.m3u8"),
           "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-PLAYLIST-TYPE:VOD\n"
           "#EXTINF:%d.0,\nen.vtt\n#EXT-X-ENDLIST\n" % (SECONDS, SECONDS))
    lines.append('#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",'
                 'DEFAULT=NO,AUTOSELECT=NO,URI="subs/en.m3u8"')
    for number, (width, height, colour, _rgb, bits) in enumerate(RENDITIONS):
        _hls(os.path.join(folder, "v%d" % number), _colour(colour, width, height),
             H264 + ["-b:v", str(bits // 2)])
        lines += ['#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%dx%d,AUDIO="aud",SUBTITLES="subs"'
                  % (bits, width, height), "v%d/index.m3u8" % number]
    _write(os.path.join(folder, "master.m3u8"), "\n".join(lines) + "\n")


def _make_dash(root):
    folder = os.path.join(root, "dash")
    os.makedirs(folder)
    (w0, h0, c0, _, b0), (w1, h1, c1, _, b1) = RENDITIONS[:2]
    _ffmpeg(*_colour(c0, w0, h0), *_colour(c1, w1, h1), *_tone(AUDIO[0][2]),
            "-map", "0:v", "-map", "1:v", "-map", "2:a", *H264,
            "-b:v:0", str(b0 // 2), "-b:v:1", str(b1 // 2), *AAC,
            "-f", "dash", "-seg_duration", str(SEGMENT_SECONDS), "-use_template", "1",
            "-use_timeline", "0", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
            "-init_seg_name", "init-$RepresentationID$.m4s",
            "-media_seg_name", "chunk-$RepresentationID$-$Number%05d$.m4s",
            os.path.join(folder, "manifest.mpd"))
    _write(os.path.join(folder, "en.vtt"), VTT.replace(
        "X-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n", ""))
    path = os.path.join(folder, "manifest.mpd")
    with open(path, encoding="utf-8") as f:
        manifest = f.read()
    text = ('<AdaptationSet id="2" contentType="text" mimeType="text/vtt" lang="en">'
            '<Role schemeIdUri="urn:mpeg:dash:role:2011" value="subtitle"/>'
            '<Representation id="text-en" bandwidth="256"><BaseURL>en.vtt</BaseURL>'
            '</Representation></AdaptationSet>\n')
    _write(path, manifest.replace("</Period>", text + "</Period>", 1))


def _make_files(root):
    for (width, height, colour, _rgb, bits) in RENDITIONS[:2]:
        _ffmpeg(*_colour(colour, width, height), *_tone(AUDIO[0][2]), *H264,
                "-b:v", str(bits // 2), *AAC, "-movflags", "+faststart", "-shortest",
                os.path.join(root, "clip-%d.mp4" % height))
    os.makedirs(os.path.join(root, "subs"))
    for name, text in (("en.vtt", VTT), ("fr.srt", SRT), ("de.ttml", TTML)):
        _write(os.path.join(root, "subs", name), text)


def make(media_dir):
    """Makes renditions/ in `media_dir` unless this recipe made it already."""
    target = os.path.join(media_dir, "renditions")
    stamp = os.path.join(target, "recipe")
    if os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read() == RECIPE:
                return target
    work = tempfile.mkdtemp(prefix="renditions-", dir=media_dir)
    try:
        _make_hls(work)
        _make_dash(work)
        _make_files(work)
        _write(os.path.join(work, "recipe"), RECIPE)
        shutil.rmtree(target, ignore_errors=True)
        try:
            os.rename(work, target)
        except OSError:
            if not os.path.isfile(stamp):
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return target


def _page(title, body):
    return string.Template(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>%s</title>\n</head>\n<body>\n<h1>%s</h1>\n%s\n</body>\n</html>\n"
        % (title, title, body))


# $site and $media are the two origins' addresses.
PAGES = {
    "/hls-choices.html": _page("An HLS stream with renditions, languages and subtitles", (
        '<video controls width="320" height="180">\n<source src="$media/renditions/hls/'
        'master.m3u8" type="application/x-mpegURL">\n</video>')),
    "/dash-choices.html": _page("A DASH stream with representations and a text track", (
        '<video controls width="320" height="180">\n<source src="$media/renditions/dash/'
        'manifest.mpd" type="application/dash+xml">\n</video>')),
    "/subtitled.html": _page("A clip with subtitles", (
        '<div id="player"></div>\n<script>\njwplayer("player").setup({"title": "A clip with '
        'subtitles", "sources": [{"file": "$media/renditions/clip-180.mp4", "label": "180p"}, '
        '{"file": "$media/renditions/clip-360.mp4", "label": "360p"}], "tracks": ['
        '{"file": "$media/renditions/subs/en.vtt", "kind": "captions", "label": "English"}, '
        '{"file": "$media/renditions/subs/fr.srt", "kind": "captions", "label": "Fran\\u00e7ais"}, '
        '{"file": "$media/renditions/subs/de.ttml", "kind": "captions", "label": "Deutsch"}]});\n'
        '</script>')),
}
