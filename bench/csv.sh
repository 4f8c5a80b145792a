# The figures of a bench script as CSV as well, for bench/plot. Sourced by
# the scripts:
#   csv_open NAME "col1,col2,..."   starts $QV_BENCH_CSV_DIR/NAME.csv
#                                   (default: build-release/bench/)
#   csv_row v1 v2 ...               appends one row
# Values are numbers and plain labels; a label with a comma is quoted.
csv_file=
csv_open() {
  local dir=${QV_BENCH_CSV_DIR:-$root/build-release/bench}
  mkdir -p "$dir"
  csv_file=$dir/$1.csv
  printf '%s\n' "$2" >"$csv_file"
  echo "(figures also in $csv_file)"
}
csv_row() {
  local line="" v
  for v in "$@"; do
    case $v in *,* | *\"*) v="\"${v//\"/\"\"}\"" ;; esac
    line+=${line:+,}$v
  done
  printf '%s\n' "$line" >>"$csv_file"
}
