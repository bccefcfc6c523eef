#!/usr/bin/env bash
# Rewrites the README's result-code table from the built library (the python_binding test
# fails while it is stale):  scripts/readme-codes.sh [BUILD_FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${top}/build}
table=$("${build}/tools/velkorftp-regsvr" codes --markdown)
TABLE="${table}" python3 - "${top}/README.md" <<'PY'
import os, re, sys
path = sys.argv[1]
text = open(path).read()
begin, end = "<!-- result codes: begin -->\n", "<!-- result codes: end -->"
new = re.sub(re.escape(begin) + ".*?" + re.escape(end),
             lambda m: begin + os.environ["TABLE"].strip() + "\n" + end, text, flags=re.S)
open(path, "w").write(new)
PY
