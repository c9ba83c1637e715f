#!/usr/bin/env bash
# Lists the tests a ctest run skipped, each with the reason it gave (the
# line after gtest's "Skipped"), from the JUnit file the presets write:
#
#   bash scripts/skipped_tests.sh build/release
#
# ctest itself prints only "Skipped" for them.
set -euo pipefail
junit=${1:?usage: skipped_tests.sh BUILD_DIR}/junit.xml
[[ -f $junit ]] || { echo "skipped_tests.sh: no $junit" >&2; exit 1; }
python3 - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET

skipped = []
for case in ET.parse(sys.argv[1]).iter("testcase"):
    if case.find("skipped") is None:
        continue
    out = (case.findtext("system-out") or "").splitlines()
    reason = "no reason given"
    for i, line in enumerate(out):
        if line.endswith(": Skipped") and i + 1 < len(out) and out[i + 1].strip():
            reason = out[i + 1].strip()
            break
    skipped.append((case.get("name"), reason))
if skipped:
    print(f"{len(skipped)} skipped:")
    for name, reason in skipped:
        print(f"  {name}: {reason}")
PY
