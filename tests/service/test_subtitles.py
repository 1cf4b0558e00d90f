"""Subtitles made into WebVTT: SRT and TTML as real files come, hostile ones refused in bounds."""

import unittest

from service_case import SiteCase
from web_fixtures import renditions
from relaying import subtitles  # noqa: E402 - service_case puts the service on the path
from relaying.subtitles import SubtitlesRefused, to_webvtt  # noqa: E402



def vtt(*cues):
    return "WEBVTT\n\n" + "".join("%s --> %s\n%s\n\n" % cue for cue in cues)


TT = '<tt xmlns="http://www.w3.org/ns/ttml" xmlns:ttp="http://www.w3.org/ns/ttml#parameter" ' \
     'xmlns:tts="http://www.w3.org/ns/ttml#styling" %s><body><div>%s</div></body></tt>'


def tt(paragraphs, parameters=""):
    return (TT % (parameters, paragraphs)).encode()


class SrtTest(unittest.TestCase):
    def test_srt_files_as_they_come(self):
        one = ("00:00:01.000", "00:00:02.500", "Hello")
        table = [
            ("plain", b"1\n00:00:01,000 --> 00:00:02,500\nHello\n", vtt(one)),
            ("byte order mark and CRLF", b"\xef\xbb\xbf1\r\n00:00:01,000 --> 00:00:02,500\r\n"
             b"Hello\r\n\r\n", vtt(one)),
            ("old Mac line ends", b"1\r00:00:01,000 --> 00:00:02,500\rHello\r", vtt(one)),
            ("no index, period millis", b"00:00:01.000 --> 00:00:02.500\nHello\n", vtt(one)),
            ("short fraction is a fraction", b"00:00:01,5 --> 00:00:02,75\nHi\n",
             vtt(("00:00:01.500", "00:00:02.750", "Hi"))),
            ("no blank line between cues", b"1\n00:00:01,000 --> 00:00:02,500\nHello\n2\n"
             b"00:00:03,000 --> 00:00:04,000\nAgain\n",
             vtt(one, ("00:00:03.000", "00:00:04.000", "Again"))),
            ("two lines, trailing spaces", b"1\n00:00:01,000 --> 00:00:02,500\n  Hello  \nyou\n",
             vtt(("00:00:01.000", "00:00:02.500", "Hello\nyou"))),
            ("blank and backwards cues dropped", b"1\n00:00:01,000 --> 00:00:02,000\n\n\n"
             b"2\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n3\n00:00:01,000 --> "
             b"00:00:02,500\nHello\n", vtt(one)),
            ("tags: kept, dropped, escaped", b"1\n00:00:01,000 --> 00:00:02,500\n"
             b"<i>a</i> <B>b</B> <font color=\"#ff0\">c</font> {\\an8}d & e < f --> g\n",
             vtt(("00:00:01.000", "00:00:02.500",
                  "<i>a</i> <b>b</b> c d &amp; e &lt; f --&gt; g"))),
            ("a script tag is text", b"1\n00:00:01,000 --> 00:00:02,500\n<script>x</script>\n",
             vtt(("00:00:01.000", "00:00:02.500", "x"))),
            ("hours past 99", b"1\n123:04:05,006 --> 123:04:06,000\nLate\n",
             vtt(("123:04:05.006", "123:04:06.000", "Late"))),
            ("Windows code page", "1\n00:00:01,000 --> 00:00:02,500\nCaf\xe9\n".encode("cp1252"),
             vtt(("00:00:01.000", "00:00:02.500", "Caf\xe9"))),
            ("nothing", b"", vtt()),
        ]
        for name, data, expected in table:
            with self.subTest(name):
                self.assertEqual(to_webvtt(data, "srt"), expected)


