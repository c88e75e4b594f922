#!/usr/bin/env bash
# check_template's command line: --help is help, not a file name; bad
# usage gives status 2 and the usage on stderr.
set -u
program=$1
failed=0
# arguments | status | text the output starts with (stdout for 0, else stderr)
while IFS='|' read -r args status start; do
  # shellcheck disable=SC2086  # the arguments are words of the table
  if [ "$status" = 0 ]; then
    out=$("$program" $args 2>/dev/null); got=$?
  else
    out=$("$program" $args 2>&1 >/dev/null); got=$?
  fi
  if [ "$got" != "$status" ] || [[ "$out" != "$start"* ]]; then
    echo "FAIL: check_template $args: status $got, output: ${out%%$'\n'*}"
    failed=1
  fi
done <<'TABLE'
--help|0|usage: check_template
-h|0|usage: check_template
|2|usage: check_template
--bogus|2|check_template: unknown option --bogus
one two|2|usage: check_template
TABLE
exit $failed
