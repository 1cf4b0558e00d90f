"""HLS playlists and DASH manifests rewritten for the relay: real-shaped cases and what comes out,
then generated ones. A recorder stands in for the relay and numbers what it is asked to serve."""

import os
import re
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ElementTree

# Hypothesis keeps a cache of Unicode tables; not in the source tree.
os.environ.setdefault("HYPOTHESIS_STORAGE_DIRECTORY",
                      os.path.join(tempfile.gettempdir(), "quorvel-hypothesis"))
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service"))
from relaying import manifests  # noqa: E402
from relaying.manifests import ManifestRefused, Protected  # noqa: E402

MPD = "urn:mpeg:dash:schema:mpd:2011"
# Where the player page finds a rewritten manifest; the relay's paths resolve against it.
RELAYED_MANIFEST = "http://127.0.0.1:47810/relay/T0k3n/0/manifest"
GENERATED = settings(max_examples=300, deadline=None, derandomize=True, database=None,
                     suppress_health_check=[HealthCheck.too_slow])


class Relay:
    """The relay's callbacks: registered address N is served at /r/N, folder N at /f/N/."""

    def __init__(self):
        self.addresses = []
        self.folders = []

    def relay(self, address):
        self.addresses.append(address)
        return f"/r/{len(self.addresses) - 1}"

    def relay_base(self, folder):
        self.folders.append(folder)
        return f"/f/{len(self.folders) - 1}/"

    def marked(self, text):
        """`text` with each local path replaced by «the upstream address it stands for»."""
        def upstream(match):
            return self.addresses[int(match[1])] if match[1] else self.folders[int(match[2])]
        return re.sub(r"/r/(\d+)|/f/(\d+)/", lambda match: f"«{upstream(match)}»", text)

    def upstream(self, fetched):
        """The upstream address the relay fetches when the player asks for `fetched` (absolute,
        resolved against the rewritten manifest's address)."""
        origin = "http://127.0.0.1:47810"
        assert fetched.startswith(origin + "/"), f"the player fetches {fetched} directly"
        match = re.fullmatch(r"/r/(\d+)|/f/(\d+)/(.*)", fetched[len(origin):])
        assert match, f"{fetched} is not a relay address"
        if match[1]:
            return self.addresses[int(match[1])]
        remainder = match[3]
        assert ".." not in remainder.split("?")[0].split("/"), f"the relay refuses {fetched}"
        return self.folders[int(match[2])] + remainder

    def everything(self):
        return self.addresses + self.folders


def rewrite_dash(data, url):
    relay = Relay()
    return relay, manifests.rewrite_dash(data, url, relay.relay, relay.relay_base)


# --- HLS: real-shaped cases ----------------------------------------------------------------------

