# Sourced by the bench scripts: the clips they play, made once and kept.
# make_bench_clip DIR HEIGHT CODEC [SECONDS]: prints the clip's path. 16:9,
# 30 fps, grain all over and red arrows crossing it (one across, one
# upright going down). CODEC: h264, huffyuv or raw (BGR in AVI, since
# Matroska takes no raw BGR; at 4K 25 MB a frame, so 3 s unless SECONDS
# says otherwise, to be looped).
make_bench_clip() {
  local dir=$1 h=$2 codec=$3 seconds=${4:-10} w=$(($2 * 16 / 9)) args container=mkv
  case $codec in
    h264) args=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p) ;;
    huffyuv) args=(-c:v huffyuv -pix_fmt yuv422p) ;;
    raw) args=(-c:v rawvideo -pix_fmt bgr24) container=avi
         [ -z "${4:-}" ] && [ "$h" -gt 1080 ] && seconds=3 ;;
    *) echo "make_bench_clip: unknown codec $codec" >&2; return 1 ;;
  esac
  local out="$dir/${h}p-$codec.$container"
  [ -z "${4:-}" ] || [ "$seconds" = 10 ] || out="$dir/${h}p-$codec-${seconds}s.$container"
  [ -s "$out" ] && { echo "$out"; return; }
  mkdir -p "$dir"
  local a=$((h / 6)) arrow
  arrow=$(mktemp --suffix=.png)
  convert -size "$((2 * a))x$a" xc:none -fill '#e01010' \
    -draw "polygon 0,$((a / 3)) $a,$((a / 3)) $a,0 $((2 * a)),$((a / 2)) $a,$a $a,$((2 * a / 3)) 0,$((2 * a / 3))" \
    "$arrow"
  ffmpeg -v error -y -f lavfi -i "color=c=0x707070:s=${w}x$h:r=30:d=$seconds" -i "$arrow" \
    -filter_complex "[0]noise=alls=24:allf=t,format=rgb24[g];[1]split[a][b];[b]rotate=PI/2:ow=ih:oh=iw:c=none[v];[g][a]overlay=x='mod(t*W/3,W)-w/2':y=H/4[ga];[ga][v]overlay=x=W*2/3:y='mod(t*H/2,H)-h/2'" \
    -frames:v $((30 * seconds)) "${args[@]}" "$out.part.$container" >&2
  local status=$?
  rm -f "$arrow"
  [ $status -eq 0 ] && mv "$out.part.$container" "$out" || { rm -f "$out.part.$container"; return 1; }
  echo "$out"
}
