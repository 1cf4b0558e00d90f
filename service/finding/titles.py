"""What the player page shows of texts that strangers wrote: page titles, extractor titles and
addresses. The page shows them as text; here they lose what would still mislead as text."""

import re
import unicodedata

MAX_TITLE = 300
# Direction overrides, embeddings and isolates: they would turn the heading around it.
BIDI_CONTROLS = re.compile("[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]")
# yt-dlp carries data of its own in a fragment of the addresses it hands over.
SMUGGLED = re.compile(r"#__youtubedl_smuggle=.*$", re.DOTALL)


def shown_title(text, limit=MAX_TITLE):
    """`text` on one line: no control or direction characters, runs of white space as one
    space, at most `limit` characters (then cut with an ellipsis)."""
    text = BIDI_CONTROLS.sub("", str(text or ""))
    text = "".join(" " if unicodedata.category(c) in ("Cc", "Zl", "Zp") else c for c in text)
    text = " ".join(text.split())
    if len(text) > limit:
        text = text[:limit - 1].rstrip() + "\u2026"
    return text


# Escaped characters beyond ASCII, which a browser's address bar shows as the characters.
NON_ASCII_ESCAPES = re.compile(r"(?:%[89A-Fa-f][0-9A-Fa-f])+")


def _readable(escapes):
    try:
        text = bytes.fromhex(escapes.group().replace("%", "")).decode("utf-8")
    except UnicodeDecodeError:
        return escapes.group()
    # Controls, and format characters (the direction controls among them), stay escaped.
    if any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for c in text):
        return escapes.group()
    return text


def shown_address(address):
    """`address` without yt-dlp's smuggled fragment (its headers and data), with the escapes of
    characters beyond ASCII shown as the characters (not those that would mislead as text)."""
    return NON_ASCII_ESCAPES.sub(_readable, SMUGGLED.sub("", str(address or "")))
