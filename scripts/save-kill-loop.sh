#!/usr/bin/env bash
# Kills the program with SIGKILL at random moments of saves that write over a file in place, and
# counts what each kill left. The saves alternate between 64 KiB and 32 KiB of other contents
# over ROM.BIN, which has a second name (TWIN.BIN, a hard link), so that every save is one in
# place. Half the kills fall at random moments of a run, half as soon as the copy of the old
# contents is seen, in the short time in which the save writes over them. A kill may leave the old or the new contents in the file, or the old ones in the copy
# that the save keeps meanwhile, which the next start must then name; a file that holds neither
# with no such copy beside it is torn.
#   bash scripts/save-kill-loop.sh [PROGRAM] [KILLS]     # defaults: build/kv5136, 300
# Prints the figures; exits 1 when a file was torn or a cut-off save went unnamed.
set -euo pipefail
program=$(realpath "${1:-build/kv5136}")
kills=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 65536 /dev/urandom >A.BIN
head -c 32768 /dev/urandom >B.BIN
cp A.BIN ROM.BIN
ln ROM.BIN TWIN.BIN
inode=$(stat -c %i ROM.BIN)
mkfifo pause
exec 3<>pause # read -t on it waits a fraction of a second without a process of its own

# The steps that save the other contents over the file holding $1.
steps_after() {
  if [ "$1" = A ]; then echo "L B 0 B.BIN|S B 0 8000 ROM.BIN"; else echo "L B 0 A.BIN|S B 0 0 ROM.BIN"; fi
}
contents_of() {
  if cmp -s "$1" A.BIN; then echo A; elif cmp -s "$1" B.BIN; then echo B; else echo mixed; fi
}
save() { # the steps of one save, in the background; $! is the program
  IFS='|' read -r load store <<<"$(steps_after "$1")"
  "$program" --com1 sim --batch "$load" "$store" >/dev/null 2>>errors.txt &
}

# When in a run the save takes place: after the start and the load (a run that only loads), up
# to the end of a run that saves too. The kills fall from half-way through the load to the end.
run_us() { # how many microseconds one run of the program with the steps given takes
  local t0=${EPOCHREALTIME/./}
  "$program" --com1 sim --batch "$@" >/dev/null 2>>errors.txt
  echo $((${EPOCHREALTIME/./} - t0))
}
load_us=0 full_us=0 current=A
for _ in 1 2 3 4 5 6; do
  load_us=$((load_us + $(run_us "L B 0 A.BIN") / 6))
  IFS='|' read -r load store <<<"$(steps_after "$current")"
  full_us=$((full_us + $(run_us "$load" "$store") / 6))
  current=$(contents_of ROM.BIN)
done
from_us=$((load_us / 2))
span_us=$((full_us - from_us))
[ "$span_us" -gt 0 ] || span_us=$full_us

too_late=0 old_left=0 new_left=0 kept=0 kept_old=0 kept_new=0 kept_mixed=0 torn=0 unnamed=0 links_lost=0
for ((i = 0; i < kills; i++)); do
  before=$current
  save "$before"
  pid=$!
  if ((i % 2)); then
    # Half the kills fall anywhere in the run, ...
    delay=$((from_us + (RANDOM * 32768 + RANDOM) % (span_us + 1)))
  else
    # ... half as soon as the save's copy of the old contents is seen, while it writes over them
    # (the save runs on while the copy is looked for, so the moment is a random one of its own).
    give_up=$((${EPOCHREALTIME/./} + 5000000))
    until compgen -G '.ROM.BIN.kv5136-old-*' >/dev/null || ! kill -0 "$pid" 2>/dev/null ||
      ((${EPOCHREALTIME/./} > give_up)); do :; done
    delay=0
  fi
  ((delay == 0)) || read -r -t "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))" -u 3 || true
  kill -9 "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" -eq 137 ] || too_late=$((too_late + 1))
  now=$(contents_of ROM.BIN)
  [ "$(stat -c %i ROM.BIN)" = "$inode" ] && [ "$(stat -c %h ROM.BIN)" = 2 ] || links_lost=$((links_lost + 1))
  copy=$(find . -maxdepth 1 -name '.ROM.BIN.kv5136-old-*' | head -n 1)
  if [ -n "$copy" ]; then
    kept=$((kept + 1))
    case $now in
      "$before") kept_old=$((kept_old + 1)) ;;
      mixed) kept_mixed=$((kept_mixed + 1)) ;;
      *) kept_new=$((kept_new + 1)) ;;
    esac
    if [ "$(contents_of "$copy")" != "$before" ]; then
      torn=$((torn + 1))
      echo "kill $i: the kept copy $copy does not hold the old contents" >&2
    fi
    said=$("$program" --com1 sim --batch 'T A11' 2>&1 >/dev/null || true)
    case $said in
      *"a save of $work/ROM.BIN was cut off"*"${copy#./}"*) ;;
      *) unnamed=$((unnamed + 1)) ;;
    esac
    # As the user would: the old contents back into the file (both names), the copy removed.
    cat "$copy" >ROM.BIN
    rm -f "$copy"
    now=$before
  elif [ "$now" = mixed ]; then
    torn=$((torn + 1))
    echo "kill $i: ROM.BIN holds neither the old nor the new contents, and no copy is kept" >&2
    cp A.BIN ROM.BIN.new && cat ROM.BIN.new >ROM.BIN && rm ROM.BIN.new
    now=A
  elif [ "$now" = "$before" ]; then
    old_left=$((old_left + 1))
  else
    new_left=$((new_left + 1))
  fi
  current=$now
done
leftovers=$(find . -maxdepth 1 -name '.ROM.BIN.kv5136-*' ! -name '.ROM.BIN.kv5136-old-*' | wc -l)

echo "save-kill-loop: $kills kills of saves in place (runs that load in $load_us us and save by $full_us us):"
echo "  half at random from $from_us to $((from_us + span_us)) us, half as soon as the copy of the old contents shows"
echo "  old contents left whole:      $old_left"
echo "  new contents complete:        $new_left (the save ended by itself in $too_late of all)"
echo "  cut off, old contents kept:   $kept (the file old $kept_old, new $kept_new, neither $kept_mixed), named at the next start: $((kept - unnamed))"
echo "  torn files:                   $torn"
echo "  second name lost:             $links_lost"
echo "  new files left beside at the end: $leftovers"
[ "$torn" -eq 0 ] && [ "$unnamed" -eq 0 ] && [ "$links_lost" -eq 0 ]
