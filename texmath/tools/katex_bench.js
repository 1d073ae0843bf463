// node katex_bench.js FILE.tsv: KaTeX's rate (renderToString, HTML output) on the same formulas,
// measured as texmath-bench measures: the median of nine passes, each running the whole set for at
// least 200 ms, after a second of warming up.
'use strict';
const fs = require('fs');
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
const rates = [];
for (let pass = 0; pass < 9; ++pass) {
  const start = process.hrtime.bigint();
  let count = 0;
  do {
    items.forEach(once);
    count += items.length;
  } while (seconds(start) < 0.2);
  rates.push(count / seconds(start));
}
rates.sort((a, b) => a - b);
console.log(`katex: ${Math.round(rates[4])} formulas per second (KaTeX ${katex.version}, node ${process.versions.node})`);
if (sink < 0) console.log(sink);