# name: (playlist address, playlist, what comes out with each relayed address «marked»)
HLS_CASES = {
    "master with alternate audio, captions and an I-frame playlist, CRLF": (
        "https://media.test/show/master.m3u8?sig=1",
        """#EXTM3U
#EXT-X-VERSION:6
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English, stereo",DEFAULT=YES,URI="audio/en.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Deutsch",URI="https://cdn.test/de/index.m3u8"
#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID="cc",NAME="CC1",INSTREAM-ID="CC1"
#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS="avc1.64001f,mp4a.40.2",AUDIO="aud"
video/720p.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS="avc1.4d401e,mp4a.40.2",AUDIO="aud"
/streams/360p.m3u8?token=a%20b
#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,CODECS="avc1.64001f",URI="video/720p-iframes.m3u8"
""".replace("\n", "\r\n"),
        """#EXTM3U
#EXT-X-VERSION:6
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English, stereo",DEFAULT=YES,\
URI="«https://media.test/show/audio/en.m3u8»"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Deutsch",URI="«https://cdn.test/de/index.m3u8»"
#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID="cc",NAME="CC1",INSTREAM-ID="CC1"
#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS="avc1.64001f,mp4a.40.2",AUDIO="aud"
«https://media.test/show/video/720p.m3u8»
#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS="avc1.4d401e,mp4a.40.2",AUDIO="aud"
«https://media.test/streams/360p.m3u8?token=a%20b»
#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,CODECS="avc1.64001f",\
URI="«https://media.test/show/video/720p-iframes.m3u8»"
""".replace("\n", "\r\n")),
    "media playlist with an init section and byte ranges of one file": (
        "http://media.test/vod/v1/index.m3u8",
        """#EXTM3U
#EXT-X-TARGETDURATION:4
#EXT-X-VERSION:7
#EXT-X-PLAYLIST-TYPE:VOD
#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0"
#EXTINF:4.0,
#EXT-X-BYTERANGE:100000@720
main.mp4
#EXTINF:4.0,
#EXT-X-BYTERANGE:98000
main.mp4
#EXTINF:2.5,a title, with a comma
  ../other/last part é.mp4#t=0\t
#EXT-X-ENDLIST""",
        """#EXTM3U
#EXT-X-TARGETDURATION:4
#EXT-X-VERSION:7
#EXT-X-PLAYLIST-TYPE:VOD
#EXT-X-MAP:URI="«http://media.test/vod/v1/init.mp4»",BYTERANGE="720@0"
#EXTINF:4.0,
#EXT-X-BYTERANGE:100000@720
«http://media.test/vod/v1/main.mp4»
#EXTINF:4.0,
#EXT-X-BYTERANGE:98000
«http://media.test/vod/v1/main.mp4»
#EXTINF:2.5,a title, with a comma
«http://media.test/vod/other/last%20part%20%C3%A9.mp4»
#EXT-X-ENDLIST"""),
    "AES-128 with its keys beside the stream, then clear": (
        "http://media.test/enc/index.m3u8",
        """#EXTM3U
#EXT-X-TARGETDURATION:6
#EXT-X-KEY:METHOD=AES-128,URI="keys/k1.bin",IV=0x00000000000000000000000000000001
#EXTINF:6,
s0.ts
#EXT-X-KEY:METHOD=AES-128,KEYFORMAT="identity",KEYFORMATVERSIONS="1",URI="https://keys.test/k?id=7"
#EXTINF:6,
s1.ts
#EXT-X-KEY:METHOD=NONE
#EXTINF:6,
s2.ts
#EXT-X-ENDLIST
""",
        """#EXTM3U
#EXT-X-TARGETDURATION:6
#EXT-X-KEY:METHOD=AES-128,URI="«http://media.test/enc/keys/k1.bin»",\
IV=0x00000000000000000000000000000001
#EXTINF:6,
«http://media.test/enc/s0.ts»
#EXT-X-KEY:METHOD=AES-128,KEYFORMAT="identity",KEYFORMATVERSIONS="1",\
URI="«https://keys.test/k?id=7»"
#EXTINF:6,
«http://media.test/enc/s1.ts»
#EXT-X-KEY:METHOD=NONE
#EXTINF:6,
«http://media.test/enc/s2.ts»
#EXT-X-ENDLIST
"""),
    "live low-latency playlist without an end list": (
        "http://live.test/ch/video/live.m3u8?_HLS_msn=1801",
        """#EXTM3U
#EXT-X-VERSION:9
#EXT-X-TARGETDURATION:2
#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.0
#EXT-X-PART-INF:PART-TARGET=0.33
#EXT-X-MEDIA-SEQUENCE:1800
#EXT-X-PROGRAM-DATE-TIME:2026-12-12T20:00:00.000Z
#EXTINF:2.0,
seg1800.m4s
#EXT-X-PART:DURATION=0.33,URI="seg1801.0.m4s",INDEPENDENT=YES
#EXT-X-PRELOAD-HINT:TYPE=PART,URI="seg1801.1.m4s"
#EXT-X-RENDITION-REPORT:URI="../audio/live.m3u8",LAST-MSN=1800,LAST-PART=0
""",
        """#EXTM3U
#EXT-X-VERSION:9
#EXT-X-TARGETDURATION:2
#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.0
#EXT-X-PART-INF:PART-TARGET=0.33
#EXT-X-MEDIA-SEQUENCE:1800
#EXT-X-PROGRAM-DATE-TIME:2026-12-12T20:00:00.000Z
#EXTINF:2.0,
«http://live.test/ch/video/seg1800.m4s»
#EXT-X-PART:DURATION=0.33,URI="«http://live.test/ch/video/seg1801.0.m4s»",INDEPENDENT=YES
#EXT-X-PRELOAD-HINT:TYPE=PART,URI="«http://live.test/ch/video/seg1801.1.m4s»"
#EXT-X-RENDITION-REPORT:URI="«http://live.test/ch/audio/live.m3u8»",LAST-MSN=1800,LAST-PART=0
"""),
    "addresses written loosely, read as a browser reads them": (
        "http://media.test/a/b/index.m3u8",
        """#EXTM3U
#EXTINF:4,
http:///cdn.test/1.ts
#EXTINF:4,
https://cdn.test/x/../2.ts
#EXTINF:4,
%2e%2e/3.ts
#EXTINF:4,
\\\\other.test\\4.ts?q=a\\b
#EXTINF:4,
http://b\u00fccher.test/5.ts
""",
        """#EXTM3U
#EXTINF:4,
«http://cdn.test/1.ts»
#EXTINF:4,
«https://cdn.test/2.ts»
#EXTINF:4,
«http://media.test/a/3.ts»
#EXTINF:4,
«http://other.test/4.ts?q=a\\b»
#EXTINF:4,
«http://xn--bcher-kva.test/5.ts»
"""),
    # The player reads the relay's address, so a variable from the playlist's own address is
    # passed on by value.
    "byte order mark, comments, unknown tags, session data and variables": (
        "http://media.test/p/list.m3u8?auth=s3cr3t",
        """\ufeff#EXTM3U
# made by an encoder, URI="comment.ts"
#EXT-X-DEFINE:NAME="cdn",VALUE="http://cdn2.test/x"
#EXT-X-DEFINE:QUERYPARAM="auth"
#EXT-X-NEW-TAG:URI="unknown.bin"
#EXT-X-SESSION-DATA:DATA-ID="com.example.info",URI="info.json"
#EXTINF:4,
{$cdn}/a.ts?auth={$auth}
""",
        """#EXTM3U
# made by an encoder, URI="comment.ts"
#EXT-X-DEFINE:NAME="cdn",VALUE="http://cdn2.test/x"
#EXT-X-DEFINE:NAME="auth",VALUE="s3cr3t"
#EXT-X-NEW-TAG:URI="unknown.bin"
#EXT-X-SESSION-DATA:DATA-ID="com.example.info",URI="«http://media.test/p/info.json»"
#EXTINF:4,
«http://cdn2.test/x/a.ts?auth=s3cr3t»
"""),
    # Their answers are JSON naming further addresses, which nothing rewrites.
    "steering servers and interstitial lists are dropped, an interstitial playlist relayed": (
        "http://media.test/m.m3u8",
        """#EXTM3U
#EXT-X-CONTENT-STEERING:SERVER-URI="https://steer.test/s.json",PATHWAY-ID="A"
#EXT-X-DATERANGE:ID="ad1",START-DATE="2026-12-12T20:00:00Z",X-ASSET-LIST="https://ads.test/l.json"
#EXT-X-DATERANGE:ID="ad2",START-DATE="2026-12-12T20:01:00Z",X-ASSET-URI="ad/2.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=1
v.m3u8""",
        """#EXTM3U
#EXT-X-DATERANGE:ID="ad2",START-DATE="2026-12-12T20:01:00Z",\
X-ASSET-URI="«http://media.test/ad/2.m3u8»"
#EXT-X-STREAM-INF:BANDWIDTH=1
«http://media.test/v.m3u8»"""),
}

