#!/bin/sh
# Makes the short sample clip that the reference parse service serves: a few seconds of moving
# picture with a 440 Hz tone, as WebM (VP8 + Vorbis), MP4 (H.264 + AAC) and three streamed
# renditions with 2-second segments: HLS (hls/sample.m3u8, MPEG-TS), HLS with the audio as an
# alternate rendition beside a video-only variant (hls-audio/master.m3u8) and DASH with
# separate video and audio adaptation sets (dash/sample.mpd). Each is kept once made.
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

# H.264 with a key frame every 2 s (50 frames), so that each segment starts with one.
segmented_h264() {
  encode -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -profile:v baseline -g 50 \
    -keyint_min 50 -sc_threshold 0 -c:a aac "$@"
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

# make_rendition FOLDER PLAYLIST ARGS...: segments and playlists into FOLDER, made aside and
# moved into place whole; ARGS name the files under $tmp.
make_rendition() {
  target=$1
  playlist=$2
  shift 2
  if [ -s "$target/$playlist" ]; then
    return 0
  fi
  tmp="$target.part"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  segmented_h264 "$@"
  rm -rf "$target"
  mv "$tmp" "$target"
}

make_clip "$out/sample.webm" -c:v libvpx -b:v 800k -c:a libvorbis -f webm
make_clip "$out/sample.mp4" -c:v libx264 -pix_fmt yuv420p -profile:v baseline -c:a aac \
  -movflags +faststart -f mp4
tmp="$out/hls.part"
make_rendition "$out/hls" sample.m3u8 -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_segment_filename "$tmp/sample-%d.ts" "$tmp/sample.m3u8"
tmp="$out/hls-audio.part"
make_rendition "$out/hls-audio" master.m3u8 -f hls -hls_time 2 -hls_playlist_type vod \
  -master_pl_name master.m3u8 \
  -var_stream_map "v:0,agroup:audio,name:video a:0,agroup:audio,name:audio,default:yes" \
  -hls_segment_filename "$tmp/%v/sample-%d.ts" "$tmp/%v/sample.m3u8"
tmp="$out/dash.part"
make_rendition "$out/dash" sample.mpd -f dash -seg_duration 2 -use_template 1 -use_timeline 0 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" \
  -init_seg_name 'init-$RepresentationID$.m4s' \
  -media_seg_name 'chunk-$RepresentationID$-$Number%05d$.m4s' "$tmp/sample.mpd"
echo "$out/sample.webm"
echo "$out/sample.mp4"
echo "$out/hls/sample.m3u8"
echo "$out/hls-audio/master.m3u8"
echo "$out/dash/sample.mpd"
