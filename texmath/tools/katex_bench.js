// node katex_bench.js FILE.tsv: KaTeX's rate (renderToString, HTML output) on the same formulas.
// After a second of warming up it prints "ready"; then each line read from stdin runs the whole
// set for at least 300 ms and prints the rate, so texmath-bench can alternate its passes with
// these and both see the same load. End of input ends it.
'use strict';
const fs = require('fs');
const readline = require('readline');
let katex;
try {
  katex = require('katex');
} catch (e) {
  katex = require('/usr/share/nodejs/katex');  // the Debian package
}
const items = fs.readFileSync(process.argv[2], 'utf8').split('\n').slice(1)
  .map((line) => line.split('\t'))
  .filter((cols) => cols.length >= 3)
  .map((cols) => ({ tex: cols[0], display: cols[2].trim() === 'display' }));
let sink = 0;
const once = (it) => {
  sink += katex.renderToString(it.tex, { displayMode: it.display, output: 'html', throwOnError: false }).length;
};
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
const warm = process.hrtime.bigint();
while (seconds(warm) < 1) items.forEach(once);
console.log(`ready KaTeX ${katex.version}, node ${process.versions.node}`);
readline.createInterface({ input: process.stdin }).on('line', () => {
  const start = process.hrtime.bigint();
  let count = 0;
  do {
    items.forEach(once);
    count += items.length;
  } while (seconds(start) < 0.3);
  console.log(`${count / seconds(start)}${sink < 0 ? ' ' : ''}`);
});