# name: (playlist, what the reason names)
HLS_PROTECTED = {
    "a key delivered by a DRM system": (
        '#EXT-X-KEY:METHOD=SAMPLE-AES,URI="skd://k1",KEYFORMAT="com.apple.streamingkeydelivery",'
        'KEYFORMATVERSIONS="1"', "com.apple.streamingkeydelivery"),
    "a key in a DRM system's format, behind a data address": (
        '#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,KEYFORMAT="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"'
        ',URI="data:text/plain;base64,AAAA"', "urn:uuid:edef8ba9"),
    "a session key in a DRM system's format": (
        '#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,KEYFORMAT="com.microsoft.playready",'
        'URI="data:text/plain;charset=UTF-16;base64,AAAA"', "com.microsoft.playready"),
    "sample encryption with a plain key": ('#EXT-X-KEY:METHOD=SAMPLE-AES,URI="k.bin"',
                                           "SAMPLE-AES"),
    "an AES-128 key that only a DRM system delivers": ('#EXT-X-KEY:METHOD=AES-128,URI="skd://k"',
                                                       "skd:"),
    "a DRM key after an address that would be refused": (
        "data:video/mp2t;base64,AAAA\n"
        '#EXT-X-KEY:METHOD=SAMPLE-AES,URI="k.bin",KEYFORMAT="com.apple.streamingkeydelivery"',
        "com.apple.streamingkeydelivery"),
}

# name: (playlist, what the reason says)
HLS_REFUSED = {
    "an HTML page": ("<!DOCTYPE html><html><body>#EXTM3U</body></html>", "not give an HLS"),
    "nothing": ("", "not give an HLS"),
    "a tag that only starts like the header": ("#EXTM3U8\nseg.ts", "not give an HLS"),
    "a data segment": ("#EXTINF:4,\ndata:video/mp2t;base64,AAAA", "data:"),
    "a local file as key": ('#EXT-X-KEY:METHOD=AES-128,URI="file:///etc/key"', "file:"),
    "a script as variant": ("#EXT-X-STREAM-INF:BANDWIDTH=1\njavascript:alert(1)", "javascript:"),
    "a key address that cannot be read": ('#EXT-X-KEY:METHOD=AES-128,URI="http://[::1/k"',
                                          "cannot be read"),
    "a port that is no number": ("#EXTINF:4,\nhttp://media.test:x/seg.ts", "cannot be read"),
    "an address without a host": ("#EXTINF:4,\nhttp://:80/seg.ts", "without a host"),
    "an unterminated quote": ('#EXT-X-MAP:URI="init.mp4', "cannot be read"),
    "an address after the attribute list": ('#EXT-X-MAP:URI="init.mp4" "http://x/y"',
                                           "cannot be read"),
    "a key with an unknown method": ('#EXT-X-KEY:METHOD=AES-256,URI="k"', "AES-256"),
    "a key without a method": ('#EXT-X-KEY:URI="k"', "unknown method"),
    "an undefined variable": ('#EXT-X-DEFINE:NAME="a",VALUE="1"\n#EXTINF:4,\n{$b}.ts',
                              "variable b"),
    "a variable from the master playlist": ('#EXT-X-DEFINE:IMPORT="host"\n#EXTINF:4,\n{$host}/a.ts',
                                           "variable host"),
    "a variable from an address that lacks it": ('#EXT-X-DEFINE:QUERYPARAM="t"', "variable t"),
}


