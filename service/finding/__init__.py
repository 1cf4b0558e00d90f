"""Finding the media behind a typed address: the page, yt-dlp and the page finder."""
