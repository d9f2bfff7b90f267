#!/usr/bin/env bash
# What run.sh shows: the daemon started on a scratch device root under run/, with its module
# threads and its log, then a session of requests, each with the parameters its method needs, and
# their answers. With 1 as the argument it stops the daemon at the end, and exits 0 only if every
# request was answered with a success.
set -euo pipefail
once=${1:-1}
root=$PWD/run/root
rm -rf "$root"
KZR_BIN=$PWD/build/bin tools/mkroot "$root" >/dev/null
: >"$root/kzr-resource/resource/velmond_log_enable"
# A memory card with a folder and a file, for the SD-sharing requests.
mkdir -p "$root/media/card/Music"
printf 'hello\n' >"$root/media/card/readme.txt"
: >"$root/dev/mmcblk0p1"

KZR_ROOT=$root PATH=$root/bin:$PATH build/bin/velmond >"$PWD/run/velmond.out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  grep -q '^thread_misc ' "$root/var/velmond_thread_pid" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q '^thread_misc ' "$root/var/velmond_thread_pid" 2>/dev/null; then
  echo "velmond did not start its modules; see run/velmond.out" >&2
  exit 1
fi
echo "velmond is running on the device root $root (pid $pid)"
echo "module threads:"
sed 's/^/  /' "$root/var/velmond_thread_pid"
echo "start of its log (data/velmond.log):"
grep -m 1 'start here' "$root/data/velmond.log" | sed 's/^/  /' || true

# A short session over the local web socket: each request and its answer, printed readably. Every
# module is built; each answer is a success.
session=(
  'json|{"jsonrpc":"2.0","id":"1","method":"GetSimStatus","params":{}}'
  'form|getSysteminfo'
  'json|{"jsonrpc":"2.0","id":"5","method":"SendUSSD","params":{"UssdType":1,"UssdContent":"*100#"}}'
  'json|{"jsonrpc":"2.0","id":"6","method":"GetUSSDSendResult","params":{}}'
  'json|{"jsonrpc":"2.0","id":"7","method":"GetSystemStatus","params":{}}'
  'json|{"jsonrpc":"2.0","id":"2","method":"GetNetworkInfo","params":{}}'
  'json|{"jsonrpc":"2.0","id":"8","method":"GetNetworkSettings","params":{}}'
  'json|{"jsonrpc":"2.0","id":"17","method":"GetProfileList","params":{}}'
  'json|{"jsonrpc":"2.0","id":"18","method":"Connect","params":{}}'
  'json|{"jsonrpc":"2.0","id":"19","method":"GetConnectionState","params":{}}'
  'json|{"jsonrpc":"2.0","id":"9","method":"SearchNetwork","params":{}}'
  'json|{"jsonrpc":"2.0","id":"3","method":"GetSMSSettings","params":{}}'
  'json|{"jsonrpc":"2.0","id":"8","method":"getSmsInitState","params":{}}'
  'form|getSmsInitState'
  'form|getSMSlist&key=inbox&pageNum=1'
  'form|getWanInfo'
  'json|{"jsonrpc":"2.0","id":"8","method":"GetLanSettings","params":{}}'
  'json|{"jsonrpc":"2.0","id":"20","method":"GetWlanSettings","params":{}}'
  'json|{"jsonrpc":"2.0","id":"9","method":"getFirewallSwitch","params":{}}'
  'json|{"jsonrpc":"2.0","id":"10","method":"GetCurrentLanguage","params":{}}'
  'json|{"jsonrpc":"2.0","id":"11","method":"SetDeviceBackup","params":{}}'
  'json|{"jsonrpc":"2.0","id":"12","method":"SetUsageSettings","params":{"BillingDay":15,"MonthlyPlan":5368709120,"Unit":1,"TimeLimitFlag":0,"TimeLimitTimes":600,"AutoDisconnFlag":1}}'
  'json|{"jsonrpc":"2.0","id":"13","method":"GetUsageSettings","params":{}}'
  'json|{"jsonrpc":"2.0","id":"14","method":"GetUsageRecord","params":{}}'
  'json|{"jsonrpc":"2.0","id":"15","method":"GetUsbcardStatus","params":{}}'
  'form|getSDFileList'
  'json|{"jsonrpc":"2.0","id":"16","method":"getLogConfig","params":{}}'
)
# An error answer: a JSON-RPC "error" member, or a form answer whose "error" is not 0.
failed() { python3 -c 'import json,sys
try: e=json.loads(sys.stdin.read()).get("error", 0)
except (ValueError, AttributeError): sys.exit(1)
sys.exit(0 if e not in (0, "0") else 1)'; }
pretty() { python3 -c 'import json,sys
t=sys.stdin.read()
try: print(json.dumps(json.loads(t), indent=2))
except ValueError: print(t, end="")' | sed 's/^/    /'; }
unanswered=0
errors=0
echo "web session:"
for entry in "${session[@]}"; do
  kind=${entry%%|*}
  text=${entry#*|}
  form=()
  [ "$kind" = form ] && form=(--form)
  echo "  $kind request: $text"
  if answer=$(build/bin/webcall --root "$root" "${form[@]}" "$text"); then
    echo "  answer:"
    printf '%s\n' "$answer" | pretty
    printf '%s' "$answer" | failed && errors=$((errors + 1))
  else
    echo "  NO ANSWER"
    unanswered=$((unanswered + 1))
  fi
done
# An SMS to two numbers, once the store is loaded (two seconds after the card is ready), and its
# result polled until the job has ended.
json() { build/bin/webcall --root "$root" "{\"jsonrpc\":\"2.0\",\"id\":\"20\",\"method\":\"$1\",\"params\":${2:-{\}}}"; }
for _ in $(seq 100); do
  json getSmsInitState | grep -Eq '"state": *0' && break
  sleep 0.1
done
send='{"PhoneNumber":["+33611111111","+33622222222"],"SMSContent":"Hello from the demo","SMSId":0}'
echo "  json request: SendSMS $send"
if answer=$(json SendSMS "$send"); then
  echo "  answer:"
  printf '%s\n' "$answer" | pretty
  result=
  for _ in $(seq 100); do
    result=$(json GetSendSMSResult) || break
    printf '%s' "$result" | grep -Eq '"SendStatus": *1' || break
    sleep 0.1
  done
  echo "  json request: GetSendSMSResult (polled while it answers 1)"
  echo "  answer:"
  printf '%s\n' "$result" | pretty
  printf '%s' "$result" | grep -Eq '"SendStatus": *2' || unanswered=$((unanswered + 1))
else
  echo "  NO ANSWER"
  unanswered=$((unanswered + 1))
fi
if [ "$once" = 1 ]; then
  [ "$unanswered" = 0 ] || { echo "$unanswered request(s) unanswered" >&2; exit 1; }
  [ "$errors" = 0 ] || { echo "$errors request(s) answered with an error" >&2; exit 1; }
  exit 0
fi
echo "Ctrl-C stops it."
wait $pid
