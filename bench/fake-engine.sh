#!/bin/sh
# A stand-in for yt-dlp that leaves the job table as a day of use leaves it: finished
# videos and subtitles, a playlist, failures, and downloads still running. The link says
# which: https://www.youtube.com/watch?v=benchNN&kind=video|subs|list|fail|hang
PATH=/usr/bin:/bin
out= prev= url= video=1
for a in "$@"; do
  [ "$prev" = --paths ] && out=$a; [ "$a" = --skip-download ] && video=0; prev=$a; url=$a
done
n=${url##*v=bench}; n=${n%%&*}; n=${n#0}
kind=${url##*kind=}
set -- "서울 야경 산책 4K 브이로그 | 한강 공원에서 남산 타워까지" \
       "집에서 만드는 김치찌개 황금 레시피 (재료 손질부터 끓이기까지)" \
       "초보자를 위한 파이썬 강의 3강 - 함수와 모듈 완벽 정리" \
       "[라이브 다시보기] 주말 밤 재즈 피아노 연주 모음" \
       "제주도 한 달 살기 브이로그 EP.7 | 오름과 바다" \
       "아이폰 카메라 설정 꿀팁 10가지 총정리" \
       "역사 다큐멘터리 - 조선의 과학 기술 1부" \
       "하루 10분 홈트레이닝 | 전신 스트레칭 루틴"
i=$((n % $# + 1)); eval title=\${$i}
title="$title #$n"
s=$(printf '\037')

# progress SIZE STEPS ITEM ITEMS: download progress lines of one file.
progress() {
  k=1
  while [ "$k" -le "$2" ]; do
    printf '@D@%sdownloading%s%d%s%d%sNA%s%d.25%s%d%sNA%sNA%s%s%s%s%s%s\n' "$s" "$s" $(($1 * k / $2)) "$s" "$1" \
      "$s" "$s" $((2000000 + k * 1000)) "$s" $(($2 - k)) "$s" "$s" "$s" "$3" "$s" "$4" "$s" "$title"
    k=$((k + 1))
  done
}
finish() {
  printf '@D@%sfinished%s%d%s%d%sNA%sNA%sNA%sNA%sNA%s%s%s%s%s%s\n' "$s" "$s" "$1" "$s" "$1" "$s" "$s" "$s" "$s" \
    "$s" "$s" "$2" "$s" "$3" "$s" "$title"
}
# save NAME: the merged file and its final-file line.
save() {
  printf 'media' > "$out/$1"
  printf '[Merger] Merging formats into "%s"\n' "$out/$1"
  printf '@P@%sstarted%sMerger\n@P@%sfinished%sMerger\n' "$s" "$s" "$s" "$s"
  printf '@F@%s\n' "$out/$1"
}

printf '[youtube] Extracting URL: %s\n[youtube] bench%s: Downloading webpage\n' "$url" "$n"
printf '[info] bench%s: Downloading 1 format(s): 137+140\n' "$n"
case "$kind" in
  video)
    progress 73400320 20 NA NA; finish 73400320 NA NA
    save "$title.mp4" ;;
  subs)
    printf '[info] Writing video subtitles to: %s\n' "$out/$title.ko.vtt"
    printf '1\n00:00:01,000 --> 00:00:03,000\n안녕하세요, 오늘의 영상을 시작하겠습니다.\n\n2\n00:00:06,000 --> 00:00:08,000\n끝까지 봐 주셔서 감사합니다.\n' \
      > "$out/$title.ko.srt"
    [ $video = 1 ] || exit 0
    progress 41943040 20 NA NA; finish 41943040 NA NA
    save "$title.mp4" ;;
  list)
    for item in $(seq 24); do
      progress 31457280 5 "$item" 24; finish 31457280 "$item" 24
      save "$title - $item화.mp4"
    done ;;
  fail)
    echo "ERROR: [youtube] bench$n: Video unavailable. This video has been removed by the uploader"
    exit 1 ;;
  hang)
    progress 209715200 8 NA NA
    exec sleep 3600 ;;
esac
exit 0