class HlsTest(unittest.TestCase):
    def rewrite(self, text, url="http://media.test/a/index.m3u8"):
        relay = Relay()
        return relay, manifests.rewrite_hls(text, url, relay.relay)

    def test_real_shaped_playlists(self):
        for name, (url, playlist, expected) in HLS_CASES.items():
            with self.subTest(name):
                relay, output = self.rewrite(playlist, url)
                self.assertEqual(relay.marked(output), expected)

    def test_an_address_is_registered_once_however_often_it_is_named(self):
        relay, _ = self.rewrite(HLS_CASES["media playlist with an init section and byte ranges "
                                          "of one file"][1])
        self.assertEqual(len(relay.addresses), len(set(relay.addresses)))

    def test_drm_is_protected_and_nothing_is_registered(self):
        for name, (body, reason) in HLS_PROTECTED.items():
            with self.subTest(name):
                relay = Relay()
                with self.assertRaisesRegex(Protected, re.escape(reason)):
                    manifests.rewrite_hls("#EXTM3U\n" + body + "\n#EXTINF:4,\ns.ts\n",
                                          "http://media.test/a.m3u8", relay.relay)
                self.assertEqual(relay.addresses, [])

    def test_refusals_say_why_and_register_nothing(self):
        for name, (body, reason) in HLS_REFUSED.items():
            with self.subTest(name):
                text = body if "not give" in reason else "#EXTM3U\n" + body
                relay = Relay()
                with self.assertRaisesRegex(ManifestRefused, re.escape(reason)):
                    manifests.rewrite_hls(text, "http://media.test/a.m3u8", relay.relay)
                self.assertEqual(relay.addresses, [])

    def test_a_playlist_of_more_addresses_than_allowed_is_refused(self):
        def playlist(segments):
            return "#EXTM3U\n" + "".join(f"#EXTINF:1,\ns{n}.ts\n" for n in range(segments))
        relay, _ = self.rewrite(playlist(manifests.MAX_ADDRESSES))
        self.assertEqual(len(relay.addresses), manifests.MAX_ADDRESSES)
        million_segments = "#EXTM3U\n" + "#EXTINF:1,\ns.ts\n" * ((4 << 20) // 16)
        for hostile in (playlist(manifests.MAX_ADDRESSES + 1), million_segments):
            with self.assertRaisesRegex(ManifestRefused, "more than 20000 addresses"):
                self.rewrite(hostile)

    def test_lines_of_megabytes_end_in_an_answer(self):
        megabytes = 4 << 20
        for text, refused in (
                ('#EXT-X-MAP:BYTERANGE=x' + " " * megabytes + '",URI="i.mp4"', True),
                ('#EXT-X-MAP:URI="' + "i" * megabytes, True),
                ("#EXT-X-MAP:" + "A=1," * (megabytes // 4) + 'URI="i.mp4"', False),
                ("\r" * megabytes + "i.mp4", False),
                (" " * megabytes + "\ni.mp4", False)):
            with self.subTest(text[:20]):
                relay = Relay()
                try:
                    manifests.rewrite_hls("#EXTM3U\n" + text, "http://media.test/", relay.relay)
                except ManifestRefused:
                    self.assertTrue(refused)
                else:
                    self.assertFalse(refused)
                    self.assertEqual(relay.addresses, ["http://media.test/i.mp4"])

    def test_sniffing(self):
        self.assertTrue(manifests.looks_like_hls("\ufeff#EXTM3U\n#EXT-X-VERSION:3"))
        self.assertFalse(manifests.looks_like_hls("<?xml version='1.0'?><MPD"))


# --- DASH: real-shaped cases ---------------------------------------------------------------------

def relayed_addresses(output, relay):
    """{"owner element@attribute": [«marked» values]} for every relayed address in `output`, the
    owner being the nearest element with an id (or MPD)."""
    found = {}
    root = ElementTree.fromstring(output)
    stack = [(root, "MPD")]
    while stack:
        element, owner = stack.pop()
        owner = element.get("id", owner) if element.tag.endswith(
            ("Period", "AdaptationSet", "Representation")) else owner
        local = element.tag.rpartition("}")[2]
        for name, value in [("text", element.text or "")] + list(element.attrib.items()):
            if re.search(r"/[rf]/\d", value):
                found.setdefault(f"{owner} {local}@{name}", []).append(relay.marked(value))
        stack.extend((child, owner) for child in reversed(element))
    return found


# name: (manifest address, manifest, what its relayed addresses stand for)
DASH_CASES = {
    "separate audio and video, segment templates, nested and per-Representation BaseURLs": (
        "https://site.test/watch/7/manifest.mpd",
        b"""<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:scte35="urn:scte:scte35:2014:xml+bin" type="static" minBufferTime="PT2S"
     mediaPresentationDuration="PT1M" profiles="urn:mpeg:dash:profile:isoff-live:2011">
  <BaseURL>https://cdn.test/vod/</BaseURL>
  <UTCTiming schemeIdUri="urn:mpeg:dash:utc:http-xsdate:2014" value="/time.xml"/>
  <Period id="p0" start="PT0S" xlink:href="urn:mpeg:dash:resolve-to-zero:2013">
    <BaseURL>title-7/</BaseURL>
    <EventStream schemeIdUri="urn:scte:scte35:2014:xml+bin" timescale="1">
      <Event presentationTime="10"><scte35:Signal><scte35:Binary>/DAlAAAA</scte35:Binary>
      </scte35:Signal></Event>
    </EventStream>
    <AdaptationSet id="video" contentType="video" mimeType="video/mp4">
      <SegmentTemplate timescale="90000" duration="360000" startNumber="1"
          initialization="$RepresentationID$/init.mp4" media="$RepresentationID$/$Number%05d$.m4s"/>
      <Representation id="v720" bandwidth="2000000" width="1280" height="720" codecs="avc1.64001f"/>
      <Representation id="v1080" bandwidth="4500000" width="1920" height="1080">
        <BaseURL>https://cdn2.test/hd/</BaseURL>
      </Representation>
    </AdaptationSet>
    <AdaptationSet id="audio" contentType="audio" mimeType="audio/mp4" lang="en">
      <BaseURL>../audio/</BaseURL>
      <Representation id="a128" bandwidth="128000" codecs="mp4a.40.2">
        <SegmentTemplate timescale="48000" initialization="a128-init.mp4"
            media="../aac/$Bandwidth$/a128-$Time$.m4s">
          <SegmentTimeline><S t="0" d="192000" r="14"/></SegmentTimeline>
        </SegmentTemplate>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>""",
        {"MPD UTCTiming@value": ["«https://site.test/time.xml»"],
         "video SegmentTemplate@initialization": [
             "«https://cdn.test/vod/title-7/»$RepresentationID$/init.mp4"],
         "video SegmentTemplate@media": [
             "«https://cdn.test/vod/title-7/»$RepresentationID$/$Number%05d$.m4s"],
         "v1080 SegmentTemplate@initialization": [
             "«https://cdn2.test/hd/»$RepresentationID$/init.mp4"],
         "v1080 SegmentTemplate@media": [
             "«https://cdn2.test/hd/»$RepresentationID$/$Number%05d$.m4s"],
         "a128 SegmentTemplate@initialization": ["«https://cdn.test/vod/audio/a128-init.mp4»"],
         "a128 SegmentTemplate@media": ["«https://cdn.test/vod/aac/»$Bandwidth$/a128-$Time$.m4s"],
         }),
    "segment lists, one of them byte ranges of a single file, and a new location": (
        "http://site.test/dash/manifest.mpd",
        b"""<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" minBufferTime="PT2S"
     mediaPresentationDuration="PT12S" profiles="urn:mpeg:dash:profile:full:2011">
  <Location>live/manifest.mpd?session=9</Location>
  <Period id="p0">
    <AdaptationSet id="video" mimeType="video/mp4">
      <BaseURL>media/</BaseURL>
      <Representation id="v1" bandwidth="1000000">
        <SegmentList timescale="1000" duration="4000">
          <Initialization sourceURL="v1/init.mp4"/>
          <SegmentURL media="v1/1.m4s" index="v1/1.sidx"/>
          <SegmentURL media="v1/2.m4s"/>
          <SegmentURL media="http://other.test/v1/3.m4s"/>
        </SegmentList>
      </Representation>
      <Representation id="v2" bandwidth="500000">
        <BaseURL>v2/all.mp4</BaseURL>
        <SegmentList timescale="1000" duration="4000">
          <Initialization range="0-799"/>
          <SegmentURL mediaRange="800-50000"/>
        </SegmentList>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>""",
        {"MPD Location@text": ["«http://site.test/dash/live/manifest.mpd?session=9»"],
         "v1 Initialization@sourceURL": ["«http://site.test/dash/media/v1/init.mp4»"],
         "v1 SegmentURL@media": ["«http://site.test/dash/media/v1/1.m4s»",
                                 "«http://site.test/dash/media/v1/2.m4s»",
                                 "«http://other.test/v1/3.m4s»"],
         "v1 SegmentURL@index": ["«http://site.test/dash/media/v1/1.sidx»"],
         "v2 BaseURL@text": ["«http://site.test/dash/media/v2/all.mp4»"]}),
    "single-file Representations, with a prefixed namespace": (
        "http://site.test/od/manifest.mpd",
        b"""<?xml version="1.0" encoding="ISO-8859-1"?>
<dash:MPD xmlns:dash="urn:mpeg:dash:schema:mpd:2011" type="static" minBufferTime="PT1.5S"
     mediaPresentationDuration="PT30S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
  <dash:ProgramInformation><dash:Title>Caf\xe9</dash:Title></dash:ProgramInformation>
  <dash:Period id="p0">
    <dash:AdaptationSet id="video" mimeType="video/mp4">
      <dash:Representation id="v" bandwidth="900000"><dash:BaseURL>video_900k.mp4</dash:BaseURL>
        <dash:SegmentBase indexRange="700-900"><dash:Initialization range="0-699"/>
        </dash:SegmentBase>
      </dash:Representation>
    </dash:AdaptationSet>
    <dash:AdaptationSet id="audio" mimeType="audio/mp4">
      <dash:Representation id="a" bandwidth="64000">
        <dash:BaseURL>https://audio.test/a/audio_64k.mp4</dash:BaseURL>
        <dash:SegmentBase indexRange="600-800"/>
      </dash:Representation>
    </dash:AdaptationSet>
  </dash:Period>
</dash:MPD>""",
        {"v BaseURL@text": ["«http://site.test/od/video_900k.mp4»"],
         "a BaseURL@text": ["«https://audio.test/a/audio_64k.mp4»"]}),
}

BILLION_LAUGHS = b"""<?xml version="1.0"?>
<!DOCTYPE MPD [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011"><BaseURL>&d;</BaseURL></MPD>"""


def mpd(body, root_attributes=""):
    return (f'<MPD xmlns="{MPD}" xmlns:xlink="http://www.w3.org/1999/xlink" {root_attributes}>'
            f"{body}</MPD>").encode()


def representation(inside):
    return f'<Period><AdaptationSet><Representation id="r">{inside}</Representation>' \
           "</AdaptationSet></Period>"


# name: (manifest, what the reason says)
DASH_REFUSED = {
    "entity expansion": (BILLION_LAUGHS, "document type"),
    "an external entity": (b'<!DOCTYPE MPD [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                           b'<MPD xmlns="urn:mpeg:dash:schema:mpd:2011">&x;</MPD>',
                           "document type"),
    "an HTML page": (b"<!DOCTYPE html><html><body>MPD</body></html>", "document type"),
    "an XHTML page": (b'<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>', "DASH"),
    "an MPD of another namespace": (b'<MPD xmlns="urn:example:other"/>', "DASH"),
    "truncated": (mpd(representation(""))[:60], "well-formed"),
    "bytes that are not the declared encoding": (
        b'<?xml version="1.0" encoding="UTF-8"?><MPD><BaseURL>\xff\xfe</BaseURL></MPD>',
        "well-formed"),
    "an unknown encoding": (b'<?xml version="1.0" encoding="x-unknown"?><MPD/>', "well-formed"),
    "binary junk": (bytes(range(256)) * 4, "well-formed"),
    "elements nested too deep": (b"<MPD>" + b"<a>" * 100000 + b"</a>" * 100000 + b"</MPD>",
                                 "deep"),
    "a period fetched from elsewhere": (mpd('<Period xlink:href="https://x.test/p.xml"/>'),
                                        "other addresses"),
    "a template in the host": (mpd(representation(
        '<SegmentTemplate media="https://$RepresentationID$.cdn.test/$Number$.m4s"/>')), "host"),
    "a local file as base": (mpd("<BaseURL>file:///srv/</BaseURL>" + representation("")),
                             "file:"),
    "more addresses than allowed": (mpd(representation(
        "<SegmentList>" + '<SegmentURL media="s.m4s"/>' * (manifests.MAX_ADDRESSES + 1)
        + "</SegmentList>")), "more than 20000 addresses"),
}


class DashTest(unittest.TestCase):
    def test_real_shaped_manifests(self):
        for name, (url, manifest, expected) in DASH_CASES.items():
            with self.subTest(name):
                relay, output = rewrite_dash(manifest, url)
                self.assertEqual(relayed_addresses(output, relay), expected)
                for address in relay.everything():
                    self.assertNotIn(urllib.parse.urlsplit(address).netloc.encode(), output)

    def test_namespaces_keep_their_prefixes(self):
        url, manifest, _ = DASH_CASES["separate audio and video, segment templates, nested and "
                                      "per-Representation BaseURLs"]
        _, output = rewrite_dash(manifest, url)
        self.assertTrue(output.startswith(b"<?xml version='1.0' encoding='utf-8'?>\n<MPD "
                                          b'xmlns="urn:mpeg:dash:schema:mpd:2011"'), output[:120])
        self.assertIn(b"<scte35:Signal><scte35:Binary>/DAlAAAA</scte35:Binary>", output)
        self.assertIn(b'xlink:href="urn:mpeg:dash:resolve-to-zero:2013"', output)
        url, manifest, _ = DASH_CASES["single-file Representations, with a prefixed namespace"]
        _, output = rewrite_dash(manifest, url)
        self.assertIn(b"<dash:Title>Caf\xc3\xa9</dash:Title>", output)
        self.assertNotIn(b"ns0:", output)

    def test_content_protection_anywhere_is_protected(self):
        for inside in ('<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" '
                       'value="cenc"/>',
                       '<SegmentTemplate media="data:,x"/><x:ContentProtection '
                       'xmlns:x="urn:example"/>'):
            with self.subTest(inside):
                relay = Relay()
                with self.assertRaisesRegex(Protected, "ContentProtection"):
                    manifests.rewrite_dash(mpd(representation(inside)), "http://a.test/m.mpd",
                                           relay.relay, relay.relay_base)
                self.assertEqual(relay.everything(), [])

    def test_refusals_say_why_and_register_nothing(self):
        for name, (manifest, reason) in DASH_REFUSED.items():
            with self.subTest(name):
                relay = Relay()
                with self.assertRaisesRegex(ManifestRefused, reason):
                    manifests.rewrite_dash(manifest, "http://a.test/m.mpd", relay.relay,
                                           relay.relay_base)
                self.assertEqual(relay.everything(), [])

    def test_sniffing(self):
        self.assertTrue(manifests.looks_like_dash(b'<?xml version="1.0"?>\n<MPD xmlns="x">'))
        self.assertTrue(manifests.looks_like_dash(b"<dash:MPD xmlns:dash='x'>"))
        self.assertFalse(manifests.looks_like_dash(b"<html><body>MPD</body></html>"))


# --- Generated playlists -------------------------------------------------------------------------

def concatenated(*parts):
    return "".join(parts)


HOSTS = ("media.test", "cdn.test", "cdn2.test:8443")
names = st.from_regex(r"[a-z0-9_-]{1,8}(\.ts|\.m4s|\.m3u8|\.key)?", fullmatch=True)
references = st.builds(
    concatenated,
    st.sampled_from(["", "./", "../", "../../", "/", "/root/", "sub/", "sub/../", "%2e%2e/",
                     "//cdn2.test:8443/", "http://cdn.test/", "https://media.test/p/"]),
    st.builds(concatenated, names, st.sampled_from(["", "?a=1", "?a=1&b=%20", "#frag"])))
playlist_urls = st.builds("{}://{}/{}{}".format, st.sampled_from(["http", "https"]),
                          st.sampled_from(HOSTS),
                          st.from_regex(r"([a-z0-9]{1,5}/){0,3}", fullmatch=True),
                          st.sampled_from(["index.m3u8", "live.m3u8?token=9"]))
LINES = {  # what a playlist holds, {} standing for an address
    "segment": "#EXTINF:4.000,a title, with commas\n{}",
    "variant": '#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS="avc1.4d401f,mp4a.40.2"\n{}',
    "key": '#EXT-X-KEY:METHOD=AES-128,URI="{}",IV=0x0000000000000000000000000000000A',
    "map": '#EXT-X-MAP:URI="{}",BYTERANGE="1000@0"',
    "audio": '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="One, two",URI="{}"',
    "iframes": '#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI="{}"',
    "part": '#EXT-X-PART:DURATION=0.5,URI="{}",INDEPENDENT=YES',
    "hint": '#EXT-X-PRELOAD-HINT:TYPE=PART,URI="{}"',
    "report": '#EXT-X-RENDITION-REPORT:URI="{}",LAST-MSN=5',
    "session data": '#EXT-X-SESSION-DATA:DATA-ID="x",URI="{}"',
    "session key": '#EXT-X-SESSION-KEY:METHOD=AES-128,URI="{}"',
}
OTHER_LINES = ["", "#EXT-X-TARGETDURATION:4", "# a comment, URI=\"c\"", "#EXT-X-ENDLIST",
               "#EXT-X-BYTERANGE:100@0", "#EXT-X-PROGRAM-DATE-TIME:2026-12-12T20:00:00Z",
               "#EXT-X-KEY:METHOD=NONE", "#EXT-X-UNKNOWN:VALUE=1", "   "]
playlist_lines = st.lists(st.tuples(
    st.one_of(st.tuples(st.sampled_from(sorted(LINES)), references),
              st.tuples(st.sampled_from(OTHER_LINES), st.none())),
    st.sampled_from(["\n", "\r\n"])), max_size=25)


def render_playlist(lines, address):
    """The playlist, each reference given by address(reference)."""
    return "#EXTM3U\n" + "".join(
        (LINES[kind].format(address(reference)) if reference is not None else kind) + ending
        for (kind, reference), ending in lines)


def resolved(reference, base):
    """`reference` resolved as browsers resolve it; urljoin alone keeps an absolute reference's
    dot segments and reads %2e%2e as a name."""
    address = urllib.parse.urlsplit(urllib.parse.urljoin(base, reference.replace("%2e%2e", "..")))
    names = address.path.split("/")[1:]
    segments = []
    for position, segment in enumerate(names, 1):
        if segment == "..":
            del segments[-1:]
        if segment not in (".", ".."):
            segments.append(segment)
        elif position == len(names):
            segments.append("")  # "a/.." names the folder a was in
    return address._replace(path="/" + "/".join(segments), fragment="").geturl()


class GeneratedPlaylistTest(unittest.TestCase):
    @GENERATED
    @given(playlist_urls, playlist_lines)
    def test_every_address_is_relayed_where_a_player_would_fetch_it(self, url, lines):
        relay = Relay()
        output = manifests.rewrite_hls(render_playlist(lines, str), url, relay.relay)
        self.assertEqual(relay.marked(output),
                         render_playlist(lines, lambda ref: f"«{resolved(ref, url)}»"))
        self.assertTrue(all(address.startswith(("http://", "https://"))
                            for address in relay.addresses))
        # The rewritten playlist reads again, naming the relay's addresses only.
        again = Relay()
        manifests.rewrite_hls(output, RELAYED_MANIFEST, again.relay)
        self.assertEqual({relay.upstream(address) for address in again.addresses},
                         set(relay.addresses))

    @GENERATED
    @given(playlist_urls, playlist_lines, st.data())
    def test_damaged_playlists_are_rewritten_or_refused(self, url, lines, data):
        text = render_playlist(lines, str)
        position = data.draw(st.integers(0, len(text)))
        damage = data.draw(st.one_of(
            st.text(max_size=40),
            st.sampled_from(['"', ",", "\r", "\x00", "{$x}", "#EXT-X-KEY:", "URI=", "=",
                             '#EXT-X-KEY:METHOD=SAMPLE-AES,URI="k"\n', "#EXT-X-DEFINE:",
                             "\ufeff", "javascript:", "skd://", "http://[", "http://h:x/",
                             "http://\u00e9\u00e9.test/", "\\"])))
        cut = data.draw(st.integers(0, 20))
        relay = Relay()
        try:
            manifests.rewrite_hls(text[:position] + damage + text[position + cut:], url,
                                  relay.relay)
        except (ManifestRefused, Protected):
            return
        self.assertTrue(all(address.startswith(("http://", "https://"))
                            for address in relay.addresses))


# --- Generated manifests -------------------------------------------------------------------------

folders = st.sampled_from(["", "sub/", "../up/", "/root/", "https://cdn.test/v/", "//cdn2.test/w/",
                           "a/b/../c/"])
template_names = st.sampled_from(["$RepresentationID$/$Number$.m4s", "seg-$Number%05d$.m4s",
                                  "$Bandwidth$/t$Time$.m4s", "x$$y-$Number$.m4s",
                                  "$RepresentationID$/../chunk-$Number$.m4s", "plain.m4s"])
templates = st.fixed_dictionaries({}, optional={
    "media": st.builds(concatenated, folders, template_names),
    "initialization": st.builds(concatenated, folders,
                                st.sampled_from(["$RepresentationID$/init.mp4", "init.mp4"]))})
segment_lists = st.lists(st.one_of(st.builds(concatenated, folders, names), st.none()),
                         min_size=1, max_size=4)
descriptions = st.one_of(st.none(), st.tuples(st.just("SegmentTemplate"), templates),
                         st.tuples(st.just("SegmentList"), segment_lists),
                         st.tuples(st.just("SegmentBase"), st.just(None)))
bases = st.one_of(st.none(), folders, st.builds(concatenated, folders, names))
representations = st.fixed_dictionaries({"base": bases, "description": descriptions,
                                         "id": st.from_regex(r"[a-z0-9]{1,4}", fullmatch=True)})
adaptation_sets = st.fixed_dictionaries({"base": bases, "description": descriptions,
                                         "representations": st.lists(representations, min_size=1,
                                                                     max_size=3)})
periods = st.fixed_dictionaries({"base": bases, "description": descriptions,
                                 "adaptation_sets": st.lists(adaptation_sets, min_size=1,
                                                             max_size=2)})
manifests_shape = st.fixed_dictionaries({"base": bases,
                                         "periods": st.lists(periods, min_size=1, max_size=2)})
manifest_urls = st.builds("{}://{}/{}manifest.mpd".format, st.sampled_from(["http", "https"]),
                          st.sampled_from(HOSTS),
                          st.from_regex(r"([a-z0-9]{1,5}/){0,3}", fullmatch=True))


def render_mpd(shape):
    """A manifest of the generated shape, in the default namespace."""
    def q(local):
        return local  # the namespace is declared on the root once serialised

    def level(parent, local, node, attributes):
        element = ElementTree.SubElement(parent, q(local), attributes)
        if node["base"] is not None:
            ElementTree.SubElement(element, q("BaseURL")).text = node["base"]
        if node["description"] is not None:
            kind, value = node["description"]
            description = ElementTree.SubElement(element, q(kind), {"timescale": "1000"})
            if kind == "SegmentTemplate":
                description.attrib.update(value, duration="2000")
            elif kind == "SegmentList":
                for number, media in enumerate(value):
                    ElementTree.SubElement(description, q("SegmentURL"), {"media": media} if media
                                           else {"mediaRange": f"{number}00-{number}99"})
        return element

    root = ElementTree.Element(q("MPD"), {"type": "static", "mediaPresentationDuration": "PT6S"})
    if shape["base"] is not None:
        ElementTree.SubElement(root, q("BaseURL")).text = shape["base"]
    for period in shape["periods"]:
        period_element = level(root, "Period", period, {})
        for adaptation_set in period["adaptation_sets"]:
            set_element = level(period_element, "AdaptationSet", adaptation_set,
                                {"mimeType": "video/mp4"})
            for number, rep in enumerate(adaptation_set["representations"]):
                level(set_element, "Representation", rep,
                      {"id": rep["id"], "bandwidth": str(1000 * (number + 1))})
    return ElementTree.tostring(root).replace(b"<MPD ", f'<MPD xmlns="{MPD}" '.encode(), 1)


def fill_template(template, rep, number):
    """A template's address for segment `number` (0 for the init segment), filled as players do."""
    def value(match):
        if match[0] == "$$":
            return "$"
        found = {"RepresentationID": rep.get("id"), "Bandwidth": rep.get("bandwidth"),
                 "Number": number, "Time": number * 2000}[match[1]]
        return format(int(found), match[2][1:]) if match[2] else str(found)
    return re.sub(r"\$\$|\$(RepresentationID|Number|Bandwidth|Time)(%0\d+d)?\$", value, template)


def player_fetches(manifest, url):
    """What a player fetches for each Representation: its base chain resolved the standard way,
    segment descriptions inherited from the levels above, the first segments of a template."""
    def q(local):
        return f"{{{MPD}}}{local}"

    def based(element, base):
        base_url = element.find(q("BaseURL"))
        return resolved(base_url.text, base) if base_url is not None \
            and (base_url.text or "").strip() else base

    fetched = []
    root = ElementTree.fromstring(manifest)
    root_base = based(root, url)
    for period in root.findall(q("Period")):
        period_base = based(period, root_base)
        for adaptation_set in period.findall(q("AdaptationSet")):
            set_base = based(adaptation_set, period_base)
            for rep in adaptation_set.findall(q("Representation")):
                base = based(rep, set_base)
                chain = [rep, adaptation_set, period]

                def inherited(kind, pick):
                    return next((found for level in chain
                                 if (element := level.find(q(kind))) is not None
                                 and (found := pick(element))), None)

                media = inherited("SegmentTemplate", lambda element: element.get("media"))
                if media is not None:
                    initialization = inherited("SegmentTemplate",
                                               lambda element: element.get("initialization"))
                    templates_used = ([initialization] if initialization else []) + [media] * 2
                    fetched.append([resolved(fill_template(t, rep, number), base)
                                    for number, t in enumerate(templates_used)])
                    continue
                segments = inherited("SegmentList",
                                     lambda element: element.findall(q("SegmentURL")))
                if segments:
                    fetched.append([resolved(segment.get("media", ""), base)
                                    for segment in segments])
                    continue
                fetched.append([base])
    return fetched


class GeneratedManifestTest(unittest.TestCase):
    @GENERATED
    @given(manifest_urls, manifests_shape)
    def test_players_fetch_through_the_relay_what_they_fetched_upstream(self, url, shape):
        manifest = render_mpd(shape)
        relay = Relay()
        output = manifests.rewrite_dash(manifest, url, relay.relay, relay.relay_base)
        upstream = player_fetches(manifest, url)
        through_relay = [[relay.upstream(address) for address in addresses]
                         for addresses in player_fetches(output, RELAYED_MANIFEST)]
        self.assertEqual(through_relay, upstream)
        self.assertTrue(all(address.startswith(("http://", "https://"))
                            for address in relay.everything()))
        self.assertTrue(all(folder.endswith("/") for folder in relay.folders))
        for address in relay.everything():
            self.assertNotIn(urllib.parse.urlsplit(address).netloc.encode(), output)
        self.assertTrue(output.split(b"\n", 1)[1].startswith(f'<MPD xmlns="{MPD}"'.encode()))

    @GENERATED
    @given(manifest_urls, manifests_shape, st.data())
    def test_damaged_manifests_are_rewritten_or_refused(self, url, shape, data):
        manifest = render_mpd(shape)
        position = data.draw(st.integers(0, len(manifest)))
        damage = data.draw(st.one_of(
            st.binary(max_size=40),
            st.sampled_from([b"<", b">", b"&", b'"', b"<!DOCTYPE MPD>", b"\xff", b"$",
                             b"<ContentProtection/>", b"<BaseURL>file:///x</BaseURL>",
                             b' xlink:href="http://x/"', b"<Period>", b"</Period>",
                             b'<SegmentTemplate media="$Number$"/>', b"&#0;",
                             b"<BaseURL>http://[</BaseURL>", b"<Location>//h:x/</Location>"])))
        cut = data.draw(st.integers(0, 20))
        relay = Relay()
        try:
            damaged = manifest[:position] + damage + manifest[position + cut:]
            output = manifests.rewrite_dash(damaged, url, relay.relay, relay.relay_base)
        except (ManifestRefused, Protected):
            return
        self.assertEqual(ElementTree.fromstring(output).tag.rpartition("}")[2], "MPD")
        self.assertTrue(all(address.startswith(("http://", "https://"))
                            for address in relay.everything()))


if __name__ == "__main__":
    unittest.main()
