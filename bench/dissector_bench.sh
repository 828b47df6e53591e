#!/usr/bin/env bash
# How much the Lua dissector costs tshark: a capture of 100,000 frames (50,000
# request/reply exchanges of four functions, IPv4/UDP like orvel-test --pcap
# writes them) read by tshark without and with the dissector, three runs each;
# the medians and their ratio go into bench/RESULTS.md under their own heading.
#   bench/dissector_bench.sh [BUILD_DIR]     (default build; needs orvel-dissector built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
lua=$build/wireshark/orvel.lua
[ -f "$lua" ] || cmake --build "$build" --target orvel-dissector
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture=$work/frames.pcap

/usr/bin/python3 - "$capture" <<'PY'
import struct, sys

def frame(fn, payload):
    b = bytearray([0xA5, fn, 0, len(payload)]) + bytes(payload)
    b[2] = (sum(b) - b[2]) & 0xFF
    return bytes(b)

def udp(src_port, dst_port, data):
    u = struct.pack("!HHHH", src_port, dst_port, 8 + len(data), 0) + data
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(u), 0, 0x4000, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    return ip + u

exchanges = [
    (frame(28, [0]), frame(28, [0, 0, 1, 1, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1]
                            + [0] * 12)),
    (frame(50, [1]), frame(50, [1, 0, 30, 0])),
    (frame(11, []), frame(11, [0x6B, 0x87, 0x01, 0x00])),
    (frame(10, []), frame(10, [10, 20, 30, 5, 6, 124])),
]
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
    t = 0
    for i in range(50000):
        request, reply = exchanges[i % len(exchanges)]
        for packet in (udp(40000, 3100, request), udp(3100, 40000, reply)):
            out.write(struct.pack("<IIII", 1700000000 + t // 1000000, t % 1000000,
                                  len(packet), len(packet)) + packet)
            t += 500
PY

# Milliseconds of one tshark run over the capture; its lines go nowhere.
millis() {
  local start end
  start=$(date +%s%N)
  tshark -n -r "$capture" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
decimal() { /usr/bin/python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

plain=() with=()
for run in 1 2 3; do
  plain+=("$(millis)")
  with+=("$(millis -X lua_script:"$lua")")
done
p=$(median "${plain[@]}")
w=$(median "${with[@]}")
frames=$(tshark -n -r "$capture" -X lua_script:"$lua" -Y orvel 2>/dev/null | wc -l)
ratio=$(decimal "$w" "$p")
section="## Wireshark dissector

Written by \`bench/dissector_bench.sh\` on $(date '+%Y-%m-%d %H:%M:%S'): tshark $(tshark --version 2>/dev/null | head -1 | awk '{print $3}') reading a
capture of 100,000 frames (50,000 exchanges, IPv4/UDP), its summary lines to /dev/null; median
of three runs.

| Measure | Seconds | Note |
|---|---|---|
| without the dissector | $(decimal "$p" 1000) | the frames are plain UDP |
| with the dissector | $(decimal "$w" 1000) | $frames frames decoded as the board's, fields, matching and response times |
| ratio | $ratio | with / without |"
results=$root/bench/RESULTS.md
# The section replaces its earlier version; the rest of the file stays.
/usr/bin/python3 - "$results" "$section" <<'PY'
import sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
head = "## Wireshark dissector"
if head in text:
    start = text.index(head)
    rest = text.find("\n## ", start + len(head))
    text = text[:start] + (text[rest + 1:] if rest >= 0 else "")
open(path, "w").write(text.rstrip("\n") + "\n\n" + section + "\n")
PY
echo "$section"
