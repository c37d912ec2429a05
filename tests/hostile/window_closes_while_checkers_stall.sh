#!/usr/bin/env bash
# The window collects from the built-in fakes, then checks availability against a fake that never
# answers; with sixteen workers hanging on it the user closes the window. The process must end
# with 0 at once, not once the stalled requests time out (15 s).
set -uo pipefail
program=$1
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
closed=
status=
while IFS= read -r line; do
  case $line in
    *"closing the window"*) closed=$(now_ms) ;;
    "exit status "*) status=${line#exit status }; ended=$(now_ms) ;;
    *) echo "$line" ;;  # the program's own messages, a sanitizer's report among them
  esac
done < <(QT_QPA_PLATFORM=offscreen DH_DEMO_STALL_AVAILABILITY=1 DH_PRESS_BUTTON1=1 \
           DH_PRESS_BUTTON2=1 DH_CLOSE_AFTER_MS=1500 "$program" --demo 2>&1 >/dev/null
         echo "exit status $?")
[[ -n $closed ]] || { echo "the window was never closed (status $status)"; exit 1; }
echo "exit status $status, $((ended - closed)) ms after the close"
[[ $status -eq 0 ]] || { echo "the program ended with $status, not 0"; exit 1; }
# A generous bound, far below the 15 s the stalled requests would hold a waiting exit.
(( ended - closed < 5000 )) || { echo "the program waited for its workers"; exit 1; }
