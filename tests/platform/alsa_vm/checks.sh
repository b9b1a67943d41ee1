# The check log of the guest scripts (sourced): pass NAME, fail NAME LINES...,
# show LOG (a program's log without its status lines) and, at the end,
# end_checks, which prints the count and gives status 1 when a check failed.
failures=0
checks=0

pass() {
  checks=$((checks + 1))
  echo "ok   $1"
}
fail() {  # name, then lines that show what happened
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL $1"
  shift
  printf '%s\n' "$@" | sed 's/^/     /'
}
show() { grep -v '^Pattern: .* Line: ' "$@" | sed 's/^/| /' | head -n 30; }
end_checks() {
  echo "$checks checks, $failures failed"
  [ $failures -eq 0 ]
}