class TtmlTest(unittest.TestCase):
    def test_ttml_files_as_they_come(self):
        table = [
            ("clock times", tt('<p begin="00:00:01.000" end="00:00:02.500">Hello</p>'),
             vtt(("00:00:01.000", "00:00:02.500", "Hello"))),
            ("clock with frames", tt('<p begin="00:00:01:15" end="00:00:02:00">Hi</p>',
                                     'ttp:frameRate="30"'),
             vtt(("00:00:01.500", "00:00:02.000", "Hi"))),
            ("ticks at the file's rate", tt('<p begin="10000000t" end="25000000t">Hi</p>',
                                            'ttp:tickRate="10000000"'),
             vtt(("00:00:01.000", "00:00:02.500", "Hi"))),
            ("offsets and dur", tt('<p begin="1.5s" dur="500ms">A</p><p begin="0.05m" '
                                   'end="4s">B</p>'),
             vtt(("00:00:01.500", "00:00:02.000", "A"), ("00:00:03.000", "00:00:04.000", "B"))),
            ("times inside a timed div", tt('<div begin="10s"><p begin="1s" end="2s">In</p>'
                                            '</div>'),
             vtt(("00:00:11.000", "00:00:12.000", "In"))),
            ("br, nested spans, styling",
             tt('<p begin="1s" end="2s">One<br/>two <span tts:fontStyle="italic">it '
                '<span tts:fontWeight="bold">bold</span></span> &amp; &lt;x&gt;</p>'),
             vtt(("00:00:01.000", "00:00:02.000",
                  "One\ntwo <i>it <b>bold</b></i> &amp; &lt;x&gt;"))),
            ("whitespace collapsed", tt('<p begin="1s" end="2s">\n   a\n    b   </p>'),
             vtt(("00:00:01.000", "00:00:02.000", "a b"))),
            ("old namespace, prefixed elements",
             b'<tt:tt xmlns:tt="http://www.w3.org/2006/10/ttaf1"><tt:body><tt:div>'
             b'<tt:p tt:begin="1s" tt:end="2s">Old</tt:p></tt:div></tt:body></tt:tt>',
             vtt(("00:00:01.000", "00:00:02.000", "Old"))),
            ("untimed and empty paragraphs dropped, cues in time order",
             tt('<p begin="5s" end="6s">Later</p><p>never</p><p begin="1s" end="2s"> </p>'
                '<p begin="1s" end="2s">First</p>'),
             vtt(("00:00:01.000", "00:00:02.000", "First"),
                 ("00:00:05.000", "00:00:06.000", "Later"))),
        ]
        for name, data, expected in table:
            with self.subTest(name):
                self.assertEqual(to_webvtt(data, "ttml"), expected)

    def test_hostile_files_are_refused_in_bounds(self):
        laughs = (b'<?xml version="1.0"?><!DOCTYPE tt [<!ENTITY a "aaaaaaaaaa">'
                  b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
                  b'<tt xmlns="http://www.w3.org/ns/ttml"><body><div>'
                  b'<p begin="1s" end="2s">&b;</p></div></body></tt>')
        external = (b'<?xml version="1.0"?>'
                    b'<!DOCTYPE tt [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                    b'<tt xmlns="http://www.w3.org/ns/ttml"><body><div><p begin="1s" end="2s">'
                    b'&x;</p></div></body></tt>')
        deep = tt('<p begin="1s" end="2s">%sx%s</p>' % ("<span>" * 200, "</span>" * 200))
        many = tt('<p begin="1s" end="2s">x</p>' * (subtitles.MAX_CUES + 1))
        table = [
            ("entities", laughs, "ttml"),
            ("external entity", external, "ttml"),
            ("not well formed", b"<tt><body>", "ttml"),
            ("not TTML", b"<html><body/></html>", "ttml"),
            ("deep nesting", deep, "ttml"),
            ("too many cues", many, "ttml"),
            ("too large", b"x" * (subtitles.MAX_BYTES + 1), "srt"),
            ("WebVTT that is not", b"1\n00:00:01,000 --> 00:00:02,000\nx\n", "vtt"),
            ("unknown format", b"x", "ass"),
        ]
        for name, data, fmt in table:
            with self.subTest(name):
                with self.assertRaises(SubtitlesRefused):
                    to_webvtt(data, fmt)

    def test_webvtt_passes_with_its_mark_and_line_ends_made_plain(self):
        self.assertEqual(to_webvtt(b"\xef\xbb\xbfWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nx",
                                   "vtt"), "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n")


class ExtractedSubtitlesTest(SiteCase):
    """A page whose extraction gives subtitles in three formats and files in two sizes."""


    def test_subtitles_come_as_webvtt_under_the_play_and_the_sizes_as_formats(self):
        answer = self.ask(self.web.site + "/subtitled.html")
        self.assertIsNotNone(answer.play, answer.text)
        play = answer.play
        self.assertEqual([s["label"] for s in play["subtitles"]],
                         ["English", "Fran\u00e7ais", "Deutsch"])
        self.assertEqual(sorted(f["height"] for f in play["formats"]), [180, 360])
        for named in play["subtitles"] + play["formats"]:
            self.assertTrue(named["address"].startswith("/relay/%s/" % play["token"]), named)
        cues = {"vtt": renditions.CUE, "srt": "<i>%s</i>" % renditions.CUE,
                "ttml": renditions.CUE}
        for named in play["subtitles"]:
            with self.subTest(named["format"]):
                status, content_type, body = self.get(named["address"])
                self.assertEqual((status, content_type), (200, "text/vtt; charset=utf-8"))
                text = body.decode("utf-8")
                self.assertTrue(text.startswith("WEBVTT\n"), text)
                self.assertIn("\n%s\n" % cues[named["format"]], text)

    def test_what_is_no_subtitle_file_is_refused(self):
        play = self.ask(self.web.site + "/subtitled.html").play
        # The play's media file asked for as subtitles: named by the play, but no WebVTT.
        status, _, _ = self.get(play["address"].split("?")[0] + "?as=vtt&from=vtt")
        self.assertEqual(status, 502)


if __name__ == "__main__":
    unittest.main()
