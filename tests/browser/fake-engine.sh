#!/bin/sh
# A stand-in for yt-dlp that the page's tests control through files in its own folder:
# "go" lets a waiting download or probe finish, "updated" marks a finished engine update;
# the links' own words below name other gates.
# Every call's arguments are appended to calls.log there.
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\n' "$*" >> "$here/calls.log"

wait_for() {  # polls for a file for at most a minute, in short sleeps so a kill ends us quickly
  n=0
  while [ ! -e "$here/$1" ] && [ $n -lt 300 ]; do sleep 0.2; n=$((n + 1)); done
}

paths=""; url=""; probe=0; update=0; subs=0; video=1; cookies=""; force=0
while [ $# -gt 0 ]; do
  case "$1" in
    --version) echo "2025.04.30"; exit 0 ;;
    -U) update=1 ;;
    -J) probe=1 ;;
    --paths) paths="$2"; shift ;;
    --skip-download) video=0 ;;
    --write-subs) subs=1 ;;
    --cookies-from-browser) cookies="$2"; shift ;;
    --force-overwrites) force=1 ;;
    --) url="$2"; break ;;
  esac
  shift
done

if [ $update = 1 ]; then
  wait_for go-update
  touch "$here/updated"
  echo "Latest version: 2025.04.30 from yt-dlp/yt-dlp"
  echo "yt-dlp is up to date (2025.04.30 from yt-dlp/yt-dlp)"
  exit 0
fi

title="다보리 시험 영상 <b>굵게</b>"
stem="다보리 시험 영상"
thumb='data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 16 9%22%3E%3Crect width=%2216%22 height=%229%22 fill=%22%23356%22/%3E%3Ccircle cx=%228%22 cy=%224.5%22 r=%222.5%22 fill=%22%23a8895c%22/%3E%3C/svg%3E'

if [ $probe = 1 ]; then
  case "$url" in
    *wait*) wait_for go-probe ;;
  esac
  case "$url" in
    *live*) echo '{"id":"live1","title":"생방송","is_live":true,"live_status":"is_live","formats":[]}' ;;
    *list*) echo '{"_type":"playlist","title":"시험 재생목록","uploader":"다보리 채널","entries":[{"duration":60,"thumbnail":"'"$thumb"'"},{"duration":90}]}' ;;
    *) echo '{"id":"v1","title":"'"$title"'","uploader":"다보리 채널","duration":754,"thumbnail":"'"$thumb"'","formats":[{"height":1080,"vcodec":"avc1"},{"height":1080,"vcodec":"vp9"},{"height":720,"vcodec":"avc1"},{"height":null,"vcodec":"none"}]}' ;;
  esac
  exit 0
fi

case "$url" in
  *bot*)
    if [ -z "$cookies" ] || [ "$cookies" = none ]; then
      echo "ERROR: [youtube] bot1: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies for the authentication."
      exit 1
    fi ;;
  *403*)
    if [ ! -e "$here/updated" ]; then
      echo "ERROR: unable to download video data: HTTP Error 403: Forbidden"
      exit 1
    fi ;;
esac

progress() {  # status downloaded title
  printf '@D@\037%s\037%s\03750000000\037NA\0373145728\0377\037NA\037NA\037NA\037NA\037%s\n' "$1" "$2" "$title"
}

# "hold-NAME" in a link holds its download until the file "go-NAME" appears.
hold=$(printf '%s' "$url" | sed -n 's/.*hold-\([A-Za-z0-9]*\).*/\1/p')

# "steps": the subtitle first, held at 75 % until "go-sub", then the video.
case "$url" in
  *steps*)
    echo "[info] Writing video subtitles to: $paths/$stem.ko.vtt"
    printf '@D@\037downloading\03715000\03720000\037NA\0372000\0370\037NA\037NA\037NA\037NA\037%s\n' "$title"
    wait_for go-sub ;;
esac

# A playlist of three items, the second held until "go-list".
case "$url" in
  *list*)
    for i in 1 2 3; do
      printf '@D@\037downloading\0375000000\03710000000\037NA\0371000000\0375\037NA\037NA\037%s\0373\037항목 %s\n' "$i" "$i"
      [ "$i" = 2 ] && wait_for go-list
      printf 'video' > "$paths/항목 $i.mp4"
      echo "@F@$paths/항목 $i.mp4"
    done
    exit 0 ;;
esac

# "kept": a video already in the folder stays, unless it is to be replaced.
case "$url" in
  *kept*)
    if [ $video = 1 ] && [ $force = 0 ] && [ -e "$paths/$stem.mp4" ]; then
      echo "[download] $paths/$stem.mp4 has already been downloaded"
      exit 0
    fi ;;
esac

progress downloading 1000000
[ -n "$hold" ] && wait_for "go-$hold"
case "$url" in
  *slow*) n=0; while [ $n -lt 600 ]; do progress downloading $((1000000 + n * 10000)); sleep 0.2; n=$((n + 1)); done ;;
  *wait*) progress downloading 21000000; wait_for go ;;
esac
progress finished 50000000

if [ $video = 1 ]; then
  printf 'video' > "$paths/$stem.mp4"
  echo "@F@$paths/$stem.mp4"
fi
if [ $subs = 1 ]; then
  echo "[info] Writing video subtitles to: $paths/$stem.ko.vtt"
  printf 'WEBVTT\n\n00:01.000 --> 00:03.000\n안녕하세요, 다보리 시험 자막입니다.\n' > "$paths/$stem.ko.vtt"
  printf '1\n00:00:01,000 --> 00:00:03,000\n안녕하세요, 다보리 시험 자막입니다.\n\n2\n00:00:03,500 --> 00:00:05,000\n두 번째 줄입니다.\n' > "$paths/$stem.ko.srt"
fi
exit 0
