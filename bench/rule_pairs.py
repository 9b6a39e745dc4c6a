#!/usr/bin/env python3
"""Compares the (file, rule) pairs of the engines in scripts/bench.sh rules with the
reference library's, over the rules both load.
  rule_pairs.py RULES_DIR YARA_OUT YARA_X_OUT YARA_X_REFUSED OURS_JSON OURS_SKIPPED"""
import json
import os
import re
import sys
from pathlib import Path

rules_dir, yara_out, yarax_out, yarax_refused, ours_json, ours_skipped = sys.argv[1:7]
RULE = re.compile(r'^\s*(?:(?:private|global)\s+)*rule\s+(\w+)', re.M)
names_by_file = {f.name: set(RULE.findall(f.read_text(errors='replace'))) for f in Path(rules_dir).iterdir()}
everything = set().union(*names_by_file.values()) if names_by_file else set()
refused = set(Path(yarax_refused).read_text().split())
yarax_loads = everything - set().union(set(), *(names_by_file.get(f, set()) for f in refused))
ours_loads = everything - set(Path(ours_skipped).read_text().split())


def lines(path):
    for line in Path(path).read_text(errors='replace').splitlines():
        if line.strip():
            yield line


def pair(rule, path):
    return rule, os.path.abspath(path)


reference = {pair(*line.split(' ', 1)) for line in lines(yara_out)}
yarax = {pair(*line.split('\t', 1)) for line in lines(yarax_out)}
ours = set()
for line in lines(ours_json):
    record = json.loads(line)
    if not record.get('memberPath'):
        ours.add(pair(record['ruleName'], record['filePath']))


def compare(label, pairs, loads):
    both = loads
    mine = {p for p in pairs if p[0] in both}
    theirs = {p for p in reference if p[0] in both}
    missing, extra = theirs - mine, mine - theirs
    print(f'{label:<14} {len(both):>6} rules both load, {len(mine):>6} pairs; '
          f'{len(missing)} of the reference\'s missing, {len(extra)} more'
          + (f'; e.g. {sorted(missing | extra)[:3]}' if missing or extra else ''))


print(f'{"reference":<14} {len(everything):>6} rules, {len(reference):>6} pairs')
compare('YARA-X', yarax, yarax_loads)
compare('this program', ours, ours_loads)
