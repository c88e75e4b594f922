#!/usr/bin/env bash
# quillo-detect on files against decoding alone, in one run: for clips of
# three sizes in H.264 and HuffYUV, each pinned to 1, 2, 4 and all cores,
# `quillo-detect CLIP` (a JSON line a frame, all counted) and
# `ffmpeg -i CLIP -f null -` take turns; prints the median frames a second
# of each and how many times longer quillo-detect takes than decoding
# alone, in wall time and in CPU time (user + system, which a busy machine
# inflates less), and the CPU time a frame takes each.
#   bench/detect_throughput.sh [BUILD_DIR]                (build/default)
# Settings (environment):
#   CORES     core counts, "all" for no pinning ("1 2 4 all")
#   CLIPS     HEIGHT:CODEC pairs, CODEC h264 or huffyuv (720, 1080, 2160 with both)
#   REPEAT    runs of each side per row, the median is printed (5)
#   SECONDS_OF_CLIP  clip length (10 s, 300 frames; 4 s at 2160p, whose
#             HuffYUV clip would otherwise take 5 GB)
#   DETECT_ARGS      more options for quillo-detect (e.g. --explain)
#   CPUS      the cores to pin to, in order ("0-14"); a count takes the last
#             ones of the list, away from core 0 where other work tends to go
#   CLIP_DIR  where the clips are made once and kept (/tmp/quillo-bench-clips)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
detect=$build/bin/quillo-detect
core_counts=${CORES:-1 2 4 all}
repeat=${REPEAT:-5}
seconds=${SECONDS_OF_CLIP:-}
clip_dir=${CLIP_DIR:-/tmp/quillo-bench-clips}
clips=${CLIPS:-720:h264 720:huffyuv 1080:h264 1080:huffyuv 2160:h264 2160:huffyuv}
read -r -a detect_args <<<"${DETECT_ARGS:-}"
for tool in ffmpeg ffprobe taskset convert; do
  command -v "$tool" >/dev/null || { echo "detect_throughput: needs $tool (scripts/install-deps test)" >&2; exit 1; }
done
[ -x "$detect" ] || { echo "detect_throughput: $detect is missing; build first" >&2; exit 1; }
. bench/bench_clips.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cores to pin to, in order; a count takes the last ones.
mapfile -t allowed < <(echo "${CPUS:-$(taskset -cp $$ | sed 's/.*: //')}" | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
pinned() { # COUNT COMMAND...
  local n=$1
  shift
  if [ "$n" = all ]; then "$@"; return; fi
  [ "$n" -le "${#allowed[@]}" ] || { echo "detect_throughput: only ${#allowed[@]} cores" >&2; exit 1; }
  taskset -c "$(IFS=,; echo "${allowed[*]: -$n}")" "$@"
}
times_of() { # COMMAND...: wall and CPU (user + system) seconds; its output in $work/out
  local TIMEFORMAT='%R %U %S' t
  t=$({ time "$@" >"$work/out" 2>"$work/err"; } 2>&1) ||
    { echo "detect_throughput: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(uptime)"
echo "cores allowed: ${#allowed[@]}; $(nproc --all) in the machine; median of $repeat runs each"
printf '%-13s %5s %6s %11s %11s %7s %9s %11s %11s\n' clip cores frames "detect fps" "decode fps" \
  ratio "cpu ratio" "detect cpu" "decode cpu"
for spec in $clips; do
  h=${spec%%:*} codec=${spec#*:}
  length=${seconds:-$([ "$h" -gt 1080 ] && echo 4 || echo 10)}
  clip=$(make_bench_clip "$clip_dir" "$h" "$codec" "$length")
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$clip")
  for n in $core_counts; do
    : >"$work/ours" >"$work/floor"
    for _ in $(seq "$repeat"); do
      times_of pinned "$n" ffmpeg -nostdin -v error -i "$clip" -f null - >>"$work/floor"
      times_of pinned "$n" "$detect" --quiet "${detect_args[@]}" "$clip" >>"$work/ours"
      # A run that ends early is no faster; the summary is no frame.
      lines=$(grep -vc '^{"record"' "$work/out")
      [ "$lines" -eq "$frames" ] ||
        { echo "detect_throughput: $clip on $n cores: $lines lines for $frames frames" >&2; exit 1; }
    done
    o=$(cut -d' ' -f1 "$work/ours" | median) oc=$(cut -d' ' -f2 "$work/ours" | median)
    f=$(cut -d' ' -f1 "$work/floor" | median) fc=$(cut -d' ' -f2 "$work/floor" | median)
    awk -v name="${h}p $codec" -v n="$n" -v frames="$frames" -v o="$o" -v f="$f" -v oc="$oc" \
      -v fc="$fc" 'BEGIN { printf "%-13s %5s %6d %11.1f %11.1f %6.2fx %8.2fx %8.2f ms %8.2f ms\n",
                           name, n, frames, frames / o, frames / f, o / f, oc / fc,
                           1000 * oc / frames, 1000 * fc / frames }'
  done
done
echo "load after: $(uptime)"
