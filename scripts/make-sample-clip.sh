#!/bin/sh
# Makes the short sample clip that the reference parse service serves: a few seconds of moving
# picture with a tone, as WebM (VP8 + Vorbis), MP4 (H.264 + AAC) and an HLS rendition
# (hls/sample.m3u8: H.264 + AAC in 2-second MPEG-TS segments). Kept once made.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/media"}
mkdir -p "$out"

encode() {
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=6" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
    -shortest "$@"
}

make_clip() {
  target=$1
  shift
  if [ -s "$target" ]; then
    return 0
  fi
  # Written beside the target first, so an interrupted run leaves no half file behind.
  tmp="$target.part"
  encode "$@" "$tmp"
  mv "$tmp" "$target"
}

make_hls() {
  target=$1
  if [ -s "$target/sample.m3u8" ]; then
    return 0
  fi
  tmp="$target.part"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  # A key frame every 2 s (50 frames), so that each segment starts with one.
  encode -c:v libx264 -pix_fmt yuv420p -profile:v baseline -g 50 -keyint_min 50 \
    -sc_threshold 0 -c:a aac -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_filename "$tmp/sample-%d.ts" "$tmp/sample.m3u8"
  rm -rf "$target"
  mv "$tmp" "$target"
}

make_clip "$out/sample.webm" -c:v libvpx -b:v 800k -c:a libvorbis -f webm
make_clip "$out/sample.mp4" -c:v libx264 -pix_fmt yuv420p -profile:v baseline -c:a aac \
  -movflags +faststart -f mp4
make_hls "$out/hls"
echo "$out/sample.webm"
echo "$out/sample.mp4"
echo "$out/hls/sample.m3u8"
