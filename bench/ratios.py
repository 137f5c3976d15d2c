#!/usr/bin/env python3
"""Prints median ratios of hyperfine runs against their targets.

usage: ratios.py ROWS-JSON EXPORT-JSON...
ROWS-JSON is a list of [label, command, reference, target]: the row passes
when median(command) / median(reference) <= target. Exits 1 when a row
fails or was not measured.
"""
import json
import os
import sys

rows = json.loads(sys.argv[1])
medians = {}
for path in sys.argv[2:]:
    for result in json.load(open(path))["results"]:
        medians[result["command"]] = result["median"] * 1000
ok = True
print(f"cores: {os.cpu_count()}")
for label, command, reference, target in rows:
    if command not in medians or reference not in medians:
        print(f"{label}: not measured")
        ok = False
        continue
    ratio = medians[command] / medians[reference]
    good = ratio <= target
    ok &= good
    print(f"{label}: {medians[command]:.2f} ms / {medians[reference]:.2f} ms = {ratio:.3f} "
          f"(target <= {target}) {'PASS' if good else 'FAIL'}")
sys.exit(0 if ok else 1)
