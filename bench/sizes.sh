# shellcheck shell=bash
# The generated boards of each bench size, as bbsgen options; sourced by
# the bench scripts. gen: the board of the scan, rewrite, QOX, qsort and
# MERVION rows; night: a night of downloads over areas of 2,000 entries
# from "small" on; wide: a night over few areas of many files (at full
# size 50 areas of 23,500 entries naming 20,177 files each: a million
# names); log: the size of the logs of short and of long lines.
# bench_sizes SIZE sets the four arrays; false for a size it does not know.
# shellcheck disable=SC2034  # the arrays are the sourcing script's
bench_sizes() {
  case $1 in
    tiny)  gen=(--areas 4 --entries 200 --log-kb 512 --master 5000)
           night=(--areas 4 --entries 200 --downloads 40 --log-kb 1 --master 1)
           wide=(--areas 4 --entries 600 --downloads 20 --log-kb 1 --master 1)
           log=(--log-kb 512) ;;
    small) gen=(--areas 100 --entries 2000 --log-mb 20 --master 100000)
           night=(--areas 100 --entries 2000 --downloads 1000 --log-kb 1 --master 1)
           wide=(--areas 20 --entries 5000 --downloads 100 --log-kb 1 --master 1)
           log=(--log-mb 20) ;;
    full)  gen=(--areas 1000 --entries 2000 --log-mb 200 --master 1000000)
           night=(--areas 100 --entries 2000 --downloads 1000 --log-kb 1 --master 1)
           wide=(--areas 50 --entries 23500 --downloads 100 --log-kb 1 --master 1)
           log=(--log-mb 200) ;;
    *) return 1 ;;
  esac
}
