"""Scenes for test_reach, run inside a network namespace of their own: loopback there also
carries 203.0.113.7 and .8, addresses of the public class, for a public site and its media
server. Prints {scene: [played, what the page says]} as JSON."""

import json
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from service_case import Answer, ServiceCase

PUBLIC_SITE, PUBLIC_MEDIA = "203.0.113.7", "203.0.113.8"
PORT = 8080


class Site(BaseHTTPRequestHandler):
    """Every host serves the same paths; `loop` is the loopback site's address."""

    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        loop = self.server.loop
        path = urllib.parse.urlsplit(self.path).path
        pages = {
            "/names-public.html": '<video src="http://%s:%d/clip.mp4"></video>'
                                  % (PUBLIC_MEDIA, PORT),
            "/names-loopback.html": '<video src="%s/clip.mp4"></video>' % loop,
            "/names-localhost.html": '<video src="%s/clip.mp4"></video>'
                                     % loop.replace("127.0.0.1", "localhost"),
            "/frames-loopback.html": '<iframe src="%s/names-loopback.html"></iframe>' % loop,
            "/names-playlist.html": '<video src="http://%s:%d/list.m3u8"></video>'
                                    % (PUBLIC_MEDIA, PORT),
            # Only yt-dlp reads JSON-LD: its fetch of the playlist goes through the guard.
            "/jsonld-loopback.html": '<script type="application/ld+json">{"@context": '
                                     '"https://schema.org", "@type": "VideoObject", "name": "x",'
                                     ' "contentUrl": "%s/ld/list.m3u8"}</script>' % loop,
        }
        if path in pages:
            self.answer(200, "text/html", pages[path].encode())
        elif path == "/to-loopback.html":
            self.send_response(302)
            self.send_header("Location", loop + "/names-loopback.html")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/list.m3u8":
            self.answer(200, "application/vnd.apple.mpegurl", (
                "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n%s/seg.ts\n#EXT-X-ENDLIST\n"
                % loop).encode())
        elif path.endswith((".mp4", ".ts")):
            self.answer(200, "video/mp4", b"\0\0\0\x18ftypmp42")
        else:
            self.answer(404, "text/plain", b"no")

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def site(host, port, loop):
    server = ThreadingHTTPServer((host, port), Site)
    server.daemon_threads = True
    server.loop = loop
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Scenes(ServiceCase):
    def runTest(self):  # noqa: N802 - unittest's name
        pass


def main():
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "addr", "add", PUBLIC_SITE + "/32", "dev", "lo"],
                    ["ip", "addr", "add", PUBLIC_MEDIA + "/32", "dev", "lo"]):
        subprocess.run(command, check=True)
    loop_server = site("127.0.0.1", 0, "")
    loop = "http://127.0.0.1:%d" % loop_server.server_address[1]
    loop_server.loop = loop
    site(PUBLIC_SITE, PORT, loop)
    site(PUBLIC_MEDIA, PORT, loop)
    Scenes.setUpClass()
    scenes = Scenes()
    public = "http://%s:%d" % (PUBLIC_SITE, PORT)
    seen = {}

    def scene(name, address, headers=None):
        answer = scenes.ask(address, headers)
        seen[name] = [answer.play is not None, " ".join(answer.text.split())]
        return answer

    scene("loopback page names loopback media", loop + "/names-loopback.html")
    scene("public page names public media", public + "/names-public.html")
    scene("public page names loopback media", public + "/names-loopback.html")
    scene("public page names loopback media by name", public + "/names-localhost.html")
    scene("public page frames a loopback page", public + "/frames-loopback.html")
    scene("public page redirects to loopback", public + "/to-loopback.html")
    answer = scene("public playlist names a loopback segment", public + "/names-playlist.html")
    if answer.play:
        _, _, playlist = scenes.get(answer.play["address"])
        segment = [line for line in playlist.decode().splitlines() if line.startswith("/relay/")]
        status, _, body = scenes.get(segment[0])
        seen["the relay refuses that segment"] = [status == 200, body.decode()]
    scene("public JSON-LD names a loopback playlist", public + "/jsonld-loopback.html")
    scene("another site asks for a loopback page", loop + "/names-loopback.html",
          {"Referer": public + "/", "Sec-Fetch-Site": "cross-site"})
    answer = scene("typed loopback media plays directly", loop + "/clip.mp4")
    Scenes.tearDownClass()
    json.dump(seen, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
