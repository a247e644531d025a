#!/usr/bin/env bash
# Sets up, builds the POSIX programs, and runs a short scripted session: an
# assistant talking MCP to vemo-mcp, which answers what it can from the
# manifest and starts the reference editor for the rest. Every message in and
# out is shown; long ones are cut for the screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
echo "=== building (native) ==="
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/demo" -j "$(nproc)" --target vemo-mcp vemo >/dev/null

# A private installation: the bridge with the editor beside it, and a data
# folder marker so the manifest lives here and not in the user's profile.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/build/demo/bin/vemo-mcp" "$root/build/demo/bin/vemo" "$work/"
mkdir -p "$work/data" && : > "$work/data/store-settings-here.txt"
export VEMO_MCP_ENDPOINT="$work/editor.sock"
export VEMO_EDITOR_EXIT_WHEN_IDLE_MS=1500

show() {  # direction, text
  local text=$2
  [ ${#text} -gt 240 ] && text="${text:0:240}… (${#2} bytes)"
  printf '%s %s\n' "$1" "$text"
}

echo "=== session: assistant <-> vemo-mcp ($work) ==="
coproc BRIDGE { "$work/vemo-mcp" --profile core 2> >(sed -u 's/^/   [stderr] /' >&2); }
send() { show "->" "$1"; printf '%s\n' "$1" >&"${BRIDGE[1]}"; }
receive() {
  local line
  if IFS= read -r -t 30 line <&"${BRIDGE[0]}"; then show "<-" "$line"; else echo "   (no answer within 30 s)"; fi
}
exchange() { send "$1"; receive; }

exchange '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"demo","version":"1"}}}'
send '{"jsonrpc":"2.0","method":"notifications/initialized"}'
exchange '{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
exchange '{"jsonrpc":"2.0","id":3,"method":"prompts/list"}'
echo "   (everything so far was answered by vemo-mcp itself, from the manifest; tool calls go to the editor, which vemo-mcp now starts)"
exchange '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"vemo_help","arguments":{"topic":"colors"}}}'
exchange '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"Hello from the assistant"}}}'
exchange '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"new_document","arguments":{"width":16,"height":16,"name":"Plane"}}}'
exchange '{"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"draw_shape","arguments":{"shape":"ellipse","points":[[2,2],[13,13]],"color":"#3366ff"}}}'
exchange '{"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"get_preview","arguments":{"scale":2}}}'
exchange '{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"vemo_help","arguments":{"topic":"fonts"}}}'
exchange '{"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}'
exchange '{"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}}'
sleep 0.2  # let the last diagnostics reach the screen before the closing lines
echo "=== closing standard input: the session ends ==="
exec {BRIDGE[1]}>&-
wait "$BRIDGE_PID" && echo "vemo-mcp exited with status 0"
