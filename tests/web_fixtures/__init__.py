"""Stand-ins for the web that the tests share: fixture media made with ffmpeg (media.py) and two
loopback origins that serve it, a site and its media server (origins.py). Put tests/ on
sys.path and import them as web_fixtures.media and web_fixtures.origins."""
