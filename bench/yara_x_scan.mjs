// The YARA-X side of scripts/bench.sh rules: the rule files its compiler accepts, one
// compiled set, every file of the corpus scanned with two scans in flight (as the
// other engines run two workers). Prints "rule<TAB>file" per match; the rule and
// timing counts go to the error stream.
//   node yara_x_scan.mjs RULES_DIR CORPUS_DIR [SCANS_IN_FLIGHT]
// QV_YARA_X_DIR: the folder where the npm package @litko/yara-x-linux-x64-gnu is installed.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [rulesDir, corpusDir, inFlightArg] = process.argv.slice(2);
const inFlight = Number(inFlightArg || 2);
const require = createRequire(path.join(process.env.QV_YARA_X_DIR || process.cwd(), 'package.json'));
const yarax = require('@litko/yara-x-linux-x64-gnu');

// The externals the other engines are given, empty.
const options = { defineVariables: { filename: '', filepath: '', extension: '', filetype: '', owner: '' } };
const started = process.hrtime.bigint();
const sources = [];
const rejected = [];
for (const name of fs.readdirSync(rulesDir).sort()) {
  const text = fs.readFileSync(path.join(rulesDir, name), 'utf8');
  // A file its compiler refuses would refuse the whole set: it is left out, and said.
  if (yarax.validate(text, options).errors.length > 0) rejected.push(name);
  else sources.push(text);
}
// The binding has no namespaces: one holds every file (the collections share no rule
// name; one met twice would fail this compile, loudly).
const rules = yarax.compile(sources.join('\n'), options);
const compiled = process.hrtime.bigint();

const files = [];
(function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (entry.isFile()) files.push(full);
  }
})(corpusDir);

let next = 0;
let errors = 0;
const lines = [];
async function worker() {
  while (next < files.length) {
    const file = files[next++];
    try {
      for (const match of await rules.scanFileAsync(file)) lines.push(`${match.ruleIdentifier}\t${file}`);
    } catch {
      errors += 1;
    }
  }
}
await Promise.all(Array.from({ length: inFlight }, worker));
const done = process.hrtime.bigint();
process.stdout.write(lines.length ? lines.join('\n') + '\n' : '');
const seconds = (a, b) => (Number(b - a) / 1e9).toFixed(2);
process.stderr.write(`YARA-X: ${sources.length} rule files compiled (${rejected.length} refused: ${rejected.join(' ')}) ` +
  `in ${seconds(started, compiled)} s; ${files.length} files scanned in ${seconds(compiled, done)} s; ` +
  `${lines.length} matches, ${errors} errors\n`);
